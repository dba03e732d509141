#include "update/ReadBack.h"

#include "platform/SaveFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace
{
constexpr qint64 kCompareStep = 200; // bytes compared per read
}

namespace ReadBack
{

QString dateTimeDigits(const QDateTime &moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    return QString::number(date.year()) + QString::number(date.month()) +
           QString::number(date.day()) + QString::number(time.hour()) +
           QString::number(time.minute()) + QString::number(time.second()) +
           QString::number(time.msec());
}

QString folderPart(const QString &path, QStringView separators)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (separators.contains(path.at(i)))
            return path.left(i + 1);
    }
    return QString();
}

QString firmwareName(const QString &imagePath, const QDateTime &moment)
{
    return folderPart(imagePath) + kFirmwarePrefix + dateTimeDigits(moment) + kExtension;
}

QString projectName(const QString &projectFolder, const QDateTime &moment)
{
    return projectFolder + kProjectPrefix + dateTimeDigits(moment) + kExtension;
}

QString createFile(const QString &name, QString *error)
{
    const QString stem = name.endsWith(kExtension) ? name.chopped(kExtension.size()) : name;
    const QString extension = name.endsWith(kExtension) ? kExtension : QString();
    QString reason;
    bool triedAgain = false;
    for (int n = 1; n <= kMaxNameTries;) {
        const QString candidate =
            n == 1 ? name : stem + QLatin1Char('_') + QString::number(n) + extension;
        QFile file(candidate);
        // NewOnly: created by this call or not at all, even when another run tries the same
        // name at the same moment.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate;
        reason = file.errorString();
        if (QFileInfo::exists(candidate)) {
            ++n; // taken: the next name
            continue;
        }
        // Gone again: another run made and removed it in between, or the folder itself is the
        // trouble. One more try at the same name tells which.
        if (triedAgain)
            break;
        triedAgain = true;
    }
    if (error)
        *error = QStringLiteral("Cannot create the read-back file %1: %2").arg(name, reason);
    return QString();
}

QString keep(const QString &wantedName, const QByteArray &bytes, QString *error)
{
    // Made here, exclusively: another run on the same folder may want the same name now.
    // From here on the run writes and deletes only the file it made.
    QString createError;
    const QString name = createFile(wantedName, &createError);
    if (name.isEmpty()) {
        *error = createError + QStringLiteral(". Check that the folder exists and may be written.");
        return QString();
    }
    QString reason;
    if (writeNewFile(name, bytes, NewFileMode::Reserved, &reason) != NewFileResult::Written) {
        *error = QStringLiteral("Cannot write the read-back file %1: %2. Make room on the disk "
                                "and run the update again.")
                     .arg(name, reason);
        QFile::remove(name);
        return QString();
    }
    return name;
}

} // namespace ReadBack

ReadBackComparison compareReadBack(const QString &referencePath, const QString &readBackPath)
{
    ReadBackComparison result;
    QFile reference(referencePath);
    QFile readBack(readBackPath);
    if (!reference.open(QIODevice::ReadOnly)) {
        result.error =
            QStringLiteral("cannot read %1: %2").arg(referencePath, reference.errorString());
        return result;
    }
    if (!readBack.open(QIODevice::ReadOnly)) {
        result.error =
            QStringLiteral("cannot read %1: %2").arg(readBackPath, readBack.errorString());
        return result;
    }
    return compareReadBack(reference, referencePath, readBack, readBackPath);
}

ReadBackComparison compareReadBack(QIODevice &reference, const QString &referenceName,
                                   QIODevice &readBack, const QString &readBackName)
{
    ReadBackComparison result;
    result.opened = true;
    const qint64 total = reference.size();
    char expected[kCompareStep];
    char found[kCompareStep];
    bool readBackEnded = false;
    qint64 offset = 0;
    while (offset < total) {
        // A failing reference must not end the loop as if the file had ended: that would
        // report a comparison that never happened as "equal".
        const qint64 got = reference.read(expected, std::min(kCompareStep, total - offset));
        if (got < 0) {
            result.error = QStringLiteral("cannot read %1 at byte %2: %3")
                               .arg(referenceName)
                               .arg(offset)
                               .arg(reference.errorString());
            break;
        }
        if (got == 0) {
            result.error = QStringLiteral("%1 ended at byte %2 of %3 while it was compared "
                                          "(changed by another program?)")
                               .arg(referenceName)
                               .arg(offset)
                               .arg(total);
            break;
        }
        // Bytes the read-back does not have count as differences; once it has come up
        // short it is not read again, so nothing later is compared out of place.
        const qint64 have = readBackEnded ? 0 : readBack.read(found, got);
        if (have < 0) {
            result.error = QStringLiteral("cannot read %1 at byte %2: %3")
                               .arg(readBackName)
                               .arg(offset)
                               .arg(readBack.errorString());
            break;
        }
        readBackEnded = have < got;
        for (qint64 i = 0; i < got; ++i) {
            const bool present = i < have;
            if (present && found[i] == expected[i])
                continue;
            if (result.differing++ == 0) {
                result.firstDifference = offset + i;
                result.fileByte = static_cast<unsigned char>(expected[i]);
                result.deviceByte = present ? static_cast<unsigned char>(found[i]) : -1;
            }
        }
        offset += got;
    }
    result.equal = result.error.isEmpty() && result.differing == 0;
    return result;
}
