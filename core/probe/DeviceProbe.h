#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>

class SerialLink;

// How one question to a port for the device's protection word ended.
struct ProbeResult {
    enum class Outcome { Answered, NoAnswer, CannotOpen, Cancelled };
    Outcome outcome = Outcome::NoAnswer;
    std::uint32_t protectionWord = 0; // when Answered
    QString reason;                   // plain words naming the port; empty when Answered
    // NoAnswer: characters came, but never a boot loader's reply (a checksum that fails,
    // other characters): a device is there, not in its boot loader or not a gateway.
    bool wrongAnswer = false;
    // CannotOpen: an earlier test of the port by this program has not returned yet (the
    // system is still opening the port for it) and holds the port until it does.
    bool earlierTestPending = false;
};

// The longest wait for one port's data reply when ports are searched for a gateway.
constexpr std::chrono::milliseconds kFindReplyLimit{500};

// One protection-word read (a read frame only, never a write) on an open link, waiting at
// most replyLimit for the data reply; cancel (may be null) is checked at every poll. The
// reason names the link's port as portName (empty: "the port").
ProbeResult probeLink(SerialLink &link, std::chrono::milliseconds replyLimit,
                      const std::atomic<bool> *cancel = nullptr);
ProbeResult probeLink(SerialLink &link, const QString &portName,
                      std::chrono::milliseconds replyLimit,
                      const std::atomic<bool> *cancel = nullptr);

// Opens portName on link as the updater does (115200 baud, 8N1, DTR raised), probes, closes.
// The seam for tests; probeDevice() below uses the real serial port.
ProbeResult probeDevice(SerialLink &link, const QString &portName,
                        std::chrono::milliseconds replyLimit,
                        const std::atomic<bool> *cancel = nullptr);

// Opens portName as the updater does, probes, closes. Blocks: never on a window's thread.
ProbeResult probeDevice(const QString &portName, std::chrono::milliseconds replyLimit,
                        const std::atomic<bool> *cancel = nullptr);
