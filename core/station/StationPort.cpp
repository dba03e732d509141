#include "station/StationPort.h"

#include "command/UpdaterOptionNames.h"
#include "platform/CommandLine.h"
#include "record/PlantConnection.h"
#include "station/EarlierPass.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace
{
const QChar kQuote(QLatin1Char('"'));
const QChar kBlank(QLatin1Char(' '));
// The probe's data reply limit: the same as Find's.
constexpr std::chrono::milliseconds kReplyLimit = kFindReplyLimit;
// A label's pass that the plant record holds, in words.
const QString kPlantPass = QStringLiteral("in the plant record (%1)");
// A killed updater has ended within this long.
constexpr int kKillWaitMs = 5000;

QString quoted(const QString &text)
{
    return kQuote + text + kQuote;
}
} // namespace

StationPort::StationPort(const StationSetup &setup, const QString &portName, QObject *parent)
    : QObject(parent), m_setup(setup), m_portName(portName)
{
    // The updater gets them only where they are offered; the tile says what it got.
    if (transferOptionsOffered(m_setup.options))
        m_tile.setTransfer(m_setup.transfer);
    m_prober = [](const QString &port, const std::atomic<bool> *cancel) {
        return probeDevice(port, kReplyLimit, cancel);
    };
    m_tile.setLabelRule(setup.labelRule);
    m_plantPassCheck = &PlantRecordTask::passedBefore;
    m_tile.setEarlierPassCheck([this](const QString &label) { return earlierPassOf(label); });
    connect(&m_plantTask, &PlantRecordTask::finished, this, &StationPort::plantAnswered);
    m_probeTimer.setSingleShot(true);
    m_probeTimer.setInterval(kProbeInterval);
    connect(&m_probeTimer, &QTimer::timeout, this, &StationPort::probe);
    connect(&m_probe, &PortTask::finished, this, &StationPort::probeEnded);
    m_stopGrace.setSingleShot(true);
    connect(&m_stopGrace, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
    });
}

StationPort::~StationPort()
{
    m_probe.cancel();
    if (m_process) {
        // Without this, the wait below would run updaterFinished(), which releases m_process while
        // it is still in use here.
        m_process->disconnect(this);
#ifndef Q_OS_WIN
        // A last chance to stop cleanly and write its history line.
        m_process->terminate();
        // The wait can block for 5 seconds here and for another 5 after the kill.
        if (m_process->waitForFinished(static_cast<int>(kStopGrace.count())))
            return;
#endif
        m_process->kill();
        m_process->waitForFinished(kKillWaitMs);
    }
}

void StationPort::setProber(Prober prober)
{
    m_prober = std::move(prober);
}

void StationPort::setPlantPassCheck(PlantPassCheck check)
{
    m_plantPassCheck = std::move(check);
}

QString StationPort::earlierPassOf(const QString &label)
{
    const QString inFile = earlierPass(m_setup.historyPath, label);
    if (!inFile.isEmpty())
        return inFile;
    const auto known = m_plantPasses.constFind(label);
    if (known != m_plantPasses.constEnd())
        return known.value();
    askPlantRecord(label);
    return QString();
}

void StationPort::askPlantRecord(const QString &label)
{
    if (m_setup.plantRecord.isEmpty() || !m_plantPassCheck || label == m_plantAsked)
        return;
    // A newer label replaces the question under way; the older answer is dropped.
    m_plantAsked = label;
    const PlantPassCheck check = m_plantPassCheck;
    m_plantTask.start(m_setup.plantRecord, [check, label](const QString &connection) {
        return check(connection, label);
    });
}

void StationPort::plantAnswered(const PlantAnswer &answer)
{
    const QString label = m_plantAsked;
    m_plantAsked.clear();
    // Not reached: no flag, and the update goes on; the station's record line tells of it.
    if (label.isEmpty() || answer.outcome != PlantAnswer::Outcome::Done)
        return;
    const QString earlier =
        answer.passed ? kPlantPass.arg(PlantConnection::describe(m_setup.plantRecord)) : QString();
    m_plantPasses[label] = earlier;
    if (earlier.isEmpty())
        return;
    m_tile.earlierPassFound(label, earlier);
    emit earlierPassFound(label, earlier);
    report();
}

void StationPort::setProbeInterval(std::chrono::milliseconds interval)
{
    m_probeTimer.setInterval(interval);
}

void StationPort::setOpenLimit(std::chrono::milliseconds limit)
{
    m_openLimit = limit;
}

QString StationPort::updaterParameters(const QString &label) const
{
    QString text = UpdaterOption::kConsole + kBlank + UpdaterOption::kEvents + kBlank +
                   UpdaterOption::kHistory + kBlank + quoted(m_setup.historyPath) + kBlank;
    if (!label.isEmpty())
        text += UpdaterOption::kLabel + kBlank + quoted(label) + kBlank;
    if (!m_setup.plantRecord.isEmpty())
        text += UpdaterOption::kPlantRecord + kBlank + quoted(m_setup.plantRecord) + kBlank;
    text += transferOptionsText(m_setup.transfer, m_setup.options);
    return text +
           ::updaterParameters(m_portName, m_setup.options, m_setup.masterDir, m_setup.projectDir);
}

QStringList StationPort::updaterArguments(const QString &label) const
{
    QStringList arguments = splitParameters(updaterParameters(QString()));
    if (!label.isEmpty()) {
        // After --history and its file.
        constexpr int kLabelPlace = 4;
        arguments.insert(kLabelPlace, UpdaterOption::kLabel);
        arguments.insert(kLabelPlace + 1, label);
    }
    return arguments;
}

QString StationPort::labelEntered()
{
    const QString earlier = m_tile.nextLabelEarlierPass();
    act(m_tile.labelEntered());
    report();
    return earlier;
}

void StationPort::clearVerdict()
{
    m_tile.clearVerdict();
    report();
}

void StationPort::start()
{
    act(m_tile.start());
    // The first question at once, not a second after Start.
    if (m_probeTimer.isActive()) {
        // An active timer shows that the tile wants a probe. It is stopped first so that it does
        // not fire a second one.
        m_probeTimer.stop();
        probe();
    }
    report();
}

void StationPort::stop()
{
    // Probing ends before the tile is told, so no new probe can begin. A result that still arrives
    // is ignored by the tile, which is then off or stopping.
    m_probeTimer.stop();
    m_probe.cancel();
    act(m_tile.stop());
    report();
}

void StationPort::act(StationTile::Action action)
{
    switch (action) {
    case StationTile::Action::None:
        break;
    case StationTile::Action::ProbeLater:
        m_probeTimer.start();
        break;
    case StationTile::Action::StartUpdater:
        startUpdater();
        break;
    case StationTile::Action::StopUpdater:
        stopUpdater();
        break;
    }
}

void StationPort::probe()
{
    // Copies, so that the task, which runs off the window's thread, touches no member of this
    // object.
    const Prober prober = m_prober;
    const QString port = m_portName;
    m_probe.start(
        port,
        [prober, port](const std::atomic<bool> &stop, const PortTask::Report &report) {
            report(prober(port, &stop));
        },
        m_openLimit);
}

void StationPort::probeEnded(const ProbeResult &result)
{
    act(m_tile.probed(result));
    report();
}

void StationPort::startUpdater()
{
    const QString label = m_tile.nextLabel();
    m_tile.setNextLabel(QString());
    m_tile.updaterStarted(label);
    emit labelTaken(label);
    m_pendingOutput.clear();
    m_errorTail.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(m_setup.program);
#ifdef Q_OS_WIN
    m_process->setNativeArguments(updaterParameters(label));
    m_process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#else
    // A list: the label goes as it is, a double quote included.
    m_process->setArguments(updaterArguments(label));
#endif
    m_process->setStandardInputFile(QProcess::nullDevice());
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &StationPort::readEvents);
    connect(m_process.get(), &QProcess::readyReadStandardError, this, [this] {
        m_errorTail += m_process->readAllStandardError();
        if (m_errorTail.size() > kMaxErrorTail)
            m_errorTail = m_errorTail.right(kMaxErrorTail);
    });
    connect(m_process.get(), &QProcess::finished, this, &StationPort::updaterFinished);
    connect(m_process.get(), &QProcess::errorOccurred, this, &StationPort::updaterError);
    m_process->start(QIODevice::ReadOnly);
}

void StationPort::readEvents()
{
    if (!m_process)
        return;
    // A read can end in the middle of a line. The part after the last line end stays here for the
    // next read: "ab\ncd" gives the event line "ab" and keeps "cd".
    m_pendingOutput += m_process->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = m_pendingOutput.indexOf('\n')) >= 0) {
        const QByteArray line = m_pendingOutput.left(end);
        m_pendingOutput.remove(0, end + 1);
        m_tile.event(parseUpdaterEvent(line));
    }
    report();
}

void StationPort::updaterFinished(int exitCode, QProcess::ExitStatus status)
{
    // The end event may still be unread in the pipe, and updaterEnded() would then judge by the
    // exit code alone.
    readEvents();
    if (!m_pendingOutput.isEmpty()) // a last line without its line end
        m_tile.event(parseUpdaterEvent(m_pendingOutput));
    m_errorTail += m_process->readAllStandardError();
    // A grace timer left running could kill the next updater.
    m_stopGrace.stop();
    // Deleted later: this runs inside the process's own signal.
    m_process.release()->deleteLater();
    const StationTile::Action action = m_tile.updaterEnded(exitCode, status == QProcess::CrashExit,
                                                           QString::fromLocal8Bit(m_errorTail));
    // The verdict is taken now but emitted last, so that slots of ended() find the tile in its new
    // state and the next probe already timed.
    const StationTile::Verdict verdict = m_tile.takeVerdict();
    act(action);
    report();
    if (verdict != StationTile::Verdict::None)
        emit ended(verdict);
}

// A program that failed to start gives no finished() signal, so this method does the release, the
// verdict and the next action itself.
void StationPort::updaterError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || !m_process)
        return; // every other error ends in finished()
    // Read before the release, which leaves m_process empty.
    const QString reason = m_process->errorString();
    m_process.release()->deleteLater();
    const StationTile::Action action =
        m_tile.updaterFailedToStart(QStringLiteral("%1 (%2)").arg(m_setup.program, reason));
    const StationTile::Verdict verdict = m_tile.takeVerdict();
    act(action);
    report();
    if (verdict != StationTile::Verdict::None)
        emit ended(verdict);
}

void StationPort::stopUpdater()
{
    // The tile stays in its stopping state until updaterFinished() reports the end; nothing is
    // released here.
    if (!m_process)
        return;
#ifdef Q_OS_WIN
    // A console program has no window to close: it is ended at once.
    m_process->kill();
#else
    // The updater stops cleanly on SIGTERM (its history line and end event included).
    m_process->terminate();
    // updaterFinished() stops this timer when the updater ends in time; otherwise the timer kills
    // it.
    m_stopGrace.start(kStopGrace);
#endif
}

void StationPort::report()
{
    emit changed();
}
