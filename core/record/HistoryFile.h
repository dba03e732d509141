#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <vector>

// One line of the history: one run that opened the port. Every field is the text of its
// column as written (see HistoryFile::columns()); empty where the run had nothing to say.
struct HistoryEntry {
    QString start;          // ISO 8601 with the local offset, "2026-03-05T09:07:02+01:00"
    QString end;            // the same, when the run ended
    QString version;        // the updater's version
    QString port;           // as given on the command line
    QString job;            // "update", "backup", "restore", "compare" or "read settings"
    QString firmwareWrite;  // FW: "yes" or "no"
    QString firmwareRead;   // FR
    QString projectWrite;   // PW
    QString projectRead;    // PR
    QString firmware;       // the firmware image's file name (no folder)
    QString firmwareSize;   // in bytes, decimal
    QString firmwareSha256; // lower-case hexadecimal
    QString projectSha256;  // bank.bin's (a restore: the backup's parameter image)
    QString protectionWord; // "0x" and 8 hexadecimal digits
    QString result;         // "OK", "failed" or "stopped"
    QString exitCode;       // the updater's exit code, decimal
    QString reason;         // why the run failed or stopped; may span lines
    QString backupFolder;   // the backup the run made or restored
    QString label;          // --label TEXT (a serial number)
    // Columns added since the first history; empty in a line written before them.
    QString blocksWritten;      // a changed-only run's blocks written, decimal; else empty
    QString blocksAlreadyRight; // and the blocks it found already right
    QString runId;              // the run's UUID without braces

    bool operator==(const HistoryEntry &other) const;
    bool operator!=(const HistoryEntry &other) const { return !(*this == other); }
};

// The history file: CSV as spreadsheets read it, one header line, then one line per run,
// oldest first.
// - Columns are only ever added at the end. A file is continued under the header it was
//   made with, never rewritten: a line may carry more trailing columns than its header
//   names (written by a newer program), or fewer than the program knows (written by an
//   older one, or before a column came); a reader takes the columns it knows and leaves
//   the rest empty.
// - UTF-8 with a byte-order mark, so that a spreadsheet on Windows shows "ä" as "ä".
// - Fields are separated by commas and ended by CRLF. A field that holds a comma, a double
//   quote, a line break or a leading or trailing blank is quoted, inner quotes doubled.
// - A text field that a spreadsheet would take for a formula (its first character one of
//   = + - @, a tab or a carriage return) is written with a leading apostrophe, as the usual
//   defence against formula injection; read() removes it again.
class HistoryFile
{
public:
    // The header texts, in column order.
    static QStringList columns();
    // The first history's columns: every header and line holds at least these.
    static constexpr qsizetype kFirstColumnCount = 19;

    // Appends entry as one line to the file at path, made with its byte-order mark and
    // header line when it does not exist or is empty. Several processes may append to one
    // file at once: a lock file beside it (path + ".lock", removed again) lets one write at
    // a time, and each line is written whole; a write that fails leaves the file as it was.
    // Waits at most kLockWaitMs for the lock. A history begun under an older header is
    // continued under it, never rewritten: the line still carries every column. False with
    // *error (naming the file and the cause) when the line could not be written.
    static bool append(const QString &path, const HistoryEntry &entry, QString *error);
    // The same with the history's lock already held (HistoryLock).
    static bool appendLocked(const QString &path, const HistoryEntry &entry, QString *error);

    // The entries of a history file's bytes, oldest first. A byte-order mark is skipped; the
    // first line must be a header: the first history's columns, then as many of the later
    // ones as it was made with, then any a newer program added. A line holds at least the
    // first history's columns; columns not known here are left out, known ones it lacks are
    // empty. False with *error ("record N: ...", counting the header as record 1) on a
    // malformed record; *entries then holds the lines before it.
    static bool read(const QByteArray &bytes, std::vector<HistoryEntry> *entries, QString *error);

    // One line as written (without its CRLF), and one line's fields back.
    static QByteArray formatLine(const QStringList &fields);
    static QStringList fields(const HistoryEntry &entry);

    static constexpr int kLockWaitMs = 10000;
    // A lock older than this is taken as left by a run that died.
    static constexpr int kStaleLockMs = 30000;
};

// The lock of one history file (its path + ".lock"): whoever changes the history, or a file
// that belongs to it (the plant record's pending journal), holds it. Released by the
// destructor.
class HistoryLock
{
public:
    explicit HistoryLock(const QString &historyPath);
    // Waits at most HistoryFile::kLockWaitMs. False with *error (the cause, without the
    // file's name) when the lock could not be taken, or when something other than a file
    // stands where the history or its lock file belongs.
    bool take(QString *error);

private:
    QString m_historyPath;
    QLockFile m_lock;
};
