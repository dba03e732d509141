#include "GuiScriptedPrompter.h"
#include "StationWindow.h"
#include "project/Workspace.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

namespace
{
const QString kStandIn = QStringLiteral(STATION_STANDIN);
const QStringList kPorts{QStringLiteral("/dev/station-a"), QStringLiteral("/dev/station-b"),
                         QStringLiteral("/dev/station-c")};
constexpr std::chrono::milliseconds kFastProbes{20};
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
    void plug(const QString &port, bool present)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (present)
            m_present.insert(port);
        else
            m_present.remove(port);
    }
    void vanish(const QString &port, bool gone)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (gone)
            m_vanished.insert(port);
        else
            m_vanished.remove(port);
    }
    ProbeResult probe(const QString &port)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ProbeResult result;
        if (m_vanished.contains(port)) {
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
    std::mutex m_mutex;
    QSet<QString> m_present;
    QSet<QString> m_vanished;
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

private:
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
    std::shared_ptr<Devices> m_devices;
    std::unique_ptr<StationWindow> m_window;
};

void TestStation::init()
{
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/station line-XXXXXX");
    QVERIFY(m_dir->isValid());
    const QString root = QDir::toNativeSeparators(m_dir->path());
    m_workspace = Workspace();
    m_workspace.ExeDir = root;
    m_workspace.MasterDir = root + QDir::separator() + "MASTER";
    m_workspace.ProjectsDir = root + QDir::separator() + "PROJECTS";
    m_workspace.ProjectName = "Line 1";
    m_workspace.ProjectDir = m_workspace.ProjectsDir + QDir::separator() + "Line 1";
    m_workspace.PargenPath = m_workspace.ProjectDir + QDir::separator() + "pargen.xml";
    QVERIFY(QDir().mkpath(m_workspace.ProjectDir));
    m_prompter = ScriptedPrompter();
    m_devices = std::make_shared<Devices>();
    makeWindow();
}

void TestStation::cleanup()
{
    m_window.reset();
    qunsetenv("GATEWAY_STATION_FAIL");
    qunsetenv("GATEWAY_STATION_SLOW");
}

void TestStation::makeWindow(const UpdateOptions &options, const TransferOptions &transfer)
{
    m_window.reset();
    m_window = std::make_unique<StationWindow>(m_workspace, m_prompter, options, transfer, kPorts);
    m_window->setProgram(kStandIn);
    const std::shared_ptr<Devices> devices = m_devices;
    m_window->setPortSetup([devices](StationPort &port) {
        port.setProber([devices](const QString &name, const std::atomic<bool> *) {
            return devices->probe(name);
        });
        port.setProbeInterval(kFastProbes);
    });
    m_window->show();
}

void TestStation::tick(const QStringList &ports)
{
    auto *list = m_window->findChild<QListWidget *>("StationPorts");
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setCheckState(
            ports.contains(list->item(row)->data(Qt::UserRole).toString()) ? Qt::Checked
                                                                           : Qt::Unchecked);
}

QFrame *TestStation::tile(int index)
{
    return m_window->findChild<QFrame *>(QStringLiteral("Tile%1").arg(index));
}

QString TestStation::tileText(int index)
{
    QFrame *frame = tile(index);
    return frame ? frame->findChild<QLabel *>("TileState")->text() : QStringLiteral("<no tile>");
}

QString TestStation::counters()
{
    return m_window->findChild<QLabel *>("StationCounters")->text();
}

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
    qputenv("GATEWAY_STATION_FAIL", kPorts.at(2).toUtf8());
    tick(kPorts);
    for (const QString &port : kPorts)
        m_devices->plug(port, true);
    QTest::mouseClick(m_window->findChild<QPushButton *>("StationStart"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 2   Failed: 1   Total: 3"), kWaitMs);
    QCOMPARE(tileText(0), kPassed);
    QCOMPARE(tileText(1), kPassed);
    QCOMPARE(tileText(2), kFailedReason);
    QCOMPARE(history(), (QStringList{kPorts.at(0) + "||OK", kPorts.at(1) + "||OK",
                                     kPorts.at(2) + "||failed"}));
    // The verdicts stay while the devices are still there; no second run.
    QTest::qWait(10 * int(kFastProbes.count()));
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
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), kWaiting, kWaitMs);
    QCOMPARE(counters(), QString("Passed: 1   Failed: 0   Total: 1"));
    m_devices->plug(kPorts.at(0), true);
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 2   Failed: 0   Total: 2"), kWaitMs);
    QCOMPARE(history().size(), 2);
}

// A USB adapter pulled out shows on its tile; the other tiles go on.
void TestStation::portVanishes()
{
    tick(kPorts);
    m_devices->vanish(kPorts.at(1), true);
    m_devices->plug(kPorts.at(0), true);
    m_devices->plug(kPorts.at(2), true);
    m_window->startStation();
    QTRY_COMPARE_WITH_TIMEOUT(counters(), QString("Passed: 2   Failed: 0   Total: 2"), kWaitMs);
    QCOMPARE(tileText(1), "Port unavailable: The port " + kPorts.at(1) + " does not exist.");
    QCOMPARE(tileText(0), kPassed);
    // Plugged in again, with a device: it is updated too.
    m_devices->vanish(kPorts.at(1), false);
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
    qputenv("GATEWAY_STATION_SLOW", kPorts.at(0).toUtf8());
    tick({kPorts.at(0), kPorts.at(1)});
    m_devices->plug(kPorts.at(0), true);
    m_window->startStation();
    QTRY_VERIFY_WITH_TIMEOUT(tileText(0).startsWith("Updating: Writing firmware"), kWaitMs);
    QCOMPARE(tileText(1), kWaiting);
    m_prompter.questionAnswers.push_back(answer);
    QTest::mouseClick(m_window->findChild<QPushButton *>("StationStop"), Qt::LeftButton);
    QCOMPARE(m_prompter.shown.size(), std::size_t(1));
    QCOMPARE(m_prompter.shown[0].kind, ScriptedPrompter::Shown::Question);
    QVERIFY2(m_prompter.shown[0].text.startsWith("1 update(s) are running. Stop them?"),
             qPrintable(m_prompter.shown[0].text));
    if (!answer) {
        QVERIFY(m_window->station().running());
        QVERIFY(tileText(0).startsWith("Updating"));
        return; // cleanup ends it
    }
    QVERIFY(!m_window->station().running());
    QCOMPARE(tileText(1), QString("Stopped"));
    QTRY_COMPARE_WITH_TIMEOUT(tileText(0), QString("Stopped (the last update was stopped)"),
                              kWaitMs);
    // The updater stopped cleanly and kept its record; the stop is no device's verdict.
    QCOMPARE(history(), QStringList{kPorts.at(0) + "||stopped"});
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
    m_devices->plug(kPorts.at(0), updating);
    m_window->startStation();
    if (updating)
        QTRY_VERIFY_WITH_TIMEOUT(tileText(0).startsWith("Updating: Writing"), kWaitMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(tileText(0), kWaiting, kWaitMs);
    m_prompter.questionAnswers.push_back(answer);
    m_window->close();
    QCOMPARE(m_prompter.shown.size(), std::size_t(1));
    QCOMPARE(m_prompter.shown[0].text.contains("1 update(s) are running."), updating);
    QCOMPARE(m_window->isVisible(), !answer);
    QCOMPARE(m_window->station().running(), !answer);
    if (updating && answer)
        QTRY_COMPARE_WITH_TIMEOUT(history(), QStringList{kPorts.at(0) + "||stopped"}, kWaitMs);
}

void TestStation::noPortTicked()
{
    tick({});
    m_window->startStation();
    QCOMPARE(m_prompter.errors(), QStringList{"Tick at least one port for the station."});
    QVERIFY(!m_window->station().running());
}

void TestStation::portsRemembered()
{
    tick({kPorts.at(1)});
    makeWindow();
    auto *list = m_window->findChild<QListWidget *>("StationPorts");
    QStringList ticked;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->checkState() == Qt::Checked)
            ticked << list->item(row)->data(Qt::UserRole).toString();
    QCOMPARE(ticked, QStringList{kPorts.at(1)});
}

// A barcode scanner types the serial number and presses Enter before the device is plugged in.
void TestStation::scannedLabels()
{
    tick({kPorts.at(0), kPorts.at(1)});
    m_window->startStation();
    auto *first = tile(0)->findChild<QLineEdit *>("TileLabel");
    auto *second = tile(1)->findChild<QLineEdit *>("TileLabel");
    QCOMPARE(m_window->focusWidget(), first);
    QTest::keyClicks(first, "SN-0001 ");
    first->insert(QString::fromUtf8("\u00e4")); // typed by an input method, not a key
    QTest::keyClick(first, Qt::Key_Return);
    QCOMPARE(m_window->focusWidget(), second); // the next tile's field is next
    QVERIFY(m_window->station().running());    // Enter pressed no button
    QTest::keyClicks(second, "SN\"0002");      // a quote cannot go into the updater's command line
    QCOMPARE(second->text(), QString("SN0002"));
    QCOMPARE(tile(0)->findChild<QLabel *>("TileNextLabel")->text(),
             QString::fromUtf8("Next device: SN-0001 \u00e4"));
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
    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(tile(0));
    QCOMPARE(frame->text(QAccessible::Name), "Port " + kPorts.at(0));
    QAccessibleInterface *state =
        QAccessible::queryAccessibleInterface(tile(0)->findChild<QLabel *>("TileState"));
    QCOMPARE(state->text(QAccessible::Name), kWaiting);
    QAccessibleInterface *field =
        QAccessible::queryAccessibleInterface(tile(0)->findChild<QLineEdit *>("TileLabel"));
    QCOMPARE(field->text(QAccessible::Name), "Label (serial number) on " + kPorts.at(0));
    QAccessibleInterface *list =
        QAccessible::queryAccessibleInterface(m_window->findChild<QListWidget *>("StationPorts"));
    QCOMPARE(list->text(QAccessible::Name), QString("Ports to use"));
    m_devices->plug(kPorts.at(0), true);
    QTRY_COMPARE_WITH_TIMEOUT(state->text(QAccessible::Name), kPassed, kWaitMs);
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
    QTest::newRow("offered") << true
                             << "Each device gets: firmware, read back and project, read back; "
                                "fast transfer, only what differs."
                             << kPorts.at(0) + "||OK|--fast --changed-only"
                             << kPassed + "\nFast transfer, 2 blocks written, 1150 already right";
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
    makeWindow(options, transfer);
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
    QCOMPARE(state->text(QAccessible::Name), shown);
}

QTEST_MAIN(TestStation)
#include "tst_station.moc"
