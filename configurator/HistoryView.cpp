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
const QString kRuns = QStringLiteral("%1: %2 run(s), %3 not OK (marked), newest first.");
const QString kLabelRuns =
    QStringLiteral("%1: %2 run(s) of the label \"%3\", %4 not OK (marked), newest first.");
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
const QString kOkResult = QStringLiteral("OK");
const QString kStationColumn = QStringLiteral("station");
const QString kOperatorColumn = QStringLiteral("operator");
constexpr qint64 kBytesPerMegabyte = 1024 * 1024;
constexpr int kWidth = 900;
constexpr int kHeight = 480;
const QColor kFailedBackground(255, 221, 221); // dark text stays above 7:1 on it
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
    m_opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    auto *layout = new QVBoxLayout(this);
    auto *find = new QHBoxLayout;
    find->addWidget(new QLabel(kShowText, this));
    m_fileSource = new QRadioButton(kFileSourceText, this);
    m_fileSource->setObjectName(QStringLiteral("HistoryFileSource"));
    m_fileSource->setChecked(true);
    m_plantSource = new QRadioButton(kPlantSourceText, this);
    m_plantSource->setObjectName(QStringLiteral("HistoryPlantSource"));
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
    m_state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_state);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("HistoryTable"));
    m_table->setAccessibleName(kTableName);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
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
    m_label->installEventFilter(this);
    connect(m_plantSource, &QRadioButton::toggled, this, [this](bool plant) {
        guardHandler(m_prompter, this, [this, plant] { showPlantRecord(plant); });
    });
    connect(&m_task, &PlantRecordTask::finished, this, [this](const PlantAnswer &answer) {
        guardHandler(m_prompter, this, [this, &answer] {
            m_search->setEnabled(true);
            if (!m_plantSource->isChecked())
                return;
            const QString source = kPlantName.arg(PlantConnection::describe(m_plantRecord));
            const QStringList columns =
                HistoryFile::columns() + QStringList{kStationColumn, kOperatorColumn};
            if (answer.outcome != PlantAnswer::Outcome::Done) {
                m_problem = answer.message;
                showLines({}, columns);
                m_state->setText(m_problem);
                return;
            }
            m_problem.clear();
            std::vector<Line> lines;
            int notOk = 0;
            for (const PlantRow &row : answer.rows) {
                Line line{HistoryFile::fields(row.entry) +
                              QStringList{row.station, row.operatorName},
                          row.entry.result != kOkResult};
                notOk += line.failed ? 1 : 0;
                lines.push_back(line);
            }
            showLines(lines, columns);
            QString text = kLabelRuns.arg(source).arg(lines.size()).arg(m_searched).arg(notOk);
            if (lines.size() >= std::size_t(PlantRecord::kSearchLimit))
                text += kPlantLimit.arg(PlantRecord::kSearchLimit);
            m_state->setText(text);
        });
    });
    close->setDefault(true);
    load();
}

bool HistoryView::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the label field (a barcode scanner's) searches; it does not close the view.
    if (watched == m_label && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guardHandler(m_prompter, this, [this] { search(); });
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
    if (!QFileInfo::exists(m_path)) {
        m_prompter.error(this, kNoFile.arg(m_path));
        return;
    }
    if (!m_opener(QUrl::fromLocalFile(m_path)))
        m_prompter.error(this, kCannotOpen.arg(m_path));
}

void HistoryView::search()
{
    m_searched = m_label->text();
    if (!m_plantSource->isChecked()) {
        showFile();
        return;
    }
    if (m_searched.isEmpty()) {
        m_problem.clear();
        m_state->setText(kPlantAsk.arg(PlantConnection::describe(m_plantRecord)));
        return;
    }
    m_search->setEnabled(false);
    m_state->setText(kPlantSearching.arg(PlantConnection::describe(m_plantRecord), m_searched,
                                         TimeText::seconds(PlantRecordTask::kLimit.count())));
    const QString label = m_searched;
    auto job = m_plantSearch;
    m_task.start(m_plantRecord,
                 [job, label](const QString &connection) { return job(connection, label); });
}

void HistoryView::showPlantRecord(bool plant)
{
    m_task.cancel();
    m_search->setEnabled(true);
    m_open->setEnabled(!plant);
    if (plant && m_plantRecord.isEmpty()) {
        m_fileSource->setChecked(true);
        return;
    }
    if (!plant) {
        showFile();
        return;
    }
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
    QFile file(m_path);
    if (!file.exists()) {
        m_fileProblem = kNoFile.arg(m_path);
    } else if (file.size() > kMaxFileBytes) {
        m_fileProblem = kTooLarge.arg(m_path).arg(kMaxFileBytes / kBytesPerMegabyte);
    } else if (!file.open(QIODevice::ReadOnly)) {
        m_fileProblem = kUnreadable.arg(m_path, file.errorString());
    } else {
        const QByteArray bytes = file.readAll();
        QString error;
        if (!HistoryFile::read(bytes, &m_entries, &error))
            m_fileProblem = kMalformed.arg(m_path, error);
        m_entries.shrink_to_fit();
        showFile();
        return;
    }
    m_problem = m_fileProblem;
    showLines({}, HistoryFile::columns());
    m_state->setText(m_problem);
}

void HistoryView::showFile()
{
    std::vector<Line> lines;
    int notOk = 0;
    for (auto entry = m_entries.crbegin(); entry != m_entries.crend(); ++entry) {
        if (!m_searched.isEmpty() && entry->label != m_searched)
            continue;
        Line line{HistoryFile::fields(*entry), entry->result != kOkResult};
        notOk += line.failed ? 1 : 0;
        lines.push_back(line);
    }
    showLines(lines, HistoryFile::columns());
    m_problem = m_fileProblem;
    if (m_entries.empty() && !m_problem.isEmpty()) {
        m_state->setText(m_problem);
        return;
    }
    const QString summary =
        m_searched.isEmpty() ? kRuns.arg(m_path).arg(lines.size()).arg(notOk)
                             : kLabelRuns.arg(m_path).arg(lines.size()).arg(m_searched).arg(notOk);
    m_state->setText(m_problem.isEmpty() ? summary : m_problem + QLatin1Char('\n') + summary);
}

void HistoryView::showLines(const std::vector<Line> &lines, const QStringList &columns)
{
    m_table->clear();
    m_table->setColumnCount(int(columns.size()));
    m_table->setHorizontalHeaderLabels(columns);
    const int resultColumn = int(columns.indexOf(QStringLiteral("result")));
    m_table->setRowCount(int(lines.size()));
    QFont bold = m_table->font();
    bold.setBold(true);
    for (int row = 0; row < int(lines.size()); ++row) {
        const Line &line = lines[std::size_t(row)];
        for (int column = 0; column < line.fields.size() && column < m_table->columnCount();
             ++column) {
            auto *item = new QTableWidgetItem(line.fields.at(column));
            if (line.failed) {
                item->setBackground(kFailedBackground);
                item->setFont(bold);
            }
            if (line.failed && column == resultColumn)
                item->setData(Qt::AccessibleTextRole,
                              line.fields.at(column) + QStringLiteral(", ") + kNotOk);
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();
}
