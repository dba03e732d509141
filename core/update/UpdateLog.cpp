#include "UpdateLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace
{
// Keeps the newest lines of path that fit in keepBytes.
bool trimFile(const QString &path, qint64 keepBytes, QString *error)
{
    QFile file(path);
    if (!file.exists() || file.size() <= keepBytes)
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.seek(file.size() - keepBytes);
    QByteArray tail = file.readAll();
    file.close();
    const qsizetype lineStart = tail.indexOf('\n');
    tail = lineStart < 0 ? QByteArray() : tail.mid(lineStart + 1);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(tail) != tail.size()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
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
    // Room for this run's lines, at most a quarter of the cap.
    if (capBytes > 0 && !trimFile(path, capBytes * 3 / 4, error))
        return false;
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
