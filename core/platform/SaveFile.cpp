#include "SaveFile.h"

#include <QSaveFile>

bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *reason)
{
    QSaveFile file(path);
    // A writable file in a folder that is not (a settings file an administrator made
    // writable beside a protected program) is written in place: no temporary file can be
    // made beside it, and refusing would lose the user's change.
    file.setDirectWriteFallback(true);
    // Unbuffered, so that a short write (disk full, file size limit) shows in write()'s
    // result: a buffered QSaveFile would commit the truncated file without complaint.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        if (reason)
            *reason = written < 0 ? file.errorString()
                                  : QStringLiteral("Only %1 of %2 bytes could be written.")
                                        .arg(written)
                                        .arg(bytes.size());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}
