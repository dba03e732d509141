#pragma once

#include <QString>

// How the programs count a changed-only run's blocks: the updater's log, bar and end, the
// station's tile.
namespace BlockText
{

// "3 blocks written, 1149 already right" ("1 block written, ..." for one).
QString counts(int written, int alreadyRight);

} // namespace BlockText
