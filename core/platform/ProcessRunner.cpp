#include "platform/ProcessRunner.h"

#include <QElapsedTimer>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#endif
#else
#include "platform/CommandLine.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <thread>
#endif

#ifdef Q_OS_WIN

namespace
{
// The exit status that GetExitCodeProcess reports while a process runs. A program that ends
// with this very code is taken as still running until the wait limit.
constexpr DWORD kStillActive = STILL_ACTIVE;
} // namespace

RunResult runAndWait(const QString &program, const QString &parameters, bool hideWindow,
                     const RunLimits &limits, qint64 *processId, QString *startError)
{
    if (processId)
        *processId = 0;
    if (startError)
        startError->clear();
    const std::wstring file = program.toStdWString();
    const std::wstring arguments = parameters.toStdWString();

    SHELLEXECUTEINFOW request = {};
    request.cbSize = sizeof(request);
    // Keep the process handle for polling; the system's own error display stays on unless
    // the caller turned it off.
    request.fMask = SEE_MASK_NOCLOSEPROCESS;
    if (!limits.systemErrorBox)
        request.fMask |= SEE_MASK_FLAG_NO_UI;
    request.hwnd = nullptr;
    request.lpVerb = nullptr; // the file's default action
    request.lpFile = file.c_str();
    request.lpParameters = arguments.c_str();
    request.lpDirectory = nullptr; // the updater inherits our current directory
    request.nShow = hideWindow ? SW_HIDE : SW_SHOWNORMAL;

    const HANDLE pollEvent = CreateEventW(nullptr, FALSE, FALSE, ProcessRunner::kPollEventName);
    const bool started = ShellExecuteExW(&request) && request.hProcess;
    const DWORD startFailure = started ? ERROR_SUCCESS : GetLastError();
    if (pollEvent)
        ResetEvent(pollEvent);
    if (!started) {
        if (startError)
            *startError = startFailure == ERROR_SUCCESS
                              ? QStringLiteral("the system started no process")
                              : qt_error_string(static_cast<int>(startFailure));
        if (pollEvent)
            CloseHandle(pollEvent);
        return RunResult::StartFailed;
    }
    if (processId)
        *processId = static_cast<qint64>(GetProcessId(request.hProcess));

    const DWORD pauseMs = static_cast<DWORD>(limits.pollInterval.count());
    QElapsedTimer clock;
    clock.start();
    RunResult result = RunResult::Ended;
    for (;;) {
        DWORD exitCode = 0;
        // A failed query means there is nothing left to wait for.
        if (!GetExitCodeProcess(request.hProcess, &exitCode) || exitCode != kStillActive)
            break;
        if (clock.elapsed() >= limits.waitLimit.count()) {
            result = RunResult::StillRunning;
            break;
        }
        if (pollEvent)
            WaitForSingleObject(pollEvent, pauseMs);
        else
            Sleep(pauseMs);
    }
    CloseHandle(request.hProcess);
    if (pollEvent)
        CloseHandle(pollEvent);
    return result;
}

#else

namespace
{
// True while the process exists and has not ended. The started program is not our child
// (it was started detached and belongs to init or a subreaper), so there is no waitpid: a
// process that has ended but not yet been reaped shows as a zombie and counts as ended.
bool isRunning(qint64 pid)
{
    const auto id = static_cast<pid_t>(pid);
    if (::kill(id, 0) == -1 && errno != EPERM)
        return false;
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // "pid (name) S ...": the name may hold blanks and parentheses, so look after the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size()) {
            const char state = line.at(close + 2);
            return state != 'Z' && state != 'X';
        }
    }
#endif
    return true;
}
} // namespace

RunResult runAndWait(const QString &program, const QString &parameters, bool /*hideWindow*/,
                     const RunLimits &limits, qint64 *processId, QString *startError)
{
    if (processId)
        *processId = 0;
    if (startError)
        startError->clear();
    qint64 pid = 0;
    // No working directory: the updater inherits ours. Detached, so it outlives us.
    QProcess process;
    process.setProgram(program);
    process.setArguments(splitParameters(parameters));
    if (!process.startDetached(&pid) || pid <= 0) {
        if (startError)
            *startError = plainStartError(process.errorString());
        return RunResult::StartFailed;
    }
    if (processId)
        *processId = pid;

    QElapsedTimer clock;
    clock.start();
    while (isRunning(pid)) {
        if (clock.elapsed() >= limits.waitLimit.count())
            return RunResult::StillRunning;
        std::this_thread::sleep_for(limits.pollInterval);
    }
    return RunResult::Ended;
}

#endif

QString plainStartError(const QString &processError)
{
    const qsizetype colon = processError.indexOf(QLatin1String(": "));
    if (processError.startsWith(QLatin1String("exec")) && colon > 0)
        return processError.mid(colon + 2);
    return processError.isEmpty() ? QStringLiteral("the system started no process") : processError;
}

bool RunAndWait(const QString &program, const QString &parameters, bool hideWindow,
                QString *startError)
{
    // The end is not looked at: the updater reports on its own window. Only a failed start
    // is the caller's to report.
    RunLimits limits;
    limits.systemErrorBox = startError == nullptr;
    return runAndWait(program, parameters, hideWindow, limits, nullptr, startError) !=
           RunResult::StartFailed;
}
