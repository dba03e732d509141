#pragma once

#include <QString>

// The names of the program folder's and a project's files and folders. Every user takes them
// from here; a project written by one program is read by the other with the same names.
//
//   <program folder>/Rodedadire_KELDRA.ini     [lastproj] projectname=<project>
//   <program folder>/MASTER/sim52813.sim        the firmware image
//   <program folder>/PROJECTS/<project>/pargen.xml
//   <program folder>/PROJECTS/<project>/bin/bank.bin
//   <program folder>/PROJECTS/<project>/backup/<date-time>/manifest.json   a device's backup
//   <program folder>/PROJECTS/<project>/history.csv  one line per run of the updater
namespace ProjectLayout
{

inline const QString kSettingsFileName = QStringLiteral("Rodedadire_KELDRA.ini");
inline const QString kSettingsSection = QStringLiteral("lastproj");
inline const QString kSettingsKey = QStringLiteral("projectname");

inline const QString kMasterFolderName = QStringLiteral("MASTER");
inline const QString kProjectsFolderName = QStringLiteral("PROJECTS");
inline const QString kFirmwareImageName = QStringLiteral("sim52813.sim");

inline const QString kPargenFileName = QStringLiteral("pargen.xml");
inline const QString kBinFolderName = QStringLiteral("bin");
inline const QString kProjectImageName = QStringLiteral("bank.bin");

// The project's backups of the device, one folder each, named after the local time it was
// made. A folder is a complete backup once its manifest is there.
inline const QString kBackupFolderName = QStringLiteral("backup");
inline const QString kBackupTimeFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
inline const QString kBackupManifestName = QStringLiteral("manifest.json");

// The project's record of every run of the updater on it, one line each.
inline const QString kHistoryFileName = QStringLiteral("history.csv");

} // namespace ProjectLayout
