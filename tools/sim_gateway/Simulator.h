#pragma once

#include "base/MemoryMap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A file put into the memory before serving (--load HEX=FILE).
struct MemoryLoad {
    std::uint32_t address = 0;
    std::string fileName;
};

// What the simulated boot loader does; see --help of sim_gateway.
struct SimOptions {
    std::uint32_t baudRate = 0;       // 0: no pacing
    std::uint32_t blockTimeMs = 0;    // time to store one written block
    std::uint32_t readDelayMs = 0;    // time before each data reply
    std::uint32_t protectionWord = 0; // at kProtectionAddress, most significant byte first
    std::uint8_t fill = 0xFF;         // memory contents at start
    std::vector<MemoryLoad> loads;    // applied in order, after fill and protection word
    std::string dumpFile;             // empty: no dump
    std::string statsFile;            // empty: no frame counts
    std::string portName;             // empty: serve on a pseudo-terminal of our own
    bool ignoreStdin = false;         // keep running at end of file on standard input
    std::uint32_t dropAckEvery = 0;   // 0: never
    std::uint32_t badChecksumEvery = 0;
    std::uint32_t lowerCaseEvery = 0;
    std::uint32_t splitEvery = 0;
    std::uint32_t splitAckEvery = 0;
    std::uint32_t splitGapMs = 50;
    std::int64_t flipByteAt = -1; // -1: store every byte as written
    bool trailingCrLf = false;
    std::uint32_t trailerGapMs = 0;  // the CR LF of --trailing-crlf this long after the reply
    std::uint32_t nakEvery = 0;      // refuse every Nth write frame, storing nothing
    std::uint32_t ackExtraEvery = 0; // every Nth acknowledgement with characters after it
    std::uint32_t slowAckEvery = 0;  // every Nth acknowledgement later by slowAckMs
    std::uint32_t slowAckMs = 0;
    std::int64_t stopAfterFrames = -1;   // -1: never stop
    std::int64_t refuseAfterFrames = -1; // -1: never refuse a good frame
};

// Where the replies go: the master side of a pseudo-terminal, or a serial port.
class SimOutput
{
public:
    virtual ~SimOutput() = default;

    // Hands all size bytes to the line. Gives up when nobody listens (the reply is lost, as
    // on a real line) or once a stop has been asked for.
    virtual void writeAll(const char *data, std::size_t size) = 0;
};

// The boot loader's side of the frame protocol.
class Simulator
{
public:
    static constexpr std::size_t kMemorySize = MemoryMap::kMemorySize;
    static constexpr std::uint32_t kProtectionAddress = MemoryMap::kProtectionAddress;

    // The memory at start: --fill, the protection word, then each load in order. False with
    // the reason in *error when a file cannot be read or would run past the memory's end.
    static bool initialMemory(const SimOptions &options, std::vector<std::uint8_t> &memory,
                              std::string *error);

    // stopFlag is polled during paced waits, so a stop ends them within kStopPollMs.
    Simulator(const SimOptions &options, std::vector<std::uint8_t> memory, SimOutput &output,
              const std::atomic<bool> &stopFlag);

    // Characters read from the line; complete frames are answered before this returns.
    void receive(const char *data, std::size_t size);

    bool dump(const std::string &fileName) const;

    // Writes "write_frames=N" and "read_frames=M", one per line: the write-block (02) and
    // read-block (03) frames taken, answered or refused; not those after --stop-after.
    bool writeStats(const std::string &fileName) const;

    static constexpr int kStopPollMs = 50;

private:
    void handleFrame(const std::string &frame);
    void answerRead(std::uint32_t address, std::uint32_t length);
    void answerWrite(const std::string &frame, std::uint32_t address, std::uint32_t length);
    void refuse(const std::string &frame);
    void send(const std::string &reply, bool split);
    void sendPaced(const char *data, std::size_t size);
    void sendTrailer(); // CR LF after --trailer-gap-ms
    void sleepUntil(std::int64_t monotonicNs);

    SimOptions m_options;
    SimOutput &m_output;
    const std::atomic<bool> &m_stopFlag;
    std::vector<std::uint8_t> m_memory;
    std::string m_pending;           // characters of the frame being received
    std::int64_t m_characterNs = 0;  // line time of one character; 0 unpaced
    std::int64_t m_inputFreeAt = 0;  // when the last received character has fully arrived
    std::int64_t m_replyReadyAt = 0; // when the boot loader has its answer ready
    std::int64_t m_outputFreeAt = 0; // when the last sent character has fully left
    std::int64_t m_framesTaken = 0;
    std::uint64_t m_dataReplies = 0;
    std::uint64_t m_blocksWritten = 0;
    std::uint64_t m_writeFrames = 0;
    std::uint64_t m_acksDue = 0; // acknowledgements due so far, lost ones included
    std::uint64_t m_readFrames = 0;
};
