#include "update/UpdateReasons.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "base/TimeText.h"
#include "update/UpdateTiming.h"

namespace
{
constexpr double kMsPerSecond = TimeText::kMsPerSecond;
using TimeText::kSecondsPerMinute;
} // namespace

namespace UpdateReasons
{

QString quotedReply(const QByteArray &reply)
{
    constexpr char kFirstPrintable = ' ';
    constexpr char kLastPrintable = '~';
    QString text = QStringLiteral("\"");
    for (const char c : reply.left(kMaxQuotedReply)) {
        if (c == '\r')
            text += QStringLiteral("\\r");
        else if (c == '\n')
            text += QStringLiteral("\\n");
        else if (c == '"' || c == '\\')
            text += QStringLiteral("\\") + QLatin1Char(c);
        else if (c >= kFirstPrintable && c <= kLastPrintable)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x") + HexText::byte(static_cast<unsigned char>(c));
    }
    if (reply.size() > kMaxQuotedReply)
        text += QStringLiteral("...");
    return text + QLatin1Char('"');
}

QString replyProblem(BootLoader::ReplyProblem problem)
{
    using BootLoader::ReplyProblem;
    switch (problem) {
    case ReplyProblem::NoReply:
        return QStringLiteral("no reply");
    case ReplyProblem::Incomplete:
        return QStringLiteral("incomplete reply");
    case ReplyProblem::BadReply:
        return QStringLiteral("reply with a wrong checksum or not one whole block");
    case ReplyProblem::NotAcknowledged:
        return QStringLiteral("reply without \"O.K.\"");
    case ReplyProblem::PortFailed:
        return QStringLiteral("the port failed");
    case ReplyProblem::WriteFailed:
        return QStringLiteral("the port refused to send the frame");
    case ReplyProblem::None:
        break;
    }
    return QStringLiteral("no problem");
}

QString startFailure(std::int32_t result, std::uint8_t region, const QString &filePath,
                     qint64 fileSize, bool /*writing*/)
{
    switch (result) {
    case BootLoader::kFileTooLong:
        return QStringLiteral("Image larger than the %1 region (%2 > %3 bytes): %4")
            .arg(MemoryMap::regionName(region))
            .arg(fileSize)
            .arg(MemoryMap::regionSpan(region).size())
            .arg(filePath);
    case BootLoader::kBusy:
        return QStringLiteral("The boot-loader worker was still busy; nothing was started.");
    default:
        return QStringLiteral("The %1 transfer could not be started (result %2).")
            .arg(MemoryMap::regionName(region))
            .arg(result);
    }
}

QString protectionFailure(BootLoader::ProtectionReply reply, const QString &port)
{
    const QString limit = QString::number(BootLoader::kDataReplyLimitMs / kMsPerSecond);
    switch (reply) {
    case BootLoader::ProtectionReply::BadReply:
        return QStringLiteral("No valid answer from the boot loader on %1: its reply to the "
                              "protection read was garbled. Check the cable and that this is "
                              "the gateway's port. Nothing was written.")
            .arg(port);
    case BootLoader::ProtectionReply::Incomplete:
        return QStringLiteral("The boot loader on %1 answered the protection read only in "
                              "part: the rest of its reply did not come within %2 s (incomplete "
                              "or late). Check the cable and the gateway's power. Nothing was "
                              "written.")
            .arg(port, limit);
    case BootLoader::ProtectionReply::Pending: // the worker's read did not end in time
    case BootLoader::ProtectionReply::NoReply:
    case BootLoader::ProtectionReply::Good:
        break;
    }
    const QString waited = reply == BootLoader::ProtectionReply::Pending
                               ? QString::number(UpdateTiming::kProtectionWaitLimit / kMsPerSecond)
                               : limit;
    return QStringLiteral("No answer from the boot loader on %1 within %2 s: check the "
                          "gateway's power and its boot jumper, and that this is the gateway's "
                          "port. Nothing was written.")
        .arg(port, waited);
}

QString transferFailure(const TransferFailure &failure)
{
    const QString block = HexText::address(failure.block);
    const bool writing = failure.writing;
    if (failure.end == TransferEnd::TimedOut) {
        const QString timedOut =
            QStringLiteral("The transfer did not end within %1 minutes (at block %2)")
                .arg(UpdateTiming::kTransferTimeLimit / static_cast<qint64>(kMsPerSecond) /
                     kSecondsPerMinute)
                .arg(block);
        // Replies that come late or never slow a transfer down without failing it: name
        // them as the cause.
        const std::int32_t lost = failure.lostReplies;
        if (lost == 0)
            return timedOut + QLatin1Char('.');
        return timedOut + (writing ? QStringLiteral(": %1 acknowledgements of the boot loader "
                                                    "were lost. Check the cable and the "
                                                    "gateway's power.")
                                   : QStringLiteral(": %1 data replies of the boot loader "
                                                    "were lost. Check the cable and the "
                                                    "gateway's power."))
                              .arg(lost);
    }
    switch (failure.problem) {
    case BootLoader::TransferProblem::Refused:
        return QStringLiteral("The boot loader refused block %1: it answered %2 instead of "
                              "\"O.K.\" (%3 attempts). Check that the gateway is in its boot "
                              "loader and that this image is meant for it.")
            .arg(block, quotedReply(failure.refusal))
            .arg(BootLoader::kMaxAttempts);
    case BootLoader::TransferProblem::TooManyAttempts:
        return writing ? QStringLiteral("No acknowledgement for block %1 after %2 attempts. Check "
                                        "the cable and the gateway's power.")
                             .arg(block)
                             .arg(BootLoader::kMaxAttempts)
                       : QStringLiteral("No valid data for block %1 after %2 attempts. Check the "
                                        "cable and the gateway's power.")
                             .arg(block)
                             .arg(BootLoader::kMaxAttempts);
    case BootLoader::TransferProblem::PortFailed:
        return QStringLiteral("The port %1 failed at block %2 (adapter unplugged?).")
            .arg(failure.port, block);
    case BootLoader::TransferProblem::WriteFailed:
        return QStringLiteral("The port %1 could not send block %2: %3. Check the cable and the "
                              "adapter.")
            .arg(failure.port, block, failure.portReason);
    case BootLoader::TransferProblem::None:
        break;
    }
    return QStringLiteral("The transfer failed at block %1.").arg(block);
}

} // namespace UpdateReasons
