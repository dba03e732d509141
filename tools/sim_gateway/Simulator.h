#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the simulated boot loader does; see --help of sim_gateway.
struct SimOptions {
    std::uint32_t baudRate = 0;       // 0: no pacing
    std::uint32_t blockTimeMs = 0;    // time to store one written block
    std::uint32_t readDelayMs = 0;    // time before each data reply
    std::uint32_t protectionWord = 0; // at kProtectionAddress, most significant byte first
    std::uint8_t fill = 0xFF;         // memory contents at start
    std::string dumpFile;             // empty: no dump
    bool ignoreStdin = false;         // keep running at end of file on standard input
    std::uint32_t dropAckEvery = 0;   // 0: never
    std::uint32_t badChecksumEvery = 0;
    std::uint32_t lowerCaseEvery = 0;
    std::uint32_t splitEvery = 0;
    std::uint32_t splitAckEvery = 0;
    std::uint32_t splitGapMs = 50;
    std::int64_t flipByteAt = -1; // -1: store every byte as written
    bool trailingCrLf = false;
    std::int64_t stopAfterFrames = -1; // -1: never stop
};

// The boot loader's side of the frame protocol, on the master side of a pseudo-terminal.
class Simulator
{
public:
    static constexpr std::size_t kMemorySize = 0x40000;
    static constexpr std::uint32_t kProtectionAddress = 0x3F000;

    // stopFlag is polled during paced waits, so a stop signal ends them.
    Simulator(const SimOptions &options, int masterFd, volatile std::sig_atomic_t *stopFlag);

    // Characters read from the terminal; complete frames are answered before this returns.
    void receive(const char *data, std::size_t size);

    bool dump(const std::string &fileName) const;

private:
    void handleFrame(const std::string &frame);
    void answerRead(std::uint32_t address, std::uint32_t length);
    void answerWrite(const std::string &frame, std::uint32_t address, std::uint32_t length);
    void refuse(const std::string &frame);
    void send(const std::string &reply, bool split);
    void sendPaced(const char *data, std::size_t size);
    void writeAll(const char *data, std::size_t size);
    void sleepUntil(std::int64_t monotonicNs);

    SimOptions m_options;
    int m_fd;
    volatile std::sig_atomic_t *m_stopFlag;
    std::vector<std::uint8_t> m_memory;
    std::string m_pending;           // characters of the frame being received
    std::int64_t m_characterNs = 0;  // line time of one character; 0 unpaced
    std::int64_t m_inputFreeAt = 0;  // when the last received character has fully arrived
    std::int64_t m_replyReadyAt = 0; // when the boot loader has its answer ready
    std::int64_t m_outputFreeAt = 0; // when the last sent character has fully left
    std::int64_t m_framesTaken = 0;
    std::uint64_t m_dataReplies = 0;
    std::uint64_t m_blocksWritten = 0;
};
