#include "platform/ConsoleProcess.h"

#include "platform/CommandLine.h"
#include "platform/ProcessRunner.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace
{
// Keeps the last kMaxOutputBytes of a channel: a program that floods its output costs no
// more, and a reason is printed last.
void appendTail(QByteArray &kept, const QByteArray &more)
{
    kept += more;
    if (kept.size() > ConsoleProcess::kMaxOutputBytes)
        kept.remove(0, kept.size() - ConsoleProcess::kMaxOutputBytes);
}
} // namespace

ConsoleProcess::ConsoleProcess(QObject *parent) : QObject(parent)
{
    m_timeLimit.setSingleShot(true);
    m_grace.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, &ConsoleProcess::timeLimitReached);
    connect(&m_grace, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
    });
}

ConsoleProcess::~ConsoleProcess()
{
    stop();
}

bool ConsoleProcess::start(const QString &program, const QString &parameters,
                           std::chrono::milliseconds timeLimit)
{
    if (m_process)
        return false;
    m_timedOut = false;
    m_output.clear();
    m_error.clear();
    m_process = std::make_unique<QProcess>();
    QProcess *process = m_process.get();
    process->setProgram(program);
#ifdef Q_OS_WIN
    process->setNativeArguments(parameters);
    // No console window, also when we were started from a console.
    process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#else
    process->setArguments(splitParameters(parameters));
#endif
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, &ConsoleProcess::collect);
    connect(process, &QProcess::readyReadStandardError, this, &ConsoleProcess::collect);
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Every other error ends in finished(); a failed start does not.
        if (error != QProcess::FailedToStart || m_process.get() != process)
            return;
        Result result;
        result.outcome = Outcome::StartFailed;
        result.startError = plainStartError(process->errorString());
        // On Windows a start fails inside QProcess::start() itself: the caller must see
        // start() return, and the run stay busy, before finished() reports the failure.
        QMetaObject::invokeMethod(
            this,
            [this, process, result] {
                if (m_process.get() == process)
                    report(result);
            },
            Qt::QueuedConnection);
    });
    connect(process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        collect();
        Result result;
        result.outcome = m_timedOut ? Outcome::TimedOut : Outcome::Ended;
        result.crashed = status == QProcess::CrashExit;
        result.exitCode = result.crashed ? -1 : exitCode;
        report(result);
    });
    m_timeLimit.start(timeLimit);
    process->start(QIODevice::ReadOnly);
    return true;
}

void ConsoleProcess::stop()
{
    m_timeLimit.stop();
    m_grace.stop();
    if (!m_process)
        return;
    m_process->disconnect(this);
    m_process->kill();
    m_process->waitForFinished(static_cast<int>(kStopGrace.count()));
    m_process.reset();
}

void ConsoleProcess::timeLimitReached()
{
    if (!m_process)
        return;
    m_timedOut = true;
    m_process->terminate();
    m_grace.start(kStopGrace);
}

void ConsoleProcess::collect()
{
    if (!m_process)
        return;
    appendTail(m_output, m_process->readAllStandardOutput());
    appendTail(m_error, m_process->readAllStandardError());
}

void ConsoleProcess::report(Result result)
{
    m_timeLimit.stop();
    m_grace.stop();
    result.standardOutput = m_output;
    result.standardError = m_error;
    // The process object is still inside its own signal: it goes once that has returned.
    QProcess *process = m_process.release();
    process->disconnect(this);
    process->deleteLater();
    emit finished(result);
}
