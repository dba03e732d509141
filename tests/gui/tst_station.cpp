#include "GuiScriptedPrompter.h"
#include "Latch.h"
#include "PlantRecordDialog.h"
#include "StationWindow.h"
#include "project/Workspace.h"
#include "record/HistoryFile.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>

namespace
{
const QString kStandIn = QStringLiteral(STATION_STANDIN);
const QStringList kPorts{QStringLiteral("/dev/station-a"), QStringLiteral("/dev/station-b"),
                         QStringLiteral("/dev/station-c")};
// Short, so that a plugged or pulled device is noticed quickly. The fixed waits below are
// multiples of it: 10 x 20 ms = 200 ms.
constexpr std::chrono::milliseconds kFastProbes{20};
// An upper limit, not a delay: the waiting macros return as soon as their condition holds.
constexpr int kWaitMs = 20000;
const QString kWaiting = QStringLiteral("Waiting for a device");
const QString kPassed = QStringLiteral("OK: remove the device");
const QString kFailedReason = QStringLiteral(
    "Failed: Verification failed at address 0x004081: expected 0x12, found 0x13. Remove the "
    "device");

// The devices on the stand-in ports, as the station's probes find them.
class Devices
{
public:
    // A port can be in several of the three sets at once; probe() decides which of them counts.
    void plug(const QString &port, bool present)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (present)
            m_present.insert(port);
        else
            m_present.remove(port);
    }
    // Leaves the plugged state alone: a port that comes back still has its device, unless plug()
    // took that away meanwhile.
    void vanish(const QString &port, bool gone)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (gone)
            m_vanished.insert(port);
        else
            m_vanished.remove(port);
    }
    void answerWrongly(const QString &port, bool wrong)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (wrong)
            m_wrong.insert(port);
        else
            m_wrong.remove(port);
    }
    // Called from the station's probing threads. The order of the branches is the precedence: a
    // wrong answer hides a vanished port, and a vanished port hides a plugged device.
    ProbeResult probe(const QString &port)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The wrong-answer and empty-port branches keep this default outcome; they differ in the
        // reason and in the wrongAnswer flag.
        ProbeResult result;
        if (m_wrong.contains(port)) {
            result.reason = "A device on " + port +
                            " answers, but not as the gateway's boot "
                            "loader.";
            result.wrongAnswer = true;
        } else if (m_vanished.contains(port)) {
            result.outcome = ProbeResult::Outcome::CannotOpen;
            result.reason = "The port " + port + " does not exist.";
        } else if (m_present.contains(port)) {
            result.outcome = ProbeResult::Outcome::Answered;
        } else {
            result.reason = "No gateway answers on " + port + ".";
        }
        return result;
    }

private:
    // Guards the three sets, which the test's thread changes while probes read them.
    std::mutex m_mutex;
    QSet<QString> m_present;
    QSet<QString> m_vanished;
    QSet<QString> m_wrong;
};

} // namespace

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void threeDevices();
    void nextDeviceRunsWithoutAClick();
    void portVanishes();
    void stopDuringUpdate_data();
    void stopDuringUpdate();
    void closingWhileRunningAsks_data();
    void closingWhileRunningAsks();
    void noPortTicked();
    void portsRemembered();
    void scannedLabels();
    void accessibleTiles();
    void transferOptions_data();
    void transferOptions();
    void portsTickedThroughAccessibility();
    void statesAnnouncedNotSeconds();
    void pulledDuringWriteAndAWrongDevice();
    void countersSurviveStopAndStart();
    void labelsRequired();
    void earlierPassFlagged();
    void plantRecordPassFlagged();
    void eightTilesFit();
    void portHeldByAnEarlierProbe();

private:
    // Firmware and project, both written and read back. Tests that need less start from this and
    // switch parts off.
    static UpdateOptions everything()
    {
        UpdateOptions options;
        options.writeFirmware = options.readFirmware = true;
        options.writeProject = options.readProject = true;
        return options;
    }
    void makeWindow(const UpdateOptions &options = everything(),
                    const TransferOptions &transfer = TransferOptions());
    void tick(const QStringList &ports);
    QFrame *tile(int index);
    QString tileText(int index);
    QString counters();
    QStringList history();

    std::unique_ptr<QTemporaryDir> m_dir;
    Workspace m_workspace;
    ScriptedPrompter m_prompter;
    // Shared with the probers, so a probe that is still running keeps its own device set alive
    // after init() has made a new one.
    std::shared_ptr<Devices> m_devices;
    // Declared last and so destroyed first, while the workspace and the prompter it was given
    // still exist.
    std::unique_ptr<StationWindow> m_window;
};

void TestStation::init()
{
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/station line-XXXXXX");
    QVERIFY(m_dir->isValid());
    // Native separators, because the paths below are joined with QDir::separator().
    const QString root = QDir::toNativeSeparators(m_dir->path());
    m_workspace = Workspace();
    m_workspace.ExeDir = root;
    m_workspace.MasterDir = root + QDir::separator() + "MASTER";
    m_workspace.ProjectsDir = root + QDir::separator() + "PROJECTS";
    m_workspace.ProjectName = "Line 1";
    m_workspace.ProjectDir = m_workspace.ProjectsDir + QDir::separator() + "Line 1";
    m_workspace.PargenPath = m_workspace.ProjectDir + QDir::separator() + "pargen.xml";
    QVERIFY(QDir().mkpath(m_workspace.ProjectDir));
    // Drops the messages of the test before and any scripted answers it did not use.
    m_prompter = ScriptedPrompter();
    m_devices = std::make_shared<Devices>();
    // Last, because the window is built from the workspace, the prompter and the devices set up
    // above.
    makeWindow();
}

void TestStation::cleanup()
{
    // Destroying the window ends an update that a test has left running, such as in the "keep them
    // running" row. The variables go afterwards, so that the next test's updaters do not inherit
    // them.
    m_window.reset();
    qunsetenv("GATEWAY_STATION_FAIL");
    qunsetenv("GATEWAY_STATION_SLOW");
    qunsetenv("GATEWAY_STATION_PULL");
}

// Also called within a test to open the window a second time, either with other options or to see
// what it remembers.
void TestStation::makeWindow(const UpdateOptions &options, const TransferOptions &transfer)
{
    // The old window goes first. Assigning alone would build the new one while the old still
    // existed, and the new one is meant to find what the old one left in the settings.
    m_window.reset();
    m_window = std::make_unique<StationWindow>(m_workspace, m_prompter, options, transfer, kPorts);
    m_window->setProgram(kStandIn);
    // A local copy for the lambdas to hold by value, so that they do not depend on the test
    // object's member.
    const std::shared_ptr<Devices> devices = m_devices;
    // Given before any start, so that the ports are probed through Devices and no serial port is
    // opened for it.
    m_window->setPortSetup([devices](StationPort &port) {
        port.setProber([devices](const QString &name, const std::atomic<bool> *) {
            return devices->probe(name);
        });
        port.setProbeInterval(kFastProbes);
    });
    m_window->show();
}

// Sets every box, not just the listed ones: tick({}) clears them all, and a port without a box is
// passed over.
void TestStation::tick(const QStringList &ports)
{
    for (QCheckBox *box : m_window->findChildren<QCheckBox *>("StationPort"))
        box->setChecked(ports.contains(box->property("portName").toString()));
}

// Null while there is no such tile, so a caller that may run before the tiles exist has to allow
// for it.
QFrame *TestStation::tile(int index)
{
    return m_window->findChild<QFrame *>(QStringLiteral("Tile%1").arg(index));
}

// The substitute text makes a missing tile a failed comparison with a readable message, and lets
// the waiting macros poll before the tile is there.
QString TestStation::tileText(int index)
{
    QFrame *frame = tile(index);
    return frame ? frame->findChild<QLabel *>("TileState")->text() : QStringLiteral("<no tile>");
}

QString TestStation::counters()
{
    return m_window->findChild<QLabel *>("StationCounters")->text();
}

// Returns an empty list while the file does not exist. The lines are sorted because updates on
// several ports end in no fixed order, so a position in the list says nothing about time.
QStringList TestStation::history()
{
    QFile file(m_workspace.ProjectDir + QDir::separator() + "history.csv");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// Three gateways, the third storing a byte wrongly: each tile's verdict, the counters, one
// history line per device.
void TestStation::threeDevices()
{
    // Names the port whose device is to fail; set before Start so that the updater inherits it.
    qputenv("GATEWAY_STATION_FAIL", kPorts.at(2).toUtf8());
    tick(kPorts);
    for (const QString &port : kPorts)
        m_devices->plug(port, true);
    // Goes through the real button once; most other tests call startStation() directly.
    QTest::mouseClick(m_window->findChild<QPushButton *>("StationStart"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 2   Failed: 1   Total: 3"), kWaitMs);
    QCOMPARE(tileText(0), kPassed);
    QCOMPARE(tileText(1), kPassed);
    QCOMPARE(tileText(2), kFailedReason);
    // The field between the bars is the label, empty here because none was typed.
    QCOMPARE(history(), (QStringList{kPorts.at(0) + "||OK", kPorts.at(1) + "||OK",
                                     kPorts.at(2) + "||failed"}));
    // The verdicts stay while the devices are still there; no second run.
    QTest::qWait(10 * int(kFastProbes.count()));
    // By now 200 ms have passed, time for several more probes of each port; a device that was
    // merely still there must not have been updated again.
    QCOMPARE(counters(), QString("Passed: 2   Failed: 1   Total: 3"));
    QCOMPARE(tileText(2), kFailedReason);
    QVERIFY(m_prompter.shown.empty());
}

// A device taken away and another plugged in on the same port: it runs without a click.
void TestStation::nextDeviceRunsWithoutAClick()
{
    tick({kPorts.at(0)});
    m_devices->plug(kPorts.at(0), true);
    m_window->startStation();
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), kPassed, kWaitMs);
    m_devices->plug(kPorts.at(0), false);
    // This wait is needed: a device pulled and replaced between two probes would look like the
    // same one, and no second update would start.
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), "OK\nDevice taken away; waiting for the next", kWaitMs);
    QCOMPARE(counters(), QString("Passed: 1   Failed: 0   Total: 1"));
    m_devices->plug(kPorts.at(0), true);
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 2   Failed: 0   Total: 2"), kWaitMs);
    // The same port twice, yet one line for each device.
    QCOMPARE(history().size(), 2);
}

// A USB adapter pulled out shows on its tile; the other tiles go on.
void TestStation::portVanishes()
{
    tick(kPorts);
    // Gone before Start, so the port is unavailable from its first probe on, while its neighbours
    // must still be updated.
    m_devices->vanish(kPorts.at(1), true);
    m_devices->plug(kPorts.at(0), true);
    m_devices->plug(kPorts.at(2), true);
    m_window->startStation();
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 2   Failed: 0   Total: 2"), kWaitMs);
    QCOMPARE(tileText(1), "Port unavailable: The port " + kPorts.at(1) + " does not exist.");
    QCOMPARE(tileText(0), kPassed);
    // Plugged in again, with a device: it is updated too.
    m_devices->vanish(kPorts.at(1), false);
    // The port exists again from the line above; now it gets its first device, which brings the
    // total from 2 to 3.
    m_devices->plug(kPorts.at(1), true);
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 3   Failed: 0   Total: 3"), kWaitMs);
}

void TestStation::stopDuringUpdate_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("stop them") << true;
    QTest::newRow("keep them running") << false;
}

void TestStation::stopDuringUpdate()
{
    QFETCH(bool, answer);
    // Slows the first port's updater, so that it is still writing when Stop is clicked.
    qputenv("GATEWAY_STATION_SLOW", kPorts.at(0).toUtf8());
    tick({kPorts.at(0), kPorts.at(1)});
    m_devices->plug(kPorts.at(0), true);
    m_window->startStation();
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).startsWith("Updating: Writing firmware"), kWaitMs);
    // Ticked but without a device: this port is running too, yet has no update to stop.
    QCOMPARE(tileText(1), kWaiting);
    // Queued before the click, because the question is asked and answered while the click is
    // handled.
    m_prompter.questionAnswers.push_back(answer);
    QTest::mouseClick(m_window->findChild<QPushButton *>("StationStop"), Qt::LeftButton);
    QCOMPARE(m_prompter.shown.size(), std::size_t(1));
    QCOMPARE(m_prompter.shown[0].kind, ScriptedPrompter::Shown::Question);
    // The count is of updates and not of ports: two ports are ticked, one update is named.
    QVERIFY2(m_prompter.shown[0].text.startsWith("1 update is running. Stop it?"),
             qPrintable(m_prompter.shown[0].text));
    if (!answer) {
        QVERIFY(m_window->station().running());
        QVERIFY(tileText(0).startsWith("Updating"));
        return; // cleanup ends it
    }
    // The station counts as stopped at once, although the updater's own end is still awaited
    // below.
    QVERIFY(!m_window->station().running());
    QCOMPARE(tileText(1), QString("Stopped"));
    // It had begun writing: the device is not done, and the tile keeps saying so.
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0),
                              QString("Failed: the update was stopped after it had begun "
                                      "writing: update the device again.\nStopped"),
                              kWaitMs);
    // The updater stopped cleanly and kept its record; the stop is no device's verdict.
    QCOMPARE(history(), QStringList{kPorts.at(0) + "||stopped"});
    // A stopped update is in the history but in none of the counters, the total included.
    QCOMPARE(counters(), QString("Passed: 0   Failed: 0   Total: 0"));
    QVERIFY(m_window->findChild<QPushButton *>("StationStart")->isEnabled());
}

void TestStation::closingWhileRunningAsks_data()
{
    QTest::addColumn<bool>("updating"); // an update is under way
    QTest::addColumn<bool>("answer");
    QTest::newRow("waiting, close") << false << true;
    QTest::newRow("waiting, stay") << false << false;
    QTest::newRow("updating, close") << true << true;
    QTest::newRow("updating, stay") << true << false;
}

// Closing the window while the station runs asks once; with updates under way the question
// names them.
void TestStation::closingWhileRunningAsks()
{
    QFETCH(bool, updating);
    QFETCH(bool, answer);
    qputenv("GATEWAY_STATION_SLOW", kPorts.at(0).toUtf8());
    tick({kPorts.at(0)});
    // The flag decides whether a device is there at all; without one the station just waits.
    m_devices->plug(kPorts.at(0), updating);
    m_window->startStation();
    if (updating)
        QTRY_VERIFY_WITH_TIMEOUT(tileText(0).startsWith("Updating: Writing"), kWaitMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(tileText(0), kWaiting, kWaitMs);
    m_prompter.questionAnswers.push_back(answer);
    m_window->close();
    // close() has handled the question by the time it returns, so the count can be checked without
    // waiting.
    QCOMPARE(m_prompter.shown.size(), std::size_t(1));
    // Both sides are bool: the update is mentioned exactly in the rows where one is running.
    QCOMPARE(m_prompter.shown[0].text.contains("1 update is running"), updating);
    QCOMPARE(m_prompter.shown[0].text.count('?'), 1); // one question
    QCOMPARE(m_window->isVisible(), !answer);
    QCOMPARE(m_window->station().running(), !answer);
    // The window is already closed here, but the updater still ends in order and writes its
    // "stopped" line.
    if (updating && answer)
        QTRY_COMPARE_WITH_TIMEOUT(history(), QStringList{kPorts.at(0) + "||stopped"}, kWaitMs);
}

void TestStation::noPortTicked()
{
    // Unticks everything, so Start has nothing to work on: one error and no running station.
    tick({});
    m_window->startStation();
    QCOMPARE(m_prompter.errors(), QStringList{"Tick at least one port for the station."});
    QVERIFY(!m_window->station().running());
}

void TestStation::portsRemembered()
{
    // Ticking alone must be enough to be remembered; the station is not started before the window
    // is opened again.
    tick({kPorts.at(1)});
    makeWindow();
    QStringList ticked;
    for (QCheckBox *box : m_window->findChildren<QCheckBox *>("StationPort"))
        if (box->isChecked())
            ticked << box->property("portName").toString();
    QCOMPARE(ticked, QStringList{kPorts.at(1)});
}

// A barcode scanner types the serial number and presses Enter before the device is plugged in.
void TestStation::scannedLabels()
{
    tick({kPorts.at(0), kPorts.at(1)});
    m_window->startStation();
    auto *first = tile(0)->findChild<QLineEdit *>("TileLabel");
    auto *second = tile(1)->findChild<QLineEdit *>("TileLabel");
    // Start puts the cursor into the first tile's field, so a scan needs no click first.
    QCOMPARE(m_window->focusWidget(), first);
    // The blank at the end stays, because the next character follows it: the label becomes
    // "SN-0001 ä".
    QTest::keyClicks(first, "SN-0001 ");
    first->insert(QString::fromUtf8("\u00e4")); // typed by an input method, not a key
    QTest::keyClick(first, Qt::Key_Return);
    QCOMPARE(m_window->focusWidget(), second); // the next tile's field is next
    QVERIFY(m_window->station().running());    // Enter pressed no button
    // A quotation mark is awkward in a separated file, but the field must show what was scanned.
    QTest::keyClicks(second, "SN\"0002");      // never changed silently
    QCOMPARE(second->text(), QString("SN\"0002"));
    QCOMPARE(tile(0)->findChild<QLabel *>("TileNextLabel")->text(),
             QString::fromUtf8("Next device: SN-0001 \u00e4"));
    // Plugged in after the scan, so the waiting label goes to this device and appears behind its
    // verdict.
    m_devices->plug(kPorts.at(0), true);
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), kPassed + QString::fromUtf8(" (SN-0001 \u00e4)"),
                              kWaitMs);
    QVERIFY(first->text().isEmpty()); // ready for the next device's number
    QCOMPARE(history(), QStringList{kPorts.at(0) + QString::fromUtf8("|SN-0001 \u00e4|OK")});
}

void TestStation::accessibleTiles()
{
    tick({kPorts.at(0)});
    m_window->startStation();
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), kWaiting, kWaitMs);
    // These interfaces belong to widgets that stay, so they are fetched once; their text is asked
    // for anew after the state has changed.
    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(tile(0));
    QCOMPARE(frame->text(QAccessible::Name), "Port " + kPorts.at(0));
    QAccessibleInterface *state =
        QAccessible::queryAccessibleInterface(tile(0)->findChild<QLabel *>("TileState"));
    // The name repeats the port, so that an announcement makes sense without seeing which tile it
    // comes from.
    QCOMPARE(state->text(QAccessible::Name), "Port " + kPorts.at(0) + ": " + kWaiting);
    QAccessibleInterface *field =
        QAccessible::queryAccessibleInterface(tile(0)->findChild<QLineEdit *>("TileLabel"));
    QCOMPARE(field->text(QAccessible::Name), "Label (serial number) on " + kPorts.at(0));
    QAccessibleInterface *list =
        QAccessible::queryAccessibleInterface(m_window->findChild<QGroupBox *>("StationPorts"));
    QCOMPARE(list->text(QAccessible::Name), QString("Ports to use"));
    QCOMPARE(list->role(), QAccessible::Grouping);
    QAccessibleInterface *tiles =
        QAccessible::queryAccessibleInterface(m_window->findChild<QGroupBox *>("StationTiles"));
    QCOMPARE(tiles->text(QAccessible::Name), QString("Station tiles"));
    QCOMPARE(tiles->role(), QAccessible::Grouping);
    m_devices->plug(kPorts.at(0), true);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(QAccessible::Name),
                              "Port " + kPorts.at(0) + ": " + kPassed, kWaitMs);
    for (const char *button : {"StationStart", "StationStop"}) {
        QAccessibleInterface *control =
            QAccessible::queryAccessibleInterface(m_window->findChild<QPushButton *>(button));
        QVERIFY(!control->text(QAccessible::Name).isEmpty());
    }
}

void TestStation::transferOptions_data()
{
    QTest::addColumn<bool>("readProject"); // PR with PW: the two are offered
    QTest::addColumn<QString>("job");      // the options line, up to the project
    QTest::addColumn<QString>("line");     // the updater's history line
    QTest::addColumn<QString>("shown");    // the tile once the update has passed
    // The history line lists the switches the updater was given, and the tile adds a second line
    // with what the transfer did.
    QTest::newRow("offered") << true
                             << "Each device gets: firmware, read back and project, read back; "
                                "fast transfer, only what differs."
                             << kPorts.at(0) + "||OK|--fast --changed-only"
                             << kPassed + "\nFast transfer, 2 blocks written, 1150 already right";
    // Both transfer options are asked for in this row too, but without reading the project back
    // neither may reach the options line, the updater or the tile.
    QTest::newRow("not offered without PR")
        << false << "Each device gets: firmware, read back and project." << kPorts.at(0) + "||OK"
        << kPassed;
}

// "Fast transfer" and "Only what differs" reach every device's updater where they are
// offered; the options line and each tile say so.
void TestStation::transferOptions()
{
    QFETCH(bool, readProject);
    QFETCH(QString, job);
    QFETCH(QString, line);
    QFETCH(QString, shown);
    UpdateOptions options = everything();
    options.readProject = readProject;
    TransferOptions transfer;
    transfer.fast = transfer.changedOnly = true;
    // The options go in through the constructor, so the window from init() has to be replaced.
    makeWindow(options, transfer);
    // The text that follows names the project and is left out of the comparison.
    QVERIFY2(m_window->findChild<QLabel *>("StationJob")->text().startsWith(job + " Project: "),
             qPrintable(m_window->findChild<QLabel *>("StationJob")->text()));
    tick({kPorts.at(0)});
    m_devices->plug(kPorts.at(0), true);
    m_window->startStation();
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 1   Failed: 0   Total: 1"), kWaitMs);
    QCOMPARE(history(), QStringList{line});
    QCOMPARE(tileText(0), shown);
    QAccessibleInterface *state =
        QAccessible::queryAccessibleInterface(tile(0)->findChild<QLabel *>("TileState"));
    // The tile's second line belongs to the accessible name as well, not just to the visible text.
    QCOMPARE(state->text(QAccessible::Name), "Port " + kPorts.at(0) + ": " + shown);
}

// Qt's own interface of a check box: its toggle (and press) action ticks it.
void TestStation::portsTickedThroughAccessibility()
{
    tick({});
    QList<QCheckBox *> boxes;
    for (QCheckBox *box : m_window->findChildren<QCheckBox *>("StationPort"))
        if (kPorts.contains(box->property("portName").toString()))
            boxes << box;
    QCOMPARE(boxes.size(), kPorts.size());
    for (QCheckBox *box : boxes) {
        QAccessibleInterface *entry = QAccessible::queryAccessibleInterface(box);
        QVERIFY(entry->text(QAccessible::Name).startsWith(box->property("portName").toString()));
        QVERIFY(entry->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        // Toggles as an assistive tool would, without a mouse or key event.
        entry->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(box->isChecked());
        QVERIFY(entry->state().checked);
    }
    m_window->startStation();
    // The ticks made this way count for Start as clicks do: all three ports are in the station.
    QCOMPARE(int(m_window->station().ports().size()), kPorts.size());
}

// A tile's state is told to assistive tools when it changes, not at each percent: the state
// label's accessible name (whose change Qt tells them) follows the state; its text, the
// figures. The clock's label keeps one name, so its seconds are never told.
void TestStation::statesAnnouncedNotSeconds()
{
    // A slow update passes through many percentages, which gives the test enough differing texts
    // to collect.
    qputenv("GATEWAY_STATION_SLOW", kPorts.at(0).toUtf8());
    tick({kPorts.at(0)});
    m_devices->plug(kPorts.at(0), true);
    m_window->startStation();
    auto *state = tile(0)->findChild<QLabel *>("TileState");
    auto *clock = m_window->findChild<QLabel *>("StationElapsed");
    QStringList texts;
    QStringList names;
    QStringList clockNames;
    // Adds a value to its list when it differs from the last one taken, so the lists hold changes
    // and not polls. It reports true after more than five different state texts.
    const auto sample = [&] {
        if (texts.isEmpty() || texts.last() != state->text())
            texts << state->text();
        if (names.isEmpty() || names.last() != state->accessibleName())
            names << state->accessibleName();
        const QString clockName =
            QAccessible::queryAccessibleInterface(clock)->text(QAccessible::Name);
        if (clockNames.isEmpty() || clockNames.last() != clockName)
            clockNames << clockName;
        return texts.size() > 5;
    };
    // The macro evaluates its condition again and again, so each poll takes a sample.
    QTRY_VERIFY_WITH_TIMEOUT(sample(), kWaitMs);
    QTest::qWait(2100); // two of the clock's ticks
    sample();
    // Six or more texts against at most three names: the percentages changed the text without
    // changing the name.
    QVERIFY2(names.size() <= 3, qPrintable(names.join('|')));
    QCOMPARE(names.last(), "Port " + kPorts.at(0) + ": Updating: Writing firmware");
    // One single entry, although the visible clock moved on during the wait.
    QCOMPARE(clockNames, QStringList{"Time since Start"});
}

// A device pulled out during its write: the retries show, the verdict stays while the port is
// gone and after Stop; a device that answers wrongly is told apart from an empty port.
void TestStation::pulledDuringWriteAndAWrongDevice()
{
    qputenv("GATEWAY_STATION_PULL", kPorts.at(0).toUtf8());
    tick({kPorts.at(0), kPorts.at(1), kPorts.at(2)});
    m_devices->plug(kPorts.at(0), true);
    m_devices->answerWrongly(kPorts.at(1), true);
    m_window->startStation();
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).contains("attempt 2 of 10"), kWaitMs);
    QVERIFY2(tileText(0).startsWith("Updating: Writing firmware, 77 %"), qPrintable(tileText(0)));
    // The device is taken out before the port goes, so that the port is found empty when it
    // returns further down.
    m_devices->plug(kPorts.at(0), false);
    m_devices->vanish(kPorts.at(0), true);
    // Ten attempts at one block are still one failed device.
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 0   Failed: 1   Total: 1"), kWaitMs);
    const QString failed = "Failed: No acknowledgement for block 0x018000 after 10 attempts.";
    // Two lines: the verdict first, then what the port is doing now. Later port states replace the
    // second line and leave the first.
    QTRY_COMPARE_WITH_TIMEOUT(
        tileText(0), failed + "\nPort unavailable: The port " + kPorts.at(0) + " does not exist.",
        kWaitMs);
    QCOMPARE(tile(0)->findChild<QLabel *>("TileHeadline")->text(), QString("FAIL"));
    QCOMPARE(tileText(1),
             "A device on " + kPorts.at(1) + " answers, but not as the gateway's boot loader.");
    // The third port shares neither fault and simply goes on waiting.
    QCOMPARE(tileText(2), kWaiting);
    // The port back, empty: the verdict is still there, until the next device or a clear.
    m_devices->vanish(kPorts.at(0), false);
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), failed + "\nDevice taken away; waiting for the next",
                              kWaitMs);
    m_window->stopStation();
    QCOMPARE(tileText(0), failed + "\nStopped");
    // Clearing removes the verdict line and the headline; the port's own state, "Stopped",
    // remains.
    QTest::mouseClick(tile(0)->findChild<QPushButton *>("TileClear"), Qt::LeftButton);
    QCOMPARE(tileText(0), QString("Stopped"));
    QCOMPARE(tile(0)->findChild<QLabel *>("TileHeadline")->text(), QString());
}

void TestStation::countersSurviveStopAndStart()
{
    tick({kPorts.at(0), kPorts.at(1)});
    m_devices->plug(kPorts.at(0), true);
    m_window->startStation();
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 1   Failed: 0   Total: 1"), kWaitMs);
    // Left plugged in, the first device could be updated again after the second Start and spoil
    // the count.
    m_devices->plug(kPorts.at(0), false); // only the second device counts after Start
    m_window->stopStation();
    // A label scanned while the station stands still is not lost by Start.
    tile(1)->findChild<QLineEdit *>("TileLabel")->setText("SN-9");
    m_window->startStation();
    // Checked right after Start, before another device is there: a start does not set the counters
    // back.
    QCOMPARE(counters(), QString("Passed: 1   Failed: 0   Total: 1"));
    QCOMPARE(tile(1)->findChild<QLineEdit *>("TileLabel")->text(), QString("SN-9"));
    m_devices->plug(kPorts.at(1), true);
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 2   Failed: 0   Total: 2"), kWaitMs);
    QVERIFY(history().contains(kPorts.at(1) + "|SN-9|OK"));
    // The reset button is what brings the counters to zero, here while the station is running.
    QTest::mouseClick(m_window->findChild<QPushButton *>("StationResetCounters"), Qt::LeftButton);
    QCOMPARE(counters(), QString("Passed: 0   Failed: 0   Total: 0"));
}

void TestStation::labelsRequired()
{
    m_window->findChild<QCheckBox *>("StationLabelsRequired")->setChecked(true);
    // With this pattern "SN-12" is accepted, and "SN-X" is refused because no digit follows the
    // dash.
    m_window->findChild<QLineEdit *>("StationLabelPattern")->setText("SN-[0-9]+");
    tick({kPorts.at(0)});
    m_devices->plug(kPorts.at(0), true);
    m_window->startStation();
    // The device is found but held back until it has a label.
    QTRY_COMPARE_WITH_TIMEOUT(
        tileText(0), QString("A device is connected: scan or type its label and press Enter."),
        kWaitMs);
    auto *field = tile(0)->findChild<QLineEdit *>("TileLabel");
    QTest::keyClicks(field, "SN-X");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(tileText(0), QString::fromUtf8("The label \u201cSN-X\u201d does not match the "
                                            "station's label pattern SN-[0-9]+: correct it and "
                                            "press Enter."));
    // 5 x 20 ms = 100 ms, long enough for further probes that must not start the update.
    QTest::qWait(5 * int(kFastProbes.count()));
    QVERIFY(history().isEmpty()); // the device waits
    // Replaces the whole text, whatever the refused label has left in the field.
    field->setText("SN-12");
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), kPassed + " (SN-12)", kWaitMs);
    // Remembered for the next opening.
    makeWindow();
    // Opening a new window on the same workspace must bring the tick back.
    QVERIFY(m_window->findChild<QCheckBox *>("StationLabelsRequired")->isChecked());
}

void TestStation::earlierPassFlagged()
{
    tick({kPorts.at(0)});
    m_window->startStation();
    // A pass recorded on another port than the one tested, so the match has to be by label. It is
    // written after Start, so a look at the file made at the start would not find it.
    HistoryEntry passed;
    passed.start = passed.end = "2026-12-16T10:00:02+01:00";
    passed.port = kPorts.at(1);
    passed.result = "OK";
    passed.label = "SN-5";
    QString error;
    QVERIFY2(HistoryFile::append(m_workspace.ProjectDir + QDir::separator() + "history.csv", passed,
                                 &error),
             qPrintable(error));
    auto *field = tile(0)->findChild<QLineEdit *>("TileLabel");
    QTest::keyClicks(field, "SN-5");
    QTest::keyClick(field, Qt::Key_Return);
    // Compared up to the date, which leaves the form of the time open.
    QVERIFY2(tile(0)
                 ->findChild<QLabel *>("TileNextLabel")
                 ->text()
                 .startsWith("Next device: SN-5 (passed before: 2026-12-16"),
             qPrintable(tile(0)->findChild<QLabel *>("TileNextLabel")->text()));
}

// A label that passed on another station: the plant record is asked off the window's thread,
// the Enter returns at once, and the flag comes with the answer; the operator may go on.
void TestStation::plantRecordPassFlagged()
{
    QString error;
    // Saved before the window is built again, because the one from init() was opened without a
    // plant record.
    QVERIFY2(savePlantRecordValues(m_workspace, {"DSN=PlantRecord"}, &error), qPrintable(error));
    makeWindow();
    QThread *const windowThread = QThread::currentThread();
    // Written by the checking thread and read by the test, hence atomic; null means that nobody
    // has asked yet. Shared ownership keeps it valid for a check that ends late.
    auto askedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    const std::shared_ptr<Devices> devices = m_devices;
    m_window->setPortSetup([devices, askedOn](StationPort &port) {
        port.setProber([devices](const QString &name, const std::atomic<bool> *) {
            return devices->probe(name);
        });
        port.setProbeInterval(kFastProbes);
        // Stands in for the database query. It says "passed" when the saved connection string and
        // the scanned label both arrive unchanged.
        port.setPlantPassCheck([askedOn](const QString &connection, const QString &label) {
            askedOn->store(QThread::currentThread());
            QThread::msleep(300); // a database that takes its time
            PlantAnswer answer;
            answer.outcome = PlantAnswer::Outcome::Done;
            answer.passed = connection == "DSN=PlantRecord" && label == "SN-9";
            return answer;
        });
    });
    tick({kPorts.at(0)});
    m_window->startStation();
    auto *field = tile(0)->findChild<QLineEdit *>("TileLabel");
    auto *next = tile(0)->findChild<QLabel *>("TileNextLabel");
    QTest::keyClicks(field, "SN-9");
    QElapsedTimer entered;
    entered.start();
    QTest::keyClick(field, Qt::Key_Return);
    // The check sleeps for 300 ms, so an Enter that waited for it could not return sooner than
    // that.
    QVERIFY(entered.elapsed() < 300); // the window did not wait for the database
    // The label is shown at once without the flag; the flag is added when the answer comes.
    QCOMPARE(next->text(), QString("Next device: SN-9"));
    QTRY_COMPARE(
        next->text(),
        QString("Next device: SN-9 (passed before: in the plant record (DSN PlantRecord))"));
    // The first half fails if the check was never called, the second if it ran on the window's own
    // thread.
    QVERIFY(askedOn->load() && askedOn->load() != windowThread);

    // A label the plant record does not know stays unflagged.
    field->clear();
    QTest::keyClicks(field, "SN-10");
    QTest::keyClick(field, Qt::Key_Return);
    // Longer than the check's 300 ms, so its answer has had time to arrive before the missing flag
    // is judged.
    QTest::qWait(500);
    QCOMPARE(next->text(), QString("Next device: SN-10"));
}

// Eight tiles fit the window as it opens, and grow with it; Enter through every label field
// scrolls nothing.
void TestStation::eightTilesFit()
{
    QStringList eight;
    for (int i = 0; i < 8; ++i)
        eight << QStringLiteral("/dev/station-%1").arg(i);
    UpdateOptions options;
    options.writeFirmware = true;
    // Built here directly because makeWindow() passes the three fixed ports; the program and the
    // port setup therefore have to be repeated.
    m_window =
        std::make_unique<StationWindow>(m_workspace, m_prompter, options, TransferOptions(), eight);
    m_window->setProgram(kStandIn);
    const std::shared_ptr<Devices> devices = m_devices;
    m_window->setPortSetup([devices](StationPort &port) {
        port.setProber([devices](const QString &name, const std::atomic<bool> *) {
            return devices->probe(name);
        });
        port.setProbeInterval(kFastProbes);
    });
    m_window->show();
    // Sizes and positions can be relied on once the window system has shown the window.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_window->size(), QSize(StationWindow::kWindowWidth, StationWindow::kWindowHeight));
    tick(eight);
    m_window->startStation();
    auto *scroll = m_window->findChild<QScrollArea *>("StationTileScroll");
    // The pointer is tested first, since the eighth tile may not exist at the first polls.
    QTRY_VERIFY(tile(7) && tile(7)->isVisible());
    const auto allInView = [&] {
        for (int i = 0; i < 8; ++i) {
            // The tile's rectangle in the viewport's coordinates, so that a tile partly scrolled
            // or cut off fails the test below.
            const QRect shown(tile(i)->mapTo(scroll->viewport(), QPoint(0, 0)), tile(i)->size());
            if (!scroll->viewport()->rect().contains(shown))
                return false;
        }
        return true;
    };
    QVERIFY(allInView());
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(tile(i)->findChild<QLineEdit *>("TileLabel"), Qt::Key_Return);
    // Enter moves the focus on, and a scroll area may scroll to show the focused field; with all
    // the tiles in view it has no need to.
    QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    QVERIFY(allInView());
    const int width = tile(0)->width();
    m_window->resize(m_window->width() + 200, m_window->height());
    // Polled, because the layout may follow the new window size with a later event.
    QTRY_VERIFY(tile(0)->width() > width);
}

// A probe whose open does not return within its limit is left behind and holds the port (its
// lock) until it returns: the tile says so rather than "in use by another program", and takes
// the port again once it has.
void TestStation::portHeldByAnEarlierProbe()
{
    // Held by the prober as well, so a probe that is left behind can still wait on it and be
    // released.
    auto latch = std::make_shared<Latch>();
    auto blocked = std::make_shared<std::atomic<bool>>(true);
    const std::shared_ptr<Devices> devices = m_devices;
    m_window->setPortSetup([devices, latch, blocked](StationPort &port) {
        port.setProber([=](const QString &name, const std::atomic<bool> *) {
            // exchange() returns true to the first caller alone and sets false for the rest: one
            // probe hangs, later ones answer normally.
            if (blocked->exchange(false))
                latch->wait(); // the first open of the port hangs in the system
            return devices->probe(name);
        });
        port.setProbeInterval(kFastProbes);
        // 100 ms, so the hanging open is given up quickly while the latch still holds it.
        port.setOpenLimit(std::chrono::milliseconds(100));
    });
    tick({kPorts.at(0)});
    m_devices->plug(kPorts.at(0), true);
    m_window->startStation();
    // The expected text comes from PortTask itself, so the test checks which reason is shown and
    // not its wording.
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), PortTask::earlierTestReason(kPorts.at(0)), kWaitMs);
    // A port that cannot be tried is no device's failure, so nothing is counted.
    QCOMPARE(counters(), QString("Passed: 0   Failed: 0   Total: 0"));
    // The first probe now returns and gives up the port; the device plugged in since the start is
    // then updated without another Start.
    latch->open();
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 1   Failed: 0   Total: 1"), kWaitMs);
    QCOMPARE(tileText(0), kPassed);
}

QTEST_MAIN(TestStation)
#include "tst_station.moc"
