#pragma once

#include <QDateTime>
#include <QString>

// A project's backups of the device: one folder each below the project's backup folder,
//   <project>/backup/<date-time>
// made here, empty, and filled by the updater (--backup), which writes the manifest last.

// How many names a new backup folder tries: its time, then the time with "_2", "_3", ...
constexpr int kBackupNameAttempts = 100;

// <projectDir>/backup, in native separators.
QString backupsFolder(const QString &projectDir);

// Makes a new, empty backup folder named after time (local, ProjectLayout::kBackupTimeFormat),
// below backupsFolder(projectDir), which is made when missing. The folder is created
// exclusively: a name that exists (another run, the same second) gets the next suffix, so two
// runs never share a folder. Returns its path in native separators, or an empty text with a
// message.
QString makeBackupFolder(const QString &projectDir, const QDateTime &time, QString *error);

// Whether folder holds a complete backup: its manifest is there.
bool holdsBackup(const QString &folder);
