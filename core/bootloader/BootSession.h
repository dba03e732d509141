#pragma once

#include "bootloader/BootWorker.h"
#include "bootloader/FrameProtocol.h"
#include "bootloader/SerialLink.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

// One conversation with the boot loader over a serial link: a frame out, its one reply in.
// Single-threaded and free of files and published state, so a test drives it directly on a
// scripted link; the worker Tarm_SER runs it on its own thread.
//
// Every exchange first discards what is waiting on the line (output, then input), so that
// nothing left over from an earlier exchange is taken for its reply. The waits poll every
// 10 ms and end as soon as the reply is complete:
// - an acknowledgement (after a write frame) is complete once it has not grown for 10 ms and
//   has at least 7 characters; given up after 11 s without any character;
// - a data reply (after a read frame) is taken once 258 characters wait; given up after
//   kDataReplyLimitMs in all. What is still waiting afterwards is discarded.
// A frame that the port refuses to send ends the exchange at once (ReplyProblem::WriteFailed,
// the port's words in writeError()); nothing is waited for.
class BootSession
{
public:
    using StopCheck = std::function<bool()>;

    // link must outlive the session. stopRequested, when given, ends a wait under way within
    // one poll (the exchange then counts as failed).
    explicit BootSession(SerialLink &link, StopCheck stopRequested = {});

    // The read exchange: the command frame for the block at address, then its data reply.
    // True when one whole block with the right checksum came; it is then in block().
    bool readBlock(std::uint8_t selector, std::uint32_t address);
    // The write exchange: the write frame of the kBlockSize bytes at data to address, then
    // the acknowledgement. True when the boot loader answered "O.K.".
    bool writeBlock(std::uint8_t selector, std::uint32_t address, const std::uint8_t *data);

    // The block of the last read (kBlockSize bytes; zeros where nothing usable came) and the
    // number of bytes its reply held.
    const std::uint8_t *block() const { return BlockBuffer.data(); }
    std::uint8_t receivedCount() const { return ReceivedCount; }
    // Why the last exchange failed; None after one that went well.
    BootLoader::ReplyProblem lastProblem() const { return m_lastProblem; }
    // The acknowledgement reply the last write exchange took, as it came.
    QByteArray lastReply() const;
    // The port's reason when the last frame could not be sent; empty otherwise.
    QString writeError() const { return m_writeError; }
    // The link is open and has not failed.
    bool usable() const;

    // The frames and waits themselves.
    bool SendCommandFrame(std::uint8_t selector, std::uint32_t address, std::uint8_t command,
                          std::uint16_t length);
    bool SendDataFrame(std::uint8_t selector, std::uint32_t address, std::uint8_t command,
                       std::uint16_t length);
    bool WaitForOk();
    bool ReceiveDataFrame();
    // Reads what waits; true when it held more than line ends.
    bool discardWaitingInput();
    // After a read exchange: more characters came than one reply holds (line ends aside),
    // with the reply or within lateMs after it, so the reply taken may answer an earlier
    // question (replies queued while no device listened). Waits at most lateMs.
    bool replyOutOfStep(int lateMs);

private:
    bool sendFrame(std::size_t size);
    bool stopRequested() const { return m_stopRequested && m_stopRequested(); }

    SerialLink &m_link;
    StopCheck m_stopRequested;
    std::array<std::uint8_t, FrameProtocol::kBlockBufferSize> BlockBuffer{}; // 0-127: the block
    std::uint8_t ReceivedCount = 0; // bytes decoded from the last data reply
    std::array<char, FrameProtocol::kFrameBufferSize> FrameBuffer{};
    std::array<char, FrameProtocol::kReplyBufferSize> m_replyBuffer{};
    std::size_t m_lastReplySize = 0; // characters WaitForOk took into m_replyBuffer
    BootLoader::ReplyProblem m_lastProblem = BootLoader::ReplyProblem::None;
    QString m_writeError;
    bool m_outOfStep = false; // the last data reply came with more characters
};
