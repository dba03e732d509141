/*
 * Asks a device on a serial port for its protection word with one read frame and turns whatever
 * comes back into a ProbeResult. probeDevice opens the link, raises DTR, hands over to probeLink
 * and closes the link again. probeLink repeats askOnce while more characters come than one reply
 * holds, so that a word is returned only from an exchange in step with its question. All of it
 * blocks the calling thread; the cancel flag is looked at before the open, before each question
 * and at each poll for the reply.
 */
#include "probe/DeviceProbe.h"

#include "bootloader/FrameProtocol.h"
#include "bootloader/SerialLink.h"
#include "serial/QtSerialLink.h"

#include <algorithm>
#include <array>

namespace Frame = FrameProtocol;

namespace
{

// The input queue is looked at least this often while a reply is awaited.
constexpr int kPollMs = 10;
// Bound on the drain after a reply, so a babbling line cannot hold the probe.
constexpr int kMaxDrainReads = 64;
constexpr std::uint16_t kBlockLength = Frame::kBlockSize;
// A reply that came with more characters than it holds is asked for again, this often in all.
constexpr int kBacklogAsks = 3;
// After a reply, characters that follow within this long belong to another question.
constexpr int kLateReplyMs = 2 * kPollMs;

// A null flag means that nobody can cancel. The acquire load pairs with the release store PortTask
// makes when it asks a job to stop.
bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_acquire);
}

QString shown(const QString &portName)
{
    return portName.isEmpty() ? QStringLiteral("the port") : portName;
}

// Leaves wrongAnswer false; callers that did see characters set it on the result themselves.
ProbeResult failed(ProbeResult::Outcome outcome, const QString &reason)
{
    ProbeResult result;
    result.outcome = outcome;
    result.reason = reason;
    return result;
}

ProbeResult cancelledResult(const QString &portName)
{
    return failed(ProbeResult::Outcome::Cancelled,
                  QStringLiteral("The test of %1 was cancelled.").arg(shown(portName)));
}

ProbeResult vanished(const QString &portName)
{
    return failed(ProbeResult::Outcome::NoAnswer,
                  QStringLiteral("The port %1 has gone away (an adapter pulled out?). Plug it in "
                                 "again or choose another port.")
                      .arg(shown(portName)));
}

// True for an empty range too, as all_of is: no characters at all count as nothing but line ends.
bool onlyLineEnds(const char *text, std::size_t size)
{
    return std::all_of(text, text + size, [](char c) { return c == '\r' || c == '\n'; });
}

// Reads what waits; true when it held more than line ends.
bool drain(SerialLink &link, char *buffer, std::size_t size)
{
    bool characters = false;
    for (int i = 0; i < kMaxDrainReads && link.isOpen() && !link.hasFailed(); ++i) {
        // Each read starts at the front of buffer again, so whatever the caller still needs from
        // it must be taken out before the drain.
        const std::int64_t got = link.read(buffer, size);
        if (got <= 0)
            break;
        // Once true it stays true: line ends read later do not hide the characters before them.
        characters = characters || !onlyLineEnds(buffer, static_cast<std::size_t>(got));
    }
    return characters;
}

} // namespace

ProbeResult probeLink(SerialLink &link, std::chrono::milliseconds replyLimit,
                      const std::atomic<bool> *cancel)
{
    return probeLink(link, QString(), replyLimit, cancel);
}

namespace
{

// One question and its reply. *outOfStep: more characters came than one reply holds (the
// replies to earlier questions, queued while no device listened), so the reply taken may be
// another question's.
ProbeResult askOnce(SerialLink &link, const QString &portName, std::chrono::milliseconds replyLimit,
                    const std::atomic<bool> *cancel, bool *outOfStep)
{
    *outOfStep = false;
    // Looked at before anything is sent. This exit and the other early ones leave *outOfStep
    // false, so probeLink returns their result at once instead of asking again.
    if (cancelled(cancel))
        return cancelledResult(portName);
    if (!link.isOpen() || link.hasFailed())
        return vanished(portName);

    std::array<char, Frame::kFrameBufferSize> frame{};
    const std::size_t frameSize =
        Frame::buildCommandFrame(frame.data(), Frame::kProgramMemory, MemoryMap::kProtectionAddress,
                                 Frame::kReadBlock, kBlockLength);
    // Nothing left over from an earlier exchange may be taken for this reply.
    link.purgeOutput();
    // Both queues are emptied before the write; a purge after it could throw away the start of the
    // reply.
    link.purgeInput();
    // A refused write on a link that has not failed still goes on to the wait, where a missing
    // reply ends it as no answer.
    if (!link.write(frame.data(), frameSize) && link.hasFailed())
        return vanished(portName);

    std::array<char, Frame::kDataReplyBufferSize> reply{};
    const auto limitMs = static_cast<std::int64_t>(replyLimit.count());
    // The sum of the times waitForInput reports, not a clock reading.
    std::int64_t waitedMs = 0;
    std::int64_t lastWaiting = 0;
    while (true) {
        if (cancelled(cancel))
            return cancelledResult(portName);
        // The queue is looked at before the limit, so a reply that arrived during the last wait
        // still counts.
        const std::int64_t waiting = link.bytesWaiting();
        if (waiting < 0)
            return vanished(portName);
        lastWaiting = waiting;
        if (waiting >= static_cast<std::int64_t>(Frame::kDataReplyLength))
            break;
        if (waitedMs >= limitMs)
            break;
        // The last step is cut to what is left of the limit: with 25 ms and full waits the steps
        // are 10, 10 and 5 ms.
        const int step = static_cast<int>(std::min<std::int64_t>(kPollMs, limitMs - waitedMs));
        const int spent = link.waitForInput(step > 0 ? step : kPollMs);
        if (spent < 0)
            return vanished(portName);
        waitedMs += spent;
    }

    if (lastWaiting < static_cast<std::int64_t>(Frame::kDataReplyLength)) {
        // Clears the partial reply off the line. What drain returns is of no use here: a short
        // reply is final and not asked for again.
        drain(link, reply.data(), reply.size());
        // Any waiting byte, a lone line end too, tells a device that talks from a silent port.
        if (lastWaiting > 0) {
            ProbeResult result = failed(
                ProbeResult::Outcome::NoAnswer,
                QStringLiteral("A device on %1 answers, but not as the gateway's boot loader "
                               "(only part of a reply came within %2 ms). Set the gateway's boot "
                               "jumper, or check that the gateway is on this port.")
                    .arg(shown(portName))
                    .arg(limitMs));
            result.wrongAnswer = true;
            return result;
        }
        return failed(ProbeResult::Outcome::NoAnswer,
                      QStringLiteral("No gateway answers on %1 (nothing came within %2 ms). Check "
                                     "that the gateway is connected to this port and in its boot "
                                     "loader.")
                          .arg(shown(portName))
                          .arg(limitMs));
    }
    // May take in more than one reply's length; the surplus is what the backlog check below looks
    // at.
    const std::int64_t got = link.read(reply.data(), reply.size());
    if (got < 0)
        return vanished(portName);
    std::array<std::uint8_t, Frame::kBlockBufferSize> block{};
    // Decoded into block before the drains below, which read into reply again and overwrite it.
    const Frame::DecodedReply decoded = Frame::decodeDataReply(
        reply.data(), static_cast<std::size_t>(got), block.data(), Frame::kBlockSize);
    // More than one reply's characters (line ends aside), now or just after: a backlog.
    *outOfStep = got > static_cast<std::int64_t>(Frame::kDataReplyLength) &&
                 !onlyLineEnds(reply.data() + Frame::kDataReplyLength,
                               static_cast<std::size_t>(got) - Frame::kDataReplyLength);
    if (drain(link, reply.data(), reply.size()))
        *outOfStep = true;
    // Waits up to 20 ms more for stragglers. A link that fails in this wait does not spoil the
    // reply already taken.
    if (link.waitForInput(kLateReplyMs) >= 0 && link.bytesWaiting() > 0 &&
        drain(link, reply.data(), reply.size()))
        *outOfStep = true;
    // Not final when *outOfStep is set: probeLink then drops this result and asks again.
    if (!Frame::isCompleteBlock(decoded)) {
        ProbeResult result =
            failed(ProbeResult::Outcome::NoAnswer,
                   QStringLiteral("A device on %1 answers, but not as the gateway's boot loader "
                                  "(its reply fails its checksum, or other characters came). Set "
                                  "the gateway's boot jumper, or check that the gateway is on "
                                  "this port and the cable.")
                       .arg(shown(portName)));
        result.wrongAnswer = true;
        return result;
    }
    ProbeResult result;
    result.outcome = ProbeResult::Outcome::Answered;
    // The first byte is the highest: 0x12, 0x34, 0x56, 0x78 give 0x12345678. Each byte is widened
    // before its shift, as a plain std::uint8_t becomes a signed int and 0x80 or more shifted by
    // 24 would not fit it.
    result.protectionWord = std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 |
                            std::uint32_t{block[2]} << 8 | std::uint32_t{block[3]};
    return result;
}

} // namespace

ProbeResult probeLink(SerialLink &link, const QString &portName,
                      std::chrono::milliseconds replyLimit, const std::atomic<bool> *cancel)
{
    ProbeResult result;
    bool outOfStep = false;
    // Each ask has the whole replyLimit to itself: at 500 ms, three asks can take about 3 × (500 +
    // 20) = 1560 ms.
    for (int ask = 0; ask < kBacklogAsks; ++ask) {
        result = askOnce(link, portName, replyLimit, cancel, &outOfStep);
        // A reply in step ends the loop whatever its outcome, so silence or a failed checksum is
        // not asked about again.
        if (!outOfStep)
            return result;
    }
    // Every answer came with others: a line that repeats or babbles is no boot loader.
    ProbeResult babble = failed(
        ProbeResult::Outcome::NoAnswer,
        QStringLiteral("A device on %1 answers, but out of step (more characters than one reply, "
                       "%2 times). Check that only the gateway is on this port.")
            .arg(shown(portName))
            .arg(kBacklogAsks));
    babble.wrongAnswer = true;
    return babble;
}

// Once the open has been tried, each way out closes the link, so the port is free for whoever
// opens it next. A cancel seen before that leaves the link untouched.
ProbeResult probeDevice(SerialLink &link, const QString &portName,
                        std::chrono::milliseconds replyLimit, const std::atomic<bool> *cancel)
{
    if (cancelled(cancel))
        return cancelledResult(portName);
    const LineSettings bootLoaderLine; // 115200 baud, 8 data bits, no parity, 1 stop bit
    QString error;
    if (!link.open(portName, bootLoaderLine, &error)) {
        link.close();
        return failed(ProbeResult::Outcome::CannotOpen,
                      error.isEmpty()
                          ? QStringLiteral("The port %1 cannot be opened.").arg(shown(portName))
                          : error);
    }
    QString dtrError;
    // The port did open, but without DTR it is no use for the question, so this too is reported as
    // CannotOpen.
    if (!link.setDtr(&dtrError)) {
        link.close();
        return failed(
            ProbeResult::Outcome::CannotOpen,
            QStringLiteral("The port %1 refuses the DTR line: %2").arg(shown(portName), dtrError));
    }
    ProbeResult result = probeLink(link, portName, replyLimit, cancel);
    link.close();
    return result;
}

// The link lives only for this call and is made on the calling thread, which needs an event
// dispatcher for Qt's serial port; PortTask gives its threads one.
ProbeResult probeDevice(const QString &portName, std::chrono::milliseconds replyLimit,
                        const std::atomic<bool> *cancel)
{
    QtSerialLink link;
    return probeDevice(link, portName, replyLimit, cancel);
}
