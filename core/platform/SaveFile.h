#pragma once

#include <QByteArray>
#include <QString>

// Writes bytes to path as a whole through a temporary file that replaces the old file only
// when everything was written. On failure the old file stays as it was and reason says why.
// Where no temporary file can be made beside an existing writable file (a folder that is
// not writable), the file is written in place instead; a write that fails there puts the old
// bytes back (reason then says so, or that they could not be put back).
bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *reason);
