/*
 * Builds the message for an updater that fails to start from its path and the system's reason.
 */
#include "service/UpdaterLaunch.h"

#include "platform/Paths.h"

QString updaterStartFailure(const QString &program, const QString &systemReason)
{
    return QStringLiteral("Error!! The updater %1 could not be started: %2. It belongs in the "
                          "configurator's folder.")
        .arg(nativePath(program), systemReason);
}
