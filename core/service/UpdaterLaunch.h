#pragma once

#include <QString>

// The error box's text when the updater program could not be started (missing beside the
// configurator, not executable, refused by the system): the program, the system's reason
// and what to do.
QString updaterStartFailure(const QString &program, const QString &systemReason);
