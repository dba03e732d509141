// The configurator's plant record: the "Plant record" dialog and the History view's plant
// record, against a real PostgreSQL server that support/with-plant-database.sh starts for
// this test (PLANT_TEST_CONNECTION; the password only in GATEWAY_PLANT_RECORD_PASSWORD).

#include "GuiScriptedPrompter.h"
#include "HistoryView.h"
#include "Latch.h"
#include "PlantDatabase.h"
#include "PlantRecordDialog.h"
#include "base/TimeText.h"
#include "project/IniFile.h"
#include "project/Projects.h"
#include "project/Workspace.h"
#include "record/PlantConnection.h"
#include "record/PlantRecord.h"
#include "record/RunFacts.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
constexpr int kWaitMs = 15000; // longer than the task's limit

using PlantDatabase::connection;

// Asks Qt's accessibility interface instead of the widget's accessibleName property, because Qt
// falls back to a button's text or a buddy label when that property is empty. This is what a
// screen reader gets.
QString accessibleName(QWidget *widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

// Every text a window shows or tells assistive tools, for the password check.
QStringList windowTexts(QWidget *window)
{
    QStringList texts{window->windowTitle()};
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        texts << accessibleName(widget) << widget->toolTip();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            texts << edit->text();
        if (auto *table = qobject_cast<QTableWidget *>(widget)) {
            // A cell that was never filled has no item and counts as an empty text.
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 0; column < table->columnCount(); ++column)
                    texts << (table->item(row, column) ? table->item(row, column)->text() : "");
        }
    }
    return texts;
}

// Builds a history entry through RunFacts, as a finished run would give it. Two entries with the
// same label are ordered by minutesAgo: 30 is older than 10.
HistoryEntry run(const QString &label, const QString &result, int minutesAgo)
{
    RunFacts facts;
    facts.start = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
    // Cuts the start to a whole minute: 10:42:37 less 30 minutes becomes 10:12:00, and the run
    // ends at 10:12:30.
    facts.start.setTime(QTime(facts.start.time().hour(), facts.start.time().minute(), 0));
    facts.end = facts.start.addSecs(30);
    facts.version = QStringLiteral("Ver. 1.100");
    facts.port = QStringLiteral("/dev/ttyUSB0");
    facts.firmwareWrite = true;
    // A result other than "OK" gives exit code 1 and a reason, so the entry's own result text
    // comes from historyEntry() and not from the argument.
    facts.exitCode = result == QLatin1String("OK") ? 0 : 1;
    facts.reason = facts.exitCode == 0 ? QString() : QStringLiteral("a byte differs");
    facts.label = label;
    // A new id for each run, by which the table's rows are told apart later.
    facts.runId = newRunId();
    return historyEntry(facts);
}
} // namespace

class TestPlantRecordGui : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void testConnection_data();
    void testConnection();
    void cancelledTest();
    void valuesAndPassword();
    void historyShowsThePlantRecord();

private:
    // Shared by all the tests and not cleared between them. A test that counts messages clears it
    // first, and testConnection() needs it still empty.
    ScriptedPrompter m_prompter;
};

// Runs once before the tests; when it fails, QtTest skips them all. The table created here is what
// the "reached" row expects to find.
void TestPlantRecordGui::initTestCase()
{
    if (connection().isEmpty())
        QFAIL("PLANT_TEST_CONNECTION is not set: run this test through "
              "tests/support/with-plant-database.sh (CTest does)");
    QString error;
    PlantRecord record(connection());
    QVERIFY2(record.createTable(&error), qPrintable(error));
}

void TestPlantRecordGui::testConnection_data()
{
    // The port is read from the connection string, so the expected texts fit whatever port the
    // test server was given.
    const QString port = PlantConnection::value(connection(), "PORT");
    QTest::addColumn<QString>("typed");
    // Compared as a beginning. Rows ending in a colon leave out the reason that follows it, which
    // need not be worded the same on every system.
    QTest::addColumn<QString>("state");
    QTest::newRow("reached") << connection()
                             << "Reached: the plant record (server 127.0.0.1:" + port +
                                    ", database plant) answers and has the table device_runs.";
    // The same server and sign-in with another database name, so the failure is the database's and
    // not the network's.
    QTest::newRow("wrong database")
        << QString(connection()).replace("Database=plant", "Database=nosuchdb")
        << "Not reached. Cannot reach the plant record (server 127.0.0.1:" + port +
               ", database nosuchdb): ";
    QTest::newRow("no server on the port")
        << "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=plant;Uid=plant"
        << "Not reached. Cannot reach the plant record (server 127.0.0.1:1, database plant): ";
    QTest::newRow("not a connection string")
        << "Server=db1"
        << "The plant record's connection string is refused: it names no DSN";
    // A single blank counts as no connection string at all, which is a valid choice and no error.
    QTest::newRow("empty") << " "
                           << "No connection string: the runs stay in the project's history "
                              "only.";
}

// "Test connection" answers in plain words without the window waiting, and never shows the
// password, which the connection string does not hold.
void TestPlantRecordGui::testConnection()
{
    QFETCH(QString, typed);
    QFETCH(QString, state);
    PlantRecordDialog dialog({typed}, m_prompter);
    dialog.show();
    auto *test = dialog.findChild<QPushButton *>("PlantRecordTest");
    auto *cancel = dialog.findChild<QPushButton *>("PlantRecordCancelTest");
    test->click();
    // A refused or blank string may be answered within the click itself; such a row passes this
    // block by.
    if (dialog.testing()) { // returned at once: the sign-in runs off the window's thread
        QVERIFY(cancel->isEnabled());
        QVERIFY(!test->isEnabled());
        QVERIFY(dialog.testState().startsWith("Testing the connection to "));
    }
    // The macro keeps the event loop running while it waits, which lets the answer reach the
    // window's thread.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.testing(), kWaitMs);
    QVERIFY2(dialog.testState().startsWith(state), qPrintable(dialog.testState()));
    QCOMPARE(accessibleName(dialog.findChild<QLabel *>("PlantRecordState")), dialog.testState());
    QVERIFY(test->isEnabled());
    QVERIFY(!cancel->isEnabled());
    const QString password = PlantConnection::password();
    // An empty password would be "contained" in every text, so the loop below would fail for the
    // wrong reason.
    QVERIFY(!password.isEmpty());
    for (const QString &text : windowTexts(&dialog))
        QVERIFY2(!text.contains(password), qPrintable(text));
    // The outcome belongs in the state label; no message box may appear for it.
    QVERIFY(m_prompter.shown.empty());
}

// A database that does not answer: "Cancel test" stops waiting at once; the job left
// behind changes nothing when it ends.
void TestPlantRecordGui::cancelledTest()
{
    // Shared with the job by value, because the job is left behind by the cancel and may still use
    // the latch when this function is over.
    auto release = std::make_shared<Latch>();
    PlantRecordDialog dialog({connection()}, m_prompter);
    // Takes the place of the real sign-in and blocks until the latch opens, so the dialog is
    // certain to be testing when Cancel is clicked.
    dialog.setConnectionTest([release](const QString &) {
        release->wait();
        PlantAnswer answer;
        answer.outcome = PlantAnswer::Outcome::Done;
        // A text of its own, which would show in the state if the abandoned job's answer were
        // still taken.
        answer.message = "late answer";
        return answer;
    });
    dialog.show();
    dialog.findChild<QPushButton *>("PlantRecordTest")->click();
    QVERIFY(dialog.testing());
    dialog.findChild<QPushButton *>("PlantRecordCancelTest")->click();
    QVERIFY(!dialog.testing());
    QVERIFY2(dialog.testState().startsWith("Not reached. Cancelled: the plant record (server "),
             qPrintable(dialog.testState()));
    release->open();
    // Gives the released job time to end and its answer time to be delivered; the cancelled state
    // must outlast both.
    QTest::qWait(100);
    QVERIFY(dialog.testState().startsWith("Not reached. Cancelled"));
}

// The dialog's values go to the settings file's [plant] record; a password typed into the
// string is refused, taken out of the box and shown nowhere.
void TestPlantRecordGui::valuesAndPassword()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Workspace workspace;
    // The settings file is found from this folder, so reading and saving stay inside the temporary
    // directory.
    workspace.ExeDir = dir.path();
    QCOMPARE(readPlantRecordValues(workspace).connection, QString());

    // The semicolon is deliberate. In an ODBC string a value in braces runs to the closing brace,
    // so cutting at the first semicolon would leave "et-typed}" in the box; the comparison below
    // expects the string to end at Uid=st.
    const QString secret = "s3cr;et-typed";
    PlantRecordDialog dialog({}, m_prompter);
    dialog.show();
    auto *edit = dialog.findChild<QLineEdit *>("PlantRecordConnection");
    QCOMPARE(accessibleName(edit), QString("Connection string"));
    for (const char *button : {"PlantRecordTest", "PlantRecordCancelTest"})
        QVERIFY(!accessibleName(dialog.findChild<QPushButton *>(button)).isEmpty());
    edit->setText("Driver={PostgreSQL Unicode};Server=db1;Uid=st;PWD={" + secret + "}");
    m_prompter.shown.clear();
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(m_prompter.errors().size(), 1);
    QVERIFY(m_prompter.errors().at(0).contains("it holds a password (PWD=...)"));
    QVERIFY(m_prompter.errors().at(0).contains("It was taken out of the connection string."));
    QCOMPARE(edit->text(), QString("Driver={PostgreSQL Unicode};Server=db1;Uid=st"));
    // Searches for the beginning of the password alone, so a cut-off remainder of it is found as
    // well.
    for (const QString &text : windowTexts(&dialog) + m_prompter.texts())
        QVERIFY2(!text.contains("s3cr"), qPrintable(text));

    m_prompter.shown.clear();
    // The outer blanks are dropped on the way to the file while the one inside the name stays, as
    // the comparisons below expect.
    edit->setText("  DSN=Plant Record  ");
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(m_prompter.shown.empty());
    QString error;
    QVERIFY2(savePlantRecordValues(workspace, dialog.values(), &error), qPrintable(error));
    // Read straight from the file first, then through readPlantRecordValues(), so a mistake made
    // alike in saving and reading would still show.
    QCOMPARE(IniFile(settingsFilePath(workspace)).value("plant", "record"),
             QString("DSN=Plant Record"));
    QCOMPARE(readPlantRecordValues(workspace).connection, QString("DSN=Plant Record"));
}

// The History view shows a label's runs from every station, newest first, marked as in the
// file; the search runs off the window's thread.
void TestPlantRecordGui::historyShowsThePlantRecord()
{
    // Quotation marks, a semicolon and an umlaut have to come through the insert, the search and
    // the state line unchanged.
    const QString label = QStringLiteral("SN \"7\"; Gerät");
    PlantRecord record(connection());
    QString error;
    const HistoryEntry older = run(label, "OK", 30);
    const HistoryEntry newer = run(label, "failed", 10);
    // The third run is the newest of all but has another label, so the two rows expected below
    // prove the filter. The older run goes in first, so plain insertion order would not pass for
    // newest first.
    for (const HistoryEntry &entry : {older, newer, run("another", "OK", 5)})
        QVERIFY2(record.insert(plantRow(entry), &error), qPrintable(error));

    QTemporaryDir dir;
    HistoryView view(dir.filePath("history.csv"), m_prompter);
    view.setPlantRecord(connection());
    view.show();
    auto *plant = view.findChild<QRadioButton *>("HistoryPlantSource");
    QCOMPARE(accessibleName(plant), QString("Plant record"));
    QVERIFY(plant->isEnabled());
    plant->click();
    auto *state = view.findChild<QLabel *>("HistoryState");
    QVERIFY2(state->text().startsWith("The plant record (server 127.0.0.1:"),
             qPrintable(state->text()));
    auto *edit = view.findChild<QLineEdit *>("HistoryLabel");
    QCOMPARE(accessibleName(edit), QString("Label"));
    edit->setText(label);
    view.findChild<QPushButton *>("HistorySearch")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!view.searching(), kWaitMs);
    auto *table = view.findChild<QTableWidget *>("HistoryTable");
    QCOMPARE(table->rowCount(), 2);
    // The database adds station and operator to the columns the history file has.
    const QStringList columns = HistoryFile::columns() + QStringList{"station", "operator"};
    QCOMPARE(table->columnCount(), columns.size());
    // By the header: the view leads with end, result, label and reason.
    const auto column = [&](const QString &name) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c)->text() == name)
                return c;
        return -1;
    };
    const auto cell = [&](int row, const QString &name) {
        return table->item(row, column(name))->text();
    };
    QCOMPARE(cell(0, "run id"), newer.runId);
    QCOMPARE(cell(1, "run id"), older.runId);
    QCOMPARE(cell(0, "start"), newer.start);
    QCOMPARE(cell(0, "label"), label);
    QCOMPARE(cell(0, "station"), plantRow(newer).station);
    QVERIFY(table->item(0, 0)->font().bold()); // failed: marked
    QVERIFY(!table->item(1, 0)->font().bold());
    // Bold type says nothing to a screen reader, so the cell's accessible text must carry the mark
    // in words.
    QCOMPARE(QAccessible::queryAccessibleInterface(table)
                 ->tableInterface()
                 ->cellAt(0, column("result"))
                 ->text(QAccessible::Name),
             QString("failed, not OK"));
    QVERIFY2(state->text().endsWith(": 2 runs of the label \"" + label +
                                    "\", 1 failed, 0 stopped (marked), newest first."),
             qPrintable(state->text()));
    QVERIFY(!view.findChild<QPushButton *>("HistoryOpen")->isEnabled());

    // Back to the project's file, which has no runs yet.
    view.findChild<QRadioButton *>("HistoryFileSource")->click();
    // The same table widget serves both sources; the file in the temporary folder was never
    // written, so switching must empty the two rows.
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(state->text().startsWith("No history yet: "));
    for (const QString &text : windowTexts(&view))
        QVERIFY2(!text.contains(PlantConnection::password()), qPrintable(text));
}

QTEST_MAIN(TestPlantRecordGui)
#include "tst_plantrecord.moc"
