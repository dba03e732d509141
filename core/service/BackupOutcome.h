#pragma once

#include <QString>

// What became of a backup that the wizard asked the updater for (--backup into folder, a new
// empty folder the wizard made), as the line on the options page says it. The updater's exit
// code is not looked at: the folder tells. A folder that stayed empty (the updater wrote
// nothing, or did not start) is removed again, as it was the wizard's alone.
QString backupOutcome(const QString &folder, bool updaterStarted);
