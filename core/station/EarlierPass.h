#pragma once

#include <QString>

// Whether a device's label passed (OK) before: the one check a station's tile makes before
// an update (the operator may go on). Looks in the project's history file at historyPath;
// returns the last such pass in words ("2026-12-16 10:00:02 on /dev/ttyUSB0"), empty when
// there is none or the file cannot be read. The plant record is asked apart, off the
// window's thread (StationPort, through PlantRecordTask::passedBefore).
QString earlierPass(const QString &historyPath, const QString &label);
