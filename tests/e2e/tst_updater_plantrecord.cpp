// The updater with --plant-record against a real PostgreSQL server (started for this test
// alone by support/with-plant-database.sh) and simulated gateways on pseudo-terminals: every
// history line has its one row, a database that is away changes no verdict, and the password
// shows nowhere.

#include "PlantDatabase.h"
#include "ProgramRun.h"
#include "SimGateway.h"
#include "TestFiles.h"
#include "command/ProjectLayout.h"
#include "record/HistoryFile.h"
#include "record/PendingJournal.h"
#include "record/PlantConnection.h"
#include "record/PlantRecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{
constexpr int kRunTimeoutMs = 120000;
constexpr int kImageSize = 6000;
const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");
const QStringList kOk{"INIT: OK", "FIRMWARE: OK", "PROJECT: OK"};

// GATEWAY_PROGRAM_DIR must be defined by the build as a string literal: the compiler joins it to
// the text after it, so the path is fixed at compile time.
QString updaterProgram()
{
    return QStringLiteral(GATEWAY_PROGRAM_DIR "/Ser_52813_Update");
}

using PlantDatabase::connection;

// One project folder for one or more runs, removed with its contents when the object goes out of
// scope. The history's path is not handed to the updater: the tests expect the file under
// ProjectLayout's name in the folder that also holds the firmware image.
struct Project {
    QTemporaryDir dir;
    QString firmware, bin, history, log;
    Project()
    {
        QDir(dir.path()).mkpath(ProjectLayout::kBinFolderName);
        firmware = dir.filePath(ProjectLayout::kFirmwareImageName);
        // The slash at the end lets the image name be appended directly below, and the updater
        // gets the folder in the same form.
        bin = dir.filePath(ProjectLayout::kBinFolderName) + QLatin1Char('/');
        history = dir.filePath(ProjectLayout::kHistoryFileName);
        log = dir.filePath(QStringLiteral("update.log"));
        writeFile(firmware, testPattern(kImageSize, 5));
        writeFile(bin + ProjectLayout::kProjectImageName, kBank);
    }
    // The options come first, then the seven parameters of an update: port, the four words,
    // firmware, bin. Each value is its own list element and no shell is involved, so quotes,
    // spaces and semicolons in a label or a connection string need no escaping. --events is needed
    // by endEvent(), which reads the JSON lines on standard output.
    QStringList arguments(const QString &port, const QString &label, const QString &record) const
    {
        return QStringList{
            "--console", "--events", "--log", log,  "--label", label, "--plant-record",
            record,      port,       "FW",    "FR", "PW",      "PR",  firmware,
            bin};
    }
};

// A file that cannot be opened or read gives a warning, not a failed test, so callers compare the
// number of entries with the runs they made. When opening fails, the reader is skipped and the
// warning carries the path with an empty reason.
std::vector<HistoryEntry> historyOf(const QString &path)
{
    std::vector<HistoryEntry> entries;
    QFile file(path);
    QString error;
    if (!file.open(QIODevice::ReadOnly) || !HistoryFile::read(file.readAll(), &entries, &error))
        qWarning("history %s: %s", qPrintable(path), qPrintable(error));
    return entries;
}

// Asks the server from the test's own process, so the answer does not depend on what an updater
// said about its sending. A failed search gives only a warning; the callers notice it by the rows
// that are missing.
std::vector<PlantRow> rowsOf(const QString &label)
{
    PlantRecord record(connection());
    std::vector<PlantRow> rows;
    QString error;
    if (!record.search(label, PlantRecord::kSearchLimit, &rows, &error))
        qWarning("%s", qPrintable(error));
    return rows;
}

// The last line of standard output as JSON. Trimming drops the final newline, which would
// otherwise make the last element empty. Text that is not a JSON object gives an empty object, so
// a missing end event shows up as an empty string in the caller's comparison.
QJsonObject endEvent(const QString &out)
{
    const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
    return QJsonDocument::fromJson(lines.last().toUtf8()).object();
}

// Each history line has exactly one row, with the same values.
void compareWithRecord(const std::vector<HistoryEntry> &lines)
{
    // An empty list passes this loop, which is why callers check the number of lines first. A
    // failed check returns from this function only; the test is then marked as failed, but its
    // caller goes on.
    for (const HistoryEntry &line : lines) {
        QVERIFY(!line.runId.isEmpty());
        const std::vector<PlantRow> rows = rowsOf(line.label);
        // Rows are matched by run id, as a label may belong to several runs. A count of 0 means a
        // row was lost, 2 that it was sent twice.
        const auto same = std::count_if(rows.begin(), rows.end(), [&](const PlantRow &row) {
            return row.entry.runId == line.runId;
        });
        QCOMPARE(int(same), 1);
        for (const PlantRow &row : rows) {
            if (row.entry.runId == line.runId)
                QCOMPARE(HistoryFile::fields(row.entry), HistoryFile::fields(line));
        }
    }
}
} // namespace

// Qt Test runs the slots in the order declared here, and m_outputs grows from one to the next.
// labelAsTypedPasswordNowhere() searches what has been gathered up to then, so a slot whose output
// it is to cover must stand above it.
class TestUpdaterPlantRecord : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void eightUpdatersOneDamaged();
    void serverAwayMidBatch();
    void labelAsTypedPasswordNowhere();
    void wrongServer_data();
    void wrongServer();
    void refusedBeforeThePort();

private:
    QStringList m_outputs; // everything the updaters printed, searched for the password
};

// A skip or failure here keeps all the other slots from running. No pseudo-terminal is a limit of
// the machine and skips; no connection fails, so that a start without the script does not pass for
// a good run.
void TestUpdaterPlantRecord::initTestCase()
{
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    if (connection().isEmpty())
        QFAIL("PLANT_TEST_CONNECTION is not set: run this test through "
              "tests/support/with-plant-database.sh (CTest does)");
    QVERIFY2(QFile::exists(updaterProgram()), "Ser_52813_Update is not built");
    // The updater makes the table itself, before any run needs it, which tests
    // --create-record-table on the way.
    const ProgramRun made = runProgram(
        updaterProgram(), {"--console", "--plant-record", connection(), "--create-record-table"},
        kRunTimeoutMs);
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    m_outputs << made.out << made.err;
}

// Eight updaters at once into one project's history, three rounds, one gateway damaged: its
// runs are "failed" in the history and in the record, every other run "OK".
void TestUpdaterPlantRecord::eightUpdatersOneDamaged()
{
    constexpr int kStations = 8;
    constexpr int kRounds = 3;
    constexpr int kDamaged = 5;
    Project project;
    // The simulators live through all rounds, so the damaged one stays at the same station, while
    // the updater processes are new in each round. QProcess can be neither copied nor moved, hence
    // the pointers.
    std::vector<std::unique_ptr<SimGateway>> sims;
    for (int i = 0; i < kStations; ++i) {
        sims.push_back(std::make_unique<SimGateway>());
        const QStringList options =
            i == kDamaged ? QStringList{"--flip-byte-at", "4100"} : QStringList();
        QVERIFY2(sims.back()->start(options), qPrintable(sims.back()->error()));
    }
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < kStations; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            // start() does not wait for the run to end, so the eight overlap and compete for one
            // history file. Waiting in this loop would run them one after another. The labels are
            // distinct: station 5 in round 2 is "ST5-R2".
            runs.back()->start(updaterProgram(),
                               project.arguments(sims[i]->portName(),
                                                 QStringLiteral("ST%1-R%2").arg(i).arg(round),
                                                 connection()));
        }
        for (int i = 0; i < kStations; ++i) {
            QVERIFY(runs[i]->waitForFinished(kRunTimeoutMs));
            const QString out = QString::fromUtf8(runs[i]->readAllStandardOutput());
            const QString err = QString::fromUtf8(runs[i]->readAllStandardError());
            m_outputs << out << err;
            QVERIFY2(runs[i]->exitCode() == (i == kDamaged ? 1 : 0), qPrintable(err));
            const QJsonObject end = endEvent(out);
            QCOMPARE(end.value("event").toString(), QStringLiteral("end"));
            // Expected of the damaged station too: a run that fails with exit code 1 still has its
            // row sent.
            QVERIFY2(end.value("record").toString() == QLatin1String("sent"), qPrintable(err));
        }
    }
    const std::vector<HistoryEntry> lines = historyOf(project.history);
    // 8 stations in 3 rounds make 24 lines; fewer would mean that updaters writing at once lost
    // some.
    QCOMPARE(int(lines.size()), kStations * kRounds);
    compareWithRecord(lines);
    for (const HistoryEntry &line : lines) {
        const bool damaged = line.label.startsWith(QStringLiteral("ST%1-").arg(kDamaged));
        QCOMPARE(line.result, damaged ? QStringLiteral("failed") : QStringLiteral("OK"));
        QCOMPARE(rowsOf(line.label).front().entry.result, line.result);
    }
    // With every row sent, no journal of waiting rows may be left beside the history.
    QVERIFY(!QFile::exists(PendingJournal::pathFor(project.history)));
}

// The server stopped in the middle of a batch and started again: the verdicts stay, the
// rows wait, then go with the next run (and --send-pending finds nothing left), none lost,
// none twice.
void TestUpdaterPlantRecord::serverAwayMidBatch()
{
    Project project;
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // All runs share one project and one simulator, so the rows that wait after one run are there
    // for the next to find.
    const auto run = [&](int i) {
        ProgramRun done = runProgram(
            updaterProgram(),
            project.arguments(sim.portName(), QStringLiteral("BATCH-%1").arg(i), connection()),
            kRunTimeoutMs);
        m_outputs << done.out << done.err;
        return done;
    };
    for (int i = 0; i < 2; ++i) {
        const ProgramRun done = run(i);
        QCOMPARE(done.exitCode, 0);
        QCOMPARE(endEvent(done.out).value("record").toString(), QStringLiteral("sent"));
    }
    QVERIFY(PlantDatabase::control("stop"));
    for (int i = 2; i < 5; ++i) {
        const ProgramRun done = run(i);
        QCOMPARE(done.exitCode, 0);
        const QJsonObject end = endEvent(done.out);
        QCOMPARE(end.value("result").toString(), QStringLiteral("OK"));
        QCOMPARE(end.value("record").toString(), QStringLiteral("pending"));
        // The count includes the run's own row: runs 2, 3 and 4 report 1, 2 and 3 waiting.
        QCOMPARE(end.value("recordPending").toInt(), i - 1);
        QVERIFY2(done.err.contains(
                     QStringLiteral("Warning: Cannot reach the plant record (server 127.0.0.1")),
                 qPrintable(done.err));
    }
    QVERIFY(readAll(project.log).contains("waits in"));
    QVERIFY(PlantDatabase::control("start"));
    // This run has to send its own row and the three that waited, which brings the count back to
    // 0.
    const ProgramRun back = run(5);
    QCOMPARE(back.exitCode, 0);
    QCOMPARE(endEvent(back.out).value("record").toString(), QStringLiteral("sent"));
    QCOMPARE(endEvent(back.out).value("recordPending").toInt(), 0);
    const ProgramRun again =
        runProgram(updaterProgram(),
                   {"--console", "--plant-record", connection(), "--send-pending", project.history},
                   kRunTimeoutMs);
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains(QStringLiteral("0 row(s)")), qPrintable(again.out));
    const std::vector<HistoryEntry> lines = historyOf(project.history);
    // Two runs before the stop, three during it and one after.
    QCOMPARE(int(lines.size()), 6);
    compareWithRecord(lines);
    QVERIFY(!QFile::exists(PendingJournal::pathFor(project.history)));
}

// A label with quotes, semicolons and other scripts is stored as typed; nothing the updater
// printed or wrote holds the password.
void TestUpdaterPlantRecord::labelAsTypedPasswordNowhere()
{
    Project project;
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // The label holds characters with a meaning in CSV, in SQL and in connection strings, and
    // letters outside ASCII. Had its text run as a statement, the table would be gone and the
    // search below would find no row.
    const QString label = QStringLiteral("SN 'x'; \"y\"; DROP TABLE device_runs; -- Größe 试");
    const ProgramRun done = runProgram(
        updaterProgram(), project.arguments(sim.portName(), label, connection()), kRunTimeoutMs);
    m_outputs << done.out << done.err;
    QCOMPARE(done.exitCode, 0);
    const std::vector<PlantRow> rows = rowsOf(label);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].entry.label, label);

    const QByteArray password = PlantConnection::password().toUtf8();
    // Checked first because QByteArray::contains() is true for an empty argument: a password that
    // is not set would look like one that was printed.
    QVERIFY(!password.isEmpty());
    for (const QString &output : m_outputs)
        QVERIFY2(!output.toUtf8().contains(password), "the password in the updater's output");
    // Walks the whole project folder, hidden files and bin included, so the history, the log and
    // whatever else the run left there are searched.
    QDirIterator files(project.dir.path(), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QVERIFY2(!readAll(path).contains(password), qPrintable(path));
    }
}

// Each row changes one key of the working connection string; "named" is the text the warning must
// then contain.
void TestUpdaterPlantRecord::wrongServer_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("named");
    QTest::newRow("no server on the port") << "Port"
                                           << "1"
                                           << "server 127.0.0.1:1";
    QTest::newRow("no such database") << "Database"
                                      << "elsewhere"
                                      << "database elsewhere";
}

// A wrong server or database: a warning that names it, the verdict and exit code as they
// would be without the record.
void TestUpdaterPlantRecord::wrongServer()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, named);
    QString wrong = connection();
    // Replaces the key's value up to the next semicolon and leaves the rest: "Port=5000;" becomes
    // "Port=1;". The match is case-sensitive, and a key that is not in the string would leave the
    // connection working, so the keys must be spelled as connection() spells them.
    wrong.replace(QRegularExpression(key + QStringLiteral("=[^;]*")),
                  key + QLatin1Char('=') + value);
    Project project;
    // A good and a damaged gateway in turn, to show that the lost record neither turns exit code 0
    // into an error nor hides a 1.
    for (const bool damaged : {false, true}) {
        SimGateway sim;
        QVERIFY2(sim.start(damaged ? QStringList{"--flip-byte-at", "4100"} : QStringList()),
                 qPrintable(sim.error()));
        const ProgramRun done = runProgram(
            updaterProgram(), project.arguments(sim.portName(), QStringLiteral("SN-wrong"), wrong),
            kRunTimeoutMs);
        m_outputs << done.out << done.err;
        QCOMPARE(done.exitCode, damaged ? 1 : 0);
        QVERIFY2(done.err.contains(named), qPrintable(done.err));
        QCOMPARE(endEvent(done.out).value("record").toString(), QStringLiteral("pending"));
    }
    // Both runs have their history line although neither row reached a server.
    QCOMPARE(int(historyOf(project.history).size()), 2);
}

// A connection string with a password is refused before the port opens, without repeating it.
void TestUpdaterPlantRecord::refusedBeforeThePort()
{
    Project project;
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    const ProgramRun done = runProgram(
        updaterProgram(),
        project.arguments(sim.portName(), QStringLiteral("SN-1"), connection() + ";Pwd=Geheim-99"),
        kRunTimeoutMs);
    QCOMPARE(done.exitCode, 3);
    QVERIFY2(done.err.contains(QStringLiteral("GATEWAY_PLANT_RECORD_PASSWORD")),
             qPrintable(done.err));
    // Looks for the first part only, so a message that repeats the password cut short is caught as
    // well.
    QVERIFY(!done.err.contains(QStringLiteral("Geheim")));
    QVERIFY(!QFile::exists(project.history));
    sim.stop();
    // Neither count can be negative, so a sum of 0 means no frame of either kind arrived.
    QCOMPARE(sim.readFrames() + sim.writeFrames(), 0);
}

// No GUI application is needed: the updaters run with --console, and the waitFor calls of QProcess
// work without a running event loop.
QTEST_GUILESS_MAIN(TestUpdaterPlantRecord)
#include "tst_updater_plantrecord.moc"
