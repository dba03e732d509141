#include "TFBootSer.h"

#include "Accessible.h"
#include "HandlerGuard.h"
#include "Look.h"
#include "PageControls.h"
#include "ServiceSection.h"
#include "UpdateOptionsPage.h"
#include "base/PortText.h"
#include "command/UpdaterCommand.h"
#include "platform/ProcessRunner.h"
#include "service/UpdaterLaunch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>

namespace
{
const QString kCaption = QStringLiteral("Update Firmware from Serial (RS232)");
const QString kPortNotOpened = QStringLiteral("Error!! Com Port cannot be open.");
const QString kNoPortTested = QStringLiteral("Select one port.");
const QString kPortReady = QStringLiteral("%1 is ready");
const QString kTestingPort = QStringLiteral("Testing %1\u2026 (Cancel stops the test)");
const QString kTestCancelled = QStringLiteral("The test of %1 was cancelled.");
const QString kWaitingForEarlier = QStringLiteral("%1 (Cancel stops the wait)");
const QString kFindText = QStringLiteral("Find");
const QString kFinding =
    QStringLiteral("Looking for the gateway: asking %1 (%2 of %3)\u2026 (Cancel stops it)");
const QString kFound = QStringLiteral("The gateway answered on %1.");
const QString kFindCancelled = QStringLiteral("Find was cancelled; no port was chosen.");
const QString kNoneAnswered = QStringLiteral("No gateway answered on the %1 ports offered.");
const QString kNoneAnsweredHelp =
    QStringLiteral("Check the cable, that the boot jumper is in and that the device is on, then "
                   "press Find again.");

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
// The options page is taller than the instruction page; the dialog grows when it is shown.
constexpr int kOptionsClientHeight = 628;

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
    // As wide as its longest entry needs (layoutInstructionPage()): a port's name is shown whole.
    CB_Com->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Step 3, the line above it, says what the list is for.
    Accessible::nameList(CB_Com, m_instructionLines[3], QStringLiteral("COM port"));

    // Says which port is ready after a good "Connect"; screen readers announce its change.
    LPortState = new QLabel(this);
    LPortState->setObjectName(QStringLiteral("LPortState"));
    // Long reasons wrap; the page grows to show them whole (layoutInstructionPage()).
    LPortState->setWordWrap(true);
    connect(CB_Com, &QComboBox::currentIndexChanged, this, [this] { showPortState(QString()); });

    // Placed by layoutInstructionPage().
    m_connect = addButton(this, QStringLiteral("LbButton1"), QStringLiteral("Connect"), QRect());
    m_find = addButton(this, QStringLiteral("FindPort"), kFindText, QRect());
    m_next = addButton(this, QStringLiteral("LbButton2"), QStringLiteral("Next"), QRect());
    m_cancel = addButton(this, QStringLiteral("LbButton3"), QStringLiteral("Cancel"), QRect());

    // The options page covers the whole instruction page once "Next" shows it.
    Panel1 = new UpdateOptionsPage(
        m_workspace, m_prompter, [this](const QString &parameters) { return launch(parameters); },
        kClientWidth, this);
    Panel1->setGeometry(0, 0, kClientWidth, kClientHeight);
    Panel1->hide();

    connect(m_connect, &QPushButton::clicked, this,
            [this] { runGuarded([this] { LbButton1Click(); }); });
    connect(m_next, &QPushButton::clicked, this,
            [this] { runGuarded([this] { LbButton2Click(); }); });
    connect(m_find, &QPushButton::clicked, this, [this] { runGuarded([this] { findGateway(); }); });
    // "Cancel" stops a port test; otherwise it closes the wizard, which runs FormClose.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (testingPort())
            runGuarded([this] { cancelPortTest(); });
        else
            reject();
    });
    connect(&Comm1, &PortCheck::connectEnded, this,
            [this](const QString &port, const ProbeResult &result) {
                runGuarded([&] { portTestEnded(port, result); });
            });
    connect(&Comm1, &PortCheck::connectWaiting, this,
            [this](const QString &, const QString &reason) {
                showPortState(kWaitingForEarlier.arg(reason));
            });
    connect(&Comm1, &PortCheck::asking, this, [this](const QString &port, int number, int count) {
        runGuarded([&] { findAsking(port, number, count); });
    });
    connect(&Comm1, &PortCheck::found, this,
            [this](const QString &port) { runGuarded([&] { found(port); }); });
    connect(&Comm1, &PortCheck::noneAnswered, this, [this](int count, const QStringList &reasons) {
        runGuarded([&] { noneAnswered(count, reasons); });
    });
    fillPortList();
}

TFBootSer::~TFBootSer() = default;

void TFBootSer::showPortState(const QString &text)
{
    LPortState->setText(text);
    if (Panel1->isHidden())
        layoutInstructionPage();
}

void TFBootSer::layoutInstructionPage()
{
    const int portWidth = std::max(kPortWidth, CB_Com->sizeHint().width());
    const int clientWidth =
        std::max(kClientWidth, kIndent + portWidth + 2 * (kButtonGap + kButtonWidth) + kMargin);
    const int stateWidth = clientWidth - kIndent - kMargin;
    const int lineGap = kLineTop[4] - kPortStateTop;
    const int stateHeight = LPortState->text().isEmpty()
                                ? lineGap
                                : std::max(lineGap, LPortState->heightForWidth(stateWidth));
    // The lines under the status move down by what it needs beyond its one line.
    const int shift = stateHeight - lineGap;
    CB_Com->setGeometry(kIndent, kPortTop, portWidth, kControlHeight);
    m_connect->setGeometry(kIndent + portWidth + kButtonGap, kPortTop, kButtonWidth,
                           kControlHeight);
    m_find->setGeometry(kIndent + portWidth + 2 * kButtonGap + kButtonWidth, kPortTop, kButtonWidth,
                        kControlHeight);
    LPortState->setGeometry(kIndent, kPortStateTop, stateWidth, stateHeight);
    for (std::size_t i = 4; i < m_instructionLines.size(); ++i)
        m_instructionLines[i]->move(kMargin, kLineTop[i] + shift);
    const int nextLeft = clientWidth - kMargin - kButtonWidth;
    m_next->setGeometry(nextLeft, kBottomButtonsTop + shift, kButtonWidth, kControlHeight);
    m_cancel->setGeometry(nextLeft - kButtonGap - kButtonWidth, kBottomButtonsTop + shift,
                          kButtonWidth, kControlHeight);
    Look::setFixedClientSize(this, clientWidth, kClientHeight + shift);
}

void TFBootSer::setExtraPorts(const QStringList &ports)
{
    m_extraPorts = ports;
    Panel1->setExtraPorts(ports);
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
    Panel1->service()->setParamImage(image);
}

void TFBootSer::setReadTimeLimit(std::chrono::milliseconds limit)
{
    Panel1->service()->setReadTimeLimit(limit);
}

void TFBootSer::setPortAccess(PortAccess access)
{
    Comm1.setAccess(std::move(access));
}

void TFBootSer::setPortTimeLimit(std::chrono::milliseconds limit)
{
    Comm1.setTimeLimit(limit);
}

bool TFBootSer::readingSettings() const
{
    return Panel1->service()->reading();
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
    if (Panel1->isHidden())
        layoutInstructionPage();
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
        Panel1->service()->stopReading();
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
    // finds it free.
    Comm1.release();
    setTesting(false);
}

void TFBootSer::setTesting(bool testing)
{
    // A disabled button hands its focus on to the next control, which would be Cancel: Enter
    // would then close the wizard. The port list keeps it instead, where Enter presses the
    // default button (none while the test runs).
    QWidget *focused = focusWidget();
    if (testing && (focused == m_connect || focused == m_find || focused == m_next))
        CB_Com->setFocus();
    m_connect->setEnabled(!testing);
    m_find->setEnabled(!testing);
    m_next->setEnabled(!testing);
}

void TFBootSer::returnFocus()
{
    // Cancel (a button of its own) would take Enter for itself; the port list passes it on to
    // the default button.
    if (focusWidget() == m_cancel || !focusWidget())
        CB_Com->setFocus();
}

void TFBootSer::cancelPortTest()
{
    const bool finding = Comm1.cancel();
    setTesting(false);
    if (finding)
        showPortState(kFindCancelled);
    CB_Com->setFocus();
}

void TFBootSer::FormShow()
{
    PortTested = false;
    Panel1->clearBackupOutcome();
    Panel1->service()->reset();
    // A USB adapter plugged in since the last opening shows up; the selection stays.
    fillPortList();
    showInstructionPage(true);
    showPortState(QString());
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
    showPortState(kTestingPort.arg(port));
    setTesting(true);
    // Opens on a thread of its own: a port whose open blocks never freezes the wizard. The
    // port stays open with DTR raised until "Next", "Connect" or closing.
    Comm1.connectPort(port);
}

void TFBootSer::portTestEnded(const QString &port, const ProbeResult &result)
{
    setTesting(false);
    switch (result.outcome) {
    case ProbeResult::Outcome::Answered:
        PortTested = true;
        showPortState(kPortReady.arg(port));
        m_next->setDefault(true); // Enter now goes on
        returnFocus();
        return;
    case ProbeResult::Outcome::Cancelled:
        showPortState(kTestCancelled.arg(port));
        return;
    case ProbeResult::Outcome::NoAnswer:
    case ProbeResult::Outcome::CannotOpen:
        break;
    }
    showPortState(QString());
    returnFocus(); // Connect stays the default: Enter tries again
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
    QStringList ports;
    for (int index = 0; index < CB_Com->count(); ++index)
        ports << CB_Com->itemData(index).toString();
    setTesting(true);
    Comm1.find(ports);
}

void TFBootSer::findAsking(const QString &port, int number, int count)
{
    showPortState(kFinding.arg(port).arg(number).arg(count));
}

void TFBootSer::found(const QString &port)
{
    setTesting(false);
    CB_Com->setCurrentIndex(CB_Com->findData(port)); // clears the status line
    PortTested = true; // it opened and the device answered: as good as "Connect"
    showPortState(kFound.arg(port));
    m_next->setDefault(true);
    CB_Com->setFocus();
}

void TFBootSer::noneAnswered(int count, const QStringList &reasons)
{
    setTesting(false);
    showPortState(kNoneAnswered.arg(count));
    m_find->setFocus();
    m_prompter.error(this, kNoneAnswered.arg(count) + QLatin1Char('\n') + kNoneAnsweredHelp +
                               QLatin1Char('\n') + reasons.join(QLatin1Char('\n')));
}

void TFBootSer::LbButton2Click()
{
    if (!PortTested) {
        m_prompter.error(this, kNoPortTested);
        return;
    }
    m_portAtNext = selectedPort();
    Panel1->setPort(m_portAtNext);
    Look::setFixedClientSize(this, kClientWidth, kOptionsClientHeight);
    Look::centreOnScreen(this);
    Panel1->setGeometry(0, 0, kClientWidth, kOptionsClientHeight);
    showInstructionPage(false);
    Panel1->raise();
    Panel1->executeButton()->setDefault(true);
    Panel1->firstOption()->setFocus();
    closePort();
}

void TFBootSer::LbButton4Click()
{
    Panel1->execute();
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
    Panel1->openStation();
}

void TFBootSer::openHistory()
{
    Panel1->openHistory();
}

void TFBootSer::FormClose()
{
    closePort();
}
