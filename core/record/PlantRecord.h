#pragma once

#include "record/PlantRow.h"

#include <QString>
#include <QStringList>

#include <vector>

// The plant's record in its database (PostgreSQL or Microsoft SQL Server), reached through
// ODBC with Qt's QODBC driver. The history file stays the station's own journal and is
// written first; the database is a second home that may be away.
//
// One object is one connection, used on the thread that made it (each object has a
// connection name of its own). Every call is blocking: a window calls it off its thread.
// Values are bound as parameters, never pasted into the SQL. A message names the database
// (PlantConnection::describe()) and never holds the password.
class PlantRecord
{
public:
    // The database's answer, and the sign-in, at most this long (the ODBC login and
    // connection time-outs); a batch of pending rows stops sending after it.
    static constexpr int kAttemptLimitSeconds = 5;
    // Rows a search gives at most.
    static constexpr int kSearchLimit = 1000;

    // connection as PlantConnection::check() takes it.
    explicit PlantRecord(const QString &connection);
    ~PlantRecord();
    PlantRecord(const PlantRecord &) = delete;
    PlantRecord &operator=(const PlantRecord &) = delete;

    // Whether the program has Qt's ODBC driver; false with *error saying what is missing.
    static bool driverAvailable(QString *error);

    // Signs in (once; later calls reuse the connection). False with *error ("Cannot reach
    // the plant record (server db1:5432, database plant): ..."), also when the database is
    // neither PostgreSQL nor SQL Server.
    bool open(QString *error);
    void close();
    // Signs in and reads device_runs once: the "Test connection" of the settings, and
    // whether a database that refused a row still answers.
    bool ping(QString *error);

    // Stores row unless a row of its run_id is there already (then nothing changes). True
    // when the database holds the run's row.
    bool insert(const PlantRow &row, QString *error);
    // Makes device_runs and its label index where they are missing (docs/sql).
    bool createTable(QString *error);
    // The rows of label (exactly as typed), newest first, at most limit. Times come back in
    // this computer's local time with its offset.
    bool search(const QString &label, int limit, std::vector<PlantRow> *rows, QString *error);
    // Whether any station of the plant recorded an update of label that ended OK.
    bool labelPassedBefore(const QString &label, bool *passed, QString *error);

    // The SQL that makes the table for "PostgreSQL" or "SQL Server", statements in order.
    static QStringList tableStatements(bool sqlServer);

private:
    bool fail(QString *error, const QString &what, const QString &why) const;
    bool query(const QString &what, QString *error);

    QString m_connection;
    QString m_name; // the QSqlDatabase connection's name
    bool m_sqlServer = false;
    bool m_open = false;
};

// What became of a run's row, or of a journal.
struct PlantSendOutcome {
    int sent = 0;           // rows the database has now (from this call)
    int pending = 0;        // rows left in the journal
    int unreadable = 0;     // journal lines that are not rows (kept)
    bool reached = false;   // the database answered
    bool runSent = false;   // recordRun(): the run's own row is in the database
    QStringList sentRunIds; // the rows the database has now
    QStringList warnings;   // each a whole sentence, for standard error and the log
};

namespace PlantRecordSync
{
// Sends the pending rows of historyPath's journal, oldest first, in one attempt (sign-in at
// most PlantRecord::kAttemptLimitSeconds; rows after that time stay for the next run), and
// takes the rows the database has out of the journal under the history's lock.
PlantSendOutcome sendPending(const QString &connection, const QString &historyPath);

// Under the history's lock: the history line, then the run's row in the journal. False when
// the row could not be kept (then *warnings says why); a history line that could not be
// written is a warning too.
bool keepRun(const QString &historyPath, const HistoryEntry &entry, QStringList *warnings);

// A run's record: under the history's lock the history line and then the row in the journal;
// then sendPending(). The history line is written whatever the database does. With an
// empty historyPath the row is sent alone (nothing can wait).
PlantSendOutcome recordRun(const QString &connection, const QString &historyPath,
                           const HistoryEntry &entry);
} // namespace PlantRecordSync
