#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One line of the updater's --events output: a JSON object with "event" and "time". Only the
// fields the station shows are kept.
struct UpdaterEvent {
    enum class Kind {
        Start,    // "start": version, job, port, label
        Status,   // "status": a status line (INIT, FIRMWARE, PROJECT) and its text
        Progress, // "progress": phase, percent, address
        End,      // "end": exit code, result, reason, status lines, protection word
        Found,    // "found": a port that answered --find
        Fallback, // "fallback": the fast acknowledgement given up for the rest of the run
        Retry,    // "retry": address, attempt (the one under way, from 2), attempts (the limit)
        Other,    // a well-formed event of a kind the station does not know (newer updater)
        Invalid,  // not a JSON object with a text "event": a line the updater did not mean
    };
    Kind kind = Kind::Invalid;
    QString port;
    QString label;
    QString line;  // Status: INIT, FIRMWARE or PROJECT
    QString text;  // Status: the status text
    QString phase; // Progress: e.g. "Writing firmware"
    int percent = -1;
    QString address;    // Progress: "0x004080"
    int exitCode = -1;  // End
    QString result;     // End: "OK", "failed" or "stopped"
    QString reason;     // End
    QStringList status; // End: the three status lines as shown
    QString protectionWord;
    QString backupFolder;
    qint64 durationMs = -1;
    QString record;         // End: the plant record, "sent", "pending" or "off"; empty: not told
    int recordPending = -1; // End: the history's rows still waiting for it; -1: not told
    // End of a changed-only run: its blocks written and already right; -1 otherwise.
    int blocksWritten = -1;
    int blocksAlreadyRight = -1;
    int attempt = -1;  // Retry: the attempt under way, from 2
    int attempts = -1; // Retry: attempts in all before the block is given up
};

namespace UpdaterResult
{
inline const QString kOk = QStringLiteral("OK");
inline const QString kFailed = QStringLiteral("failed");
inline const QString kStopped = QStringLiteral("stopped");
} // namespace UpdaterResult

// Reads one line (without or with its line end). Never fails: a line that is no event gives
// Kind::Invalid. A percent outside 0 to 100 is clamped.
UpdaterEvent parseUpdaterEvent(const QByteArray &line);
