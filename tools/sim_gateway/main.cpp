// sim_gateway: a simulated gateway boot loader on a pseudo-terminal.
//
// Opens a pseudo-terminal, prints the path of its slave side as the first line on standard
// output, and answers the boot loader's frame protocol on it: read-block frames (command 03)
// with data replies of exactly 258 characters, write-block frames (command 02) with a
// seven-character acknowledgement that carries "O.K." at offsets 3 to 6. The program memory
// is 0x40000 bytes behind memory selector 00; the protection word sits at 0x3F000.
//
// Ends on SIGTERM, SIGINT or end of file on standard input, writing the memory dump first
// when one was asked for. Exit codes: 0 done, 1 failure at run time, 2 bad options.

#include "Simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <string>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr int kBadOptions = 2;
constexpr int kRunFailure = 1;
constexpr std::size_t kReadChunk = 512;
constexpr std::size_t kSlavePathSize = 256;

volatile std::sig_atomic_t g_stopSignal = 0;
int g_wakePipe[2] = {-1, -1};

void onStopSignal(int)
{
    g_stopSignal = 1;
    const char byte = 's';
    // Wakes the poll below; nothing to do when the pipe is full.
    [[maybe_unused]] const ssize_t ignored = ::write(g_wakePipe[1], &byte, 1);
}

const char kUsage[] =
    "Usage: sim_gateway [options]\n"
    "A simulated gateway boot loader on a pseudo-terminal. Prints the terminal's path as the\n"
    "first line, then answers read-block (03) and write-block (02) frames until SIGTERM,\n"
    "SIGINT or end of file on standard input.\n"
    "\n"
    "Options (N, K, MS are decimal; HEX is hexadecimal):\n"
    "  --baud N                pace both directions like a UART at N baud, 10 bits per\n"
    "                          character (0, the default: as fast as the terminal goes)\n"
    "  --block-time-ms MS      the boot loader's own time per written block (default 0)\n"
    "  --protection HEX        32-bit protection word at 0x3F000 (default 0)\n"
    "  --fill HEX              byte value of the memory at start (default FF)\n"
    "  --dump FILE             write the 0x40000 bytes of memory to FILE at exit\n"
    "  --ignore-stdin          do not end at end of file on standard input (for running in\n"
    "                          the background, where standard input is often /dev/null)\n"
    "Faults:\n"
    "  --drop-ack-every N      store every Nth written block but send no acknowledgement\n"
    "  --bad-checksum-every N  corrupt the checksum of every Nth data reply\n"
    "  --lower-case-every N    write the hexadecimal letters of every Nth data reply in\n"
    "                          lower case\n"
    "  --split-every N         send every Nth data reply in two halves with a gap\n"
    "  --split-gap-ms MS       the gap of --split-every (default 50)\n"
    "  --trailing-crlf         send CR LF after every reply\n"
    "  --stop-after K          take K frames, then neither store nor answer anything\n"
    "  --dead                  never answer (same as --stop-after 0)\n"
    "  --help                  show this text\n";

bool parseNumber(const char *text, int base, unsigned long long max, unsigned long long &out)
{
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, base);
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

// Returns 0 when parsed, kBadOptions after printing the error, -1 after --help.
int parseOptions(int argc, char **argv, SimOptions &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        auto flagValue = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "sim_gateway: option %s needs %s\n", name.c_str(), what);
                return nullptr;
            }
            return argv[++i];
        };
        auto number = [&](int base, unsigned long long max, unsigned long long &out) {
            const char *value = flagValue(base == 16 ? "a hexadecimal value" : "a number");
            if (!value)
                return false;
            if (!parseNumber(value, base, max, out)) {
                std::fprintf(stderr, "sim_gateway: option %s: '%s' is not a %s up to %llu\n",
                             name.c_str(), value, base == 16 ? "hexadecimal value" : "whole number",
                             max);
                return false;
            }
            return true;
        };
        constexpr unsigned long long kMaxCount = 1000000000ULL;
        // "every N" counts from 1: 0 would mean every frame and more.
        auto count = [&](unsigned long long &out) {
            if (!number(10, kMaxCount, out))
                return false;
            if (out == 0) {
                std::fprintf(stderr, "sim_gateway: option %s needs a number of 1 or more\n",
                             name.c_str());
                return false;
            }
            return true;
        };
        unsigned long long value = 0;
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (name == "--baud") {
            if (!number(10, 10000000ULL, value))
                return kBadOptions;
            options.baudRate = static_cast<std::uint32_t>(value);
        } else if (name == "--block-time-ms") {
            if (!number(10, 60000ULL, value))
                return kBadOptions;
            options.blockTimeMs = static_cast<std::uint32_t>(value);
        } else if (name == "--protection") {
            if (!number(16, 0xFFFFFFFFULL, value))
                return kBadOptions;
            options.protectionWord = static_cast<std::uint32_t>(value);
        } else if (name == "--fill") {
            if (!number(16, 0xFFULL, value))
                return kBadOptions;
            options.fill = static_cast<std::uint8_t>(value);
        } else if (name == "--dump") {
            const char *file = flagValue("a file name");
            if (!file)
                return kBadOptions;
            options.dumpFile = file;
        } else if (name == "--drop-ack-every") {
            if (!count(value))
                return kBadOptions;
            options.dropAckEvery = static_cast<std::uint32_t>(value);
        } else if (name == "--bad-checksum-every") {
            if (!count(value))
                return kBadOptions;
            options.badChecksumEvery = static_cast<std::uint32_t>(value);
        } else if (name == "--lower-case-every") {
            if (!count(value))
                return kBadOptions;
            options.lowerCaseEvery = static_cast<std::uint32_t>(value);
        } else if (name == "--split-every") {
            if (!count(value))
                return kBadOptions;
            options.splitEvery = static_cast<std::uint32_t>(value);
        } else if (name == "--split-gap-ms") {
            if (!number(10, 60000ULL, value))
                return kBadOptions;
            options.splitGapMs = static_cast<std::uint32_t>(value);
        } else if (name == "--ignore-stdin") {
            options.ignoreStdin = true;
        } else if (name == "--trailing-crlf") {
            options.trailingCrLf = true;
        } else if (name == "--stop-after") {
            if (!number(10, kMaxCount, value))
                return kBadOptions;
            options.stopAfterFrames = static_cast<std::int64_t>(value);
        } else if (name == "--dead") {
            options.stopAfterFrames = 0;
        } else {
            std::fprintf(stderr, "sim_gateway: unknown option '%s' (try --help)\n", name.c_str());
            return kBadOptions;
        }
    }
    return 0;
}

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

int main(int argc, char **argv)
{
    SimOptions options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed < 0)
        return 0;
    if (parsed != 0)
        return parsed;

    if (::pipe(g_wakePipe) != 0) {
        std::fprintf(stderr, "sim_gateway: cannot make a pipe: %s\n", std::strerror(errno));
        return kRunFailure;
    }
    ::fcntl(g_wakePipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

#ifdef __linux__
    // Paced replies are timed to the line's character time (87 us at 115200 baud); the
    // kernel's default 50 us of timer slack per sleep would show in the timing.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif

    int master = -1;
    int slave = -1;
    std::string slavePath;
    if (!openTerminal(master, slave, slavePath))
        return kRunFailure;

    Simulator simulator(options, master, &g_stopSignal);
    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    bool inputOpen = !options.ignoreStdin;
    while (!g_stopSignal) {
        pollfd watched[3] = {};
        watched[0].fd = master;
        watched[0].events = POLLIN;
        watched[1].fd = g_wakePipe[0];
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

    int status = 0;
    if (!options.dumpFile.empty() && !simulator.dump(options.dumpFile)) {
        std::fprintf(stderr, "sim_gateway: cannot write the dump to %s: %s\n",
                     options.dumpFile.c_str(), std::strerror(errno));
        status = kRunFailure;
    }
    ::close(slave);
    ::close(master);
    return status;
}
