#pragma once

#include "Prompter.h"

#include <QDateTime>
#include <QDialog>
#include <QTimer>
#include <QUrl>

#include <utility>

#include <functional>

class QLabel;
class QTableWidget;

// The project's history.csv as a table, newest run first, led by time, result, label and
// reason; failed and stopped runs marked apart. "Open the file" hands it to the system's
// handler (a spreadsheet). The view follows the file while it is open (a station adds lines).
class HistoryView : public QDialog
{
    Q_OBJECT
public:
    // Files larger than this are not shown (the system's handler still opens them).
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    HistoryView(const QString &historyPath, Prompter &prompter, QWidget *parent = nullptr);

    // What "Open the file" calls; QDesktopServices::openUrl without a call.
    void setFileOpener(std::function<bool(const QUrl &)> opener);
    void openFile(); // "Open the file"
    // Why the table is empty or incomplete; empty when every line was read.
    QString problem() const { return m_problem; }

private:
    void load();

    QString m_path;
    Prompter &m_prompter;
    std::function<bool(const QUrl &)> m_opener;
    QLabel *m_state = nullptr;
    QTableWidget *m_table = nullptr;
    QString m_problem;
    QTimer m_follow;
    std::pair<qint64, QDateTime> m_stamp; // the file's size and time when last read
};
