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
//
// The fast rule (setFastAcknowledgement, off by default) takes an acknowledgement as soon as
// 7 characters have come that form one, without the quiet wait, and gives up on a lost one
// after lostAcknowledgementLimitMs() instead of 11 s. The first write whose reply is anything
// but exactly one acknowledgement (a refusal, characters after it, other characters before
// it) turns the fast rule off for the rest of the session: fastFallback() then says where
// and with which reply, and every later exchange is the standard one. A partial
// acknowledgement that stops growing, characters left waiting when the next frame goes, and
// a broken data reply right after a fast acknowledgement count the same.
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

    // The fast rule for write acknowledgements; on gives it back only while it has not
    // fallen back in this session.
    void setFastAcknowledgement(bool on);
    bool fastAcknowledgement() const { return m_fastRule && !m_fellBack; }
    // Set once the fast rule has been given up (at most once per session).
    bool fellBack() const { return m_fellBack; }
    const BootLoader::FastFallback &fastFallback() const { return m_fallback; }
    // How long the fast rule waits for a lost acknowledgement: kLostAckFactor times the
    // slowest acknowledgement this session has taken, at least kLostAckMinimumMs and at most
    // the standard wait; the standard wait while none has come yet (and under the standard
    // rule).
    int lostAcknowledgementLimitMs() const;
    // The slowest acknowledgement taken so far, in ms from the frame's send; -1 for none.
    int slowestAcknowledgementMs() const { return m_slowestAckMs; }

    // The standard wait for an acknowledgement that does not come, in ms (1100 polls).
    static constexpr int kAckGiveUpMs = 11000;
    static constexpr int kLostAckFactor = 4;
    static constexpr int kLostAckMinimumMs = 100;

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
    // The standard wait, with taken characters of the reply already in m_replyBuffer.
    bool waitQuiet(std::size_t taken);
    bool waitFast();
    void fallBack(std::uint32_t address, const char *reply, std::size_t size);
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
    // The fast rule.
    bool m_fastRule = false;
    bool m_fellBack = false;
    bool m_afterFastAck = false;      // the last exchange was a write taken by the fast rule
    std::uint32_t m_writeAddress = 0; // of the last write exchange
    int m_slowestAckMs = -1;
    BootLoader::FastFallback m_fallback;
    bool m_outOfStep = false; // the last data reply came with more characters
};
