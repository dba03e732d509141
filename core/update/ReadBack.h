#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

class QDateTime;
class QIODevice;

// Read-back files: the copies of device memory that the updater reads back after a write
// and compares with the file that was written. The update sequence deletes them again.
namespace ReadBack
{

inline const QString kExtension = QStringLiteral(".b79");
inline const QString kFirmwarePrefix = QStringLiteral("USB");
inline const QString kProjectPrefix = QStringLiteral("ParGen_");
// Characters that end the folder part of a path: on Windows "\", "/" (Windows takes both,
// and an image path written with "/" must keep its read-back in its own folder) and a drive
// colon.
#ifdef Q_OS_WIN
inline const QString kFolderSeparators = QStringLiteral("\\/:");
#else
inline const QString kFolderSeparators = QStringLiteral("/");
#endif

// Year, month, day, hour (0-23), minute, second and millisecond, each in decimal without
// leading zeros, run together: 09:07:02.045 on 5 March 2024 gives "20243597245". Two
// moments can give the same digits (11 January and 1 November at the same time of day).
QString dateTimeDigits(const QDateTime &moment);

// Everything of path up to and including its last character from separators; empty when
// there is none.
QString folderPart(const QString &path, QStringView separators = kFolderSeparators);

// The folder part of the firmware image path + "USB" + digits + ".b79".
QString firmwareName(const QString &imagePath, const QDateTime &moment);

// The project folder text unchanged (it ends with a separator) + "ParGen_" + digits + ".b79".
QString projectName(const QString &projectFolder, const QDateTime &moment);

// Several updaters may read back into one folder at the same moment (a shared MASTER image,
// one project flashed into several gateways), and the digits can repeat. Each run therefore
// creates its read-back file exclusively: name itself when no file has it, else the same name
// with "_2", "_3", ... before the extension, up to kMaxNameTries names. Returns the name of
// the new, empty file, which belongs to this run alone; empty, with the reason in *error,
// when none could be made (a missing or read-only folder, or every name taken).
QString createFile(const QString &name, QString *error = nullptr);
constexpr int kMaxNameTries = 100;

// Creates the read-back file for wantedName (createFile) and writes bytes, what the device
// gave, into it, checked to the close: a full disk is the file's reason, never a device
// difference. Returns the name of the file made; empty, with the reason in *error (what to
// do included), when it could not be made whole; what was made is deleted again.
QString keep(const QString &wantedName, const QByteArray &bytes, QString *error);

} // namespace ReadBack

// The outcome of comparing a read-back file with the file that was written.
struct ReadBackComparison {
    bool opened = false; // both files could be opened for reading
    bool equal = false;  // never true when error is set
    // Set when a file cannot be opened or fails while it is read (the reference also when it
    // ends before its size): which file, where, and why. The comparison then says nothing
    // about the device, and counts as not equal.
    QString error;
    qint64 firstDifference = -1; // offset of the first differing byte
    int deviceByte = -1;         // the read-back's byte there; -1 when it has none
    int fileByte = -1;           // the reference's byte there
    qint64 differing = 0;        // bytes that differ over the reference's length
};

// Compares the read-back with the reference over the reference's length, in steps of
// kCompareStep bytes. Bytes of the read-back beyond that length are ignored (the device is
// read in whole blocks), and an empty reference compares equal. A byte that the read-back
// does not have counts as a difference. Deletes nothing: what becomes of the read-back file
// is the caller's decision.
ReadBackComparison compareReadBack(const QString &referencePath, const QString &readBackPath);

// The same on two devices already open for reading; the names go into the error text.
ReadBackComparison compareReadBack(QIODevice &reference, const QString &referenceName,
                                   QIODevice &readBack, const QString &readBackName);
