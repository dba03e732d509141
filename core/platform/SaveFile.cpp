#include "platform/SaveFile.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>

namespace
{
void setReason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

// Writes bytes over the file's old content from its start, and cuts the file to the new
// length only once the new content is whole. A write that fails halfway has replaced only
// the written part: that part of the old bytes is put back and the old length restored,
// which needs no new space.
bool writeInPlace(const QString &path, const QByteArray &bytes, QString *reason)
{
    QFile file(path);
    // Unbuffered: every write's result is the system's.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        setReason(reason, file.errorString());
        return false;
    }
    const QByteArray old = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        setReason(reason, file.errorString());
        return false; // nothing written yet
    }
    qint64 written = 0;
    QString failure; // from writeWhole: the system's cause and how much went out
    if (file.seek(0) && writeWhole(file, bytes, &failure, &written) && file.resize(bytes.size()) &&
        file.flush()) {
        file.close();
        if (file.error() == QFileDevice::NoError)
            return true;
    }
    if (failure.isEmpty())
        failure = file.errorString();
    file.unsetError();
    // Only what was written over goes back: the rest still holds the old bytes (and a write
    // beyond a file size limit would fail again).
    const qint64 overwritten = std::min<qint64>(std::max<qint64>(written, 0), old.size());
    const bool restored = file.isOpen() && file.seek(0) &&
                          file.write(old.constData(), overwritten) == overwritten &&
                          file.resize(old.size()) && file.flush();
    file.close();
    setReason(reason, restored ? failure + QStringLiteral(". The old content was kept.")
                               : failure +
                                     QStringLiteral(". The old content could not be put "
                                                    "back: ") +
                                     file.errorString());
    return false;
}
} // namespace

bool writeWhole(QFileDevice &file, const QByteArray &bytes, QString *reason, qint64 *written)
{
    qint64 done = 0;
    const auto count = qScopeGuard([&] {
        if (written)
            *written = done;
    });
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            const QString cause = file.error() != QFileDevice::NoError
                                      ? file.errorString()
                                      : QStringLiteral("the system took no more bytes");
            setReason(reason, done > 0 ? QStringLiteral("%1 (%2 of %3 bytes written)")
                                             .arg(cause)
                                             .arg(done)
                                             .arg(bytes.size())
                                       : cause);
            return false;
        }
        done += written;
    }
    return true;
}

bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *reason)
{
    QSaveFile file(path);
    // Unbuffered, so that a short write (disk full, file size limit) shows in write()'s
    // result: a buffered QSaveFile would commit the truncated file without complaint.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // A writable file in a folder that is not (a settings file an administrator made
        // writable beside a protected program): no temporary file can be made beside it, and
        // refusing would lose the user's change. Written in place, which can fail halfway;
        // not QSaveFile's own fallback, which cuts the file first and so loses its old
        // content on a failed write.
        const QFileInfo existing(path);
        if (existing.isFile() && existing.isWritable())
            return writeInPlace(path, bytes, reason);
        setReason(reason, file.errorString());
        return false;
    }
    if (!writeWhole(file, bytes, reason)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setReason(reason, file.errorString());
        return false;
    }
    return true;
}

NewFileResult writeNewFile(const QString &path, const QByteArray &bytes, NewFileMode mode,
                           QString *reason)
{
    QFile file(path);
    // Unbuffered: a write that goes in part shows in writeWhole with the system's cause.
    const QIODevice::OpenMode how =
        QIODevice::WriteOnly | QIODevice::Unbuffered |
        (mode == NewFileMode::Exclusive ? QIODevice::NewOnly : QIODevice::Truncate);
    if (!file.open(how)) {
        setReason(reason, file.errorString());
        return NewFileResult::NotCreated;
    }
    if (!writeWhole(file, bytes, reason))
        return NewFileResult::NotWritten;
    if (!file.flush()) {
        setReason(reason, file.errorString());
        return NewFileResult::NotWritten;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        setReason(reason, file.errorString());
        return NewFileResult::NotWritten;
    }
    return NewFileResult::Written;
}
