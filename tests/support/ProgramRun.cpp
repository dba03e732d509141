/*
 * Runs a child process while blocking the caller, then hands back its exit code and its decoded
 * output.
 */
#include "ProgramRun.h"

#include <QProcess>

ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    ProgramRun result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the kill to take effect, so the QProcess is not destroyed with its child still
        // running.
        process.waitForFinished();
        result.err = QStringLiteral("did not end");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}
