#pragma once

#include "Prompter.h"
#include "record/HistoryFile.h"
#include "record/PlantRecordTask.h"

#include <QDateTime>
#include <QDialog>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// The project's history.csv as a table, newest run first, led by time, result, label and
// reason; failed and stopped runs marked apart. "Open the file" hands it to the system's
// handler (a spreadsheet). The view follows the file while it is open (a station adds
// lines). With a plant record set (setPlantRecord()) the view can show the
// plant record instead: the runs of a label on every station, newest first, searched off the
// window's thread (at most PlantRecordTask::kLimit). "Search" with a label shows only that
// label's runs, in either source.
class HistoryView : public QDialog
{
    Q_OBJECT
public:
    // Files larger than this are not shown (the system's handler still opens them).
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

    HistoryView(const QString &historyPath, Prompter &prompter, QWidget *parent = nullptr);

    // What "Open the file" calls; QDesktopServices::openUrl without a call.
    void setFileOpener(std::function<bool(const QUrl &)> opener);
    // The plant record's connection string ([plant] record); empty: the project's file only.
    void setPlantRecord(const QString &connection);
    // The job a plant record search runs; PlantRecordTask::search without a call.
    void setPlantSearch(std::function<PlantAnswer(const QString &, const QString &)> search);

    void openFile();                  // "Open the file"
    void search();                    // "Search": the label's runs in the source shown
    void showPlantRecord(bool plant); // "Plant record" / "Project's file"
    bool searching() const { return m_task.isRunning(); }
    // Why the table is empty or incomplete; empty when every line was read.
    QString problem() const { return m_problem; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Line {
        QStringList fields; // in the order of the source's columns
        QString result;     // "OK", "failed", "stopped"
    };
    struct Marked {
        int failed = 0;
        int stopped = 0;
    };
    void load();
    void showFile();
    // The lines in the order shown (the lead columns first); the failed and stopped marked.
    Marked showLines(const std::vector<Line> &lines, const QStringList &columns);

    QString m_path;
    Prompter &m_prompter;
    std::function<bool(const QUrl &)> m_opener;
    std::function<PlantAnswer(const QString &, const QString &)> m_plantSearch;
    QString m_plantRecord;
    PlantRecordTask m_task;
    std::vector<HistoryEntry> m_entries; // the file's, oldest first
    QString m_fileProblem;               // why the file's table is empty or incomplete
    QString m_searched;                  // the label of the last search; empty: every run
    QRadioButton *m_fileSource = nullptr;
    QRadioButton *m_plantSource = nullptr;
    QLineEdit *m_label = nullptr;
    QPushButton *m_search = nullptr;
    QPushButton *m_open = nullptr;
    QLabel *m_state = nullptr;
    QTableWidget *m_table = nullptr;
    QString m_problem;
    QTimer m_follow;
    std::pair<qint64, QDateTime> m_stamp; // the file's size and time when last read
};
