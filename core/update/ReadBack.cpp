#include "update/ReadBack.h"

#include "platform/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
constexpr qint64 kCompareStep = 200; // bytes compared per read

enum class Created { Made, Taken, Failed };

// Creates name, empty, only if nothing is there yet, and closes it again. The system's own
// answer says whether the name was taken: a look at the name afterwards would miss a file that
// another run made and deleted again in between, or a link that leads nowhere.
Created createExclusively(const QString &name, QString *reason)
{
#ifdef Q_OS_WIN
    const int descriptor =
        _wopen(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(name).utf16()),
               _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int descriptor =
        ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (descriptor >= 0) {
#ifdef Q_OS_WIN
        _close(descriptor);
#else
        ::close(descriptor);
#endif
        return Created::Made;
    }
    const int cause = errno;
    *reason = QString::fromLocal8Bit(std::strerror(cause));
    return cause == EEXIST ? Created::Taken : Created::Failed;
}
} // namespace

namespace ReadBack
{

// The parts are joined without leading zeros: 5 March 2024, 07:08:09.010 gives "20243578910".
// Different moments can therefore give the same digits, such as 11 January and 1 November at the
// same time; createFile() settles such a clash with a number.
QString dateTimeDigits(const QDateTime &moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    return QString::number(date.year()) + QString::number(date.month()) +
           QString::number(date.day()) + QString::number(time.hour()) +
           QString::number(time.minute()) + QString::number(time.second()) +
           QString::number(time.msec());
}

// Keeps the separator, so a file name can be appended directly: with '/' among the separators,
// "a/b/c" gives "a/b/". A path without any gives an empty text, and the name is then relative to
// the current folder.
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

// Adds no separator, so projectFolder must already end with one.
QString projectName(const QString &projectFolder, const QDateTime &moment)
{
    return projectFolder + kProjectPrefix + dateTimeDigits(moment) + kExtension;
}

QString createFile(const QString &name, QString *error)
{
    const QString stem = name.endsWith(kExtension) ? name.chopped(kExtension.size()) : name;
    const QString extension = name.endsWith(kExtension) ? kExtension : QString();
    QString reason;
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const QString candidate =
            n == 1 ? name : stem + QLatin1Char('_') + QString::number(n) + extension;
        // Created by this call or not at all, even when another run tries the same name at
        // the same moment.
        const Created created = createExclusively(candidate, &reason);
        if (created == Created::Made)
            return candidate;
        if (created == Created::Failed)
            break; // not a name taken: the folder itself is the trouble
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
        QFile made(name);
        if (!made.remove() && QFileInfo::exists(name))
            *error += QStringLiteral(" It could not be deleted either (%1): delete %2 by hand.")
                          .arg(made.errorString(), name);
        return QString();
    }
    return name;
}

} // namespace ReadBack

// The paths serve as names in the messages. When either file cannot be opened, the result goes
// back with an error and without opened being set.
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
    // The reference sets the length: bytes that the read-back has beyond it are not looked at.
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
        // With 200 bytes expected and 150 found, the last 50 of this step count as differences,
        // and so does every later byte of the reference.
        readBackEnded = have < got;
        for (qint64 i = 0; i < got; ++i) {
            const bool present = i < have;
            if (present && found[i] == expected[i])
                continue;
            // Only the first difference is recorded in detail; the later ones just raise the
            // count. The casts to unsigned char keep a byte 0xFF at 255, apart from the -1 that
            // marks a byte the read-back lacks.
            if (result.differing++ == 0) {
                result.firstDifference = offset + i;
                result.fileByte = static_cast<unsigned char>(expected[i]);
                result.deviceByte = present ? static_cast<unsigned char>(found[i]) : -1;
            }
        }
        offset += got;
    }
    // A comparison that broke off is not equal, even when no difference had been found up to then.
    result.equal = result.error.isEmpty() && result.differing == 0;
    return result;
}
