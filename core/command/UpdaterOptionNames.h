#pragma once

#include <QString>

// The names of the updater's options, in one place: the configurator builds command lines
// with some of them (UpdaterCommand.h), the updater parses them all (updater/options/
// UpdaterOptions.h, which also shows how each is used). Every option starts with "--"; a
// port name never does.
namespace UpdaterOption
{
inline const QString kPrefix = QStringLiteral("--");

inline const QString kHelp = QStringLiteral("--help");
inline const QString kVersion = QStringLiteral("--version");
// The window-free mode.
inline const QString kConsole = QStringLiteral("--console");
inline const QString kLog = QStringLiteral("--log");

// The service options, which take from the device as well as give.
inline const QString kBackup = QStringLiteral("--backup");
inline const QString kRestore = QStringLiteral("--restore");
inline const QString kCompare = QStringLiteral("--compare");
inline const QString kReadSettings = QStringLiteral("--read-settings");
inline const QString kPargen = QStringLiteral("--pargen");

// How the writes run: faster, each verified.
inline const QString kFast = QStringLiteral("--fast");
inline const QString kChangedOnly = QStringLiteral("--changed-only");

// The record of a run, and the search for the gateway.
inline const QString kEvents = QStringLiteral("--events");
inline const QString kHistory = QStringLiteral("--history");
inline const QString kLabel = QStringLiteral("--label");
inline const QString kFind = QStringLiteral("--find");

// The plant record: the database every run's row also goes to, making its table, and
// sending the rows a history's journal still holds.
inline const QString kPlantRecord = QStringLiteral("--plant-record");
inline const QString kCreateRecordTable = QStringLiteral("--create-record-table");
inline const QString kSendPending = QStringLiteral("--send-pending");
} // namespace UpdaterOption
