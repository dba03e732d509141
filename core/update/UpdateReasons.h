#pragma once

#include "bootloader/BootWorker.h"
#include "update/ReadBack.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The reasons the update gives when something does not end well, in plain words: what
// failed (port, file, block) and what to do. Plain functions of what happened, so that each
// can be checked as a row of a table.
namespace UpdateReasons
{

// How a transfer that the sequence followed to its end ended.
enum class TransferEnd { Done, Failed, TimedOut, Stopped };

// What is known about a transfer that did not end well.
struct TransferFailure {
    TransferEnd end = TransferEnd::Failed;
    BootLoader::TransferProblem problem = BootLoader::TransferProblem::None;
    QString port;
    std::uint32_t block = 0; // the worker's current address
    bool writing = false;    // a write transfer (else a read)
    std::int32_t lostReplies = 0;
    QByteArray refusal; // the boot loader's last answer without "O.K."
    QString portReason; // the port's words for a frame it refused to send
};

// Why a transfer failed, timed out or was given up.
QString transferFailure(const TransferFailure &failure);

// Why a start operation did not start a transfer: result is its code; filePath and fileSize
// name the file given. writing (a write, not a read) changes no start code's text today.
QString startFailure(std::int32_t result, std::uint8_t region, const QString &filePath,
                     qint64 fileSize, bool writing);

// Why the protection read gave no word the check could take.
QString protectionFailure(BootLoader::ProtectionReply reply, const QString &port);

// One failed attempt, for the log: "no reply", "reply without \"O.K.\"", ...
QString replyProblem(BootLoader::ReplyProblem problem);

// A device's reply in double quotes, readable whatever it holds: control characters and
// bytes outside printable ASCII as escapes, a long reply cut after kMaxQuotedReply.
QString quotedReply(const QByteArray &reply);
constexpr qsizetype kMaxQuotedReply = 40;

// The images, as loading them before the port opens finds them: the region's image at path
// is missing (or a folder), cannot be opened (error is the system's words), or gave read of
// its size bytes.
QString imageNotFound(std::uint8_t region, const QString &path);
QString imageNotOpened(const QString &path, const QString &error);
QString imageNotRead(const QString &path, const QString &error, qint64 read, qint64 size);
// Said after the reason of an image too large for its region, found before the port opened.
inline const QString kPortNotOpened =
    QStringLiteral("The port was not opened; nothing was written.");

// The device check: the port's open was not tried within UpdateTiming::kPortOpenLimit, no
// connection to the port could be set up, the port did not open (without the port's own
// words), the device's protection word refuses the update.
QString portOpenTimedOut(const QString &port);
QString portUnusable(const QString &port);
QString portNotOpened(const QString &port);
QString deviceProtected(std::uint32_t protectionWord);

// A stop: before anything was written, or once a write had begun; backupLost adds that the
// backup asked for was not kept.
inline const QString kStoppedBeforeBegin =
    QStringLiteral("Stopped before the update began; nothing was written.");
QString stopped(bool writeStarted, bool backupLost);
// A run that failed without a reason of its own.
inline const QString kDidNotEndWell = QStringLiteral("The update did not end well.");

// A backup into folder failed with why; nothing was written.
QString backupFailed(const QString &folder, const QString &why);
// A restore whose backup in folder was not read and checked before the port opened.
QString restoreNotRead(const QString &folder, std::uint8_t region);
// A compare of the empty image at path.
QString nothingToCompare(const QString &path);
// An update with the empty firmware image at path.
QString emptyFirmware(const QString &path);
// A restore from folder whose write the device broke off: what the device now holds (the
// firmware goes first; the project is written only after the firmware was verified, so
// firmwareVerified says which region was being written) and what to do.
QString restoreBrokenOff(const QString &folder, bool firmwareVerified);
// A restore whose device does not hold the SHA-256 the backup's manifest gives for region.
QString manifestMismatch(std::uint8_t region);
// A read-back of region, compared in memory, whose file could not be kept (fileError says
// why): the device may well hold the image, or differs as comparison says.
QString readBackNotKept(std::uint8_t region, const ReadBackComparison &comparison,
                        const QString &fileError);
// A read-back of region that differs from the image; keptAs names the read-back file kept to
// look at, empty for none.
QString verifyFailed(std::uint8_t region, const ReadBackComparison &comparison,
                     const QString &keptAs);
// A read-back file of this run, named, that could not be deleted (error is the system's
// words).
QString readBackNotDeleted(const QString &name, const QString &error);

} // namespace UpdateReasons
