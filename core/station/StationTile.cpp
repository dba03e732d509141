#include "station/StationTile.h"

#include "base/BlockText.h"
#include "command/UpdaterCommand.h"

namespace
{
const QString kOff = QStringLiteral("Not started");
const QString kStoppedText = QStringLiteral("Stopped");
const QString kWaiting = QStringLiteral("Waiting for a device");
const QString kWaitingNext = QStringLiteral("Device taken away; waiting for the next");
const QString kPortUnavailable = QStringLiteral("Port unavailable: %1");
const QString kStarting = QStringLiteral("Updating: starting the updater\u2026");
const QString kUpdatingPhase = QStringLiteral("Updating: %1");
const QString kUpdatingPercent = QStringLiteral("Updating: %1, %2 %");
const QString kRetrying = QStringLiteral("No good reply for block %1: attempt %2 of %3");
const QString kRetryingShort = QStringLiteral("retrying block %1");
const QString kStopping = QStringLiteral("Stopping the update\u2026");
const QString kPassed = QStringLiteral("OK: remove the device");
const QString kFailed = QStringLiteral("Failed: %1 Remove the device");
const QString kKeptPassed = QStringLiteral("OK");
const QString kKeptFailed = QStringLiteral("Failed: %1");
const QString kLabelled = QStringLiteral("%1 (%2)");
const QString kEarlierPass = QStringLiteral("This label passed before: %1");
const QString kAwaitingLabel =
    QStringLiteral("A device is connected: scan or type its label and press Enter.");
const QString kNoReason = QStringLiteral("the updater gave no reason.");
const QString kExitCode = QStringLiteral("the updater ended with exit code %1.");
const QString kCrashed =
    QStringLiteral("the updater ended unexpectedly (it crashed or was killed).");
const QString kStartFailed = QStringLiteral("the updater cannot be started: %1");
const QString kStopAfterUpdate = QStringLiteral("Stopped (the last update was stopped)");
const QString kFastTransfer = QStringLiteral("fast transfer");
const QString kFastGivenUp = QStringLiteral("fast transfer given up (standard wait)");
const QString kChangedOnly = QStringLiteral("only what differs");
const QString kStoppedWhileWriting =
    QStringLiteral("the update was stopped after it had begun writing: update the device again.");
const QString kStoppedByUpdater = QStringLiteral("the update was stopped.");
const QString kHeadlinePass = QStringLiteral("PASS");
const QString kHeadlineFail = QStringLiteral("FAIL");
const QString kLabelControl =
    QStringLiteral("The label holds a control character, which cannot go to the updater "
                   "unchanged: correct it and press Enter.");
const QString kLabelQuote =
    QStringLiteral("The label %1 holds a double quote, which this system's command line cannot "
                   "carry to the updater unchanged: correct it and press Enter.");
const QString kLabelPattern =
    QStringLiteral("The label %1 does not match the station's label pattern %2: correct it and "
                   "press Enter.");
// Progress phases of the updater that change the device.
const QString kWritingPhase = QStringLiteral("Writing");
const QString kRestoringPhase = QStringLiteral("Restoring");
const QChar kLineBreak = QLatin1Char('\n');

// Ends a reason so that more text can follow it: "no answer" becomes "no answer.", while "Error!"
// stays as it is. Empty text stays empty, which callers use to choose a text of their own.
QString sentence(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('!')))
        text += QLatin1Char('.');
    return text;
}

// The last non-empty line: an updater's reason on standard error comes last.
QString lastLine(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (!line->trimmed().isEmpty())
            return line->trimmed();
    return QString();
}

QString labelled(const QString &text, const QString &label)
{
    return label.isEmpty() ? text : kLabelled.arg(text, label);
}

QString quotedLabel(const QString &label)
{
    return QStringLiteral("\u201c%1\u201d").arg(label);
}
} // namespace

QString StationTile::labelProblem(const QString &label) const
{
    for (const QChar c : label)
        if (c.category() == QChar::Other_Control)
            return kLabelControl;
#ifdef Q_OS_WIN
    if (label.contains(QLatin1Char('"')))
        return kLabelQuote.arg(quotedLabel(label));
#endif
    if (label.isEmpty())
        return m_rule.required ? kAwaitingLabel : QString();
    if (!m_rule.pattern.pattern().isEmpty()) {
        const QRegularExpression whole(
            QRegularExpression::anchoredPattern(m_rule.pattern.pattern()),
            m_rule.pattern.patternOptions());
        if (!whole.match(label).hasMatch())
            return kLabelPattern.arg(quotedLabel(label), m_rule.pattern.pattern());
    }
    return QString();
}

QString StationTile::nextLabelEarlierPass()
{
    if (m_nextLabel.isEmpty() || !m_earlierPass)
        return QString();
    if (m_nextLabel != m_checkedLabel) {
        m_checkedLabel = m_nextLabel;
        m_checkedEarlier = m_earlierPass(m_nextLabel);
    }
    return m_checkedEarlier;
}

void StationTile::earlierPassFound(const QString &label, const QString &earlier)
{
    if (label.isEmpty() || earlier.isEmpty())
        return;
    if (label == m_checkedLabel && m_checkedEarlier.isEmpty())
        m_checkedEarlier = earlier;
    if (label == m_label && m_earlier.isEmpty() && (updating() || m_kept != Kept::None))
        m_earlier = earlier;
    if (label == m_keptLabel && m_kept != Kept::None && m_keptEarlier.isEmpty())
        m_keptEarlier = earlier;
}

StationTile::Action StationTile::start()
{
    // A start during an update, or while one is still stopping, changes nothing.
    if (m_state != State::Off)
        return Action::None;
    m_state = State::Waiting;
    m_lastWords.clear();
    return Action::ProbeLater;
}

StationTile::Action StationTile::stop()
{
    switch (m_state) {
    case State::Updating:
        // The tile turns off only in finish(), once the process has really ended.
        m_state = State::Stopping;
        m_stoppedByUser = true;
        return Action::StopUpdater;
    case State::Stopping:
        return Action::None;
    // No updater runs in these states, so the tile is off at once.
    default:
        m_state = State::Off;
        m_lastWords = kStoppedText;
        return Action::None;
    }
}

StationTile::Action StationTile::deviceAnswered()
{
    const QString problem = labelProblem(m_nextLabel);
    if (problem.isEmpty())
        return startUpdate();
    m_state = State::AwaitingLabel;
    m_reason = problem;
    return Action::ProbeLater;
}

StationTile::Action StationTile::startUpdate()
{
    m_earlier = nextLabelEarlierPass();
    m_state = State::Updating;
    m_stoppedByUser = false;
    m_endSeen = false;
    m_wrote = false;
    m_end = UpdaterEvent();
    m_phase.clear();
    m_percent = -1;
    m_retryAttempt = 0;
    m_retryAddress.clear();
    m_reason.clear();
    m_fastGivenUp = false;
    // The next device's update begins: the last one's verdict goes.
    m_kept = Kept::None;
    m_keptReason.clear();
    m_keptLabel.clear();
    m_keptEarlier.clear();
    return Action::StartUpdater;
}

StationTile::Action StationTile::probed(const ProbeResult &result)
{
    using Outcome = ProbeResult::Outcome;
    if (result.outcome == Outcome::Cancelled)
        return Action::None;
    const auto away = [this, &result] {
        if (result.outcome == Outcome::CannotOpen) {
            m_state = result.earlierTestPending ? State::PortHeld : State::PortUnavailable;
            m_reason = result.reason;
        } else if (result.wrongAnswer) {
            m_state = State::WrongDevice;
            m_reason = result.reason;
        } else {
            m_state = State::Waiting;
        }
    };
    switch (m_state) {
    case State::Waiting:
    case State::PortUnavailable:
    case State::PortHeld:
    case State::WrongDevice:
        if (result.outcome == Outcome::Answered)
            return deviceAnswered();
        away();
        return Action::ProbeLater;
    case State::AwaitingLabel:
        // Only the label's Enter starts it: a scanner's characters come one by one.
        if (result.outcome != Outcome::Answered)
            away();
        return Action::ProbeLater;
    case State::Passed:
    case State::Failed:
        // The device stays until it is taken away; its verdict stays longer.
        if (result.outcome != Outcome::Answered)
            away();
        return Action::ProbeLater;
    default:
        return Action::None; // a probe that ended after a stop or during an update
    }
}

StationTile::Action StationTile::labelEntered()
{
    if (m_state != State::AwaitingLabel)
        return Action::None;
    const QString problem = labelProblem(m_nextLabel);
    if (!problem.isEmpty()) {
        m_reason = problem;
        return Action::None;
    }
    return startUpdate();
}

void StationTile::updaterStarted(const QString &label)
{
    // Kept after the update ends, because the verdict's text shows it too.
    m_label = label;
}

void StationTile::event(const UpdaterEvent &event)
{
    if (!updating())
        return;
    switch (event.kind) {
    case UpdaterEvent::Kind::Progress:
        if (!event.phase.isEmpty())
            m_phase = event.phase;
        if (event.percent >= 0)
            m_percent = event.percent;
        if (m_phase.startsWith(kWritingPhase) || m_phase.startsWith(kRestoringPhase))
            m_wrote = true;
        // The block tried again has gone through once the transfer moves on.
        if (m_retryAttempt > 0 && !event.address.isEmpty() && event.address != m_retryAddress)
            m_retryAttempt = 0;
        break;
    case UpdaterEvent::Kind::Retry:
        if (event.attempts > 0)
            m_retryAttempts = event.attempts;
        if (event.attempt >= 0)
            m_retryAttempt = std::min(event.attempt, m_retryAttempts);
        m_retryAddress = event.address;
        break;
    case UpdaterEvent::Kind::Status:
        if (!event.text.isEmpty() && m_percent < 0)
            m_phase =
                event.line.isEmpty() ? event.text : event.line + QStringLiteral(": ") + event.text;
        break;
    case UpdaterEvent::Kind::Fallback:
        m_fastGivenUp = true;
        break;
    case UpdaterEvent::Kind::End:
        m_endSeen = true;
        m_end = event;
        break;
    default:
        break;
    }
}

StationTile::Action StationTile::updaterEnded(int exitCode, bool crashed, const QString &errorTail)
{
    if (!updating())
        return Action::None;
    // The updater's own end event outranks the exit code and a crash reported after it.
    if (m_endSeen) {
        if (m_end.result == UpdaterResult::kOk)
            return finish(Verdict::Passed, QString());
        // After a stop by the user, an end event without a result also counts as stopped; without
        // that request it is a failure.
        if (m_end.result == UpdaterResult::kStopped || (m_stoppedByUser && m_end.result.isEmpty()))
            return finish(Verdict::Stopped, sentence(m_end.reason));
        // The event's reason comes first, then the last line of standard error, then a fixed text.
        const QString reason = m_end.reason.isEmpty() ? lastLine(errorTail) : m_end.reason;
        return finish(Verdict::Failed, reason.isEmpty() ? kNoReason : sentence(reason));
    }
    // No end event (an updater without --events, or one that died): its exit code tells.
    if (m_stoppedByUser)
        return finish(Verdict::Stopped, QString());
    // Tested after the user's stop, because an updater killed on request may also count as
    // crashed, and before the exit code, which means nothing after a crash.
    if (crashed)
        return finish(Verdict::Failed, kCrashed);
    if (exitCode == UpdateExit::kSucceeded)
        return finish(Verdict::Passed, QString());
    if (exitCode == UpdateExit::kStopped)
        return finish(Verdict::Stopped, sentence(lastLine(errorTail)));
    const QString reason = lastLine(errorTail);
    // With nothing on standard error, the exit code is the only clue for the operator.
    return finish(Verdict::Failed, reason.isEmpty() ? kExitCode.arg(exitCode) : sentence(reason));
}

StationTile::Action StationTile::updaterFailedToStart(const QString &reason)
{
    if (!updating())
        return Action::None;
    return finish(Verdict::Failed, kStartFailed.arg(sentence(reason)));
}

void StationTile::keep(Kept kept, const QString &reason)
{
    m_kept = kept;
    m_keptReason = reason;
    m_keptLabel = m_label;
    m_keptEarlier = m_earlier;
}

StationTile::Action StationTile::finish(Verdict verdict, const QString &reason)
{
    m_verdict = verdict;
    m_reason = reason;
    m_retryAttempt = 0;
    if (m_stoppedByUser) {
        // Stopped by the user: the tile ends. A device that was being written to is not
        // done, and the tile says so until the next device.
        m_state = State::Off;
        if (verdict == Verdict::Passed || verdict == Verdict::Failed) {
            keep(verdict == Verdict::Passed ? Kept::Passed : Kept::Failed, reason);
            m_lastWords = kStoppedText;
        } else if (m_wrote) {
            keep(Kept::Failed, kStoppedWhileWriting);
            m_lastWords = kStoppedText;
        } else {
            m_lastWords = kStopAfterUpdate;
        }
        return Action::None;
    }
    if (verdict == Verdict::Stopped) {
        // Stopped by the updater itself: a failed device for the operator.
        m_verdict = Verdict::Failed; // the device is not done
        if (m_reason.isEmpty())
            m_reason = kStoppedByUpdater;
        verdict = Verdict::Failed;
    }
    m_state = verdict == Verdict::Passed ? State::Passed : State::Failed;
    keep(verdict == Verdict::Passed ? Kept::Passed : Kept::Failed, m_reason);
    return Action::ProbeLater;
}

void StationTile::clearVerdict()
{
    if (updating())
        return;
    m_kept = Kept::None;
    m_keptReason.clear();
    m_keptLabel.clear();
    m_keptEarlier.clear();
    // A device still there keeps its place: it is not updated again until taken away.
    if (m_state == State::Passed || m_state == State::Failed)
        m_state = State::Waiting;
}

StationTile::Verdict StationTile::takeVerdict()
{
    // Reading clears it, so one update cannot be counted twice.
    const Verdict verdict = m_verdict;
    m_verdict = Verdict::None;
    return verdict;
}

QString StationTile::verdictText() const
{
    switch (m_kept) {
    case Kept::None:
        return QString();
    case Kept::Passed:
        return labelled(kKeptPassed, m_keptLabel);
    case Kept::Failed:
        return labelled(kKeptFailed.arg(m_keptReason), m_keptLabel);
    }
    return QString();
}

QString StationTile::currentText(bool withFigures) const
{
    QString text;
    switch (m_state) {
    case State::Off:
        return m_lastWords.isEmpty() ? kOff : m_lastWords;
    case State::Waiting:
        return hasVerdict() ? kWaitingNext : kWaiting;
    case State::PortUnavailable:
        return kPortUnavailable.arg(m_reason);
    case State::PortHeld:
    case State::WrongDevice:
    case State::AwaitingLabel:
        return m_reason;
    case State::Updating:
        text = m_phase.isEmpty()               ? kStarting
               : m_percent < 0 || !withFigures ? kUpdatingPhase.arg(m_phase)
                                               : kUpdatingPercent.arg(m_phase).arg(m_percent);
        text = labelled(text, m_label);
        if (const QString transfer = transferText(); !transfer.isEmpty())
            text += kLineBreak + transfer;
        if (m_retryAttempt > 0)
            text += kLineBreak +
                    (withFigures
                         ? kRetrying.arg(m_retryAddress).arg(m_retryAttempt).arg(m_retryAttempts)
                         : kRetryingShort.arg(m_retryAddress));
        if (!m_earlier.isEmpty())
            text += kLineBreak + kEarlierPass.arg(m_earlier);
        return text;
    case State::Stopping:
        return kStopping;
    case State::Passed:
        text = labelled(kPassed, m_label);
        break;
    case State::Failed:
        text = labelled(kFailed.arg(m_reason), m_label);
        break;
    }
    if (const QString transfer = transferText(); !transfer.isEmpty())
        text += kLineBreak + transfer;
    return text;
}

QString StationTile::stateText() const
{
    const QString current = currentText(true);
    if (!hasVerdict() || m_state == State::Passed || m_state == State::Failed || updating())
        return current;
    return verdictText() + kLineBreak + current;
}

QString StationTile::announcement() const
{
    const QString current = currentText(false);
    if (!hasVerdict() || m_state == State::Passed || m_state == State::Failed || updating())
        return current;
    return verdictText() + kLineBreak + current;
}

QString StationTile::headline() const
{
    if (updating())
        return QString();
    switch (m_kept) {
    case Kept::Passed:
        return kHeadlinePass;
    case Kept::Failed:
        return kHeadlineFail;
    case Kept::None:
        break;
    }
    return QString();
}

QString StationTile::transferText() const
{
    QStringList parts;
    if (m_transfer.fast)
        parts << (m_fastGivenUp ? kFastGivenUp : kFastTransfer);
    if (m_transfer.changedOnly)
        parts << (m_endSeen && m_end.blocksWritten >= 0 && m_end.blocksAlreadyRight >= 0
                      ? BlockText::counts(m_end.blocksWritten, m_end.blocksAlreadyRight)
                      : kChangedOnly);
    QString text = parts.join(QStringLiteral(", "));
    if (!text.isEmpty())
        text.front() = text.front().toUpper();
    return text;
}

StationTile::Tone StationTile::tone() const
{
    switch (m_state) {
    case State::Updating:
    case State::Stopping:
        return Tone::Busy;
    default:
        break;
    }
    if (m_kept == Kept::Passed)
        return Tone::Good;
    if (m_kept == Kept::Failed)
        return Tone::Bad;
    switch (m_state) {
    case State::PortUnavailable:
    case State::PortHeld:
    case State::WrongDevice:
    case State::AwaitingLabel:
        return Tone::Warning;
    default:
        return Tone::Neutral;
    }
}
