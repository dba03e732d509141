#include "ReadBack.h"

#include <QDateTime>
#include <QFile>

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
    qint64 offset = 0;
    for (;;) {
        const QByteArray expected = reference.read(kCompareStep);
        if (expected.isEmpty())
            break;
        const QByteArray found = readBack.read(kCompareStep);
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const bool present = i < found.size();
            if (present && found.at(i) == expected.at(i))
                continue;
            if (result.differing++ == 0) {
                result.firstDifference = offset + i;
                result.fileByte = static_cast<unsigned char>(expected.at(i));
                result.deviceByte = present ? static_cast<unsigned char>(found.at(i)) : -1;
            }
        }
        offset += expected.size();
    }
    Q_UNUSED(referenceName);
    Q_UNUSED(readBackName);
    result.equal = result.differing == 0;
    return result;
}
