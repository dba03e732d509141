// The updater program under the faults a production line meets around it, against the
// simulated gateway: standard output closed by its reader, no display for the window, a file
// system that takes only part of a write, images too large for their regions, refused command
// lines with --log, and a stopped --find. Each run must end with its own exit code and say
// why, make nothing when refused, and keep its history line when it opened the port.

#include "SimGateway.h"
#include "TestFiles.h"
#include "base/MemoryMap.h"
#include "command/ProjectLayout.h"
#include "record/HistoryFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
constexpr int kRunTimeoutMs = 120000;
constexpr int kImageSize = 20000; // about 6 s of writing at 115200 baud
const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");

QString updaterProgram()
{
    return QStringLiteral(GATEWAY_PROGRAM_DIR "/Ser_52813_Update");
}

// What the run meets besides its command line.
enum class Fault {
    None,
    StdoutClosed,  // standard output a pipe whose reader has gone
    NoDisplay,     // no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
    FileSizeLimit, // every write to a file beyond limit bytes fails (RLIMIT_FSIZE), as on a full
                   // disk
};

struct Finished {
    int exitCode = -1;
    QString out, err;
};

// Runs the updater with the fault applied in the child, before the program starts.
Finished runUpdater(const QStringList &arguments, Fault fault, rlim_t limit = 0)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (fault == Fault::NoDisplay) {
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    process.setProcessEnvironment(environment);
    // Only calls that are safe between fork and exec.
    process.setChildProcessModifier([fault, limit] {
        if (fault == Fault::StdoutClosed) {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], STDOUT_FILENO);
                ::close(ends[1]);
            }
        } else if (fault == Fault::FileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN); // kept across exec: a write fails with EFBIG instead
            rlimit reduced{};
            ::getrlimit(RLIMIT_FSIZE, &reduced);
            reduced.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &reduced);
        }
    });
    process.start(updaterProgram(), arguments);
    Finished run;
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("did not end");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err += QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// One run's folder: the firmware image and the project's bin folder with bank.bin; the
// history goes to the project folder, this one.
struct RunFolder {
    QTemporaryDir dir;
    QString firmware, bin;
    RunFolder(int firmwareSize = kImageSize, const QByteArray &bank = kBank)
    {
        QDir(dir.path()).mkpath(ProjectLayout::kBinFolderName);
        firmware = dir.filePath(ProjectLayout::kFirmwareImageName);
        bin = dir.filePath(ProjectLayout::kBinFolderName) + QLatin1Char('/');
        writeFile(firmware, testPattern(firmwareSize, 3));
        writeFile(bin + ProjectLayout::kProjectImageName, bank);
    }
    QString history() const { return dir.filePath(ProjectLayout::kHistoryFileName); }
    // The history's runs; -1 when it cannot be read as one.
    int historyLines() const
    {
        if (!QFileInfo::exists(history()))
            return 0;
        std::vector<HistoryEntry> entries;
        QString error;
        return HistoryFile::read(readAll(history()), &entries, &error) ? int(entries.size()) : -1;
    }
    // PORT, SEVEN (the port and the update's six), FIRMWARE, BIN and DIR replaced.
    QStringList arguments(const QStringList &words, const QString &port) const
    {
        QStringList out;
        for (const QString &word : words) {
            if (word == QLatin1String("SEVEN")) {
                out << port << "FW"
                    << "FR"
                    << "PW"
                    << "PR" << firmware << bin;
                continue;
            }
            out << QString(word)
                       .replace(QStringLiteral("PORT"), port)
                       .replace(QStringLiteral("FIRMWARE"), firmware)
                       .replace(QStringLiteral("BIN"), bin)
                       .replace(QStringLiteral("DIR"), dir.path());
        }
        return out;
    }
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestUpdaterFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void faults_data();
    void faults();
    void standardOutputClosedMidWrite();
    void findStopped();
};

void TestUpdaterFaults::initTestCase()
{
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(QFile::exists(updaterProgram()), "Ser_52813_Update is not built");
}

void TestUpdaterFaults::faults_data()
{
    QTest::addColumn<QStringList>("arguments"); // with PORT, SEVEN, FIRMWARE, BIN, DIR
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("limit");        // FileSizeLimit: bytes
    QTest::addColumn<QString>("prefill");  // NAME=SIZE: a file of SIZE bytes made in DIR first
    QTest::addColumn<int>("firmwareSize"); // of the firmware image
    QTest::addColumn<int>("bankSize");     // of bank.bin; 0: the usual one
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");        // a part of standard error, DIR replaced
    QTest::addColumn<bool>("deviceUntouched"); // no frame reached the device
    QTest::addColumn<int>("history");          // the history's runs at the end
    QTest::addColumn<QStringList>("absent");   // paths in DIR that must not be there

    const QStringList none;
    const QStringList console{"--console"};
    const Fault noFault = Fault::None;
    const QString program = QStringLiteral("Ser_52813_Update: ");

    // Mended: SIGPIPE ended the run (exit 141) before anything was written.
    QTest::newRow("events into a closed pipe")
        << QStringList{"--console", "--events", "SEVEN"} << Fault::StdoutClosed << 0 << ""
        << kImageSize << 0 << 0
        << "Warning: the events stopped: standard output cannot be written (Broken pipe)" << false
        << 1 << none;

    // Mended: each aborted in QApplication (exit 134) before its reason was printed.
    QTest::newRow("--events without --console, no display")
        << QStringList{"--events", "SEVEN"} << Fault::NoDisplay << 0 << "" << kImageSize << 0 << 3
        << program + "--events goes with --console (the window shows its own progress)\n"
        << true << 0 << none;
    QTest::newRow("a repeated --label, no display")
        << QStringList{"--label", "a", "--label", "b", "SEVEN"} << Fault::NoDisplay << 0 << ""
        << kImageSize << 0 << 3 << program + "--label is given twice: give each option once\n"
        << true << 0 << none;
    QTest::newRow("an eighth parameter, no display")
        << QStringList{"SEVEN", "extra"} << Fault::NoDisplay << 0 << "" << kImageSize << 0 << 3
        << program + "\"extra\" is parameter 8; an update takes 7" << true << 0 << none;
    QTest::newRow("the window, no display")
        << QStringList{"--log", "DIR/new/l.log", "SEVEN"} << Fault::NoDisplay << 0 << ""
        << kImageSize << 0 << 3 << program + "no display for the window" << true << 0
        << QStringList{"new"};

    // Mended: a write that went in part read "Unknown error".
    QTest::newRow("backup file on a full disk")
        << QStringList{"--console", "--backup", "DIR/backup", "PORT"} << Fault::FileSizeLimit
        << 100000 << "" << kImageSize << 0 << 1 << "firmware.bin: File too large" << false << 0
        << QStringList{"backup"};
    QTest::newRow("history line on a full disk")
        << QStringList{"--console", "SEVEN"} << Fault::FileSizeLimit << 60010 << "history.csv=60000"
        << kImageSize << 0 << 0
        << "Warning: Cannot add the run to the history DIR/history.csv: File too large" << false
        << -1 << none;
    // Mended: the log's lines were lost without a word.
    QTest::newRow("log on a full disk")
        << QStringList{"--console", "--log", "DIR/l.log", "SEVEN"} << Fault::FileSizeLimit << 60100
        << "l.log=60000" << kImageSize << 0 << 0
        << "Warning: cannot write the log DIR/l.log: File too large" << false << 1 << none;

    // Mended: the firmware was written and verified before the project phase failed.
    QTest::newRow("bank.bin too large")
        << QStringList{"--console", "SEVEN"} << noFault << 0 << "" << kImageSize
        << int(MemoryMap::kProjectSpan.size()) + 1 << 1
        << "Image larger than the project region (16385 > 16384 bytes)" << true << 0 << none;
    QTest::newRow("firmware image too large")
        << QStringList{"--console", "SEVEN"} << noFault << 0 << ""
        << int(MemoryMap::kFirmwareSpan.size()) + 1 << 0 << 1
        << "Image larger than the firmware region (131073 > 131072 bytes)" << true << 0 << none;

    // Mended: the log's folders and the log were made for a run that was then refused.
    QTest::newRow("refused, its log in new folders")
        << QStringList{"--console", "--log", "DIR/new/sub/l.log", "PORT", "NO", "FR",
                       "NO",        "NO",    "FIRMWARE",          "BIN"}
        << noFault << 0 << "" << kImageSize << 0 << 3
        << program + "Error!!! No update must do into device.\n"
        << true << 0 << QStringList{"new"};
    // Mended: the folder was made, and the log then failed.
    QTest::newRow("--log naming a folder")
        << QStringList{"--console", "--log", "DIR/logs/", "SEVEN"} << noFault << 0 << ""
        << kImageSize << 0 << 3 << "--log needs a file name, but DIR/logs/ names a folder" << true
        << 0 << QStringList{"logs"};
}

void TestUpdaterFaults::faults()
{
    QFETCH(QStringList, arguments);
    QFETCH(Fault, fault);
    QFETCH(int, limit);
    QFETCH(QString, prefill);
    QFETCH(int, firmwareSize);
    QFETCH(int, bankSize);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(bool, deviceUntouched);
    QFETCH(int, history);
    QFETCH(QStringList, absent);

    RunFolder folder(firmwareSize, bankSize > 0 ? QByteArray(bankSize, '\x05') : kBank);
    QByteArray before;
    if (!prefill.isEmpty()) {
        before = QByteArray(prefill.section(u'=', 1).toInt(), 'x');
        QVERIFY(writeFile(folder.dir.filePath(prefill.section(u'=', 0, 0)), before));
    }
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    const Finished run =
        runUpdater(folder.arguments(arguments, sim.portName()), fault, rlim_t(limit));

    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + run.err));
    const QString expected = QString(error).replace(QStringLiteral("DIR"), folder.dir.path());
    if (expected.startsWith(QLatin1String("Ser_52813_Update: ")))
        QVERIFY2(run.err.startsWith(expected), qPrintable(run.err)); // the reason comes first
    else
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
    QCOMPARE(run.err.count(expected), 1); // said once
    QVERIFY2(!run.err.contains(QLatin1String("Unknown error")), qPrintable(run.err));
    for (const QString &path : absent)
        QVERIFY2(!QFileInfo::exists(folder.dir.filePath(path)), qPrintable(path));
    if (history >= 0)
        QCOMPARE(folder.historyLines(), history);
    else
        QCOMPARE(readAll(folder.history()), before); // no part of a line left
    const QByteArray memory = sim.stop();
    if (deviceUntouched) {
        QCOMPARE(sim.readFrames() + sim.writeFrames(), 0);
    } else if (exitCode == 0) {
        QCOMPARE(memory.mid(MemoryMap::kFirmwareSpan.first, kImageSize),
                 testPattern(kImageSize, 3));
        QCOMPARE(memory.mid(MemoryMap::kProjectSpan.first, kBank.size()), kBank);
    }
}

// Mended: a reader that closed the events' pipe at 20 % of the firmware (a script's "head -1")
// left a half-written device, no end and no history line (SIGPIPE, exit 141). The run goes on
// to its own end, says on standard error that the events stopped, and keeps its line.
void TestUpdaterFaults::standardOutputClosedMidWrite()
{
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty())
        QSKIP("needs bash for the pipe's reader");
    RunFolder folder;
    SimGateway sim;
    QVERIFY2(sim.start({QStringLiteral("--baud"), QStringLiteral("115200")}),
             qPrintable(sim.error()));
    // The reader ends, closing its end of the pipe, at the first progress event of the firmware
    // write at 20 % or more; the updater's own exit code follows its text on standard error.
    const QString script = QStringLiteral(
        "\"$0\" \"$@\" | grep -q -m1 -E "
        "'\"phase\":\"Writing firmware\",\"text\":\"[^\"]*\",\"percent\":([2-9][0-9]|100),'; "
        "status=(\"${PIPESTATUS[@]}\"); echo \"updater ${status[0]} reader ${status[1]}\" >&2");
    const QStringList arguments =
        QStringList{"-c", script, updaterProgram(), "--console", "--events"} +
        folder.arguments({"SEVEN"}, sim.portName());
    QProcess process;
    process.start(bash, arguments);
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.endsWith(QStringLiteral("updater 0 reader 0\n")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("Warning: the events stopped: standard output cannot be "
                                         "written (Broken pipe)")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("INIT: OK\nFIRMWARE: OK\nPROJECT: OK\n")),
             qPrintable(err));
    QCOMPARE(folder.historyLines(), 1);
    QCOMPARE(sim.stop().mid(MemoryMap::kFirmwareSpan.first, kImageSize),
             testPattern(kImageSize, 3));
}

// Mended: a search stopped by a signal ended with exit code 2 and not a word.
void TestUpdaterFaults::findStopped()
{
    constexpr int kNamedTimes = 12; // each asked in turn, about 0.5 s each: a search of seconds
    constexpr int kStopAfterMs = 2000;
    SimGateway sim;
    QVERIFY2(sim.start({QStringLiteral("--dead")}), qPrintable(sim.error()));
    QStringList arguments{QStringLiteral("--find")};
    for (int i = 0; i < kNamedTimes; ++i)
        arguments << sim.portName();
    QProcess process;
    process.start(updaterProgram(), arguments);
    QVERIFY(process.waitForStarted());
    QTest::qWait(kStopAfterMs);
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(kRunTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.endsWith(QStringLiteral("Ser_52813_Update: Stopped: the search was broken off "
                                         "before every port was asked.\n")),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(TestUpdaterFaults)
#include "tst_updater_faults.moc"
