/*
 * Collects the service options of a command line into an UpdaterOptions record and then checks
 * that they fit each other and the number of parameters. takeServiceOption handles one option name
 * at a time, while checkServiceOptions judges the finished record, so it has to run after the last
 * option and the parameters are in. Both report a problem through the record's error text, and a
 * record without any service option passes the check untouched.
 */
#include "ServiceOptions.h"

#include "CommandLine.h"
#include "UpdaterCommand.h"

namespace
{
// The parameter count of a service that needs only the port.
constexpr qsizetype kPortOnly = 1;

// Returns true even when the value is missing: true only says that the name was recognised, and
// the failure travels in options->error. next stands on the value and moves past it only on
// success.
bool takeValue(const QString &name, const QString &what, const QStringList &parameters,
               qsizetype *next, QString *value, UpdaterOptions *options)
{
    // An empty value counts as missing, because an empty folder or file name in the record means
    // that the option was not given.
    if (*next >= parameters.size() || parameters.at(*next).isEmpty()) {
        options->error = QStringLiteral("%1 needs %2").arg(name, what);
        return true;
    }
    *value = parameters.at((*next)++);
    return true;
}
} // namespace

bool takeServiceOption(const QString &name, const QStringList &parameters, qsizetype *next,
                       UpdaterOptions *options)
{
    using namespace ServiceOption;
    const QString folder = QStringLiteral("a folder");
    if (name == kBackup)
        return takeValue(name, folder, parameters, next, &options->backupFolder, options);
    if (name == kRestore)
        return takeValue(name, folder, parameters, next, &options->restoreFolder, options);
    if (name == kPargen)
        return takeValue(name, QStringLiteral("a file name"), parameters, next,
                         &options->pargenFile, options);
    if (name == kCompare) {
        options->compare = true;
        return true;
    }
    if (name == kReadSettings) {
        options->readSettings = true;
        return true;
    }
    // Not a service option: next and options are unchanged, so the caller can still treat the name
    // as something else.
    return false;
}

bool hasServiceOption(const UpdaterOptions &options)
{
    return !options.backupFolder.isEmpty() || !options.restoreFolder.isEmpty() || options.compare ||
           options.readSettings || !options.pargenFile.isEmpty();
}

void checkServiceOptions(UpdaterOptions *options)
{
    using namespace ServiceOption;
    // An error already found is kept, not replaced by a later one.
    if (options->help || options->version || !options->error.isEmpty() ||
        !hasServiceOption(*options))
        return;
    const bool backup = !options->backupFolder.isEmpty();
    const bool restore = !options->restoreFolder.isEmpty();
    // Counting ends at the first empty parameter, so a port, an empty text and FW count as 1.
    const qsizetype count = countedParameters(options->parameters).size();
    const auto refuse = [&](const QString &why) { options->error = why; };

    if (!options->pargenFile.isEmpty() && !options->readSettings)
        return refuse(QStringLiteral("%1 goes with %2 only").arg(kPargen, kReadSettings));
    if (options->readSettings && (backup || restore || options->compare))
        return refuse(QStringLiteral("%1 cannot be combined with %2, %3 or %4")
                          .arg(kReadSettings, kBackup, kRestore, kCompare));
    if (restore && (backup || options->compare))
        return refuse(
            QStringLiteral("%1 cannot be combined with %2 or %3").arg(kRestore, kBackup, kCompare));
    if (backup && options->compare)
        return refuse(QStringLiteral("%1 cannot be combined with %2").arg(kBackup, kCompare));

    if (options->readSettings && count != kPortOnly)
        return refuse(QStringLiteral("%1 takes the port alone: %1 [%2 FILE] PORT")
                          .arg(kReadSettings, kPargen));
    if (restore && count != kPortOnly)
        return refuse(QStringLiteral("%1 takes the port alone: %1 DIR PORT").arg(kRestore));
    // One parameter is a backup alone; more are the update that follows it.
    if (backup && count == 0)
        return refuse(QStringLiteral("%1 DIR needs the port, alone or with the update's "
                                     "parameters: %1 DIR PORT [FW|NO FR|NO PW|NO PR|NO FIRMWARE "
                                     "FOLDER/]")
                          .arg(kBackup));
    if (options->compare && count <= kPortOnly)
        return refuse(QStringLiteral("%1 needs the update's parameters: %1 PORT FW|NO FR|NO "
                                     "PW|NO PR|NO FIRMWARE FOLDER/")
                          .arg(kCompare));
}
