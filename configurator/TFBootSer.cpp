#include "TFBootSer.h"

#include "Accessible.h"
#include "BackupOutcome.h"
#include "HandlerGuard.h"
#include "Look.h"
#include "ProcessRunner.h"
#include "ProjectBackup.h"
#include "ServiceSection.h"
#include "UpdaterCommand.h"
#include "UpdaterLaunch.h"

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

#include <utility>

namespace
{
const QString kCaption = QStringLiteral("Update Firmware from Serial (RS232)");
const QString kPortNotOpened = QStringLiteral("Error!! Com Port cannot be open.");
const QString kNoPortTested = QStringLiteral("Select one port.");
const QString kPortReady = QStringLiteral("%1 is ready");
// Between a port's name and the system's description of it in the list.
const QString kDescriptionSeparator = QStringLiteral(" \u2014 ");

const std::array<QString, 6> kInstructionTexts = {
    QStringLiteral("Follow these steps to update the HD52813 from RS232:"),
    QStringLiteral("1 - Turn OFF the Device"),
    QStringLiteral("2 - Insert the Boot Jumper (see the manual)"),
    QStringLiteral("3 - Select the  COM port and press the connect button"),
    QStringLiteral("4 - Turn ON the Device"),
    QStringLiteral("5 - Check the BOOT led. It must blink quickly"),
};

#ifdef Q_OS_WIN
// The ports every Windows machine is offered, whether present or not.
constexpr int kFirstFixedComPort = 1;
constexpr int kLastFixedComPort = 10;
#endif

// Layout of the client area, in pixels.
constexpr int kClientWidth = 400;
constexpr int kClientHeight = 244;
constexpr int kMargin = 16;
constexpr int kIndent = 32;
constexpr int kLineTop[6] = {16, 44, 66, 88, 152, 174};
constexpr int kPortTop = 112;
constexpr int kPortStateTop = 138; // the ready line, under the list
constexpr int kPortWidth = 200;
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
constexpr int kOptionsClientHeight = 596;
constexpr int kBackupOptionTop = 160;
constexpr int kBackupFolderTop = 236;
constexpr int kBackupFolderHeight = 32;
constexpr int kServiceTop = 274;
constexpr int kContentWidth = kClientWidth - 2 * kMargin;

const QString kBackupFirstText = QStringLiteral("Back up the device first");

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

QPushButton *addButton(QWidget *parent, const QString &objectName, const QString &text,
                       const QRect &geometry)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Enter presses the button that has the focus; elsewhere the page's default button.
    button->setAutoDefault(true);
    button->setGeometry(geometry);
    return button;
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
    connect(m_service, &ServiceSection::readingChanged, this,
            [this](bool reading) { m_execute->setEnabled(!reading); });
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
    // "Cancel" has no handler of its own: it closes the wizard, which runs FormClose.
    connect(m_cancel, &QPushButton::clicked, this, &TFBootSer::reject);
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
    const QList<PortEntry> reported = systemPorts();
#ifdef Q_OS_WIN
    QList<PortEntry> ports;
    const auto description = [&reported](const QString &name) {
        for (const PortEntry &port : reported)
            if (port.name.compare(name, Qt::CaseInsensitive) == 0)
                return port.description;
        return QString();
    };
    for (int number = kFirstFixedComPort; number <= kLastFixedComPort; ++number) {
        const QString name = QStringLiteral("COM%1").arg(number);
        ports.append({name, description(name)});
    }
    // USB adapters often get higher numbers.
    for (const PortEntry &port : reported) {
        const bool listed = std::any_of(ports.cbegin(), ports.cend(), [&port](const PortEntry &p) {
            return p.name.compare(port.name, Qt::CaseInsensitive) == 0;
        });
        if (!listed)
            ports.append(port);
    }
    return ports;
#else
    return reported;
#endif
}

QString TFBootSer::selectedPort() const
{
    return CB_Com->currentData().toString();
}

void TFBootSer::fillPortList()
{
    const QString selected = selectedPort();
    // The ports named on the command line first: they are the ones the user means (a
    // simulated gateway, a known adapter), where the machine's first port usually has
    // nothing attached.
    QList<PortEntry> ports;
    for (const QString &port : std::as_const(m_extraPorts))
        if (!port.isEmpty())
            ports.append({port, QString()});
    for (const PortEntry &port : offeredPorts())
        ports.append(port);
    const QSignalBlocker blocker(CB_Com); // a refilled list is no new choice of the user
    CB_Com->clear();
    for (const PortEntry &port : std::as_const(ports)) {
        if (CB_Com->findData(port.name) >= 0)
            continue;
        // The description helps to pick the adapter; only the name goes to the updater.
        const QString text = port.description.isEmpty()
                                 ? port.name
                                 : port.name + kDescriptionSeparator + port.description;
        CB_Com->addItem(text, port.name);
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
                             static_cast<QWidget *>(m_cancel), static_cast<QWidget *>(m_next)})
        control->setVisible(visible);
    Panel1->setVisible(!visible);
}

void TFBootSer::closePort()
{
    // Closing a port that is not open does nothing; errors while closing are of no use.
    Comm1.close();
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
    PortTested = false;
    LPortState->clear();
    m_connect->setDefault(true);
    const QString port = selectedPort();
    QString reason;
    // The probe closes the port first, so a second "Connect" on the same port succeeds.
    if (Comm1.open(port, &reason)) {
        PortTested = true; // stays open with DTR raised until "Next", "Connect" or closing
        LPortState->setText(kPortReady.arg(port));
        m_next->setDefault(true); // Enter now goes on
        return;
    }
    // The reason in plain words on a second line: the remedy differs (plug the adapter in,
    // close the other program, join the dialout group, choose another port).
    m_prompter.error(this, kPortNotOpened + QLatin1Char('\n') + reason);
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

void TFBootSer::FormClose()
{
    closePort();
}
