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
// never "Unknown error". written, when given: how many bytes went out. Every file this
// library writes goes through here (saveWholeFile, writeNewFile); a caller that keeps its
// file open (a log, the history) writes its lines through here too.
bool writeWhole(QFileDevice &file, const QByteArray &bytes, QString *reason,
                qint64 *written = nullptr);

// How writeNewFile comes by its file.
enum class NewFileMode {
    // Made by this call or not at all (QIODevice::NewOnly): an existing file, also one that
    // another run made a moment ago, stays as it is.
    Exclusive,
    // Made empty before by this run, exclusively (a reserved name), and now filled.
    Reserved,
};
enum class NewFileResult {
    Written,    // the whole content, flushed and closed without an error
    NotCreated, // no file was made or opened (Exclusive: an existing file is one reason)
    NotWritten, // the file is there, but a write, the flush or the close failed
};

// Writes bytes as the whole content of a new file, checking every write, the flush and the
// close (a full disk shows as this file's failure). reason: the system's cause, for the
// caller's message. A file that was not written whole stays for its caller, who made it and
// alone may remove it.
NewFileResult writeNewFile(const QString &path, const QByteArray &bytes, NewFileMode mode,
                           QString *reason);
