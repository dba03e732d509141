#pragma once

#include "bootloader/BootWorker.h"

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

} // namespace UpdateReasons
