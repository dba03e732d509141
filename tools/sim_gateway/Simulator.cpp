/*
 * Answers a hexadecimal frame protocol from a memory image, with optional line timing and
 * deliberate faults. receive() gathers characters up to a CR and passes the text to handleFrame(),
 * which checks the header and chooses answerRead(), answerWrite() or refuse(); their replies go
 * through send() and sendPaced() to the SimOutput. Three times on one monotonic clock tie the
 * steps together: when the input has arrived, when the answer is ready and when the output line is
 * free. The memory and counters have no lock, so one thread at a time may use a Simulator; the
 * stop flag alone is atomic.
 */
#include "Simulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

namespace
{

constexpr std::int64_t kNsPerSecond = 1000000000;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr int kBitsPerCharacter = 10; // start bit, 8 data bits, stop bit
// Two digits of selector, six of address, two of command and four of length. A write frame
// continues with its data and two checksum digits.
constexpr std::size_t kHeaderLength = 14;
// The longest valid frame, a write of 128 bytes, has 14 + 256 + 2 = 272 characters, so this limit
// cannot cut a good one.
constexpr std::size_t kMaxPending = 1024; // longer junk without CR is dropped
constexpr std::uint32_t kMaxBlockLength = 128;
constexpr std::uint32_t kReadCommand = 0x03;
constexpr std::uint32_t kWriteCommand = 0x02;
constexpr char kFrameEnd = '\r';
constexpr std::size_t kPacingChunk = 8;  // characters handed to the terminal at once
constexpr std::size_t kFileChunk = 4096; // bytes read from a --load file at once
const char kDigits[] = "0123456789ABCDEF";

// All deadlines are measured on this clock. On POSIX it must be the clock that sleepUntil() hands
// to clock_nanosleep, and setting the wall clock does not move it.
std::int64_t monotonicNow()
{
#ifdef _WIN32
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
#endif
}

std::string hexAddress(std::size_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%05lX", static_cast<unsigned long>(address));
    return text;
}

// Reads the whole file into bytes; false with the reason in *error.
bool readWholeFile(const std::string &fileName, std::vector<std::uint8_t> &bytes,
                   std::string *error)
{
    std::FILE *file = std::fopen(fileName.c_str(), "rb");
    if (!file) {
        *error = "cannot read " + fileName + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    std::uint8_t chunk[kFileChunk];
    std::size_t got = 0;
    // One byte past the memory is enough to know that a file is too long.
    while (bytes.size() <= Simulator::kMemorySize &&
           (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // Has to be asked before fclose ends the stream. On POSIX systems a folder can be opened for
    // reading and fails only at the first read, so it is caught here and not at fopen.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + fileName + " (a folder?)";
        return false;
    }
    return true;
}

// Upper-case digits only: the worker never sends anything else.
bool parseHex(const std::string &text, std::size_t offset, std::size_t count, std::uint32_t &value)
{
    // A frame too short for the field fails before any character is touched, so handleFrame() can
    // parse its header without checking the size first.
    if (offset + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) {
        const char c = text[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return false;
        // "0080" runs through 0, 0, 8 and 128. Eight digits are the most that fit; the callers ask
        // for six at most.
        value = value * 16 + digit;
    }
    return true;
}

void appendHexByte(std::string &out, std::uint8_t byte)
{
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

// The counters are raised before the call, so every = 3 picks 3, 6, 9. Zero means off and is
// tested first, because a remainder by zero is undefined.
bool isNth(std::uint64_t count, std::uint32_t every)
{
    return every != 0 && count % every == 0;
}

} // namespace

bool Simulator::initialMemory(const SimOptions &options, std::vector<std::uint8_t> &memory,
                              std::string *error)
{
    memory.assign(kMemorySize, options.fill);
    // The shifts are 24, 16, 8 and 0, so 0x12345678 is stored as 12 34 56 78.
    for (int i = 0; i < 4; ++i)
        memory[kProtectionAddress + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(options.protectionWord >> (24 - 8 * i));
    std::vector<std::uint8_t> bytes;
    for (const MemoryLoad &load : options.loads) {
        if (!readWholeFile(load.fileName, bytes, error))
            return false;
        const std::size_t end = std::size_t{load.address} + bytes.size();
        // A load may end exactly at the memory's end: one byte at 0x3FFFF gives 0x40000 and
        // passes. Reading stops early for a file that is too long, so its true size is unknown and
        // the message names the memory's size instead.
        if (end > kMemorySize) {
            *error = bytes.size() > kMemorySize
                         ? load.fileName + " is larger than the whole memory (" +
                               std::to_string(kMemorySize) + " bytes)"
                         : load.fileName + " (" + std::to_string(bytes.size()) + " bytes at " +
                               hexAddress(load.address) + ") runs past the memory's end at " +
                               hexAddress(kMemorySize);
            return false;
        }
        // Overwrites what is there: where two loads overlap the later one wins, and a load may
        // also replace the protection word.
        std::copy(bytes.begin(), bytes.end(), memory.begin() + load.address);
    }
    return true;
}

Simulator::Simulator(const SimOptions &options, std::vector<std::uint8_t> memory, SimOutput &output,
                     const std::atomic<bool> &stopFlag)
    : m_options(options), m_output(output), m_stopFlag(stopFlag), m_memory(std::move(memory))
{
    // The header check in handleFrame() compares addresses with kMemorySize, not with the vector,
    // so the vector must have that size whatever was passed in.
    m_memory.resize(kMemorySize, options.fill);
    // At 115200 baud this is 10 * 1000000000 / 115200 = 86805 ns, rounded down. Baud 0 leaves
    // m_characterNs at 0, which receive() and sendPaced() take as unpaced.
    if (options.baudRate != 0)
        m_characterNs = kBitsPerCharacter * kNsPerSecond / options.baudRate;
}

void Simulator::receive(const char *data, std::size_t size)
{
    // Paced: the characters came down the line one after the other, the first no earlier
    // than now; a frame is handled once its CR has fully arrived.
    std::int64_t arrival = std::max(m_inputFreeAt, monotonicNow());
    for (std::size_t i = 0; i < size; ++i) {
        arrival += m_characterNs;
        if (data[i] != kFrameEnd) {
            // Surplus characters are lost, but the next CR still ends the frame. The cut text fits
            // no valid frame length, so it is refused like other malformed input.
            if (m_pending.size() < kMaxPending)
                m_pending += data[i];
            continue;
        }
        m_inputFreeAt = arrival;
        // A real boot loader starts its answer once the CR is in; our own wake-up latency
        // is not the line's, so the reply is scheduled from that moment.
        m_replyReadyAt = m_characterNs != 0 ? arrival : monotonicNow();
        if (m_characterNs != 0)
            sleepUntil(arrival);
        const std::string frame = m_pending;
        m_pending.clear();
        handleFrame(frame);
        // Answering took time; the rest of the chunk was already on its way.
        arrival = std::max(arrival, monotonicNow());
    }
    m_inputFreeAt = arrival;
}

void Simulator::handleFrame(const std::string &frame)
{
    // With a limit of K, frames 1 to K are taken. Later ones return before any counter moves, so
    // they are missing from the statistics too.
    if (m_options.stopAfterFrames >= 0 && m_framesTaken >= m_options.stopAfterFrames)
        return;
    // Raised before the refusal test: with refuseAfterFrames = 5 the fifth frame is still served
    // and the sixth is the first one refused.
    ++m_framesTaken;
    // A boot loader that has given up: every frame from here on is answered, but refused.
    const bool refusing =
        m_options.refuseAfterFrames >= 0 && m_framesTaken > m_options.refuseAfterFrames;

    std::uint32_t selector = 0;
    std::uint32_t address = 0;
    std::uint32_t command = 0;
    std::uint32_t length = 0;
    // "00000400030080" means selector 0, address 0x400, command 3 and length 128. The sum cannot
    // wrap, since six digits give at most 0xFFFFFF and the length is limited just before it.
    if (!parseHex(frame, 0, 2, selector) || !parseHex(frame, 2, 6, address) ||
        !parseHex(frame, 8, 2, command) || !parseHex(frame, 10, 4, length) || selector != 0 ||
        length == 0 || length > kMaxBlockLength || address + length > kMemorySize) {
        refuse(frame);
        return;
    }
    // Counted ahead of the decision to refuse, so refused reads and writes appear in the
    // statistics. Frames with a bad header have already returned and do not.
    if (command == kReadCommand)
        ++m_readFrames;
    else if (command == kWriteCommand)
        ++m_writeFrames;
    if (refusing)
        refuse(frame);
    else if (command == kReadCommand && frame.size() == kHeaderLength)
        answerRead(address, length);
    else if (command == kWriteCommand)
        answerWrite(frame, address, length);
    else
        refuse(frame);
}

void Simulator::answerRead(std::uint32_t address, std::uint32_t length)
{
    ++m_dataReplies;
    std::string reply;
    std::uint8_t checksum = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t byte = m_memory[address + i];
        appendHexByte(reply, byte);
        // The checksum is the XOR of the raw bytes, not of their digits: 01 02 04 gives 07.
        checksum ^= byte;
    }
    if (isNth(m_dataReplies, m_options.badChecksumEvery))
        checksum ^= 0x5A;
    // Must come before the checksum is appended: the data digits change case, while the two
    // checksum digits stay upper case.
    if (isNth(m_dataReplies, m_options.lowerCaseEvery))
        std::transform(reply.begin(), reply.end(), reply.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
    appendHexByte(reply, checksum);
    // Moves the ready time instead of sleeping for a span, so the delay counts from the arrival of
    // the CR and time already spent is not added.
    if (m_options.readDelayMs != 0) {
        m_replyReadyAt += static_cast<std::int64_t>(m_options.readDelayMs) * kNsPerMs;
        sleepUntil(m_replyReadyAt);
    }
    send(reply, isNth(m_dataReplies, m_options.splitEvery));
}

void Simulator::answerWrite(const std::string &frame, std::uint32_t address, std::uint32_t length)
{
    if (frame.size() != kHeaderLength + 2 * length + 2) {
        refuse(frame);
        return;
    }
    // The data is collected here first. Memory changes only after every digit and the checksum
    // have passed, so a refused frame leaves no partial block behind.
    std::vector<std::uint8_t> block(length);
    std::uint8_t checksum = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t byte = 0;
        if (!parseHex(frame, kHeaderLength + 2 * i, 2, byte)) {
            refuse(frame);
            return;
        }
        block[i] = static_cast<std::uint8_t>(byte);
        checksum ^= block[i];
    }
    std::uint32_t sent = 0;
    if (!parseHex(frame, kHeaderLength + 2 * length, 2, sent) || sent != checksum) {
        refuse(frame);
        return;
    }
    // Uses the count of write frames, which includes those refused for other reasons, and not the
    // count of stored blocks.
    if (isNth(m_writeFrames, m_options.nakEvery)) {
        refuse(frame);
        return;
    }
    std::copy(block.begin(), block.end(), m_memory.begin() + address);
    // Compared as signed numbers so that the default of -1 lies below every address and matches no
    // block.
    const std::int64_t flip = m_options.flipByteAt;
    if (flip >= static_cast<std::int64_t>(address) &&
        flip < static_cast<std::int64_t>(address + length))
        m_memory[static_cast<std::size_t>(flip)] ^= 0x01;
    ++m_blocksWritten;
    if (m_options.blockTimeMs != 0) {
        m_replyReadyAt += static_cast<std::int64_t>(m_options.blockTimeMs) * kNsPerMs;
        sleepUntil(m_replyReadyAt);
    }
    // The block is already stored and its block time has passed; only the reply is missing. A
    // block picked for both dropping and slowing is dropped, as this test comes first.
    if (isNth(m_blocksWritten, m_options.dropAckEvery))
        return;
    if (isNth(m_blocksWritten, m_options.slowAckEvery)) {
        m_replyReadyAt = std::max(m_replyReadyAt, monotonicNow()) +
                         static_cast<std::int64_t>(m_options.slowAckMs) * kNsPerMs;
        sleepUntil(m_replyReadyAt);
    }
    // Characters after the acknowledgement, which the standard wait takes with it.
    const std::string ack =
        isNth(m_blocksWritten, m_options.ackExtraEvery) ? "02 O.K.#" : "02 O.K.";
    send(ack, isNth(m_blocksWritten, m_options.splitAckEvery));
}

void Simulator::refuse(const std::string &frame)
{
    // Seven characters like an acknowledgement, without "O.K." at offsets 3 to 6.
    std::string reply = frame.size() >= 10 ? frame.substr(8, 2) : std::string("??");
    reply += " NAK.";
    send(reply, false);
}

void Simulator::send(const std::string &reply, bool split)
{
    std::string text = reply;
    const bool lateTrailer = m_options.trailingCrLf && m_options.trailerGapMs != 0;
    if (m_options.trailingCrLf && !lateTrailer)
        text += "\r\n";
    if (!split) {
        sendPaced(text.data(), text.size());
        if (lateTrailer)
            sendTrailer();
        return;
    }
    // An odd length gives the second piece the extra character: "02 O.K." is cut into "02 " and
    // "O.K.". A CR LF sent without a gap was appended above and counts in the length.
    const std::size_t half = text.size() / 2;
    sendPaced(text.data(), half);
    // When paced, the gap starts once the first piece has left the line. Unpaced, m_outputFreeAt
    // stays 0 and the current time decides.
    m_replyReadyAt = std::max(m_outputFreeAt, monotonicNow()) +
                     static_cast<std::int64_t>(m_options.splitGapMs) * kNsPerMs;
    sleepUntil(m_replyReadyAt);
    sendPaced(text.data() + half, text.size() - half);
    if (lateTrailer)
        sendTrailer();
}

void Simulator::sendTrailer()
{
    m_replyReadyAt = std::max(m_outputFreeAt, monotonicNow()) +
                     static_cast<std::int64_t>(m_options.trailerGapMs) * kNsPerMs;
    sleepUntil(m_replyReadyAt);
    sendPaced("\r\n", 2);
}

void Simulator::sendPaced(const char *data, std::size_t size)
{
    if (m_characterNs == 0) {
        m_output.writeAll(data, size);
        return;
    }
    // Each chunk is handed over when its last character would have left the UART.
    const std::int64_t start = std::max(m_outputFreeAt, m_replyReadyAt);
    // Each deadline is counted from start, so a late wake-up does not push back the later chunks.
    // At 115200 baud the first eight characters are due 8 * 86805 = 694440 ns after start.
    for (std::size_t done = 0; done < size;) {
        const std::size_t chunk = std::min(kPacingChunk, size - done);
        sleepUntil(start + static_cast<std::int64_t>(done + chunk) * m_characterNs);
        m_output.writeAll(data + done, chunk);
        done += chunk;
    }
    m_outputFreeAt = start + static_cast<std::int64_t>(size) * m_characterNs;
}

void Simulator::sleepUntil(std::int64_t monotonicNs)
{
    // In slices, so that a stop ends a long wait (a block time, a split gap) soon.
    constexpr std::int64_t kSliceNs = kStopPollMs * kNsPerMs;
    // Returns at once when the time has passed or a stop is set. After a stop the callers carry on
    // without waiting, and writeAll() is what gives up.
    for (std::int64_t now = monotonicNow(); !m_stopFlag.load() && now < monotonicNs;
         now = monotonicNow()) {
        const std::int64_t until = std::min(monotonicNs, now + kSliceNs);
#ifdef _WIN32
        std::this_thread::sleep_for(std::chrono::nanoseconds(until - now));
#else
        // Absolute: the time spent getting here does not add to the wait.
        timespec wake{};
        wake.tv_sec = static_cast<time_t>(until / kNsPerSecond);
        wake.tv_nsec = static_cast<long>(until % kNsPerSecond);
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
#endif
    }
}

bool Simulator::dump(const std::string &fileName) const
{
    std::FILE *file = std::fopen(fileName.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(m_memory.data(), 1, m_memory.size(), file) == m_memory.size();
    // fclose stands first so that the file is closed even after a short write, and so that an
    // error while flushing the buffer also counts as a failure.
    return std::fclose(file) == 0 && written;
}

bool Simulator::writeStats(const std::string &fileName) const
{
    std::FILE *file = std::fopen(fileName.c_str(), "w");
    if (!file)
        return false;
    const bool written = std::fprintf(file, "write_frames=%llu\nread_frames=%llu\n",
                                      static_cast<unsigned long long>(m_writeFrames),
                                      static_cast<unsigned long long>(m_readFrames)) > 0;
    return std::fclose(file) == 0 && written;
}
