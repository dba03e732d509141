// The simulator on a pseudo-terminal of its own (POSIX systems): it holds the master side and
// prints the path of the slave side, which the updater opens as its port.

#include "Serve.h"
#include "StopRequest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace
{
constexpr std::size_t kReadChunk = 512;
constexpr std::size_t kSlavePathSize = 256;
constexpr int kPollWriteMs = 100;

class TerminalOutput : public SimOutput
{
public:
    explicit TerminalOutput(int masterFd) : m_fd(masterFd) {}

    void writeAll(const char *data, std::size_t size) override
    {
        while (size > 0 && !StopRequest::flag().load()) {
            const ssize_t written = ::write(m_fd, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN) {
                    pollfd writable{m_fd, POLLOUT, 0};
                    ::poll(&writable, 1, kPollWriteMs);
                    continue;
                }
                return; // nobody listens: the reply is lost, as on a real line
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

private:
    int m_fd;
};

// Opens the master side and keeps one slave descriptor open, so that the terminal survives
// clients opening and closing it. Returns false with a message on stderr.
bool openTerminal(int &master, int &slave, std::string &slavePath)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        std::fprintf(stderr, "sim_gateway: cannot open a pseudo-terminal: %s\n",
                     std::strerror(errno));
        return false;
    }
    char path[kSlavePathSize] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, path, sizeof path) != 0) {
        std::fprintf(stderr, "sim_gateway: cannot set up the pseudo-terminal: %s\n",
                     std::strerror(errno));
        return false;
    }
    slave = ::open(path, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        std::fprintf(stderr, "sim_gateway: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    termios settings{};
    if (::tcgetattr(slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    slavePath = path;
    return true;
}
} // namespace

int serveOnPseudoTerminal(const SimOptions &options, std::vector<std::uint8_t> memory)
{
    int master = -1;
    int slave = -1;
    std::string slavePath;
    if (!openTerminal(master, slave, slavePath))
        return SimExit::kRunFailure;

    TerminalOutput output(master);
    Simulator simulator(options, std::move(memory), output, StopRequest::flag());
    announce(slavePath.c_str());

    bool inputOpen = !options.ignoreStdin;
    while (!StopRequest::flag().load()) {
        pollfd watched[3] = {};
        watched[0].fd = master;
        watched[0].events = POLLIN;
        watched[1].fd = StopRequest::wakeDescriptor();
        watched[1].events = POLLIN;
        watched[2].fd = inputOpen ? STDIN_FILENO : -1;
        watched[2].events = POLLIN;
        const int ready = ::poll(watched, 3, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "sim_gateway: poll failed: %s\n", std::strerror(errno));
            break;
        }
        if (watched[2].revents & POLLNVAL) {
            inputOpen = false; // no standard input at all: nothing to watch
        } else if (watched[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char sink[kReadChunk];
            const ssize_t got = ::read(STDIN_FILENO, sink, sizeof sink);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                break; // the parent has gone: end of work
        }
        if (watched[0].revents & POLLIN) {
            char chunk[kReadChunk];
            const ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got > 0)
                simulator.receive(chunk, static_cast<std::size_t>(got));
        }
    }

    const int status = writeResults(simulator, options, SimExit::kDone);
    ::close(slave);
    ::close(master);
    return status;
}
