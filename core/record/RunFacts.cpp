/*
 * Turns the facts gathered during a run into the texts of its history line. historyEntry() copies
 * them field by field, using jobName() and resultName(), which the events also use, so both
 * records carry the same words. Values that are not known stay blank instead of showing a default
 * number.
 */
#include "record/RunFacts.h"

#include "base/ExitCodes.h"
#include "base/HexText.h"
#include "base/TimeText.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QUuid>

namespace
{
QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}
} // namespace

QString jobName(RunFacts::Job job)
{
    // No default label, so a compiler can warn when a new job has no case. Update leaves the
    // switch and shares the final return with any value outside the enum.
    switch (job) {
    case RunFacts::Job::Update:
        break;
    case RunFacts::Job::Backup:
        return QStringLiteral("backup");
    case RunFacts::Job::Restore:
        return QStringLiteral("restore");
    case RunFacts::Job::Compare:
        return QStringLiteral("compare");
    case RunFacts::Job::ReadSettings:
        return QStringLiteral("read settings");
    }
    return QStringLiteral("update");
}

QString resultName(int exitCode)
{
    if (exitCode == UpdateExit::kSucceeded)
        return QStringLiteral("OK");
    if (exitCode == UpdateExit::kStopped)
        return QStringLiteral("stopped");
    return QStringLiteral("failed");
}

FileFacts fileFacts(const QString &path, const QByteArray &bytes)
{
    return fileFacts(path, bytes.size(),
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

FileFacts fileFacts(const QString &path, qint64 size, const QByteArray &sha256)
{
    // Only the path's text is used, so the file need not exist. A 32-byte hash becomes 64
    // lower-case digits.
    return {QFileInfo(path).fileName(), size, QString::fromLatin1(sha256.toHex())};
}

HistoryEntry historyEntry(const RunFacts &facts)
{
    HistoryEntry entry;
    entry.start = TimeText::isoTime(facts.start);
    entry.end = TimeText::isoTime(facts.end);
    entry.version = facts.version;
    entry.port = facts.port;
    entry.job = jobName(facts.job);
    entry.firmwareWrite = yesNo(facts.firmwareWrite);
    entry.firmwareRead = yesNo(facts.firmwareRead);
    entry.projectWrite = yesNo(facts.projectWrite);
    entry.projectRead = yesNo(facts.projectRead);
    // Index of the next file not yet used. With both images the firmware is files[0] and the
    // project files[1]; with a project alone next stays 0 and files[0] is the project. A list
    // shorter than the flags promise leaves the fields blank.
    std::size_t next = 0;
    if (facts.hasFirmware && next < facts.files.size()) {
        const FileFacts &firmware = facts.files[next++];
        entry.firmware = firmware.name;
        entry.firmwareSize = QString::number(firmware.size);
        entry.firmwareSha256 = firmware.sha256;
    }
    if (facts.hasProject && next < facts.files.size())
        entry.projectSha256 = facts.files[next].sha256;
    if (facts.protectionKnown)
        entry.protectionWord = HexText::word(facts.protectionWord);
    entry.result = resultName(facts.exitCode);
    entry.exitCode = QString::number(facts.exitCode);
    entry.reason = facts.reason;
    entry.backupFolder = facts.backupFolder;
    entry.label = facts.label;
    if (facts.blockCountsKnown) {
        entry.blocksWritten = QString::number(facts.blocksWritten);
        entry.blocksAlreadyRight = QString::number(facts.blocksAlreadyRight);
    }
    entry.runId = facts.runId;
    return entry;
}

QString newRunId()
{
    // Each call gives a different id, so a run must call this once and keep the result in its
    // facts.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
