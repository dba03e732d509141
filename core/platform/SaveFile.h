#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

// Writes bytes to path as a whole through a temporary file that replaces the old file only
// when everything was written. On failure the old file stays as it was and reason says why.
// Where no temporary file can be made beside an existing writable file (a folder that is
// not writable), the file is written in place instead; a write that fails there puts the old
// bytes back (reason then says so, or that they could not be put back).
bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *reason);

// Writes all of bytes to file, open for writing (unbuffered, so the result is the system's).
// False with *reason when not all of them went out. A write that goes in part reports no
// error of its own (the system took some bytes); the rest is then offered once more, so that
// reason is the system's cause of the refusal ("No space left on device", "File too large"),
// never "Unknown error".
bool writeWhole(QFileDevice &file, const QByteArray &bytes, QString *reason);
