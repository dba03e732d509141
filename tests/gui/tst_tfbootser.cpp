#include "AccessibleView.h"
#include "GuiScriptedPrompter.h"
#include "HistoryView.h"
#include "Latch.h"
#include "Look.h"
#include "PseudoTerminal.h"
#include "SimGateway.h"
#include "StationWindow.h"
#include "TFBootSer.h"
#include "TestFiles.h"
#include "command/ProjectLayout.h"
#include "command/UpdaterCommand.h"
#include "platform/CommandLine.h"
#include "project/IniFile.h"
#include "project/Projects.h"
#include "project/Workspace.h"
#include "serial/PortProbe.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <memory>
#include <vector>

namespace
{
// A short limit instead of the wizard's 5 s, so the tests are quick.
constexpr std::chrono::milliseconds kShortPortLimit{200};
// Longer than any click takes when the window does not wait on the port.
constexpr qint64 kResponsiveMs = 1000;

struct Launch {
    QString program;
    QString parameters;
    bool hideWindow;
};

const QString kPortError = QStringLiteral("Error!! Com Port cannot be open.");

enum class PortCase { Missing, RegularFile, HeldElsewhere };
const QString kSelectPort = QStringLiteral("Select one port.");
// The longest a port test may take in these tests (the wizard's own limit is 5 s).
constexpr int kPortTestWaitMs = 10000;

// Port names that exist nowhere: the list's first entries where no pseudo-terminal stands in
// for a port.
#ifdef Q_OS_WIN
const QStringList kMissingPorts{QStringLiteral("COM231"), QStringLiteral("COM232")};
#else
const QStringList kMissingPorts{QStringLiteral("/dev/no-such-gateway-port"),
                                QStringLiteral("/dev/no-such-gateway-port-2")};
#endif
// The stand-in for the updater's console mode (updater_standin.cpp) and its switches.
const QString kStandIn = QStringLiteral(UPDATER_STANDIN);
const char kModeVariable[] = "GATEWAY_STANDIN_MODE";
const char kPargenVariable[] = "GATEWAY_STANDIN_PARGEN";
const char kOutputVariable[] = "GATEWAY_STANDIN_OUTPUT";
const char kReasonVariable[] = "GATEWAY_STANDIN_REASON";
const char kExitVariable[] = "GATEWAY_STANDIN_EXIT";
// Short, so a test waits for a hanging updater no longer than it must.
constexpr std::chrono::milliseconds kShortReadLimit{300};
// Far above kShortReadLimit plus the stand-in's stop, for the tests' waits.
constexpr int kReadWaitMs = 20000;

enum class BackupCase { Made, NothingWritten, Incomplete };
enum class RestoreCase { Backup, NoManifest, Cancelled };
enum class StopCase { TimeLimit, WizardClosed };

QStringList lines(const QByteArray &bytes)
{
    QStringList all = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'));
    if (!all.isEmpty() && all.constLast().isEmpty())
        all.removeLast();
    return all;
}
} // namespace

Q_DECLARE_METATYPE(BackupCase)
Q_DECLARE_METATYPE(RestoreCase)
Q_DECLARE_METATYPE(StopCase)

// Cases that open a port need the pseudo-terminals; the others run everywhere.
#define NEEDS_PORTS()                                                                              \
    do {                                                                                           \
        if (!m_noPortsReason.isEmpty())                                                            \
            QSKIP(qPrintable(m_noPortsReason));                                                    \
    } while (false)

Q_DECLARE_METATYPE(PortCase)

class TestTFBootSer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void showsInstructionPage();
    void connectTwiceThenNextRunsUpdater();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void nextWithoutTestedPort();
    void portChangedAfterConnect();
    void closingFreesPort_data();
    void closingFreesPort();
    void openingTwiceKeepsSelections();
    void optionsBecomeTokens_data();
    void optionsBecomeTokens();
    void pathsWithBlanksAndNoProject();
    void transferOptionsOffered_data();
    void transferOptionsOffered();
    void transferOptionsRemembered();
    void blockedOpen_data();
    void blockedOpen();
    void findAsksEachPort_data();
    void findAsksEachPort();
    void findsSimulatedGateway();
    void productionLineTakesThePagesOptions_data();
    void productionLineTakesThePagesOptions();
    void historyOfTheProject();
    void keyboardRoad();
    void enterAfterConnect_data();
    void enterAfterConnect();
    void wholeNames();
    void accessibleControls();
    void accessibleReadyLine();
    void backupFirst_data();
    void backupFirst();
    void readDeviceSettings_data();
    void readDeviceSettings();
    void readingFails_data();
    void readingFails();
    void hangingUpdaterIsStopped_data();
    void hangingUpdaterIsStopped();
    void restoreBackup_data();
    void restoreBackup();
    void updaterThatCannotStart_data();
    void updaterThatCannotStart();
    void serviceControlsForEveryone();

private:
    template <typename T> T *child(const char *name)
    {
        T *found = m_wizard->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("no control %s", name);
        return found;
    }
    void selectPort(const QString &port);
    void click(const char *button);
    bool onOptionsPage() { return child<QFrame>("Panel1")->isVisible(); }
    bool portOpen() { return m_wizard->portOpen(); }
    // Shows the wizard as the main window does, through the prompter.
    void open(ScriptedPrompter::DialogScript script);
    // Connects to a fresh pseudo-terminal and goes on to the options page.
    void connectAndNext();
    // Puts the stand-in into the program folder as the updater, and makes the project's
    // folder with its bin folder. The updater's path.
    QString installStandIn();
    QString backupsFolder() const;
    QString settingsCell(int row, int column);
    QStringList settingsColumn(int column);
    QStringList accessibleColumn(int column); // as assistive tools read it

    std::unique_ptr<QTemporaryDir> m_dir;
    Workspace m_workspace;
    ScriptedPrompter m_prompter;
    std::unique_ptr<TFBootSer> m_wizard;
    std::vector<Launch> m_launches;
    std::function<void(const Launch &)> m_updaterRun; // what the "updater" does meanwhile
    std::vector<std::unique_ptr<PseudoTerminal>> m_terminals;
    QStringList m_ports;     // slave paths of m_terminals, else kMissingPorts
    QString m_noPortsReason; // why there are no pseudo-terminals; empty when there are
};

void TestTFBootSer::init()
{
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/boot ser-XXXXXX");
    QVERIFY(m_dir->isValid());
    const QString root = QDir::toNativeSeparators(m_dir->path());
    m_workspace = Workspace();
    m_workspace.ExeDir = root;
    m_workspace.MasterDir = root + QDir::separator() + "MASTER";
    m_workspace.ProjectsDir = root + QDir::separator() + "PROJECTS";
    m_workspace.ProjectName = "Plant 2";
    m_workspace.ProjectDir = m_workspace.ProjectsDir + QDir::separator() + "Plant 2";
    m_workspace.PargenPath = m_workspace.ProjectDir + QDir::separator() + "pargen.xml";
    m_prompter = ScriptedPrompter();
    m_launches.clear();

    m_ports.clear();
    m_noPortsReason.clear();
    for (int i = 0; i < kMissingPorts.size(); ++i) {
        m_terminals.push_back(std::make_unique<PseudoTerminal>());
        m_ports << m_terminals.back()->slave();
        if (!m_terminals.back()->isValid())
            m_noPortsReason = QStringLiteral("the port test needs a pseudo-terminal: %1")
                                  .arg(m_terminals.back()->error());
    }
    if (!m_noPortsReason.isEmpty()) {
        m_terminals.clear();
        m_ports = kMissingPorts;
    }
    m_wizard = std::make_unique<TFBootSer>(m_workspace, m_prompter);
    m_wizard->setLauncher(
        [this](const QString &program, const QString &parameters, bool hideWindow, QString *) {
            m_launches.push_back({program, parameters, hideWindow});
            if (m_updaterRun)
                m_updaterRun(m_launches.back());
            return true;
        });
    m_wizard->setExtraPorts(m_ports);
    m_wizard->show();
}

void TestTFBootSer::cleanup()
{
    for (const char *variable :
         {kModeVariable, kPargenVariable, kOutputVariable, kReasonVariable, kExitVariable})
        qunsetenv(variable);
    m_updaterRun = nullptr;
    m_wizard.reset();
    m_terminals.clear();
    m_ports.clear();
}

void TestTFBootSer::selectPort(const QString &port)
{
    auto *list = child<QComboBox>("CB_Com");
    int index = list->findData(port);
    if (index < 0) {
        // A port that is not in the list, e.g. one that vanished since: put it there.
        m_wizard->setExtraPorts(m_ports + QStringList{port});
        index = list->findData(port);
    }
    list->setCurrentIndex(index);
}

void TestTFBootSer::click(const char *button)
{
    QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    // "Connect" and "Find" go on off the window's thread: wait for their end.
    QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->testingPort(), kPortTestWaitMs);
}

void TestTFBootSer::open(ScriptedPrompter::DialogScript script)
{
    m_wizard->hide();
    m_prompter.dialogScripts.push_back(std::move(script));
    m_prompter.execDialog(*m_wizard);
}

void TestTFBootSer::connectAndNext()
{
    selectPort(m_ports.at(0));
    click("LbButton1");
    QVERIFY(m_wizard->portTested());
    click("LbButton2");
    QVERIFY(onOptionsPage());
}

QString TestTFBootSer::installStandIn()
{
    const QString updater = updaterProgramPath(m_workspace.ExeDir);
    const QString bin = m_workspace.ProjectDir + QDir::separator() + ProjectLayout::kBinFolderName;
    if (!QDir().mkpath(bin) || !QFile::copy(kStandIn, updater))
        qWarning("cannot put the stand-in in place as %s", qPrintable(updater));
    return updater;
}

QString TestTFBootSer::backupsFolder() const
{
    return m_workspace.ProjectDir + QDir::separator() + ProjectLayout::kBackupFolderName;
}

QString TestTFBootSer::settingsCell(int row, int column)
{
    QTableWidgetItem *item = child<QTableWidget>("SettingsTable")->item(row, column);
    return item ? item->text() : QStringLiteral("<no cell>");
}

QStringList TestTFBootSer::settingsColumn(int column)
{
    QStringList texts;
    for (int row = 0; row < child<QTableWidget>("SettingsTable")->rowCount(); ++row)
        texts << settingsCell(row, column);
    return texts;
}

QStringList TestTFBootSer::accessibleColumn(int column)
{
    QAccessibleInterface *table =
        QAccessible::queryAccessibleInterface(child<QTableWidget>("SettingsTable"));
    QStringList texts;
    for (int row = 0; row < table->tableInterface()->rowCount(); ++row)
        texts << table->tableInterface()->cellAt(row, column)->text(QAccessible::Name);
    return texts;
}

void TestTFBootSer::showsInstructionPage()
{
    QCOMPARE(m_wizard->windowTitle(), QString("Update Firmware from Serial (RS232)"));
    const QStringList lines{"Follow these steps to update the HD52813 from RS232:",
                            "1 - Turn OFF the Device",
                            "2 - Insert the Boot Jumper (see the manual)",
                            "3 - Select the  COM port and press the connect button",
                            "4 - Turn ON the Device",
                            "5 - Check the BOOT led. It must blink quickly"};
    for (int i = 0; i < lines.size(); ++i) {
        auto *label = child<QLabel>(qPrintable(QString("Label%1").arg(i + 1)));
        QVERIFY(label);
        QCOMPARE(label->text(), lines.at(i));
        QVERIFY(label->isVisible());
    }
    QCOMPARE(child<QPushButton>("LbButton1")->text(), QString("Connect"));
    QCOMPARE(child<QPushButton>("LbButton2")->text(), QString("Next"));
    QCOMPARE(child<QPushButton>("LbButton3")->text(), QString("Cancel"));
    QCOMPARE(child<QPushButton>("LbButton4")->text(), QString("Execute update firmware"));
    QCOMPARE(child<QLabel>("Label7")->text(), QString("Update Device Options"));
    for (const char *name : {"CB_Firm", "CB_RFirm", "CB_Proj", "CB_RProj"})
        QVERIFY2(child<QCheckBox>(name)->isChecked(), name);
    // The service part: no backup unless asked for, nothing read yet.
    QCOMPARE(child<QCheckBox>("CB_Backup")->text(), QString("Back up the device first"));
    QVERIFY(!child<QCheckBox>("CB_Backup")->isChecked());
    QCOMPARE(child<QPushButton>("ReadSettings")->text(), QString("Read device settings"));
    QCOMPARE(child<QPushButton>("RestoreBackup")->text(), QString::fromUtf8("Restore backup…"));
    QCOMPARE(child<QPushButton>("UseSettings")->text(), QString("Use these settings"));
    QVERIFY(!child<QPushButton>("UseSettings")->isEnabled());
    QVERIFY(!onOptionsPage());
    QVERIFY(!m_wizard->portTested());

    auto *list = child<QComboBox>("CB_Com");
    QVERIFY(!list->isEditable());
    // The ports of the command line first, and the first of them selected: the machine's
    // own first port usually has nothing attached.
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(m_wizard->selectedPort(), m_ports.at(0));
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->itemData(i).toString();
    QCOMPARE(names, m_ports + TFBootSer::systemPortNames());
#ifdef Q_OS_WIN
    QCOMPARE(names.mid(2, 10), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                            "COM8", "COM9", "COM10"}));
#endif
    // Entries show the system's description where there is one; the name alone is the port.
    for (const PortEntry &port : TFBootSer::offeredPorts()) {
        const QString text = list->itemText(list->findData(port.name));
        QCOMPARE(text, port.description.isEmpty()
                           ? port.name
                           : port.name + QString::fromUtf8(" \u2014 ") + port.description);
    }
    QCOMPARE(list->itemText(0), m_ports.at(0));
    QVERIFY(child<QLabel>("LPortState")->text().isEmpty());
    QVERIFY(m_wizard->size() == m_wizard->minimumSize() &&
            m_wizard->size() == m_wizard->maximumSize());
}

void TestTFBootSer::connectTwiceThenNextRunsUpdater()
{
    NEEDS_PORTS();
    selectPort(m_ports.at(0));
    click("LbButton1");
    QVERIFY(m_wizard->portTested());
    QVERIFY(portOpen());
    QCOMPARE(child<QLabel>("LPortState")->text(), m_ports.at(0) + " is ready");
    // The second "Connect" closes the port before it opens it again.
    click("LbButton1");
    QVERIFY(m_wizard->portTested());
    QVERIFY(portOpen());
    QVERIFY(m_prompter.shown.empty());

    click("LbButton2");
    QVERIFY(onOptionsPage());
    QVERIFY(!child<QLabel>("Label1")->isVisible());
    QVERIFY(!portOpen()); // free for the updater

    click("LbButton4");
    QCOMPARE(m_launches.size(), std::size_t(1));
    const QString sep = QDir::separator();
#ifdef Q_OS_WIN
    const QString suffix = ".exe";
#else
    const QString suffix;
#endif
    QCOMPARE(m_launches[0].program, m_workspace.ExeDir + sep + "Ser_52813_Update" + suffix);
    QCOMPARE(m_launches[0].parameters, m_ports.at(0) + " FW FR PW PR \"" + m_workspace.MasterDir +
                                           sep + "sim52813.sim\" \"" + m_workspace.ProjectDir +
                                           sep + "bin" + sep + "\"");
    QCOMPARE(m_launches[0].hideWindow, false);
    // The wizard stays where it is; the button can be pressed again.
    QVERIFY(onOptionsPage());
    click("LbButton4");
    QCOMPARE(m_launches.size(), std::size_t(2));
    QVERIFY(m_prompter.shown.empty());

    // The plant record of the settings file goes along, as the station passes it; one the
    // updater would refuse is named, and the update runs without it.
    QString error;
    IniFile settings(settingsFilePath(m_workspace));
    QVERIFY2(settings.setValue("plant", "record", "DSN=Plant Record", &error), qPrintable(error));
    click("LbButton4");
    QCOMPARE(m_launches.back().parameters,
             "--plant-record \"DSN=Plant Record\" " + m_launches[0].parameters);
    QVERIFY2(settings.setValue("plant", "record", "DSN=Plant;PWD=Sekret42", &error),
             qPrintable(error));
    click("LbButton4");
    QCOMPARE(m_launches.back().parameters, m_launches[0].parameters);
    QCOMPARE(m_prompter.errors().size(), 1);
    QVERIFY2(m_prompter.errors().at(0).contains("The update runs without the plant record"),
             qPrintable(m_prompter.errors().at(0)));
    QVERIFY(!m_prompter.errors().at(0).contains("Sekret42"));
}

void TestTFBootSer::portThatCannotBeOpened_data()
{
    QTest::addColumn<PortCase>("port");
    QTest::addColumn<bool>("testedBefore"); // a good "Connect" came first
    QTest::addColumn<QString>("reason");    // the second line, after the port's name
    QTest::newRow("missing device")
        << PortCase::Missing << false
        << " does not exist: check the port name and that the adapter is plugged in.";
    QTest::newRow("regular file") << PortCase::RegularFile << false
                                  << " is not a serial port: choose the gateway's COM port.";
    QTest::newRow("in use by another program")
        << PortCase::HeldElsewhere << false
        << " is in use by another program: close that program, then try again.";
    QTest::newRow("after a good connect")
        << PortCase::Missing << true
        << " does not exist: check the port name and that the adapter is plugged in.";
}

void TestTFBootSer::portThatCannotBeOpened()
{
    QFETCH(PortCase, port);
    QFETCH(bool, testedBefore);
    QFETCH(QString, reason);
    if (port == PortCase::HeldElsewhere || testedBefore)
        NEEDS_PORTS();
#ifdef Q_OS_WIN
    if (port == PortCase::RegularFile)
        QSKIP("a file's path is no port name on Windows");
#endif
    QString name = kMissingPorts.at(0);
    PortProbe otherProgram;
    if (port == PortCase::RegularFile) {
        name = m_dir->filePath("not a port");
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (port == PortCase::HeldElsewhere) {
        name = m_ports.at(1);
        QVERIFY(otherProgram.open(name));
    }
    if (testedBefore) {
        selectPort(m_ports.at(0));
        click("LbButton1");
        QVERIFY(m_wizard->portTested());
    }
    selectPort(name);
    QVERIFY(child<QLabel>("LPortState")->text().isEmpty());
    click("LbButton1");
    // The fixed first line, and the reason in plain words on the second.
    QCOMPARE(m_prompter.errors(), QStringList{kPortError + "\n" + name + reason});
    QVERIFY(child<QLabel>("LPortState")->text().isEmpty());
    QVERIFY(!m_wizard->portTested());
    QVERIFY(!portOpen());
    QVERIFY(!onOptionsPage());

    click("LbButton2");
    QCOMPARE(m_prompter.errors().value(1), kSelectPort);
    QVERIFY(!onOptionsPage());
    QVERIFY(m_launches.empty());
}

void TestTFBootSer::nextWithoutTestedPort()
{
    click("LbButton2");
    QCOMPARE(m_prompter.errors(), QStringList{kSelectPort});
    QVERIFY(!onOptionsPage());
    QVERIFY(child<QLabel>("Label1")->isVisible());
}

// The test holds for the port tested; "Next" goes on with the port selected at that moment.
void TestTFBootSer::portChangedAfterConnect()
{
    NEEDS_PORTS();
    selectPort(m_ports.at(0));
    click("LbButton1");
    QVERIFY(m_wizard->portTested());
    QVERIFY(!child<QLabel>("LPortState")->text().isEmpty());
    selectPort(m_ports.at(1));
    QVERIFY(m_wizard->portTested());
    QVERIFY(child<QLabel>("LPortState")->text().isEmpty()); // it said nothing about this one
    click("LbButton2");
    QVERIFY(onOptionsPage());
    click("LbButton4");
    QCOMPARE(m_launches.size(), std::size_t(1));
    QCOMPARE(splitParameters(m_launches[0].parameters).value(0), m_ports.at(1));
}

void TestTFBootSer::closingFreesPort_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("close box") << "close";
    QTest::newRow("Escape") << "escape";
}

void TestTFBootSer::closingFreesPort()
{
    NEEDS_PORTS();
    QFETCH(QString, how);
    selectPort(m_ports.at(0));
    click("LbButton1");
    QVERIFY(portOpen());
    if (how == "cancel")
        click("LbButton3");
    else if (how == "close")
        m_wizard->close();
    else
        QTest::keyClick(m_wizard.get(), Qt::Key_Escape);
    QTRY_VERIFY(!m_wizard->isVisible());
    QVERIFY(!portOpen());
    QCOMPARE(m_wizard->result(), int(QDialog::Rejected));
}

void TestTFBootSer::openingTwiceKeepsSelections()
{
    NEEDS_PORTS();
    open([this](QDialog &) {
        connectAndNext();
        child<QCheckBox>("CB_RFirm")->setChecked(false);
        child<QCheckBox>("CB_Proj")->setChecked(false);
        return int(QDialog::Rejected);
    });
    open([this](QDialog &) {
        // Back on the instruction page, not tested, with the user's choices kept.
        [&] {
            QVERIFY(!onOptionsPage());
            QVERIFY(child<QLabel>("Label6")->isVisible());
            QVERIFY(!m_wizard->portTested());
            QCOMPARE(child<QComboBox>("CB_Com")->currentText(), m_ports.at(0));
            QVERIFY(child<QCheckBox>("CB_Firm")->isChecked());
            QVERIFY(!child<QCheckBox>("CB_RFirm")->isChecked());
            QVERIFY(!child<QCheckBox>("CB_Proj")->isChecked());
            QVERIFY(child<QCheckBox>("CB_RProj")->isChecked());
            click("LbButton2");
            QCOMPARE(m_prompter.errors(), QStringList{kSelectPort});
        }();
        return int(QDialog::Rejected);
    });
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(m_launches.empty());
}

void TestTFBootSer::optionsBecomeTokens_data()
{
    QTest::addColumn<bool>("firm");
    QTest::addColumn<bool>("readFirm");
    QTest::addColumn<bool>("proj");
    QTest::addColumn<bool>("readProj");
    QTest::addColumn<QStringList>("flags");
    QTest::newRow("all ticked") << true << true << true << true
                                << QStringList{"FW", "FR", "PW", "PR"};
    QTest::newRow("all unticked") << false << false << false << false
                                  << QStringList{"NO", "NO", "NO", "NO"};
    QTest::newRow("read-back without write")
        << false << true << false << true << QStringList{"NO", "FR", "NO", "PR"};
    QTest::newRow("project only") << false << false << true << false
                                  << QStringList{"NO", "NO", "PW", "NO"};
}

void TestTFBootSer::optionsBecomeTokens()
{
    NEEDS_PORTS();
    QFETCH(bool, firm);
    QFETCH(bool, readFirm);
    QFETCH(bool, proj);
    QFETCH(bool, readProj);
    QFETCH(QStringList, flags);
    connectAndNext();
    child<QCheckBox>("CB_Firm")->setChecked(firm);
    child<QCheckBox>("CB_RFirm")->setChecked(readFirm);
    child<QCheckBox>("CB_Proj")->setChecked(proj);
    child<QCheckBox>("CB_RProj")->setChecked(readProj);
    click("LbButton4");
    // Even with nothing to do the updater is started and waited for: it reports the refusal.
    QCOMPARE(m_launches.size(), std::size_t(1));
    QCOMPARE(splitParameters(m_launches[0].parameters).mid(1, 4), flags);
}

void TestTFBootSer::transferOptionsOffered_data()
{
    QTest::addColumn<QStringList>("jobs"); // the four options ticked
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("changedOnly");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QStringList>("front"); // the command line's options before the port
    const QStringList all{"CB_Firm", "CB_RFirm", "CB_Proj", "CB_RProj"};
    QTest::newRow("everything read back, both")
        << all << true << true << true << QStringList{"--fast", "--changed-only"};
    QTest::newRow("everything read back, fast")
        << all << true << false << true << QStringList{"--fast"};
    QTest::newRow("everything read back, changed-only")
        << all << false << true << true << QStringList{"--changed-only"};
    QTest::newRow("firmware alone, read back") << QStringList{"CB_Firm", "CB_RFirm"} << true << true
                                               << true << QStringList{"--fast", "--changed-only"};
    QTest::newRow("project not read back")
        << QStringList{"CB_Firm", "CB_RFirm", "CB_Proj"} << true << true << false << QStringList();
    QTest::newRow("firmware not read back")
        << QStringList{"CB_Firm", "CB_Proj", "CB_RProj"} << true << true << false << QStringList();
    QTest::newRow("nothing written")
        << QStringList{"CB_RFirm", "CB_RProj"} << true << true << false << QStringList();
    QTest::newRow("neither ticked") << all << false << false << true << QStringList();
}

// "Fast transfer" and "Only what differs" are offered only while the read-backs of what is
// written are ticked; ticked and offered, they go in front of the port on the command line,
// and a greyed one says why.
void TestTFBootSer::transferOptionsOffered()
{
    NEEDS_PORTS();
    QFETCH(QStringList, jobs);
    QFETCH(bool, fast);
    QFETCH(bool, changedOnly);
    QFETCH(bool, offered);
    QFETCH(QStringList, front);
    connectAndNext();
    child<QCheckBox>("CB_Fast")->setChecked(fast);
    child<QCheckBox>("CB_ChangedOnly")->setChecked(changedOnly);
    for (const char *name : {"CB_Firm", "CB_RFirm", "CB_Proj", "CB_RProj"})
        child<QCheckBox>(name)->setChecked(jobs.contains(QLatin1String(name)));
    for (const char *name : {"CB_Fast", "CB_ChangedOnly"}) {
        auto *box = child<QCheckBox>(name);
        QCOMPARE(box->isEnabled(), offered);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(box);
        QCOMPARE(face->role(), QAccessible::CheckBox);
        QCOMPARE(face->text(QAccessible::Name), box->text());
        QCOMPARE(face->text(QAccessible::Description).contains("Offered only while"), !offered);
        QCOMPARE(face->state().disabled, !offered);
    }
    QCOMPARE(child<QCheckBox>("CB_Fast")->text(), QString("Fast transfer"));
    QCOMPARE(child<QCheckBox>("CB_ChangedOnly")->text(), QString("Only what differs"));
    // The ticks stay while not offered: ticking the read-back again offers them as they were.
    QCOMPARE(child<QCheckBox>("CB_Fast")->isChecked(), fast);
    click("LbButton4");
    QCOMPARE(m_launches.size(), std::size_t(1));
    const QStringList tokens = splitParameters(m_launches[0].parameters);
    QCOMPARE(tokens.mid(0, front.size()), front);
    QCOMPARE(tokens.size(), front.size() + 7);
    QCOMPARE(tokens.at(front.size()), m_ports.at(0));

    // The station gets the same, and says so on its options line.
    if (jobs.contains("CB_Firm") || jobs.contains("CB_Proj")) {
        QString shownJob;
        m_prompter.dialogScripts.push_back([&](QDialog &dialog) {
            if (auto *station = qobject_cast<StationWindow *>(&dialog))
                shownJob = station->findChild<QLabel *>("StationJob")->text();
            return int(QDialog::Rejected);
        });
        click("ProductionLine");
        QCOMPARE(shownJob.contains("fast transfer"), offered && fast);
        QCOMPARE(shownJob.contains("only what differs"), offered && changedOnly);
    }
}

// The two ticks are remembered in the settings file for the wizard's next opening; nothing
// else of the file changes.
void TestTFBootSer::transferOptionsRemembered()
{
    const QString settings =
        m_workspace.ExeDir + QDir::separator() + ProjectLayout::kSettingsFileName;
    QVERIFY(writeFile(settings, "[lastproj]\r\nprojectname=Plant 2\r\n"));
    m_wizard = std::make_unique<TFBootSer>(m_workspace, m_prompter);
    QVERIFY(!child<QCheckBox>("CB_Fast")->isChecked()); // the standard rules by default
    QVERIFY(!child<QCheckBox>("CB_ChangedOnly")->isChecked());
    child<QCheckBox>("CB_ChangedOnly")->setChecked(true);
    QFile file(settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(bytes.startsWith("[lastproj]\r\nprojectname=Plant 2\r\n"), bytes.constData());
    QVERIFY2(bytes.contains("[update]") && bytes.contains("changedonly=yes") &&
                 bytes.contains("fast=no"),
             bytes.constData());
    m_wizard = std::make_unique<TFBootSer>(m_workspace, m_prompter);
    QVERIFY(!child<QCheckBox>("CB_Fast")->isChecked());
    QVERIFY(child<QCheckBox>("CB_ChangedOnly")->isChecked());
}

void TestTFBootSer::pathsWithBlanksAndNoProject()
{
    NEEDS_PORTS();
    const QString sep = QDir::separator();
    connectAndNext();
    click("LbButton4");
    // No project: the wizard reads the workspace at the click.
    m_workspace.ProjectDir = m_workspace.ProjectsDir;
    click("LbButton4");
    QCOMPARE(m_launches.size(), std::size_t(2));

    const QStringList project = splitParameters(m_launches[0].parameters);
    QCOMPARE(project.size(), 7);
    QVERIFY(m_workspace.MasterDir.contains(' '));
    QCOMPARE(project.at(5), m_workspace.MasterDir + sep + "sim52813.sim");
    QCOMPARE(project.at(6), m_workspace.ProjectsDir + sep + "Plant 2" + sep + "bin" + sep);

    const QStringList none = splitParameters(m_launches[1].parameters);
    QCOMPARE(none.size(), 7);
    QCOMPARE(none.at(6), m_workspace.ProjectsDir + sep + "bin" + sep);
}

// Enter presses what the page suggests: Connect, then Next once the port is ready, then
// Execute; Tab reaches every control.
void TestTFBootSer::blockedOpen_data()
{
    QTest::addColumn<QString>("then"); // what the user does while the open blocks
    QTest::newRow("waits for the limit") << "wait";
    QTest::newRow("Cancel stops the test") << "cancel";
    QTest::newRow("closing the wizard") << "close";
}

// An open that never returns (a Bluetooth port that tries to connect) leaves the wizard
// responsive; at the limit the port is named as not answering.
void TestTFBootSer::blockedOpen()
{
    QFETCH(QString, then);
    auto latch = std::make_shared<Latch>();
    TFBootSer::PortAccess access;
    access.open = [latch](const QString &, QString *) {
        latch->wait();
        return std::unique_ptr<PortProbe>();
    };
    m_wizard->setPortAccess(access);
    m_wizard->setPortTimeLimit(then == "wait" ? kShortPortLimit : std::chrono::minutes(10));
    const QString port = kMissingPorts.at(0);
    selectPort(port);

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(child<QPushButton>("LbButton1"), Qt::LeftButton);
    QVERIFY2(clock.elapsed() < kResponsiveMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(m_wizard->testingPort());
    QCOMPARE(child<QLabel>("LPortState")->text(),
             "Testing " + port + QString::fromUtf8("\u2026 (Cancel stops the test)"));
    QVERIFY(!child<QPushButton>("LbButton1")->isEnabled());
    QVERIFY(!child<QPushButton>("FindPort")->isEnabled());
    // The window goes on working meanwhile: the list still takes the keyboard.
    QTest::qWait(50);
    QVERIFY(m_wizard->testingPort());

    if (then == "wait") {
        QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->testingPort(), kPortTestWaitMs);
        const QStringList errors = m_prompter.errors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).startsWith(kPortError + "\n" + "The port " + port +
                                         " does not answer: it has not opened within 0.2 s"),
                 qPrintable(errors.at(0)));
        QVERIFY(child<QLabel>("LPortState")->text().isEmpty());
        QVERIFY(child<QPushButton>("LbButton1")->isEnabled());
        QVERIFY(m_wizard->isVisible());
        // The open left behind still holds the port: Connect again says so and waits for it.
        QTest::mouseClick(child<QPushButton>("LbButton1"), Qt::LeftButton);
        QVERIFY(m_wizard->testingPort());
        QCOMPARE(child<QLabel>("LPortState")->text(),
                 PortTask::earlierTestReason(port) + " (Cancel stops the wait)");
        QTest::mouseClick(child<QPushButton>("LbButton3"), Qt::LeftButton);
        QVERIFY(!m_wizard->testingPort());
        QCOMPARE(m_prompter.errors().size(), 1);
    } else if (then == "cancel") {
        QTest::mouseClick(child<QPushButton>("LbButton3"), Qt::LeftButton);
        QVERIFY(!m_wizard->testingPort());
        QVERIFY(m_wizard->isVisible()); // Cancel stops the test, not the wizard
        QCOMPARE(child<QLabel>("LPortState")->text(), "The test of " + port + " was cancelled.");
        QVERIFY(m_prompter.shown.empty());
        QVERIFY(child<QPushButton>("LbButton1")->isEnabled());
    } else {
        clock.restart();
        m_wizard->close();
        QVERIFY(!m_wizard->isVisible());
        QVERIFY2(clock.elapsed() < kResponsiveMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!m_wizard->testingPort());
        QVERIFY(m_prompter.shown.empty());
    }
    QVERIFY(!m_wizard->portTested());
    latch->open(); // the thread left behind ends by itself; its late word is dropped
    QTest::qWait(50);
    QVERIFY(!m_wizard->portTested());
}

void TestTFBootSer::findAsksEachPort_data()
{
    QTest::addColumn<int>("answering"); // the list entry whose device answers; -1: none
    QTest::addColumn<int>("blocking");  // the entry whose open never returns; -1: none
    QTest::newRow("the first answers") << 0 << -1;
    QTest::newRow("the second answers") << 1 << -1;
    QTest::newRow("the first blocks, the second answers") << 1 << 0;
    QTest::newRow("none answers") << -1 << -1;
}

// "Find" asks the listed ports in turn and stops at the first that answers.
void TestTFBootSer::findAsksEachPort()
{
    QFETCH(int, answering);
    QFETCH(int, blocking);
    auto latch = std::make_shared<Latch>();
    auto asked = std::make_shared<QStringList>();
    auto askedMutex = std::make_shared<std::mutex>();
    auto *list = child<QComboBox>("CB_Com");
    const QString answeringPort = answering >= 0 ? list->itemData(answering).toString() : "";
    const QString blockingPort = blocking >= 0 ? list->itemData(blocking).toString() : "";
    TFBootSer::PortAccess access;
    access.probe = [=](const QString &port, const std::atomic<bool> *) {
        {
            std::lock_guard<std::mutex> lock(*askedMutex);
            *asked << port;
        }
        if (port == blockingPort)
            latch->wait();
        ProbeResult result;
        if (port == answeringPort) {
            result.outcome = ProbeResult::Outcome::Answered;
        } else {
            result.outcome = ProbeResult::Outcome::NoAnswer;
            result.reason = "No gateway answers on " + port + ".";
        }
        return result;
    };
    m_wizard->setPortAccess(access);
    m_wizard->setPortTimeLimit(kShortPortLimit);
    list->setCurrentIndex(list->count() - 1);

    click("FindPort");
    QStringList expectedAsked;
    for (int index = 0; index < list->count(); ++index) {
        expectedAsked << list->itemData(index).toString();
        if (index == answering)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(*askedMutex);
        QCOMPARE(*asked, expectedAsked);
    }
    const QString state = child<QLabel>("LPortState")->text();
    if (answering >= 0) {
        QCOMPARE(m_wizard->selectedPort(), answeringPort);
        QCOMPARE(state, "The gateway answered on " + answeringPort + ".");
        QVERIFY(m_wizard->portTested());
        QVERIFY(m_prompter.shown.empty());
        QAccessibleInterface *label =
            QAccessible::queryAccessibleInterface(child<QLabel>("LPortState"));
        QCOMPARE(label->text(QAccessible::Name), state);
        click("LbButton2");
        QVERIFY(onOptionsPage());
    } else {
        QCOMPARE(state, QString("No gateway answered on the %1 ports offered.").arg(list->count()));
        QVERIFY(!m_wizard->portTested());
        const QStringList errors = m_prompter.errors();
        QCOMPARE(errors.size(), 1);
        for (const QString &port : expectedAsked)
            QVERIFY2(errors.at(0).contains("No gateway answers on " + port + "."),
                     qPrintable(errors.at(0)));
    }
    if (blocking >= 0) {
        QVERIFY2(m_prompter.shown.empty() || answering < 0, "a blocked port is no error of Find");
    }
    latch->open();
}

// Over real pseudo-terminals: two silent ports and a simulated gateway. Find asks with read
// frames only and never writes to the device.
void TestTFBootSer::findsSimulatedGateway()
{
    NEEDS_PORTS();
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    m_wizard->setExtraPorts(m_ports + QStringList{sim.portName()});
    selectPort(m_ports.at(0));
    click("FindPort");
    QCOMPARE(m_wizard->selectedPort(), sim.portName());
    QCOMPARE(child<QLabel>("LPortState")->text(),
             "The gateway answered on " + sim.portName() + ".");
    QVERIFY(m_prompter.shown.empty());
    QVERIFY(!sim.stop().isEmpty());
    QCOMPARE(sim.writeFrames(), 0);
    QCOMPARE(sim.readFrames(), 1);
}

void TestTFBootSer::productionLineTakesThePagesOptions_data()
{
    QTest::addColumn<bool>("firmware");
    QTest::addColumn<bool>("project");
    QTest::addColumn<QString>("job"); // the station's line; empty: refused with an error
    QTest::newRow("all ticked") << true << true
                                << "Each device gets: firmware, read back and project, read back.";
    QTest::newRow("firmware only") << true << false << "Each device gets: firmware, read back.";
    QTest::newRow("nothing to write") << false << false << "";
}

// "Production line…" opens the station with the options page's four options and the
// project's files, as a window of its own; the port list of the command line takes part.
void TestTFBootSer::productionLineTakesThePagesOptions()
{
    QFETCH(bool, firmware);
    QFETCH(bool, project);
    QFETCH(QString, job);
    NEEDS_PORTS();
    connectAndNext();
    child<QCheckBox>("CB_Firm")->setChecked(firmware);
    child<QCheckBox>("CB_Proj")->setChecked(project);
    QString shownJob;
    QStringList shownPorts;
    m_prompter.dialogScripts.push_back([&](QDialog &dialog) {
        auto *station = qobject_cast<StationWindow *>(&dialog);
        if (station) {
            shownJob = station->findChild<QLabel *>("StationJob")->text();
            for (QCheckBox *box : station->findChildren<QCheckBox *>("StationPort"))
                shownPorts << box->property("portName").toString();
        }
        return int(QDialog::Rejected);
    });
    click("ProductionLine");
    if (job.isEmpty()) {
        QCOMPARE(m_prompter.dialogScripts.size(), std::size_t(1)); // not opened
        QVERIFY(m_prompter.errors().value(0).startsWith("Tick \"Firmware\" or \"Project\""));
        return;
    }
    QVERIFY2(shownJob.startsWith(job), qPrintable(shownJob));
    QVERIFY(shownJob.endsWith(m_workspace.ProjectDir));
    QCOMPARE(shownPorts.mid(0, m_ports.size()), m_ports);
    QVERIFY(m_prompter.shown.empty());
    QVERIFY(onOptionsPage()); // the wizard is where it was
}

void TestTFBootSer::historyOfTheProject()
{
    NEEDS_PORTS();
    connectAndNext();
    QString state;
    m_prompter.dialogScripts.push_back([&](QDialog &dialog) {
        if (auto *view = qobject_cast<HistoryView *>(&dialog))
            state = view->findChild<QLabel *>("HistoryState")->text();
        return int(QDialog::Accepted);
    });
    click("History");
    QCOMPARE(state, "No history yet: " + m_workspace.ProjectDir + QDir::separator() +
                        "history.csv does not exist. Every run of the updater on this project "
                        "adds a line.");
}

void TestTFBootSer::keyboardRoad()
{
    NEEDS_PORTS();
    QCOMPARE(m_wizard->focusWidget(), child<QComboBox>("CB_Com"));
    QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(m_wizard->portTested(), kPortTestWaitMs);
    QVERIFY(!onOptionsPage());
    QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Return);
    QVERIFY(onOptionsPage());
    QCOMPARE(m_wizard->focusWidget(), child<QCheckBox>("CB_Firm"));
    QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Space); // untick "Firmware"
    QVERIFY(!child<QCheckBox>("CB_Firm")->isChecked());
    QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Return);
    QCOMPARE(m_launches.size(), std::size_t(1));
    QCOMPARE(splitParameters(m_launches[0].parameters).mid(0, 2),
             (QStringList{m_ports.at(0), "NO"}));

    // Tab goes round the options page's controls and reaches "Execute update firmware".
    QStringList reached;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Tab);
        reached << m_wizard->focusWidget()->objectName();
    }
    QVERIFY2(reached.contains("LbButton4") && reached.contains("CB_RProj") &&
                 reached.contains("CB_ChangedOnly"),
             qPrintable(reached.join(' ')));
    QTest::keyClick(m_wizard.get(), Qt::Key_Escape);
    QVERIFY(!m_wizard->isVisible());

    // Enter on a focused button presses that button, not the page's default.
    m_wizard->show();
    child<QPushButton>("LbButton3")->setFocus();
    QTest::keyClick(child<QPushButton>("LbButton3"), Qt::Key_Return);
    QVERIFY(!m_wizard->isVisible());
    QVERIFY(!m_wizard->portTested());
}

void TestTFBootSer::enterAfterConnect_data()
{
    QTest::addColumn<QString>("press"); // how Connect is pressed
    QTest::addColumn<bool>("opens");    // the port opens
    QTest::newRow("Enter on the port list") << "enter" << true;
    QTest::newRow("Space on Connect") << "space" << true;
    QTest::newRow("a click on Connect") << "click" << true;
    QTest::newRow("a click on Connect, the port cannot be opened") << "click" << false;
}

// However Connect was pressed, the Enter after its end presses Next (or Connect again when
// the port did not open), never Cancel: Connect and Next are disabled while the test runs, and
// the focus they lose must not land on Cancel.
void TestTFBootSer::enterAfterConnect()
{
    QFETCH(QString, press);
    QFETCH(bool, opens);
    auto latch = std::make_shared<Latch>();
    TFBootSer::PortAccess access;
    access.open = [latch, opens](const QString &port, QString *reason) {
        latch->wait(); // the test runs while the buttons are disabled
        if (opens)
            return std::make_unique<PortProbe>(); // stands in for an open port
        *reason = port + " is not there.";
        return std::unique_ptr<PortProbe>();
    };
    m_wizard->setPortAccess(access);
    selectPort(kMissingPorts.at(0));
    auto *connectButton = child<QPushButton>("LbButton1");
    if (press == "enter") {
        QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Return);
    } else if (press == "space") {
        connectButton->setFocus();
        QTest::keyClick(connectButton, Qt::Key_Space);
    } else {
        connectButton->setFocus(); // as a click gives it
        QTest::mouseClick(connectButton, Qt::LeftButton);
    }
    QVERIFY(m_wizard->testingPort());
    QVERIFY(m_wizard->focusWidget() != child<QPushButton>("LbButton3"));
    latch->open();
    QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->testingPort(), kPortTestWaitMs);
    QCOMPARE(m_wizard->portTested(), opens);
    QVERIFY(m_wizard->focusWidget() != child<QPushButton>("LbButton3"));

    QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Return);
    QVERIFY(m_wizard->isVisible());
    if (opens) {
        QVERIFY(onOptionsPage());
    } else {
        QVERIFY(!onOptionsPage());
        QVERIFY(m_wizard->testingPort()); // Connect again
        QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->testingPort(), kPortTestWaitMs);
        QCOMPARE(m_prompter.errors().size(), 2);
    }
}

// A long port name (a by-id path) is shown whole in the port list and in the status line, which
// wraps and pushes the lines under it down: nothing is cut or covered.
void TestTFBootSer::wholeNames()
{
    const QString port =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    auto latch = std::make_shared<Latch>();
    TFBootSer::PortAccess access;
    access.open = [latch](const QString &, QString *) {
        latch->wait();
        return std::unique_ptr<PortProbe>();
    };
    m_wizard->setPortAccess(access);
    m_wizard->setPortTimeLimit(std::chrono::minutes(10));
    selectPort(port);
    auto *list = child<QComboBox>("CB_Com");
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.editable = false;
    option.currentText = list->currentText();
    const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxEditField, list);
    QVERIFY2(field.width() >= list->fontMetrics().horizontalAdvance(list->currentText()),
             qPrintable(QString::number(field.width())));

    QTest::mouseClick(child<QPushButton>("LbButton1"), Qt::LeftButton);
    QVERIFY(m_wizard->testingPort());
    auto *state = child<QLabel>("LPortState");
    QVERIFY(state->text().contains(port));
    QVERIFY(state->height() >= state->heightForWidth(state->width()));
    QVERIFY(state->fontMetrics().horizontalAdvance(port) <= state->width());
    QVERIFY(m_wizard->rect().contains(state->geometry()));
    QVERIFY(state->geometry().bottom() < child<QLabel>("Label5")->geometry().top());
    QVERIFY(child<QLabel>("Label6")->geometry().bottom() <
            child<QPushButton>("LbButton2")->geometry().top());
    QVERIFY(m_wizard->rect().contains(child<QPushButton>("LbButton2")->geometry()));
    QVERIFY(m_wizard->rect().contains(child<QPushButton>("FindPort")->geometry()));
    QTest::mouseClick(child<QPushButton>("LbButton3"), Qt::LeftButton);
    latch->open();
}

// What a screen reader or UI automation is told and can do: the port list keeps Qt's own
// interface, named by the step line above it, with its entries as children and the current
// one as its value and selected; choosing an entry through it selects that port. Buttons go
// by their text.
void TestTFBootSer::accessibleControls()
{
    auto *list = child<QComboBox>("CB_Com");
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(list);
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::ComboBox);
    QCOMPARE(AccessibleView::labels(list), QStringList{child<QLabel>("Label4")->text()});
#ifndef Q_OS_UNIX
    // Qt on Linux names a list by its entry and announces it by its label relation.
    QCOMPARE(face->text(QAccessible::Name), QString("COM port"));
#endif
    QCOMPARE(face->text(QAccessible::Value), m_ports.at(0));
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    QCOMPARE(AccessibleView::entries(list), texts);
    QTRY_COMPARE(AccessibleView::selectedEntries(list), QStringList{m_ports.at(0)});

    QVERIFY(AccessibleView::choose(list, m_ports.at(1)));
    QCOMPARE(m_wizard->selectedPort(), m_ports.at(1));
    QCOMPARE(face->text(QAccessible::Value), m_ports.at(1));
    QCOMPARE(AccessibleView::selectedEntries(list), QStringList{m_ports.at(1)});
    // Choosing the current entry again (its toggle would deselect it) keeps it.
    QVERIFY(AccessibleView::choose(list, m_ports.at(1)));
    QCOMPARE(m_wizard->selectedPort(), m_ports.at(1));
    QTRY_COMPARE(AccessibleView::selectedEntries(list), QStringList{m_ports.at(1)});
    // A refilled list (a new opening) shows its entry as selected again. Qt renews the
    // entries' interfaces only while a tool listens, so the list's view is asked here.
    m_wizard->setExtraPorts(m_ports);
    QTRY_VERIFY(list->view()->selectionModel()->isRowSelected(0, QModelIndex()));
    QCOMPARE(list->view()->selectionModel()->selectedRows().size(), 1);

    for (const char *name : {"LbButton1", "LbButton2", "LbButton3"}) {
        QAccessibleInterface *button =
            QAccessible::queryAccessibleInterface(child<QPushButton>(name));
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), child<QPushButton>(name)->text());
    }
}

// The ready line is announced by its text.
void TestTFBootSer::accessibleReadyLine()
{
    NEEDS_PORTS();
    click("LbButton1");
    QAccessibleInterface *state =
        QAccessible::queryAccessibleInterface(child<QLabel>("LPortState"));
    QCOMPARE(state->text(QAccessible::Name), m_ports.at(0) + " is ready");
}

void TestTFBootSer::backupFirst_data()
{
    QTest::addColumn<BackupCase>("updaterLeaves");
    QTest::newRow("backup made") << BackupCase::Made;
    QTest::newRow("nothing written") << BackupCase::NothingWritten;
    QTest::newRow("incomplete") << BackupCase::Incomplete;
}

// Ticked, the updater backs the device up into a new folder below the project's backup folder
// before the usual update; the page then says what became of it.
void TestTFBootSer::backupFirst()
{
    NEEDS_PORTS();
    QFETCH(BackupCase, updaterLeaves);
    connectAndNext();
    click("LbButton4");
    child<QCheckBox>("CB_Backup")->setChecked(true);
    QStringList foldersMet; // as the updater found them: made, and empty
    m_updaterRun = [&](const Launch &launch) {
        const QString folder = splitParameters(launch.parameters).value(1);
        foldersMet << folder + (QDir(folder).isEmpty() ? " empty" : " not empty");
        if (updaterLeaves != BackupCase::NothingWritten)
            writeFile(folder + "/firmware.bin", "x");
        if (updaterLeaves == BackupCase::Made)
            writeFile(folder + "/" + ProjectLayout::kBackupManifestName, "{}");
    };
    click("LbButton4");
    click("LbButton4"); // the same second: a folder of its own all the same
    QCOMPARE(m_launches.size(), std::size_t(3));

    const QStringList plain = splitParameters(m_launches[0].parameters);
    QStringList folders;
    for (std::size_t run = 1; run < m_launches.size(); ++run) {
        const QStringList parameters = splitParameters(m_launches[run].parameters);
        QCOMPARE(parameters.value(0), QString("--backup"));
        QCOMPARE(parameters.mid(2), plain); // the usual update follows
        const QString folder = parameters.value(1);
        QCOMPARE(QFileInfo(folder).path(), QDir::fromNativeSeparators(backupsFolder()));
        QVERIFY2(QFileInfo(folder).fileName().startsWith(
                     QDateTime::currentDateTime().toString("yyyy-MM-dd_")),
                 qPrintable(folder));
        folders << folder;
    }
    // Two runs share no folder; only one that was removed as empty may be made again.
    QVERIFY(updaterLeaves == BackupCase::NothingWritten || folders.at(0) != folders.at(1));
    QCOMPARE(foldersMet, (QStringList{folders.at(0) + " empty", folders.at(1) + " empty"}));

    const QString shown = child<QLabel>("LBackupFolder")->text();
    switch (updaterLeaves) {
    case BackupCase::Made:
        QCOMPARE(shown, "Backup of the device: " + folders.at(1));
        QVERIFY(QFileInfo(folders.at(0)).isDir() && QFileInfo(folders.at(1)).isDir());
        break;
    case BackupCase::NothingWritten:
        // The empty folders the wizard made go again.
        QVERIFY2(shown.startsWith("No backup was made"), qPrintable(shown));
        QVERIFY(!QFileInfo::exists(folders.at(0)) && !QFileInfo::exists(folders.at(1)));
        break;
    case BackupCase::Incomplete:
        QVERIFY2(shown.startsWith("The backup in " + folders.at(1) + " is not complete"),
                 qPrintable(shown));
        QVERIFY(QFileInfo::exists(folders.at(1) + "/firmware.bin"));
        break;
    }
    // Unticked again, no backup.
    child<QCheckBox>("CB_Backup")->setChecked(false);
    click("LbButton4");
    QCOMPARE(splitParameters(m_launches.back().parameters), plain);
    QVERIFY(m_prompter.shown.empty());
}

void TestTFBootSer::readDeviceSettings_data()
{
    QTest::addColumn<QByteArray>("project"); // the project's pargen.xml; empty: none
    QTest::addColumn<QStringList>("device");
    QTest::addColumn<QStringList>("shownDevice");
    QTest::addColumn<QStringList>("shownProject");
    QTest::addColumn<QList<int>>("differing"); // rows
    QTest::addColumn<bool>("replace");         // the answer when asked to replace pargen.xml
    QTest::addColumn<QString>("state");        // what the line above the table says, in part

    const QStringList notSet(6, "not set");
    QTest::newRow("project without settings")
        << QByteArray() << QStringList{"7", "10", "32", "16", "5", "1"}
        << QStringList{"7", "Auto Baudrate", "32", "16", "5", "250K"} << notSet
        << QList<int>{0, 1, 2, 3, 4, 5} << true << ": 6 settings differ from the project's.";
    QTest::newRow("two settings differ, replaced")
        << pargenDocument({"20", "10", "20", "20", "10", "2"})
        << QStringList{"20", "10", "32", "20", "10", "1"}
        << QStringList{"20", "Auto Baudrate", "32", "20", "10", "250K"}
        << QStringList{"20", "Auto Baudrate", "20", "20", "10", "500K"} << QList<int>{2, 5} << true
        << ": 2 settings differ from the project's.";
    // The image holds each value's low 8 bits: "-1" becomes the device's 255.
    QTest::newRow("same settings written otherwise, kept")
        << pargenDocument({"$14", "-1", "0x14", "20", " 10", "2"})
        << QStringList{"20", "255", "20", "20", "10", "2"}
        << QStringList{"20", "255", "20", "20", "10", "500K"}
        << QStringList{"$14", "-1", "0x14", "20", " 10", "500K"} << QList<int>{} << false
        << " holds the project's settings.";
    QTest::newRow("project's settings unreadable")
        << QByteArray("<Par_Gen><PROFI_ID>20") << QStringList{"20", "10", "20", "20", "10", "2"}
        << QStringList{"20", "Auto Baudrate", "20", "20", "10", "500K"}
        << QStringList(6, "unreadable") << QList<int>{0, 1, 2, 3, 4, 5} << true
        << QDir::toNativeSeparators("Plant 2/pargen.xml") + "\" is not well-formed XML";
}

// "Read device settings" runs the updater's console mode in the background, shows the device's
// values beside the project's with the differences marked; "Use these settings" makes them the
// project's pargen.xml and bank.bin, after a question when the project has settings.
void TestTFBootSer::readDeviceSettings()
{
    NEEDS_PORTS();
    QFETCH(QByteArray, project);
    QFETCH(QStringList, device);
    QFETCH(QStringList, shownDevice);
    QFETCH(QStringList, shownProject);
    QFETCH(QList<int>, differing);
    QFETCH(bool, replace);
    QFETCH(QString, state);
    const QString updater = installStandIn();
    if (!project.isEmpty())
        QVERIFY(writeFile(m_workspace.PargenPath, project));
    QList<QByteArray> deviceTexts;
    for (const QString &text : device)
        deviceTexts << text.toLatin1();
    const QByteArray deviceDocument = pargenDocument(deviceTexts);
    qputenv(kPargenVariable, deviceDocument);
    qputenv(kOutputVariable, "PROFI_ID=" + deviceTexts.at(0) + "\n");
    connectAndNext();

    click("ReadSettings");
    QVERIFY(m_wizard->readingSettings());
    QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->readingSettings(), kReadWaitMs);
    QVERIFY2(m_prompter.shown.empty(), qPrintable(m_prompter.texts().join('\n')));
    // The console mode, hidden, with a file of its own that is gone afterwards.
    const QStringList arguments = lines(readAll(updater + ".args"));
    QCOMPARE(arguments.size(), 5);
    QCOMPARE(arguments.mid(0, 3), (QStringList{"--console", "--read-settings", "--pargen"}));
    QCOMPARE(arguments.at(4), m_ports.at(0));
    QVERIFY(!arguments.at(3).startsWith(m_workspace.ProjectDir));
    QVERIFY(!QFileInfo::exists(arguments.at(3)));
    QVERIFY(!QFileInfo::exists(QFileInfo(arguments.at(3)).path()));
    QVERIFY(m_launches.empty());

    QCOMPARE(settingsColumn(1), shownDevice);
    QCOMPARE(settingsColumn(2), shownProject);
    QStringList marks(6);
    for (int row : differing)
        marks[row] = "differs";
    QCOMPARE(accessibleColumn(3), marks); // shown as a sign
    QCOMPARE(settingsColumn(3).join(QString()), QString(differing.size(), QChar(0x2260)));
    QCOMPARE(child<QTableWidget>("SettingsTable")->item(2, 1)->font().bold(),
             differing.contains(2));
    const QString said = child<QLabel>("LDeviceState")->text();
    QVERIFY2(said.startsWith("The device on " + m_ports.at(0)) && said.contains(state),
             qPrintable(said));
    QVERIFY(child<QPushButton>("UseSettings")->isEnabled());

    m_prompter.questionAnswers.push_back(replace);
    click("UseSettings");
    QCOMPARE(m_prompter.shown.size(), std::size_t(project.isEmpty() ? 0 : 1));
    const QString bankBin = m_workspace.ProjectDir + "/bin/bank.bin";
    if (!replace) {
        QCOMPARE(readAll(m_workspace.PargenPath), project);
        QVERIFY(!QFileInfo::exists(bankBin));
        return;
    }
    QCOMPARE(readAll(m_workspace.PargenPath), deviceDocument);
    QByteArray image = QByteArray::fromHex("04000000");
    for (const QByteArray &text : deviceTexts)
        image += char(text.toInt());
    QCOMPARE(readAll(bankBin), image);
    // The project now says what the device holds.
    QCOMPARE(settingsColumn(2), shownDevice);
    QCOMPARE(accessibleColumn(3), QStringList(6));
    // An update that follows writes it.
    click("LbButton4");
    QCOMPARE(m_launches.size(), std::size_t(1));
}

void TestTFBootSer::readingFails_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("exitCode");
    QTest::addColumn<QByteArray>("pargen"); // what the stand-in writes; empty: nothing
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("error"); // after "... could not be read on <port>: "

    const QByteArray noAnswer = "No answer from the boot loader on the port: check the gateway's "
                                "power and its boot jumper. Nothing was written.";
    QTest::newRow("device does not answer") << QByteArray("fail") << QByteArray("1") << QByteArray()
                                            << true << QString::fromLatin1(noAnswer);
    QTest::newRow("option refused") << QByteArray("fail") << QByteArray("3") << QByteArray() << true
                                    << "unknown option --read-settings (try --help)";
    QTest::newRow("exit 0 without a file")
        << QByteArray("settings") << QByteArray() << QByteArray() << true
        << "the updater's settings file cannot be used. Error!! Cannot open file";
    QTest::newRow("file not well-formed")
        << QByteArray("settings") << QByteArray() << QByteArray("<Par_Gen><PROFI_ID>1") << true
        << "the updater's settings file cannot be used. Error!!";
    QTest::newRow("a setting missing")
        << QByteArray("settings") << QByteArray()
        << QByteArray("<Par_Gen><PROFI_ID>1</PROFI_ID></Par_Gen>") << true
        << "the updater's settings file cannot be used. Error!! The element PROFI_BAUD is missing";
    QTest::newRow("no updater") << QByteArray() << QByteArray() << QByteArray() << false
                                << "Error!! The updater ";
}

// A failed reading shows its reason, and nothing of a device.
void TestTFBootSer::readingFails()
{
    NEEDS_PORTS();
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, exitCode);
    QFETCH(QByteArray, pargen);
    QFETCH(bool, installed);
    QFETCH(QString, error);
    if (installed)
        installStandIn();
    if (mode == "fail") {
        qputenv(kReasonVariable, error.toLocal8Bit());
        qputenv(kExitVariable, exitCode);
    }
    qputenv(kModeVariable, mode);
    if (!pargen.isEmpty())
        qputenv(kPargenVariable, pargen);
    connectAndNext();
    click("ReadSettings");
    QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->readingSettings(), kReadWaitMs);
    QCOMPARE(m_prompter.errors().size(), 1);
    const QString shown = m_prompter.errors().constFirst();
    const QString prefix =
        installed ? "Error!! The device's settings could not be read on " + m_ports.at(0) + ": "
                  : QString();
    QVERIFY2(shown.startsWith(prefix + error), qPrintable(shown));
    QCOMPARE(settingsColumn(1), QStringList(6));
    QVERIFY(child<QLabel>("LDeviceState")->text().isEmpty());
    QVERIFY(!child<QPushButton>("UseSettings")->isEnabled());
    for (const char *name : {"ReadSettings", "RestoreBackup", "LbButton4"})
        QVERIFY2(child<QPushButton>(name)->isEnabled(), name);
}

void TestTFBootSer::hangingUpdaterIsStopped_data()
{
    QTest::addColumn<StopCase>("stop");
    QTest::newRow("at the time limit") << StopCase::TimeLimit;
    QTest::newRow("wizard closed") << StopCase::WizardClosed;
}

// An updater that never ends does not hold the wizard: it goes on while it reads, and the
// updater is stopped at the time limit or when the wizard closes.
void TestTFBootSer::hangingUpdaterIsStopped()
{
    NEEDS_PORTS();
    QFETCH(StopCase, stop);
    const QString updater = installStandIn();
    qputenv(kModeVariable, "hang");
    m_wizard->setReadTimeLimit(kShortReadLimit);
    connectAndNext();
    click("ReadSettings");
    // The click has returned while the updater runs, and the page says so.
    QVERIFY(m_wizard->readingSettings());
    QCOMPARE(child<QLabel>("LDeviceState")->text(),
             QString::fromUtf8("Reading the device's settings on %1…").arg(m_ports.at(0)));
    for (const char *name : {"ReadSettings", "RestoreBackup", "LbButton4", "UseSettings"})
        QVERIFY2(!child<QPushButton>(name)->isEnabled(), name);
    QTRY_VERIFY(QFileInfo::exists(updater + ".pid"));
    if (stop == StopCase::WizardClosed) {
        m_wizard->close();
        QVERIFY(!m_wizard->readingSettings());
        QVERIFY(m_prompter.shown.empty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!m_wizard->readingSettings(), kReadWaitMs);
        QCOMPARE(m_prompter.errors(),
                 QStringList{"Error!! The device's settings could not be read on " + m_ports.at(0) +
                             ": the updater did not finish within 0.3 s and was stopped. Check "
                             "the gateway's power, its boot jumper and the cable, then read "
                             "again."});
        QVERIFY(child<QPushButton>("ReadSettings")->isEnabled());
    }
#ifdef Q_OS_UNIX
    // Nothing is left running.
    const int pid = readAll(updater + ".pid").trimmed().toInt();
    QVERIFY(pid > 0);
    QVERIFY(::kill(pid, 0) == -1 && errno == ESRCH);
#endif
}

void TestTFBootSer::restoreBackup_data()
{
    QTest::addColumn<RestoreCase>("choice");
    QTest::newRow("a backup") << RestoreCase::Backup;
    QTest::newRow("a folder without manifest") << RestoreCase::NoManifest;
    QTest::newRow("cancelled") << RestoreCase::Cancelled;
}

// "Restore backup…" chooses a backup folder, starting in the project's backup folder, and
// starts the updater's window with --restore as the update is started.
void TestTFBootSer::restoreBackup()
{
    NEEDS_PORTS();
    QFETCH(RestoreCase, choice);
    const QString folder = backupsFolder() + QDir::separator() + "2024-05-17_14-03-09";
    QVERIFY(QDir().mkpath(folder));
    if (choice != RestoreCase::NoManifest)
        QVERIFY(writeFile(folder + "/" + ProjectLayout::kBackupManifestName, "{}"));
    if (choice != RestoreCase::Cancelled)
        m_prompter.folderAnswers.push_back(folder);
    connectAndNext();
    click("RestoreBackup");
    QCOMPARE(m_prompter.lastBrowseRoot, m_workspace.ProjectsDir);
    QCOMPARE(m_prompter.lastBrowseInitial, backupsFolder());
    switch (choice) {
    case RestoreCase::Backup:
        QVERIFY(m_prompter.shown.empty());
        QCOMPARE(m_launches.size(), std::size_t(1));
        QCOMPARE(m_launches[0].program, updaterProgramPath(m_workspace.ExeDir));
        QCOMPARE(m_launches[0].parameters, "--restore \"" + folder + "\" " + m_ports.at(0));
        QCOMPARE(m_launches[0].hideWindow, false);
        break;
    case RestoreCase::NoManifest:
        QCOMPARE(m_prompter.errors().size(), 1);
        QVERIFY(
            m_prompter.errors().constFirst().startsWith("Error!! " + folder + " holds no backup"));
        QVERIFY(m_launches.empty());
        break;
    case RestoreCase::Cancelled:
        QVERIFY(m_prompter.shown.empty());
        QVERIFY(m_launches.empty());
        break;
    }
}

void TestTFBootSer::updaterThatCannotStart_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("backup");
    QTest::newRow("update") << "LbButton4" << false;
    QTest::newRow("backup first") << "LbButton4" << true;
    QTest::newRow("restore") << "RestoreBackup" << false;
}

// An updater that cannot be started is never silent: the system's reason is shown in an
// error box, the backup line says that the updater did not start (not that its window gave
// the reason), and the wizard's empty backup folder goes again.
void TestTFBootSer::updaterThatCannotStart()
{
    NEEDS_PORTS();
    QFETCH(QString, button);
    QFETCH(bool, backup);
    m_wizard->setLauncher({}); // the real start, of a program that is not there
    const QString updater = updaterProgramPath(m_workspace.ExeDir);
    QVERIFY(!QFileInfo::exists(updater));
    const QString restored = backupsFolder() + QDir::separator() + "2024-05-17_14-03-09";
    QVERIFY(QDir().mkpath(restored));
    QVERIFY(writeFile(restored + "/" + ProjectLayout::kBackupManifestName, "{}"));
    m_prompter.folderAnswers.push_back(restored);
    connectAndNext();
    child<QCheckBox>("CB_Backup")->setChecked(backup);
    const QStringList backupsBefore =
        QDir(backupsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);

    click(button.toLatin1().constData());
    QCOMPARE(m_prompter.errors(),
             QStringList{"Error!! The updater " + QDir::toNativeSeparators(updater) +
                         " could not be started: No such file or directory. It belongs in the "
                         "configurator's folder."});
    QCOMPARE(m_prompter.shown.size(), std::size_t(1));
    QVERIFY(onOptionsPage());
    QCOMPARE(child<QLabel>("LBackupFolder")->text(),
             backup ? QString("No backup was made: the updater could not be started.") : QString());
    QCOMPARE(QDir(backupsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), backupsBefore);
}

// The service controls are reached by Tab after the update's, pressed from the keyboard,
// named for assistive tools, and in the window's colours and font.
void TestTFBootSer::serviceControlsForEveryone()
{
    NEEDS_PORTS();
    connectAndNext();
    child<QCheckBox>("CB_RProj")->setFocus();
    QStringList reached;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Tab);
        reached << m_wizard->focusWidget()->objectName();
    }
    QCOMPARE(reached, (QStringList{"CB_Fast", "CB_ChangedOnly", "CB_Backup", "LbButton4",
                                   "ReadSettings", "RestoreBackup", "SettingsTable"}));
    child<QCheckBox>("CB_Backup")->setFocus();
    QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Space);
    QVERIFY(child<QCheckBox>("CB_Backup")->isChecked());
    child<QPushButton>("RestoreBackup")->setFocus();
    QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Return);
    QCOMPARE(m_prompter.lastBrowseRoot, m_workspace.ProjectsDir); // the browser was asked

    for (const char *name : {"ReadSettings", "RestoreBackup", "UseSettings"}) {
        QAccessibleInterface *button =
            QAccessible::queryAccessibleInterface(child<QPushButton>(name));
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), child<QPushButton>(name)->text());
    }
    QAccessibleInterface *box =
        QAccessible::queryAccessibleInterface(child<QCheckBox>("CB_Backup"));
    QCOMPARE(box->role(), QAccessible::CheckBox);
    QCOMPARE(box->text(QAccessible::Name), QString("Back up the device first"));
    QAccessibleInterface *table =
        QAccessible::queryAccessibleInterface(child<QTableWidget>("SettingsTable"));
    QCOMPARE(table->role(), QAccessible::Table);
    QCOMPARE(table->text(QAccessible::Name), QString("Settings of the device and the project"));
    QCOMPARE(table->tableInterface()->columnDescription(1), QString("Device"));

    for (QWidget *control : std::initializer_list<QWidget *>{
             child<QCheckBox>("CB_Backup"), child<QPushButton>("ReadSettings"),
             child<QLabel>("LDeviceState"), child<QTableWidget>("SettingsTable")}) {
        QCOMPARE(control->palette().color(QPalette::Window), Look::kBackground);
        QCOMPARE(control->font().family(), m_wizard->font().family());
    }
    // The page fits the dialog, which keeps a fixed size.
    QVERIFY(m_wizard->size() == m_wizard->minimumSize() &&
            m_wizard->size() == m_wizard->maximumSize());
    for (const char *name : {"UseSettings", "LbButton4"}) {
        QWidget *control = child<QWidget>(name);
        QVERIFY2(child<QFrame>("Panel1")->rect().contains(control->geometry()), name);
    }
}

QTEST_MAIN(TestTFBootSer)
#include "tst_tfbootser.moc"
