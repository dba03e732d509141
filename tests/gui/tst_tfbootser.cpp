#include "AccessibleView.h"
#include "CommandLine.h"
#include "GuiScriptedPrompter.h"
#include "PortProbe.h"
#include "PseudoTerminal.h"
#include "TFBootSer.h"
#include "Workspace.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <vector>

namespace
{
struct Launch {
    QString program;
    QString parameters;
    bool hideWindow;
};

const QString kPortError = QStringLiteral("Error!! Com Port cannot be open.");

enum class PortCase { Missing, RegularFile, HeldElsewhere };
const QString kSelectPort = QStringLiteral("Select one port.");

// Port names that exist nowhere: the list's first entries where no pseudo-terminal stands in
// for a port.
#ifdef Q_OS_WIN
const QStringList kMissingPorts{QStringLiteral("COM231"), QStringLiteral("COM232")};
#else
const QStringList kMissingPorts{QStringLiteral("/dev/no-such-gateway-port"),
                                QStringLiteral("/dev/no-such-gateway-port-2")};
#endif
} // namespace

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
    void keyboardRoad();
    void accessibleControls();
    void accessibleReadyLine();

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

    std::unique_ptr<QTemporaryDir> m_dir;
    Workspace m_workspace;
    ScriptedPrompter m_prompter;
    std::unique_ptr<TFBootSer> m_wizard;
    std::vector<Launch> m_launches;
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
        [this](const QString &program, const QString &parameters, bool hideWindow) {
            m_launches.push_back({program, parameters, hideWindow});
        });
    m_wizard->setExtraPorts(m_ports);
    m_wizard->show();
}

void TestTFBootSer::cleanup()
{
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
void TestTFBootSer::keyboardRoad()
{
    NEEDS_PORTS();
    QCOMPARE(m_wizard->focusWidget(), child<QComboBox>("CB_Com"));
    QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Return);
    QVERIFY(m_wizard->portTested());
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
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(m_wizard->focusWidget(), Qt::Key_Tab);
        reached << m_wizard->focusWidget()->objectName();
    }
    QVERIFY2(reached.contains("LbButton4") && reached.contains("CB_RProj"),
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

QTEST_MAIN(TestTFBootSer)
#include "tst_tfbootser.moc"
