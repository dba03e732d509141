#include "bootloader/BootSession.h"

#include <algorithm>

namespace Frame = FrameProtocol;
using BootLoader::ReplyProblem;

namespace
{

// Every wait looks at the input queue at least this often, and returns earlier as soon as
// characters arrive.
constexpr int kPollMs = 10;
// An acknowledgement is complete once no new character has come for this long.
constexpr int kAckQuietMs = kPollMs;
// Give up on an acknowledgement after this long without any character (1100 polls).
constexpr int kAckGiveUpMs = BootSession::kAckGiveUpMs;
static_assert(kAckGiveUpMs == 1100 * kPollMs, "the acknowledgement wait is 1100 polls");
// Give up on a data reply after this long in all (50 polls).
constexpr int kDataGiveUpMs = BootLoader::kDataReplyLimitMs;
static_assert(kDataGiveUpMs == 50 * kPollMs, "the data wait is 50 polls");
// Bound on the drain after a data reply, so a babbling line cannot hold the worker.
constexpr int kMaxDrainReads = 64;

constexpr std::uint16_t kBlockLength = Frame::kBlockSize;

bool onlyLineEnds(const char *text, std::size_t size)
{
    return std::all_of(text, text + size, [](char c) { return c == '\r' || c == '\n'; });
}

} // namespace

BootSession::BootSession(SerialLink &link, StopCheck stopRequested)
    : m_link(link), m_stopRequested(std::move(stopRequested))
{
}

bool BootSession::usable() const
{
    return m_link.isOpen() && !m_link.hasFailed();
}

QByteArray BootSession::lastReply() const
{
    return QByteArray(m_replyBuffer.data(), static_cast<qsizetype>(m_lastReplySize));
}

void BootSession::setFastAcknowledgement(bool on)
{
    m_fastRule = on;
}

int BootSession::lostAcknowledgementLimitMs() const
{
    if (!fastAcknowledgement() || m_slowestAckMs < 0)
        return kAckGiveUpMs;
    return std::clamp(kLostAckFactor * m_slowestAckMs, kLostAckMinimumMs, kAckGiveUpMs);
}

void BootSession::fallBack(std::uint32_t address, const char *reply, std::size_t size)
{
    if (m_fellBack)
        return;
    m_fellBack = true;
    m_fallback.address = address;
    m_fallback.reply = QByteArray(reply, static_cast<qsizetype>(size));
}

bool BootSession::readBlock(std::uint8_t selector, std::uint32_t address)
{
    if (!SendCommandFrame(selector, address, Frame::kReadBlock, kBlockLength)) {
        std::fill_n(BlockBuffer.begin(), Frame::kBlockSize, std::uint8_t{0});
        ReceivedCount = 0;
        return false;
    }
    const bool afterFastAck = m_afterFastAck;
    m_afterFastAck = false;
    const bool good = ReceiveDataFrame();
    // A broken reply right after a fast acknowledgement may hold what followed that
    // acknowledgement: the quiet wait would have taken it with the acknowledgement.
    if (afterFastAck && fastAcknowledgement() &&
        (m_lastProblem == ReplyProblem::BadReply || m_lastProblem == ReplyProblem::Incomplete))
        fallBack(m_writeAddress, m_replyBuffer.data(), 0);
    return good;
}

bool BootSession::writeBlock(std::uint8_t selector, std::uint32_t address, const std::uint8_t *data)
{
    std::copy_n(data, Frame::kBlockSize, BlockBuffer.begin());
    if (!SendDataFrame(selector, address, Frame::kWriteBlock, kBlockLength))
        return false;
    m_writeAddress = address;
    m_afterFastAck = false;
    return WaitForOk();
}

bool BootSession::sendFrame(std::size_t size)
{
    m_writeError.clear();
    m_lastReplySize = 0;
    if (!usable()) {
        m_lastProblem = ReplyProblem::PortFailed;
        return false;
    }
    // Characters after a fast acknowledgement: it was not the whole reply. Looked at only
    // under the fast rule; the standard exchange purges without looking.
    if (m_afterFastAck && fastAcknowledgement() && m_link.bytesWaiting() > 0) {
        const std::int64_t got = m_link.read(m_replyBuffer.data(), Frame::kAckBufferSize);
        fallBack(m_writeAddress, m_replyBuffer.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    // Nothing left over from an earlier exchange may be taken for this frame's reply.
    m_link.purgeOutput();
    m_link.purgeInput();
    QString error;
    if (!m_link.write(FrameBuffer.data(), size, &error)) {
        // A vanished port shows as hasFailed(); any other refusal is final for this block
        // too: waiting 11 s for the answer to a frame that never left helps nobody.
        m_lastProblem = m_link.hasFailed() ? ReplyProblem::PortFailed : ReplyProblem::WriteFailed;
        m_writeError = error.isEmpty() ? QStringLiteral("the frame could not be sent") : error;
        return false;
    }
    return true;
}

bool BootSession::SendCommandFrame(std::uint8_t selector, std::uint32_t address,
                                   std::uint8_t command, std::uint16_t length)
{
    return sendFrame(
        Frame::buildCommandFrame(FrameBuffer.data(), selector, address, command, length));
}

bool BootSession::SendDataFrame(std::uint8_t selector, std::uint32_t address, std::uint8_t command,
                                std::uint16_t length)
{
    return sendFrame(Frame::buildWriteFrame(FrameBuffer.data(), selector, address, command, length,
                                            BlockBuffer.data()));
}

bool BootSession::WaitForOk()
{
    m_lastProblem = ReplyProblem::PortFailed;
    m_lastReplySize = 0;
    if (!usable())
        return false;
    return fastAcknowledgement() ? waitFast() : waitQuiet(0);
}

bool BootSession::waitQuiet(std::size_t taken)
{
    int silentMs = 0; // waited with nothing at all in the queue
    int quietMs = 0;  // waited since the queue last grew
    std::int64_t lastSeen = 0;
    const auto ackSize = static_cast<std::int64_t>(Frame::kAckBufferSize);
    while (!stopRequested()) {
        const std::int64_t queued = m_link.bytesWaiting();
        if (queued < 0)
            return false;
        // Characters already taken (after the fast rule gave up) count as waiting.
        const std::int64_t waiting = static_cast<std::int64_t>(taken) + queued;
        if (waiting == 0 && silentMs >= kAckGiveUpMs) {
            m_lastProblem = ReplyProblem::NoReply;
            return false;
        }
        if (waiting > 0 && waiting != lastSeen) {
            lastSeen = waiting;
            quietMs = 0;
        }
        // Complete once it has stopped growing for a poll, or once it fills the buffer. A
        // reply shorter than an acknowledgement is not complete yet (a USB adapter may hand
        // it over in pieces): the rest is awaited within the same time limit as the reply.
        const bool longEnough = waiting >= static_cast<std::int64_t>(Frame::kAckMinimumLength) ||
                                quietMs >= kAckGiveUpMs;
        if (waiting > 0 && ((quietMs >= kAckQuietMs && longEnough) || waiting >= ackSize)) {
            const std::int64_t got =
                m_link.read(m_replyBuffer.data() + taken, Frame::kAckBufferSize - taken);
            const std::size_t size = taken + (got > 0 ? static_cast<std::size_t>(got) : 0);
            m_lastReplySize = size;
            const bool acknowledged =
                size > 0 && Frame::isAcknowledgement(m_replyBuffer.data(), size);
            m_lastProblem = acknowledged                      ? ReplyProblem::None
                            : size < Frame::kAckMinimumLength ? ReplyProblem::Incomplete
                                                              : ReplyProblem::NotAcknowledged;
            return acknowledged;
        }
        const int step = waiting == 0 || quietMs >= kAckQuietMs ? kPollMs : kAckQuietMs - quietMs;
        const int spent = m_link.waitForInput(step);
        if (spent < 0)
            return false;
        if (waiting == 0)
            silentMs += spent;
        else
            quietMs += spent;
    }
    return false;
}

bool BootSession::waitFast()
{
    const int limitMs = lostAcknowledgementLimitMs();
    const auto whole = static_cast<std::int64_t>(Frame::kAckMinimumLength);
    int waitedMs = 0; // since the frame was sent
    int silentMs = 0; // with nothing at all in the queue
    int quietMs = 0;  // since the queue last grew
    std::int64_t lastSeen = 0;
    while (!stopRequested()) {
        const std::int64_t waiting = m_link.bytesWaiting();
        if (waiting < 0)
            return false;
        if (waiting >= whole) {
            const std::int64_t got = m_link.read(m_replyBuffer.data(), Frame::kAckBufferSize);
            const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
            if (size == Frame::kAckMinimumLength &&
                Frame::isAcknowledgement(m_replyBuffer.data(), size)) {
                m_lastReplySize = size;
                m_lastProblem = ReplyProblem::None;
                m_slowestAckMs = std::max(m_slowestAckMs, waitedMs);
                m_afterFastAck = true;
                return true;
            }
            // Not one acknowledgement alone: this reply and every later one by the standard
            // rule, the characters taken so far counting as its start.
            fallBack(m_writeAddress, m_replyBuffer.data(), size);
            return waitQuiet(size);
        }
        if (waiting == 0 && silentMs >= limitMs) {
            m_lastProblem = ReplyProblem::NoReply; // lost: the fast rule stays
            return false;
        }
        if (waiting > 0 && waiting != lastSeen) {
            lastSeen = waiting;
            quietMs = 0;
        }
        if (waiting > 0 && quietMs >= limitMs) {
            // Part of one, and the rest does not come.
            const std::int64_t got = m_link.read(m_replyBuffer.data(), Frame::kAckBufferSize);
            const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
            m_lastReplySize = size;
            m_lastProblem = ReplyProblem::Incomplete;
            fallBack(m_writeAddress, m_replyBuffer.data(), size);
            return false;
        }
        const int spent = m_link.waitForInput(kPollMs);
        if (spent < 0)
            return false;
        waitedMs += spent;
        if (waiting == 0)
            silentMs += spent;
        else
            quietMs += spent;
    }
    return false;
}

bool BootSession::ReceiveDataFrame()
{
    std::fill_n(BlockBuffer.begin(), Frame::kBlockSize, std::uint8_t{0});
    ReceivedCount = 0;
    m_lastProblem = ReplyProblem::PortFailed;
    m_outOfStep = false;
    if (!usable())
        return false;
    bool result = false;
    int waitedMs = 0;
    std::int64_t lastWaiting = 0;
    while (!stopRequested()) {
        const std::int64_t waiting = m_link.bytesWaiting();
        if (waiting < 0)
            break;
        lastWaiting = waiting;
        if (waiting >= static_cast<std::int64_t>(Frame::kDataReplyLength)) {
            const std::int64_t got = m_link.read(m_replyBuffer.data(), Frame::kDataReplyBufferSize);
            if (got > 0) {
                m_outOfStep =
                    got > static_cast<std::int64_t>(Frame::kDataReplyLength) &&
                    !onlyLineEnds(m_replyBuffer.data() + Frame::kDataReplyLength,
                                  static_cast<std::size_t>(got) - Frame::kDataReplyLength);
                const Frame::DecodedReply decoded =
                    Frame::decodeDataReply(m_replyBuffer.data(), static_cast<std::size_t>(got),
                                           BlockBuffer.data(), Frame::kBlockSize);
                ReceivedCount = static_cast<std::uint8_t>(
                    std::min<std::size_t>(decoded.byteCount, Frame::kBlockSize));
                // Refused as well: more bytes than a block (never stored past it), and a
                // short block, which would shift the rest of the region.
                result = Frame::isCompleteBlock(decoded);
            }
            m_lastProblem = result ? ReplyProblem::None : ReplyProblem::BadReply;
            break;
        }
        if (waitedMs >= kDataGiveUpMs) {
            m_lastProblem = lastWaiting > 0 ? ReplyProblem::Incomplete : ReplyProblem::NoReply;
            break;
        }
        const int spent = m_link.waitForInput(kPollMs);
        if (spent < 0)
            break;
        waitedMs += spent;
    }
    // What follows a reply that was taken is another question's; a part that came too late
    // is this one's.
    if (discardWaitingInput() && lastWaiting >= static_cast<std::int64_t>(Frame::kDataReplyLength))
        m_outOfStep = true;
    return result;
}

bool BootSession::discardWaitingInput()
{
    bool characters = false;
    for (int i = 0; i < kMaxDrainReads && usable(); ++i) {
        const std::int64_t got = m_link.read(m_replyBuffer.data(), m_replyBuffer.size());
        if (got <= 0)
            break;
        characters =
            characters || !onlyLineEnds(m_replyBuffer.data(), static_cast<std::size_t>(got));
    }
    return characters;
}

bool BootSession::replyOutOfStep(int lateMs)
{
    if (m_outOfStep)
        return true;
    if (!usable() || m_link.waitForInput(lateMs) < 0 || m_link.bytesWaiting() <= 0)
        return false;
    return discardWaitingInput();
}
