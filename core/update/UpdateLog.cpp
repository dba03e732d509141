#include "update/UpdateLog.h"

#include "platform/SaveFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace
{
// Moves a log that has reached capBytes aside to path + kOldSuffix (replacing an older one),
// so the next run begins a new file. The log is never rewritten in place: another updater
// may be appending to it right now, and on POSIX its lines then go on into the moved file.
// Where the move is refused (Windows, while another run has the file open) the log simply
// grows until a later run can move it.
void moveAsideWhenFull(const QString &path, qint64 capBytes)
{
    const QFileInfo info(path);
    if (capBytes <= 0 || !info.exists() || info.size() < capBytes)
        return;
    const QString old = path + UpdateLog::kOldSuffix;
    QFile::remove(old);
    // A plain rename, never QFile::rename: where the system refuses to move an open file,
    // QFile falls back to copying and deleting, which leaves the other run writing into a
    // file that is gone.
    QDir().rename(path, old);
}

// Opens path for appending. Several updaters may write one log at once: every write must land
// at the end of the file as it is then, not where the file ended when this run opened it. POSIX
// O_APPEND does that; on Windows QFile only seeks to the end once, so two runs would write over
// each other's lines. There the handle gets append rights alone, which makes the system put
// every write at the end, and lets another run move the file aside.
bool openForAppend(QFile *file, const QString &path)
{
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered;
#ifdef Q_OS_WIN
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                    FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        file->setFileName(path);
        return file->open(mode); // only for its error text
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND);
    if (descriptor < 0) {
        CloseHandle(handle);
        return false;
    }
    if (!file->open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        _close(descriptor);
        return false;
    }
    return true;
#else
    file->setFileName(path);
    return file->open(mode);
#endif
}
} // namespace

bool UpdateLog::open(const QString &path, qint64 capBytes, QString *error)
{
    m_file.close();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("Cannot make the folder %1").arg(info.absolutePath());
        return false;
    }
    moveAsideWhenFull(path, capBytes);
    m_path = path;
    if (!openForAppend(&m_file, path)) {
        if (error)
            *error = QStringLiteral("Cannot write the log %1: %2").arg(path, m_file.errorString());
        return false;
    }
    return true;
}

void UpdateLog::write(const QString &text)
{
    if (!m_file.isOpen())
        return;
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QByteArray lines;
    for (const QString &line : text.split(QLatin1Char('\n')))
        lines += (stamp + QStringLiteral("  ") + line + QLatin1Char('\n')).toUtf8();
    QString why;
    if (writeWhole(m_file, lines, &why) || m_writeFailed)
        return;
    m_writeFailed = true;
    if (m_failureNotice)
        m_failureNotice(QStringLiteral("Warning: cannot write the log %1: %2. The run goes on; "
                                       "lines of it may be missing from the log.")
                            .arg(QDir::toNativeSeparators(m_path), why));
}

QString UpdateLog::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(kDefaultFileName);
}
