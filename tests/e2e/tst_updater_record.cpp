// What the updater records of a run, read as a program and a person read it: the events of
// --events parsed line by line, the history line of each run (also eight at once into one
// file), and --find over ports where one gateway answers.

#include "ProgramRun.h"
#include "SimGateway.h"
#include "TestFiles.h"
#include "base/Version.h"
#include "bootloader/FrameProtocol.h"
#include "command/ProjectLayout.h"
#include "record/HistoryFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace
{
// This ceiling is passed to each wait for the updater to finish, and it also bounds the loops that
// poll its log, so a hung run fails its test instead of blocking the suite.
constexpr int kRunTimeoutMs = 120000;
// The stop cases depend on this length: the signal goes out about half a second after the first
// sign of writing and must still find the transfer under way.
constexpr int kImageSize = 20000; // about 6 s of writing at 115200 baud
// The whole content of the project image that Project writes. The tests hash this same constant to
// get the checksum they expect in events and history.
const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");

// GATEWAY_PROGRAM_DIR must be defined by the build as a string literal, because it is joined to
// the program name at compile time.
QString updaterProgram()
{
    return QStringLiteral(GATEWAY_PROGRAM_DIR "/Ser_52813_Update");
}

// Gives 64 lower-case hex digits. The comparisons are case-sensitive, so the updater has to record
// its checksums in lower case too.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A project folder with its bin folder and bank.bin, and a firmware image beside it.
struct Project {
    // Owns the folder on disk and removes it on destruction, so a Project has to outlive the
    // process that works in it.
    QTemporaryDir dir;
    // Full paths inside dir. The history and log files are only named here; the constructor does
    // not create them, so a test can take their existence as the updater's doing.
    QString firmware, bin, history, log;
    // The bytes written to the firmware file, kept so that a test can compute the expected
    // checksum without reading the file back.
    QByteArray image;
    // Tests that need no long transfer pass 256 to keep the run short. The default size leaves
    // time to interrupt the writing.
    explicit Project(int imageSize = kImageSize)
    {
        QDir(dir.path()).mkpath(ProjectLayout::kBinFolderName);
        firmware = dir.filePath(ProjectLayout::kFirmwareImageName);
        // The trailing slash is part of the value: the image name is appended directly to it
        // below, and the updater receives the folder in this form.
        bin = dir.filePath(ProjectLayout::kBinFolderName) + QLatin1Char('/');
        history = dir.filePath(QStringLiteral("history.csv"));
        log = dir.filePath(QStringLiteral("update.log"));
        image = testPattern(imageSize, 3);
        writeFile(firmware, image);
        writeFile(bin + ProjectLayout::kProjectImageName, kBank);
    }
    // Builds the positional arguments in the order port, job words, firmware file, bin folder.
    // With jobs "FW FR PW PR" the split gives four words and the list has seven entries. The words
    // must be separated by single spaces, since a double space would add an empty argument.
    QStringList parameters(const QString &port, const QString &jobs) const
    {
        return QStringList{port} + jobs.split(QLatin1Char(' ')) + QStringList{firmware, bin};
    }
    // Opens the file afresh on each call, so a polling loop sees the log grow. A log that does not
    // exist yet reads as empty text, which lets the loop start before the updater has created it.
    QString logText() const
    {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// Open failures and parse failures both come back through error. Callers pass in an empty string
// and require it to be still empty, so a missing history fails the test with a reason instead of
// looking like an empty one.
std::vector<HistoryEntry> readHistory(const QString &path, QString *error)
{
    std::vector<HistoryEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return entries;
    }
    HistoryFile::read(file.readAll(), &entries, error);
    return entries;
}

// Every line of standard output as a JSON object; a line that is not one fails the test.
QList<QJsonObject> eventsOf(const QByteArray &out, QString *bad)
{
    QList<QJsonObject> events;
    // Output that ends in a newline yields an empty last piece, which is skipped along with any
    // blank line. A missing final newline therefore goes unnoticed here, and events() checks for
    // it separately.
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // Valid JSON is not enough: an array on a line is refused as well. Parsing stops at the
        // first bad line and returns the events before it, so callers must look at bad before they
        // trust the list.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            *bad = QString::fromUtf8(line);
            return events;
        }
        events << document.object();
    }
    return events;
}

// The ISO format keeps both the milliseconds and the UTC offset of the text. A missing or
// malformed time gives an invalid QDateTime, which is why callers test isValid().
QDateTime timeOf(const QJsonObject &event)
{
    return QDateTime::fromString(event.value("time").toString(), Qt::ISODateWithMs);
}
} // namespace

// Each test starts the real updater as a separate process against a simulated gateway, then
// examines what it left behind: output streams, exit code, log and history. Qt Test runs the
// private slots in order and calls a slot once for each row that its _data partner supplies.
class TestUpdaterRecord : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void events_data();
    void events();
    void historyWhere_data();
    void historyWhere();
    void unwritableHistory();
    void windowRun_data();
    void windowRun();
    void readSettingsEvents();
    void eightRunsOneHistory();
    void oneVersionOneTimeFormat();
    void find_data();
    void find();
};

// A skip here skips the whole class, which suits a machine that offers no pseudo terminals. A
// missing updater program is a failure instead, so a broken build cannot pass as a skipped test.
void TestUpdaterRecord::initTestCase()
{
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(QFile::exists(updaterProgram()), "Ser_52813_Update is not built");
}

// The status column holds the final three lines. They are compared as a whole with the end event
// and with standard error, and one by one with the status events seen on the way.
void TestUpdaterRecord::events_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<bool>("stop"); // SIGTERM once the firmware is being written
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QStringList>("options"); // the updater's, besides the record's
    QTest::newRow("whole update") << QStringList() << false << 0
                                  << QStringList{"INIT: OK", "FIRMWARE: OK", "PROJECT: OK"}
                                  << QStringList();
    QTest::newRow("whole update, fast and changed-only")
        << QStringList() << false << 0 << QStringList{"INIT: OK", "FIRMWARE: OK", "PROJECT: OK"}
        << QStringList{"--fast", "--changed-only"};
    // The altered byte shows up when the firmware is read back, so the run ends with exit code 1
    // and the project part is never begun: its line still says Waiting.
    QTest::newRow("failed: a byte stored wrongly")
        << QStringList{"--flip-byte-at", "4100"} << false << 1
        << QStringList{"INIT: OK", "FIRMWARE: Error After Read", "PROJECT: Waiting..."}
        << QStringList();
    // The status lines freeze where the signal caught them, so FIRMWARE still reads as in progress
    // in the final status, and the exit code is 2 rather than 1.
    QTest::newRow("stopped while writing")
        << QStringList{"--baud", "115200"} << true << 2
        << QStringList{"INIT: OK", "FIRMWARE: Write in Progress...", "PROJECT: Waiting..."}
        << QStringList();
}

// Every line a whole JSON object, in the order start, status..., progress..., end; the text
// on standard error; the history line beside the project.
void TestUpdaterRecord::events()
{
    QFETCH(QStringList, simOptions);
    QFETCH(bool, stop);
    QFETCH(int, exitCode);
    QFETCH(QStringList, status);
    QFETCH(QStringList, options);
    // Decides further down whether blocks events are allowed at all and whether the block counts
    // must be filled in or left out.
    const bool changedOnly = options.contains(QStringLiteral("--changed-only"));

    Project project;
    SimGateway sim;
    QVERIFY2(sim.start(simOptions), qPrintable(sim.error()));
    // Quotes, a comma and a non-ASCII letter in one label: it must survive JSON escaping in the
    // start event, CSV quoting in the history, and the text encoding of both.
    const QString label = QStringLiteral("SN-\"0815\", Gerät");
    // The process is handled directly here rather than through runProgram, because the stop row
    // needs its process id and has to act while it runs.
    QProcess process;
    process.start(updaterProgram(),
                  QStringList{"--console", "--events", "--label", label, "--log", project.log} +
                      options + project.parameters(sim.portName(), "FW FR PW PR"));
    QVERIFY(process.waitForStarted());
    if (stop) {
        QDeadlineTimer deadline(kRunTimeoutMs);
        // The loop also ends when the updater exits early, so a failed start does not cost the
        // full timeout. QTest::qWait keeps the event loop turning, which lets QProcess notice that
        // exit.
        while (!project.logText().contains(QStringLiteral("Writing firmware:")) &&
               !deadline.hasExpired() && process.state() == QProcess::Running)
            QTest::qWait(20);
        QTest::qWait(500); // well inside the transfer
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    }
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray out = process.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());

    QString bad;
    const QList<QJsonObject> events = eventsOf(out, &bad);
    QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("not a JSON object: ") + bad));
    // Closes the gap left by eventsOf, which would accept a last line without its newline.
    QVERIFY(out.endsWith('\n'));
    // A start, an end and at least one event between them, so first() and last() below are two
    // different events.
    QVERIFY(events.size() >= 3);

    const QJsonObject start = events.first();
    QCOMPARE(start.value("event").toString(), QStringLiteral("start"));
    QCOMPARE(start.value("version").toString(), ProgramVersion::kText);
    QCOMPARE(start.value("job").toString(), QStringLiteral("update"));
    QCOMPARE(start.value("port").toString(), sim.portName());
    QCOMPARE(start.value("label").toString(), label);
    // The order is fixed: the firmware image comes first and the project image second.
    const QJsonArray files = start.value("files").toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(0).toObject().value("name").toString(), QStringLiteral("sim52813.sim"));
    QCOMPARE(files.at(0).toObject().value("size").toInteger(), kImageSize);
    QCOMPARE(files.at(0).toObject().value("sha256").toString(), sha256(project.image));
    QCOMPARE(files.at(1).toObject().value("sha256").toString(), sha256(kBank));

    const QJsonObject end = events.last();
    QCOMPARE(end.value("event").toString(), QStringLiteral("end"));
    // The default of -1 matters: a missing exitCode would otherwise read as 0 and pass in the
    // successful rows.
    QCOMPARE(end.value("exitCode").toInt(-1), exitCode);
    // The exit code is the index into this list: 0 gives OK, 1 gives failed, 2 gives stopped. A
    // row with any other code would need a longer list.
    const QStringList results{"OK", "failed", "stopped"};
    QCOMPARE(end.value("result").toString(), results.at(exitCode));
    QStringList endStatus;
    for (const QJsonValue &line : end.value("status").toArray())
        endStatus << line.toString();
    QCOMPARE(endStatus, status);
    QCOMPARE(end.value("protectionWord").toString(), QStringLiteral("0x00000000"));
    QCOMPARE(end.value("backupFolder").toString(), QString());
    QVERIFY(end.value("durationMs").toInteger() > 0);
    // A successful run leaves the reason empty. Otherwise the reason in the event must also appear
    // in the text on standard error, so that program and person are told the same thing.
    if (exitCode == 0)
        QCOMPARE(end.value("reason").toString(), QString());
    else
        QVERIFY2(err.contains(end.value("reason").toString()), qPrintable(err));

    // Between them: status changes and progress, every one with its time.
    QStringList seen;
    // Stays invalid until the first progress event, so the spacing check has nothing to measure
    // for that one.
    QDateTime lastProgress;
    int progressLines = 0;
    int blocksEvents = 0;
    int blocksWritten = 0;
    QDateTime previous = timeOf(start);
    QVERIFY(previous.isValid());
    // The updater inherits this test's environment, so its times must carry the same local offset
    // as the clock here.
    QCOMPARE(previous.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
    // Skips the start and the end event: with five events, i runs over 1, 2 and 3. The condition
    // is written as i + 1 < size to leave out the last index.
    for (qsizetype i = 1; i + 1 < events.size(); ++i) {
        const QJsonObject &event = events.at(i);
        const QString kind = event.value("event").toString();
        const QDateTime time = timeOf(event);
        // Times may repeat but never go back. Two events within the same millisecond carry equal
        // times, so the comparison must accept equality.
        QVERIFY2(time.isValid() && time >= previous, qPrintable(event.value("time").toString()));
        previous = time;
        if (kind == QLatin1String("status")) {
            QVERIFY(QStringList({"INIT", "FIRMWARE", "PROJECT"})
                        .contains(event.value("line").toString()));
            // Puts line and text together in the form of the status column, for example "FIRMWARE:
            // OK", so that both can be compared directly below.
            seen << event.value("line").toString() + QStringLiteral(": ") +
                        event.value("text").toString();
            continue;
        }
        if (kind == QLatin1String("blocks")) {
            // Once a region, and only from a changed-only run.
            QVERIFY(changedOnly);
            // Adds up the written blocks of the regions. The total must match blocksWritten in the
            // end event.
            blocksWritten += event.value("written").toInt();
            ++blocksEvents;
            continue;
        }
        QCOMPARE(kind, QStringLiteral("progress"));
        ++progressLines;
        // With the default of -1, an event that lacks its percent fails the range check instead of
        // passing as 0.
        const int percent = event.value("percent").toInt(-1);
        QVERIFY(percent >= 0 && percent <= 100);
        QVERIFY(!event.value("phase").toString().isEmpty());
        QVERIFY2(event.value("text").toString().startsWith(event.value("phase").toString()),
                 qPrintable(event.value("text").toString()));
        // Exactly six upper-case hex digits: 0x00100A matches, while 0x100A and 0x00100a do not.
        QVERIFY(QRegularExpression(QStringLiteral("^0x[0-9A-F]{6}$"))
                    .match(event.value("address").toString())
                    .hasMatch());
        // At most ten a second.
        if (lastProgress.isValid())
            QVERIFY2(lastProgress.msecsTo(time) >= 100 - 1,
                     qPrintable(event.value("time").toString()));
        // The limit above leaves one millisecond for rounding: a gap of 99 ms passes and 98 ms
        // fails. The time is kept only for progress events, so status events in between do not
        // affect the spacing.
        lastProgress = time;
    }
    QVERIFY(progressLines > 0);
    // Waiting is the state a line has before its part begins, so no status event has to announce
    // it. Each other final line must have been seen as an event.
    for (const QString &line : status) {
        if (!line.endsWith(QLatin1String("Waiting...")))
            QVERIFY2(seen.contains(line), qPrintable(seen.join(u'|')));
    }
    // The usual text went to standard error.
    QVERIFY2(err.contains(status.join(u'\n')), qPrintable(err));

    // The history beside the project's bin folder.
    QString error;
    const std::vector<HistoryEntry> history = readHistory(project.history, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Must come before front() below, which is not allowed on an empty vector. QCOMPARE leaves the
    // function when it fails.
    QCOMPARE(history.size(), std::size_t(1));
    const HistoryEntry &entry = history.front();
    QCOMPARE(entry.port, sim.portName());
    QCOMPARE(entry.job, QStringLiteral("update"));
    // The four job columns are joined so that one comparison covers them all. Each must read
    // "yes", also for parts that the run never reached.
    QCOMPARE(entry.firmwareWrite + entry.firmwareRead + entry.projectWrite + entry.projectRead,
             QStringLiteral("yesyesyesyes"));
    QCOMPARE(entry.firmware, QStringLiteral("sim52813.sim"));
    QCOMPARE(entry.firmwareSize, QString::number(kImageSize));
    QCOMPARE(entry.firmwareSha256, sha256(project.image));
    QCOMPARE(entry.projectSha256, sha256(kBank));
    QCOMPARE(entry.protectionWord, QStringLiteral("0x00000000"));
    QCOMPARE(entry.result, end.value("result").toString());
    QCOMPARE(entry.exitCode, QString::number(exitCode));
    // The reason is compared with the end event rather than with a fixed text, so the two records
    // of one run cannot drift apart.
    QCOMPARE(entry.reason, end.value("reason").toString());
    QCOMPARE(entry.label, label);
    // A changed-only run's blocks: the device was blank, so every one was written.
    QCOMPARE(blocksEvents, changedOnly ? 2 : 0);
    // An ordinary run must carry the field with an explicit null. If the field were left out,
    // value() would return an undefined value, for which isNull() is false, and this check would
    // fail.
    QCOMPARE(end.value("blocksWritten").isNull(), !changedOnly);
    QCOMPARE(entry.blocksWritten,
             changedOnly ? QString::number(end.value("blocksWritten").toInt()) : QString());
    QCOMPARE(entry.blocksAlreadyRight, changedOnly ? QStringLiteral("0") : QString());
    if (changedOnly)
        QCOMPARE(end.value("blocksWritten").toInt(), blocksWritten);
    // The history keeps whole seconds only, so a short run can start and end at the same recorded
    // time; hence the check for not later rather than for earlier.
    const QDateTime started = QDateTime::fromString(entry.start, Qt::ISODate);
    const QDateTime ended = QDateTime::fromString(entry.end, Qt::ISODate);
    QVERIFY2(started.isValid() && ended.isValid() && started <= ended,
             qPrintable(entry.start + QLatin1Char(' ') + entry.end));
}

// The form column picks both the simulator's behaviour and the updater's arguments. The rows pair
// forms with and without --history to show which runs leave a line, and in which file.
void TestUpdaterRecord::historyWhere_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("named");    // --history FILE given
    QTest::addColumn<QString>("where"); // "project", "named" or "" (none kept)
    QTest::addColumn<QString>("job");
    QTest::newRow("update: the project's") << "update" << false << "project"
                                           << "update";
    QTest::newRow("update, --history: that file") << "update" << true << "named"
                                                  << "update";
    QTest::newRow("backup alone: none") << "backup" << false << ""
                                        << "backup";
    QTest::newRow("backup alone, --history") << "backup" << true << "named"
                                             << "backup";
    QTest::newRow("compare: the project's") << "compare" << false << "project"
                                            << "compare";
    QTest::newRow("no port: none") << "absent" << false << ""
                                   << "update";
    // The port opened, nothing answered: a line, without a protection word.
    QTest::newRow("no boot loader: the project's") << "dead" << false << "project"
                                                   << "update";
}

void TestUpdaterRecord::historyWhere()
{
    QFETCH(QString, form);
    QFETCH(bool, named);
    QFETCH(QString, where);
    QFETCH(QString, job);

    Project project(256);
    QTemporaryDir elsewhere;
    // The space in the name is deliberate: the path has to reach the updater as one argument and
    // be used unchanged.
    const QString namedHistory = elsewhere.filePath(QStringLiteral("line 3.csv"));
    SimGateway sim;
    // The simulator is started for the "absent" form as well, but that run is given a path where
    // no port exists.
    QVERIFY2(sim.start(form == QLatin1String("dead") ? QStringList{"--dead"} : QStringList()),
             qPrintable(sim.error()));
    QStringList arguments{"--console"};
    if (named)
        arguments << "--history" << namedHistory;
    const QString backup = elsewhere.filePath(QStringLiteral("backup"));
    if (form == QLatin1String("backup"))
        arguments << "--backup" << backup << sim.portName();
    else if (form == QLatin1String("compare"))
        arguments << "--compare" << project.parameters(sim.portName(), "FW NO PW NO");
    else if (form == QLatin1String("absent"))
        arguments << project.parameters(elsewhere.filePath(QStringLiteral("no-such-port")),
                                        "FW FR PW PR");
    else
        arguments << project.parameters(sim.portName(), "FW FR PW PR");
    const ProgramRun run = runProgram(updaterProgram(), arguments, kRunTimeoutMs);
    // Any of the three verdicts will do here, since some forms are bound to fail. The actual code
    // is compared with the history line below.
    QVERIFY2(run.exitCode >= 0 && run.exitCode <= 2, qPrintable(run.err));
    // Standard error must not mention the history at all, so a run that keeps no line also gives
    // no warning about it.
    QVERIFY2(!run.err.contains(QStringLiteral("history")), qPrintable(run.err));

    // Both places are checked in every row, so a line written to the wrong file fails just like a
    // missing one.
    QCOMPARE(QFileInfo::exists(project.history), where == QLatin1String("project"));
    QCOMPARE(QFileInfo::exists(namedHistory), where == QLatin1String("named"));
    QVERIFY(!QFileInfo::exists(project.history + QStringLiteral(".lock")));
    if (where.isEmpty())
        return;
    QString error;
    const std::vector<HistoryEntry> history =
        readHistory(where == QLatin1String("named") ? namedHistory : project.history, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(history.size(), std::size_t(1));
    QCOMPARE(history.front().job, job);
    QCOMPARE(history.front().exitCode, QString::number(run.exitCode));
    // Without an answering boot loader the word was never read, so its column stays empty instead
    // of showing a zero value that could pass for a real reading.
    QCOMPARE(history.front().protectionWord,
             form == QLatin1String("dead") ? QString() : QStringLiteral("0x00000000"));
    // A backup alone sends no firmware image, so that checksum stays empty and the backup folder
    // is recorded in native separators.
    if (form == QLatin1String("backup")) {
        QCOMPARE(history.front().backupFolder, QDir::toNativeSeparators(backup));
        QCOMPARE(history.front().firmwareSha256, QString());
    }
}

// A history that cannot be written is a warning; the run's verdict and exit code stay.
void TestUpdaterRecord::unwritableHistory()
{
    Project project(256);
    QTemporaryDir elsewhere;
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // The parent folder does not exist, so the file cannot be opened for writing. Unlike a
    // read-only file, this also holds when the tests run as root.
    const QString history = elsewhere.filePath(QStringLiteral("missing/history.csv"));
    const ProgramRun run =
        runProgram(updaterProgram(),
                   QStringList{"--console", "--history", history, "--log", project.log} +
                       project.parameters(sim.portName(), "FW FR PW PR"),
                   kRunTimeoutMs);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.endsWith(QStringLiteral("INIT: OK\nFIRMWARE: OK\nPROJECT: OK\n")),
             qPrintable(run.out));
    const QString warning = QStringLiteral("Warning: Cannot add the run to the history ") +
                            QDir::toNativeSeparators(history);
    // The warning must be the very first text on standard error. It is looked for in the log as
    // well, so it survives when nobody watched the console.
    QVERIFY2(run.err.startsWith(QStringLiteral("Ser_52813_Update: ") + warning),
             qPrintable(run.err));
    QVERIFY2(project.logText().contains(warning), qPrintable(project.logText()));
}

void TestUpdaterRecord::windowRun_data()
{
    QTest::addColumn<bool>("stop"); // SIGTERM while the firmware is being written
    QTest::addColumn<QString>("result");
    QTest::newRow("whole update") << false << "OK";
    QTest::newRow("stopped while writing") << true << "stopped";
}

// The configurator's own run, in the window: its line is in the project's history as soon as
// the run has ended, while the window still shows the result.
void TestUpdaterRecord::windowRun()
{
    QFETCH(bool, stop);
    QFETCH(QString, result);
    // Only the stop row needs a transfer long enough to interrupt; the other one finishes sooner
    // with 256 bytes.
    Project project(stop ? kImageSize : 256);
    SimGateway sim;
    QVERIFY2(sim.start(stop ? QStringList{"--baud", "115200"} : QStringList()),
             qPrintable(sim.error()));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the updater open its window on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(updaterProgram(), QStringList{"--log", project.log, "--label", "W1"} +
                                        project.parameters(sim.portName(), "FW FR PW PR"));
    QVERIFY(process.waitForStarted());
    QDeadlineTimer deadline(kRunTimeoutMs);
    // The stop row waits for writing to begin, the other for the outcome line in the log.
    const QString awaited = stop ? QStringLiteral("Writing firmware:") : QStringLiteral("Outcome:");
    while (!project.logText().contains(awaited) && !deadline.hasExpired() &&
           process.state() == QProcess::Running)
        QTest::qWait(20);
    if (stop) {
        QTest::qWait(500);
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
    } else {
        // The outcome in the log does not prove that the history line is already on disk, so its
        // file is awaited for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(project.history), 10000);
        QCOMPARE(process.state(), QProcess::Running); // the window stays with its result
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        QVERIFY(process.waitForFinished(kRunTimeoutMs));
    }
    QString error;
    const std::vector<HistoryEntry> history = readHistory(project.history, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(history.size(), std::size_t(1));
    QCOMPARE(history.front().result, result);
    // Holds in the unstopped row too: closing the window by signal after the run must leave the
    // exit code of the run itself and must not add a second line.
    QCOMPARE(history.front().exitCode, QString::number(process.exitCode()));
    QCOMPARE(history.front().label, QStringLiteral("W1"));
    QCOMPARE(history.front().protectionWord, QStringLiteral("0x00000000"));
}

// A settings read with --events: standard output holds the events alone, the settings go
// to standard error with the rest of the text.
void TestUpdaterRecord::readSettingsEvents()
{
    SimGateway sim;
    QTemporaryDir dir;
    const QString bank = dir.filePath(QStringLiteral("bank.bin"));
    // Ten bytes of settings padded with 118 zeros to 128 bytes, placed in the simulated device
    // before the run so that there is something to read.
    QVERIFY(writeFile(bank, QByteArray::fromHex("040000007D0AF4F43F02") + QByteArray(118, '\0')));
    QVERIFY2(sim.start(SimGateway::loadOption(MemoryMap::kProjectSpan.first, bank)),
             qPrintable(sim.error()));
    const ProgramRun run =
        runProgram(updaterProgram(), QStringList{"--events", "--read-settings", sim.portName()},
                   kRunTimeoutMs);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QString bad;
    // This is what proves that the events stand alone: a settings line on standard output would
    // not parse as a JSON object and would end up in bad.
    const QList<QJsonObject> events = eventsOf(run.out.toUtf8(), &bad);
    QVERIFY2(bad.isEmpty(), qPrintable(bad));
    QVERIFY(events.size() >= 2);
    QCOMPARE(events.first().value("job").toString(), QStringLiteral("read settings"));
    QCOMPARE(events.last().value("event").toString(), QStringLiteral("end"));
    QCOMPARE(events.last().value("result").toString(), QStringLiteral("OK"));
    QVERIFY2(run.err.contains(QStringLiteral("PROFI_ID=125\n")), qPrintable(run.err));
}

// Eight updaters at once, one history: eight whole lines, none lost.
void TestUpdaterRecord::eightRunsOneHistory()
{
    constexpr int kRuns = 8;
    QTemporaryDir shared;
    const QString history = shared.filePath(QStringLiteral("history.csv"));
    // Held by pointer because a QProcess can be neither copied nor moved into a vector. The
    // vectors are destroyed in reverse order, so the processes go before their project folders and
    // gateways.
    std::vector<std::unique_ptr<SimGateway>> sims;
    std::vector<std::unique_ptr<Project>> projects;
    std::vector<std::unique_ptr<QProcess>> runs;
    // All eight are started before the first one is awaited; waiting inside this loop would run
    // them one after another and test no contention.
    for (int i = 0; i < kRuns; ++i) {
        sims.push_back(std::make_unique<SimGateway>());
        QVERIFY2(sims.back()->start(), qPrintable(sims.back()->error()));
        projects.push_back(std::make_unique<Project>(256));
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(updaterProgram(),
                           QStringList{"--console", "--history", history, "--label",
                                       QStringLiteral("unit, %1").arg(i)} +
                               projects.back()->parameters(sims.back()->portName(), "NO NO PW PR"));
    }
    for (int i = 0; i < kRuns; ++i) {
        QVERIFY(runs[i]->waitForFinished(kRunTimeoutMs));
        QCOMPARE(runs[i]->exitCode(), 0);
        // An empty standard error shows that no run had to warn about a history it could not
        // write.
        QVERIFY(runs[i]->readAllStandardError().isEmpty());
    }
    QString error;
    const std::vector<HistoryEntry> entries = readHistory(history, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(int(entries.size()), kRuns);
    // The set catches a line written twice in place of a lost one: eight entries with one label
    // repeated would leave only seven labels.
    QSet<QString> labels;
    for (const HistoryEntry &entry : entries) {
        QCOMPARE(entry.result, QStringLiteral("OK"));
        QCOMPARE(entry.projectSha256, sha256(kBank));
        labels.insert(entry.label);
    }
    QCOMPARE(labels.size(), kRuns);
}

// One run that makes a backup and then updates: its manifest, its events and its history line
// carry the one program version and the one time format (ISO 8601 with the local offset
// written out, milliseconds where the record has them).
void TestUpdaterRecord::oneVersionOneTimeFormat()
{
    Project project;
    SimGateway sim;
    QVERIFY2(sim.start({}), qPrintable(sim.error()));
    const QString backup = project.dir.filePath(QStringLiteral("backup"));
    QProcess process;
    // A zone of its own, one hour east of UTC without summer time (a POSIX zone text, which
    // needs no zone database).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // POSIX counts the offset westward, so CET-1 means one hour ahead of UTC. The times must
    // therefore end in +01:00, whatever zone the test machine uses.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("CET-1"));
    process.setProcessEnvironment(environment);
    process.start(updaterProgram(), QStringList{"--console", "--events", "--history",
                                                project.history, "--backup", backup} +
                                        project.parameters(sim.portName(), "FW NO PW NO"));
    QVERIFY(process.waitForStarted());
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    // Accepts for example 2024-01-31T09:05:07.123+01:00. A trailing Z or a missing offset is
    // refused.
    const QRegularExpression withMs(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    // The same form without the fraction, as the history uses it. The anchors at both ends keep a
    // time with milliseconds from matching.
    const QRegularExpression withoutMs(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));

    QFile manifestFile(QDir(backup).filePath(QStringLiteral("manifest.json")));
    QVERIFY2(manifestFile.open(QIODevice::ReadOnly), qPrintable(manifestFile.errorString()));
    // A manifest that does not parse gives an empty object, so the version check that follows
    // fails.
    const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
    QCOMPARE(manifest.value("version").toString(), ProgramVersion::kText);
    const QString started = manifest.value("started").toString();
    QVERIFY2(withMs.match(started).hasMatch(), qPrintable(started));

    QString bad;
    const QList<QJsonObject> events = eventsOf(process.readAllStandardOutput(), &bad);
    QVERIFY2(bad.isEmpty(), qPrintable(bad));
    QVERIFY(events.size() >= 2);
    QCOMPARE(events.first().value("version").toString(), ProgramVersion::kText);
    for (const QJsonObject &event : events) {
        const QString time = event.value("time").toString();
        QVERIFY2(withMs.match(time).hasMatch(), qPrintable(time));
    }

    QString error;
    const std::vector<HistoryEntry> history = readHistory(project.history, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(history.size(), std::size_t{1});
    QCOMPARE(history.front().version, ProgramVersion::kText);
    QVERIFY2(withoutMs.match(history.front().start).hasMatch(), qPrintable(history.front().start));
    QVERIFY2(withoutMs.match(history.front().end).hasMatch(), qPrintable(history.front().end));
    // The local offset, written out in all three.
    for (const QString &time :
         {started, events.first().value("time").toString(), history.front().start})
        QCOMPARE(time.right(6), QStringLiteral("+01:00"));
}

// The good port stands at different places in the list, after a dead port and after an absent one,
// so the search has to go on past ports that fail.
void TestUpdaterRecord::find_data()
{
    QTest::addColumn<QStringList>("ports"); // "good", "dead", "absent"
    QTest::addColumn<bool>("events");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("one of three answers") << QStringList{"dead", "good", "absent"} << false << 0;
    QTest::newRow("one of three answers, with events")
        << QStringList{"absent", "dead", "good"} << true << 0;
    QTest::newRow("none answers") << QStringList{"dead", "absent"} << false << 1;
}

void TestUpdaterRecord::find()
{
    QFETCH(QStringList, ports);
    QFETCH(bool, events);
    QFETCH(int, exitCode);

    // Both gateways run in every row. The final checks rely on each row listing the dead and the
    // absent port, while the good one may be left out.
    SimGateway good;
    SimGateway dead;
    // A word other than zero shows that the reported value was really read from this device.
    QVERIFY2(good.start({"--protection", "5AA55AA5"}), qPrintable(good.error()));
    QVERIFY2(dead.start({"--dead"}), qPrintable(dead.error()));
    QTemporaryDir dir;
    const QString absent = dir.filePath(QStringLiteral("ttyGone"));
    QStringList arguments{"--console"};
    if (events)
        arguments << "--events";
    arguments << "--find";
    for (const QString &port : ports)
        arguments << (port == QLatin1String("good")   ? good.portName()
                      : port == QLatin1String("dead") ? dead.portName()
                                                      : absent);
    const ProgramRun run = runProgram(updaterProgram(), arguments, kRunTimeoutMs);
    QCOMPARE(run.exitCode, exitCode);

    const QString line = good.portName() + QStringLiteral(": a gateway answers (protection word "
                                                          "0x5AA55AA5)");
    if (events) {
        QString bad;
        const QList<QJsonObject> found = eventsOf(run.out.toUtf8(), &bad);
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
        // A search reports only its find: there is no start or end event around it.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().value("event").toString(), QStringLiteral("found"));
        QCOMPARE(found.first().value("port").toString(), good.portName());
        QCOMPARE(found.first().value("protectionWord").toString(), QStringLiteral("0x5AA55AA5"));
        QVERIFY2(run.err.contains(line), qPrintable(run.err));
    } else if (exitCode == 0) {
        QCOMPARE(run.out, line + QLatin1Char('\n'));
    } else {
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.contains(QStringLiteral("No gateway answered")), qPrintable(run.err));
    }
    // Each port that did not answer is named with its reason.
    QVERIFY2(run.err.contains(dead.portName()), qPrintable(run.err));
    QVERIFY2(run.err.contains(absent), qPrintable(run.err));
    // Reading only: not one write frame reached a device.
    good.stop();
    dead.stop();
    // The frame counters are read after both gateways have been stopped.
    QCOMPARE(good.writeFrames(), 0);
    // In a row that does not list the good gateway nothing was sent to it, so no read frame can be
    // demanded there.
    if (ports.contains(QStringLiteral("good")))
        QVERIFY(good.readFrames() >= 1);
    QCOMPARE(dead.writeFrames(), 0);
}

// The test itself has no window, so it needs only a core application, which provides the event
// loop behind the waits. The include after it brings in the meta-object code, because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestUpdaterRecord)
#include "tst_updater_record.moc"
