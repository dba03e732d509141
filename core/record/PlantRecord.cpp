/*
 * Stores runs as rows of device_runs over ODBC, searches them by label, and empties a journal file
 * into that table. Insert and search both build their SQL from plantColumns(), so placeholders,
 * bound values and result columns line up by position. The database operations call open() first,
 * which signs in once and sets m_sqlServer, the switch for type names and row limits.
 * PlantRecordSync keeps a run in files first, reads the journal under the history's lock, sends
 * with the lock released, and takes it again to remove what was stored.
 */
#include "record/PlantRecord.h"

#include "base/TimeText.h"
#include "record/HistoryFile.h"
#include "record/PendingJournal.h"
#include "record/PlantConnection.h"
#include "record/PlantRecordSql.h"
#include "record/RunFacts.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace
{
const QString kDriver = QStringLiteral("QODBC");
const QString kTable = QStringLiteral("device_runs");
const QString kUpdateJob = QStringLiteral("update");
const QString kPassedResult = QStringLiteral("OK");
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
// Numbers the connections: Qt keeps them by name for the whole process, so two objects must not
// share a name. Only uniqueness counts, hence the relaxed increment.
QAtomicInteger<quint32> connectionCount;

// The type names of the two databases the record is made for.
struct Dialect {
    QString uuid, time, flag, integer, text;
};
const Dialect kPostgres{QStringLiteral("uuid"), QStringLiteral("timestamptz"),
                        QStringLiteral("boolean"), QStringLiteral("bigint"),
                        QStringLiteral("text")};
const Dialect kSqlServer{QStringLiteral("uniqueidentifier"), QStringLiteral("datetimeoffset"),
                         QStringLiteral("bit"), QStringLiteral("bigint"),
                         QStringLiteral("nvarchar(max)")};

QString typeName(const Dialect &dialect, PlantColumnType type)
{
    switch (type) {
    case PlantColumnType::Uuid:
        return dialect.uuid;
    case PlantColumnType::Time:
        return dialect.time;
    case PlantColumnType::Flag:
        return dialect.flag;
    case PlantColumnType::Integer:
        return dialect.integer;
    case PlantColumnType::Text:
        break;
    }
    return dialect.text;
}

// A typed value as the database takes it; the history's empty text is NULL.
QVariant boundValue(const PlantColumn &column, const QString &text)
{
    switch (column.type) {
    case PlantColumnType::Flag:
        // An empty text becomes a null that still carries its type for the driver. Otherwise "yes"
        // gives 1 and any other text 0, which the CAST in insert() turns into the column's boolean
        // or bit.
        return text.isEmpty() ? QVariant(QMetaType::fromType<int>())
                              : QVariant(text == kYes ? 1 : 0);
    case PlantColumnType::Integer:
        return text.isEmpty() ? QVariant(QMetaType::fromType<qlonglong>())
                              : QVariant(text.toLongLong());
    case PlantColumnType::Uuid:
    case PlantColumnType::Time:
    case PlantColumnType::Text:
        break;
    }
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// A column as the select gives it back: times as UTC text, which read() makes local.
QString selected(bool sqlServer, const PlantColumn &column)
{
    if (column.type != PlantColumnType::Time)
        return column.name;
    // SWITCHOFFSET moves the time to UTC first, so style 127 gives ISO text ending in Z: 08:30 at
    // +02:00 comes back as 06:30 with a Z.
    if (sqlServer)
        return QStringLiteral("CONVERT(varchar(40), SWITCHOFFSET(%1, '+00:00'), 127)")
            .arg(column.name);
    return QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')")
        .arg(column.name);
}

QString textOf(const PlantColumn &column, const QVariant &value)
{
    if (value.isNull())
        return QString();
    switch (column.type) {
    case PlantColumnType::Uuid:
        return QUuid::fromString(value.toString()).toString(QUuid::WithoutBraces);
    case PlantColumnType::Time:
        // The Z that selected() put at the end makes Qt read the text as UTC; without it the time
        // would be taken as local and toLocalTime() would change nothing.
        return TimeText::isoTime(
            QDateTime::fromString(value.toString(), Qt::ISODate).toLocalTime());
    case PlantColumnType::Flag: {
        const QString text = value.toString().toLower();
        return text == QLatin1String("1") || text == QLatin1String("t") ||
                       text == QLatin1String("true")
                   ? kYes
                   : kNo;
    }
    case PlantColumnType::Integer:
        return QString::number(value.toLongLong());
    case PlantColumnType::Text:
        break;
    }
    return value.toString();
}

// The text Qt's ODBC driver turns into the connection string: it puts "DSN=" before a text
// that names no Driver or Server (and "FILEDSN=" before one that holds ".dsn"), so a DSN's
// string is given without its first key.
QString qtDatabaseName(const QString &connection)
{
    // With "DSN=PlantRecord;Uid=station" the result is "PlantRecord;UID=station", and Qt puts the
    // DSN= back in front. A DSN is looked for before a FILEDSN.
    const auto parts = PlantConnection::parts(connection);
    for (const QString &key : {QStringLiteral("DSN"), QStringLiteral("FILEDSN")}) {
        const auto source = std::find_if(parts.begin(), parts.end(),
                                         [&](const auto &part) { return part.first == key; });
        if (source == parts.end() ||
            PlantConnection::value(connection, QStringLiteral("DRIVER")).size() > 0)
            continue;
        QString text = PlantConnection::quoted(source->second);
        for (const auto &part : parts) {
            if (&part != &*source)
                text += QLatin1Char(';') + part.first + QLatin1Char('=') +
                        PlantConnection::quoted(part.second);
        }
        return text;
    }
    return connection;
}

// Cuts a script into single statements for exec(). Text from -- to the line's end and blank lines
// go, and a statement ends at a line that ends in ";". So "CREATE TABLE a (", "b int -- note",
// ");" becomes one statement of three lines, without the note and the semicolon. Quotes are not
// looked at, so the scripts must not hold "--" inside a string literal.
QStringList statements(const QString &script)
{
    QStringList out;
    QString current;
    for (QString line : script.split(QLatin1Char('\n'))) {
        const qsizetype comment = line.indexOf(QStringLiteral("--"));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        current += (current.isEmpty() ? QString() : QStringLiteral("\n")) + line;
        if (line.endsWith(QLatin1Char(';'))) {
            current.chop(1);
            out << current;
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        out << current;
    return out;
}
} // namespace

PlantRecord::PlantRecord(const QString &connection)
    : m_connection(connection),
      m_name(QStringLiteral("plant-record-%1").arg(connectionCount.fetchAndAddRelaxed(1)))
{
}

PlantRecord::~PlantRecord()
{
    close();
}

bool PlantRecord::driverAvailable(QString *error)
{
    if (QSqlDatabase::isDriverAvailable(kDriver))
        return true;
    if (error)
        *error = QStringLiteral("Qt's ODBC driver (qsqlodbc, the SQL driver %1) is not installed "
                                "beside this program; the drivers it has: %2")
                     .arg(kDriver, QSqlDatabase::drivers().join(QStringLiteral(", ")));
    return false;
}

bool PlantRecord::fail(QString *error, const QString &what, const QString &why) const
{
    // The reason may be a driver's own message, so the password is taken out of it here. The
    // result is false in every case, which lets callers return fail(...) directly; a null error
    // just drops the text.
    if (error)
        *error = QStringLiteral("%1 (%2): %3")
                     .arg(what, PlantConnection::describe(m_connection),
                          PlantConnection::withoutPassword(why.trimmed()));
    return false;
}

bool PlantRecord::open(QString *error)
{
    // m_open tells that the sign-in worked once, not that the server still answers; ping() finds
    // that out with a query.
    if (m_open)
        return true;
    const QString what = QStringLiteral("Cannot reach the plant record");
    QString why;
    if (!driverAvailable(&why))
        return fail(error, what, why);
    {
        // The block limits the handle's life: Qt wants no QSqlDatabase copy in use when
        // removeDatabase() is called, so the failure paths below also empty db first.
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, m_name);
        db.setDatabaseName(qtDatabaseName(PlantConnection::withPassword(m_connection)));
        db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1")
                .arg(kAttemptLimitSeconds));
        if (!db.open()) {
            why = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            return fail(error, what, why);
        }
        // The kind of database is known only once the connection is open, so m_sqlServer may be
        // read only after a successful open().
        const QSqlDriver::DbmsType type = db.driver()->dbmsType();
        if (type != QSqlDriver::PostgreSQL && type != QSqlDriver::MSSqlServer) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            return fail(error, what,
                        QStringLiteral("the database is neither PostgreSQL nor SQL Server"));
        }
        m_sqlServer = type == QSqlDriver::MSSqlServer;
    }
    m_open = true;
    return true;
}

void PlantRecord::close()
{
    // The name stays registered only from a successful open() to close(), so calling this on an
    // unopened object, or twice, does nothing.
    if (!QSqlDatabase::contains(m_name))
        return;
    {
        // false keeps Qt from opening a dropped connection again just to close it.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_open = false;
}

bool PlantRecord::ping(QString *error)
{
    if (!open(error))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    // COUNT(*) gives one row even for an empty table, so a missing row means failure and not "no
    // runs yet".
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(kTable)) || !query.next())
        return fail(
            error,
            QStringLiteral("The plant record has no table %1 that this user may read").arg(kTable),
            query.lastError().text());
    return true;
}

bool PlantRecord::insert(const PlantRow &row, QString *error)
{
    const QString what =
        QStringLiteral("Cannot store the run %1 in the plant record").arg(row.entry.runId);
    QString why;
    if (!checkPlantRow(row, &why))
        return fail(error, what, why);
    if (!open(error))
        return false;
    const Dialect &dialect = m_sqlServer ? kSqlServer : kPostgres;
    QStringList names;
    QStringList values;
    for (const PlantColumn &column : plantColumns()) {
        names << column.name;
        // The placeholders stand in a SELECT, where nothing ties them to the table's columns, so
        // each gets its type from a cast, such as CAST(? AS uuid) or CAST(? AS bigint).
        values << QStringLiteral("CAST(? AS %1)").arg(typeName(dialect, column.type));
    }
    // Stored once: a row whose run_id is there already changes nothing.
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 WHERE NOT EXISTS "
                                       "(SELECT 1 FROM %1 WHERE run_id = CAST(? AS %4))")
                            .arg(kTable, names.join(QStringLiteral(", ")),
                                 values.join(QStringLiteral(", ")), dialect.uuid);
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    if (!query.prepare(sql))
        return fail(error, what, query.lastError().text());
    // Parameters are bound by position: one for each column in the order of the names, then the
    // run id a second time for the WHERE NOT EXISTS.
    for (const PlantColumn &column : plantColumns())
        query.addBindValue(boundValue(column, columnText(row, column)));
    query.addBindValue(row.entry.runId);
    if (query.exec())
        return true;
    // Kept now, so that the caller gets the insert's error and not that of the check below.
    why = query.lastError().text();
    // Two stations sending one journal's row at once: the other one stored it.
    QSqlQuery check(QSqlDatabase::database(m_name, false));
    if (check.prepare(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE run_id = CAST(? AS %2)")
                          .arg(kTable, dialect.uuid))) {
        check.addBindValue(row.entry.runId);
        // The run counts as stored if its row is there now, whoever wrote it; otherwise the
        // insert's error is reported.
        if (check.exec() && check.next() && check.value(0).toLongLong() > 0)
            return true;
    }
    return fail(error, what, why);
}

QStringList PlantRecord::tableStatements(bool sqlServer)
{
    return statements(sqlServer ? PlantRecordSql::sqlServer() : PlantRecordSql::postgres());
}

bool PlantRecord::createTable(QString *error)
{
    if (!open(error))
        return false;
    for (const QString &statement : tableStatements(m_sqlServer)) {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(statement))
            return fail(error, QStringLiteral("Cannot make the table %1").arg(kTable),
                        query.lastError().text());
    }
    return true;
}

bool PlantRecord::search(const QString &label, int limit, std::vector<PlantRow> *rows,
                         QString *error)
{
    rows->clear();
    if (!open(error))
        return false;
    QStringList columns;
    for (const PlantColumn &column : plantColumns())
        columns << selected(m_sqlServer, column);
    const QString list = columns.join(QStringLiteral(", "));
    // The two databases limit rows at opposite ends of the statement: TOP (?) comes before the
    // label's placeholder, LIMIT ? after it. The binding below must follow suit.
    const QString sql =
        m_sqlServer
            ? QStringLiteral("SELECT TOP (?) %1 FROM %2 WHERE label = ? ORDER BY start_time DESC")
                  .arg(list, kTable)
            : QStringLiteral("SELECT %1 FROM %2 WHERE label = ? ORDER BY start_time DESC LIMIT ?")
                  .arg(list, kTable);
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    const QString what =
        QStringLiteral("Cannot search the plant record for the label \"%1\"").arg(label);
    if (!query.prepare(sql))
        return fail(error, what, query.lastError().text());
    // Keeps the limit between 0 and kSearchLimit: -3 becomes 0 and 5000 becomes 1000.
    const qlonglong count = qBound(0, limit, kSearchLimit);
    if (m_sqlServer) {
        query.addBindValue(count);
        query.addBindValue(label);
    } else {
        query.addBindValue(label);
        query.addBindValue(count);
    }
    if (!query.exec())
        return fail(error, what, query.lastError().text());
    const std::vector<PlantColumn> &all = plantColumns();
    while (query.next()) {
        PlantRow row;
        // Column i of the result is plantColumns()[i], because the select list was built in that
        // order.
        for (std::size_t i = 0; i < all.size(); ++i)
            setColumnText(&row, all[i], textOf(all[i], query.value(int(i))));
        rows->push_back(row);
    }
    // next() gives false at the end and also on an error, so the two are told apart here. Rows
    // read before an error stay in *rows; the caller must go by the result.
    if (query.lastError().isValid())
        return fail(error, what, query.lastError().text());
    return true;
}

bool PlantRecord::labelPassedBefore(const QString &label, bool *passed, QString *error)
{
    *passed = false;
    if (!open(error))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    const QString what =
        QStringLiteral("Cannot look up the label \"%1\" in the plant record").arg(label);
    if (!query.prepare(
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE label = ? AND job = ? AND result = ?")
                .arg(kTable)))
        return fail(error, what, query.lastError().text());
    query.addBindValue(label);
    query.addBindValue(kUpdateJob);
    query.addBindValue(kPassedResult);
    // COUNT(*) gives one row even when nothing matches, so an unknown label is an answer (*passed
    // false, result true) and not an error.
    if (!query.exec() || !query.next())
        return fail(error, what, query.lastError().text());
    *passed = query.value(0).toLongLong() > 0;
    return true;
}

namespace PlantRecordSync
{
namespace
{
// Sends rows through record until the attempt's time is up; the run ids it stored go to
// *sent. A row the database refuses while it still answers is skipped (it stays pending and
// is named); a lost connection ends the batch.
void sendRows(PlantRecord *record, const std::vector<PlantRow> &rows, QStringList *sent,
              PlantSendOutcome *outcome)
{
    // Started before open(), so the time spent on signing in counts toward the batch's limit.
    QElapsedTimer attempt;
    attempt.start();
    QString error;
    if (!record->open(&error)) {
        outcome->warnings << error;
        return;
    }
    outcome->reached = true;
    for (const PlantRow &row : rows) {
        // Looked at between rows only: an insert already running is not cut short here. If four
        // rows take 5 seconds, the fifth and later ones stay pending with one warning.
        if (attempt.elapsed() >= PlantRecord::kAttemptLimitSeconds * TimeText::kMsPerSecond) {
            outcome->warnings << QStringLiteral("The plant record took more than %1 s; the other "
                                                "rows wait for the next run")
                                     .arg(PlantRecord::kAttemptLimitSeconds);
            return;
        }
        if (record->insert(row, &error)) {
            *sent << row.entry.runId;
            continue;
        }
        outcome->warnings << error;
        // Tells one refused row from a lost database. ping() queries over the connection already
        // open: if that fails, the remaining rows are not tried; if it answers, the loop goes on
        // to the next row.
        if (!record->ping(nullptr))
            return; // the database went away
    }
}
} // namespace

PlantSendOutcome sendPending(const QString &connection, const QString &historyPath)
{
    PlantSendOutcome outcome;
    QByteArray bytes;
    QString error;
    {
        // The lock covers the reading alone. The rows are parsed and sent from the copy in bytes,
        // so a slow database does not keep other runs from writing their history.
        HistoryLock lock(historyPath);
        if (!lock.take(&error)) {
            outcome.warnings << QStringLiteral("Cannot read the plant record's pending rows %1: %2")
                                    .arg(PendingJournal::pathFor(historyPath), error);
            return outcome;
        }
        if (!PendingJournal::readLocked(historyPath, &bytes, &error)) {
            outcome.warnings << error;
            return outcome;
        }
    }
    const PendingJournal::Contents contents = PendingJournal::parse(bytes);
    outcome.unreadable = contents.unreadable;
    if (contents.unreadable > 0)
        outcome.warnings << QStringLiteral("%1 line(s) of %2 are not rows of the plant record; "
                                           "they are kept as they are")
                                .arg(contents.unreadable)
                                .arg(PendingJournal::pathFor(historyPath));
    QStringList sent;
    if (!contents.rows.empty()) {
        PlantRecord record(connection);
        sendRows(&record, contents.rows, &sent, &outcome);
    } else {
        PlantRecord record(connection);
        outcome.reached = record.open(&error);
        if (!outcome.reached)
            outcome.warnings << error;
    }
    outcome.sent = int(sent.size());
    outcome.sentRunIds = sent;
    // Counts against the rows that were read: 7 read and 5 stored leaves 2. Rows added by another
    // run since then are not in it.
    outcome.pending = int(contents.rows.size()) - outcome.sent;
    if (sent.isEmpty())
        return outcome;
    // Taken anew, as the journal may have grown meanwhile; removal goes by the run ids sent, not
    // by the earlier copy.
    HistoryLock lock(historyPath);
    if (!lock.take(&error) || !PendingJournal::removeLocked(historyPath, sent, &error)) {
        // The rows stay in the journal and go again; the database stores each once.
        outcome.warnings << error;
    }
    return outcome;
}

bool keepRun(const QString &historyPath, const HistoryEntry &entry, QStringList *warnings)
{
    HistoryLock lock(historyPath);
    QString error;
    if (!lock.take(&error)) {
        *warnings << QStringLiteral("Cannot add the run to the history %1: %2")
                         .arg(QDir::toNativeSeparators(historyPath), error);
        return false;
    }
    // One lock covers both writes. A failed history line is only a warning and does not stop the
    // journal; the result speaks for the journal alone.
    if (!HistoryFile::appendLocked(historyPath, entry, &error))
        *warnings << error;
    if (PendingJournal::appendLocked(historyPath, plantRow(entry), &error))
        return true;
    *warnings << error;
    return false;
}

PlantSendOutcome recordRun(const QString &connection, const QString &historyPath,
                           const HistoryEntry &entry)
{
    const PlantRow row = plantRow(entry);
    QStringList warnings;
    // An empty path skips keepRun() altogether. Otherwise its lock is released on return, so that
    // sendPending() can take the same lock.
    const bool journaled = !historyPath.isEmpty() && keepRun(historyPath, entry, &warnings);
    PlantSendOutcome outcome;
    if (journaled) {
        outcome = sendPending(connection, historyPath);
        // The whole journal was sent, so other rows may have gone while this one was refused; its
        // id in the list decides.
        outcome.runSent = outcome.sentRunIds.contains(entry.runId);
    } else {
        // Nowhere to wait: one direct attempt.
        PlantRecord record(connection);
        QString error;
        outcome.runSent = record.insert(row, &error);
        outcome.reached = outcome.runSent;
        outcome.sent = outcome.runSent ? 1 : 0;
        if (outcome.runSent)
            outcome.sentRunIds << entry.runId;
        if (!outcome.runSent)
            outcome.warnings << error + QStringLiteral(" (the row could not be kept for later)");
    }
    // sendPending()'s result replaced the whole outcome, so keepRun()'s warnings were held apart
    // and now go in front.
    outcome.warnings = warnings + outcome.warnings;
    return outcome;
}
} // namespace PlantRecordSync
