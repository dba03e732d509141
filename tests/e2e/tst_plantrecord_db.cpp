// The plant record against a real PostgreSQL server through unixODBC, the driver a plant
// uses and Qt's QODBC: run by support/with-plant-database.sh, which starts a server for this
// test alone and gives its connection string (PLANT_TEST_CONNECTION) and password
// (GATEWAY_PLANT_RECORD_PASSWORD, in the environment only).

#include "PlantDatabase.h"
#include "base/TimeText.h"
#include "record/HistoryFile.h"
#include "record/PendingJournal.h"
#include "record/PlantConnection.h"
#include "record/PlantRecord.h"
#include "record/RunFacts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

namespace
{
using PlantDatabase::connection;

// Builds an entry through the same historyEntry() call whatever the result. The result text only
// selects the exit code and reason: OK gives 0 and no reason, anything else gives 1 and a reason.
// Each call takes a new run id, so two entries with the same label are still two different runs.
HistoryEntry sampleEntry(const QString &label, const QString &result = QStringLiteral("OK"))
{
    RunFacts facts;
    // Local time with its offset, whole seconds: as the history writes it.
    facts.start = QDateTime::currentDateTime().addDays(-1);
    // Building the time from hour, minute and 7 also sets the milliseconds to zero. Without that
    // the start would carry a fraction that the whole-second text cannot hold.
    facts.start.setTime(QTime(facts.start.time().hour(), facts.start.time().minute(), 7));
    facts.end = facts.start.addSecs(42);
    facts.version = QStringLiteral("Ver. 1.100");
    facts.port = QStringLiteral("/dev/ttyUSB0");
    facts.firmwareWrite = facts.projectWrite = true;
    facts.files = {{QStringLiteral("sim52813.sim"), 131072, QString(64, QLatin1Char('a'))},
                   {QStringLiteral("bank.bin"), 10, QString(64, QLatin1Char('b'))}};
    facts.hasFirmware = facts.hasProject = true;
    facts.protectionKnown = true;
    facts.protectionWord = 0x5AA55AA5;
    facts.exitCode = result == QLatin1String("OK") ? 0 : 1;
    // The line break inside the reason is deliberate: it must survive both the history file and
    // the database column.
    facts.reason = facts.exitCode == 0 ? QString() : QStringLiteral("a byte differs\nat 0x1004");
    facts.label = label;
    facts.runId = newRunId();
    return historyEntry(facts);
}

// Searches over a connection of its own, so it sees what is really stored and not the state of the
// object that inserted it. A failed search only logs a warning; the caller's row count then fails.
// Counts compared through this function must stay within kSearchLimit.
std::vector<PlantRow> rowsOf(const QString &label)
{
    PlantRecord record(connection());
    std::vector<PlantRow> rows;
    QString error;
    if (!record.search(label, PlantRecord::kSearchLimit, &rows, &error))
        qWarning("%s", qPrintable(error));
    return rows;
}
} // namespace

// The tests share one table and delete nothing from it, so each uses labels of its own and counts
// only the rows under them. A new test needs a label that no other uses. The test that stops the
// server starts it again before it ends, as the one after it needs the server too.
class TestPlantRecordDb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void storedAsTyped_data();
    void storedAsTyped();
    void storedOnce();
    void dataSourceName();
    void unreachable_data();
    void unreachable();
    void serverAwayAndBack();
    void eightSendersOneJournal();
};

// Fails, and does not skip, when no connection is given, so a wrongly started run cannot pass for
// a successful one. The driver and the connection string are checked before the first use of the
// server, which gives each cause its own message.
void TestPlantRecordDb::initTestCase()
{
    if (connection().isEmpty())
        QFAIL("PLANT_TEST_CONNECTION is not set: run this test through "
              "tests/support/with-plant-database.sh (CTest does)");
    QString error;
    QVERIFY2(PlantRecord::driverAvailable(&error), qPrintable(error));
    QVERIFY2(PlantConnection::check(connection(), &error), qPrintable(error));
    PlantRecord record(connection());
    QVERIFY2(record.createTable(&error), qPrintable(error));
    QVERIFY2(record.createTable(&error), qPrintable(error)); // a second time changes nothing
    QVERIFY2(record.ping(&error), qPrintable(error));
}

// The labels hold characters that mean something to a layer below: quotes and semicolons in SQL, a
// question mark as a parameter marker, braces and PWD= in an ODBC connection string. The emoji
// lies outside the 16-bit range and takes two QChar units.
void TestPlantRecordDb::storedAsTyped_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("result");
    QTest::newRow("plain") << "SN-0001"
                           << "OK";
    QTest::newRow("quotes and semicolons") << "SN 'a'; \"b\"; DROP TABLE device_runs; --"
                                           << "failed";
    QTest::newRow("non-ASCII") << QStringLiteral("Gerät №7 – 测试 🙂") << "OK";
    QTest::newRow("question mark, braces") << "?{}?;PWD=x"
                                           << "OK";
}

// Every column comes back as the history wrote it; the label exactly as typed.
void TestPlantRecordDb::storedAsTyped()
{
    QFETCH(QString, label);
    QFETCH(QString, result);
    PlantRow row = plantRow(sampleEntry(label, result));
    QString error;
    PlantRecord record(connection());
    QVERIFY2(record.insert(row, &error), qPrintable(error));
    const std::vector<PlantRow> rows = rowsOf(label);
    // Exactly one row also shows that the search matched the label as plain text, whatever
    // punctuation it holds.
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(HistoryFile::fields(rows[0].entry), HistoryFile::fields(row.entry));
    QCOMPARE(rows[0].station, row.station);
    QCOMPARE(rows[0].operatorName, row.operatorName);
    QCOMPARE(rows[0].recordVersion, 1);
    // The label has only this one row, so the answer depends on its result alone: a failed run
    // must not count as passed.
    bool passed = false;
    QVERIFY2(record.labelPassedBefore(label, &passed, &error), qPrintable(error));
    QCOMPARE(passed, result == QLatin1String("OK"));
}

// run_id is the key: a row sent again (by this station or another) is stored once; rows come
// newest first.
void TestPlantRecordDb::storedOnce()
{
    const QString label = QStringLiteral("SN-once");
    const PlantRow older = plantRow(sampleEntry(label));
    PlantRow newer = plantRow(sampleEntry(label, QStringLiteral("failed")));
    // Both entries are made moments apart and their seconds are fixed at 7, so their starts would
    // normally be equal. Moving one 60 seconds later gives the newest-first order something to
    // sort by. The time is parsed and written again through isoTime to keep the history's format.
    newer.entry.start =
        TimeText::isoTime(QDateTime::fromString(older.entry.start, Qt::ISODate).addSecs(60));
    PlantRecord record(connection());
    QString error;
    // Each row goes in twice, interleaved. The repeated insert must report success as well, since
    // a sender has to be able to treat a row that is already stored as delivered.
    for (const PlantRow *row :
         std::initializer_list<const PlantRow *>{&older, &newer, &older, &newer})
        QVERIFY2(record.insert(*row, &error), qPrintable(error));
    // A separate PlantRecord stands for another station sending the same run.
    PlantRecord other(connection());
    QVERIFY2(other.insert(older, &error), qPrintable(error));
    const std::vector<PlantRow> rows = rowsOf(label);
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[0].entry.runId, newer.entry.runId);
    QCOMPARE(rows[1].entry.runId, older.entry.runId);
}

// A DSN (here a user DSN in the file unixODBC reads from ODBCINI) with the password from the
// environment.
void TestPlantRecordDb::dataSourceName()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("odbc.ini"));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Server, port and database are copied from the test's own connection string, so the data
    // source leads to the same server. The file holds no user and no password: the user goes into
    // the connection string below.
    const QString text = QStringLiteral("[PlantTest]\nDriver=PostgreSQL Unicode\nServername=%1\n"
                                        "Port=%2\nDatabase=%3\nCommLog=0\n")
                             .arg(PlantConnection::value(connection(), QStringLiteral("Server")),
                                  PlantConnection::value(connection(), QStringLiteral("Port")),
                                  PlantConnection::value(connection(), QStringLiteral("Database")));
    QVERIFY(file.write(text.toUtf8()) > 0);
    // Closing writes out what QFile still buffers, so the driver manager finds the whole file when
    // it reads it.
    file.close();
    const QByteArray old = qgetenv("ODBCINI");
    qputenv("ODBCINI", QFile::encodeName(ini));
    const QString dsn = QStringLiteral("DSN=PlantTest;Uid=%1")
                            .arg(PlantConnection::value(connection(), QStringLiteral("Uid")));
    QString error;
    QVERIFY2(PlantConnection::check(dsn, &error), qPrintable(error));
    PlantRecord record(dsn);
    // The result is kept and tested only after ODBCINI is put back, because a failing QVERIFY2
    // returns from the function at once and would leave the variable pointing into a directory
    // about to be deleted.
    const bool reached = record.ping(&error);
    qputenv("ODBCINI", old);
    QVERIFY2(reached, qPrintable(error));
}

// Each row spoils one part of a working connection string and gives the text by which the message
// must identify it.
void TestPlantRecordDb::unreachable_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("named");
    QTest::newRow("no server on the port") << "Port"
                                           << "1"
                                           << "server 127.0.0.1:1";
    QTest::newRow("no such database") << "Database"
                                      << "nowhere"
                                      << "database nowhere";
}

// A message names the database and the cause, never the password.
void TestPlantRecordDb::unreachable()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, named);
    QString wrong = connection();
    // Replaces the key's value up to the next semicolon and leaves the rest alone: with the first
    // row, Port=5433;Database=x would become Port=1;Database=x.
    wrong.replace(QRegularExpression(key + QStringLiteral("=[^;]*")),
                  key + QLatin1Char('=') + value);
    PlantRecord record(wrong);
    QString error;
    QElapsedTimer took;
    took.start();
    QVERIFY(!record.ping(&error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot reach the plant record")), qPrintable(error));
    QVERIFY2(error.contains(named), qPrintable(error));
    QVERIFY2(!error.contains(PlantConnection::password()), "the message holds the password");
    // Twice the limit of one attempt, converted to milliseconds, leaves room for slow machines
    // while still catching a connection attempt that hangs.
    QVERIFY2(took.elapsed() < 2 * PlantRecord::kAttemptLimitSeconds * 1000, "no time limit");
}

// The server away: the runs' history lines are written and their rows wait in the journal;
// back again: the next send takes them all, each once, and the journal is gone.
void TestPlantRecordDb::serverAwayAndBack()
{
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.csv"));
    const QString label = QStringLiteral("SN-away");
    QString error;
    // A first run with the server up goes straight through and leaves no journal, so whatever is
    // pending later comes from the outage alone.
    PlantSendOutcome outcome =
        PlantRecordSync::recordRun(connection(), history, sampleEntry(label));
    QVERIFY2(outcome.runSent, qPrintable(outcome.warnings.join('\n')));
    QVERIFY(!QFile::exists(PendingJournal::pathFor(history)));

    QVERIFY(PlantDatabase::control("stop"));
    // recordRun still takes each run while the server is away, and the pending count grows 1, 2,
    // 3: a failed attempt adds its own row and drops none of the earlier ones.
    for (int i = 0; i < 3; ++i) {
        outcome = PlantRecordSync::recordRun(connection(), history, sampleEntry(label));
        QVERIFY(!outcome.runSent);
        QCOMPARE(outcome.pending, i + 1);
        QVERIFY(!outcome.warnings.isEmpty());
        QVERIFY2(outcome.warnings.front().contains(QStringLiteral("server 127.0.0.1")),
                 qPrintable(outcome.warnings.front()));
    }
    QVERIFY(PlantDatabase::control("start"));
    outcome = PlantRecordSync::recordRun(connection(), history, sampleEntry(label));
    QVERIFY2(outcome.runSent, qPrintable(outcome.warnings.join('\n')));
    // The three waiting rows and this run's own row.
    QCOMPARE(outcome.sent, 4);
    QCOMPARE(outcome.pending, 0);
    QVERIFY(!QFile::exists(PendingJournal::pathFor(history)));

    std::vector<HistoryEntry> lines;
    QFile file(history);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(HistoryFile::read(file.readAll(), &lines, &error));
    // One run before the outage, three during it and one after: the history has a line for each,
    // sent or not.
    QCOMPARE(lines.size(), std::size_t(5));
    std::vector<PlantRow> rows = rowsOf(label);
    QCOMPARE(rows.size(), lines.size());
    // Rows are matched by run id and not by position, because the search returns them newest first
    // while the history holds them in the order written. Comparing all the fields shows that the
    // detour through the journal changed nothing.
    for (const HistoryEntry &line : lines) {
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const PlantRow &row) {
            return row.entry.runId == line.runId;
        });
        QVERIFY(found != rows.end());
        QCOMPARE(HistoryFile::fields(found->entry), HistoryFile::fields(line));
    }
}

// Eight stations' runs sending one shared journal at once: every row stored once, the
// journal empty at the end.
void TestPlantRecordDb::eightSendersOneJournal()
{
    constexpr int kSenders = 8;
    constexpr int kRowsEach = 5;
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.csv"));
    const QString label = QStringLiteral("SN-eight");
    QString error;
    {
        // appendLocked is called with the history lock already held, so it is taken once for all
        // 40 rows. The inner block ends the lock's life before the senders start, as they work on
        // the same journal.
        HistoryLock lock(history);
        QVERIFY(lock.take(&error));
        for (int i = 0; i < kSenders * kRowsEach; ++i)
            QVERIFY(PendingJournal::appendLocked(history, plantRow(sampleEntry(label)), &error));
    }
    std::vector<std::thread> senders;
    // Sized before the threads start and not resized afterwards. Each thread writes only its own
    // element, so the results need no mutex.
    std::vector<PlantSendOutcome> outcomes(kSenders);
    // The index is captured by value because the loop changes it while the threads run. The other
    // captures are references to locals that stay alive until every thread is joined.
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back(
            [&, i] { outcomes[i] = PlantRecordSync::sendPending(connection(), history); });
    // All threads are joined before the first check. Joining makes their results visible here, and
    // a QVERIFY2 that returned earlier would destroy a running std::thread, which ends the
    // program.
    for (std::thread &sender : senders)
        sender.join();
    // Only reaching the server is required of each sender. How the 40 rows are divided among the
    // eight is left open, since it depends on timing.
    for (const PlantSendOutcome &outcome : outcomes)
        QVERIFY2(outcome.reached, qPrintable(outcome.warnings.join('\n')));
    QCOMPARE(int(rowsOf(label).size()), kSenders * kRowsEach);
    QVERIFY(!QFile::exists(PendingJournal::pathFor(history)));
}

QTEST_GUILESS_MAIN(TestPlantRecordDb)
#include "tst_plantrecord_db.moc"
