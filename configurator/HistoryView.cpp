/*
 * Shows past update runs in a table, from the project's history file or from a plant database
 * searched by label, and marks the runs that failed or were stopped. load() reads the file into
 * m_entries, showFile() filters them by m_searched, and showLines() fills the table for both
 * sources. A plant search runs as a task; its answer arrives in the finished handler, which drops
 * it when the file has been chosen again. A timer compares the file's size and time with the last
 * stamp and reloads on a change.
 */
#include "HistoryView.h"

#include "HandlerGuard.h"
#include "Look.h"
#include "base/TimeText.h"
#include "platform/Paths.h"
#include "record/PlantConnection.h"
#include "record/PlantRow.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{
const QString kTitle = QStringLiteral("History of the updates");
const QString kTableName = QStringLiteral("Runs, newest first");
const QString kOpenText = QStringLiteral("&Open the file");
const QString kCloseText = QStringLiteral("&Close");
const QString kShowText = QStringLiteral("Show:");
const QString kFileSourceText = QStringLiteral("Project's &file");
const QString kPlantSourceText = QStringLiteral("&Plant record");
const QString kLabelText = QStringLiteral("&Label:");
const QString kLabelName = QStringLiteral("Label");
const QString kSearchText = QStringLiteral("&Search");
const QString kRuns = QStringLiteral("%1: %2, %3 failed, %4 stopped (marked), newest first.");
const QString kLabelRuns =
    QStringLiteral("%1: %2 of the label \"%3\", %4 failed, %5 stopped (marked), newest first.");
const QString kPlantName = QStringLiteral("Plant record (%1)");
const QString kPlantOff = QStringLiteral("No plant record is set: \"Plant record\u2026\" on the "
                                         "options page names the plant's database.");
const QString kPlantAsk = QStringLiteral("The plant record (%1) is searched by label: type a "
                                         "label and press \"Search\".");
const QString kPlantSearching =
    QStringLiteral("Searching the plant record (%1) for \"%2\" (at most %3 s)\u2026");
const QString kPlantLimit = QStringLiteral(" Only the newest %1 are shown.");
const QString kNoFile = QStringLiteral("No history yet: %1 does not exist. Every run of the "
                                       "updater on this project adds a line.");
const QString kUnreadable = QStringLiteral("The history %1 cannot be read: %2");
const QString kTooLarge = QStringLiteral("The history %1 is larger than %2 MB and is not shown "
                                         "here; open it with \"Open the file\".");
const QString kMalformed = QStringLiteral("The history %1 is damaged (%2); the lines before it "
                                          "are shown.");
const QString kCannotOpen = QStringLiteral("The history %1 cannot be opened: the system has no "
                                           "program for .csv files. Open it from a spreadsheet.");
const QString kNotOk = QStringLiteral("not OK");
const QString kStoppedWords = QStringLiteral("stopped before the end, not OK");
const QString kOkResult = QStringLiteral("OK");
const QString kStoppedResult = QStringLiteral("stopped");
const QString kStationColumn = QStringLiteral("station");
const QString kOperatorColumn = QStringLiteral("operator");
// The columns an operator looks for first: when, how, which device, why; the rest follow in
// the source's order.
const QStringList kLeadColumns{QStringLiteral("end"), QStringLiteral("result"),
                               QStringLiteral("label"), QStringLiteral("reason")};
// While the view is open it follows the file (a station adds lines): looked at this often.
constexpr int kFollowIntervalMs = 1000;
constexpr qint64 kBytesPerMegabyte = 1024 * 1024;
constexpr int kWidth = 900;
constexpr int kHeight = 480;
const QColor kFailedBackground(255, 221, 221);  // dark text stays above 7:1 on it
const QColor kStoppedBackground(255, 240, 200); // and on this

QString runs(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 run") : QStringLiteral("%1 runs").arg(count);
}

// The source's columns in the order shown.
QList<int> shownColumns(const QStringList &columns)
{
    // Source indexes in display order: the lead columns that exist, then the others. With the
    // columns (station, label, end) the result is 2, 1, 0: end, label, station.
    QList<int> order;
    for (const QString &lead : kLeadColumns)
        if (columns.contains(lead))
            order << int(columns.indexOf(lead));
    for (int column = 0; column < columns.size(); ++column)
        if (!order.contains(column))
            order << column;
    return order;
}

// The size and time of the file at path; (-1, invalid) when it does not exist.
std::pair<qint64, QDateTime> fileStamp(const QString &path)
{
    // The size -1 tells a missing file from an empty one. Two invalid times compare equal, so a
    // file that stays missing does not cause a reload at each tick.
    const QFileInfo info(path);
    return std::make_pair(info.exists() ? info.size() : -1,
                          info.exists() ? info.lastModified() : QDateTime());
}
} // namespace

HistoryView::HistoryView(const QString &historyPath, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_path(nativePath(historyPath)), m_prompter(prompter),
      m_plantSearch(&PlantRecordTask::search)
{
    setObjectName(QStringLiteral("HistoryView"));
    setWindowTitle(kTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinMaxButtonsHint);
    Look::applyWindowLook(this);
    resize(kWidth, kHeight);
    // The system's program for the file type by default; setFileOpener() replaces it.
    m_opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    auto *layout = new QVBoxLayout(this);
    auto *find = new QHBoxLayout;
    find->addWidget(new QLabel(kShowText, this));
    m_fileSource = new QRadioButton(kFileSourceText, this);
    m_fileSource->setObjectName(QStringLiteral("HistoryFileSource"));
    m_fileSource->setChecked(true);
    m_plantSource = new QRadioButton(kPlantSourceText, this);
    m_plantSource->setObjectName(QStringLiteral("HistoryPlantSource"));
    // Stays disabled until setPlantRecord() is given a connection that passes its check.
    m_plantSource->setEnabled(false);
    find->addWidget(m_fileSource);
    find->addWidget(m_plantSource);
    find->addSpacing(Look::kFontPixelSize);
    auto *labelText = new QLabel(kLabelText, this);
    m_label = new QLineEdit(this);
    m_label->setObjectName(QStringLiteral("HistoryLabel"));
    m_label->setAccessibleName(kLabelName);
    labelText->setBuddy(m_label);
    m_search = new QPushButton(kSearchText, this);
    m_search->setObjectName(QStringLiteral("HistorySearch"));
    m_search->setAutoDefault(false);
    find->addWidget(labelText);
    find->addWidget(m_label, 1);
    find->addWidget(m_search);
    layout->addLayout(find);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("HistoryState"));
    m_state->setWordWrap(true);
    // Lets the user copy a path or an error text out of the message.
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_state);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("HistoryTable"));
    m_table->setAccessibleName(kTableName);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table for the next control instead of walking through its cells.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    layout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    m_open = new QPushButton(kOpenText, this);
    m_open->setObjectName(QStringLiteral("HistoryOpen"));
    auto *close = new QPushButton(kCloseText, this);
    close->setObjectName(QStringLiteral("HistoryClose"));
    buttons->addWidget(m_open);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_open, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, this, [this] { openFile(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_search, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, this, [this] { search(); }); });
    // The filter sees Enter before the field does, and so before the dialog can press its default
    // button, Close.
    m_label->installEventFilter(this);
    // The two radio buttons exclude each other, so this one's toggled signal reports a switch in
    // either direction and the file button needs no connection.
    connect(m_plantSource, &QRadioButton::toggled, this, [this](bool plant) {
        guardHandler(m_prompter, this, [this, plant] { showPlantRecord(plant); });
    });
    connect(&m_task, &PlantRecordTask::finished, this, [this](const PlantAnswer &answer) {
        guardHandler(m_prompter, this, [this, &answer] {
            m_search->setEnabled(true);
            // The user went back to the file while the search ran; its answer must not replace the
            // file's table.
            if (!m_plantSource->isChecked())
                return;
            const QString source = kPlantName.arg(PlantConnection::describe(m_plantRecord));
            const QStringList columns =
                HistoryFile::columns() + QStringList{kStationColumn, kOperatorColumn};
            // A search that did not finish empties the table, so that rows of an earlier search do
            // not stand under the error message.
            if (answer.outcome != PlantAnswer::Outcome::Done) {
                m_problem = answer.message;
                showLines({}, columns);
                m_state->setText(m_problem);
                return;
            }
            m_problem.clear();
            std::vector<Line> lines;
            // Rows keep the order of the answer; unlike the file's entries they are not reversed
            // here. Station and operator go at the end, matching the two columns appended above.
            for (const PlantRow &row : answer.rows)
                lines.push_back(
                    {HistoryFile::fields(row.entry) + QStringList{row.station, row.operatorName},
                     row.entry.result});
            const Marked marked = showLines(lines, columns);
            QString text = kLabelRuns.arg(source, runs(qsizetype(lines.size())), m_searched)
                               .arg(marked.failed)
                               .arg(marked.stopped);
            // An answer as long as the limit may have been cut there, so the text says that older
            // runs can be absent.
            if (lines.size() >= std::size_t(PlantRecord::kSearchLimit))
                text += kPlantLimit.arg(PlantRecord::kSearchLimit);
            m_state->setText(text);
        });
    });
    close->setDefault(true);
    // Needs the table, the state label and the source buttons, so it comes after they are built.
    // It also takes the first stamp, which the timer compares against.
    load();
    m_follow.setInterval(kFollowIntervalMs);
    connect(&m_follow, &QTimer::timeout, this, [this] {
        guardHandler(m_prompter, this, [this] {
            // The file is read again on a changed stamp alone, so an idle view costs one look at
            // the file's size and time per tick. This goes on while the plant record is shown,
            // which keeps m_entries current for the switch back.
            if (fileStamp(m_path) != m_stamp)
                load();
        });
    });
    m_follow.start();
}

bool HistoryView::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the label field (a barcode scanner's) searches; it does not close the view.
    if (watched == m_label && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guardHandler(m_prompter, this, [this] { search(); });
            // Consumes the key; passed on, it would reach the dialog and press Close.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void HistoryView::setFileOpener(std::function<bool(const QUrl &)> opener)
{
    m_opener = std::move(opener);
}

void HistoryView::setPlantRecord(const QString &connection)
{
    QString reason;
    // A connection that fails the check is stored as empty, which the rest of the class reads as
    // "no plant record".
    m_plantRecord = PlantConnection::check(connection, &reason) ? connection : QString();
    m_plantSource->setEnabled(!m_plantRecord.isEmpty());
    m_plantSource->setToolTip(m_plantRecord.isEmpty() ? kPlantOff : QString());
}

void HistoryView::setPlantSearch(
    std::function<PlantAnswer(const QString &, const QString &)> search)
{
    m_plantSearch = std::move(search);
}

void HistoryView::openFile()
{
    // Checked first, so that a missing file is not reported as a missing program for .csv files.
    if (!QFileInfo::exists(m_path)) {
        m_prompter.error(this, kNoFile.arg(m_path));
        return;
    }
    if (!m_opener(QUrl::fromLocalFile(m_path)))
        m_prompter.error(this, kCannotOpen.arg(m_path));
}

void HistoryView::search()
{
    // The filter is taken from the field here and kept. A reload by the timer uses m_searched, so
    // a half-typed label does not change the rows shown.
    m_searched = m_label->text();
    if (!m_plantSource->isChecked()) {
        showFile();
        return;
    }
    // An empty label means every run for the file, but for the plant record it starts no search
    // and asks for a label instead.
    if (m_searched.isEmpty()) {
        m_problem.clear();
        m_state->setText(kPlantAsk.arg(PlantConnection::describe(m_plantRecord)));
        return;
    }
    // Enabled again by the finished handler, or by showPlantRecord() when the source changes
    // first.
    m_search->setEnabled(false);
    m_state->setText(kPlantSearching.arg(PlantConnection::describe(m_plantRecord), m_searched,
                                         TimeText::seconds(PlantRecordTask::kLimit.count())));
    const QString label = m_searched;
    // The job holds its own copies of the label and the search function, so a later search() or
    // setPlantSearch() does not change one already started.
    auto job = m_plantSearch;
    m_task.start(m_plantRecord,
                 [job, label](const QString &connection) { return job(connection, label); });
}

void HistoryView::showPlantRecord(bool plant)
{
    // A search still running belongs to the source being left. The button is enabled here as well,
    // without waiting for a finished signal from the cancelled task.
    m_task.cancel();
    m_search->setEnabled(true);
    m_open->setEnabled(!plant);
    if (plant && m_plantRecord.isEmpty()) {
        // Checking the file button unchecks the plant button, whose toggled signal calls this
        // method again with false; that inner call shows the file, so nothing is left to do here.
        m_fileSource->setChecked(true);
        return;
    }
    if (!plant) {
        showFile();
        return;
    }
    // Clears the file's runs and sets the plant's columns first, so that old rows do not stand
    // under the searching message.
    showLines({}, HistoryFile::columns() + QStringList{kStationColumn, kOperatorColumn});
    if (m_label->text().isEmpty()) {
        m_problem.clear();
        m_state->setText(kPlantAsk.arg(PlantConnection::describe(m_plantRecord)));
        return;
    }
    search();
}

void HistoryView::load()
{
    // Taken before the read: a line added while the file is being read makes the next stamp
    // differ, and the timer loads it again.
    m_stamp = fileStamp(m_path);
    m_entries.clear();
    m_fileProblem.clear();
    QFile file(m_path);
    if (!file.exists()) {
        // The size is tested before opening, so a file over the limit is not read into memory.
        // Each failing branch leaves m_entries empty and its reason in m_fileProblem.
        m_fileProblem = kNoFile.arg(m_path);
    } else if (file.size() > kMaxFileBytes) {
        m_fileProblem = kTooLarge.arg(m_path).arg(kMaxFileBytes / kBytesPerMegabyte);
    } else if (!file.open(QIODevice::ReadOnly)) {
        m_fileProblem = kUnreadable.arg(m_path, file.errorString());
    } else {
        const QByteArray bytes = file.readAll();
        QString error;
        // A damaged file still gives the entries read before the damage; showFile() then shows
        // them together with the problem.
        if (!HistoryFile::read(bytes, &m_entries, &error))
            m_fileProblem = kMalformed.arg(m_path, error);
        // Gives back spare capacity, since the entries are held for as long as the view is open.
        m_entries.shrink_to_fit();
    }
    // The plant record's table stays as it is; the file's shows when chosen again.
    if (!m_plantSource->isChecked())
        showFile();
}

void HistoryView::showFile()
{
    std::vector<Line> lines;
    // Entries are held in file order, where new runs are added at the end, so walking backwards
    // puts the newest first. The label must match exactly, including case.
    for (auto entry = m_entries.crbegin(); entry != m_entries.crend(); ++entry)
        if (m_searched.isEmpty() || entry->label == m_searched)
            lines.push_back({HistoryFile::fields(*entry), entry->result});
    const Marked marked = showLines(lines, HistoryFile::columns());
    m_problem = m_fileProblem;
    // With no entries the problem stands alone, as a count of 0 runs would add nothing. With
    // entries, it goes on a line above the summary. An intact file of 3 runs, one of them failed,
    // reads "3 runs, 1 failed, 0 stopped" after its path.
    if (m_entries.empty() && !m_problem.isEmpty()) {
        m_state->setText(m_problem);
        return;
    }
    const QString count = runs(qsizetype(lines.size()));
    const QString summary =
        m_searched.isEmpty()
            ? kRuns.arg(m_path, count).arg(marked.failed).arg(marked.stopped)
            : kLabelRuns.arg(m_path, count, m_searched).arg(marked.failed).arg(marked.stopped);
    m_state->setText(m_problem.isEmpty() ? summary : m_problem + QLatin1Char('\n') + summary);
}

HistoryView::Marked HistoryView::showLines(const std::vector<Line> &lines,
                                           const QStringList &columns)
{
    const QList<int> order = shownColumns(columns);
    QStringList headers;
    for (int column : order)
        headers << columns.at(column);
    m_table->setColumnCount(int(headers.size()));
    m_table->setHorizontalHeaderLabels(headers);
    // Without a "result" column this is -1, which matches no column below, so no cell gets the
    // spoken text.
    const int resultColumn = int(columns.indexOf(QStringLiteral("result")));
    m_table->setRowCount(int(lines.size()));
    Marked marked;
    for (int row = 0; row < int(lines.size()); ++row) {
        const Line &line = lines[std::size_t(row)];
        const bool stopped = line.result == kStoppedResult;
        // Any result other than "OK" or "stopped" counts as failed, even an empty one. The results
        // OK, stopped and an empty text give 1 failed and 1 stopped.
        const bool failed = line.result != kOkResult && !stopped;
        marked.failed += failed ? 1 : 0;
        marked.stopped += stopped ? 1 : 0;
        for (int shown = 0; shown < order.size(); ++shown) {
            const int column = order.at(shown);
            // value() gives an empty text where a line has fewer fields than there are columns.
            // Here column indexes the source's fields, while shown is the position in the table.
            auto *item = new QTableWidgetItem(line.fields.value(column));
            if (failed || stopped) {
                item->setBackground(failed ? kFailedBackground : kStoppedBackground);
                QFont font = m_table->font();
                // Bold for failed and italic for stopped, so the mark does not rest on colour
                // alone.
                font.setBold(failed);
                font.setItalic(stopped);
                item->setFont(font);
            }
            // A screen reader does not announce the colours, so the result cell carries the
            // verdict in words: its own text followed by ", not OK" when failed, a fixed phrase
            // when stopped.
            if ((failed || stopped) && column == resultColumn)
                item->setData(Qt::AccessibleTextRole,
                              failed ? line.fields.value(column) + QStringLiteral(", ") + kNotOk
                                     : kStoppedWords);
            // The table takes ownership of the item and deletes the one it replaces, so refilling
            // does not leak.
            m_table->setItem(row, shown, item);
        }
    }
    // Widths depend on the cell texts, so this comes after the last row is filled.
    m_table->resizeColumnsToContents();
    return marked;
}
