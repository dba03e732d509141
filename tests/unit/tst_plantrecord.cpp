// The plant record without a database: the connection string check (a password is refused
// and never repeated), the password added only for the ODBC manager, and the pending journal
// beside the history.

#include "record/HistoryFile.h"
#include "record/PendingJournal.h"
#include "record/PlantConnection.h"
#include "record/PlantRecord.h"
#include "record/PlantRecordTask.h"
#include "record/PlantRow.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
// With a UUID as runId this is a row that the journal reads back equal. The line break in the
// reason and the umlaut in the operator's name are there to test that a row survives being stored
// as one line of text.
PlantRow sampleRow(const QString &runId, const QString &label)
{
    PlantRow row;
    row.entry.runId = runId;
    row.entry.start = QStringLiteral("2026-03-05T09:07:02+01:00");
    row.entry.end = QStringLiteral("2026-03-05T09:07:44+01:00");
    row.entry.job = QStringLiteral("update");
    row.entry.firmwareWrite = QStringLiteral("yes");
    row.entry.firmwareSize = QStringLiteral("131072");
    row.entry.result = QStringLiteral("OK");
    row.entry.exitCode = QStringLiteral("0");
    row.entry.reason = QStringLiteral("two\nlines");
    row.entry.label = label;
    row.station = QStringLiteral("line-3");
    row.operatorName = QStringLiteral("jörg");
    return row;
}
} // namespace

class TestPlantRecord : public QObject
{
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void passwordOnlyForTheManager();
    void journal();
    void tableStatements();
    void task_data();
    void task();
};

void TestPlantRecord::check_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<bool>("accepted");
    // A piece of the expected refusal, looked for without regard to case; accepted rows leave it
    // empty.
    QTest::addColumn<QString>("reasonHolds");
    QTest::newRow("DSN") << "DSN=PlantRecord" << true << "";
    QTest::newRow("driver string")
        << "Driver={PostgreSQL Unicode};Server=db1;Port=5432;Database=plant;Uid=station;" << true
        << "";
    // Within braces a ; does not end the value and }} stands for one }, so the server here is
    // a;b}c.
    QTest::newRow("braced value with ; and }}")
        << "Driver={SQL Server};Server={a;b}}c};Trusted_Connection=yes" << true << "";
    QTest::newRow("empty") << "  " << false << "empty";
    QTest::newRow("no source") << "Server=db1;Database=plant" << false << "no DSN";
    QTest::newRow("PWD") << "DSN=PlantRecord;PWD=Sekret42" << false << "password";
    // The braces make Sek;ret42 one value. Splitting at every ; would turn ret42} into an entry of
    // its own, which could then show up in the refusal. The reason also has to name the
    // environment variable that takes the password instead.
    QTest::newRow("Password, braced")
        << "Driver={x};Password={Sek;ret42}" << false << "GATEWAY_PLANT_RECORD_PASSWORD";
    // Keys are compared without regard to case or to the blanks around them.
    QTest::newRow("pwd, blanks") << "dsn=a; pwd = Sekret42 " << false << "PWD";
    QTest::newRow("unclosed brace") << "DSN={Sekret42" << false << "not closed";
    // Entries are counted from 1, so the stray text is entry 2. The refusal gives its number and
    // not its words, which may be a piece of a password.
    QTest::newRow("not KEY=VALUE") << "DSN=a;Sekret42" << false << "entry 2";
    QTest::newRow("twice") << "DSN=a;dsn=b" << false << "twice";
    QTest::newRow("control character") << "DSN=a\n" << false << "control";
    QTest::newRow("double quote") << "DSN=a\" --history \"x" << false << "double quote";
}

// A refusal says why and never repeats the password, not even in part.
void TestPlantRecord::check()
{
    QFETCH(QString, connection);
    QFETCH(bool, accepted);
    QFETCH(QString, reasonHolds);
    QString reason;
    QCOMPARE(PlantConnection::check(connection, &reason), accepted);
    if (accepted)
        return;
    QVERIFY2(reason.contains(reasonHolds, Qt::CaseInsensitive), qPrintable(reason));
    QVERIFY2(!reason.contains(QStringLiteral("Sekret")), qPrintable(reason));
    // The braced password Sek;ret42 does not contain "Sekret", so its tail is looked for
    // separately.
    QVERIFY2(!reason.contains(QStringLiteral("ret42")), qPrintable(reason));
    // What an edit box keeps of a string refused for its password.
    const QString kept = PlantConnection::withoutPasswordParts(connection);
    // The second condition waives the check for a string from which parts gets no entries at all.
    QVERIFY2(!kept.contains(QStringLiteral("ret42")) || PlantConnection::parts(connection).empty(),
             qPrintable(kept));
}

void TestPlantRecord::passwordOnlyForTheManager()
{
    const QString connection = QStringLiteral("Driver={PostgreSQL Unicode};Server=db1;Uid=st");
    // A password inherited from the environment would spoil the next comparison; with none set,
    // withPassword returns the string as it is.
    qunsetenv("GATEWAY_PLANT_RECORD_PASSWORD");
    QCOMPARE(PlantConnection::withPassword(connection), connection);
    qputenv("GATEWAY_PLANT_RECORD_PASSWORD", "a;b}c");
    const QString full = PlantConnection::withPassword(connection);
    // The ; in the password calls for braces, and its } is doubled within them: a;b}c becomes
    // {a;b}}c}. The next check undoes both and finds the key in lower case.
    QCOMPARE(full, connection + QStringLiteral(";PWD={a;b}}c}"));
    QCOMPARE(PlantConnection::value(full, QStringLiteral("pwd")), QStringLiteral("a;b}c"));
    QCOMPARE(PlantConnection::describe(connection), QStringLiteral("server db1"));
    // The call is given only the message, so the variable must still be set here for the password
    // to be recognised in it.
    QCOMPARE(PlantConnection::withoutPassword(QStringLiteral("login a;b}c refused")),
             QStringLiteral("login (hidden) refused"));
    // The environment belongs to the whole process, so the password must not stay set for the
    // tests that run after this one.
    qunsetenv("GATEWAY_PLANT_RECORD_PASSWORD");
}

// Rows wait in the journal in order; taking some out keeps the others, rows added meanwhile
// and a line that is not a row; the file goes when the last row left.
void TestPlantRecord::journal()
{
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.csv"));
    const QString ids[] = {QStringLiteral("00000000-0000-4000-8000-000000000001"),
                           QStringLiteral("00000000-0000-4000-8000-000000000002"),
                           QStringLiteral("00000000-0000-4000-8000-000000000003")};
    // Quotes, SQL marks and letters beyond ASCII are plain data to the journal and must come back
    // unchanged.
    const QString label = QStringLiteral("SN \"7\"; DROP TABLE device_runs; -- Größe");
    QString error;
    // Taken before the first call of a Locked function and held until the test returns, so all
    // reading and rewriting of the journal happens under one lock.
    HistoryLock lock(history);
    QVERIFY2(lock.take(&error), qPrintable(error));
    for (const QString &id : ids)
        QVERIFY2(PendingJournal::appendLocked(history, sampleRow(id, label), &error),
                 qPrintable(error));
    // Written past PendingJournal on purpose, to plant a line that its parser cannot read.
    QFile journal(PendingJournal::pathFor(history));
    QVERIFY(journal.open(QIODevice::Append));
    QVERIFY(journal.write("{not a row\n") > 0);
    journal.close();

    QByteArray bytes;
    QVERIFY(PendingJournal::readLocked(history, &bytes, &error));
    PendingJournal::Contents contents = PendingJournal::parse(bytes);
    // The broken line is counted and skipped; it neither stops the parsing nor costs one of the
    // three good rows.
    QCOMPARE(contents.rows.size(), std::size_t(3));
    QCOMPARE(contents.unreadable, 1);
    QCOMPARE(contents.rows[1], sampleRow(ids[1], label));

    // Taking out the first and the third row at once shows that removal goes by run id and not by
    // position.
    QVERIFY(PendingJournal::removeLocked(history, {ids[0], ids[2]}, &error));
    QVERIFY(PendingJournal::readLocked(history, &bytes, &error));
    contents = PendingJournal::parse(bytes);
    QCOMPARE(contents.rows.size(), std::size_t(1));
    QCOMPARE(contents.rows[0].entry.runId, ids[1]);
    QVERIFY(bytes.endsWith("{not a row\n"));

    // A row that the database could not take (not a UUID) is not a row of the journal.
    PlantRow bad = sampleRow(QStringLiteral("SN-1"), label);
    QVERIFY(!checkPlantRow(bad, &error));
    QVERIFY2(error.contains(QStringLiteral("run_id")), qPrintable(error));
    // PendingJournal::line still writes the bad row as text, so it is parseLine that has to turn
    // it away.
    QVERIFY(!PendingJournal::parseLine(PendingJournal::line(bad), &bad));

    // The journal still holds the second row and the broken line, and either would keep the file
    // alive. Starting afresh lets the next removal take out the very last row.
    QFile::remove(PendingJournal::pathFor(history));
    QVERIFY(PendingJournal::appendLocked(history, sampleRow(ids[0], label), &error));
    QVERIFY(PendingJournal::removeLocked(history, {ids[0]}, &error));
    QVERIFY(!QFile::exists(PendingJournal::pathFor(history)));
    // A journal that does not exist reads as success with no bytes, so a caller need not ask first
    // whether the file is there.
    QVERIFY(PendingJournal::readLocked(history, &bytes, &error));
    QVERIFY(bytes.isEmpty());
}

// Both definitions name every column of the row, in the row's order, with run_id the key.
void TestPlantRecord::tableStatements()
{
    for (const bool sqlServer : {false, true}) {
        const QStringList statements = PlantRecord::tableStatements(sqlServer);
        QCOMPARE(statements.size(), 2);
        const QString table = statements.front();
        QVERIFY(!table.contains(QStringLiteral("--")));
        qsizetype at = 0;
        for (const PlantColumn &column : plantColumns()) {
            // Each search starts at the column found before, so a column out of order gives -1 and
            // fails. The line break in front and the blank behind the name keep it from matching
            // inside a longer name.
            const qsizetype found =
                table.indexOf(QRegularExpression(QStringLiteral("\\n%1 ").arg(column.name)), at);
            QVERIFY2(found > at, qPrintable(column.name));
            at = found;
        }
        QVERIFY(table.contains(QRegularExpression(QStringLiteral("\\nrun_id +\\w+ +PRIMARY KEY"))));
        QVERIFY(statements.back().contains(QStringLiteral("device_runs_label")));
    }
}

void TestPlantRecord::task_data()
{
    QTest::addColumn<int>("jobMs");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<int>("outcome");
    QTest::newRow("answers within the limit") << 0 << false << int(PlantAnswer::Outcome::Done);
    // 3000 ms is far beyond the 200 ms that task() allows, so this outcome can come from the limit
    // alone.
    QTest::newRow("no answer within the limit")
        << 3000 << false << int(PlantAnswer::Outcome::TimedOut);
    QTest::newRow("cancelled") << 3000 << true << int(PlantAnswer::Outcome::Cancelled);
}

// One answer for each start, on the owner's thread; a job left behind (time limit, cancel)
// is dropped when it ends, even after its owner has gone.
void TestPlantRecord::task()
{
    QFETCH(int, jobMs);
    QFETCH(bool, cancelled);
    QFETCH(int, outcome);
    auto task = std::make_unique<PlantRecordTask>();
    std::vector<PlantAnswer> answers;
    // Connected before the start, so that no answer can be missed; every answer is collected,
    // which lets the test notice one too many.
    connect(task.get(), &PlantRecordTask::finished,
            [&answers](const PlantAnswer &answer) { answers.push_back(answer); });
    task->start(
        QStringLiteral("Driver={PostgreSQL Unicode};Server=db1;Database=plant"),
        [jobMs](const QString &connection) {
            // jobMs is captured by value, so the job needs nothing from the task or its owner if
            // it outlives them.
            std::this_thread::sleep_for(std::chrono::milliseconds(jobMs));
            PlantAnswer answer;
            answer.outcome = PlantAnswer::Outcome::Done;
            answer.message = connection;
            return answer;
        },
        std::chrono::milliseconds(200));
    QVERIFY(task->isRunning());
    if (cancelled)
        task->cancel();
    // The wait of 2000 ms is shorter than the 3000 ms job, so an answer that arrives in time for
    // those rows cannot be the job's own.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t(1), 2000);
    QCOMPARE(int(answers.at(0).outcome), outcome);
    QVERIFY(!task->isRunning());
    // The message shows the 200 ms limit as 0.2 s and names the server and the database, but not
    // the driver.
    if (outcome == int(PlantAnswer::Outcome::TimedOut))
        QCOMPARE(answers.at(0).message,
                 QStringLiteral("The plant record (server db1, database plant) did not answer "
                                "within 0.2 s: the server may be off or out of reach, or a "
                                "firewall holds the connection. Check the server's name and "
                                "port, or ask the database's administrator."));
    // The further wait of 3000 + 200 ms lasts beyond the job's end, so a late answer would raise
    // the count to two in the last check.
    if (jobMs > 0) {
        task.reset(); // the job is still running
        QTest::qWait(jobMs + 200);
    }
    QCOMPARE(answers.size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestPlantRecord)
#include "tst_plantrecord.moc"
