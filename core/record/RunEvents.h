#pragma once

#include "record/RunFacts.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <functional>

// The events of a run (--events): one JSON object per line, each with "event" and "time"
// (ISO 8601 with the local offset and milliseconds) first:
//   start     version, job, port, label, runId, files [{name, size, sha256}]
//   status    line ("INIT", "FIRMWARE", "PROJECT"), text (as the status line shows it)
//   progress  phase, text (as the bar shows it), percent, address ("0x" and 6 digits)
//   fallback  phase, text, address: the fast acknowledgement given up (once a run, --fast)
//   blocks    phase, text, written, alreadyRight: a changed-only write's blocks
//   end       exitCode, result ("OK", "failed", "stopped"), status (the three lines),
//             reason, durationMs, protectionWord ("0x" and 8 digits, or null), backupFolder,
//             blocksWritten and blocksAlreadyRight (the run's changed-only writes, or null),
//             runId, record (the plant record: "sent", "pending" or "off"), recordPending
//             (the history's rows still waiting for the plant record)
//   retry     address (the block's, as in progress), attempt (the one under way, from 2),
//             attempts (the limit on one block)
//   found     port, protectionWord
// The functions make one line each, without its line end.
namespace RunEvents
{
QByteArray start(const RunFacts &facts, const QDateTime &now);
QByteArray status(const QString &line, const QString &text, const QDateTime &now);
QByteArray progress(const QString &phase, const QString &text, int percent, std::uint32_t address,
                    const QDateTime &now);
QByteArray fallback(const QString &phase, const QString &text, std::uint32_t address,
                    const QDateTime &now);
QByteArray blocks(const QString &phase, const QString &text, std::int32_t written,
                  std::int32_t alreadyRight, const QDateTime &now);
QByteArray retry(std::uint32_t address, int attempt, int attempts, const QDateTime &now);
QByteArray end(const RunFacts &facts, qint64 durationMs, const QDateTime &now);
QByteArray found(const QString &port, std::uint32_t protectionWord, const QDateTime &now);

// The status lines' names, in their order.
QStringList statusLineNames();
// Progress lines at most this often.
constexpr qint64 kProgressIntervalMs = 100;
} // namespace RunEvents

// Writes events to a stream, each line whole and flushed at once. Status events only for the
// lines that changed; progress events at most one per kProgressIntervalMs (the others are
// dropped). Not thread-safe: one writer per stream, on one thread.
class EventStream
{
public:
    using Clock = std::function<qint64()>;  // monotonic milliseconds
    using Now = std::function<QDateTime()>; // local time

    // out may be null: nothing is written. The clocks default to the system's.
    explicit EventStream(std::FILE *out, Clock clock = {}, Now now = {});

    void start(const RunFacts &facts);
    // The three status texts, INIT first; one event for each that differs from the last.
    void status(const QStringList &texts);
    // False when dropped by the rate limit.
    bool progress(const QString &phase, const QString &text, int percent, std::uint32_t address);
    // Each one is written: a block is tried again at most a few times.
    void retry(std::uint32_t address, int attempt, int attempts);
    void end(const RunFacts &facts, qint64 durationMs);
    // A whole line as made above, not rate-limited (fallback, blocks).
    void note(const QByteArray &line) { writeLine(line); }
    QDateTime now() const { return m_now(); }
    void found(const QString &port, std::uint32_t protectionWord);
    // A whole line as made above; false when it could not be written. Once a write has
    // failed (a reader that closed its end of the pipe, a full disk) no further line is tried.
    bool writeLine(const QByteArray &line);

    bool failed() const { return m_failed; } // a write or flush failed
    // The system's words for the first write that failed ("Broken pipe"); empty before.
    QString failure() const { return m_failure; }

private:
    std::FILE *m_out;
    Clock m_clock;
    Now m_now;
    QStringList m_texts;
    qint64 m_lastProgressMs = 0;
    bool m_anyProgress = false;
    bool m_failed = false;
    QString m_failure;
};
