#pragma once

#include <QString>
#include <QStringList>

struct UpdaterOptions;

// The updater's service options, which take from the device as well as give (they come in
// front of the parameters, like the update's own options):
//
//   --backup DIR PORT                   read both regions into DIR, nothing else
//   --backup DIR PORT FW FR PW PR F P   the same first, then the update
//   --restore DIR PORT                  write a backup from DIR back, each region verified
//   --compare PORT FW FR PW PR F P      read and compare with FW's image and PW's bank.bin
//   --read-settings [--pargen FILE] PORT  print the settings the device's image holds
namespace ServiceOption
{
inline const QString kBackup = QStringLiteral("--backup");
inline const QString kRestore = QStringLiteral("--restore");
inline const QString kCompare = QStringLiteral("--compare");
inline const QString kReadSettings = QStringLiteral("--read-settings");
inline const QString kPargen = QStringLiteral("--pargen");
} // namespace ServiceOption

// Takes the service option name, whose value (if it has one) is parameters[*next], into
// options and moves *next past the value. False when name is no service option. A missing
// value sets options->error.
bool takeServiceOption(const QString &name, const QStringList &parameters, qsizetype *next,
                       UpdaterOptions *options);

// Once every option is taken: sets options->error when the service options do not go
// together or the parameters do not fit them (the port alone, or the seven of an update).
// --help and --version skip the check.
void checkServiceOptions(UpdaterOptions *options);

// True when any service option was given.
bool hasServiceOption(const UpdaterOptions &options);
