/*
 * Runs a HistoryView over a history file in a temporary folder and checks its table, state line,
 * messages and accessible texts. Lines are mostly added with HistoryFile::append; the tests for a
 * damaged and for an older file write raw bytes themselves. The view is given the same path and is
 * built after that, except where a line added under an open view is the point. The folder, the
 * path and the prompter are shared members that init() renews, so a test must not count on what an
 * earlier one left.
 */
#include "GuiScriptedPrompter.h"
#include "HistoryView.h"
#include "record/HistoryFile.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// The exit code and the reason follow from result: "OK" gives 0 and no reason, anything else gives
// 1 and the verification text. A "stopped" line thus differs from a "failed" one only in its
// result, which is what the view has to go by when it counts and marks them.
HistoryEntry entry(const QString &start, const QString &result, const QString &label)
{
    HistoryEntry line;
    line.start = start;
    line.end = start;
    line.version = "1.0";
    line.port = "/dev/ttyUSB0";
    line.job = "update";
    line.firmwareWrite = line.firmwareRead = line.projectWrite = line.projectRead = "yes";
    line.result = result;
    line.exitCode = result == "OK" ? "0" : "1";
    line.reason = result == "OK" ? "" : "Verification failed at address 0x004081";
    line.label = label;
    return line;
}

// The column the view shows under name.
int column(const QString &name)
{
    // The expected order is rebuilt here and not asked of the view: four leading columns, then the
    // rest in file order. A change to the view's order has to be made here too. The four names
    // must exist in HistoryFile::columns(), as indexOf() gives -1 for a missing one and at()
    // accepts no such index.
    const QList<int> lead{int(HistoryFile::columns().indexOf("end")),
                          int(HistoryFile::columns().indexOf("result")),
                          int(HistoryFile::columns().indexOf("label")),
                          int(HistoryFile::columns().indexOf("reason"))};
    QStringList shown;
    for (int index : lead)
        shown << HistoryFile::columns().at(index);
    for (const QString &other : HistoryFile::columns())
        if (!shown.contains(other))
            shown << other;
    // An unknown name gives -1, for which the table has no item, so cell() answers "<no cell>".
    return int(shown.indexOf(name));
}
} // namespace

class TestHistoryView : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function and again before each data row, so both rows
    // of opensWithTheSystemsHandler start without a history.
    void init();
    void newestFirstFailedMarked();
    void opensWithTheSystemsHandler_data();
    void opensWithTheSystemsHandler();
    void noHistoryYet();
    void damagedFile();
    void searchByLabel();
    void olderHeaderContinued();

private:
    QString cell(HistoryView &view, int row, const QString &name);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    ScriptedPrompter m_prompter;
};

void TestHistoryView::init()
{
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder and the
    // history in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = QDir::toNativeSeparators(m_dir->filePath("history.csv"));
    // Drops the messages of the test before; several tests require that none, or exactly one
    // error, was shown.
    m_prompter = ScriptedPrompter();
}

QString TestHistoryView::cell(HistoryView &view, int row, const QString &name)
{
    QTableWidgetItem *item =
        view.findChild<QTableWidget *>("HistoryTable")->item(row, column(name));
    // A missing item gets a text of its own, so that it cannot pass for an empty cell where a test
    // expects one.
    return item ? item->text() : QStringLiteral("<no cell>");
}

void TestHistoryView::newestFirstFailedMarked()
{
    QString error;
    // Appended oldest first, so the view has to turn the order round: SN-3, written last, is
    // expected in row 0.
    for (const HistoryEntry &line :
         {entry("2026-12-16T08:00:00+01:00", "OK", "SN-1"),
          entry("2026-12-16T08:05:00+01:00", "failed", QString::fromUtf8("SN-2 \u00e4")),
          entry("2026-12-16T08:10:00+01:00", "OK", "SN-3")})
        QVERIFY2(HistoryFile::append(m_path, line, &error), qPrintable(error));
    HistoryView view(m_path, m_prompter);
    view.show();
    auto *table = view.findChild<QTableWidget *>("HistoryTable");
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(cell(view, 0, "label"), QString("SN-3"));
    QCOMPARE(cell(view, 1, "label"), QString::fromUtf8("SN-2 \u00e4"));
    QCOMPARE(cell(view, 2, "label"), QString("SN-1"));
    QCOMPARE(cell(view, 1, "reason"), QString("Verification failed at address 0x004081"));
    // The failed line is marked, also for a screen reader; the others are not.
    QVERIFY(table->item(1, 0)->font().bold());
    QVERIFY(!table->item(0, 0)->font().bold());
    QAccessibleInterface *access = QAccessible::queryAccessibleInterface(table);
    QCOMPARE(access->tableInterface()->cellAt(1, column("result"))->text(QAccessible::Name),
             QString("failed, not OK"));
    QCOMPARE(access->tableInterface()->cellAt(0, column("result"))->text(QAccessible::Name),
             QString("OK"));
    QCOMPARE(access->text(QAccessible::Name), QString("Runs, newest first"));
    QVERIFY(view.problem().isEmpty());
    QCOMPARE(view.findChild<QLabel *>("HistoryState")->text(),
             m_path + ": 3 runs, 1 failed, 0 stopped (marked), newest first.");
    // Led by time, result, label and reason.
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("end"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("result"));
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QString("label"));
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QString("reason"));

    // A stopped run is told apart from a failed one; a line added while the view is open
    // shows.
    QVERIFY2(
        HistoryFile::append(m_path, entry("2026-12-16T08:15:00+01:00", "stopped", "SN-4"), &error),
        qPrintable(error));
    // The view notices the new line only while events are processed, so this polls for up to 5
    // seconds. The new run takes row 0 and moves the failed one from row 1 to row 2.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 4, 5000);
    QCOMPARE(cell(view, 0, "label"), QString("SN-4"));
    QCOMPARE(access->tableInterface()->cellAt(0, column("result"))->text(QAccessible::Name),
             QString("stopped before the end, not OK"));
    // Bold stands for failed and italic for stopped, so the row must have the one without the
    // other.
    QVERIFY(!table->item(0, 0)->font().bold());
    QVERIFY(table->item(0, 0)->font().italic());
    QCOMPARE(view.findChild<QLabel *>("HistoryState")->text(),
             m_path + ": 4 runs, 1 failed, 1 stopped (marked), newest first.");
}

void TestHistoryView::opensWithTheSystemsHandler_data()
{
    QTest::addColumn<bool>("handled");
    QTest::newRow("a spreadsheet opens it") << true;
    QTest::newRow("no program for .csv") << false;
}

void TestHistoryView::opensWithTheSystemsHandler()
{
    QFETCH(bool, handled);
    QString error;
    QVERIFY(HistoryFile::append(m_path, entry("2026-12-16T08:00:00+01:00", "OK", ""), &error));
    HistoryView view(m_path, m_prompter);
    QList<QUrl> opened;
    // Takes the place of the system's handler, so no program is started; it records the URL and
    // answers as the data row says.
    view.setFileOpener([&opened, handled](const QUrl &url) {
        opened << url;
        return handled;
    });
    QTest::mouseClick(view.findChild<QPushButton *>("HistoryOpen"), Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(m_path)});
    // A handler that reports failure must lead to an error naming the file, and success must stay
    // silent.
    if (handled)
        QVERIFY(m_prompter.shown.empty());
    else
        QVERIFY2(m_prompter.errors().value(0).contains(m_path),
                 qPrintable(m_prompter.texts().join('\n')));
}

void TestHistoryView::noHistoryYet()
{
    // init() made only the folder, so there is no file at m_path.
    HistoryView view(m_path, m_prompter);
    QCOMPARE(view.findChild<QTableWidget *>("HistoryTable")->rowCount(), 0);
    QVERIFY(
        view.findChild<QLabel *>("HistoryState")->text().startsWith("No history yet: " + m_path));
    bool called = false;
    // The assignment notes the call and also returns true, so the error expected below cannot come
    // from a failing opener.
    view.setFileOpener([&called](const QUrl &) { return called = true; });
    view.openFile();
    QVERIFY(!called);
    QCOMPARE(m_prompter.errors().size(), 1);
}

void TestHistoryView::damagedFile()
{
    QString error;
    QVERIFY(HistoryFile::append(m_path, entry("2026-12-16T08:00:00+01:00", "OK", "SN-1"), &error));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::Append));
    // The quote is never closed, so the line end counts as part of the field and the record has no
    // end. The sound line before it must still show.
    QVERIFY(file.write("\"an unterminated quote,\r\n") > 0);
    // Closing flushes the buffered bytes, so the view reads the damaged end too.
    file.close();
    HistoryView view(m_path, m_prompter);
    QCOMPARE(view.findChild<QTableWidget *>("HistoryTable")->rowCount(), 1);
    QCOMPARE(cell(view, 0, "label"), QString("SN-1"));
    QVERIFY2(view.problem().startsWith("The history " + m_path + " is damaged ("),
             qPrintable(view.problem()));
}

// "Search" with a label shows that label's lines of the file, exactly as typed; without a
// plant record the plant record cannot be chosen.
void TestHistoryView::searchByLabel()
{
    QString error;
    // Quotes, a semicolon and a non-ASCII letter have to survive both the writing to the file and
    // the comparison with the typed text.
    const QString label = QString::fromUtf8("SN \"2\"; \u00e4");
    for (const HistoryEntry &line : {entry("2026-12-16T08:00:00+01:00", "OK", label),
                                     entry("2026-12-16T08:05:00+01:00", "OK", "SN-2"),
                                     entry("2026-12-16T08:10:00+01:00", "failed", label)})
        QVERIFY2(HistoryFile::append(m_path, line, &error), qPrintable(error));
    HistoryView view(m_path, m_prompter);
    view.setPlantRecord(QString());
    view.show();
    auto *plant = view.findChild<QRadioButton *>("HistoryPlantSource");
    QVERIFY(!plant->isEnabled());
    QVERIFY(!plant->toolTip().isEmpty());
    auto *edit = view.findChild<QLineEdit *>("HistoryLabel");
    QCOMPARE(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name),
             QString("Label"));
    auto *table = view.findChild<QTableWidget *>("HistoryTable");
    auto *state = view.findChild<QLabel *>("HistoryState");
    edit->setText(label);
    QTest::keyClick(edit, Qt::Key_Return); // searches; the view stays open
    QVERIFY(view.isVisible());
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(cell(view, 0, "start"), QString("2026-12-16T08:10:00+01:00"));
    QCOMPARE(cell(view, 1, "label"), label);
    QCOMPARE(state->text(), m_path + ": 2 runs of the label \"" + label +
                                "\", 1 failed, 0 stopped (marked), newest first.");
    // "SN" begins all three labels yet finds nothing: a label has to match as a whole.
    edit->setText("SN");
    view.findChild<QPushButton *>("HistorySearch")->click();
    QCOMPARE(table->rowCount(), 0);
    // An empty label lifts the filter, so the three runs are back.
    edit->clear();
    view.search();
    QCOMPARE(table->rowCount(), 3);
    QVERIFY(m_prompter.shown.empty());
}

// A history made before the block columns, continued by a changed-only run: both lines
// show, the older one without block counts.
void TestHistoryView::olderHeaderContinued()
{
    const HistoryEntry old = entry("2026-12-16T08:00:00+01:00", "OK", "SN-1");
    // Built by hand, as append() is to meet a file it did not start: a UTF-8 byte order mark, then
    // a header and a line both cut to the first kFirstColumnCount columns.
    const QByteArray before =
        "\xEF\xBB\xBF" +
        HistoryFile::formatLine(HistoryFile::columns().mid(0, HistoryFile::kFirstColumnCount)) +
        "\r\n" +
        HistoryFile::formatLine(HistoryFile::fields(old).mid(0, HistoryFile::kFirstColumnCount)) +
        "\r\n";
    {
        // The block closes the file before append() opens it.
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    HistoryEntry changed = entry("2026-12-16T08:05:00+01:00", "OK", "SN-2");
    changed.blocksWritten = "1";
    changed.blocksAlreadyRight = "1151";
    QString error;
    QVERIFY2(HistoryFile::append(m_path, changed, &error), qPrintable(error));
    HistoryView view(m_path, m_prompter);
    QCOMPARE(view.findChild<QTableWidget *>("HistoryTable")->rowCount(), 2);
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QCOMPARE(cell(view, 0, "blocks written"), QString("1"));
    QCOMPARE(cell(view, 0, "blocks already right"), QString("1151"));
    QCOMPARE(cell(view, 1, "label"), QString("SN-1"));
    // The older line has no such field, yet the cell must exist and be empty; a missing one would
    // read "<no cell>".
    QCOMPARE(cell(view, 1, "blocks written"), QString());
}

// The Q_OBJECT class is defined in this source file, so its moc output has to be included below
// the class.
QTEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
