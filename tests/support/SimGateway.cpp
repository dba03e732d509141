/*
 * Controls a simulator process through one run at a time. start() launches it with paths in a
 * private temporary folder and takes the first line it prints as the port name. stop() asks it to
 * end, and only after a clean exit reads back the frame counts and the memory dump from that
 * folder. Failures are reported through an empty or false result together with m_error, which a
 * later success does not clear.
 */
#include "SimGateway.h"

#include "PseudoTerminal.h"

#include <QDeadlineTimer>
#include <QFile>

namespace
{
const char kDumpName[] = "memory.bin";
const char kStatsName[] = "stats.txt";

// The value of "key=N" among the lines of text; -1 when missing.
int countOf(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        // The '=' is part of the match, so a longer key with the same beginning is not taken for
        // this one.
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1).trimmed().toInt();
    }
    return -1;
}
} // namespace

SimGateway::SimGateway(const QString &program) : m_program(program) {}

SimGateway::~SimGateway()
{
    if (isRunning())
        stop();
}

bool SimGateway::start(const QStringList &options)
{
    if (isRunning()) {
        m_error = QStringLiteral("The simulated gateway is already running");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("No temporary folder for the memory dump");
        return false;
    }
    // Files left from an earlier run would otherwise pass for the results of this one if the
    // simulator wrote none.
    QFile::remove(m_dir.filePath(QString::fromLatin1(kDumpName)));
    QFile::remove(m_dir.filePath(QString::fromLatin1(kStatsName)));
    m_portName.clear();
    m_writeFrames = m_readFrames = -1;
    m_process = std::make_unique<QProcess>();
    // The simulator's error output goes straight to the test's own, while standard output stays
    // readable here for the path line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(m_program, QStringList(options)
                                    << QStringLiteral("--dump")
                                    << m_dir.filePath(QString::fromLatin1(kDumpName))
                                    << QStringLiteral("--stats")
                                    << m_dir.filePath(QString::fromLatin1(kStatsName)));
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("Cannot start %1: %2").arg(m_program, m_process->errorString());
        m_process.reset();
        return false;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // Output may arrive in parts, so this loops until a whole line is there, the time is up or the
    // process has ended. The wait is at least 1 ms, even when the deadline passes between the two
    // looks at the clock.
    while (!m_process->canReadLine() && !deadline.hasExpired() &&
           m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    if (!m_process->canReadLine()) {
        m_error = QStringLiteral("%1 printed no terminal path (exit code %2)")
                      .arg(m_program)
                      .arg(m_process->state() == QProcess::Running ? -1 : m_process->exitCode());
        stop();
        return false;
    }
    m_portName = QString::fromLocal8Bit(m_process->readLine()).trimmed();
    return true;
}

QByteArray SimGateway::stop()
{
    // Without a process there is nothing to end, so a second stop() returns an empty array and
    // leaves m_error as it is.
    if (!m_process)
        return {};
    m_process->terminate();
    if (!m_process->waitForFinished(kStopTimeoutMs)) {
        m_process->kill();
        m_process->waitForFinished(kStopTimeoutMs);
        m_error = QStringLiteral("The simulated gateway did not end on SIGTERM");
        m_process.reset();
        return {};
    }
    const bool clean =
        m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
    // Fetched before reset() destroys the process object that holds it.
    const int exitCode = m_process->exitCode();
    m_process.reset();
    if (!clean) {
        m_error = QStringLiteral("The simulated gateway ended with code %1").arg(exitCode);
        return {};
    }
    QFile stats(m_dir.filePath(QString::fromLatin1(kStatsName)));
    // Missing counts are no error: both stay at the -1 set by start(), and the dump is still
    // returned.
    if (stats.open(QIODevice::ReadOnly)) {
        const QByteArray text = stats.readAll();
        m_writeFrames = countOf(text, "write_frames");
        m_readFrames = countOf(text, "read_frames");
    }
    QFile dump(m_dir.filePath(QString::fromLatin1(kDumpName)));
    if (!dump.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("No memory dump: %1").arg(dump.errorString());
        return {};
    }
    QByteArray memory = dump.readAll();
    // A dump of any other size is refused as a whole, so callers can index up to kMemorySize once
    // they know the array is not empty.
    if (memory.size() != kMemorySize) {
        m_error = QStringLiteral("The memory dump has %1 bytes, expected %2")
                      .arg(memory.size())
                      .arg(kMemorySize);
        return {};
    }
    return memory;
}

QStringList SimGateway::loadOption(quint32 address, const QString &fileName)
{
    // The address is written in hex without a prefix: 0x3000 and "a.bin" give "--load",
    // "3000=a.bin".
    return {QStringLiteral("--load"), QString::number(address, 16) + QLatin1Char('=') + fileName};
}

bool SimGateway::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool SimGateway::canOpenPseudoTerminal(QString *reason)
{
    // Opens a real pseudo-terminal as a trial; it is closed again on return.
    const PseudoTerminal pty;
    if (!pty.isValid() && reason)
        *reason = pty.error();
    return pty.isValid();
}
