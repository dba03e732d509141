#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// Starts the updater and waits for it, the way "Execute update firmware" needs it.
//
// The program is started directly (no shell) with the parameter text, and not as a child
// that ends with the caller: it keeps running when the caller stops waiting or exits. The
// wait polls whether the program still runs and blocks the calling thread without
// dispatching any events, so the caller's windows neither repaint nor take input meanwhile.
// The exit code is never looked at.
//
// On Windows the parameter text is handed to the system as it is. Elsewhere it is split by
// splitParameters() (CommandLine.h), the same rules the updater applies on Windows, so the
// updater receives the same parameters on every platform.

namespace ProcessRunner
{
// How long the caller waits for the program at most.
constexpr std::chrono::milliseconds kWaitLimit{150000};
// The pause between two looks at the program.
constexpr std::chrono::milliseconds kPollInterval{10};
#ifdef Q_OS_WIN
// Name of the event object whose timed wait paces the polling; nothing ever signals it.
inline constexpr wchar_t kPollEventName[] = L"HandleCed";
#endif
} // namespace ProcessRunner

struct RunLimits {
    std::chrono::milliseconds waitLimit = ProcessRunner::kWaitLimit;
    std::chrono::milliseconds pollInterval = ProcessRunner::kPollInterval;
    // Windows: the system shows why a start failed in its own message box, and the call
    // returns once the user has closed it. Tests turn the box off; elsewhere there is none.
    bool systemErrorBox = true;
};

enum class RunResult {
    StartFailed,  // the program could not be started (see RunLimits::systemErrorBox)
    Ended,        // the program ended while we waited
    StillRunning, // the wait limit passed; the program is left running and not watched
};

// QProcess's reason for a failed start without the name of the call that failed
// ("execv: Permission denied" gives "Permission denied").
QString plainStartError(const QString &processError);

// The full form, for tests: the limits may be shortened, and *processId (when given) receives
// the started program's process id, or 0 when none was started. A failed start sets
// *startError (when given) to the system's reason in plain words ("No such file or
// directory"); otherwise it is cleared.
RunResult runAndWait(const QString &program, const QString &parameters, bool hideWindow,
                     const RunLimits &limits, qint64 *processId = nullptr,
                     QString *startError = nullptr);

// Starts program with the parameter text and waits until it has ended or 150 s have
// passed, polling every 10 ms. hideWindow asks for the program's window to start hidden
// (Windows only). Returns false at once when the program could not be started, with the
// system's reason in *startError. A caller that takes the reason shows it itself: the
// system's own error box (Windows) is then off. Without startError, a failed start shows
// nothing on Linux; on Windows the system shows its own error box (e.g. "file not found")
// and the call returns when the user has closed it.
bool RunAndWait(const QString &program, const QString &parameters, bool hideWindow,
                QString *startError = nullptr);
