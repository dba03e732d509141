#include "TFBootSer.h"

#include "Accessible.h"
#include "HandlerGuard.h"
#include "HistoryView.h"
#include "Look.h"
#include "PageControls.h"
#include "ServiceSection.h"
#include "StationWindow.h"
#include "base/PortText.h"
#include "command/ProjectLayout.h"
#include "command/UpdaterCommand.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "backup/ProjectBackup.h"
#include "service/BackupOutcome.h"
#include "service/UpdaterLaunch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <thread>

#include <utility>

namespace
{
const QString kCaption = QStringLiteral("Update Firmware from Serial (RS232)");
const QString kPortNotOpened = QStringLiteral("Error!! Com Port cannot be open.");
const QString kNoPortTested = QStringLiteral("Select one port.");
const QString kPortReady = QStringLiteral("%1 is ready");
const QString kTestingPort = QStringLiteral("Testing %1\u2026 (Cancel stops the test)");
const QString kTestCancelled = QStringLiteral("The test of %1 was cancelled.");
const QString kFindText = QStringLiteral("Find");
const QString kFinding =
    QStringLiteral("Looking for the gateway: asking %1 (%2 of %3)\u2026 (Cancel stops it)");
const QString kFound = QStringLiteral("The gateway answered on %1.");
const QString kFindCancelled = QStringLiteral("Find was cancelled; no port was chosen.");
const QString kNoneAnswered = QStringLiteral("No gateway answered on the %1 ports offered.");
const QString kNoneAnsweredHelp =
    QStringLiteral("Check the cable, that the boot jumper is in and that the device is on, then "
                   "press Find again.");
// How long closing a held port may take before the wizard stops waiting for it; a close does
// not block, this only bounds a misbehaving driver.
constexpr std::chrono::milliseconds kReleaseLimit{1000};
// How often a held port looks whether it is to be let go.
constexpr std::chrono::milliseconds kHoldPoll{20};

// Between a port's name and the system's description of it in the list.

const std::array<QString, 6> kInstructionTexts = {
    QStringLiteral("Follow these steps to update the HD52813 from RS232:"),
    QStringLiteral("1 - Turn OFF the Device"),
    QStringLiteral("2 - Insert the Boot Jumper (see the manual)"),
    QStringLiteral("3 - Select the  COM port and press the connect button"),
    QStringLiteral("4 - Turn ON the Device"),
    QStringLiteral("5 - Check the BOOT led. It must blink quickly"),
};

// Layout of the client area, in pixels.
constexpr int kClientWidth = 400;
constexpr int kClientHeight = 244;
constexpr int kMargin = 16;
constexpr int kIndent = 32;
constexpr int kLineTop[6] = {16, 44, 66, 88, 152, 174};
constexpr int kPortTop = 112;
constexpr int kPortStateTop = 138; // the ready line, under the list
constexpr int kPortWidth = 150;    // leaves room for "Connect" and "Find" beside it
constexpr int kControlHeight = 24;
constexpr int kButtonWidth = 81;
constexpr int kButtonGap = 8;
constexpr int kBottomButtonsTop = 206;
constexpr int kOptionsHeadingTop = 16;
constexpr int kOptionTop[4] = {48, 72, 104, 128};
constexpr int kOptionIndent[4] = {24, 48, 24, 48};
constexpr int kExecuteWidth = 180;

// The options page's service part, below the update. The page is taller than the instruction
// page; the dialog grows when it is shown.
constexpr int kOptionsClientHeight = 628;
constexpr int kBackupOptionTop = 160;
constexpr int kBackupFolderTop = 236;
constexpr int kBackupFolderHeight = 32;
constexpr int kServiceTop = 274;
constexpr int kLineButtonsTop = 592; // "Production line…" and "History…"
constexpr int kLineButtonWidth = 180;
constexpr int kContentWidth = kClientWidth - 2 * kMargin;

const QString kBackupFirstText = QStringLiteral("Back up the device first");
const QString kStationText = QStringLiteral("Production line\u2026");
const QString kHistoryText = QStringLiteral("History\u2026");
const QString kNothingToUpdate =
    QStringLiteral("Tick \"Firmware\" or \"Project\": the production line updates every device "
                   "with the options of this page.");

QLabel *addLabel(QWidget *parent, const QString &objectName, const QString &text, int left, int top,
                 bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    if (bold)
        Look::applyFont(label, Look::kFontPixelSize, true);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QCheckBox *addOption(QWidget *parent, const QString &objectName, const QString &text, int left,
                     int top)
{
    auto *box = new QCheckBox(text, parent);
    box->setObjectName(objectName);
    box->setChecked(true);
    box->move(left, top);
    box->adjustSize();
    return box;
}
} // namespace

TFBootSer::TFBootSer(const Workspace &workspace, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_workspace(workspace), m_prompter(prompter)
{
    setObjectName(QStringLiteral("TFBootSer"));
    setWindowTitle(kCaption);
    // Fixed frame with a close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    Look::applyWindowLook(this);
    Look::setFixedClientSize(this, kClientWidth, kClientHeight);

    for (std::size_t i = 0; i < kInstructionTexts.size(); ++i)
        m_instructionLines[i] = addLabel(this, QStringLiteral("Label%1").arg(i + 1),
                                         kInstructionTexts[i], kMargin, kLineTop[i], i == 0);

    CB_Com = new QComboBox(this);
    CB_Com->setObjectName(QStringLiteral("CB_Com"));
    CB_Com->setEditable(false);
    CB_Com->setGeometry(kIndent, kPortTop, kPortWidth, kControlHeight);
    // Step 3, the line above it, says what the list is for.
    Accessible::nameList(CB_Com, m_instructionLines[3], QStringLiteral("COM port"));

    // Says which port is ready after a good "Connect"; screen readers announce its change.
    LPortState = new QLabel(this);
    LPortState->setObjectName(QStringLiteral("LPortState"));
    LPortState->setGeometry(kIndent, kPortStateTop, kClientWidth - kIndent - kMargin,
                            kLineTop[4] - kPortStateTop);
    connect(CB_Com, &QComboBox::currentIndexChanged, this, [this] { LPortState->clear(); });

    m_connect =
        addButton(this, QStringLiteral("LbButton1"), QStringLiteral("Connect"),
                  QRect(kIndent + kPortWidth + kButtonGap, kPortTop, kButtonWidth, kControlHeight));
    const int nextLeft = kClientWidth - kMargin - kButtonWidth;
    m_find = addButton(this, QStringLiteral("FindPort"), kFindText,
                       QRect(kIndent + kPortWidth + 2 * kButtonGap + kButtonWidth, kPortTop,
                             kButtonWidth, kControlHeight));
    m_next = addButton(this, QStringLiteral("LbButton2"), QStringLiteral("Next"),
                       QRect(nextLeft, kBottomButtonsTop, kButtonWidth, kControlHeight));
    m_cancel = addButton(this, QStringLiteral("LbButton3"), QStringLiteral("Cancel"),
                         QRect(nextLeft - kButtonGap - kButtonWidth, kBottomButtonsTop,
                               kButtonWidth, kControlHeight));

    // The options page covers the whole instruction page once "Next" shows it.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAccessibleName(QStringLiteral("Update Device Options"));
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setAutoFillBackground(true);
    Panel1->setGeometry(0, 0, kClientWidth, kClientHeight);
    addLabel(Panel1, QStringLiteral("Label7"), QStringLiteral("Update Device Options"), kMargin,
             kOptionsHeadingTop, true);
    CB_Firm = addOption(Panel1, QStringLiteral("CB_Firm"), QStringLiteral("Firmware"),
                        kOptionIndent[0], kOptionTop[0]);
    CB_RFirm =
        addOption(Panel1, QStringLiteral("CB_RFirm"), QStringLiteral("Read Firmware when finish"),
                  kOptionIndent[1], kOptionTop[1]);
    CB_Proj = addOption(Panel1, QStringLiteral("CB_Proj"), QStringLiteral("Project"),
                        kOptionIndent[2], kOptionTop[2]);
    CB_RProj =
        addOption(Panel1, QStringLiteral("CB_RProj"), QStringLiteral("Read Project when finish"),
                  kOptionIndent[3], kOptionTop[3]);
    m_execute =
        addButton(Panel1, QStringLiteral("LbButton4"), QStringLiteral("Execute update firmware"),
                  QRect(kClientWidth - kMargin - kExecuteWidth, kBottomButtonsTop, kExecuteWidth,
                        kControlHeight));
    CB_Backup = addOption(Panel1, QStringLiteral("CB_Backup"), kBackupFirstText, kOptionIndent[0],
                          kBackupOptionTop);
    CB_Backup->setChecked(false);
    LBackupFolder = new QLabel(Panel1);
    LBackupFolder->setObjectName(QStringLiteral("LBackupFolder"));
    LBackupFolder->setWordWrap(true);
    LBackupFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LBackupFolder->setGeometry(kMargin, kBackupFolderTop, kContentWidth, kBackupFolderHeight);
    m_service = new ServiceSection(
        m_workspace, m_prompter, [this](const QString &parameters) { return launch(parameters); },
        kClientWidth, Panel1);
    m_service->move(0, kServiceTop);
    // While the updater reads the device's settings it holds the port: no update meanwhile.
    connect(m_service, &ServiceSection::readingChanged, this, [this](bool reading) {
        m_execute->setEnabled(!reading);
        m_station->setEnabled(!reading); // the reading holds a port the station may use
    });
    m_station = addButton(Panel1, QStringLiteral("ProductionLine"), kStationText,
                          QRect(kMargin, kLineButtonsTop, kLineButtonWidth, kControlHeight));
    m_history = addButton(Panel1, QStringLiteral("History"), kHistoryText,
                          QRect(kClientWidth - kMargin - kLineButtonWidth, kLineButtonsTop,
                                kLineButtonWidth, kControlHeight));
    // The update's options first, then what the update does, then the service.
    QWidget::setTabOrder(CB_RProj, CB_Backup);
    QWidget::setTabOrder(CB_Backup, m_execute);
    QWidget::setTabOrder(m_execute, m_service->firstControl());
    Panel1->hide();

    connect(m_connect, &QPushButton::clicked, this,
            [this] { runGuarded([this] { LbButton1Click(); }); });
    connect(m_next, &QPushButton::clicked, this,
            [this] { runGuarded([this] { LbButton2Click(); }); });
    connect(m_execute, &QPushButton::clicked, this,
            [this] { runGuarded([this] { LbButton4Click(); }); });
    connect(m_find, &QPushButton::clicked, this, [this] { runGuarded([this] { findGateway(); }); });
    // "Cancel" stops a port test; otherwise it closes the wizard, which runs FormClose.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (testingPort())
            runGuarded([this] { cancelPortTest(); });
        else
            reject();
    });
    connect(&Comm1, &PortTask::finished, this, [this](const ProbeResult &result) {
        runGuarded([this, &result] { portTestEnded(result); });
    });
    connect(&m_finder, &PortTask::finished, this, [this](const ProbeResult &result) {
        runGuarded([this, &result] { findEnded(result); });
    });
    m_portAccess.open = [](const QString &port, QString *reason) {
        auto probe = std::make_unique<PortProbe>();
        return probe->open(port, reason) ? std::move(probe) : nullptr;
    };
    m_portAccess.probe = [](const QString &port, const std::atomic<bool> *cancel) {
        return probeDevice(port, kFindReplyLimit, cancel);
    };
    connect(m_station, &QPushButton::clicked, this,
            [this] { runGuarded([this] { openStation(); }); });
    connect(m_history, &QPushButton::clicked, this,
            [this] { runGuarded([this] { openHistory(); }); });
    fillPortList();
}

TFBootSer::~TFBootSer() = default;

void TFBootSer::setExtraPorts(const QStringList &ports)
{
    m_extraPorts = ports;
    fillPortList();
    // The first port of the command line is the one the user means.
    if (!ports.isEmpty())
        CB_Com->setCurrentIndex(CB_Com->findData(ports.constFirst()));
}

void TFBootSer::setLauncher(Launcher launcher)
{
    m_launcher = std::move(launcher);
}

void TFBootSer::setParamImage(ParamImage *image)
{
    m_service->setParamImage(image);
}

void TFBootSer::setReadTimeLimit(std::chrono::milliseconds limit)
{
    m_service->setReadTimeLimit(limit);
}

void TFBootSer::setPortAccess(PortAccess access)
{
    m_portAccess = std::move(access);
}

void TFBootSer::setPortTimeLimit(std::chrono::milliseconds limit)
{
    m_portLimit = limit;
}

bool TFBootSer::readingSettings() const
{
    return m_service->reading();
}

QStringList TFBootSer::systemPortNames()
{
    QStringList names;
    for (const PortEntry &port : offeredPorts())
        names << port.name;
    return names;
}

QList<PortEntry> TFBootSer::offeredPorts()
{
    return ::offeredPorts();
}

QString TFBootSer::selectedPort() const
{
    return CB_Com->currentData().toString();
}

void TFBootSer::fillPortList()
{
    const QString selected = selectedPort();
    const QList<PortEntry> ports = ::offeredPorts(m_extraPorts);
    const QSignalBlocker blocker(CB_Com); // a refilled list is no new choice of the user
    CB_Com->clear();
    for (const PortEntry &port : std::as_const(ports)) {
        if (CB_Com->findData(port.name) >= 0)
            continue;
        // The description helps to pick the adapter; only the name goes to the updater.
        CB_Com->addItem(portText(port.name, port.description), port.name);
    }
    // Keep the user's choice when the port is still there; otherwise the first entry.
    const int index = CB_Com->findData(selected);
    CB_Com->setCurrentIndex(index >= 0 ? index : 0);
}

template <typename Handler> void TFBootSer::runGuarded(Handler handler)
{
    guardHandler(m_prompter, this, handler);
}

void TFBootSer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        Look::centreOnScreen(this);
        runGuarded([this] { FormShow(); });
    }
}

void TFBootSer::hideEvent(QHideEvent *event)
{
    // However the wizard goes away, the port must be free for the updater afterwards, and a
    // reading of the device ends with it.
    if (!event->spontaneous()) {
        closePort();
        m_service->stopReading();
    }
    QDialog::hideEvent(event);
}

void TFBootSer::reject()
{
    runGuarded([this] { FormClose(); });
    QDialog::reject();
}

void TFBootSer::showInstructionPage(bool visible)
{
    for (QLabel *line : m_instructionLines)
        line->setVisible(visible);
    // The options page covers these; hiding them also keeps them out of the focus chain.
    for (QWidget *control : {static_cast<QWidget *>(CB_Com), static_cast<QWidget *>(m_connect),
                             static_cast<QWidget *>(m_find), static_cast<QWidget *>(m_cancel),
                             static_cast<QWidget *>(m_next)})
        control->setVisible(visible);
    Panel1->setVisible(!visible);
}

void TFBootSer::closePort()
{
    // A test under way is left behind; a held port is let go, and the updater that may follow
    // finds it free. Errors while closing are of no use.
    m_findQueue.clear();
    m_finder.cancel();
    Comm1.cancel();
    Comm1.release(kReleaseLimit);
    setTesting(false);
}

void TFBootSer::setTesting(bool testing)
{
    m_connect->setEnabled(!testing);
    m_find->setEnabled(!testing);
    m_next->setEnabled(!testing);
}

void TFBootSer::cancelPortTest()
{
    const bool finding = m_finder.isWaiting();
    m_findQueue.clear();
    m_finder.cancel();
    Comm1.cancel();
    setTesting(false);
    if (finding)
        LPortState->setText(kFindCancelled);
    CB_Com->setFocus();
}

void TFBootSer::FormShow()
{
    PortTested = false;
    Look::setFixedClientSize(this, kClientWidth, kClientHeight);
    LBackupFolder->clear();
    m_service->reset();
    // A USB adapter plugged in since the last opening shows up; the selection stays.
    fillPortList();
    showInstructionPage(true);
    LPortState->clear();
    m_connect->setDefault(true); // Enter tests the port first
    CB_Com->setFocus();
}

void TFBootSer::LbButton1Click()
{
    if (testingPort())
        return;
    // The port held by an earlier test is let go first, so a second "Connect" on the same
    // port succeeds.
    closePort();
    PortTested = false;
    m_connect->setDefault(true);
    const QString port = selectedPort();
    LPortState->setText(kTestingPort.arg(port));
    setTesting(true);
    const auto open = m_portAccess.open;
    // Opens on a thread of its own: a port whose open blocks never freezes the wizard. The
    // port stays open with DTR raised until "Next", "Connect" or closing.
    Comm1.start(
        port,
        [open, port](const std::atomic<bool> &stop, const PortTask::Report &report) {
            QString reason;
            std::unique_ptr<PortProbe> held = open(port, &reason);
            ProbeResult result;
            result.outcome =
                held ? ProbeResult::Outcome::Answered : ProbeResult::Outcome::CannotOpen;
            result.reason = reason;
            report(result);
            while (held && !stop.load(std::memory_order_acquire))
                std::this_thread::sleep_for(kHoldPoll);
        },
        m_portLimit);
}

void TFBootSer::portTestEnded(const ProbeResult &result)
{
    setTesting(false);
    const QString port = Comm1.portName();
    switch (result.outcome) {
    case ProbeResult::Outcome::Answered:
        PortTested = true;
        LPortState->setText(kPortReady.arg(port));
        m_next->setDefault(true); // Enter now goes on
        return;
    case ProbeResult::Outcome::Cancelled:
        LPortState->setText(kTestCancelled.arg(port));
        return;
    case ProbeResult::Outcome::NoAnswer:
    case ProbeResult::Outcome::CannotOpen:
        break;
    }
    LPortState->clear();
    // The reason in plain words on a second line: the remedy differs (plug the adapter in,
    // close the other program, join the dialout group, choose another port).
    m_prompter.error(this, kPortNotOpened + QLatin1Char('\n') + result.reason);
}

void TFBootSer::findGateway()
{
    if (testingPort())
        return;
    closePort();
    PortTested = false;
    m_findQueue.clear();
    m_findReasons.clear();
    for (int index = 0; index < CB_Com->count(); ++index)
        m_findQueue << CB_Com->itemData(index).toString();
    m_findCount = int(m_findQueue.size());
    setTesting(true);
    findNext();
}

// One port at a time: two ports asked at once could hold one device twice.
void TFBootSer::findNext()
{
    if (m_findQueue.isEmpty()) {
        setTesting(false);
        LPortState->setText(kNoneAnswered.arg(m_findCount));
        m_find->setFocus();
        m_prompter.error(this, kNoneAnswered.arg(m_findCount) + QLatin1Char('\n') +
                                   kNoneAnsweredHelp + QLatin1Char('\n') +
                                   m_findReasons.join(QLatin1Char('\n')));
        return;
    }
    const QString port = m_findQueue.takeFirst();
    LPortState->setText(kFinding.arg(port).arg(m_findCount - m_findQueue.size()).arg(m_findCount));
    const auto probe = m_portAccess.probe;
    m_finder.start(
        port,
        [probe, port](const std::atomic<bool> &stop, const PortTask::Report &report) {
            report(probe(port, &stop));
        },
        m_portLimit);
}

void TFBootSer::findEnded(const ProbeResult &result)
{
    switch (result.outcome) {
    case ProbeResult::Outcome::Answered: {
        const QString port = m_finder.portName();
        m_findQueue.clear();
        setTesting(false);
        CB_Com->setCurrentIndex(CB_Com->findData(port)); // clears the status line
        PortTested = true; // it opened and the device answered: as good as "Connect"
        LPortState->setText(kFound.arg(port));
        m_next->setDefault(true);
        CB_Com->setFocus();
        return;
    }
    case ProbeResult::Outcome::Cancelled:
        return; // cancelPortTest() has said so
    case ProbeResult::Outcome::NoAnswer:
    case ProbeResult::Outcome::CannotOpen:
        m_findReasons << result.reason;
        findNext();
        return;
    }
}

void TFBootSer::LbButton2Click()
{
    if (!PortTested) {
        m_prompter.error(this, kNoPortTested);
        return;
    }
    m_portAtNext = selectedPort();
    m_service->setPort(m_portAtNext);
    Look::setFixedClientSize(this, kClientWidth, kOptionsClientHeight);
    Look::centreOnScreen(this);
    Panel1->setGeometry(0, 0, kClientWidth, kOptionsClientHeight);
    showInstructionPage(false);
    Panel1->raise();
    m_execute->setDefault(true);
    CB_Firm->setFocus();
    closePort();
}

void TFBootSer::LbButton4Click()
{
    UpdateOptions options;
    options.writeFirmware = CB_Firm->isChecked();
    options.readFirmware = CB_RFirm->isChecked();
    options.writeProject = CB_Proj->isChecked();
    options.readProject = CB_RProj->isChecked();
    QString parameters =
        updaterParameters(m_portAtNext, options, m_workspace.MasterDir, m_workspace.ProjectDir);
    QString backupFolder;
    if (CB_Backup->isChecked()) {
        QString error;
        backupFolder =
            makeBackupFolder(m_workspace.ProjectDir, QDateTime::currentDateTime(), &error);
        if (backupFolder.isEmpty()) {
            m_prompter.error(this, error);
            return;
        }
        parameters = backupUpdateParameters(backupFolder, parameters);
    }
    const bool started = launch(parameters);
    if (!backupFolder.isEmpty())
        LBackupFolder->setText(backupOutcome(backupFolder, started));
}

// Blocks until the updater has ended or the wait limit has passed; the wizard then stays on
// the options page, and the buttons may be pressed again. An updater that could not be
// started is reported here, with the system's reason; false then.
bool TFBootSer::launch(const QString &parameters)
{
    const QString program = updaterProgramPath(m_workspace.ExeDir);
    QString startError;
    const bool started = m_launcher ? m_launcher(program, parameters, false, &startError)
                                    : RunAndWait(program, parameters, false, &startError);
    if (!started)
        m_prompter.error(this, updaterStartFailure(program, startError));
    return started;
}

void TFBootSer::openStation()
{
    UpdateOptions options;
    options.writeFirmware = CB_Firm->isChecked();
    options.readFirmware = CB_RFirm->isChecked();
    options.writeProject = CB_Proj->isChecked();
    options.readProject = CB_RProj->isChecked();
    if (!options.writeFirmware && !options.writeProject) {
        m_prompter.error(this, kNothingToUpdate);
        return;
    }
    StationWindow station(m_workspace, m_prompter, options, m_extraPorts, this);
    m_prompter.execDialog(station);
}

void TFBootSer::openHistory()
{
    HistoryView view(joinPath(m_workspace.ProjectDir, ProjectLayout::kHistoryFileName), m_prompter,
                     this);
    m_prompter.execDialog(view);
}

void TFBootSer::FormClose()
{
    closePort();
}
