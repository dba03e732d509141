/*
 * Reads a device's communication settings, compares them with the project's and can copy them into
 * the project; it also starts the restore of a backup. A read runs in m_reader, whose finished
 * signal leads to deviceSettingsRead(), which stores the result in m_deviceSettings and fills the
 * table through showSettings(). Using the settings needs that stored result: pargen.xml is saved
 * first, then the parameter image is rebuilt. setReading() keeps the buttons in step with the
 * reader. A restore is handed to m_launch as parameters and does not run here.
 */
#include "ServiceSection.h"

#include "HandlerGuard.h"
#include "PageControls.h"
#include "Prompter.h"
#include "command/ProjectLayout.h"
#include "command/UpdaterCommand.h"
#include "platform/Paths.h"
#include "project/ParamImage.h"
#include "backup/ProjectBackup.h"
#include "project/Workspace.h"
#include "service/SettingsComparison.h"

#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace
{
// Layout, in pixels from the section's top left corner: a line, the two service buttons, the
// state, the table and "Use these settings".
constexpr int kMargin = 16;
constexpr int kLineHeight = 2;
constexpr int kButtonsTop = 10;
constexpr int kDeviceStateTop = 40;
constexpr int kDeviceStateHeight = 70; // five lines
// The state label ends at 40 + 70 = 110, which leaves 6 pixels above the table. A taller label
// means moving the table and the button below it too.
constexpr int kTableTop = 116;
constexpr int kTableHeight = 158;
constexpr int kTableRowHeight = 20;
// The table ends at 116 + 158 = 274, so the button stands 8 pixels below it.
constexpr int kUseButtonTop = 282;
constexpr int kControlHeight = 24;
// The button is the lowest control, so the section ends with it: 282 + 24 = 306 pixels.
constexpr int kSectionHeight = kUseButtonTop + kControlHeight;
constexpr int kButtonWidth = 180;
constexpr std::array<int, 3> kColumnWidths = {136, 100, 100}; // the last column takes the rest
// Lets the stretched last column, which holds just a sign, become narrower than the style's own
// minimum might allow.
constexpr int kMinimumColumnWidth = 20;

const QString kReadSettingsText = QStringLiteral("Read device settings");
const QString kRestoreText = QStringLiteral("Restore backup\u2026");
const QString kUseSettingsText = QStringLiteral("Use these settings");
const QString kReading = QStringLiteral("Reading the device's settings on %1\u2026");
const QString kSettingsUsed =
    QStringLiteral("The project now holds the device's settings: pargen.xml is saved and %1 "
                   "rebuilt for the next update.");
const QString kReplaceSettings = QStringLiteral("The project already has communication settings "
                                                "in %1. Replace them with the device's settings?");
const QString kRestoreTitle = QStringLiteral("Select the backup to restore");
// %1 is the chosen folder, %2 the manifest's name and %3 the name of the backup folder.
const QString kNotABackup =
    QStringLiteral("Error!! %1 holds no backup of a device (its %2 is missing). Choose a folder "
                   "that \"Back up the device first\" made, below a project's %3 folder.");
// A difference is marked by a sign, read out as a word.
const QString kDiffersSign = QStringLiteral("\u2260");
const QString kDiffers = QStringLiteral("differs");
const QStringList kTableColumns = {QStringLiteral("Setting"), QStringLiteral("Device"),
                                   QStringLiteral("Project"), QString()};
// The order must match kTableColumns, since these values index the table's columns. showSettings()
// also relies on the caption being first and the three value columns following it.
enum Column { kSettingColumn, kDeviceColumn, kProjectColumn, kDiffersColumn };

} // namespace

// Builds the controls at fixed positions for the given width, so a later resize does not move
// them. The prompter is used by the handlers throughout and must outlive the section.
ServiceSection::ServiceSection(const Workspace &workspace, Prompter &prompter, Launch launch,
                               int width, QWidget *parent)
    : QWidget(parent), m_workspace(workspace), m_prompter(prompter), m_launch(std::move(launch))
{
    setObjectName(QStringLiteral("ServiceSection"));
    resize(width, kSectionHeight);
    const int contentWidth = width - 2 * kMargin;

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(kMargin, 0, contentWidth, kLineHeight);

    m_readSettings = addButton(this, QStringLiteral("ReadSettings"), kReadSettingsText,
                               QRect(kMargin, kButtonsTop, kButtonWidth, kControlHeight));
    m_restore =
        addButton(this, QStringLiteral("RestoreBackup"), kRestoreText,
                  QRect(width - kMargin - kButtonWidth, kButtonsTop, kButtonWidth, kControlHeight));

    // Says that the device is being read, and then what it holds.
    LDeviceState = new QLabel(this);
    LDeviceState->setObjectName(QStringLiteral("LDeviceState"));
    LDeviceState->setWordWrap(true);
    LDeviceState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LDeviceState->setGeometry(kMargin, kDeviceStateTop, contentWidth, kDeviceStateHeight);

    // One row for each entry of kCommElements. showSettings() looks up a comparison row for each
    // of them with at(), which throws if the comparison has fewer rows.
    m_settingsTable = new QTableWidget(int(kCommElements.size()), int(kTableColumns.size()), this);
    m_settingsTable->setObjectName(QStringLiteral("SettingsTable"));
    m_settingsTable->setAccessibleName(QStringLiteral("Settings of the device and the project"));
    m_settingsTable->setGeometry(kMargin, kTableTop, contentWidth, kTableHeight);
    m_settingsTable->setHorizontalHeaderLabels(kTableColumns);
    m_settingsTable->verticalHeader()->hide();
    m_settingsTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_settingsTable->verticalHeader()->setDefaultSectionSize(kTableRowHeight);
    for (std::size_t column = 0; column < kColumnWidths.size(); ++column)
        m_settingsTable->setColumnWidth(int(column), kColumnWidths[column]);
    m_settingsTable->horizontalHeader()->setMinimumSectionSize(kMinimumColumnWidth);
    m_settingsTable->horizontalHeader()->setStretchLastSection(true);
    m_settingsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_settingsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_settingsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_settingsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_settingsTable->setTabKeyNavigation(false); // Tab goes on to the next control
    // Each cell gets its item once, here. showSettings() then changes the items in place and uses
    // item() without a null check.
    for (int row = 0; row < m_settingsTable->rowCount(); ++row) {
        for (int column = 0; column < m_settingsTable->columnCount(); ++column) {
            auto *item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            m_settingsTable->setItem(row, column, item);
        }
    }

    m_useSettings = addButton(
        this, QStringLiteral("UseSettings"), kUseSettingsText,
        QRect(width - kMargin - kButtonWidth, kUseButtonTop, kButtonWidth, kControlHeight));
    // Nothing has been read from a device yet.
    m_useSettings->setEnabled(false);

    // Tab follows the layout from top to bottom. The chain's ends are what firstControl() and
    // lastControl() return, so a control added at either end must change them too.
    QWidget::setTabOrder(m_readSettings, m_restore);
    QWidget::setTabOrder(m_restore, m_settingsTable);
    QWidget::setTabOrder(m_settingsTable, m_useSettings);

    connect(m_readSettings, &QPushButton::clicked, this,
            [this] { runGuarded([this] { readDeviceSettings(); }); });
    connect(m_useSettings, &QPushButton::clicked, this,
            [this] { runGuarded([this] { useDeviceSettings(); }); });
    connect(m_restore, &QPushButton::clicked, this,
            [this] { runGuarded([this] { restoreBackup(); }); });
    connect(&m_reader, &DeviceSettingsReader::finished, this,
            [this](const DeviceSettingsResult &result) {
                runGuarded([this, &result] { deviceSettingsRead(result); });
            });
    // Fills the table before the first read, with no device settings to compare.
    showSettings();
}

// Defined here, where ParamImage is a complete type, as deleting the owned image requires.
ServiceSection::~ServiceSection() = default;

// Passes a button's or the reader's handler through guardHandler() with this section as the
// parent. The template's body is visible in this file alone, so it can be instantiated only here.
template <typename Handler> void ServiceSection::runGuarded(Handler handler)
{
    guardHandler(m_prompter, this, handler);
}

void ServiceSection::setReadTimeLimit(std::chrono::milliseconds limit)
{
    m_reader.setTimeLimit(limit);
}

QWidget *ServiceSection::firstControl() const
{
    return m_readSettings;
}

QWidget *ServiceSection::lastControl() const
{
    return m_useSettings;
}

void ServiceSection::reset()
{
    m_reader.stop();
    // Must come before setReading(false), which enables "Use these settings" if device settings
    // are still held.
    m_deviceSettings.reset();
    setReading(false);
    LDeviceState->clear();
    showSettings();
}

// Unlike reset(), this keeps the device settings held, so "Use these settings" stays available if
// a read had already finished.
void ServiceSection::stopReading()
{
    m_reader.stop();
    setReading(false);
}

// Returns the image in m_paramImage if one is set. Otherwise the section makes its own on first
// need and keeps it for later calls.
ParamImage &ServiceSection::paramImage()
{
    if (m_paramImage)
        return *m_paramImage;
    if (!m_ownImage)
        m_ownImage = std::make_unique<ParamImage>();
    return *m_ownImage;
}

void ServiceSection::readDeviceSettings()
{
    // One read at a time: a second call while the reader runs changes nothing.
    if (m_reader.isRunning())
        return;
    m_deviceSettings.reset();
    QString error;
    if (!m_reader.start(updaterProgramPath(m_workspace.ExeDir), m_port, &error)) {
        m_prompter.error(this, error);
        return;
    }
    // Remembers the port of this read, so the summary names the right one even if m_port has
    // changed by the time the answer comes.
    m_readPort = m_port;
    setReading(true);
    LDeviceState->setText(kReading.arg(m_readPort));
    // The earlier result is gone, so the table is compared again without device settings.
    showSettings();
}

void ServiceSection::deviceSettingsRead(const DeviceSettingsResult &result)
{
    // Comes first on both paths: the read button must be enabled again before it can take the
    // focus after a failure. m_deviceSettings is still empty from the start of the read, so "Use
    // these settings" stays off when the read failed.
    setReading(false);
    if (!result.ok) {
        LDeviceState->clear();
        m_readSettings->setFocus();
        m_prompter.error(this, result.error);
        return;
    }
    m_deviceSettings = result.settings;
    // setReading(false) ran before the result was stored and left this button off. It must also be
    // on before it takes the focus below.
    m_useSettings->setEnabled(true);
    const SettingsComparison comparison = showSettings();
    QString state = comparisonSummary(m_readPort, comparison.differing);
    // The project's own pargen.xml cannot be read: why.
    if (!comparison.projectProblem.isEmpty())
        state += QLatin1Char('\n') + comparison.projectProblem;
    LDeviceState->setText(state);
    m_useSettings->setFocus();
}

// Blocks both a second read and a restore while the device is being read. "Use these settings"
// also needs a stored result. The signal goes out on each call, even when the state has not
// changed, as in a reset() with no read running.
void ServiceSection::setReading(bool reading)
{
    m_readSettings->setEnabled(!reading);
    m_restore->setEnabled(!reading);
    m_useSettings->setEnabled(!reading && m_deviceSettings.has_value());
    emit readingChanged(reading);
}

// Compares anew on each call, so it must be called after either side changes. The comparison is
// returned so that deviceSettingsRead() can build its summary from the same rows the table shows.
SettingsComparison ServiceSection::showSettings()
{
    const SettingsComparison comparison = compareSettings(m_deviceSettings, m_workspace.PargenPath);
    for (int row = 0; row < m_settingsTable->rowCount(); ++row) {
        const SettingComparison &shown = comparison.rows.at(std::size_t(row));
        m_settingsTable->item(row, kSettingColumn)->setText(shown.caption);
        m_settingsTable->item(row, kDeviceColumn)->setText(shown.device);
        m_settingsTable->item(row, kProjectColumn)->setText(shown.project);
        QTableWidgetItem *mark = m_settingsTable->item(row, kDiffersColumn);
        mark->setText(shown.differs ? kDiffersSign : QString());
        mark->setData(Qt::AccessibleTextRole, shown.differs ? kDiffers : QString());
        // Starts after the caption, which therefore never turns bold. The font is set for equal
        // rows too, or a row that differed before would stay bold.
        for (int column = kDeviceColumn; column < m_settingsTable->columnCount(); ++column) {
            QTableWidgetItem *item = m_settingsTable->item(row, column);
            QFont font = m_settingsTable->font();
            font.setBold(shown.differs);
            item->setFont(font);
        }
    }
    return comparison;
}

void ServiceSection::useDeviceSettings()
{
    if (!m_deviceSettings || m_reader.isRunning())
        return;
    const QString pargen = m_workspace.PargenPath;
    // Asks only when there is something to replace; a project without the file gets the settings
    // at once. A "no" leaves the file and the image as they are.
    if (pargenExists(pargen) &&
        !m_prompter.question(this, kUseSettingsText, kReplaceSettings.arg(nativePath(pargen))))
        return;
    QString error;
    // If saving fails, the image is not rebuilt, so it does not get ahead of pargen.xml.
    if (!saveCommSettings(*m_deviceSettings, pargen, &error)) {
        m_prompter.error(this, error);
        return;
    }
    // As "Update Device" does before the wizard opens: the update that follows writes what
    // the project now says.
    ParamImage &image = paramImage();
    // The image is written only if it could be built, and error then tells of the step that
    // failed.
    const bool rebuilt = BuildParamImage(image, m_workspace.ProjectDir, &error) &&
                         WriteParamImage(image, m_workspace.ProjectDir, &error);
    // Runs even when the rebuild failed, because pargen.xml has already been saved and the project
    // column must show its new values.
    showSettings();
    if (!rebuilt) {
        // The text of the earlier comparison no longer fits the saved settings, and the success
        // message would be wrong.
        LDeviceState->clear();
        m_prompter.error(this, error);
        return;
    }
    LDeviceState->setText(kSettingsUsed.arg(
        joinPath(ProjectLayout::kBinFolderName, ProjectLayout::kProjectImageName)));
}

void ServiceSection::restoreBackup()
{
    const QString backups = backupsFolder(m_workspace.ProjectDir);
    // Any project's backups may be chosen; this project's come first.
    const std::optional<QString> chosen =
        m_prompter.browseFolder(this, kRestoreTitle, m_workspace.ProjectsDir,
                                QFileInfo(backups).isDir() ? backups : m_workspace.ProjectDir);
    if (!chosen)
        return;
    const QString folder = nativePath(*chosen);
    // Checked before launching, so a folder without a backup's manifest is refused here with a
    // hint where to look.
    if (!holdsBackup(folder)) {
        m_prompter.error(this, kNotABackup.arg(folder, ProjectLayout::kBackupManifestName,
                                               ProjectLayout::kBackupFolderName));
        return;
    }
    // The backup goes to the device on the port set now, m_port, not the one remembered from the
    // last read.
    m_launch(restoreParameters(folder, m_port));
}
