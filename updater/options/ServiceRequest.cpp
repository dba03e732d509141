/*
 * Turns the parsed options into the single request that the rest of the run works from. The
 * request is built in a local copy and handed out only at the end, so a refusal leaves the
 * caller's request as it was and fills in just the reason. The branches exclude each other because
 * parseUpdaterOptions() has already refused their combinations.
 */
#include "ServiceRequest.h"

#include "UpdaterOptions.h"
#include "backup/Backup.h"
#include "backup/BackupCheck.h"
#include "command/UpdaterCommand.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

int serviceRequest(const UpdaterOptions &options, UpdateRequest *request, QString *reason)
{
    // The reason is optional: a null pointer drops the text but still gives the refused code.
    const auto refuse = [&](const QString &why) {
        if (reason)
            *reason = why;
        return UpdateExit::kRefused;
    };
    UpdateRequest made = parseUpdateParameters(options.parameters);
    made.fastAcknowledgement = options.fast;
    made.changedOnly = options.changedOnly;

    if (!options.restoreFolder.isEmpty()) {
        QString why;
        // Read once: the bytes checked here are the bytes written.
        if (!BackupCheck::loadBackup(options.restoreFolder, &made.restoreFirmware,
                                     &made.restoreProject, &why))
            return refuse(why);
        // Without a trailing separator, which the project folder gets as its last character.
        const QString folder = QDir::cleanPath(options.restoreFolder);
        // Restore takes the port alone, so the jobs and paths set here replace values that the
        // parameters left unset.
        made.jobs.writeFirmware = made.jobs.readFirmware = made.jobs.writeProject =
            made.jobs.readProject = true;
        made.restoreFolder = options.restoreFolder;
        made.firmwarePath = joinPath(folder, Backup::kFirmwareFileName);
        made.projectFolder = joinPath(folder, QString());
        made.projectImageName = Backup::kProjectFileName;
    } else if (!options.backupFolder.isEmpty()) {
        QString why;
        if (!BackupCheck::checkNewFolder(options.backupFolder, &why))
            return refuse(why);
        // The port alone is a plain backup. More parameters mean an update follows, and FR or PR
        // without FW or PW is not one.
        if (made.parameterCount > 1 && !made.jobs.writeFirmware && !made.jobs.writeProject)
            return refuse(UpdaterCommand::kRefusal);
        made.backupFolder = options.backupFolder;
    } else if (options.compare) {
        if (!made.jobs.writeFirmware && !made.jobs.writeProject)
            return refuse(QStringLiteral("Nothing to compare: give FW, PW or both."));
        made.compare = true;
        // Overwrites what the line said: FW NO NO PR compares the firmware only.
        made.jobs.readFirmware = made.jobs.writeFirmware;
        made.jobs.readProject = made.jobs.writeProject;
    } else if (options.readSettings) {
        made.readSettings = true;
        const QFileInfo pargen(options.pargenFile);
        if (!options.pargenFile.isEmpty()) {
            if (pargen.exists())
                return refuse(QStringLiteral("%1 already exists; it is not replaced. Name a new "
                                             "file.")
                                  .arg(nativePath(options.pargenFile)));
            // A bare file name is looked up in the current folder, which absoluteDir() resolves.
            if (!pargen.absoluteDir().exists())
                return refuse(QStringLiteral("The folder of %1 does not exist.")
                                  .arg(nativePath(options.pargenFile)));
        }
    }
    *request = made;
    return UpdateExit::kSucceeded;
}
