#include "HistoryView.h"

#include "HandlerGuard.h"
#include "Look.h"
#include "platform/Paths.h"
#include "record/HistoryFile.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{
const QString kTitle = QStringLiteral("History of the updates");
const QString kTableName = QStringLiteral("Runs, newest first");
const QString kOpenText = QStringLiteral("&Open the file");
const QString kCloseText = QStringLiteral("&Close");
const QString kRuns = QStringLiteral("%1: %2, %3 failed, %4 stopped (marked), newest first.");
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
// The columns an operator looks for first: when, how, which device, why; the rest follow in
// the file's order.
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

// The file's columns in the order shown.
QList<int> shownColumns()
{
    const QStringList columns = HistoryFile::columns();
    QList<int> order;
    for (const QString &lead : kLeadColumns)
        if (columns.contains(lead))
            order << int(columns.indexOf(lead));
    for (int column = 0; column < columns.size(); ++column)
        if (!order.contains(column))
            order << column;
    return order;
}
} // namespace

HistoryView::HistoryView(const QString &historyPath, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_path(nativePath(historyPath)), m_prompter(prompter)
{
    setObjectName(QStringLiteral("HistoryView"));
    setWindowTitle(kTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinMaxButtonsHint);
    Look::applyWindowLook(this);
    resize(kWidth, kHeight);
    m_opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    auto *layout = new QVBoxLayout(this);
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
    auto *open = new QPushButton(kOpenText, this);
    open->setObjectName(QStringLiteral("HistoryOpen"));
    auto *close = new QPushButton(kCloseText, this);
    close->setObjectName(QStringLiteral("HistoryClose"));
    buttons->addWidget(open);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(open, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, this, [this] { openFile(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    close->setDefault(true);
    load();
    m_follow.setInterval(kFollowIntervalMs);
    connect(&m_follow, &QTimer::timeout, this, [this] {
        guardHandler(m_prompter, this, [this] {
            const QFileInfo info(m_path);
            const auto stamp = std::make_pair(info.exists() ? info.size() : -1,
                                              info.exists() ? info.lastModified() : QDateTime());
            if (stamp != m_stamp)
                load();
        });
    });
    m_follow.start();
}

void HistoryView::setFileOpener(std::function<bool(const QUrl &)> opener)
{
    m_opener = std::move(opener);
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

void HistoryView::load()
{
    const QStringList columns = HistoryFile::columns();
    const QList<int> order = shownColumns();
    QStringList headers;
    for (int column : order)
        headers << columns.at(column);
    m_table->setColumnCount(int(headers.size()));
    m_table->setHorizontalHeaderLabels(headers);
    m_problem.clear();
    const QFileInfo info(m_path);
    m_stamp = std::make_pair(info.exists() ? info.size() : -1,
                             info.exists() ? info.lastModified() : QDateTime());
    QFile file(m_path);
    if (!file.exists()) {
        m_table->setRowCount(0);
        m_problem = kNoFile.arg(m_path);
        m_state->setText(m_problem);
        return;
    }
    if (file.size() > kMaxFileBytes) {
        m_problem = kTooLarge.arg(m_path).arg(kMaxFileBytes / kBytesPerMegabyte);
        m_state->setText(m_problem);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_problem = kUnreadable.arg(m_path, file.errorString());
        m_state->setText(m_problem);
        return;
    }
    const QByteArray bytes = file.readAll();
    std::vector<HistoryEntry> entries;
    QString error;
    if (!HistoryFile::read(bytes, &entries, &error))
        m_problem = kMalformed.arg(m_path, error);

    const int resultColumn = int(columns.indexOf(QStringLiteral("result")));
    m_table->setRowCount(int(entries.size()));
    int failedRuns = 0;
    int stoppedRuns = 0;
    int row = 0;
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry, ++row) {
        const QStringList fields = HistoryFile::fields(*entry);
        const bool stopped = entry->result == kStoppedResult;
        const bool failed = entry->result != kOkResult && !stopped;
        failedRuns += failed ? 1 : 0;
        stoppedRuns += stopped ? 1 : 0;
        for (int shown = 0; shown < order.size(); ++shown) {
            const int column = order.at(shown);
            auto *item = new QTableWidgetItem(fields.value(column));
            if (failed || stopped) {
                item->setBackground(failed ? kFailedBackground : kStoppedBackground);
                QFont font = m_table->font();
                font.setBold(failed);
                font.setItalic(stopped);
                item->setFont(font);
            }
            if ((failed || stopped) && column == resultColumn)
                item->setData(Qt::AccessibleTextRole,
                              failed ? fields.at(column) + QStringLiteral(", ") + kNotOk
                                     : kStoppedWords);
            m_table->setItem(row, shown, item);
        }
    }
    m_table->resizeColumnsToContents();
    const QString summary =
        kRuns.arg(m_path, runs(qsizetype(entries.size()))).arg(failedRuns).arg(stoppedRuns);
    m_state->setText(m_problem.isEmpty() ? summary : m_problem + QLatin1Char('\n') + summary);
}
