#include "backup/ProjectBackup.h"

#include "command/ProjectLayout.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

QString backupsFolder(const QString &projectDir)
{
    return joinPath(projectDir, ProjectLayout::kBackupFolderName);
}

QString makeBackupFolder(const QString &projectDir, const QDateTime &time, QString *error)
{
    const QString parent = backupsFolder(projectDir);
    const QString name = time.toString(ProjectLayout::kBackupTimeFormat);
    if (QDir().mkpath(parent)) {
        for (int attempt = 1; attempt <= kBackupNameAttempts; ++attempt) {
            const QString folder = joinPath(
                parent, attempt == 1 ? name : QStringLiteral("%1_%2").arg(name).arg(attempt));
            // mkdir fails on a name that exists, whoever made it: the folder is ours alone.
            if (QDir().mkdir(folder))
                return folder;
            if (!QFileInfo::exists(folder))
                break; // not a name taken, the folder cannot be made
        }
    }
    if (error)
        *error = QStringLiteral("Error!! No backup folder can be made in %1: check that the "
                                "project folder can be written. Nothing was started.")
                     .arg(nativePath(parent));
    return QString();
}

bool holdsBackup(const QString &folder)
{
    return QFileInfo(joinPath(folder, ProjectLayout::kBackupManifestName)).isFile();
}
