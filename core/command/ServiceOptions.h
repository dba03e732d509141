#pragma once

#include <QString>

// The names of the updater's service options, which take from the device as well as give:
// the configurator builds command lines with them (UpdaterCommand.h), the updater parses them
// (updater/options/UpdaterOptions.h, which also shows how each is used).
namespace ServiceOption
{
inline const QString kBackup = QStringLiteral("--backup");
inline const QString kRestore = QStringLiteral("--restore");
inline const QString kCompare = QStringLiteral("--compare");
inline const QString kReadSettings = QStringLiteral("--read-settings");
inline const QString kPargen = QStringLiteral("--pargen");
} // namespace ServiceOption
