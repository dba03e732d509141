#include "record/RunFacts.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QUuid>

namespace
{
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;
constexpr int kProtectionDigits = 8;
constexpr int kHexBase = 16;
constexpr int kStoppedExit = 2; // UpdateExit::kStopped; the record does not link the updater's

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}
} // namespace

QString jobName(RunFacts::Job job)
{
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
    if (exitCode == 0)
        return QStringLiteral("OK");
    if (exitCode == kStoppedExit)
        return QStringLiteral("stopped");
    return QStringLiteral("failed");
}

QString isoTime(const QDateTime &time, bool withMilliseconds)
{
    if (!time.isValid())
        return QString();
    const int offsetSeconds = time.offsetFromUtc();
    const int offsetMinutes = std::abs(offsetSeconds) / kSecondsPerMinute;
    const QString format = withMilliseconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                            : QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    return time.toString(format) +
           QStringLiteral("%1%2:%3")
               .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(offsetMinutes / kMinutesPerHour, 2, 10, QLatin1Char('0'))
               .arg(offsetMinutes % kMinutesPerHour, 2, 10, QLatin1Char('0'));
}

QString protectionWordText(std::uint32_t word)
{
    return QStringLiteral("0x") + QString::number(word, kHexBase)
                                      .rightJustified(kProtectionDigits, QLatin1Char('0'))
                                      .toUpper();
}

FileFacts fileFacts(const QString &path, const QByteArray &bytes)
{
    return fileFacts(path, bytes.size(),
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

FileFacts fileFacts(const QString &path, qint64 size, const QByteArray &sha256)
{
    return {QFileInfo(path).fileName(), size, QString::fromLatin1(sha256.toHex())};
}

HistoryEntry historyEntry(const RunFacts &facts)
{
    HistoryEntry entry;
    entry.start = isoTime(facts.start);
    entry.end = isoTime(facts.end);
    entry.version = facts.version;
    entry.port = facts.port;
    entry.job = jobName(facts.job);
    entry.firmwareWrite = yesNo(facts.firmwareWrite);
    entry.firmwareRead = yesNo(facts.firmwareRead);
    entry.projectWrite = yesNo(facts.projectWrite);
    entry.projectRead = yesNo(facts.projectRead);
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
        entry.protectionWord = protectionWordText(facts.protectionWord);
    entry.result = resultName(facts.exitCode);
    entry.exitCode = QString::number(facts.exitCode);
    entry.reason = facts.reason;
    entry.backupFolder = facts.backupFolder;
    entry.label = facts.label;
    entry.runId = facts.runId;
    return entry;
}

QString newRunId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
