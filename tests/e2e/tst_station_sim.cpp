// The production-line station with the real updater against simulated gateways on
// pseudo-terminals. Each port is a link in a temporary folder to the simulator's terminal, so
// a device can be "taken away" (the link removed and the simulator stopped: the port vanishes) and
// another "plugged in" on the same port (a new simulator, the link pointed at it).

#include "GuiScriptedPrompter.h"
#include "SimGateway.h"
#include "StationWindow.h"
#include "TestFiles.h"
#include "project/Workspace.h"
#include "record/HistoryFile.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{
constexpr int kFirmwareSize = 131072;
constexpr int kProjectImageSize = 16384;
constexpr int kFirmwareSeed = 52813;
constexpr int kProjectSeed = 7;
constexpr int kDevices = 3;
constexpr int kUpdateWaitMs = 180000;
// Generous: the machine may be busy with builds.
constexpr int kPortWaitMs = 60000;
// Hexadecimal without a prefix: the third tile is expected to report this address as 0x004081.
const QString kWrongByteAddress = QStringLiteral("4081");

QString updaterProgram()
{
    return QStringLiteral(GATEWAY_PROGRAM_DIR "/Ser_52813_Update");
}
} // namespace

class TestStationSim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void threeGatewaysOneStoringWrongly();
    void stopDuringUpdate();
    void pulledDuringWriteAndAWrongDevice();
    void deviceThatStopsAcknowledging();

private:
    QString linkPath(int index) const;
    bool plug(int index, const QStringList &options = {});
    void unplug(int index);
    void makeWindow(int ports);
    QString tileText(int index);
    QString counters();
    std::vector<HistoryEntry> history();

    // Replaced by init() for the next test; the folder and its links are deleted with the old
    // object.
    std::unique_ptr<QTemporaryDir> m_dir;
    Workspace m_workspace;
    ScriptedPrompter m_prompter;
    // Indexed by port. A place is null until plug() fills it, so unplug() needs an earlier plug()
    // with the same index.
    std::vector<std::unique_ptr<SimGateway>> m_sims;
    std::unique_ptr<StationWindow> m_window;
};

void TestStationSim::init()
{
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(QFile::exists(updaterProgram()), "Ser_52813_Update is not built");
    // The blank in the folder's name is carried into every path below it, so links, images and
    // history are all used with a blank in their paths.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/station sim-XXXXXX");
    QVERIFY(m_dir->isValid());
    const QString root = m_dir->path();
    m_workspace = Workspace();
    m_workspace.ExeDir = root;
    m_workspace.MasterDir = root + "/MASTER";
    m_workspace.ProjectsDir = root + "/PROJECTS";
    m_workspace.ProjectName = "Line";
    m_workspace.ProjectDir = m_workspace.ProjectsDir + "/Line";
    QVERIFY(QDir().mkpath(m_workspace.MasterDir));
    QVERIFY(QDir().mkpath(m_workspace.ProjectDir + "/bin"));
    QVERIFY(writeFile(m_workspace.MasterDir + "/sim52813.sim",
                      testPattern(kFirmwareSize, kFirmwareSeed)));
    QVERIFY(writeFile(m_workspace.ProjectDir + "/bin/bank.bin",
                      testPattern(kProjectImageSize, kProjectSeed)));
    // A fresh prompter: answers queued and messages shown in one test must not count in the next.
    m_prompter = ScriptedPrompter();
    m_sims.clear();
    // Null places for all devices, so that plug() can assign by index in any order.
    m_sims.resize(kDevices);
}

void TestStationSim::cleanup()
{
    // The window goes before the simulators; otherwise its ports would vanish under a station that
    // still exists.
    m_window.reset();
    m_sims.clear();
}

QString TestStationSim::linkPath(int index) const
{
    return m_dir->filePath(QStringLiteral("gateway%1").arg(index));
}

// Starts the simulator before touching the link, so a failed start leaves the port as it was. A
// false result after that means the link could not be made, and the new simulator is dropped.
bool TestStationSim::plug(int index, const QStringList &options)
{
    auto sim = std::make_unique<SimGateway>();
    if (!sim->start(options)) {
        qWarning("%s", qPrintable(sim->error()));
        return false;
    }
    // QFile::link does not replace an existing name, so the link left by an unplugged device has
    // to go first. On the first plug there is nothing to remove, and the result is ignored.
    QFile::remove(linkPath(index));
    if (!QFile::link(sim->portName(), linkPath(index)))
        return false;
    // This also destroys the simulator that held the place before.
    m_sims[std::size_t(index)] = std::move(sim);
    return true;
}

void TestStationSim::unplug(int index)
{
    // The link goes first: the terminal's name is free once the simulator has stopped, and
    // another program on this machine may get it at once (a port that answers again).
    QFile::remove(linkPath(index));
    m_sims[std::size_t(index)]->stop();
}

void TestStationSim::makeWindow(int ports)
{
    UpdateOptions options;
    options.writeFirmware = options.readFirmware = true;
    options.writeProject = options.readProject = true;
    QStringList names;
    for (int index = 0; index < ports; ++index)
        names << linkPath(index);
    m_window =
        std::make_unique<StationWindow>(m_workspace, m_prompter, options, TransferOptions(), names);
    m_window->setProgram(updaterProgram());
    for (QCheckBox *box : m_window->findChildren<QCheckBox *>("StationPort"))
        box->setChecked(names.contains(box->property("portName").toString()));
    m_window->show();
}

QString TestStationSim::tileText(int index)
{
    auto *tile = m_window->findChild<QFrame *>(QStringLiteral("Tile%1").arg(index));
    // A missing tile gives a text instead of a crash, so a polling check can go on and a failed
    // comparison shows the reason.
    return tile ? tile->findChild<QLabel *>("TileState")->text() : QStringLiteral("<no tile>");
}

QString TestStationSim::counters()
{
    return m_window->findChild<QLabel *>("StationCounters")->text();
}

std::vector<HistoryEntry> TestStationSim::history()
{
    std::vector<HistoryEntry> entries;
    QString error;
    // A file that cannot be read gives a warning here; the callers' check of the number of entries
    // then fails.
    if (!HistoryFile::read(readAll(m_workspace.ProjectDir + "/history.csv"), &entries, &error))
        qWarning("%s", qPrintable(error));
    return entries;
}

void TestStationSim::threeGatewaysOneStoringWrongly()
{
    QVERIFY(plug(0));
    QVERIFY(plug(1));
    QVERIFY(plug(2, {"--flip-byte-at", kWrongByteAddress}));
    makeWindow(kDevices);
    m_window->startStation();
    const QStringList labels{"SN-A", "SN-B", "SN-C"};
    for (int index = 0; index < kDevices; ++index) {
        auto *tile = m_window->findChild<QFrame *>(QStringLiteral("Tile%1").arg(index));
        tile->findChild<QLineEdit *>("TileLabel")->setText(labels.at(index));
    }
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 2   Failed: 1   Total: 3"),
                              kUpdateWaitMs);
    QCOMPARE(tileText(0), QString("OK: remove the device (SN-A)"));
    QCOMPARE(tileText(1), QString("OK: remove the device (SN-B)"));
    QVERIFY2(tileText(2).startsWith("Failed: Verify failed at 0x004081"), qPrintable(tileText(2)));
    QVERIFY2(tileText(2).endsWith("Remove the device (SN-C)"), qPrintable(tileText(2)));

    std::vector<HistoryEntry> lines = history();
    QCOMPARE(lines.size(), std::size_t(kDevices));
    QSet<QString> seen;
    for (const HistoryEntry &line : lines) {
        const int index = int(labels.indexOf(line.label));
        QVERIFY2(index >= 0, qPrintable(line.label));
        seen.insert(line.label);
        QCOMPARE(line.port, linkPath(index));
        QCOMPARE(line.result, QString(index == 2 ? "failed" : "OK"));
        QCOMPARE(line.job, QString("update"));
    }
    QCOMPARE(seen.size(), kDevices);

    // The first device taken away: its port vanishes with it, and the tile says so below the
    // verdict, which stays until the next device.
    unplug(0);
    QTRY_VERIFY2_WITH_TIMEOUT(tileText(0).startsWith("OK (SN-A)\nPort unavailable:"),
                              qPrintable(tileText(0)), kPortWaitMs);
    QCOMPARE(tileText(1), QString("OK: remove the device (SN-B)")); // the others go on
    // Another plugged in on the same port: it is updated without a click.
    QVERIFY(plug(0));
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 3   Failed: 1   Total: 4"),
                              kUpdateWaitMs);
    QCOMPARE(history().size(), std::size_t(kDevices + 1));
    QVERIFY(m_prompter.shown.empty());
}

void TestStationSim::stopDuringUpdate()
{
    // Slow enough to be caught writing.
    QVERIFY(plug(0, {"--block-time-ms", "20"}));
    makeWindow(1);
    m_window->startStation();
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).contains("%"), kUpdateWaitMs);
    m_prompter.questionAnswers.push_back(true);
    m_window->stopStation();
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).endsWith("\nStopped"), kPortWaitMs);
    QVERIFY2(tileText(0).startsWith("Failed: the update was stopped after it had begun writing"),
             qPrintable(tileText(0)));
    const std::vector<HistoryEntry> lines = history();
    QCOMPARE(lines.size(), std::size_t(1));
    QCOMPARE(lines[0].result, QString("stopped"));
    QCOMPARE(counters(), QString("Passed: 0   Failed: 0   Total: 0"));
}

// One device pulled out while it is written to, one that answers but never as the boot
// loader should: the first keeps its failed verdict while its port is gone, the second is
// told apart from an empty port.
void TestStationSim::pulledDuringWriteAndAWrongDevice()
{
    QVERIFY(plug(0, {"--block-time-ms", "20"}));
    QVERIFY(plug(1, {"--bad-checksum-every", "1"}));
    makeWindow(2);
    m_window->startStation();
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).contains("Writing firmware"), kUpdateWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(tileText(1).contains("not as the gateway's boot loader"), kPortWaitMs);
    unplug(0);
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 0   Failed: 1   Total: 1"),
                              kUpdateWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).contains("\nPort unavailable:"), kPortWaitMs);
    QVERIFY2(tileText(0).startsWith("Failed: "), qPrintable(tileText(0)));
    auto *tile = m_window->findChild<QFrame *>("Tile0");
    QCOMPARE(tile->findChild<QLabel *>("TileHeadline")->text(), QString("FAIL"));
    QVERIFY(tileText(1).contains("not as the gateway's boot loader"));
    const std::vector<HistoryEntry> lines = history();
    QStringList seen;
    for (const HistoryEntry &line : lines)
        seen << line.port + ' ' + line.result + ' ' + line.reason;
    QVERIFY2(lines.size() == 1, qPrintable(seen.join('\n')));
    QCOMPARE(lines[0].result, QString("failed"));
}

// A device that stops acknowledging in the middle of the firmware: the updater tries the block
// again, and its tile says so while the update goes on (attempt n of 10).
void TestStationSim::deviceThatStopsAcknowledging()
{
    // Some probes, the protection read and a few hundred blocks, then no more answers.
    QVERIFY(plug(0, {"--stop-after", "300"}));
    makeWindow(1);
    m_window->startStation();
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).contains("attempt 2 of 10"), kUpdateWaitMs);
    QVERIFY2(tileText(0).startsWith("Updating: Writing firmware, "), qPrintable(tileText(0)));
    QVERIFY2(tileText(0).contains("\nNo good reply for block 0x0"), qPrintable(tileText(0)));
    m_prompter.questionAnswers.push_back(true);
    m_window->stopStation();
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).endsWith("\nStopped"), kPortWaitMs);
    QVERIFY2(tileText(0).startsWith("Failed: the update was stopped after it had begun writing"),
             qPrintable(tileText(0)));
}

// The window lives in this process, so the test needs a full application object with widgets.
QTEST_MAIN(TestStationSim)
#include "tst_station_sim.moc"
