#include "UpdateLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
    QFile::rename(path, old);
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
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                     QIODevice::Unbuffered)) {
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
    m_file.write(lines);
}

QString UpdateLog::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(kDefaultFileName);
}
