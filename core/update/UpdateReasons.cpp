#include "update/UpdateReasons.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "base/TimeText.h"
#include "update/UpdateTiming.h"

#include <QDir>
#include <QFileInfo>

namespace
{
constexpr double kMsPerSecond = TimeText::kMsPerSecond;
using TimeText::kSecondsPerMinute;

// Where in the region the first difference of comparison lies.
QString differenceAddress(std::uint8_t region, const ReadBackComparison &comparison)
{
    return HexText::hex(MemoryMap::regionSpan(region).first + comparison.firstDifference,
                        HexText::kAddressDigits);
}
// "1 byte differs", "3 bytes differ".
QString differingBytes(qint64 count)
{
    return count == 1 ? QStringLiteral("1 byte differs")
                      : QStringLiteral("%1 bytes differ").arg(count);
}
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
    // The seconds shown are those of the wait that ran out: Pending means the sequence gave up at
    // its own limit, NoReply that the worker's reply limit passed.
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

QString imageNotFound(std::uint8_t region, const QString &path)
{
    const bool folder = QFileInfo(path).isDir();
    if (region == BootLoader::FirmwareRegion)
        return folder ? QStringLiteral("Firmware image not found: %1 is a folder, not a file.")
                            .arg(path)
                      : QStringLiteral("Firmware image not found: %1")
                            .arg(path.isEmpty() ? QStringLiteral("(no path given)") : path);
    return folder ? QStringLiteral("Project file not found: %1 is a folder, not a file.").arg(path)
                  : QStringLiteral("Project file not found: %1").arg(path);
}

QString imageNotOpened(const QString &path, const QString &error)
{
    return QStringLiteral("Cannot read %1: %2. Check that it exists and may be read.")
        .arg(path, error);
}

QString imageNotRead(const QString &path, const QString &error, qint64 read, qint64 size)
{
    return QStringLiteral("Cannot read %1: %2 (%3 of %4 bytes read).")
        .arg(path, error)
        .arg(read)
        .arg(size);
}

QString portOpenTimedOut(const QString &port)
{
    return QStringLiteral("The port %1 did not open within %2 s. Check the port and its "
                          "driver, and try again.")
        .arg(port)
        .arg(UpdateTiming::kPortOpenLimit / static_cast<qint64>(kMsPerSecond));
}

QString portUnusable(const QString &port)
{
    return QStringLiteral("The port %1 cannot be used: no connection to it could be set up.")
        .arg(port);
}

QString portNotOpened(const QString &port)
{
    return QStringLiteral("The port %1 cannot be opened.").arg(port);
}

QString deviceProtected(std::uint32_t protectionWord)
{
    return QStringLiteral("The device is protected (protection word %1); nothing was written.")
        .arg(HexText::hex(protectionWord, HexText::kWordDigits));
}

QString stopped(bool writeStarted, bool backupLost)
{
    QString why = writeStarted ? QStringLiteral("Stopped before the update was complete; the "
                                                "read-back files were deleted. Run the update "
                                                "again to complete the device.")
                               : kStoppedBeforeBegin;
    if (backupLost)
        why += QStringLiteral(" No backup was kept: what the stopped backup had made was "
                              "removed.");
    return why;
}

QString backupFailed(const QString &folder, const QString &why)
{
    return QStringLiteral("The backup into %1 failed, so nothing was written to the device "
                          "and no backup was kept: %2")
        .arg(QDir::toNativeSeparators(folder), why);
}

QString restoreNotRead(const QString &folder, std::uint8_t region)
{
    return QStringLiteral("The backup in %1 was not read and checked before the port was "
                          "opened, so its %2 is not written.")
        .arg(QDir::toNativeSeparators(folder), MemoryMap::regionName(region));
}

QString nothingToCompare(const QString &path)
{
    return QStringLiteral("Nothing to compare: %1 is empty. Give the image that was written.")
        .arg(path);
}

QString emptyFirmware(const QString &path)
{
    return QStringLiteral("The firmware image %1 is empty: nothing was written.").arg(path);
}

QString manifestMismatch(std::uint8_t region)
{
    return QStringLiteral("Verify of the %1 failed: the device does not hold the SHA-256 that "
                          "the backup's manifest gives.")
        .arg(MemoryMap::regionName(region));
}

QString readBackNotKept(std::uint8_t region, const ReadBackComparison &comparison,
                        const QString &fileError)
{
    if (comparison.equal)
        return fileError + QStringLiteral(" The device holds the %1 (verified in memory).")
                               .arg(MemoryMap::regionName(region));
    return QStringLiteral("Verify failed at %1 (%2); the read-back could not be kept: %3")
        .arg(differenceAddress(region, comparison), differingBytes(comparison.differing),
             fileError);
}

QString verifyFailed(std::uint8_t region, const ReadBackComparison &comparison,
                     const QString &keptAs)
{
    QString why =
        QStringLiteral("Verify failed at %1: device %2, file %3 (%4).")
            .arg(differenceAddress(region, comparison),
                 comparison.deviceByte < 0 ? QStringLiteral("--")
                                           : HexText::byte(comparison.deviceByte),
                 HexText::byte(comparison.fileByte), differingBytes(comparison.differing));
    if (!keptAs.isEmpty())
        why += QStringLiteral(" The read-back is kept as %1").arg(keptAs);
    return why;
}

QString restoreBrokenOff(const QString &folder, bool firmwareVerified)
{
    const QString native = QDir::toNativeSeparators(folder);
    return firmwareVerified
               ? QStringLiteral("The device now holds the backup's firmware (verified) and a "
                                "project region partly overwritten from the backup. Run the "
                                "restore from %1 again.")
                     .arg(native)
               : QStringLiteral("The device now holds a firmware region partly overwritten "
                                "from the backup, and its project region untouched: it will not "
                                "start. Run the restore from %1 again.")
                     .arg(native);
}

QString readBackNotDeleted(const QString &name, const QString &error)
{
    return QStringLiteral("The read-back file %1 could not be deleted (%2): delete it by hand.")
        .arg(name, error);
}

} // namespace UpdateReasons
