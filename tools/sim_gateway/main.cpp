// sim_gateway: a simulated gateway boot loader, on a pseudo-terminal of its own or on an
// existing serial port (--port).
//
// Prints the line's name (the pseudo-terminal's slave path, or the port as given) as the first
// line on standard output, and answers the boot loader's frame protocol on it: read-block
// frames (command 03) with data replies of exactly 258 characters, write-block frames (command
// 02) with a seven-character acknowledgement that carries "O.K." at offsets 3 to 6. The
// program memory is 0x40000 bytes behind memory selector 00; the protection word sits at
// 0x3F000.
//
// Ends on SIGTERM, SIGINT (Windows: Ctrl-C, Ctrl-Break, the console's close) or end of file on
// standard input, writing the memory dump and the frame counts first when they were asked for.
// Exit codes: 0 done, 1 failure at run time, 2 bad options.

#include "Serve.h"
#include "Simulator.h"
#include "StopRequest.h"
#include "base/Version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <string>
#include <utility>
#include <vector>

namespace
{

// Holds just the text above the option list. printUsage() builds the list from kOptions, so a new
// table entry appears in the help without a change here.
const char kUsageHead[] =
    "Usage: sim_gateway [options]\n"
    "A simulated gateway boot loader on a pseudo-terminal of its own (Linux and other Unix\n"
    "systems) or, with --port, on an existing serial port. Prints the terminal's path (or the\n"
    "port's name) as the first line, then answers read-block (03) and write-block (02) frames\n"
    "until SIGTERM, SIGINT (Windows: Ctrl-C) or end of file on standard input.\n"
    "\n"
    "Options (N, K, MS are decimal; HEX is hexadecimal):\n";

namespace SimulatorMemory
{
// With 0x40000 bytes this is 0x3FFFF, the highest address that --load and --flip-byte-at accept.
// Whether a loaded file also fits behind its address is checked later, in
// Simulator::initialMemory().
constexpr unsigned long long kLastAddress = Simulator::kMemorySize - 1;
}

// Fits in 32 bits, so narrow() can store any accepted count unchanged.
constexpr unsigned long long kMaxCount = 1000000000ULL;
// At this rate a character takes 10 * 1000000000 / 10000000 = 1000 ns. A limit above 10000000000
// would let that time round down to 0, which the simulator takes as unpaced.
constexpr unsigned long long kMaxBaud = 10000000ULL;
constexpr unsigned long long kMaxMs = 60000ULL;

// How an option takes its value.
enum class Kind {
    Flag,    // no value
    Decimal, // a whole number from 0 to max
    Count,   // "every N": a whole number from 1 to max (0 would mean every frame and more)
    Hex,     // a hexadecimal number up to max
    Text,    // any text
    Load,    // HEX=FILE: an address up to max, and a file name
};

// Which member is filled depends on the Kind: none for Flag, text for Text, both for Load and
// number for the rest. The text points into argv and is not a copy, so an apply function that
// keeps it stores it in a std::string.
struct OptionValue {
    unsigned long long number = 0;
    const char *text = nullptr;
};

// One option: its name, its value and help text, and what it sets.
struct Option {
    const char *name;
    Kind kind;
    // Inclusive limit for the number or the address. Flag and Text entries carry 0 here, and it is
    // not looked at for them.
    unsigned long long max;
    const char *value; // the value's name in --help; "" for a flag
    const char *help;  // lines separated by '\n'
    // A plain function pointer, so the lambdas in the table capture nothing and work on their
    // arguments alone. It is null for --help and --version, which parseOptions() deals with before
    // it searches the table.
    void (*apply)(SimOptions &, const OptionValue &);
    // Changes only the place in the help text; parsing treats both groups alike.
    bool fault; // listed under "Faults:"
};

// The cast cuts off high bits without a word, so an entry's max must fit the type named here:
// --fill allows up to 0xFF because it is stored in eight bits.
template <typename T> T narrow(const OptionValue &value)
{
    return static_cast<T>(value.number);
}

// Drives both parsing and help. The order of the entries is the order of the help text within each
// group, and names must be unique because the lookup keeps the last match.
const Option kOptions[] = {
    {"--port", Kind::Text, 0, "NAME",
     "serve on this existing serial port (COM5, /dev/ttyUSB0, one\n"
     "end of a null-modem pair) at 115200 baud 8N1, as the updater,\n"
     "instead of on a pseudo-terminal of its own",
     [](SimOptions &o, const OptionValue &v) { o.portName = v.text; }, false},
    {"--baud", Kind::Decimal, kMaxBaud, "N",
     "pace both directions like a UART at N baud, 10 bits per\n"
     "character (0, the default: as fast as the terminal goes)",
     [](SimOptions &o, const OptionValue &v) { o.baudRate = narrow<std::uint32_t>(v); }, false},
    {"--block-time-ms", Kind::Decimal, kMaxMs, "MS",
     "the boot loader's own time per written block (default 0)",
     [](SimOptions &o, const OptionValue &v) { o.blockTimeMs = narrow<std::uint32_t>(v); }, false},
    {"--read-delay-ms", Kind::Decimal, kMaxMs, "MS",
     "the boot loader's own time before each data reply\n(default 0)",
     [](SimOptions &o, const OptionValue &v) { o.readDelayMs = narrow<std::uint32_t>(v); }, false},
    {"--protection", Kind::Hex, 0xFFFFFFFFULL, "HEX",
     "32-bit protection word at 0x3F000 (default 0)",
     [](SimOptions &o, const OptionValue &v) { o.protectionWord = narrow<std::uint32_t>(v); },
     false},
    {"--fill", Kind::Hex, 0xFFULL, "HEX", "byte value of the memory at start (default FF)",
     [](SimOptions &o, const OptionValue &v) { o.fill = narrow<std::uint8_t>(v); }, false},
    {"--load", Kind::Load, SimulatorMemory::kLastAddress, "HEX=FILE",
     "put FILE's bytes into memory at HEX before serving (may be\n"
     "repeated; in order, after --fill and --protection)",
     [](SimOptions &o, const OptionValue &v) {
         // Appends, so repeated --load options add up in command-line order. The other options
         // overwrite their field, and the last one given counts.
         o.loads.push_back({static_cast<std::uint32_t>(v.number), v.text});
     },
     false},
    {"--dump", Kind::Text, 0, "FILE", "write the 0x40000 bytes of memory to FILE at exit",
     [](SimOptions &o, const OptionValue &v) { o.dumpFile = v.text; }, false},
    {"--stats", Kind::Text, 0, "FILE",
     "write the numbers of write-block and read-block frames taken\n"
     "to FILE at exit: lines write_frames=N and read_frames=M",
     [](SimOptions &o, const OptionValue &v) { o.statsFile = v.text; }, false},
    {"--ignore-stdin", Kind::Flag, 0, "",
     "do not end at end of file on standard input (for running in\n"
     "the background, where standard input is often /dev/null)",
     [](SimOptions &o, const OptionValue &) { o.ignoreStdin = true; }, false},
    {"--drop-ack-every", Kind::Count, kMaxCount, "N",
     "store every Nth written block but send no acknowledgement",
     [](SimOptions &o, const OptionValue &v) { o.dropAckEvery = narrow<std::uint32_t>(v); }, true},
    {"--bad-checksum-every", Kind::Count, kMaxCount, "N",
     "corrupt the checksum of every Nth data reply",
     [](SimOptions &o, const OptionValue &v) { o.badChecksumEvery = narrow<std::uint32_t>(v); },
     true},
    {"--lower-case-every", Kind::Count, kMaxCount, "N",
     "write the hexadecimal letters of every Nth data reply in\nlower case",
     [](SimOptions &o, const OptionValue &v) { o.lowerCaseEvery = narrow<std::uint32_t>(v); },
     true},
    {"--split-every", Kind::Count, kMaxCount, "N",
     "send every Nth data reply in two halves with a gap",
     [](SimOptions &o, const OptionValue &v) { o.splitEvery = narrow<std::uint32_t>(v); }, true},
    {"--split-ack-every", Kind::Count, kMaxCount, "N",
     "send every Nth acknowledgement in two pieces with a gap",
     [](SimOptions &o, const OptionValue &v) { o.splitAckEvery = narrow<std::uint32_t>(v); }, true},
    {"--split-gap-ms", Kind::Decimal, kMaxMs, "MS",
     "the gap of --split-every and --split-ack-every (default 50)",
     [](SimOptions &o, const OptionValue &v) { o.splitGapMs = narrow<std::uint32_t>(v); }, true},
    {"--flip-byte-at", Kind::Hex, SimulatorMemory::kLastAddress, "HEX",
     "store the byte written to this address with its lowest bit\n"
     "flipped, so that a read-back differs there",
     [](SimOptions &o, const OptionValue &v) {
         // Address 0 is a valid target, which is why the field is signed and uses -1 for "off".
         o.flipByteAt = static_cast<std::int64_t>(v.number);
     },
     true},
    {"--trailing-crlf", Kind::Flag, 0, "", "send CR LF after every reply",
     [](SimOptions &o, const OptionValue &) { o.trailingCrLf = true; }, true},
    {"--trailer-gap-ms", Kind::Decimal, kMaxMs, "MS",
     "with --trailing-crlf: send the CR LF this long after the\nreply (default 0: with it)",
     [](SimOptions &o, const OptionValue &v) { o.trailerGapMs = narrow<std::uint32_t>(v); }, true},
    {"--nak-every", Kind::Count, kMaxCount, "N",
     "refuse every Nth write-block frame (\"02 NAK.\"), storing\nnothing",
     [](SimOptions &o, const OptionValue &v) { o.nakEvery = narrow<std::uint32_t>(v); }, true},
    {"--ack-extra-every", Kind::Count, kMaxCount, "N",
     "send every Nth acknowledgement with a character after it\n(\"02 O.K.#\")",
     [](SimOptions &o, const OptionValue &v) { o.ackExtraEvery = narrow<std::uint32_t>(v); }, true},
    {"--slow-ack-every", Kind::Count, kMaxCount, "N",
     "send every Nth acknowledgement --slow-ack-ms late",
     [](SimOptions &o, const OptionValue &v) { o.slowAckEvery = narrow<std::uint32_t>(v); }, true},
    {"--slow-ack-ms", Kind::Decimal, kMaxMs, "MS", "the delay of --slow-ack-every (default 0)",
     [](SimOptions &o, const OptionValue &v) { o.slowAckMs = narrow<std::uint32_t>(v); }, true},
    {"--stop-after", Kind::Decimal, kMaxCount, "K",
     "take K frames, then neither store nor answer anything",
     [](SimOptions &o, const OptionValue &v) {
         // Zero is a real value here and means that no frame is taken. --dead writes the same
         // field, so whichever of the two comes last on the command line decides.
         o.stopAfterFrames = static_cast<std::int64_t>(v.number);
     },
     true},
    {"--refuse-after", Kind::Decimal, kMaxCount, "K",
     "take K frames, then refuse every frame (an answer without\n"
     "\"O.K.\", nothing stored)",
     [](SimOptions &o, const OptionValue &v) {
         // K = 0 refuses from the very first frame, while the default of -1 switches the refusal
         // off.
         o.refuseAfterFrames = static_cast<std::int64_t>(v.number);
     },
     true},
    {"--dead", Kind::Flag, 0, "", "never answer (same as --stop-after 0)",
     [](SimOptions &o, const OptionValue &) { o.stopAfterFrames = 0; }, true},
    {"--help", Kind::Flag, 0, "", "show this text", nullptr, false},
    {"--version", Kind::Flag, 0, "", "show the version", nullptr, false},
};

// Leaves 24 characters for name and value after the two blanks. The longest pair,
// "--bad-checksum-every N", takes 22; a pair of 24 or more would run into its help text.
constexpr int kHelpColumn = 26; // where the help texts begin, after two blanks

void printUsage()
{
    std::fputs(kUsageHead, stdout);
    // Two passes over the same table: first the ordinary options, then the faults under their own
    // heading. Entries of the two groups may therefore be mixed in the table.
    for (const bool fault : {false, true}) {
        if (fault)
            std::fputs("Faults:\n", stdout);
        for (const Option &option : kOptions) {
            if (option.fault != fault)
                continue;
            // The blank is added only when there is a value name, so a flag prints as its bare
            // name.
            const std::string head =
                std::string(option.name) + (*option.value ? " " : "") + option.value;
            // The minus sign pads on the right, and the star takes the width from the argument, 26
            // - 2 = 24, as the two blanks are already in the format.
            std::printf("  %-*s", kHelpColumn - 2, head.c_str());
            for (const char *c = option.help; *c; ++c) {
                std::fputc(*c, stdout);
                // A line break inside a help text is followed by 26 blanks, so that the next line
                // starts under the first.
                if (*c == '\n')
                    std::printf("%*s", kHelpColumn, "");
            }
            std::fputc('\n', stdout);
        }
    }
}

// Accepts the whole text or nothing, and leaves out untouched on failure. With base 16 strtoull
// also takes a 0x prefix, so "0x3F000" and "3F000" give the same number.
bool parseNumber(const char *text, int base, unsigned long long max, unsigned long long &out)
{
    // strtoull would take a minus sign and wrap the result round: "-18446744073709551615" would
    // come back as 1 and pass the limit.
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would look like an error.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, base);
    // end stops at the first character that is not a digit, so "12ms" fails on the "m". Text
    // without any digit leaves end at its start and fails the same way.
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

// Reads the value of option from text; false after printing the error.
bool readValue(const Option &option, const char *text, OptionValue &value)
{
    const bool hex = option.kind == Kind::Hex;
    // Null means that the option was the last argument, with nothing behind it to read.
    if (!text) {
        std::fprintf(stderr, "sim_gateway: option %s needs %s\n", option.name,
                     option.kind == Kind::Text   ? "a value"
                     : option.kind == Kind::Load ? "HEX=FILE, e.g. 04000=image.bin"
                     : hex                       ? "a hexadecimal value"
                                                 : "a number");
        return false;
    }
    // Taken as it stands, with no check. An empty file name counts as "not asked for" when the
    // results are written.
    if (option.kind == Kind::Text) {
        value.text = text;
        return true;
    }
    if (option.kind == Kind::Load) {
        // Splits at the first equals sign, so the file name may contain more of them:
        // "400=a=b.bin" loads "a=b.bin" at 0x400.
        const char *equals = std::strchr(text, '=');
        const std::string address = equals ? std::string(text, equals) : std::string();
        // Catches a missing equals sign as well as an empty file name. An empty address, as in
        // "=image.bin", gets past this and is refused by parseNumber().
        if (!equals || !*(equals + 1)) {
            std::fprintf(stderr,
                         "sim_gateway: option %s: '%s' is not HEX=FILE, e.g. 04000=image.bin\n",
                         option.name, text);
            return false;
        }
        if (!parseNumber(address.c_str(), 16, option.max, value.number)) {
            std::fprintf(stderr,
                         "sim_gateway: option %s: '%s' is not a hexadecimal address up to %llX\n",
                         option.name, address.c_str(), option.max);
            return false;
        }
        value.text = equals + 1;
        return true;
    }
    // Decimal, Count and Hex are left at this point and differ only in their base; Count has one
    // more test below.
    if (!parseNumber(text, hex ? 16 : 10, option.max, value.number)) {
        std::fprintf(stderr, "sim_gateway: option %s: '%s' is not a %s up to %llu\n", option.name,
                     text, hex ? "hexadecimal value" : "whole number", option.max);
        return false;
    }
    // In SimOptions a 0 stands for a fault that is switched off. An explicit 0 is turned away here
    // instead of quietly disabling the option.
    if (option.kind == Kind::Count && value.number == 0) {
        std::fprintf(stderr, "sim_gateway: option %s needs a number of 1 or more\n", option.name);
        return false;
    }
    return true;
}

// Returns 0 when parsed, SimExit::kBadOptions after printing the error, -1 after --help or
// --version.
int parseOptions(int argc, char **argv, SimOptions &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Acts as soon as it is reached, so an error in an earlier argument is reported instead of
        // the help. The short form -h is known only here and is not in the table.
        if (name == "--help" || name == "-h") {
            printUsage();
            return -1;
        }
        if (name == "--version") {
            std::printf("sim_gateway %s\n", GATEWAY_VERSION);
            return -1;
        }
        const Option *option = nullptr;
        for (const Option &candidate : kOptions) {
            // The whole argument must match, so "--baud=9600" is an unknown option and the value
            // has to follow as an argument of its own.
            if (name == candidate.name)
                option = &candidate;
        }
        // The second test keeps a table entry without an apply function from being called through
        // a null pointer.
        if (!option || !option->apply) {
            std::fprintf(stderr, "sim_gateway: unknown option '%s' (try --help)\n", name.c_str());
            return SimExit::kBadOptions;
        }
        OptionValue value;
        // Moving i on makes the loop skip the value. The next argument is taken whatever it looks
        // like: "--dump --stats" writes the dump to a file named "--stats".
        if (option->kind != Kind::Flag &&
            !readValue(*option, i + 1 < argc ? argv[++i] : nullptr, value))
            return SimExit::kBadOptions;
        // Applied at once, in command-line order. When a later argument is wrong, main() ends and
        // the half-filled options are not used.
        option->apply(options, value);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    SimOptions options;
    const int parsed = parseOptions(argc, argv, options);
    // Help or version has been printed, which counts as success. A positive result is already the
    // exit code and is returned unchanged below.
    if (parsed < 0)
        return SimExit::kDone;
    if (parsed != 0)
        return parsed;
#ifdef _WIN32
    if (options.portName.empty()) {
        std::fprintf(stderr, "sim_gateway: Windows has no pseudo-terminals: use --port NAME (one "
                             "end of a virtual null-modem pair, or a serial port cabled to the "
                             "updater's)\n");
        return SimExit::kBadOptions;
    }
#endif
    std::vector<std::uint8_t> memory;
    std::string error;
    // The image is complete before a line is opened, so an unreadable or oversized file ends the
    // program with the bad-options code and no line name is printed.
    if (!Simulator::initialMemory(options, memory, &error)) {
        std::fprintf(stderr, "sim_gateway: option --load: %s\n", error.c_str());
        return SimExit::kBadOptions;
    }
    // Comes before serving, because the line's name is printed there: a parent that sends SIGTERM
    // as soon as it has read the name must find the handlers in place. install() prints its own
    // message on failure.
    if (!StopRequest::install())
        return SimExit::kRunFailure;

#ifdef __linux__
    // Paced replies are timed to the line's character time (87 us at 115200 baud); the
    // kernel's default 50 us of timer slack per sleep would show in the timing.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif

    int status = SimExit::kDone;
    // The image is moved, not copied, into whichever function serves, so memory must not be used
    // after this point.
    if (!options.portName.empty()) {
        status = serveOnSerialPort(options, std::move(memory));
    } else {
#ifndef _WIN32
        status = serveOnPseudoTerminal(options, std::move(memory));
#endif
    }
    // Must stay behind the serving calls, which write the dump and the counts before they return.
    // On Windows the close handler waits for this call, and a failed run passes through here as
    // well.
    StopRequest::finished();
    return status;
}
