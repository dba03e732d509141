#include "StopSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <mutex>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <QMetaObject>
#include <windows.h>
#endif

namespace
{
std::atomic<bool> g_raised{false};
std::atomic<bool> g_cleanedUp{false};
// The object that delivers a stop on the GUI thread. On Windows the console handler runs on a
// thread of its own while the GUI thread may destroy the object at exit: the handler uses it
// only while it holds the lock, and the destructor clears it under the lock, so the handler
// either posts to a living object or finds none.
StopSignals *g_instance = nullptr;
std::mutex g_instanceLock;

#ifdef Q_OS_UNIX
int g_pipeRead = -1;
// Read by the handler: -1 once the pipe is gone, so a late signal writes nowhere.
std::atomic<int> g_pipeWrite{-1};

void onSignal(int)
{
    g_raised.store(true);
    const char byte = 's';
    // Wakes the event loop; a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipeWrite.load(), &byte, 1);
}
#endif

#ifdef Q_OS_WIN
constexpr int kCloseGraceMs = 4000; // Windows ends the process 5 s after a close event
constexpr int kCloseGracePollMs = 10;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    g_raised.store(true);
    {
        // Posting an event does not wait for the GUI thread, so holding the lock is short.
        const std::lock_guard<std::mutex> lock(g_instanceLock);
        if (g_instance)
            QMetaObject::invokeMethod(g_instance, "stopRequested", Qt::QueuedConnection);
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        // The process ends when this returns: give the program time to release the port.
        for (int waited = 0; waited < kCloseGraceMs && !g_cleanedUp.load();
             waited += kCloseGracePollMs)
            Sleep(kCloseGracePollMs);
    }
    return TRUE;
}
#endif
} // namespace

StopSignals::StopSignals()
{
    // A stop belongs to the run this object watches (tests make one per run).
    g_raised.store(false);
    g_cleanedUp.store(false);
    {
        const std::lock_guard<std::mutex> lock(g_instanceLock);
        g_instance = this;
    }
#ifdef Q_OS_UNIX
    int ends[2] = {-1, -1};
    if (::pipe(ends) == 0) {
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        g_pipeRead = ends[0];
        g_pipeWrite.store(ends[1]);
        m_notifier = std::make_unique<QSocketNotifier>(g_pipeRead, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::deliver);
    }
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
#endif
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#endif
#ifdef Q_OS_UNIX
    // The handlers stay (a signal now only sets the flag); the pipe goes.
    m_notifier.reset();
    const int writeEnd = g_pipeWrite.exchange(-1);
    if (writeEnd >= 0)
        ::close(writeEnd);
    if (g_pipeRead >= 0)
        ::close(g_pipeRead);
    g_pipeRead = -1;
#endif
    // Waits for a console handler that is posting to this object right now.
    const std::lock_guard<std::mutex> lock(g_instanceLock);
    g_instance = nullptr;
}

bool StopSignals::raised()
{
    return g_raised.load();
}

void StopSignals::cleanedUp()
{
    g_cleanedUp.store(true);
}

void StopSignals::deliver()
{
#ifdef Q_OS_UNIX
    char sink[64];
    while (::read(g_pipeRead, sink, sizeof sink) > 0) {
    }
#endif
    emit stopRequested();
}
