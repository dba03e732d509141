/*
 * Judges a backup by its folder alone, in an order that matters: first a restorable backup, then
 * an empty folder, which is removed, and otherwise a partial backup.
 */
#include "service/BackupOutcome.h"

#include "backup/ProjectBackup.h"

#include <QDir>

namespace
{
const QString kBackupSaved = QStringLiteral("Backup of the device: %1");
const QString kNoBackup = QStringLiteral("No backup was made: the updater wrote nothing (its "
                                         "window said why).");
const QString kNoBackupNotStarted =
    QStringLiteral("No backup was made: the updater could not be started.");
const QString kBackupIncomplete = QStringLiteral("The backup in %1 is not complete and cannot "
                                                 "be restored (the updater's window said why).");
} // namespace

QString backupOutcome(const QString &folder, bool updaterStarted)
{
    if (holdsBackup(folder))
        return kBackupSaved.arg(folder);
    // rmdir removes only a folder that stayed empty: ours alone.
    if (QDir().rmdir(folder))
        return updaterStarted ? kNoBackup : kNoBackupNotStarted;
    // Reached whenever rmdir fails: what the updater left stays on disk, and updaterStarted plays
    // no part.
    return kBackupIncomplete.arg(folder);
}
