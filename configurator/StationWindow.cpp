/*
 * Shows a production line to its operator: ports to tick, station settings, counters and a tile
 * for each port of the running station. The constructor gathers the update options, folders and
 * plant record into m_setup and gives it to a Station, which does the work. State flows back
 * through Station::changed to refresh(), which redraws tiles, counters and buttons from the
 * station; input flows the other way, from the widgets to the station and its ports. Tiles match
 * the station's ports by index, so buildTiles() has to follow start(). Ticks and settings are
 * saved as they change and read again when the window is next built.
 */
#include "StationWindow.h"

#include "HandlerGuard.h"
#include "Look.h"
#include "PlantRecordDialog.h"
#include "base/PortText.h"
#include "base/TimeText.h"
#include "command/ProjectLayout.h"
#include "platform/Paths.h"
#include "project/IniFile.h"
#include "project/Projects.h"
#include "record/PlantConnection.h"
#include "serial/PortList.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace
{
const QString kTitle = QStringLiteral("Production line");
const QString kPortsText = QStringLiteral("Ports to use");
// The ampersand marks the Alt key. The letters of the window's controls differ (S, T, R, B, Q, P);
// C and L are repeated on each tile. A new control needs a letter of its own.
const QString kStartText = QStringLiteral("&Start");
const QString kStopText = QStringLiteral("S&top");
const QString kResetText = QStringLiteral("&Reset counters");
const QString kBeepText = QStringLiteral("&Beep at each verdict");
const QString kRequiredText = QStringLiteral("Labels re&quired");
const QString kPatternText = QStringLiteral("Label &pattern:");
const QString kPatternName = QStringLiteral("Label pattern");
const QString kClearText = QStringLiteral("&Clear");
const QString kClearName = QStringLiteral("Clear the verdict on %1");
const QString kCountersText = QStringLiteral("Passed: %1   Failed: %2   Total: %3");
// The plant record: the settings file's [plant] record, and what the last update told of it.
const QString kRecordWaiting = QStringLiteral("Plant record: %1");
const QString kRecordSent = QStringLiteral("Plant record: reached, %1 row(s) pending");
const QString kRecordPending = QStringLiteral("Plant record: not reached, %1 row(s) pending");
const QString kRecordRefused = QStringLiteral("Plant record: off (%1)");
const QString kElapsedText = QStringLiteral("Time since Start: %1");
const QString kElapsedName = QStringLiteral("Time since Start");
const QString kJobText = QStringLiteral("Each device gets: %1%2. Project: %3");
const QString kLabelText = QStringLiteral("&Label (serial number):");
const QString kNextLabel = QStringLiteral("Next device: %1");
const QString kNextLabelEarlier = QStringLiteral("Next device: %1 (passed before: %2)");
const QString kTileName = QStringLiteral("Port %1");
const QString kTilesName = QStringLiteral("Station tiles");
const QString kProgressName = QStringLiteral("Progress on %1");
const QString kAnnouncement = QStringLiteral("%1: %2");
const QString kNoPortTicked = QStringLiteral("Tick at least one port for the station.");
const QString kBadPattern =
    QStringLiteral("The label pattern %1 is not a valid regular expression: %2. Correct it or "
                   "leave it empty.");
const QString kStopTitle = QStringLiteral("Stop the production line");
const QString kStopQuestion = QStringLiteral("%1 running. Stop %2? A device stopped during its "
                                             "update must be updated again.");
const QString kCloseQuestion = QStringLiteral("The production line is running. Stop every "
                                              "tile and close the window?");
const QString kCloseWhileUpdating =
    QStringLiteral("%1 running: stop them and close the window? A device stopped during its "
                   "update must be updated again.");
// The section and key names are the stored form: after a rename, values saved under the old name
// are no longer found.
const QString kSettingsSection = QStringLiteral("station");
const QString kSettingsPortsKey = QStringLiteral("ports");
const QString kSettingsBeepKey = QStringLiteral("beep");
const QString kSettingsRequiredKey = QStringLiteral("labelsRequired");
const QString kSettingsPatternKey = QStringLiteral("labelPattern");
const QString kSettingOn = QStringLiteral("1");
const QString kSettingOff = QStringLiteral("0");
// Port names in the settings file: one line, the names apart by this character.
const QChar kPortSeparator = QLatin1Char(';');
// The field cuts longer input at this length, so the port gets the cut text from textChanged.
constexpr int kLabelMaxLength = 64;
constexpr int kTileColumns = 4;
constexpr int kTileMinimumWidth = 220;
constexpr int kTileStateLines = 4; // a failure's reason with a path wraps to about four
constexpr int kHeadlinePixelSize = 30;
constexpr int kIconSize = 34;
constexpr int kPortListHeight = 96;
constexpr int kClockTickMs = 1000;
constexpr int kPercentMax = 100;

// Number, noun and verb together, so that the result fits in front of " running": 1 gives "1
// update is", 3 gives "3 updates are".
QString updatesRunning(int count)
{
    return count == 1 ? QStringLiteral("1 update is") : QStringLiteral("%1 updates are").arg(count);
}

// For 2 the text begins "2 updates are running. Stop them?". The count is expected to be at least
// 1; askToStop() does not ask at 0.
QString stopQuestion(int count)
{
    return kStopQuestion.arg(updatesRunning(count),
                             count == 1 ? QStringLiteral("it") : QStringLiteral("them"));
}

// Only the exact text "1" is on; an empty value or a word such as "true" reads as off.
bool settingOn(const QString &value)
{
    return value == kSettingOn;
}

// The two colours are chosen as a pair for contrast, so change them together. The text colour also
// draws the verdict's icon.
struct ToneLook {
    QColor background;
    QColor text;
};

// Each text colour has at least 4.5:1 against its background. A pass is light and a failure
// dark, so that the two differ in brightness as well as in hue (for an operator who cannot
// tell red from green); the word and the icon say it too.
ToneLook toneLook(StationTile::Tone tone)
{
    // Without a default case, a compiler that checks enum switches can report a tone added later.
    // The return after the switch covers a value outside the enumeration.
    switch (tone) {
    case StationTile::Tone::Neutral:
        return {Look::kBase, Look::kText};
    case StationTile::Tone::Busy:
        return {Look::kHighlight, Qt::white};
    case StationTile::Tone::Good:
        return {QColor(184, 236, 184), Qt::black};
    case StationTile::Tone::Bad:
        return {QColor(150, 0, 0), Qt::white};
    case StationTile::Tone::Warning:
        return {QColor(255, 204, 0), Qt::black};
    }
    return {Look::kBase, Look::kText};
}

// A tick in a circle for a pass, a cross in a square for a failure: told apart by shape.
QPixmap verdictIcon(bool passed, const QColor &colour)
{
    QPixmap picture(kIconSize, kIconSize);
    // A new pixmap has undefined contents; the transparent fill lets the tile's background show
    // around the drawing.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // With an icon of 34 pixels the pen is 4.25 wide and the box is inset by as much. Half the
    // pen, 2.125, lies outside the box's edge, so the stroke is not cut off at the pixmap's
    // border.
    const qreal line = kIconSize / 8.0;
    painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF box(line, line, kIconSize - 2 * line, kIconSize - 2 * line);
    if (passed) {
        painter.drawEllipse(box);
        QPainterPath tick;
        // Points are fractions of the icon's size (0.28 of 34 is 9.52), so the drawing scales with
        // kIconSize.
        tick.moveTo(kIconSize * 0.28, kIconSize * 0.52);
        tick.lineTo(kIconSize * 0.44, kIconSize * 0.68);
        tick.lineTo(kIconSize * 0.72, kIconSize * 0.34);
        painter.drawPath(tick);
    } else {
        painter.drawRect(box);
        painter.drawLine(QPointF(kIconSize * 0.32, kIconSize * 0.32),
                         QPointF(kIconSize * 0.68, kIconSize * 0.68));
        painter.drawLine(QPointF(kIconSize * 0.68, kIconSize * 0.32),
                         QPointF(kIconSize * 0.32, kIconSize * 0.68));
    }
    return picture;
}

// A read-back is named only together with its write. Both writes with only the project read back
// give "firmware and project, read back"; no write gives "nothing".
QString jobWords(const UpdateOptions &options)
{
    QStringList words;
    if (options.writeFirmware)
        words << (options.readFirmware ? QStringLiteral("firmware, read back")
                                       : QStringLiteral("firmware"));
    if (options.writeProject)
        words << (options.readProject ? QStringLiteral("project, read back")
                                      : QStringLiteral("project"));
    return words.isEmpty() ? QStringLiteral("nothing") : words.join(QStringLiteral(" and "));
}

// "; fast transfer, only what differs" after the jobs; empty for the standard rules.
QString transferWords(const TransferOptions &transfer)
{
    QStringList words;
    if (transfer.fast)
        words << QStringLiteral("fast transfer");
    if (transfer.changedOnly)
        words << QStringLiteral("only what differs");
    // The leading "; " belongs here because kJobText joins %1 and %2 without a gap; an empty
    // result then leaves no stray separator.
    return words.isEmpty() ? QString() : QStringLiteral("; ") + words.join(QStringLiteral(", "));
}

// A QPushButton in a QDialog is auto-default unless told otherwise, so a button added to this
// window should be made here too; the object name is what finds it from outside.
QPushButton *makeButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Enter in a label field (a barcode scanner's) must never press a button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}
} // namespace

// The order matters: m_setup is completed before the Station is made from it, and saved values are
// put into the widgets before their signals are connected, so that loading the settings does not
// write them back.
StationWindow::StationWindow(const Workspace &workspace, Prompter &prompter,
                             const UpdateOptions &options, const TransferOptions &transfer,
                             const QStringList &commandLinePorts, QWidget *parent)
    : QDialog(parent), m_workspace(workspace), m_prompter(prompter)
{
    setObjectName(QStringLiteral("StationWindow"));
    setWindowTitle(kTitle);
    // setWindowFlags() hides a visible widget, so it belongs here, before the window is first
    // shown. Qt::Window keeps it a top-level window even with a parent.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinMaxButtonsHint);
    Look::applyWindowLook(this);
    resize(kWindowWidth, kWindowHeight);

    m_setup.program = updaterProgramPath(workspace.ExeDir);
    m_setup.options = options;
    // Only where offered: the updater refuses them without the read-backs.
    if (transferOptionsOffered(options))
        m_setup.transfer = transfer;
    m_setup.masterDir = workspace.MasterDir;
    m_setup.projectDir = workspace.ProjectDir;
    m_setup.historyPath = joinPath(workspace.ProjectDir, ProjectLayout::kHistoryFileName);
    const QString plantRecord = readPlantRecordValues(workspace).connection;
    QString recordText;
    if (!plantRecord.isEmpty()) {
        QString reason;
        // When the check fails, m_setup.plantRecord stays empty. showCounters() tests that, and so
        // leaves the refusal and its reason standing in the label.
        if (PlantConnection::check(plantRecord, &reason)) {
            m_setup.plantRecord = plantRecord;
            recordText = kRecordWaiting.arg(PlantConnection::describe(plantRecord));
        } else {
            recordText = kRecordRefused.arg(reason);
        }
    }

    auto *layout = new QVBoxLayout(this);
    // The words come from m_setup.transfer, not from the argument, so transfer options that were
    // not taken over are not promised here. The three-argument arg() fills the places in one pass,
    // so a "%1" inside the project's path is left as it is.
    auto *job = new QLabel(kJobText.arg(jobWords(options), transferWords(m_setup.transfer),
                                        nativePath(workspace.ProjectDir)),
                           this);
    job->setObjectName(QStringLiteral("StationJob"));
    job->setWordWrap(true);
    layout->addWidget(job);

    const IniFile settings(settingsFilePath(workspace));
    // The ports as check boxes in a named group: each is ticked by Space, a click or its
    // accessible press and toggle actions, and shows its whole name.
    m_ports = new QGroupBox(kPortsText, this);
    m_ports->setObjectName(QStringLiteral("StationPorts"));
    auto *portScroll = new QScrollArea(m_ports);
    portScroll->setWidgetResizable(true);
    portScroll->setFrameShape(QFrame::NoFrame);
    portScroll->setFixedHeight(kPortListHeight);
    auto *portList = new QWidget(portScroll);
    m_portBoxes = new QVBoxLayout(portList);
    m_portBoxes->setContentsMargins(0, 0, 0, 0);
    // Skipping empty parts makes an empty saved value give no names instead of one empty name;
    // "COM3;COM5" gives two.
    const QStringList remembered = settings.value(kSettingsSection, kSettingsPortsKey)
                                       .split(kPortSeparator, Qt::SkipEmptyParts);
    for (const PortEntry &port : offeredPorts(commandLinePorts)) {
        auto *tick = new QCheckBox(portText(port.name, port.description), portList);
        tick->setObjectName(QStringLiteral("StationPort"));
        // The box shows the name with its description, so the bare name is kept as a property.
        // tickedPorts() reads it, and the settings file holds this form.
        tick->setProperty("portName", port.name);
        // Ticked before toggled is connected, or the file would be rewritten while the list is
        // half built. A remembered port that is not offered this time has no box, so the next
        // change of a tick saves the list without it.
        tick->setChecked(remembered.contains(port.name));
        m_portBoxes->addWidget(tick);
        m_portTicks << tick;
        connect(tick, &QCheckBox::toggled, this,
                [this] { runGuarded([this] { rememberPorts(); }); });
    }
    m_portBoxes->addStretch();
    portScroll->setWidget(portList);
    auto *portsLayout = new QVBoxLayout(m_ports);
    portsLayout->addWidget(portScroll);

    // The station's settings beside the ports.
    auto *stationSettings = new QGroupBox(QStringLiteral("Station settings"), this);
    auto *optionsLayout = new QVBoxLayout(stationSettings);
    m_beep = new QCheckBox(kBeepText, stationSettings);
    m_beep->setObjectName(QStringLiteral("StationBeep"));
    m_beep->setChecked(settingOn(settings.value(kSettingsSection, kSettingsBeepKey)));
    m_labelsRequired = new QCheckBox(kRequiredText, stationSettings);
    m_labelsRequired->setObjectName(QStringLiteral("StationLabelsRequired"));
    m_labelsRequired->setChecked(settingOn(settings.value(kSettingsSection, kSettingsRequiredKey)));
    auto *patternRow = new QHBoxLayout;
    auto *patternCaption = new QLabel(kPatternText, stationSettings);
    m_labelPattern =
        new QLineEdit(settings.value(kSettingsSection, kSettingsPatternKey), stationSettings);
    m_labelPattern->setObjectName(QStringLiteral("StationLabelPattern"));
    m_labelPattern->setAccessibleName(kPatternName);
    m_labelPattern->setPlaceholderText(QStringLiteral("any label, e.g. SN-[0-9]{6}"));
    patternCaption->setBuddy(m_labelPattern);
    patternRow->addWidget(patternCaption);
    patternRow->addWidget(m_labelPattern, 1);
    optionsLayout->addWidget(m_beep);
    optionsLayout->addWidget(m_labelsRequired);
    optionsLayout->addLayout(patternRow);
    optionsLayout->addStretch();
    for (QCheckBox *box : {m_beep, m_labelsRequired})
        connect(box, &QCheckBox::toggled, this,
                [this] { runGuarded([this] { rememberSettings(); }); });
    // editingFinished comes on Enter or when the field loses the focus, so the pattern is not
    // saved at each character. It is saved unchecked; startStation() checks it.
    connect(m_labelPattern, &QLineEdit::editingFinished, this,
            [this] { runGuarded([this] { rememberSettings(); }); });

    auto *top = new QHBoxLayout;
    top->addWidget(m_ports, 3);
    top->addWidget(stationSettings, 2);
    layout->addLayout(top);

    auto *controls = new QHBoxLayout;
    m_start = makeButton(QStringLiteral("StationStart"), kStartText, this);
    m_stop = makeButton(QStringLiteral("StationStop"), kStopText, this);
    // refresh() is not called during construction, so the first state is set by hand: Stop
    // disabled, counters and clock at zero.
    m_stop->setEnabled(false);
    m_resetCounters = makeButton(QStringLiteral("StationResetCounters"), kResetText, this);
    m_counters = new QLabel(kCountersText.arg(0).arg(0).arg(0), this);
    m_counters->setObjectName(QStringLiteral("StationCounters"));
    Look::applyFont(m_counters, Look::kFontPixelSize + 2, true);
    m_elapsed = new QLabel(kElapsedText.arg(TimeText::clock(0)), this);
    m_elapsed->setObjectName(QStringLiteral("StationElapsed"));
    m_record = new QLabel(recordText, this);
    m_record->setObjectName(QStringLiteral("StationPlantRecord"));
    // The text is empty when no plant record is set up; the hidden label then takes no room in the
    // layout.
    m_record->setVisible(!recordText.isEmpty());
    // Named, so that its seconds are not announced (a set name keeps the label quiet).
    m_elapsed->setAccessibleName(kElapsedName);
    controls->addWidget(m_start);
    controls->addWidget(m_stop);
    controls->addSpacing(Look::kFontPixelSize);
    controls->addWidget(m_counters);
    controls->addWidget(m_resetCounters);
    controls->addStretch();
    controls->addWidget(m_elapsed);
    layout->addLayout(controls);
    layout->addWidget(m_record);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("StationTileScroll"));
    scroll->setWidgetResizable(true);
    auto *tileGroup = new QGroupBox(scroll);
    tileGroup->setObjectName(QStringLiteral("StationTiles"));
    tileGroup->setFlat(true);
    tileGroup->setAccessibleName(kTilesName);
    m_tileArea = tileGroup;
    m_tileGrid = new QGridLayout(m_tileArea);
    m_tileGrid->setAlignment(Qt::AlignTop);
    // Equal stretch on the four columns keeps a tile at about a quarter of the width even when the
    // station has only one or two ports.
    for (int column = 0; column < kTileColumns; ++column)
        m_tileGrid->setColumnStretch(column, 1);
    scroll->setWidget(m_tileArea);
    layout->addWidget(scroll, 1);

    m_station = std::make_unique<Station>(m_setup);
    connectStation();
    // These handlers look up m_station when they run, so they still work after setProgram() has
    // replaced it. Only the station's own signal has to be connected again.
    connect(m_start, &QPushButton::clicked, this,
            [this] { runGuarded([this] { startStation(); }); });
    connect(m_stop, &QPushButton::clicked, this, [this] { runGuarded([this] { stopStation(); }); });
    connect(m_resetCounters, &QPushButton::clicked, this,
            [this] { runGuarded([this] { m_station->resetCounters(); }); });
    // The timer moves only the clock's text between station changes. It runs from startStation()
    // to stopStation(); showCounters() writes the same label at each refresh.
    m_clockTimer.setInterval(kClockTickMs);
    connect(&m_clockTimer, &QTimer::timeout, this, [this] {
        m_elapsed->setText(kElapsedText.arg(TimeText::clock(m_station->elapsedMs())));
    });
}

StationWindow::~StationWindow()
{
    // The ports end before the widgets they report to.
    m_station->disconnect(this);
    // reset() stores null before it deletes the old station, so a changed signal raised during the
    // deletion would make refresh() use a null m_station. The disconnect has to come first.
    m_station.reset();
}

// Needed once for each new Station, since the connection goes away with the old object.
void StationWindow::connectStation()
{
    connect(m_station.get(), &Station::changed, this,
            [this] { runGuarded([this] { refresh(); }); });
}

void StationWindow::setPortSetup(std::function<void(StationPort &)> setup)
{
    // The copy is kept for setProgram(), which has to give it to the next station. It is taken
    // before the move, which may leave the argument empty.
    m_portSetup = setup;
    m_station->setPortSetup(std::move(setup));
}

// Replaces the whole station, so the old one's ports and counters go with it, while the port setup
// is handed on. Call it before Start: the label fields of a started station hold pointers to its
// ports.
void StationWindow::setProgram(const QString &program)
{
    m_setup.program = program;
    m_station = std::make_unique<Station>(m_setup);
    m_station->setPortSetup(m_portSetup);
    connectStation();
}

template <typename Handler> void StationWindow::runGuarded(Handler handler)
{
    guardHandler(m_prompter, this, handler);
}

// Names come in the order of the boxes, not the order of ticking; the station and the settings
// file get them in that order.
QStringList StationWindow::tickedPorts() const
{
    QStringList ports;
    for (const QCheckBox *tick : m_portTicks)
        if (tick->isChecked())
            ports << tick->property("portName").toString();
    return ports;
}

void StationWindow::rememberPorts()
{
    QString error;
    // Not remembered is no reason to stop the station; the next opening ticks nothing.
    if (!IniFile(settingsFilePath(m_workspace))
             .setValue(kSettingsSection, kSettingsPortsKey, tickedPorts().join(kPortSeparator),
                       &error))
        qWarning("%s", qPrintable(error));
}

void StationWindow::rememberSettings()
{
    IniFile settings(settingsFilePath(m_workspace));
    const std::pair<QString, QString> values[] = {
        {kSettingsBeepKey, m_beep->isChecked() ? kSettingOn : kSettingOff},
        {kSettingsRequiredKey, m_labelsRequired->isChecked() ? kSettingOn : kSettingOff},
        {kSettingsPatternKey, m_labelPattern->text()},
    };
    // The first failure ends the loop, so a file that cannot be written gives one warning rather
    // than three. Values already written stay.
    for (const auto &[key, value] : values) {
        QString error;
        if (!settings.setValue(kSettingsSection, key, value, &error)) {
            qWarning("%s", qPrintable(error));
            return;
        }
    }
}

// Both checks come before anything changes, so a refused Start leaves the station and its tiles as
// they were.
void StationWindow::startStation()
{
    const QStringList ports = tickedPorts();
    if (ports.isEmpty()) {
        m_prompter.error(this, kNoPortTicked);
        return;
    }
    // Spaces around the pattern are dropped here but kept in the field and the settings file. An
    // empty pattern is a valid expression, so leaving the field empty passes this check.
    const QRegularExpression pattern(m_labelPattern->text().trimmed());
    if (!pattern.isValid()) {
        m_prompter.error(this, kBadPattern.arg(pattern.pattern(), pattern.errorString()));
        return;
    }
    StationTile::LabelRule rule;
    rule.required = m_labelsRequired->isChecked();
    rule.pattern = pattern;
    // Both expressions are built without pattern options, so comparing their text is enough. A
    // Start with unchanged label settings leaves the station's setup alone.
    if (m_setup.labelRule.required != rule.required ||
        m_setup.labelRule.pattern.pattern() != rule.pattern.pattern()) {
        m_setup.labelRule = rule;
        m_station->setSetup(m_setup);
    }
    // buildTiles() walks the station's ports, so it must come after start(); refresh() then fills
    // the new, still blank tiles.
    m_station->start(ports);
    buildTiles();
    m_clockTimer.start();
    refresh();
    // The first label field gets the focus so that a scanner can type into it at once.
    if (!m_tiles.empty())
        m_tiles.front().label->setFocus();
}

// True means go on. With no update under way nothing would be interrupted, so no question is
// shown.
bool StationWindow::askToStop()
{
    const int running = m_station->runningUpdates();
    return running == 0 || m_prompter.question(this, kStopTitle, stopQuestion(running));
}

void StationWindow::stopStation()
{
    if (!m_station->running() || !askToStop())
        return;
    // Stopping does not wait here for the updaters to end: refresh() keeps Start disabled while
    // runningUpdates() is above 0, and a later changed signal brings it back.
    m_station->stop();
    m_clockTimer.stop();
    refresh();
    m_start->setFocus();
}

void StationWindow::buildTiles()
{
    // The tiles hold plain pointers to widgets owned through their parent, so clearing the list
    // alone would leave the old frames on screen. Deleting a frame deletes its children and takes
    // it out of the grid at once, before the new tiles are placed.
    for (Tile &tile : m_tiles)
        delete tile.frame;
    m_tiles.clear();
    int index = 0;
    const int lineHeight = fontMetrics().lineSpacing();
    for (StationPort *port : m_station->ports()) {
        Tile tile;
        auto *frame = new QFrame(m_tileArea);
        frame->setObjectName(QStringLiteral("Tile%1").arg(index));
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setAccessibleName(kTileName.arg(port->portName()));
        frame->setMinimumWidth(kTileMinimumWidth);
        // showTile() colours the tile through the palette's Window colour, which the frame paints
        // only with this set.
        frame->setAutoFillBackground(true);
        auto *box = new QVBoxLayout(frame);
        auto *title = new QLabel(port->portName(), frame);
        title->setObjectName(QStringLiteral("TilePort"));
        title->setWordWrap(true);
        Look::applyFont(title, Look::kFontPixelSize, true);
        box->addWidget(title);

        // The verdict from two metres: a large word with its icon.
        tile.verdictRow = new QWidget(frame);
        auto *verdictRow = new QHBoxLayout(tile.verdictRow);
        verdictRow->setContentsMargins(0, 0, 0, 0);
        tile.icon = new QLabel(tile.verdictRow);
        tile.icon->setObjectName(QStringLiteral("TileIcon"));
        tile.icon->setFixedSize(kIconSize, kIconSize);
        tile.headline = new QLabel(tile.verdictRow);
        tile.headline->setObjectName(QStringLiteral("TileHeadline"));
        Look::applyFont(tile.headline, kHeadlinePixelSize, true);
        verdictRow->addWidget(tile.icon);
        verdictRow->addWidget(tile.headline, 1);
        // The fixed height keeps the row's room while there is no verdict, so the text below does
        // not jump when one appears.
        tile.verdictRow->setFixedHeight(kIconSize);
        box->addWidget(tile.verdictRow);

        tile.state = new QLabel(frame);
        tile.state->setObjectName(QStringLiteral("TileState"));
        tile.state->setWordWrap(true);
        // Holds room for the usual longest text from the start, so that a short state does not
        // make the tile lower.
        tile.state->setMinimumHeight(kTileStateLines * lineHeight);
        tile.state->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        box->addWidget(tile.state, 1);
        tile.progress = new QProgressBar(frame);
        tile.progress->setObjectName(QStringLiteral("TileProgress"));
        tile.progress->setAccessibleName(kProgressName.arg(port->portName()));
        tile.progress->setRange(0, kPercentMax);
        // Hidden while no update runs, its room kept so that the tiles stay aligned.
        QSizePolicy keepRoom = tile.progress->sizePolicy();
        keepRoom.setRetainSizeWhenHidden(true);
        tile.progress->setSizePolicy(keepRoom);
        box->addWidget(tile.progress);
        auto *labelCaption = new QLabel(kLabelText, frame);
        tile.label = new QLineEdit(frame);
        tile.label->setObjectName(QStringLiteral("TileLabel"));
        tile.label->setMaxLength(kLabelMaxLength);
        labelCaption->setBuddy(tile.label);
        tile.label->setAccessibleName(
            QStringLiteral("Label (serial number) on %1").arg(port->portName()));
        box->addWidget(labelCaption);
        auto *labelRow = new QHBoxLayout;
        labelRow->addWidget(tile.label, 1);
        tile.clear = makeButton(QStringLiteral("TileClear"), kClearText, frame);
        tile.clear->setAccessibleName(kClearName.arg(port->portName()));
        labelRow->addWidget(tile.clear);
        box->addLayout(labelRow);
        tile.nextLabel = new QLabel(frame);
        tile.nextLabel->setObjectName(QStringLiteral("TileNextLabel"));
        tile.nextLabel->setWordWrap(true);
        box->addWidget(tile.nextLabel);
        tile.frame = frame;
        // Fills row by row: with four columns, index 5 goes to row 1, column 1.
        m_tileGrid->addWidget(frame, index / kTileColumns, index % kTileColumns);

        QLineEdit *field = tile.label;
        QLabel *next = tile.nextLabel;
        // A label kept from before this Start.
        field->setText(port->nextLabel());
        next->setText(port->nextLabel().isEmpty() ? QString() : kNextLabel.arg(port->nextLabel()));
        // Connected after the kept label was set above, so that showing it does not hand it to the
        // port again. The port is the context object, so the connection ends with it.
        connect(field, &QLineEdit::textChanged, port, [port, next](const QString &text) {
            // As typed: a label's characters are never changed.
            port->setNextLabel(text);
            next->setText(text.isEmpty() ? QString() : kNextLabel.arg(text));
        });
        // A scanner's Enter: the label waits for the device (or a waiting device starts); the
        // next tile's field is next.
        const int nextIndex = index + 1;
        connect(field, &QLineEdit::returnPressed, this, [this, port, next, nextIndex] {
            runGuarded([&] {
                // Copied before labelEntered(), which may let a waiting device take the label. The
                // remark about an earlier pass is then shown only if the same label is still
                // waiting.
                const QString label = port->nextLabel();
                const QString earlier = port->labelEntered();
                if (!label.isEmpty() && !earlier.isEmpty() && port->nextLabel() == label)
                    next->setText(kNextLabelEarlier.arg(label, earlier));
                // Looked up at the time of Enter, because the next tile does not exist yet when
                // this handler is made. With tiles 0 to 2, Enter in 1 moves to 2; in 2 the test 3
                // < 3 fails and the focus stays.
                if (static_cast<std::size_t>(nextIndex) < m_tiles.size())
                    m_tiles[static_cast<std::size_t>(nextIndex)].label->setFocus();
            });
        });
        // The plant record's answer comes later: the label still waiting gets its flag.
        connect(port, &StationPort::earlierPassFound, next,
                [port, next](const QString &label, const QString &earlier) {
                    // An answer for a label that has since been replaced or taken is dropped: if
                    // SN-000001 was asked about and SN-000002 is in the field by now, the text
                    // stays.
                    if (port->nextLabel() == label)
                        next->setText(kNextLabelEarlier.arg(label, earlier));
                });
        // The port has taken the label itself, so the field is cleared with its signals blocked;
        // otherwise textChanged would call setNextLabel() with an empty text.
        connect(port, &StationPort::labelTaken, field, [field] {
            const QSignalBlocker blocker(field);
            field->clear();
        });
        // The blocked signal above does not reach the "Next device" line, so that line needs
        // clearing on its own.
        connect(port, &StationPort::labelTaken, next, [next] { next->clear(); });
        connect(tile.clear, &QPushButton::clicked, port, [port] { port->clearVerdict(); });
        connect(port, &StationPort::ended, this, [this](StationTile::Verdict verdict) {
            runGuarded([this, verdict] { verdictReached(verdict); });
        });
        m_tiles.push_back(tile);
        ++index;
    }
}

// Verdicts other than a pass or a failure stay silent. The box is read at each verdict and stays
// enabled during a run, so ticking it takes effect at once.
void StationWindow::verdictReached(StationTile::Verdict verdict)
{
    if (m_beep->isChecked() &&
        (verdict == StationTile::Verdict::Passed || verdict == StationTile::Verdict::Failed))
        QApplication::beep();
}

// Redraws from the station's present state and keeps no count of changes, so it can be called at
// any time and repeatedly.
void StationWindow::refresh()
{
    for (std::size_t index = 0; index < m_tiles.size(); ++index)
        showTile(index);
    showCounters();
    // A new Start waits until every stopped updater has ended.
    const bool running = m_station->running();
    // After Stop with two updates still ending, running is false and the count is 2, so idle is
    // false and both Start and Stop are disabled. At 0, Start returns.
    const bool idle = !running && m_station->runningUpdates() == 0;
    m_start->setEnabled(idle);
    // The ports and label settings are read only at Start, so they are locked until a change can
    // count again. Disabling the group disables its boxes with it.
    m_ports->setEnabled(idle);
    m_labelsRequired->setEnabled(idle);
    m_labelPattern->setEnabled(idle);
    m_stop->setEnabled(running);
}

void StationWindow::showTile(std::size_t index)
{
    // Between start() and buildTiles() the tiles are still those of the previous run and may
    // outnumber the ports; a refresh in that gap must not read past the end.
    if (index >= m_station->ports().size())
        return;
    const StationPort &port = *m_station->ports()[index];
    const StationTile &tile = port.tile();
    Tile &shown = m_tiles[index];
    const QString text = tile.stateText();
    if (shown.state->text() != text)
        shown.state->setText(text);
    // Announced when the state changes, not at each percent: the label's name is the
    // state in words, and a new name is told to assistive tools.
    const QString announcement = tile.announcement();
    if (shown.announced != announcement) {
        shown.announced = announcement;
        shown.state->setAccessibleName(
            kAnnouncement.arg(kTileName.arg(port.portName()), announcement));
    }
    const ToneLook look = toneLook(tile.tone());
    // The labels in the tile inherit WindowText from the frame, so one palette recolours them
    // together. The label field draws with the Base and Text colours, which are left alone.
    QPalette palette = shown.frame->palette();
    palette.setColor(QPalette::Window, look.background);
    palette.setColor(QPalette::WindowText, look.text);
    shown.frame->setPalette(palette);
    const QString headline = tile.headline();
    shown.headline->setText(headline);
    // The headline decides whether there is a verdict to show; keptPassed() then only chooses
    // between tick and cross.
    if (headline.isEmpty())
        shown.icon->clear();
    else
        shown.icon->setPixmap(verdictIcon(tile.keptPassed(), look.text));
    // QProgressBar ignores a value outside its range and would keep the previous one, so a
    // negative percent is turned into 0.
    shown.progress->setValue(tile.updating() && tile.percent() >= 0 ? tile.percent() : 0);
    shown.progress->setVisible(tile.updating());
    // A verdict can be cleared only between updates; while one runs, the button is disabled even
    // if an earlier verdict is kept.
    shown.clear->setEnabled(tile.hasVerdict() && !tile.updating());
}

void StationWindow::showCounters()
{
    const Station::Counters &counters = m_station->counters();
    m_counters->setText(
        kCountersText.arg(counters.passed).arg(counters.failed).arg(counters.total));
    // Also written here because the clock timer no longer runs after Stop, while updates that end
    // later still cause a refresh.
    m_elapsed->setText(kElapsedText.arg(TimeText::clock(m_station->elapsedMs())));
    const Station::RecordStatus &record = m_station->recordStatus();
    // Until the station reports a state, the text from the constructor stays. After that "sent"
    // reads as reached and another state as not reached: with 3 pending, "Plant record: not
    // reached, 3 row(s) pending".
    if (!m_setup.plantRecord.isEmpty() && !record.state.isEmpty()) {
        const QString text = (record.state == QLatin1String("sent") ? kRecordSent : kRecordPending)
                                 .arg(record.pending);
        if (m_record->text() != text)
            m_record->setText(text);
    }
}

// Overrides the dialog's way out for Escape. Answering no returns before anything is stopped, so
// the station goes on as it was.
void StationWindow::reject()
{
    runGuarded([this] {
        if (m_station->running()) {
            // One question: with updates under way it names them.
            const int running = m_station->runningUpdates();
            const QString question =
                running == 0 ? kCloseQuestion : kCloseWhileUpdating.arg(updatesRunning(running));
            if (!m_prompter.question(this, kTitle, question))
                return;
            m_station->stop();
        }
        // The class name is needed: a plain reject() would call this function again without end.
        QDialog::reject();
    });
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    // The close box goes the same way as Escape.
    event->ignore();
    // The event is ignored first because an accepted one would close the window whatever the
    // answer. The window goes away only when QDialog::reject() hides it.
    reject();
}
