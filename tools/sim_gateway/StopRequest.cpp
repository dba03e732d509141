/*
 * Turns a stop signal or console event into one process-wide flag and, on POSIX, a byte in a pipe,
 * so that both polling code and a blocked poll() notice it. install() has to come first, since it
 * makes that pipe. On Windows a second flag runs the other way: finished() releases the console
 * handler that holds the process open.
 */
#include "StopRequest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
// Lock-free, so that a signal handler may set it.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_finished{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set in a signal handler");

#ifdef _WIN32
// With 4000 ms of grace the handler sleeps at most 400 times.
constexpr DWORD kGraceStepMs = 10;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    g_stop.store(true);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the main loop the time to finish.
        for (DWORD waited = 0; !g_finished.load() && waited < StopRequest::kCloseGraceMs;
             waited += kGraceStepMs)
            Sleep(kGraceStepMs);
    }
    return TRUE;
}
#else
int g_wakePipe[2] = {-1, -1};

void onStopSignal(int)
{
    // Set before the byte is written, so whoever wakes finds it true.
    g_stop.store(true);
    const char byte = 's';
    // Wakes a poll; nothing to do when the pipe is full.
    [[maybe_unused]] const ssize_t ignored = ::write(g_wakePipe[1], &byte, 1);
}
#endif
} // namespace

namespace StopRequest
{

bool install()
{
#ifdef _WIN32
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        std::fprintf(stderr, "sim_gateway: cannot install the Ctrl-C handler (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return false;
    }
#else
    // Made before the handlers go in, so no signal finds the descriptors still at -1.
    if (::pipe(g_wakePipe) != 0) {
        std::fprintf(stderr, "sim_gateway: cannot make a pipe: %s\n", std::strerror(errno));
        return false;
    }
    ::fcntl(g_wakePipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
#endif
    return true;
}

const std::atomic<bool> &flag()
{
    return g_stop;
}

void raise()
{
#ifdef _WIN32
    g_stop.store(true);
#else
    // A direct call, so the pipe gets its byte too.
    onStopSignal(0);
#endif
}

int wakeDescriptor()
{
#ifdef _WIN32
    return -1;
#else
    return g_wakePipe[0];
#endif
}

void finished()
{
    g_finished.store(true);
}

} // namespace StopRequest
