/*
 * Drives the communication settings dialog as a user would and compares what it shows, which
 * messages appear and what ends up in pargen.xml. Before each test function or data row the
 * fixture builds a fresh temporary project, a prompter and a dialog. A test may write the XML file
 * first, then passes a script to show(), which queues it in the prompter and has the dialog
 * executed; the script types and clicks while the dialog is up. Afterwards the test reads the
 * result, the recorded messages and the file. One dialog object serves several showings within a
 * test, so reloading between showings is tested too.
 */
#include "TFpargen.h"
#include "TestFiles.h"

#include "../unit/FileSizeLimit.h"
#include "AccessibleView.h"
#include "GuiScriptedPrompter.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

// Arguments follow the order of the XML elements, with each baud rate directly after its ID.
// shownEntries() puts both list positions last instead, so document("5", "10", "6", "7", "8", "1")
// is shown as 5, 6, 7, 8, 10, 1.
QByteArray document(const QByteArray &id, const QByteArray &proBaud, const QByteArray &in,
                    const QByteArray &out, const QByteArray &dnetId, const QByteArray &dnetBaud)
{
    return pargenDocument({id, proBaud, in, out, dnetId, dnetBaud});
}

// What the dialog shows: the four boxes, then the two list positions.
QStringList shownEntries(const QDialog &dialog)
{
    // The lists are reported by position and not by text, because the position is what the file
    // stores; -1 stands for no selected entry.
    QStringList shown;
    for (const char *name : {"E_Pro_ID", "E_Pro_IN", "E_Pro_Out", "E_DNET_ID"})
        shown << dialog.findChild<QLineEdit *>(QLatin1String(name))->text();
    for (const char *name : {"CB_Pro_Baud", "CB_DNET_Baud"})
        shown << QString::number(
            dialog.findChild<QComboBox *>(QLatin1String(name))->currentIndex());
    return shown;
}

// Replaces the whole content of a box by key events, so the edit's own key handling takes part. An
// empty text leaves the box empty after the Delete, which the "id empty" row relies on. A failed
// QVERIFY here returns from this helper only, not from the calling script.
void type(QDialog &dialog, const char *box, const QString &text)
{
    auto *edit = dialog.findChild<QLineEdit *>(QLatin1String(box));
    QVERIFY(edit);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// The click is handled before this returns, so a script can look at the dialog's visibility,
// result and focus on its next line.
void clickOk(QDialog &dialog)
{
    dialog.findChild<QPushButton *>(QStringLiteral("bitbtn1"))->click();
}

} // namespace

class TestTFpargen : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the file or messages of another.
    void init();
    void layout();
    void defaultsWithoutFile();
    void validation_data();
    void validation();
    void messagesFollowOneByOne();
    void savesTextsAsTyped();
    void loads_data();
    void loads();
    void typedDeviceNetBaudRate_data();
    void typedDeviceNetBaudRate();
    void cancelWritesNothing();
    void failedSaveKeepsDialogAndFile();
    void accessibleNames();
    void accessibleChoice_data();
    void accessibleChoice();
    void keyboard();

private:
    // Shows the dialog once; the script types and clicks, the result is the dialog's.
    int show(const std::function<void(QDialog &)> &script);

    // Owns the project folder on disk; replacing or destroying the object removes the folder with
    // its content.
    std::unique_ptr<QTemporaryDir> m_dir;
    Workspace m_workspace;
    // Holds the queued dialog scripts and records the messages the dialog raises. Its shown list
    // is cleared where a test wants to count only the messages of a later showing.
    ScriptedPrompter m_prompter;
    // Declared last so that it is destroyed first, before the workspace and the prompter it was
    // constructed with.
    std::unique_ptr<TFpargen> m_dialog;
};

void TestTFpargen::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Assigning a new value drops every setting of the previous row, not just the four set below.
    m_workspace = Workspace();
    m_workspace.ProjectsDir = m_dir->path();
    m_workspace.ProjectName = QStringLiteral("Plant2");
    m_workspace.ProjectDir = m_dir->filePath(QStringLiteral("Plant2"));
    // Only the path is set and no file is created, so a test starts without pargen.xml unless it
    // writes one.
    m_workspace.PargenPath = m_workspace.ProjectDir + QStringLiteral("/pargen.xml");
    // The folder has to exist for a save to succeed; failedSaveKeepsDialogAndFile() removes it
    // again to provoke the error.
    QVERIFY(QDir().mkpath(m_workspace.ProjectDir));
    m_prompter = ScriptedPrompter();
    m_dialog = std::make_unique<TFpargen>(m_workspace, m_prompter);
}

// Queues the script and then executes the dialog, which runs it. A dialog that was not accepted by
// the end of its script yields Rejected, and that is how tests recognise refused input.
int TestTFpargen::show(const std::function<void(QDialog &)> &script)
{
    // The wrapper exists because QVERIFY and QCOMPARE leave a function with a plain return, so
    // scripts must return void while the prompter wants a result. For the same reason a failed
    // check ends only the script; the test function goes on after show().
    m_prompter.dialogScripts.push_back([script](QDialog &dialog) {
        script(dialog);
        return dialog.result();
    });
    return m_prompter.execDialog(*m_dialog);
}

void TestTFpargen::layout()
{
    show([](QDialog &dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("SET COMMUNICATION"));
        QCOMPARE(dialog.size(), QSize(250, 271));
        QVERIFY(dialog.windowFlags().testFlag(Qt::Tool));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));

        // Geometries are relative to the parent, which is why E_Pro_ID and E_DNET_ID have the same
        // rectangle in different group boxes. Checking the parent's name is what tells the two
        // apart.
        const struct {
            const char *name;
            const char *parent;
            QRect geometry;
        } controls[] = {
            {"GroupBox2", "TFpargen", {8, 10, 233, 127}},
            {"E_Pro_ID", "GroupBox2", {80, 16, 145, 21}},
            {"CB_Pro_Baud", "GroupBox2", {80, 40, 145, 21}},
            {"E_Pro_IN", "GroupBox2", {80, 64, 145, 21}},
            {"E_Pro_Out", "GroupBox2", {80, 88, 145, 21}},
            {"GroupBox1", "TFpargen", {8, 146, 233, 71}},
            {"E_DNET_ID", "GroupBox1", {80, 16, 145, 21}},
            {"CB_DNET_Baud", "GroupBox1", {80, 40, 145, 21}},
            {"bitbtn1", "TFpargen", {36, 235, 77, 23}},
            {"bitbtn2", "TFpargen", {140, 235, 77, 23}},
        };
        for (const auto &control : controls) {
            const auto *widget = dialog.findChild<QWidget *>(QLatin1String(control.name));
            QVERIFY2(widget, control.name);
            QCOMPARE(widget->parentWidget()->objectName(), QLatin1String(control.parent));
            QCOMPARE(widget->geometry(), control.geometry);
        }
        QCOMPARE(dialog.findChild<QGroupBox *>(QStringLiteral("GroupBox2"))->title(),
                 QStringLiteral(" PROFIBUS "));
        QCOMPARE(dialog.findChild<QGroupBox *>(QStringLiteral("GroupBox1"))->title(),
                 QStringLiteral(" DeviceNet "));

        // Label3 and Label1 agree in text and position, so the buddy is the value that ties each
        // to its own network. The buddy is also what links a label to its control for keyboard and
        // assistive use.
        const struct {
            const char *label;
            const char *text;
            QPoint at;
            const char *buddy;
        } labels[] = {
            {"Label3", "ID Dev.", {8, 24}, "E_Pro_ID"},
            {"Label4", "Baud rate", {8, 48}, "CB_Pro_Baud"},
            {"Label8", "N Byte IN", {8, 72}, "E_Pro_IN"},
            {"Label9", "N Byte OUT", {8, 96}, "E_Pro_Out"},
            {"Label1", "ID Dev.", {8, 24}, "E_DNET_ID"},
            {"Label2", "Baud rate", {8, 48}, "CB_DNET_Baud"},
        };
        for (const auto &label : labels) {
            const auto *widget = dialog.findChild<QLabel *>(QLatin1String(label.label));
            QVERIFY2(widget, label.label);
            QCOMPARE(widget->text(), QLatin1String(label.text));
            QCOMPARE(widget->pos(), label.at);
            QVERIFY(widget->buddy());
            QCOMPARE(widget->buddy()->objectName(), QLatin1String(label.buddy));
        }

        // The list is disabled, so its position comes from the default or from the file, not from
        // the user.
        const auto *proBaud = dialog.findChild<QComboBox *>(QStringLiteral("CB_Pro_Baud"));
        QVERIFY(!proBaud->isEnabled());
        QVERIFY(!proBaud->isEditable());
        QStringList items;
        for (int i = 0; i < proBaud->count(); ++i)
            items << proBaud->itemText(i);
        // The order matters as much as the texts, since the file stores positions: 0 is "9600", 9
        // is "12M" and 10 is "Auto Baudrate". Inserting or moving an entry would change the
        // meaning of saved files.
        QCOMPARE(items, (QStringList{"9600", "19200", "45.45K", "93.75K", "187.5K", "500K", "1.5M",
                                     "3.0M", "6.0M", "12M", "Auto Baudrate"}));
        const auto *dnetBaud = dialog.findChild<QComboBox *>(QStringLiteral("CB_DNET_Baud"));
        QVERIFY(dnetBaud->isEnabled());
        QVERIFY(dnetBaud->isEditable());
        items.clear();
        for (int i = 0; i < dnetBaud->count(); ++i)
            items << dnetBaud->itemText(i);
        // Stored by position as well: 0, 1 and 2. The list is editable, so a text that matches
        // none of these is possible and is saved as -1.
        QCOMPARE(items, (QStringList{"125K", "250K", "500K"}));
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("bitbtn1"))->text(),
                 QStringLiteral("OK"));
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("bitbtn2"))->text(),
                 QStringLiteral("Cancel"));
    });
}

// A missing file is a normal start and raises no message. Pressing OK at once writes the defaults,
// position 10 being "Auto Baudrate" and position 2 being "500K".
void TestTFpargen::defaultsWithoutFile()
{
    const int result = show([](QDialog &dialog) {
        QCOMPARE(shownEntries(dialog), (QStringList{"20", "20", "20", "10", "10", "2"}));
        QCOMPARE(dialog.findChild<QComboBox *>(QStringLiteral("CB_Pro_Baud"))->currentText(),
                 QStringLiteral("Auto Baudrate"));
        QCOMPARE(dialog.findChild<QComboBox *>(QStringLiteral("CB_DNET_Baud"))->currentText(),
                 QStringLiteral("500K"));
        clickOk(dialog);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(m_prompter.texts(), QStringList());
    QCOMPARE(readAll(m_workspace.PargenPath), kDefaultPargen);
}

void TestTFpargen::validation_data()
{
    QTest::addColumn<QStringList>("typed"); // E_Pro_ID, E_Pro_IN, E_Pro_Out, E_DNET_ID
    QTest::addColumn<QString>("message");   // empty: accepted

    // The blank at the end belongs to the message, because validation() compares the whole text
    // exactly.
    const QString id = QStringLiteral("Error!! The PROFIBUS Device ID must be between 1 and 125. ");
    const QString in = QStringLiteral("Error!! The PROFIBUS Byte IN must be between 0 and 244. ");
    const QString out = QStringLiteral("Error!! The PROFIBUS Byte OUT must be between 0 and 244. ");
    const QString dnet =
        QStringLiteral("Error!! The DeviceNet Device ID must be between 0 and 63. ");

    // The ID rows sit on both sides of each limit: 0 and 126 are refused, 1 and 125 accepted. The
    // other boxes keep valid values so that only the tested one can cause the message.
    QTest::newRow("id 0") << QStringList{"0", "20", "20", "10"} << id;
    QTest::newRow("id 1") << QStringList{"1", "20", "20", "10"} << QString();
    QTest::newRow("id 125") << QStringList{"125", "20", "20", "10"} << QString();
    QTest::newRow("id 126") << QStringList{"126", "20", "20", "10"} << id;
    QTest::newRow("id empty") << QStringList{"", "20", "20", "10"} << id;
    QTest::newRow("id letters") << QStringList{"abc", "20", "20", "10"} << id;
    // A trailing blank makes the number invalid, whereas savesTextsAsTyped() shows that leading
    // blanks are accepted.
    QTest::newRow("id trailing blank") << QStringList{"20 ", "20", "20", "10"} << id;
    QTest::newRow("in 0, out 244") << QStringList{"20", "0", "244", "10"} << QString();
    QTest::newRow("in 245") << QStringList{"20", "245", "20", "10"} << in;
    QTest::newRow("in -1") << QStringList{"20", "-1", "20", "10"} << in;
    QTest::newRow("out 245") << QStringList{"20", "20", "245", "10"} << out;
    QTest::newRow("out letters") << QStringList{"20", "20", "x", "10"} << out;
    QTest::newRow("dnet 0") << QStringList{"20", "20", "20", "0"} << QString();
    QTest::newRow("dnet 63") << QStringList{"20", "20", "20", "63"} << QString();
    QTest::newRow("dnet 64") << QStringList{"20", "20", "20", "64"} << dnet;
    QTest::newRow("dnet empty") << QStringList{"20", "20", "20", ""} << dnet;
    // Hexadecimal with the prefixes $, 0x and x is accepted. The values are 125, 244, 0 and 63, so
    // each lies exactly on a limit of its range.
    QTest::newRow("hex forms in range") << QStringList{"$7D", "0xF4", "x0", "$3F"} << QString();
    // Boxes are checked in the order PROFIBUS ID, Byte IN, Byte OUT, DeviceNet ID, and checking
    // stops at the first bad one. Four bad values therefore give one message, about the ID.
    QTest::newRow("all bad: first only") << QStringList{"0", "-1", "245", "64"} << id;
    QTest::newRow("out and dnet bad: out") << QStringList{"20", "20", "999", "99"} << out;
}

void TestTFpargen::validation()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, message);
    const int result = show([&typed, &message](QDialog &dialog) {
        type(dialog, "E_Pro_ID", typed.at(0));
        type(dialog, "E_Pro_IN", typed.at(1));
        type(dialog, "E_Pro_Out", typed.at(2));
        type(dialog, "E_DNET_ID", typed.at(3));
        clickOk(dialog);
        // The dialog must close exactly when it accepts: still open after an accepted OK is as
        // wrong as closed after a refused one.
        QVERIFY(dialog.isVisible() == (dialog.result() != QDialog::Accepted));
        if (message.isEmpty())
            return;
        // The focus goes back to the value that was wrong, selected to be typed over.
        const QStringList topics{"PROFIBUS Device ID", "PROFIBUS Byte IN", "PROFIBUS Byte OUT",
                                 "DeviceNet Device ID"};
        const QStringList boxes{"E_Pro_ID", "E_Pro_IN", "E_Pro_Out", "E_DNET_ID"};
        // Finds the faulty box from the message, as topics and boxes share their index. The Byte
        // IN message does not contain "PROFIBUS Device ID", so the search moves on and stops at 1,
        // E_Pro_IN. Each non-empty message in the data must contain one of the topics, or at()
        // runs past the end of the list.
        int wrong = 0;
        while (!message.contains(topics.at(wrong)))
            ++wrong;
        auto *box = dialog.findChild<QLineEdit *>(boxes.at(wrong));
        // Asks the dialog for its focus widget, which is known even if the test window is not the
        // active one.
        QCOMPARE(dialog.focusWidget(), box);
        QCOMPARE(box->selectedText(), typed.at(wrong));
    });
    if (message.isEmpty()) {
        QCOMPARE(m_prompter.texts(), QStringList());
        QCOMPARE(result, int(QDialog::Accepted));
        // Compares with the typed text and not with its number, so the hexadecimal row expects $7D
        // in the file, not 125.
        QVERIFY(readAll(m_workspace.PargenPath)
                    .startsWith("<Par_Gen><PROFI_ID>" + typed.at(0).toLatin1() + "</PROFI_ID>"));
    } else {
        // Comparing the complete list also proves that no second message followed. A refused OK
        // must not create the file either.
        QCOMPARE(m_prompter.errors(), QStringList{message});
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!QFile::exists(m_workspace.PargenPath));
    }
}

// Presses OK three times in one showing. The first reports only Byte IN 300 although the DeviceNet
// ID 99 is bad too, the second reports the 99, and the third saves. It also shows that a refused
// OK leaves the dialog usable.
void TestTFpargen::messagesFollowOneByOne()
{
    QVERIFY(writeFile(m_workspace.PargenPath, kDefaultPargen));
    show([](QDialog &dialog) {
        type(dialog, "E_Pro_IN", QStringLiteral("300"));
        type(dialog, "E_DNET_ID", QStringLiteral("99"));
        clickOk(dialog);
        type(dialog, "E_Pro_IN", QStringLiteral("30"));
        clickOk(dialog);
        type(dialog, "E_DNET_ID", QStringLiteral("9"));
        clickOk(dialog);
    });
    QCOMPARE(m_prompter.errors(),
             (QStringList{"Error!! The PROFIBUS Byte IN must be between 0 and 244. ",
                          "Error!! The DeviceNet Device ID must be between 0 and 63. "}));
    QCOMPARE(readAll(m_workspace.PargenPath), document("20", "10", "30", "20", "9", "2"));
}

// Validation reads the texts as 7, 20, 1 and 0, all within range, but the file receives the
// characters as typed, including leading zeros, blanks and signs.
void TestTFpargen::savesTextsAsTyped()
{
    const int result = show([](QDialog &dialog) {
        type(dialog, "E_Pro_ID", QStringLiteral("007"));
        type(dialog, "E_Pro_IN", QStringLiteral("$14"));
        type(dialog, "E_Pro_Out", QStringLiteral("  +0x1"));
        type(dialog, "E_DNET_ID", QStringLiteral("-0"));
        clickOk(dialog);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(readAll(m_workspace.PargenPath), document("007", "10", "$14", "  +0x1", "-0", "2"));
    // The next showing reads them back as they are.
    show([](QDialog &dialog) {
        QCOMPARE(shownEntries(dialog), (QStringList{"007", "$14", "  +0x1", "-0", "10", "2"}));
    });
}

void TestTFpargen::loads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("shown"); // as shownEntries()
    // A %1 stands for the path of the file, which is known only when the row runs. The text needs
    // to match only the beginning of the message.
    QTest::addColumn<QString>("error");     // the one error box, or empty
    // Left empty where the second showing with OK is to be skipped.
    QTest::addColumn<QByteArray>("saved");  // what OK then writes

    // Elements are found by name in any order, and attributes and unknown elements are ignored.
    // With two PROFI_ID elements the first one, 9, counts. Saving writes the plain document
    // without the extras.
    QTest::newRow("other order, extras")
        << QByteArray("<Par_Gen v=\"1\"><DNET_BAUD>0</DNET_BAUD><X>1</X><PROFI_NB_OUT a=\"b\">7"
                      "</PROFI_NB_OUT><DNET_DEV_ID>3</DNET_DEV_ID><PROFI_ID>9</PROFI_ID>"
                      "<PROFI_ID>8</PROFI_ID><PROFI_BAUD>4</PROFI_BAUD><PROFI_NB_IN>6"
                      "</PROFI_NB_IN></Par_Gen>")
        << QStringList{"9", "6", "7", "3", "4", "0"} << QString()
        << document("9", "4", "6", "7", "3", "0");
    // Position 13 is beyond the 11 PROFIBUS entries and 5 beyond the 3 DeviceNet entries. Both
    // lists then show no selection, without a message, and OK writes -1 for each.
    QTest::newRow("lists outside their range")
        << document("20", "13", "20", "20", "10", "5")
        << QStringList{"20", "20", "20", "10", "-1", "-1"} << QString()
        << document("20", "-1", "20", "20", "10", "-1");
    // Range checks belong to OK, not to loading, so 0, 999 and abc appear as they are. The lists
    // do need integers, and "$1" is read as position 1. OK would refuse these boxes, hence no
    // saved document.
    QTest::newRow("boxes shown without range test")
        << document("0", "-1", "999", "abc", " 1", "$1")
        << QStringList{"0", "999", "abc", " 1", "-1", "1"} << QString() << QByteArray();
    // Values are applied one after another until the first error. The ID 5 is already in its box
    // when 7a fails, and everything after it keeps its default, so OK saves a mixture of both.
    QTest::newRow("baud rate not an integer")
        << document("5", "7a", "1", "1", "1", "1") << QStringList{"5", "20", "20", "10", "10", "2"}
        << "'7a' is not a valid integer value" << document("5", "10", "20", "20", "10", "2");
    // Reading stops at the missing PROFI_NB_OUT. ID, baud rate and Byte IN are taken from the
    // file, while the DeviceNet values stay at 10 and 2 although the file has both elements.
    QTest::newRow("element missing")
        << QByteArray("<Par_Gen><PROFI_ID>5</PROFI_ID><PROFI_BAUD>1</PROFI_BAUD><PROFI_NB_IN>1"
                      "</PROFI_NB_IN><DNET_DEV_ID>1</DNET_DEV_ID><DNET_BAUD>1</DNET_BAUD>"
                      "</Par_Gen>")
        << QStringList{"5", "1", "20", "10", "1", "2"}
        << "Error!! The element PROFI_NB_OUT is missing in \"%1\"." << QByteArray();
    QTest::newRow("declaration first")
        << "<?xml version=\"1.0\"?>" + document("5", "1", "1", "1", "1", "1")
        << QStringList{"20", "20", "20", "10", "10", "2"}
        << "Error!! The first top-level node of \"%1\" is not the element Par_Gen (found an XML "
           "declaration)."
        << kDefaultPargen;
    // Unlike a bad value, a syntax error takes nothing from the file: the ID 5 comes before the
    // error but the box still shows 20.
    QTest::newRow("not well-formed: OK saves a new document")
        << QByteArray("<Par_Gen><PROFI_ID>5</PROFI_ID>")
        << QStringList{"20", "20", "20", "10", "10", "2"}
        << "Error!! \"%1\" is not well-formed XML: " << kDefaultPargen;
    // The document type declaration itself is refused, so the entity is not expanded into the ID
    // box.
    QTest::newRow("external entity")
        << QByteArray("<!DOCTYPE Par_Gen [<!ENTITY e SYSTEM \"/etc/passwd\">]><Par_Gen>"
                      "<PROFI_ID>&e;</PROFI_ID></Par_Gen>")
        << QStringList{"20", "20", "20", "10", "10", "2"}
        << "Error!! \"%1\" holds a document type declaration" << QByteArray();
    // Each tag has 9 bytes, 900000 in all, which stays below the limit of 1048576 bytes. The row
    // therefore reaches the depth limit and not the size limit.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<Par_Gen>";
    QTest::newRow("100000 nested elements")
        << deep << QStringList{"20", "20", "20", "10", "10", "2"}
        << "Error!! \"%1\" nests elements deeper than" << QByteArray();
    QTest::newRow("10 MB element text")
        << "<Par_Gen><PROFI_ID>" + QByteArray(10 * 1024 * 1024, '1') + "</PROFI_ID></Par_Gen>"
        << QStringList{"20", "20", "20", "10", "10", "2"}
        << "Error!! \"%1\" is larger than 1048576 bytes" << QByteArray();
    // The explicit length keeps the NUL byte in the middle; without it the array would end after
    // the first byte.
    QTest::newRow("NUL and non-ASCII bytes")
        << QByteArray("<Par_Gen><PROFI_ID>") + QByteArray("\xff\0\x80", 3) + "</PROFI_ID></Par_Gen>"
        << QStringList{"20", "20", "20", "10", "10", "2"}
        << "Error!! \"%1\" is not well-formed XML: " << QByteArray();
}

void TestTFpargen::loads()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, shown);
    QFETCH(QString, error);
    QFETCH(QByteArray, saved);
    QVERIFY(writeFile(m_workspace.PargenPath, file));

    show([&shown](QDialog &dialog) { QCOMPARE(shownEntries(dialog), shown); });
    if (error.isEmpty()) {
        QCOMPARE(m_prompter.texts(), QStringList());
    } else {
        QCOMPARE(m_prompter.errors().size(), 1);
        // The path is filled in only where the text has a place for it, since arg() warns about a
        // string without a marker.
        const QString expected = error.contains(QLatin1String("%1"))
                                     ? error.arg(QDir::toNativeSeparators(m_workspace.PargenPath))
                                     : error;
        QVERIFY2(m_prompter.errors().constFirst().startsWith(expected),
                 qPrintable(m_prompter.errors().constFirst()));
    }
    QCOMPARE(readAll(m_workspace.PargenPath), file); // showing writes nothing

    if (!saved.isEmpty()) {
        m_prompter.shown.clear();
        // Shows the same dialog again with the unchanged file and only presses OK, so the saved
        // document reveals which values were loaded and which stayed at their defaults.
        const int result = show([](QDialog &dialog) { clickOk(dialog); });
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(readAll(m_workspace.PargenPath), saved);
    }
}

void TestTFpargen::typedDeviceNetBaudRate_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("saved");

    // The text is matched against the entries without regard to case but otherwise exactly. "125k"
    // finds position 0, while "500K " with its blank finds nothing and gives -1. No match is not
    // an error, so the dialog still saves.
    QTest::newRow("entry") << "250K" << QByteArray("1");
    QTest::newRow("entry in other case") << "125k" << QByteArray("0");
    QTest::newRow("no entry") << "300K" << QByteArray("-1");
    QTest::newRow("entry with a blank") << "500K " << QByteArray("-1");
    QTest::newRow("empty") << "" << QByteArray("-1");
}

void TestTFpargen::typedDeviceNetBaudRate()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, saved);
    show([&typed](QDialog &dialog) {
        auto *list = dialog.findChild<QComboBox *>(QStringLiteral("CB_DNET_Baud"));
        list->lineEdit()->clear();
        QTest::keyClicks(list->lineEdit(), typed);
        list->lineEdit()->setText(typed); // whatever the completer made of it
        clickOk(dialog);
        QCOMPARE(list->count(), 3); // typed text never becomes an entry
    });
    // DNET_BAUD is the last element of the document, so comparing the end is enough.
    QVERIFY(
        readAll(m_workspace.PargenPath).endsWith("<DNET_BAUD>" + saved + "</DNET_BAUD></Par_Gen>"));
}

// Besides leaving the file alone, Cancel must drop the typed 99: the same dialog object is shown
// again and has to display the 5 from the file.
void TestTFpargen::cancelWritesNothing()
{
    QVERIFY(writeFile(m_workspace.PargenPath, document("5", "10", "6", "7", "8", "1")));
    const int result = show([](QDialog &dialog) {
        type(dialog, "E_Pro_ID", QStringLiteral("99"));
        dialog.findChild<QPushButton *>(QStringLiteral("bitbtn2"))->click();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(readAll(m_workspace.PargenPath), document("5", "10", "6", "7", "8", "1"));
    show([](QDialog &dialog) {
        QCOMPARE(shownEntries(dialog), (QStringList{"5", "6", "7", "8", "10", "1"}));
    });

    // Without the file, the next showing is back to the defaults.
    QVERIFY(QFile::remove(m_workspace.PargenPath));
    show([](QDialog &dialog) {
        QCOMPARE(shownEntries(dialog), (QStringList{"20", "20", "20", "10", "10", "2"}));
    });
    // Covers all three showings, as the recorded messages are not cleared in between.
    QCOMPARE(m_prompter.texts(), QStringList());
}

void TestTFpargen::failedSaveKeepsDialogAndFile()
{
    // The project folder has gone.
    QVERIFY(QDir(m_workspace.ProjectDir).removeRecursively());
    bool stayedOpen = false;
    // Visibility is noted inside the script, right after the click, because the state after the
    // showing would not tell whether the failed save had closed the dialog.
    int result = show([&stayedOpen](QDialog &dialog) {
        clickOk(dialog);
        stayedOpen = dialog.isVisible();
    });
    QVERIFY(stayedOpen);
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(m_prompter.errors().size(), 1);
    // Only the beginning is compared, as the reason that follows the path depends on the system.
    QVERIFY2(m_prompter.errors().constFirst().startsWith(
                 QStringLiteral("Cannot create file \"%1\". ")
                     .arg(QDir::toNativeSeparators(m_workspace.PargenPath))),
             qPrintable(m_prompter.errors().constFirst()));

#ifdef Q_OS_UNIX
    // The disk refuses the write halfway: the old file stays as it was.
    QVERIFY(QDir().mkpath(m_workspace.ProjectDir));
    const QByteArray old = document("5", "10", "6", "7", "8", "1");
    QVERIFY(writeFile(m_workspace.PargenPath, old));
    // Drops the message of the first failure so that the count below refers to this save alone.
    m_prompter.shown.clear();
    result = show([](QDialog &dialog) {
        type(dialog, "E_Pro_ID", QStringLiteral("6"));
        // The guard is created after the typing and destroyed when the script returns, so it
        // covers the click but not the file access of the test itself.
        const FileSizeLimit limit(32);
        clickOk(dialog);
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(m_prompter.errors().size(), 1);
    QVERIFY(m_prompter.errors().constFirst().startsWith(QStringLiteral("Cannot create file")));
    QCOMPARE(readAll(m_workspace.PargenPath), old);
#endif
}

// Every box and list is named for assistive tools, the two "ID Dev." apart, and each box's
// description gives its valid range. The lists keep Qt's own interface: labelled by the label
// beside them, with their entries, the DeviceNet list's text field named as the list.
void TestTFpargen::accessibleNames()
{
    show([](QDialog &dialog) {
        const struct {
            const char *control;
            const char *name;
            const char *description;
        } boxes[] = {
            {"E_Pro_ID", "PROFIBUS ID Dev.", "1 to 125"},
            {"E_Pro_IN", "PROFIBUS N Byte IN", "0 to 244"},
            {"E_Pro_Out", "PROFIBUS N Byte OUT", "0 to 244"},
            {"E_DNET_ID", "DeviceNet ID Dev.", "0 to 63"},
        };
        for (const auto &row : boxes) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(
                dialog.findChild<QWidget *>(QLatin1String(row.control)));
            QVERIFY2(iface, row.control);
            QCOMPARE(iface->text(QAccessible::Name), QLatin1String(row.name));
            QCOMPARE(iface->text(QAccessible::Description), QLatin1String(row.description));
        }
        const struct {
            const char *control;
            const char *name;
            const char *label;
            const char *group;
        } lists[] = {
            {"CB_Pro_Baud", "PROFIBUS Baud rate", "Label4", "GroupBox2"},
            {"CB_DNET_Baud", "DeviceNet Baud rate", "Label2", "GroupBox1"},
        };
        // Queries the interface through the list widget itself and compares its entries and value
        // with the widget's, so a replaced interface that loses either would be noticed.
        for (const auto &row : lists) {
            auto *list = dialog.findChild<QComboBox *>(QLatin1String(row.control));
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
            QCOMPARE(iface->role(), QAccessible::ComboBox);
            // The label beside it, and the group box that says which network.
            QCOMPARE(
                AccessibleView::labels(list),
                (QStringList{dialog.findChild<QLabel *>(QLatin1String(row.label))->text(),
                             dialog.findChild<QGroupBox *>(QLatin1String(row.group))->title()}));
#ifndef Q_OS_UNIX
            // Qt on Linux names a list by its entry and announces it by its label relation.
            QCOMPARE(iface->text(QAccessible::Name), QLatin1String(row.name));
#endif
            QStringList items;
            for (int i = 0; i < list->count(); ++i)
                items << list->itemText(i);
            QCOMPARE(AccessibleView::entries(list), items);
            QCOMPARE(iface->text(QAccessible::Value), list->currentText());
        }
        auto *deviceNet = dialog.findChild<QComboBox *>(QStringLiteral("CB_DNET_Baud"));
        QCOMPARE(QAccessible::queryAccessibleInterface(deviceNet)->text(QAccessible::Value),
                 QStringLiteral("500K"));
        QCOMPARE(
            QAccessible::queryAccessibleInterface(deviceNet->lineEdit())->text(QAccessible::Name),
            QStringLiteral("DeviceNet Baud rate"));
    });
}

void TestTFpargen::accessibleChoice_data()
{
    // Holds the object name of the list; the entry is given by its text, as a tool would see it.
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("saved"); // the element OK writes
    QTest::newRow("DeviceNet baud rate") << "CB_DNET_Baud"
                                         << "250K" << QByteArray("<DNET_BAUD>1</DNET_BAUD>");
    // The user cannot change the PROFIBUS baud rate, nor can a tool.
    QTest::newRow("disabled PROFIBUS baud rate")
        << "CB_Pro_Baud"
        << "9600" << QByteArray("<PROFI_BAUD>10</PROFI_BAUD>");
}

// An entry chosen through accessibility is the list's entry, and OK saves it.
void TestTFpargen::accessibleChoice()
{
    QFETCH(QString, list);
    QFETCH(QString, entry);
    QFETCH(QByteArray, saved);
    const int result = show([&](QDialog &dialog) {
        auto *combo = dialog.findChild<QComboBox *>(list);
        // The call has to succeed for the disabled list too. What matters there is the effect: the
        // file must keep position 10 and not get 0, the position of "9600".
        QVERIFY(AccessibleView::choose(combo, entry));
        QCoreApplication::processEvents(); // what a deselection shows again comes later
        clickOk(dialog);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY2(readAll(m_workspace.PargenPath).contains(saved),
             readAll(m_workspace.PargenPath).constData());
}

// Enter in a box is OK, Escape is Cancel.
void TestTFpargen::keyboard()
{
    int result = show([](QDialog &dialog) {
        QCOMPARE(dialog.focusWidget()->objectName(), QStringLiteral("E_Pro_ID"));
        type(dialog, "E_Pro_IN", QStringLiteral("32"));
        // type() sends its keys straight to the named box and does not move the focus. The key
        // press here goes to whichever widget has the focus, as a real one would.
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!QFile::exists(m_workspace.PargenPath));

    // The dialog was cancelled before, so 32 has to be typed again for this showing. Return must
    // both save and close.
    result = show([](QDialog &dialog) {
        type(dialog, "E_Pro_IN", QStringLiteral("32"));
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(readAll(m_workspace.PargenPath).contains("<PROFI_NB_IN>32</PROFI_NB_IN>"));

    // Enter on the focused Cancel button cancels; it does not press OK.
    QVERIFY(QFile::remove(m_workspace.PargenPath));
    result = show([](QDialog &dialog) {
        auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("bitbtn2"));
        // The focus decides which button Return presses, so it has to be on Cancel before the key
        // is sent.
        cancel->setFocus();
        QTest::keyClick(cancel, Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!QFile::exists(m_workspace.PargenPath));
}

// Creates the QApplication that widgets need and runs the private slots. The include after it
// brings in the meta-object code, required because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_MAIN(TestTFpargen)
#include "tst_tfpargen.moc"
