#pragma once

#include "command/UpdaterCommand.h"

#include <QString>

// The checks of a backup folder made before the port is opened, so that a run that cannot
// end well never reaches the device.
namespace BackupCheck
{

// True when folder may take a new backup: it is missing or a folder that holds none of the
// backup's three files, and it can be made (or written) there. False with the reason,
// the system's own words included, otherwise.
bool checkNewFolder(const QString &folder, QString *error);

// Reads the backup in folder once: its manifest must name both regions at this device's
// addresses and sizes, and each file must have the size and SHA-256 that the manifest
// gives. On success *firmware and *project (either may be null) hold the files' bytes with
// the manifest's hashes. False with the reason naming the file otherwise; nothing was
// written then, and the reason says so.
bool loadBackup(const QString &folder, LoadedImage *firmware, LoadedImage *project, QString *error);

// loadBackup() without keeping the bytes.
bool checkBackup(const QString &folder, QString *error);

} // namespace BackupCheck
