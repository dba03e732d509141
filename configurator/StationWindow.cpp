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

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace
{
const QString kTitle = QStringLiteral("Production line");
const QString kPortsText = QStringLiteral("&Ports to use:");
const QString kStartText = QStringLiteral("&Start");
const QString kStopText = QStringLiteral("S&top");
const QString kCountersText = QStringLiteral("Passed: %1   Failed: %2   Total: %3");
// The plant record: the settings file's [plant] record, and what the last update told of it.
const QString kRecordWaiting = QStringLiteral("Plant record: %1");
const QString kRecordSent = QStringLiteral("Plant record: reached, %1 row(s) pending");
const QString kRecordPending = QStringLiteral("Plant record: not reached, %1 row(s) pending");
const QString kRecordRefused = QStringLiteral("Plant record: off (%1)");
const QString kElapsedText = QStringLiteral("Time since Start: %1");
const QString kJobText = QStringLiteral("Each device gets: %1%2. Project: %3");
const QString kLabelText = QStringLiteral("&Label (serial number):");
const QString kNextLabel = QStringLiteral("Next device: %1");
const QString kTileName = QStringLiteral("Port %1");
const QString kProgressName = QStringLiteral("Progress on %1");
const QString kNoPortTicked = QStringLiteral("Tick at least one port for the station.");
const QString kStopTitle = QStringLiteral("Stop the production line");
const QString kStopQuestion =
    QStringLiteral("%1 update(s) are running. Stop them? A device stopped during its update "
                   "must be updated again.");
const QString kCloseQuestion =
    QStringLiteral("The production line is running. Stop every tile and close the window?");
const QString kSettingsSection = QStringLiteral("station");
const QString kSettingsPortsKey = QStringLiteral("ports");
// Port names in the settings file: one line, the names apart by this character.
const QChar kPortSeparator = QLatin1Char(';');
// A label goes to the updater in quotes: it may not hold one.
const QString kLabelPattern = QStringLiteral("[^\"\\x00-\\x1f]*");
constexpr int kLabelMaxLength = 64;
constexpr int kTileColumns = 4;
constexpr int kTileWidth = 240;
constexpr int kTileStateHeight = 112; // seven lines: a failure's reason with a path
constexpr int kPortListHeight = 110;
constexpr int kClockTickMs = 1000;
constexpr int kPercentMax = 100;
constexpr int kWindowWidth = 1020;
constexpr int kWindowHeight = 640;

struct ToneLook {
    QColor background;
    QColor text;
};

// Each text colour has at least 4.5:1 against its background.
ToneLook toneLook(StationTile::Tone tone)
{
    switch (tone) {
    case StationTile::Tone::Neutral:
        return {Look::kBase, Look::kText};
    case StationTile::Tone::Busy:
        return {Look::kHighlight, Qt::white};
    case StationTile::Tone::Good:
        return {QColor(0, 110, 40), Qt::white};
    case StationTile::Tone::Bad:
        return {QColor(170, 0, 0), Qt::white};
    case StationTile::Tone::Warning:
        return {QColor(255, 204, 0), Qt::black};
    }
    return {Look::kBase, Look::kText};
}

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
    return words.isEmpty() ? QString() : QStringLiteral("; ") + words.join(QStringLiteral(", "));
}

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

StationWindow::StationWindow(const Workspace &workspace, Prompter &prompter,
                             const UpdateOptions &options, const TransferOptions &transfer,
                             const QStringList &commandLinePorts, QWidget *parent)
    : QDialog(parent), m_workspace(workspace), m_prompter(prompter)
{
    setObjectName(QStringLiteral("StationWindow"));
    setWindowTitle(kTitle);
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
        if (PlantConnection::check(plantRecord, &reason)) {
            m_setup.plantRecord = plantRecord;
            recordText = kRecordWaiting.arg(PlantConnection::describe(plantRecord));
        } else {
            recordText = kRecordRefused.arg(reason);
        }
    }

    auto *layout = new QVBoxLayout(this);
    auto *job = new QLabel(kJobText.arg(jobWords(options), transferWords(m_setup.transfer),
                                        nativePath(workspace.ProjectDir)),
                           this);
    job->setObjectName(QStringLiteral("StationJob"));
    job->setWordWrap(true);
    layout->addWidget(job);

    auto *portsLabel = new QLabel(kPortsText, this);
    m_ports = new QListWidget(this);
    m_ports->setObjectName(QStringLiteral("StationPorts"));
    m_ports->setAccessibleName(QStringLiteral("Ports to use"));
    m_ports->setFixedHeight(kPortListHeight);
    portsLabel->setBuddy(m_ports);
    const QStringList remembered = IniFile(settingsFilePath(workspace))
                                       .value(kSettingsSection, kSettingsPortsKey)
                                       .split(kPortSeparator, Qt::SkipEmptyParts);
    for (const PortEntry &port : offeredPorts(commandLinePorts)) {
        auto *item = new QListWidgetItem(portText(port.name, port.description), m_ports);
        item->setData(Qt::UserRole, port.name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(remembered.contains(port.name) ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(portsLabel);
    layout->addWidget(m_ports);

    auto *controls = new QHBoxLayout;
    m_start = makeButton(QStringLiteral("StationStart"), kStartText, this);
    m_stop = makeButton(QStringLiteral("StationStop"), kStopText, this);
    m_stop->setEnabled(false);
    m_counters = new QLabel(kCountersText.arg(0).arg(0).arg(0), this);
    m_counters->setObjectName(QStringLiteral("StationCounters"));
    m_elapsed = new QLabel(kElapsedText.arg(TimeText::clock(0)), this);
    m_elapsed->setObjectName(QStringLiteral("StationElapsed"));
    m_record = new QLabel(recordText, this);
    m_record->setObjectName(QStringLiteral("StationPlantRecord"));
    m_record->setVisible(!recordText.isEmpty());
    controls->addWidget(m_start);
    controls->addWidget(m_stop);
    controls->addSpacing(Look::kFontPixelSize);
    controls->addWidget(m_counters);
    controls->addStretch();
    controls->addWidget(m_elapsed);
    layout->addLayout(controls);
    layout->addWidget(m_record);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    m_tileArea = new QWidget(scroll);
    m_tileGrid = new QGridLayout(m_tileArea);
    m_tileGrid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(m_tileArea);
    layout->addWidget(scroll, 1);

    m_station = std::make_unique<Station>(m_setup);
    connect(m_station.get(), &Station::changed, this,
            [this] { runGuarded([this] { refresh(); }); });
    connect(m_start, &QPushButton::clicked, this,
            [this] { runGuarded([this] { startStation(); }); });
    connect(m_stop, &QPushButton::clicked, this, [this] { runGuarded([this] { stopStation(); }); });
    connect(m_ports, &QListWidget::itemChanged, this,
            [this] { runGuarded([this] { rememberPorts(); }); });
    m_clockTimer.setInterval(kClockTickMs);
    connect(&m_clockTimer, &QTimer::timeout, this, [this] {
        m_elapsed->setText(kElapsedText.arg(TimeText::clock(m_station->elapsedMs())));
    });
}

StationWindow::~StationWindow()
{
    // The ports end before the widgets they report to.
    m_station->disconnect(this);
    m_station.reset();
}

void StationWindow::setPortSetup(std::function<void(StationPort &)> setup)
{
    m_portSetup = setup;
    m_station->setPortSetup(std::move(setup));
}

void StationWindow::setProgram(const QString &program)
{
    m_setup.program = program;
    m_station = std::make_unique<Station>(m_setup);
    m_station->setPortSetup(m_portSetup);
    connect(m_station.get(), &Station::changed, this,
            [this] { runGuarded([this] { refresh(); }); });
}

template <typename Handler> void StationWindow::runGuarded(Handler handler)
{
    guardHandler(m_prompter, this, handler);
}

QStringList StationWindow::tickedPorts() const
{
    QStringList ports;
    for (int row = 0; row < m_ports->count(); ++row)
        if (m_ports->item(row)->checkState() == Qt::Checked)
            ports << m_ports->item(row)->data(Qt::UserRole).toString();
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

void StationWindow::startStation()
{
    const QStringList ports = tickedPorts();
    if (ports.isEmpty()) {
        m_prompter.error(this, kNoPortTicked);
        return;
    }
    m_station->start(ports);
    buildTiles();
    m_clockTimer.start();
    refresh();
    if (!m_tiles.empty())
        m_tiles.front().label->setFocus();
}

bool StationWindow::askToStop()
{
    const int running = m_station->runningUpdates();
    return running == 0 || m_prompter.question(this, kStopTitle, kStopQuestion.arg(running));
}

void StationWindow::stopStation()
{
    if (!m_station->running() || !askToStop())
        return;
    m_station->stop();
    m_clockTimer.stop();
    refresh();
    m_start->setFocus();
}

void StationWindow::buildTiles()
{
    for (Tile &tile : m_tiles)
        delete tile.frame;
    m_tiles.clear();
    int index = 0;
    for (StationPort *port : m_station->ports()) {
        Tile tile;
        auto *frame = new QFrame(m_tileArea);
        frame->setObjectName(QStringLiteral("Tile%1").arg(index));
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setAccessibleName(kTileName.arg(port->portName()));
        frame->setFixedWidth(kTileWidth);
        auto *box = new QVBoxLayout(frame);
        auto *title = new QLabel(port->portName(), frame);
        title->setObjectName(QStringLiteral("TilePort"));
        Look::applyFont(title, Look::kFontPixelSize, true);
        box->addWidget(title);
        tile.state = new QLabel(frame);
        tile.state->setObjectName(QStringLiteral("TileState"));
        tile.state->setWordWrap(true);
        tile.state->setAutoFillBackground(true);
        tile.state->setMinimumHeight(kTileStateHeight);
        tile.state->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        tile.state->setMargin(Look::kFontPixelSize / 2);
        box->addWidget(tile.state);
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
        tile.label->setValidator(
            new QRegularExpressionValidator(QRegularExpression(kLabelPattern), tile.label));
        labelCaption->setBuddy(tile.label);
        tile.label->setAccessibleName(
            QStringLiteral("Label (serial number) on %1").arg(port->portName()));
        box->addWidget(labelCaption);
        box->addWidget(tile.label);
        tile.nextLabel = new QLabel(frame);
        tile.nextLabel->setObjectName(QStringLiteral("TileNextLabel"));
        box->addWidget(tile.nextLabel);
        tile.frame = frame;
        m_tileGrid->addWidget(frame, index / kTileColumns, index % kTileColumns);

        QLineEdit *field = tile.label;
        QLabel *next = tile.nextLabel;
        connect(field, &QLineEdit::textChanged, port, [port, next](const QString &text) {
            port->setNextLabel(text.trimmed());
            next->setText(text.trimmed().isEmpty() ? QString() : kNextLabel.arg(text.trimmed()));
        });
        // A scanner's Enter: the label waits for the device; the next tile's field is next.
        const int nextIndex = index + 1;
        connect(field, &QLineEdit::returnPressed, this, [this, nextIndex] {
            if (static_cast<std::size_t>(nextIndex) < m_tiles.size())
                m_tiles[static_cast<std::size_t>(nextIndex)].label->setFocus();
        });
        connect(port, &StationPort::labelTaken, field, [field] {
            const QSignalBlocker blocker(field);
            field->clear();
        });
        connect(port, &StationPort::labelTaken, next, [next] { next->clear(); });
        m_tiles.push_back(tile);
        ++index;
    }
}

void StationWindow::refresh()
{
    for (std::size_t index = 0; index < m_tiles.size(); ++index)
        showTile(index);
    showCounters();
    // A new Start waits until every stopped updater has ended.
    const bool running = m_station->running();
    const bool idle = !running && m_station->runningUpdates() == 0;
    m_start->setEnabled(idle);
    m_ports->setEnabled(idle);
    m_stop->setEnabled(running);
}

void StationWindow::showTile(std::size_t index)
{
    if (index >= m_station->ports().size())
        return;
    const StationTile &tile = m_station->ports()[index]->tile();
    Tile &shown = m_tiles[index];
    const QString text = tile.stateText();
    if (shown.state->text() != text)
        shown.state->setText(text); // announced by the label's own accessible name change
    const ToneLook look = toneLook(tile.tone());
    QPalette palette = shown.state->palette();
    palette.setColor(QPalette::Window, look.background);
    palette.setColor(QPalette::WindowText, look.text);
    shown.state->setPalette(palette);
    shown.progress->setValue(tile.updating() && tile.percent() >= 0 ? tile.percent() : 0);
    shown.progress->setVisible(tile.updating());
}

void StationWindow::showCounters()
{
    const Station::Counters &counters = m_station->counters();
    m_counters->setText(
        kCountersText.arg(counters.passed).arg(counters.failed).arg(counters.total));
    m_elapsed->setText(kElapsedText.arg(TimeText::clock(m_station->elapsedMs())));
    const Station::RecordStatus &record = m_station->recordStatus();
    if (!m_setup.plantRecord.isEmpty() && !record.state.isEmpty()) {
        const QString text = (record.state == QLatin1String("sent") ? kRecordSent : kRecordPending)
                                 .arg(record.pending);
        if (m_record->text() != text)
            m_record->setText(text);
    }
}

void StationWindow::reject()
{
    runGuarded([this] {
        if (m_station->running()) {
            // One question: with updates under way it names them.
            const int running = m_station->runningUpdates();
            const QString question =
                running == 0 ? kCloseQuestion
                             : kCloseQuestion + QLatin1Char(' ') + kStopQuestion.arg(running);
            if (!m_prompter.question(this, kTitle, question))
                return;
            m_station->stop();
        }
        QDialog::reject();
    });
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    // The close box goes the same way as Escape.
    event->ignore();
    reject();
}
