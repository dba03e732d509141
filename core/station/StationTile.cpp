#include "station/StationTile.h"

#include "base/BlockText.h"
#include "command/UpdaterCommand.h"

namespace
{
const QString kOff = QStringLiteral("Not started");
const QString kStoppedText = QStringLiteral("Stopped");
const QString kWaiting = QStringLiteral("Waiting for a device");
const QString kPortUnavailable = QStringLiteral("Port unavailable: %1");
const QString kStarting = QStringLiteral("Updating: starting the updater\u2026");
const QString kUpdatingPhase = QStringLiteral("Updating: %1");
const QString kUpdatingPercent = QStringLiteral("Updating: %1, %2 %");
const QString kStopping = QStringLiteral("Stopping the update\u2026");
const QString kPassed = QStringLiteral("OK: remove the device");
const QString kFailed = QStringLiteral("Failed: %1 Remove the device");
const QString kLabelled = QStringLiteral("%1 (%2)");
const QString kNoReason = QStringLiteral("the updater gave no reason.");
const QString kExitCode = QStringLiteral("the updater ended with exit code %1.");
const QString kCrashed =
    QStringLiteral("the updater ended unexpectedly (it crashed or was killed).");
const QString kStartFailed = QStringLiteral("the updater cannot be started: %1");
const QString kStopAfterUpdate = QStringLiteral("Stopped (the last update was stopped)");
const QString kFastTransfer = QStringLiteral("fast transfer");
const QString kFastGivenUp = QStringLiteral("fast transfer given up (standard wait)");
const QString kChangedOnly = QStringLiteral("only what differs");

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
} // namespace

StationTile::Action StationTile::start()
{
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
        m_state = State::Stopping;
        m_stoppedByUser = true;
        return Action::StopUpdater;
    case State::Stopping:
        return Action::None;
    default:
        m_state = State::Off;
        m_lastWords = kStoppedText;
        return Action::None;
    }
}

StationTile::Action StationTile::probed(const ProbeResult &result)
{
    using Outcome = ProbeResult::Outcome;
    if (result.outcome == Outcome::Cancelled)
        return Action::None;
    switch (m_state) {
    case State::Waiting:
    case State::PortUnavailable:
        if (result.outcome == Outcome::Answered) {
            m_state = State::Updating;
            m_stoppedByUser = false;
            m_endSeen = false;
            m_end = UpdaterEvent();
            m_phase.clear();
            m_percent = -1;
            m_reason.clear();
            m_fastGivenUp = false;
            return Action::StartUpdater;
        }
        if (result.outcome == Outcome::CannotOpen) {
            m_state = State::PortUnavailable;
            m_reason = result.reason;
        } else {
            m_state = State::Waiting;
        }
        return Action::ProbeLater;
    case State::Passed:
    case State::Failed:
        // The verdict stays until the device is taken away.
        if (result.outcome != Outcome::Answered) {
            m_state =
                result.outcome == Outcome::CannotOpen ? State::PortUnavailable : State::Waiting;
            if (m_state == State::PortUnavailable)
                m_reason = result.reason;
        }
        return Action::ProbeLater;
    default:
        return Action::None; // a probe that ended after a stop or during an update
    }
}

void StationTile::updaterStarted(const QString &label)
{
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
    if (m_endSeen) {
        if (m_end.result == UpdaterResult::kOk)
            return finish(Verdict::Passed, QString());
        if (m_end.result == UpdaterResult::kStopped || (m_stoppedByUser && m_end.result.isEmpty()))
            return finish(Verdict::Stopped, sentence(m_end.reason));
        const QString reason = m_end.reason.isEmpty() ? lastLine(errorTail) : m_end.reason;
        return finish(Verdict::Failed, reason.isEmpty() ? kNoReason : sentence(reason));
    }
    // No end event (an updater without --events, or one that died): its exit code tells.
    if (m_stoppedByUser)
        return finish(Verdict::Stopped, QString());
    if (crashed)
        return finish(Verdict::Failed, kCrashed);
    if (exitCode == UpdateExit::kSucceeded)
        return finish(Verdict::Passed, QString());
    if (exitCode == UpdateExit::kStopped)
        return finish(Verdict::Stopped, sentence(lastLine(errorTail)));
    const QString reason = lastLine(errorTail);
    return finish(Verdict::Failed, reason.isEmpty() ? kExitCode.arg(exitCode) : sentence(reason));
}

StationTile::Action StationTile::updaterFailedToStart(const QString &reason)
{
    if (!updating())
        return Action::None;
    return finish(Verdict::Failed, kStartFailed.arg(sentence(reason)));
}

StationTile::Action StationTile::finish(Verdict verdict, const QString &reason)
{
    m_verdict = verdict;
    m_reason = reason;
    if (m_stoppedByUser || verdict == Verdict::Stopped) {
        // Stopped by the user: the tile ends; stopped otherwise (the updater's own stop): a
        // failed device for the operator.
        if (m_stoppedByUser) {
            m_state = State::Off;
            m_lastWords = kStopAfterUpdate;
            return Action::None;
        }
        m_state = State::Failed;
        m_verdict = Verdict::Failed; // the device is not done
        if (m_reason.isEmpty())
            m_reason = QStringLiteral("the update was stopped.");
        return Action::ProbeLater;
    }
    m_state = verdict == Verdict::Passed ? State::Passed : State::Failed;
    return Action::ProbeLater;
}

StationTile::Verdict StationTile::takeVerdict()
{
    const Verdict verdict = m_verdict;
    m_verdict = Verdict::None;
    return verdict;
}

QString StationTile::stateText() const
{
    QString text;
    switch (m_state) {
    case State::Off:
        return m_lastWords.isEmpty() ? kOff : m_lastWords;
    case State::Waiting:
        return kWaiting;
    case State::PortUnavailable:
        return kPortUnavailable.arg(m_reason);
    case State::Updating:
        text = m_phase.isEmpty() ? kStarting
               : m_percent < 0   ? kUpdatingPhase.arg(m_phase)
                                 : kUpdatingPercent.arg(m_phase).arg(m_percent);
        break;
    case State::Stopping:
        return kStopping;
    case State::Passed:
        text = kPassed;
        break;
    case State::Failed:
        text = kFailed.arg(m_reason);
        break;
    }
    if (!m_label.isEmpty())
        text = kLabelled.arg(text, m_label);
    const QString transfer = transferText();
    return transfer.isEmpty() ? text : text + QLatin1Char('\n') + transfer;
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
    case State::Off:
    case State::Waiting:
        return Tone::Neutral;
    case State::PortUnavailable:
        return Tone::Warning;
    case State::Updating:
    case State::Stopping:
        return Tone::Busy;
    case State::Passed:
        return Tone::Good;
    case State::Failed:
        return Tone::Bad;
    }
    return Tone::Neutral;
}
