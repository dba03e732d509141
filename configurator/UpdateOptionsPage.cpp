#include "UpdateOptionsPage.h"

#include "HandlerGuard.h"
#include "HistoryView.h"
#include "Look.h"
#include "PageControls.h"
#include "PlantRecordDialog.h"
#include "StationWindow.h"
#include "backup/ProjectBackup.h"
#include "command/ProjectLayout.h"
#include "platform/Paths.h"
#include "project/IniFile.h"
#include "project/Projects.h"
#include "project/Workspace.h"
#include "record/PlantConnection.h"
#include "service/BackupOutcome.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>

#include <utility>

namespace
{
// Layout of the page, in pixels. The page is taller than the instruction page; the wizard
// grows when it is shown.
constexpr int kMargin = 16;
constexpr int kControlHeight = 24;
constexpr int kBottomButtonsTop = 206;
constexpr int kOptionsHeadingTop = 16;
constexpr int kOptionTop[4] = {48, 72, 104, 128};
constexpr int kOptionIndent[4] = {24, 48, 24, 48};
constexpr int kExecuteWidth = 180;
// "Fast transfer" and "Only what differs", beside the firmware's two options.
constexpr int kTransferLeft = 240;
constexpr int kTransferTop[2] = {48, 72};
// The service part, below the update.
constexpr int kBackupOptionTop = 160;
constexpr int kBackupFolderTop = 236;
constexpr int kBackupFolderHeight = 32;
constexpr int kServiceTop = 274;
constexpr int kLineButtonsTop = 592; // "Production line…", "Plant record…" and "History…"
constexpr int kLineButtonWidth = 180;

const QString kBackupFirstText = QStringLiteral("Back up the device first");
const QString kFastText = QStringLiteral("Fast transfer");
const QString kChangedOnlyText = QStringLiteral("Only what differs");
const QString kFastHelp =
    QStringLiteral("Takes each acknowledgement as soon as it is whole and sends a block whose "
                   "acknowledgement is lost again after a short wait measured on the device. "
                   "Leave it off for a boot loader that needs the quiet wait.");
const QString kChangedOnlyHelp =
    QStringLiteral("Reads each block first and writes only those that differ; the whole image "
                   "is compared as usual. Leave it off for an image that changes everywhere.");
const QString kNotOffered =
    QStringLiteral(" Offered only while \"Read Firmware when finish\" is ticked with "
                   "\"Firmware\" and \"Read Project when finish\" with \"Project\".");
// Where the two are remembered for the next opening.
const QString kSettingsSection = QStringLiteral("update");
const QString kSettingsFastKey = QStringLiteral("fast");
const QString kSettingsChangedOnlyKey = QStringLiteral("changedonly");
const QString kSettingsOn = QStringLiteral("yes");
const QString kSettingsOff = QStringLiteral("no");
const QString kStationText = QStringLiteral("Production line\u2026");
const QString kHistoryText = QStringLiteral("History\u2026");
const QString kPlantRecordText = QStringLiteral("Plant record\u2026");
const QString kPlantRecordLeftOut =
    QStringLiteral(". The update runs without the plant record: correct it in \"Plant "
                   "record\u2026\".");
const QString kNothingToUpdate =
    QStringLiteral("Tick \"Firmware\" or \"Project\": the production line updates every device "
                   "with the options of this page.");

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

UpdateOptionsPage::UpdateOptionsPage(const Workspace &workspace, Prompter &prompter,
                                     ServiceSection::Launch launch, int width, QWidget *parent)
    : QFrame(parent), m_workspace(workspace), m_prompter(prompter), m_launch(std::move(launch))
{
    setObjectName(QStringLiteral("Panel1"));
    setAccessibleName(QStringLiteral("Update Device Options"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    auto *heading = new QLabel(QStringLiteral("Update Device Options"), this);
    heading->setObjectName(QStringLiteral("Label7"));
    Look::applyFont(heading, Look::kFontPixelSize, true);
    heading->move(kMargin, kOptionsHeadingTop);
    heading->adjustSize();
    CB_Firm = addOption(this, QStringLiteral("CB_Firm"), QStringLiteral("Firmware"),
                        kOptionIndent[0], kOptionTop[0]);
    CB_RFirm =
        addOption(this, QStringLiteral("CB_RFirm"), QStringLiteral("Read Firmware when finish"),
                  kOptionIndent[1], kOptionTop[1]);
    CB_Proj = addOption(this, QStringLiteral("CB_Proj"), QStringLiteral("Project"),
                        kOptionIndent[2], kOptionTop[2]);
    CB_RProj =
        addOption(this, QStringLiteral("CB_RProj"), QStringLiteral("Read Project when finish"),
                  kOptionIndent[3], kOptionTop[3]);
    const IniFile settings(settingsFilePath(workspace));
    CB_Fast = addOption(this, QStringLiteral("CB_Fast"), kFastText, kTransferLeft, kTransferTop[0]);
    CB_Fast->setChecked(settings.value(kSettingsSection, kSettingsFastKey) == kSettingsOn);
    CB_ChangedOnly = addOption(this, QStringLiteral("CB_ChangedOnly"), kChangedOnlyText,
                               kTransferLeft, kTransferTop[1]);
    CB_ChangedOnly->setChecked(settings.value(kSettingsSection, kSettingsChangedOnlyKey) ==
                               kSettingsOn);
    m_execute = addButton(
        this, QStringLiteral("LbButton4"), QStringLiteral("Execute update firmware"),
        QRect(width - kMargin - kExecuteWidth, kBottomButtonsTop, kExecuteWidth, kControlHeight));
    CB_Backup = addOption(this, QStringLiteral("CB_Backup"), kBackupFirstText, kOptionIndent[0],
                          kBackupOptionTop);
    CB_Backup->setChecked(false);
    LBackupFolder = new QLabel(this);
    LBackupFolder->setObjectName(QStringLiteral("LBackupFolder"));
    LBackupFolder->setWordWrap(true);
    LBackupFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LBackupFolder->setGeometry(kMargin, kBackupFolderTop, width - 2 * kMargin, kBackupFolderHeight);
    m_service = new ServiceSection(workspace, prompter, m_launch, width, this);
    m_service->move(0, kServiceTop);
    // While the updater reads the device's settings it holds the port: no update meanwhile.
    connect(m_service, &ServiceSection::readingChanged, this, [this](bool reading) {
        m_execute->setEnabled(!reading);
        m_station->setEnabled(!reading); // the reading holds a port the station may use
    });
    m_station = addButton(this, QStringLiteral("ProductionLine"), kStationText,
                          QRect(kMargin, kLineButtonsTop, kLineButtonWidth, kControlHeight));
    m_plantRecord = addButton(
        this, QStringLiteral("PlantRecord"), kPlantRecordText,
        QRect((width - kLineButtonWidth) / 2, kLineButtonsTop, kLineButtonWidth, kControlHeight));
    m_history = addButton(this, QStringLiteral("History"), kHistoryText,
                          QRect(width - kMargin - kLineButtonWidth, kLineButtonsTop,
                                kLineButtonWidth, kControlHeight));
    // The update's options first, then what the update does, then the service.
    QWidget::setTabOrder(CB_RProj, CB_Fast);
    QWidget::setTabOrder(CB_Fast, CB_ChangedOnly);
    QWidget::setTabOrder(CB_ChangedOnly, CB_Backup);
    QWidget::setTabOrder(CB_Backup, m_execute);
    QWidget::setTabOrder(m_execute, m_service->firstControl());
    connect(m_execute, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, window(), [this] { execute(); }); });
    connect(m_station, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, window(), [this] { openStation(); }); });
    connect(m_plantRecord, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, window(), [this] { openPlantRecord(); }); });
    connect(m_history, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, window(), [this] { openHistory(); }); });
    for (QCheckBox *job : {CB_Firm, CB_RFirm, CB_Proj, CB_RProj})
        connect(job, &QCheckBox::toggled, this,
                [this] { guardHandler(m_prompter, window(), [this] { offerTransferOptions(); }); });
    for (QCheckBox *transfer : {CB_Fast, CB_ChangedOnly})
        connect(transfer, &QCheckBox::toggled, this, [this] {
            guardHandler(m_prompter, window(), [this] { rememberTransferOptions(); });
        });
    offerTransferOptions();
}

void UpdateOptionsPage::offerTransferOptions()
{
    const bool offered = transferOptionsOffered(options());
    const std::pair<QCheckBox *, const QString &> boxes[] = {{CB_Fast, kFastHelp},
                                                             {CB_ChangedOnly, kChangedOnlyHelp}};
    for (const auto &[box, help] : boxes) {
        box->setEnabled(offered);
        // Why a greyed option cannot be ticked, also for a screen reader.
        const QString why = offered ? help : help + kNotOffered;
        box->setToolTip(why);
        box->setAccessibleDescription(why);
    }
}

void UpdateOptionsPage::rememberTransferOptions()
{
    const IniFile settings(settingsFilePath(m_workspace));
    QString error;
    // Not remembered is no reason to refuse the tick; the next opening shows it unticked.
    for (const auto &[key, box] :
         {std::pair{kSettingsFastKey, CB_Fast}, std::pair{kSettingsChangedOnlyKey, CB_ChangedOnly}})
        if (!settings.setValue(kSettingsSection, key, box->isChecked() ? kSettingsOn : kSettingsOff,
                               &error))
            qWarning("%s", qPrintable(error));
}

UpdateOptionsPage::~UpdateOptionsPage() = default;

UpdateOptions UpdateOptionsPage::options() const
{
    UpdateOptions options;
    options.writeFirmware = CB_Firm->isChecked();
    options.readFirmware = CB_RFirm->isChecked();
    options.writeProject = CB_Proj->isChecked();
    options.readProject = CB_RProj->isChecked();
    return options;
}

TransferOptions UpdateOptionsPage::transfer() const
{
    TransferOptions transfer;
    if (!transferOptionsOffered(options()))
        return transfer;
    transfer.fast = CB_Fast->isChecked();
    transfer.changedOnly = CB_ChangedOnly->isChecked();
    return transfer;
}

void UpdateOptionsPage::setPort(const QString &port)
{
    m_port = port;
    m_service->setPort(port);
}

void UpdateOptionsPage::clearBackupOutcome()
{
    LBackupFolder->clear();
}

void UpdateOptionsPage::execute()
{
    const UpdateOptions options = this->options();
    QString parameters =
        transferOptionsText(transfer(), options) +
        updaterParameters(m_port, options, m_workspace.MasterDir, m_workspace.ProjectDir);
    // The plant record as the station passes it; one the updater would refuse is named and
    // left out, and the update runs with the project's history alone.
    const QString plantRecord = readPlantRecordValues(m_workspace).connection;
    if (!plantRecord.isEmpty()) {
        QString reason;
        if (PlantConnection::check(plantRecord, &reason))
            parameters = plantRecordParameters(plantRecord, parameters);
        else
            m_prompter.error(window(), reason + kPlantRecordLeftOut);
    }
    QString backupFolder;
    if (CB_Backup->isChecked()) {
        QString error;
        backupFolder =
            makeBackupFolder(m_workspace.ProjectDir, QDateTime::currentDateTime(), &error);
        if (backupFolder.isEmpty()) {
            m_prompter.error(window(), error);
            return;
        }
        parameters = backupUpdateParameters(backupFolder, parameters);
    }
    const bool started = m_launch(parameters);
    if (!backupFolder.isEmpty())
        LBackupFolder->setText(backupOutcome(backupFolder, started));
}

void UpdateOptionsPage::openStation()
{
    const UpdateOptions options = this->options();
    if (!options.writeFirmware && !options.writeProject) {
        m_prompter.error(window(), kNothingToUpdate);
        return;
    }
    StationWindow station(m_workspace, m_prompter, options, transfer(), m_extraPorts, window());
    m_prompter.execDialog(station);
}

void UpdateOptionsPage::openHistory()
{
    HistoryView view(joinPath(m_workspace.ProjectDir, ProjectLayout::kHistoryFileName), m_prompter,
                     window());
    view.setPlantRecord(readPlantRecordValues(m_workspace).connection);
    m_prompter.execDialog(view);
}

void UpdateOptionsPage::openPlantRecord()
{
    PlantRecordDialog dialog(readPlantRecordValues(m_workspace), m_prompter, window());
    if (m_prompter.execDialog(dialog) != QDialog::Accepted)
        return;
    QString error;
    if (!savePlantRecordValues(m_workspace, dialog.values(), &error))
        m_prompter.error(window(), error);
}
