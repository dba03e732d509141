#include "Serve.h"

#include "StopRequest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{
constexpr std::size_t kInputChunk = 512;

void readUntilEndOfFile()
{
    char sink[kInputChunk];
#ifdef _WIN32
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        DWORD got = 0;
        if (ReadFile(input, sink, sizeof sink, &got, nullptr)) {
            if (got == 0)
                break;
            continue;
        }
        if (GetLastError() == ERROR_BROKEN_PIPE)
            break; // the parent has gone
        return;    // not readable: nothing to watch
    }
#else
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, sink, sizeof sink);
        if (got > 0 || (got < 0 && errno == EINTR))
            continue;
        if (got < 0)
            return; // no standard input at all: nothing to watch
        break;
    }
#endif
    StopRequest::raise();
}
} // namespace

void announce(const char *lineName)
{
    std::printf("%s\n", lineName);
    std::fflush(stdout);
}

void watchStandardInput()
{
#ifdef _WIN32
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return;
#endif
    // Blocked in a read until the end; it only sets the atomic stop flag, so it may outlive
    // the main loop.
    std::thread(readUntilEndOfFile).detach();
}

int writeResults(const Simulator &simulator, const SimOptions &options, int status)
{
    if (!options.dumpFile.empty() && !simulator.dump(options.dumpFile)) {
        std::fprintf(stderr, "sim_gateway: cannot write the dump to %s: %s\n",
                     options.dumpFile.c_str(), std::strerror(errno));
        status = SimExit::kRunFailure;
    }
    if (!options.statsFile.empty() && !simulator.writeStats(options.statsFile)) {
        std::fprintf(stderr, "sim_gateway: cannot write the frame counts to %s: %s\n",
                     options.statsFile.c_str(), std::strerror(errno));
        status = SimExit::kRunFailure;
    }
    return status;
}
