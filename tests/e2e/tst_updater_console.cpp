// The updater program itself, run as a script would run it, against the simulated gateway:
// the console mode's output and exit codes, --help and --version, several runs at once, and
// a stop signal in the middle of a transfer.

#include "ProgramRun.h"
#include "SimGateway.h"
#include "TestFiles.h"
#include "bootloader/FrameProtocol.h"
#include "command/ProjectLayout.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace
{
constexpr int kRunTimeoutMs = 120000;
constexpr int kImageSize = 20000; // about 6 s of writing at 115200 baud
constexpr int kPairTimeoutMs = 10000;
// Ten bytes, written as bank.bin and compared with the simulator's memory in nullModemPair().
const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");

QString updaterProgram()
{
    return QStringLiteral(GATEWAY_PROGRAM_DIR "/Ser_52813_Update");
}

// The folders of one run: the firmware image and the project's bin folder with bank.bin.
struct RunFolder {
    // Deleted with everything in it when the RunFolder goes, so a RunFolder must outlive the
    // updater that uses it.
    QTemporaryDir dir;
    // Full paths. The log is just a name at first: the file appears when an updater is given it
    // with --log.
    QString firmware, bin, log;
    RunFolder()
    {
        QDir(dir.path()).mkpath(ProjectLayout::kBinFolderName);
        firmware = dir.filePath(ProjectLayout::kFirmwareImageName);
        // The closing slash is part of the value: the image name is appended straight to it below,
        // and the updater gets the folder in this form.
        bin = dir.filePath(ProjectLayout::kBinFolderName) + QLatin1Char('/');
        log = dir.filePath(QStringLiteral("update.log"));
        writeFile(firmware, testPattern(kImageSize, 3));
        writeFile(bin + ProjectLayout::kProjectImageName, kBank);
    }
    // Builds the seven words of an update: the port, four jobs, the image and the bin folder. "FW
    // FR PW PR" becomes four words; a doubled blank would add an empty one and shift the paths.
    QStringList parameters(const QString &port, const QString &jobs) const
    {
        return QStringList{port} + jobs.split(QLatin1Char(' ')) + QStringList{firmware, bin};
    }
    // Names of the read-back files lying beside the firmware image or in the bin folder. The tests
    // expect one during a read-back and none after a run, however it ended.
    QStringList readBacks() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("*.b79")}, QDir::Files) +
               QDir(bin).entryList({QStringLiteral("*.b79")}, QDir::Files);
    }
    // Opens the file afresh at every call, so it can be polled while the updater is still writing.
    // A log not yet made reads as empty.
    QString logText() const
    {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

using Finished = ProgramRun;

// Blocks until the program ends or two minutes pass. Tests that must act during a run start a
// QProcess themselves.
Finished runUpdater(const QStringList &arguments)
{
    return runProgram(updaterProgram(), arguments, kRunTimeoutMs);
}

// Where the serial port's lock file would be, in the folders a system may use for them.
QStringList lockFiles(const QString &port)
{
    // Drops the five characters of "/dev/" and turns the remaining slashes into underscores:
    // /dev/pts/3 gives LCK..pts_3. The port must therefore be a full device path.
    const QString name = QStringLiteral("LCK..") + QString(port).remove(0, 5).replace(u'/', u'_');
    QStringList found;
    for (const QString &folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
                                  QStringLiteral("/tmp"), QDir::tempPath()}) {
        const QString path = QDir(folder).filePath(name);
        // Some of these folders may be the same one, through a link or because the temporary
        // folder is /tmp. The canonical path keeps a file found twice from being listed twice.
        if (QFile::exists(path) && !found.contains(QFileInfo(path).canonicalFilePath()))
            found << QFileInfo(path).canonicalFilePath();
    }
    return found;
}

} // namespace

// The tests start a simulator, run the updater as a separate process on its port, and judge it
// from outside: exit code, output, log, files left behind and the simulator's side.
// SimGateway::stop() hands over the device's memory, so it comes after the updater has ended and
// before memory or frame counts are checked. Simulators and folders are local to a test, so
// nothing carries over between rows.
class TestUpdaterConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void console_data();
    void console();
    void refusedBeforeThePort_data();
    void refusedBeforeThePort();
    void windowRefusalWaitsInABox();
    void severalAtOnce_data();
    void severalAtOnce();
    void nullModemPair();
    void emptyFirmwareImage();
    void stopSignal_data();
    void stopSignal();
    void windowKeepsACappedLog();
};

void TestUpdaterConsole::initTestCase()
{
    QString reason;
    // A skip here, before the first test, skips them all: without pseudo-terminals there is no
    // port to serve.
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(QFile::exists(updaterProgram()), "Ser_52813_Update is not built");
}

void TestUpdaterConsole::console_data()
{
    // The rows cover exit codes 0, 1 and 3; code 2, a stopped run, belongs to stopSignal(). Where
    // the last lines are left empty, standard output is not compared with them.
    QTest::addColumn<QStringList>("options"); // before the parameters
    QTest::addColumn<QString>("jobs");        // empty: no parameters at all
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lastLines"); // the end of standard output
    QTest::addColumn<QString>("error");         // a part of standard error; empty: nothing

    const QStringList console{"--console"};
    const QStringList none;
    QTest::newRow("all done") << console << "FW FR PW PR" << none << 0
                              << QStringList{"INIT: OK", "FIRMWARE: OK", "PROJECT: OK"} << "";
    QTest::newRow("no boot loader answering")
        << console << "FW FR PW PR" << QStringList{"--dead"} << 1
        << QStringList{"INIT: Device Not Found", "FIRMWARE: Waiting...", "PROJECT: Waiting..."}
        << "No answer from the boot loader on ";
    // Asks for the project write alone, yet all three status lines must show the protection.
    QTest::newRow("protected")
        << console << "NO NO PW NO" << QStringList{"--protection", "1"} << 1
        << QStringList{"INIT: PROTECTION", "FIRMWARE: PROTECTION", "PROJECT: PROTECTION"}
        << "The device is protected (protection word 0x00000001); nothing was written.";
    // A read-back without its write counts as nothing to do, so FR alone is refused with code 3.
    QTest::newRow("nothing requested") << console << "NO FR NO NO" << none << 3 << QStringList()
                                       << "Error!!! No update must do into device.";
    QTest::newRow("no parameters")
        << console << "" << none << 3 << QStringList() << "no parameters: nothing to do";
    QTest::newRow("help")
        << QStringList{"--help"} << "" << none << 0
        << QStringList{"(closed, Ctrl-C, SIGTERM, SIGHUP), 3 refused (bad options "
                       "or nothing to do)."}
        << "";
    // The parameters are complete and would start an update; --help must win over them and end
    // with code 0, without a window waiting to be closed.
    QTest::newRow("help before the parameters, window mode")
        << QStringList{"--help"} << "FW FR PW PR" << none << 0 << QStringList() << "";
    QTest::newRow("version") << QStringList{"--version"} << "" << none << 0 << QStringList() << "";
    QTest::newRow("unknown option") << QStringList{"--consol"} << "FW NO NO NO" << none << 3
                                    << QStringList() << "unknown option --consol (try --help)";
    // --log has to stay the last word here, which is why console() adds neither its own log path
    // nor parameters to this row.
    QTest::newRow("log without a file") << QStringList{"--console", "--log"} << "" << none << 3
                                        << QStringList() << "--log needs a file name";
}

void TestUpdaterConsole::console()
{
    QFETCH(QStringList, options);
    QFETCH(QString, jobs);
    QFETCH(QStringList, simOptions);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lastLines);
    QFETCH(QString, error);

    RunFolder folder;
    SimGateway sim;
    QVERIFY2(sim.start(simOptions), qPrintable(sim.error()));
    QStringList arguments = options;
    // Options go before the port, so the log is added ahead of the parameters. With a trailing
    // --log the added words would supply the missing file name and spoil that row.
    if (options.contains(QStringLiteral("--console")) && !options.endsWith(QStringLiteral("--log")))
        arguments << QStringLiteral("--log") << folder.log;
    if (!jobs.isEmpty())
        arguments += folder.parameters(sim.portName(), jobs);

    const Finished run = runUpdater(arguments);
    QCOMPARE(run.exitCode, exitCode);
    const QStringList out = run.out.split(u'\n', Qt::SkipEmptyParts);
    // Compares the tail: with 5 lines printed and 3 expected, mid(2) gives the last three. With
    // none expected, mid(size) is empty and any output passes. Skipping empty parts drops the
    // piece after the final newline.
    QVERIFY2(out.mid(out.size() - lastLines.size()) == lastLines, qPrintable(run.out));
    QVERIFY2(!run.out.contains(u'\r'), "standard output is no terminal: plain lines");
    if (error.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
    if (options.contains(QStringLiteral("--version")))
        QVERIFY2(run.out.startsWith(QStringLiteral("Ser_52813_Update Ver. 1.100")),
                 qPrintable(run.out));
    if (options.contains(QStringLiteral("--help")))
        QVERIFY2(run.out.startsWith(QStringLiteral("Usage: Ser_52813_Update [--console]")),
                 qPrintable(run.out));

    // A run that went that far leaves its record: the outcome and the exit code.
    if (!lastLines.isEmpty() && options.contains(QStringLiteral("--console"))) {
        const QString log = folder.logText();
        QVERIFY2(log.contains(QStringLiteral("Outcome: ") + lastLines.join(QStringLiteral(", "))),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Exit code %1").arg(exitCode)), qPrintable(log));
        if (!error.isEmpty())
            QVERIFY2(log.contains(QStringLiteral("Reason: ") + error), qPrintable(log));
        if (exitCode == 0) // the progress, as plain lines
            QVERIFY2(run.out.contains(QStringLiteral("Writing firmware 0 %")), qPrintable(run.out));
    }
    QVERIFY(folder.readBacks().isEmpty());
    // The help row with parameters also ends with 0 but writes nothing; asking for --console keeps
    // it out of the memory check.
    if (exitCode == 0 && !jobs.isEmpty() && options.contains(QStringLiteral("--console"))) {
        const QByteArray memory = sim.stop();
        // The firmware starts at 0x4000 in the device's memory.
        QCOMPARE(memory.mid(0x4000, kImageSize), testPattern(kImageSize, 3));
    }
}

void TestUpdaterConsole::refusedBeforeThePort_data()
{
    // The simulator's port and the temporary folder are not known until the test runs, so the rows
    // hold the marks <port> and BACKUP, replaced in refusedBeforeThePort().
    QTest::addColumn<QStringList>("before"); // before the port and the update's six
    QTest::addColumn<QStringList>("after");  // after them
    QTest::addColumn<QString>("error"); // standard error after the program's name; <port>, BACKUP

    QTest::newRow("backup after the parameters")
        << QStringList{"--console"} << QStringList{"--backup", "BACKUP"}
        << "--backup stands after the port <port>: options go before the port";
    // The port, four jobs and two paths are seven words, so one more word becomes parameter 8.
    QTest::newRow("a word after the seventh")
        << QStringList{"--console"} << QStringList{"BACKUP"}
        << "\"BACKUP\" is parameter 8; an update takes 7: PORT FW|NO FR|NO PW|NO PR|NO "
           "FIRMWARE_IMAGE PROJECT_BIN_FOLDER/ (options go before the port; a path with blanks "
           "goes in double quotes)";
    // The word after --backup is itself an option; taking it as the folder would create one called
    // --console and lose the option.
    QTest::newRow("backup's folder is an option")
        << QStringList{"--backup", "--console"} << QStringList()
        << "--backup needs a folder, but the option --console follows it: give a folder right "
           "after --backup";
    QTest::newRow("second backup")
        << QStringList{"--console", "--backup", "BACKUP", "--backup", "BACKUP"} << QStringList()
        << "--backup is given twice: give each option once";
}

// Each of these command lines is refused before the port is opened (none writes the device
// or makes a folder named after an option): no frame
// reaches the device and no folder is made.
void TestUpdaterConsole::refusedBeforeThePort()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, error);

    RunFolder folder;
    // A path alone: the folder is not made here, so its existence after the run would show that
    // the updater made it.
    const QString backup = folder.dir.filePath(QStringLiteral("safe"));
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    // Works on a copy of the words, so the fetched row stays as it is; words without the mark pass
    // unchanged.
    const auto place = [&](QStringList words) {
        words.replaceInStrings(QStringLiteral("BACKUP"), backup);
        return words;
    };
    // A relative folder name would land in the working folder, so that is where a stray
    // "--console" is looked for.
    const QDir workingDir = QDir::current();
    const Finished run =
        runUpdater(place(before) + folder.parameters(sim.portName(), "FW FR PW PR") + place(after));
    QCOMPARE(run.exitCode, 3);
    // Compared whole, with program name and newline: a second message or a warning would fail the
    // test, unlike in console(), which looks for a part.
    QCOMPARE(run.err, QStringLiteral("Ser_52813_Update: ") +
                          QString(error)
                              .replace(QStringLiteral("<port>"), sim.portName())
                              .replace(QStringLiteral("BACKUP"), backup) +
                          QLatin1Char('\n'));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    QVERIFY(!QFileInfo::exists(backup));
    QVERIFY(!workingDir.exists(QStringLiteral("--console")));
    const QByteArray memory = sim.stop();
    // The counts show that no write or read frame arrived; the memory check below adds that the
    // firmware area is still erased, all bytes 0xFF.
    QCOMPARE(sim.writeFrames(), 0);
    QCOMPARE(sim.readFrames(), 0);
    QCOMPARE(memory.mid(0x4000, kImageSize), QByteArray(kImageSize, '\xFF'));
}

// Without --console the refusal is also shown in the window's error box: the program waits
// there (the box is the window mode's way to say it) and has opened no port.
void TestUpdaterConsole::windowRefusalWaitsInABox()
{
    // Long enough for a program that does not wait to have ended; the test spends this time on
    // every successful run.
    constexpr int kBoxShownMs = 1500;
    RunFolder folder;
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window mode run on a machine without a display. The rest of
    // the environment is passed on unchanged.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(updaterProgram(), folder.parameters(sim.portName(), "FW FR PW PR") +
                                        QStringList{QStringLiteral("--backup"),
                                                    folder.dir.filePath(QStringLiteral("safe"))});
    QVERIFY(process.waitForStarted());
    // False from waitForFinished means the time ran out with the program still running, which is
    // the wanted result here.
    QVERIFY2(!process.waitForFinished(kBoxShownMs), "ended without waiting in a box");
    // Qt's own warnings may come with it.
    const QStringList errors = QString::fromLocal8Bit(process.readAllStandardError()).split(u'\n');
    // Looks for one complete line among those printed so far, so extra lines do no harm but a
    // changed wording fails.
    QVERIFY2(errors.contains(QStringLiteral("Ser_52813_Update: --backup stands after the port %1: "
                                            "options go before the port")
                                 .arg(sim.portName())),
             qPrintable(errors.join(u'\n')));
    // Nobody is there to close the box, so the process is killed. Its exit code would mean nothing
    // and is not checked.
    process.kill();
    QVERIFY(process.waitForFinished());
    QVERIFY(!QFileInfo::exists(folder.dir.filePath(QStringLiteral("safe"))));
    sim.stop();
    QCOMPARE(sim.writeFrames(), 0);
    QCOMPARE(sim.readFrames(), 0);
}

void TestUpdaterConsole::severalAtOnce_data()
{
    QTest::addColumn<bool>("oneFolder");
    QTest::addColumn<int>("runs");
    QTest::newRow("a folder each") << false << 3;
    // The program folder's MASTER image, or one project flashed into several gateways.
    QTest::newRow("one folder") << true << 3;
    // A station's eight tiles: one image and one bin folder. Mended: two runs could meet on a
    // read-back file's name, and one good run then ended 1 ("File exists").
    QTest::newRow("eight, one image and one bin folder") << true << 8;
}

// Production lines flash several gateways at once, one updater per port.
void TestUpdaterConsole::severalAtOnce()
{
    QFETCH(bool, oneFolder);
    QFETCH(int, runs);
    const int kRuns = runs;
    std::vector<std::unique_ptr<SimGateway>> sims;
    std::vector<std::unique_ptr<RunFolder>> folders;
    std::vector<std::unique_ptr<QProcess>> updaters;
    for (int i = 0; i < kRuns; ++i) {
        sims.push_back(std::make_unique<SimGateway>());
        QVERIFY2(sims.back()->start(), qPrintable(sims.back()->error()));
        if (!oneFolder || folders.empty())
            folders.push_back(std::make_unique<RunFolder>());
        updaters.push_back(std::make_unique<QProcess>());
        updaters.back()->start(updaterProgram(), QStringList{"--console"} +
                                                     folders.back()->parameters(
                                                         sims.back()->portName(), "FW FR PW PR"));
    }
    for (int i = 0; i < kRuns; ++i) {
        QVERIFY(updaters[i]->waitForFinished(kRunTimeoutMs));
        QVERIFY2(updaters[i]->exitCode() == 0, updaters[i]->readAllStandardError().constData());
        QCOMPARE(sims[i]->stop().mid(0x4000, kImageSize), testPattern(kImageSize, 3));
    }
    for (const auto &folder : folders)
        QVERIFY2(folder->readBacks().isEmpty(), qPrintable(folder->readBacks().join(u' ')));
}

// An empty image (a broken copy): the status lines and the exit code stay "OK"; standard error and
// the log say what happened.
void TestUpdaterConsole::emptyFirmwareImage()
{
    RunFolder folder;
    // Replaces the pattern image that the RunFolder constructor wrote.
    QVERIFY(writeFile(folder.firmware, QByteArray()));
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    const Finished run = runUpdater(QStringList{"--console", "--log", folder.log} +
                                    folder.parameters(sim.portName(), "FW FR NO NO"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.endsWith(QStringLiteral("INIT: OK\nFIRMWARE: OK\nPROJECT: Not Used\n")),
             qPrintable(run.out));
    // The same sentence is expected on standard error and, after "Reason: ", in the log.
    const QString warning =
        QStringLiteral("The firmware image %1 is empty: nothing was written.").arg(folder.firmware);
    QCOMPARE(run.err, QStringLiteral("Ser_52813_Update: ") + warning + QLatin1Char('\n'));
    QVERIFY2(folder.logText().contains(QStringLiteral("Reason: ") + warning),
             qPrintable(folder.logText()));
    QVERIFY(folder.readBacks().isEmpty());
    // Checks the length of a normal image, so a stray write into the start of the firmware area
    // would show.
    QCOMPARE(sim.stop().mid(0x4000, kImageSize), QByteArray(kImageSize, '\xFF'));
}

// The simulated gateway on one end of a virtual null-modem pair (socat), the updater on the
// other: the gateway served through the serial layer on a port it did not make.
void TestUpdaterConsole::nullModemPair()
{
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty())
        QSKIP("socat is not installed (scripts/deps.sh installs it)");
    QTemporaryDir pairDir;
    const QString gatewayEnd = pairDir.filePath(QStringLiteral("gateway"));
    const QString updaterEnd = pairDir.filePath(QStringLiteral("updater"));
    QProcess pair;
    pair.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pair.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + gatewayEnd,
                       QStringLiteral("pty,raw,echo=0,link=") + updaterEnd});
    QVERIFY2(pair.waitForStarted(), qPrintable(pair.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(gatewayEnd) && QFileInfo::exists(updaterEnd),
                             kPairTimeoutMs);

    SimGateway sim;
    QVERIFY2(sim.start({QStringLiteral("--port"), gatewayEnd}), qPrintable(sim.error()));
    QCOMPARE(sim.portName(), gatewayEnd);
    RunFolder folder;
    const Finished run = runUpdater(QStringList{QStringLiteral("--console")} +
                                    folder.parameters(updaterEnd, "FW FR PW PR"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.endsWith(QStringLiteral("INIT: OK\nFIRMWARE: OK\nPROJECT: OK\n")),
             qPrintable(run.out));
    const QByteArray memory = sim.stop();
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    QCOMPARE(memory.mid(MemoryMap::kFirmwareSpan.first, kImageSize), testPattern(kImageSize, 3));
    QCOMPARE(memory.mid(MemoryMap::kProjectSpan.first, kBank.size()), kBank);
    pair.terminate();
    QVERIFY(pair.waitForFinished());
}

// Both modes are stopped once while writing and once while reading back. The phase matters because
// a read-back has a temporary file to remove.
void TestUpdaterConsole::stopSignal_data()
{
    QTest::addColumn<bool>("console");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("during"); // the log line after which the signal comes
    QTest::newRow("console, SIGTERM during the read-back")
        << true << int(SIGTERM) << "Reading back firmware:";
    QTest::newRow("console, SIGINT during the write") << true << int(SIGINT) << "Writing firmware:";
    QTest::newRow("window, SIGTERM during the read-back")
        << false << int(SIGTERM) << "Reading back firmware:";
    QTest::newRow("window, SIGHUP during the write") << false << int(SIGHUP) << "Writing firmware:";
}

// A stop signal stops the update as the user's stop does: exit code 2, no read-back file and
// no lock file left behind.
void TestUpdaterConsole::stopSignal()
{
    QFETCH(bool, console);
    QFETCH(int, signal);
    QFETCH(QString, during);

    RunFolder folder;
    SimGateway sim;
    QVERIFY2(sim.start({QStringLiteral("--baud"), QStringLiteral("115200")}),
             qPrintable(sim.error()));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral("--log"), folder.log};
    if (console)
        arguments.prepend(QStringLiteral("--console"));
    process.start(updaterProgram(), arguments + folder.parameters(sim.portName(), "FW FR PW PR"));
    QVERIFY(process.waitForStarted());

    QDeadlineTimer deadline(kRunTimeoutMs);
    while (!folder.logText().contains(during) && !deadline.hasExpired() &&
           process.state() == QProcess::Running)
        QTest::qWait(20);
    QTest::qWait(300); // well inside the transfer
    QVERIFY2(process.state() == QProcess::Running, qPrintable(folder.logText()));
    const QStringList locks = lockFiles(sim.portName());
    if (during.startsWith(QLatin1String("Reading")))
        // Read into memory: the read-back file is made once the device has been read.
        QVERIFY(folder.readBacks().isEmpty());

    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(folder.readBacks().isEmpty(), qPrintable(folder.readBacks().join(u' ')));
    for (const QString &lock : locks)
        QVERIFY2(!QFile::exists(lock), qPrintable(lock));
    if (locks.isEmpty())
        qInfo("No lock file was made for %s on this system", qPrintable(sim.portName()));
    const QString log = folder.logText();
    QVERIFY2(log.contains(QStringLiteral("Outcome: stopped")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Exit code 2")), qPrintable(log));
    QVERIFY2(QString::fromLocal8Bit(process.readAllStandardError()).contains(u"Stopped"),
             "the reason on standard error");
}

// Without --log the window mode appends to the log in the application-data folder; a log of
// 1 MiB or more is moved aside whole to ".1" and a new one begun (never cut in place).
void TestUpdaterConsole::windowKeepsACappedLog()
{
    constexpr qint64 kCap = 1024 * 1024;
    RunFolder folder;
    QTemporaryDir dataHome;
    const QString logPath =
        dataHome.filePath(QStringLiteral("Ser_52813_Update/Ser_52813_Update.log"));
    QVERIFY(QDir().mkpath(QFileInfo(logPath).absolutePath()));
    const QByteArray oldLine = "2026-01-01 00:00:00.000  an older run\n";
    QByteArray old;
    while (old.size() <= kCap + kCap / 10)
        old += oldLine;
    QVERIFY(writeFile(logPath, old));

    SimGateway sim;
    QVERIFY2(sim.start({QStringLiteral("--dead")}), qPrintable(sim.error()));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    process.setProcessEnvironment(environment);
    process.start(updaterProgram(), folder.parameters(sim.portName(), "FW FR PW PR"));
    QVERIFY(process.waitForStarted());

    // The window stays open with its result; a stop signal then closes it, and the exit code
    // stays the run's (1: no device).
    auto logText = [&] {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QDeadlineTimer deadline(kRunTimeoutMs);
    while (!logText().contains(QStringLiteral("Outcome:")) && !deadline.hasExpired())
        QTest::qWait(50);
    QTest::qWait(200);
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(QString::fromLocal8Bit(process.readAllStandardError())
                 .contains(QStringLiteral("No answer from the boot loader on ")),
             "the reason on standard error");

    const QString log = logText();
    QVERIFY(QFileInfo(logPath).size() < kCap);
    QVERIFY2(!log.contains(QString::fromLatin1(oldLine)), "a new log begun");
    QCOMPARE(readAll(logPath + QStringLiteral(".1")), old); // the old one kept whole
    QVERIFY(log.contains(QStringLiteral("(window mode)")));
    QVERIFY(log.contains(QStringLiteral("Outcome: INIT: Device Not Found")));
    QVERIFY(log.contains(QStringLiteral("Exit code 1")));
}

// No GUI application object is needed in the test itself: the windows belong to the updater
// processes.
QTEST_GUILESS_MAIN(TestUpdaterConsole)
#include "tst_updater_console.moc"
