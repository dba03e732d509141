#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class QProcess;

// Runs a console program without a window and without blocking: the caller's event loop
// keeps running, and finished() reports the end. Unlike RunAndWait (ProcessRunner.h) the
// program is our child: its output and exit code are collected, and it ends with us.
//
// The parameter text is handed over as RunAndWait does it: to the system as it is on
// Windows, split by splitParameters() (CommandLine.h) elsewhere, so the program receives the
// same parameters on every platform.
//
// A program still running at its time limit is asked to end (SIGTERM; on Windows, where a
// console program has no window to close, nothing), killed kStopGrace later if it has not,
// and reported as timed out.
class ConsoleProcess : public QObject
{
    Q_OBJECT
public:
    // From the request to end to the kill.
    static constexpr std::chrono::milliseconds kStopGrace{2000};
    // Each output channel keeps at most its last this many bytes.
    static constexpr qsizetype kMaxOutputBytes = 64 * 1024;

    enum class Outcome {
        StartFailed, // the program could not be started: startError says why
        Ended,       // it ended by itself: exitCode, or crashed
        TimedOut,    // it was stopped at the time limit
    };

    struct Result {
        Outcome outcome = Outcome::StartFailed;
        int exitCode = -1;    // Ended and not crashed: the program's exit code
        bool crashed = false; // Ended by a signal or a crash
        QByteArray standardOutput;
        QByteArray standardError;
        QString startError;
    };

    explicit ConsoleProcess(QObject *parent = nullptr);
    // Stops a running program (as at its time limit) and waits for it; no finished().
    ~ConsoleProcess() override;

    ConsoleProcess(const ConsoleProcess &) = delete;
    ConsoleProcess &operator=(const ConsoleProcess &) = delete;

    // Starts program with the parameter text. False when a program is running already;
    // otherwise exactly one finished() follows (a failed start included), unless stop().
    bool start(const QString &program, const QString &parameters,
               std::chrono::milliseconds timeLimit);
    bool isRunning() const { return m_process != nullptr; }
    // Ends a running program at once (killed) and forgets it: no finished().
    void stop();

signals:
    void finished(const ConsoleProcess::Result &result);

private:
    void timeLimitReached();
    void collect();
    void report(Result result);

    std::unique_ptr<QProcess> m_process;
    QTimer m_timeLimit;
    QTimer m_grace;
    bool m_timedOut = false;
    QByteArray m_output;
    QByteArray m_error;
};
