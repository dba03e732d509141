/*
 * Drives the main window and its dialogs from outside, as a user would, and checks captions,
 * paths, messages and files. The window is handed a ScriptedPrompter: tests queue scripts and
 * answers on it before pressing a button, then read back what was shown or asked. Each test gets a
 * new temporary program folder and prompter from init(), calls start() for a window on that
 * folder, and loses the window in cleanup(). Folders or settings that must exist at startup are
 * therefore made before start(). Web addresses go to a catcher object instead of a browser.
 */
#include "GuiScriptedPrompter.h"
#include "Look.h"
#include "StationWindow.h"
#include "TFAbout.h"
#include "TFRodedadireeFirmWare.h"
#include "TFsaveproj.h"
#include "command/ProjectLayout.h"
#include "project/IniFile.h"
#include "project/Projects.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>

#include <algorithm>
#include <memory>

namespace
{

// A backslash on Windows and a slash elsewhere; the expected captions and the remembered project
// name contain it.
const QChar kSep = QDir::separator();
// The link in the main window and both links in the about box are expected to open this same
// address.
const QString kExpectedUrl =
    QStringLiteral("https://www.orvalia.example/HOME/default.asp?frompg=SW52813");

// Stands in for the system's URL handler, so a click opens no browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they were opened. init() empties the list, so counts in a test start
    // from zero.
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this slot by the name given as a string in initTestCase(), so a
    // rename here compiles but breaks the link tests.
    void openUrl(const QUrl &url) { urls << url; }
};

// Types name into the New project dialog and presses OK; the dialog's answer.
ScriptedPrompter::DialogScript typeAndConfirm(const QString &name)
{
    // The name is captured by value because the script runs later, when a button opens the dialog,
    // and typeAndConfirm() has returned by then.
    return [name](QDialog &dialog) {
        dialog.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(name);
        dialog.findChild<QPushButton *>(QStringLiteral("bitbtn1"))->click();
        // If the click on OK leaves the dialog open, its result is not final yet, so the script
        // answers Rejected itself.
        return dialog.isVisible() ? int(QDialog::Rejected) : dialog.result();
    };
}

// Presses the dialog's own Cancel button and passes on the result, so the dialog's handling of
// Cancel is exercised too, unlike in recordInto().
ScriptedPrompter::DialogScript pressCancel()
{
    return [](QDialog &dialog) {
        dialog.findChild<QPushButton *>(QStringLiteral("bitbtn2"))->click();
        return dialog.result();
    };
}

// Records which of our dialogs was shown, and rejects it.
ScriptedPrompter::DialogScript recordInto(QStringList *shown)
{
    // The pointer is kept until the script runs, so the list must outlive the click that opens the
    // dialog. The tests keep it as a local declared before that click.
    return [shown](QDialog &dialog) {
        *shown << dialog.objectName();
        // No button of the dialog is pressed; the answer is simply handed back, so a test can
        // check which dialog came up without going through it.
        return int(QDialog::Rejected);
    };
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each test and around each row of a _data table. Tests share no window or folder; one that needs
// a second session calls start() twice on the same folder.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstStart();
    void frameHasNoBorderIcons();
    void controlsAtTheirPlaces_data();
    void controlsAtTheirPlaces();
    void dialogsCreatedOnceInOrder();
    void stepButtonTurnsOrangeWhileHeldDown();

    void captionFollowsProject();
    void openProjectAsksBrowser();
    void stepsWithoutProject_data();
    void stepsWithoutProject();
    void gsdStepReportsWriteError();
    void updateDeviceStopsOnBadSettings();

    void closeRemembersProject();
    void closeCompletesWhenSettingsUnwritable();
    void closeWhileStationRuns_data();
    void closeWhileStationRuns();
    void webPageLinks();

    void rendersWindows();

    void accessibleControls();
    void keyboardRoad();
    void darkDesktopTheme();
    void readOnlyProgramFolder();
    void updateDeviceStopsWhenImageCannotBeWritten();

private:
    void start();
    QPushButton *button(const char *name) const
    {
        // Searches the whole tree below the main window and gives null for an unknown name.
        // LbButton1 and Label4 name widgets in the about box as well; findChild() prefers the
        // match nearest to the object it is asked on, so about box widgets are looked up from the
        // about box.
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }
    // Gives forward slashes, which Qt's file classes accept on each platform. Use native() when
    // comparing with paths the window holds or shows.
    QString exePath(const QString &relative) const { return m_dir->filePath(relative); }
    QString native(const QString &relative) const
    {
        return QDir::toNativeSeparators(exePath(relative));
    }

    // Shared by the whole run: it is registered once in initTestCase() and has to stay alive until
    // cleanupTestCase() takes it out again.
    UrlCatcher m_urls;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    // Declared last so that it is destroyed first, before the prompter and the folder it was built
    // with.
    std::unique_ptr<TFRodedadireeFirmWare> m_window;
};

void TestMainWindow::initTestCase()
{
    // Both schemes are caught, so a link that changed from https to http would show up as a wrong
    // address instead of opening a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "openUrl");
}

void TestMainWindow::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void TestMainWindow::init()
{
    // A new folder for each test and each data row, so projects and settings of one cannot leak
    // into the next. Replacing the pointer deletes the previous folder from disk.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_prompter = std::make_unique<ScriptedPrompter>();
    m_urls.urls.clear();
}

void TestMainWindow::cleanup()
{
    // The window has to go before the next init() replaces the prompter and the folder. Qt Test
    // calls cleanup() after a failed test as well.
    m_window.reset();
}

void TestMainWindow::start()
{
    // Without this reset the new window would be built while the old one still exists, because the
    // assignment below destroys the old one last. Tests of a second session rely on one window
    // following the other.
    m_window.reset();
    m_window = std::make_unique<TFRodedadireeFirmWare>(*m_prompter, m_dir->path());
    m_window->show();
    // Grabs, mouse clicks and visibility checks need a window that is really on screen, and show()
    // alone does not wait for that.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::firstStart()
{
    start();
    // init() left the folder empty, so both subfolders were made by starting the window.
    QVERIFY(QFileInfo(exePath("MASTER")).isDir());
    QVERIFY(QFileInfo(exePath("PROJECTS")).isDir());
    QVERIFY(QDir(exePath("MASTER")).isEmpty());
    QVERIFY(QDir(exePath("PROJECTS")).isEmpty());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Orvalia Rodedadire_SW52813_KELDRA"));
    QCOMPARE(m_window->workspace().ExeDir, QDir::toNativeSeparators(m_dir->path()));
    // With no project chosen, the projects folder itself serves as the project folder. The
    // settings path is set inside it, although the emptiness check above shows that no such file
    // exists yet.
    QCOMPARE(m_window->workspace().ProjectDir, native("PROJECTS"));
    QCOMPARE(m_window->workspace().PargenPath, native("PROJECTS/pargen.xml"));
    QVERIFY(m_prompter->shown.empty());
}

void TestMainWindow::frameHasNoBorderIcons()
{
    start();
    const Qt::WindowFlags flags = m_window->windowFlags();
    // Window types are values spread over several bits, not single flags, so the type is compared
    // under the mask.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    // This hint switches off the default title bar decorations; what remains is what is asked for
    // by its own flag, hence the separate checks for the title and the four buttons.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
        QVERIFY(!flags.testFlag(hint));
    QCOMPARE(m_window->size(), QSize(565, 210));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(m_window->minimumSize(), QSize(565, 210));
    QCOMPARE(m_window->maximumSize(), QSize(565, 210));
}

void TestMainWindow::controlsAtTheirPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("geometry"); // a label's size follows its text: width 0

    QTest::newRow("Label2") << "Label2"
                            << "Step 1" << QRect(16, 47, 0, 0);
    QTest::newRow("New") << "New"
                         << "New project" << QRect(80, 36, 145, 26);
    QTest::newRow("open") << "open"
                          << "Open project" << QRect(232, 36, 145, 26);
    QTest::newRow("Label3") << "Label3"
                            << "Step 2" << QRect(16, 91, 0, 0);
    QTest::newRow("btn_Prm_Gen") << "btn_Prm_Gen"
                                 << "Set Communication" << QRect(80, 80, 145, 26);
    QTest::newRow("Label4") << "Label4"
                            << "Step 3" << QRect(16, 135, 0, 0);
    QTest::newRow("btn_Gds") << "btn_Gds"
                             << "GSD File" << QRect(80, 124, 145, 26);
    QTest::newRow("Label5") << "Label5"
                            << "Step 4" << QRect(16, 179, 0, 0);
    QTest::newRow("CreateBin") << "CreateBin"
                               << "Update Device" << QRect(80, 168, 145, 26);
    // Has an icon and no caption, so its purpose is checked through the accessible name.
    QTest::newRow("about") << "about" << QString() << QRect(493, 21, 21, 19);
    QTest::newRow("LbButton1") << "LbButton1"
                               << "X" << QRect(520, 21, 21, 19);
    QTest::newRow("Label1") << "Label1"
                            << "orvalia.example" << QRect(425, 179, 0, 0);
}

void TestMainWindow::controlsAtTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    start();
    auto *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    // A label's size depends on the font, so only its position is fixed. The size has to equal the
    // size hint, which means that no text is cut off.
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), geometry.topLeft());
        QCOMPARE(label->size(), label->sizeHint());
        // For Label1 at x = 425 in a window 565 wide, the text may take up to 140 pixels: the last
        // column is then 425 + 140 - 1 = 564.
        QVERIFY(label->geometry().right() < m_window->width());
        return;
    }
    auto *button = qobject_cast<QPushButton *>(widget);
    QVERIFY(button);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->geometry(), geometry);
    // A button with a caption must carry an icon too, except LbButton1 with its plain X. The about
    // button passes here through its empty text, so its icon is checked separately below.
    QVERIFY(text.isEmpty() || !button->icon().isNull() || name == "LbButton1");
    if (name == "about") {
        QCOMPARE(button->accessibleName(), QStringLiteral("About"));
        QVERIFY(!button->icon().isNull());
    }
}

void TestMainWindow::dialogsCreatedOnceInOrder()
{
    start();
    QStringList names;
    // Children are listed in the order they were added to the window, so the names show the order
    // of creation. Dialogs nested deeper are left out.
    for (const QDialog *dialog : m_window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        names << dialog->objectName();
    QCOMPARE(names, (QStringList{"TFsaveproj", "TFAbout", "TFpargen", "TFBootSer"}));

    // Showing a dialog twice shows the same window.
    QStringList shown;
    // One script for each of the two clicks that follow.
    m_prompter->dialogScripts.push_back(recordInto(&shown));
    m_prompter->dialogScripts.push_back(recordInto(&shown));
    button("about")->click();
    button("about")->click();
    QCOMPARE(shown, (QStringList{"TFAbout", "TFAbout"}));
    // Still the four from the start: the clicks on about created no further dialog.
    QCOMPARE(m_window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly).size(), 4);
}

void TestMainWindow::stepButtonTurnsOrangeWhileHeldDown()
{
    start();
    QPushButton *step = button("btn_Prm_Gen");
    // Near the right edge at half height: for the 145 by 26 button this is the point (139, 13).
    const QPoint inside(step->width() - 6, step->height() / 2);
    QVERIFY(step->grab().toImage().pixelColor(inside) != QColor(255, 128, 0));
    // setDown() changes the look without emitting clicked(), so the step itself does not run and
    // no dialog script is needed.
    step->setDown(true);
    QCOMPARE(step->grab().toImage().pixelColor(inside), QColor(255, 128, 0));
    step->setDown(false);
}

void TestMainWindow::captionFollowsProject()
{
    // Ends in a colon, which the caption of a window without a project lacks. This tells a
    // cancelled or emptied choice apart from the plain start caption.
    const QString prefix = QStringLiteral("Orvalia Rodedadire_SW52813_KELDRA :");
    start();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Orvalia Rodedadire_SW52813_KELDRA"));

    // New project confirmed: the name as typed, blanks and all.
    m_prompter->dialogScripts.push_back(typeAndConfirm(QStringLiteral(" Plant 2")));
    button("New")->click();
    // The blank before Plant belongs to the typed name; the window adds none of its own after the
    // colon.
    QCOMPARE(m_window->windowTitle(), prefix + " Plant 2");
    QVERIFY(QFileInfo(exePath("PROJECTS/ Plant 2/bin")).isDir());
    QCOMPARE(m_window->workspace().PargenPath, native("PROJECTS/ Plant 2/pargen.xml"));

    // New project cancelled: the prefix alone, the project stays.
    m_prompter->dialogScripts.push_back(pressCancel());
    button("New")->click();
    QCOMPARE(m_window->windowTitle(), prefix);
    // Cancelling alters the caption but not the project, so caption and project folder have to be
    // checked separately.
    QCOMPARE(m_window->workspace().ProjectDir, native("PROJECTS/ Plant 2"));

    // Set Communication still works on it.
    QStringList shown;
    m_prompter->dialogScripts.push_back(recordInto(&shown));
    button("btn_Prm_Gen")->click();
    QCOMPARE(shown, QStringList{"TFpargen"});

    // Open project cancelled: the same project, now shown with the leading separator.
    button("open")->click();
    // After Open the caption shows the part of the path behind the projects folder, separator
    // included, for example ": / Plant 2" without the first blank on Linux. After New it showed
    // the bare name.
    QCOMPARE(m_window->windowTitle(), prefix + kSep + " Plant 2");
    QCOMPARE(m_window->workspace().ProjectDir, native("PROJECTS/ Plant 2"));

    // Open project on the projects folder itself: no name.
    m_prompter->folderAnswers.push_back(native("PROJECTS"));
    button("open")->click();
    // Nothing is left of the path behind the projects folder, so the caption ends at the colon.
    QCOMPARE(m_window->windowTitle(), prefix);
    QCOMPARE(m_window->workspace().ProjectDir, native("PROJECTS"));

    // Open project on a folder: remembered at the end and restored at the next start.
    m_prompter->folderAnswers.push_back(native("PROJECTS/ Plant 2"));
    button("open")->click();
    QCOMPARE(m_window->windowTitle(), prefix + kSep + " Plant 2");
    // Closing writes the project name to the settings file, and start() then builds a second
    // window on the same folder, which reads it.
    m_window->close();
    start();
    QCOMPARE(m_window->windowTitle(), prefix + kSep + " Plant 2");
    QCOMPARE(m_window->workspace().ProjectDir, native("PROJECTS/ Plant 2"));

    // A remembered project whose folder is gone: designed caption, same name written back.
    m_window->close();
    // Deleted between the two sessions, so the second one finds a name in the settings without a
    // folder to match.
    QVERIFY(QDir(exePath("PROJECTS/ Plant 2")).removeRecursively());
    start();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Orvalia Rodedadire_SW52813_KELDRA"));
    QCOMPARE(m_window->workspace().ProjectDir, native("PROJECTS"));
    m_window->close();
    // The name survives a session in which its folder was missing, so the project can come back
    // once the folder does. The separator is stored because the project was chosen through Open.
    QCOMPARE(IniFile(exePath(ProjectLayout::kSettingsFileName)).value("lastproj", "projectname"),
             kSep + QStringLiteral(" Plant 2"));
}

void TestMainWindow::openProjectAsksBrowser()
{
    // Made before the window starts, but not written to the settings, so the window still starts
    // on the projects folder.
    QVERIFY(QDir().mkpath(exePath("PROJECTS/Plant1")));
    start();
    m_prompter->folderAnswers.push_back(native("PROJECTS/Plant1"));
    button("open")->click();
    QCOMPARE(m_prompter->lastBrowseTitle, QStringLiteral("Select directory of project"));
    QCOMPARE(m_prompter->lastBrowseRoot, native("PROJECTS"));
    QCOMPARE(m_prompter->lastBrowseInitial, native("PROJECTS"));

    // The current folder is selected when the browser opens again ...
    button("open")->click();
    QCOMPARE(m_prompter->lastBrowseInitial, native("PROJECTS/Plant1"));
    // ... and a folder outside the projects folder is never taken.
    m_prompter->folderAnswers.push_back(native("MASTER"));
    button("open")->click();
    QCOMPARE(m_window->workspace().ProjectDir, native("PROJECTS/Plant1"));

    // Once the folder is gone, the browser opens with nothing selected.
    QVERIFY(QDir(exePath("PROJECTS/Plant1")).removeRecursively());
    // The press alone notices the missing folder and empties ProjectDir, even though the browser
    // is cancelled. The "lost" rows of stepsWithoutProject() use this to get a window with no
    // valid project.
    button("open")->click();
    QCOMPARE(m_prompter->lastBrowseInitial, QString());
    QCOMPARE(m_window->workspace().ProjectDir, QString());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Orvalia Rodedadire_SW52813_KELDRA :"));
}

void TestMainWindow::stepsWithoutProject_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("refused"); // "Project not valid" and nothing else

    // Four states times three steps make twelve rows. "none" is a fresh start on the projects
    // folder, "open" has project Plant2, "vanished" has its folder deleted behind the window's
    // back, and "lost" goes on to press Open, which empties ProjectDir.
    for (const char *state : {"none", "open", "vanished", "lost"}) {
        for (const char *step : {"btn_Prm_Gen", "btn_Gds", "CreateBin"}) {
            QTest::addRow("%s %s", state, step)
                << QString::fromLatin1(state) << QString::fromLatin1(step)
                << (QByteArray(state) == "lost");
        }
    }
}

void TestMainWindow::stepsWithoutProject()
{
    QFETCH(QString, state);
    QFETCH(QString, step);
    QFETCH(bool, refused);
    start();
    if (state != "none") {
        m_prompter->dialogScripts.push_back(typeAndConfirm(QStringLiteral("Plant2")));
        button("New")->click();
        QCOMPARE(m_window->workspace().ProjectDir, native("PROJECTS/Plant2"));
    }
    // Both states delete the folder; in "vanished" the window still holds the old path, so the
    // steps are expected to go ahead.
    if (state == "vanished" || state == "lost")
        QVERIFY(QDir(exePath("PROJECTS/Plant2")).removeRecursively());
    if (state == "lost") {
        button("open")->click();
        QCOMPARE(m_window->workspace().ProjectDir, QString());
    }
    // Drops what the preparation showed, so the checks below see the messages of the step alone.
    m_prompter->shown.clear();

    QStringList shown;
    // Queued for each row, including those that should open no dialog: an empty list afterwards
    // proves that none appeared.
    m_prompter->dialogScripts.push_back(recordInto(&shown));
    button(qPrintable(step))->click();

    if (refused) {
        QCOMPARE(m_prompter->texts(), QStringList{"Project not valid"});
        QCOMPARE(shown, QStringList());
        // An empty folder means the save dialog was not reached either.
        QVERIFY(m_prompter->lastSaveDir.isEmpty());
        return;
    }
    // Other messages may appear in these states, so just this one text is ruled out.
    QVERIFY(!m_prompter->texts().contains("Project not valid"));
    if (step == "btn_Prm_Gen") {
        QCOMPARE(shown, QStringList{"TFpargen"});
    } else if (step == "btn_Gds") {
        QCOMPARE(shown, QStringList());
        // The save dialog starts in the project folder, also in the "vanished" rows, where that
        // folder no longer exists on disk.
        QCOMPARE(m_prompter->lastSaveDir, m_window->workspace().ProjectDir);
        QCOMPARE(m_prompter->lastSaveFilter, QStringLiteral("Generic Station Description (*.gsd)"));
        QCOMPARE(m_prompter->lastSaveSuffix, QStringLiteral("gsd"));
    } else {
        QCOMPARE(shown, QStringList{"TFBootSer"});
        // Without settings the image is the 4-byte header, where a bin folder exists.
        QCOMPARE(QFileInfo(exePath("PROJECTS/Plant2/bin/bank.bin")).size(),
                 state == "open" ? 4 : 0);
    }
}

void TestMainWindow::gsdStepReportsWriteError()
{
    start();
    // The file cannot be created because its parent folder does not exist.
    m_prompter->saveAnswers.push_back(native("PROJECTS/no such folder/x.gsd"));
    button("btn_Gds")->click();
    QCOMPARE(m_prompter->errors().size(), 1);
    // The message has to name the file; the rest of its wording is left open.
    QVERIFY2(m_prompter->errors().first().contains("x.gsd"),
             qPrintable(m_prompter->errors().first()));

    // Cleared so that the second, successful save can be checked for complete silence.
    m_prompter->shown.clear();
    m_prompter->saveAnswers.push_back(native("PROJECTS/x.gsd"));
    button("btn_Gds")->click();
    QVERIFY(m_prompter->shown.empty());
    QVERIFY(QFileInfo(exePath("PROJECTS/x.gsd")).size() > 0);
}

void TestMainWindow::updateDeviceStopsOnBadSettings()
{
    start();
    QFile pargen(exePath("PROJECTS/pargen.xml"));
    QVERIFY(pargen.open(QIODevice::WriteOnly));
    // The last tag lacks its closing bracket, so the XML is not well formed. The step must report
    // this once and not open the wizard.
    pargen.write("<Par_Gen><PROFI_ID>7a</PROFI_ID></Par_Gen");
    pargen.close();
    QStringList shown;
    m_prompter->dialogScripts.push_back(recordInto(&shown));
    button("CreateBin")->click();
    QCOMPARE(m_prompter->errors().size(), 1);
    QCOMPARE(shown, QStringList());
}

void TestMainWindow::closeRemembersProject()
{
    start();
    m_prompter->dialogScripts.push_back(typeAndConfirm(QStringLiteral("Plant2")));
    button("New")->click();
    // Connected before the click, since the spy records just the signals emitted while it exists.
    QSignalSpy closed(m_window.get(), &TFRodedadireeFirmWare::closed);
    button("LbButton1")->click();
    QCOMPARE(closed.size(), 1);
    QVERIFY(!m_window->isVisible());
    // Stored without a separator because the project came from New; after Open the stored name
    // begins with one, as captionFollowsProject() checks.
    QCOMPARE(IniFile(exePath(ProjectLayout::kSettingsFileName)).value("lastproj", "projectname"),
             QStringLiteral("Plant2"));
    QVERIFY(m_prompter->shown.empty());
}

void TestMainWindow::closeCompletesWhenSettingsUnwritable()
{
    // A folder with the name of the settings file makes writing that file fail, also for an
    // administrator. It has to be there before the window starts.
    QVERIFY(QDir().mkdir(exePath(ProjectLayout::kSettingsFileName)));
    start();
    QSignalSpy closed(m_window.get(), &TFRodedadireeFirmWare::closed);
    // close() returns true when the window accepted it, so the failed write is reported but does
    // not hold the window open.
    QVERIFY(m_window->close());
    QCOMPARE(m_prompter->errors(),
             QStringList{"Unable to write to " + native(ProjectLayout::kSettingsFileName)});
    QCOMPARE(closed.size(), 1);
    QVERIFY(!m_window->isVisible());
}

void TestMainWindow::closeWhileStationRuns_data()
{
    QTest::addColumn<bool>("answer"); // to "Stop every tile and close the window?"
    QTest::newRow("No: everything stays open") << false;
    QTest::newRow("Yes: everything closes") << true;
}

// The station open above the main window (as the wizard opens it) and running: closing the
// main window asks the station's question once; No keeps both open (mended: the main window
// hid, and the program ran on with no window once the others were closed).
void TestMainWindow::closeWhileStationRuns()
{
    QFETCH(bool, answer);
    start();
    Workspace workspace;
    workspace.ExeDir = workspace.ProjectDir = m_dir->path();
    // A child of the main window, yet a local variable: it is destroyed when the test returns,
    // which takes it off its parent before cleanup() deletes the main window. Were the main window
    // deleted first, it would delete this object too.
    StationWindow station(workspace, *m_prompter, UpdateOptions(), TransferOptions(),
                          QStringList{"/dev/station-close"}, m_window.get());
    // The replacement prober returns an empty result at once, so the test needs no real port or
    // device.
    station.setPortSetup([](StationPort &port) {
        port.setProber([](const QString &, const std::atomic<bool> *) { return ProbeResult(); });
    });
    station.setWindowModality(Qt::ApplicationModal);
    station.show();
    // Ticks the made-up port and unticks the rest, so ports present on the test machine stay out
    // of the run.
    for (QCheckBox *box : station.findChildren<QCheckBox *>("StationPort"))
        box->setChecked(box->property("portName").toString() == "/dev/station-close");
    station.startStation();
    // The question is expected because the station runs; without this check a station that failed
    // to start would confuse the results below.
    QVERIFY(station.station().running());
    QSignalSpy closed(m_window.get(), &TFRodedadireeFirmWare::closed);
    m_prompter->questionAnswers.push_back(answer);
    m_window->close();
    // Exactly one question and no other message, although two windows are involved in the closing.
    QCOMPARE(m_prompter->shown.size(), std::size_t(1));
    QCOMPARE(m_prompter->shown[0].kind, ScriptedPrompter::Shown::Question);
    // With No both windows stay visible, closed() is not emitted and the station keeps running;
    // with Yes all four turn round.
    QCOMPARE(m_window->isVisible(), !answer);
    QCOMPARE(station.isVisible(), !answer);
    QCOMPARE(closed.size(), answer ? 1 : 0);
    QCOMPARE(station.station().running(), !answer);
}

void TestMainWindow::webPageLinks()
{
    start();
    auto *link = m_window->findChild<QLabel *>(QStringLiteral("Label1"));
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl(kExpectedUrl)});

    auto *aboutBox = m_window->findChild<TFAbout *>(QStringLiteral("TFAbout"));
    QVERIFY(aboutBox);
    aboutBox->show();
    QVERIFY(QTest::qWaitForWindowExposed(aboutBox));
    QTest::mouseClick(aboutBox->findChild<QLabel *>(QStringLiteral("Label4")), Qt::LeftButton);
    QTest::mouseClick(aboutBox->findChild<QLabel *>(QStringLiteral("Image2")), Qt::LeftButton);
    // One address from the main window's link plus one from each of the two clicks in the about
    // box.
    QCOMPARE(m_urls.urls.size(), 3);
    QCOMPARE(m_urls.urls.last(), QUrl(kExpectedUrl));
    aboutBox->findChild<QPushButton *>(QStringLiteral("LbButton1"))->click();
    QVERIFY(!aboutBox->isVisible());
    QCOMPARE(aboutBox->result(), int(QDialog::Accepted));
}

// Renders the three windows of the shell into PNG files beside the test program, so a
// person can look at them.
void TestMainWindow::rendersWindows()
{
    QVERIFY(QDir().mkpath(exePath("PROJECTS/Plant1")));
    // The name is written and the folder made before the start, since a remembered project without
    // its folder would give the plain caption in the picture.
    IniFile(exePath(ProjectLayout::kSettingsFileName))
        .setValue("lastproj", "projectname", "Plant1", nullptr);
    start();
    // Outside the temporary folder, so the pictures are still there after the test.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));

    // A failed check inside the lambda leaves the lambda alone; the calls after it still run, and
    // the test is marked as failed.
    auto check = [&folder](QWidget *window, const QSize &client, const QString &file) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), client);
        const QPixmap picture = window->grab();
        // A grabbed picture is measured in device pixels, so this equality assumes a display scale
        // of 1.
        QCOMPARE(picture.size(), client);
        QVERIFY(picture.save(folder + QLatin1Char('/') + file));
        window->hide();
    };
    check(m_window.get(), QSize(565, 210), QStringLiteral("main_window.png"));
    check(m_window->findChild<TFAbout *>(QStringLiteral("TFAbout")), QSize(397, 152),
          QStringLiteral("about_box.png"));
    auto *newProject = m_window->findChild<TFsaveproj *>(QStringLiteral("TFsaveproj"));
    // Shown first so the name can be filled in for the picture; the show() inside check() then
    // finds the window already visible and changes nothing.
    newProject->show();
    newProject->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("Plant2"));
    check(newProject, QSize(319, 91), QStringLiteral("new_project.png"));
    qInfo("Pictures in %s", qPrintable(folder));
}

// Every control as assistive tools see it: buttons by their purpose, links as links that
// can be pressed, and the step labels tied to their buttons.
void TestMainWindow::accessibleControls()
{
    start();
    QAccessibleInterface *close = QAccessible::queryAccessibleInterface(button("LbButton1"));
    QCOMPARE(close->role(), QAccessible::Button);
    QCOMPARE(close->text(QAccessible::Name), QStringLiteral("Close"));
    // What is drawn stays X while assistive tools read Close, so the two texts must be set
    // independently.
    QCOMPARE(button("LbButton1")->text(), QStringLiteral("X"));
    QCOMPARE(QAccessible::queryAccessibleInterface(button("about"))->text(QAccessible::Name),
             QStringLiteral("About"));

    const QList<std::pair<const char *, const char *>> steps{{"Label2", "New"},
                                                             {"Label3", "btn_Prm_Gen"},
                                                             {"Label4", "btn_Gds"},
                                                             {"Label5", "CreateBin"}};
    for (const auto &[label, step] : steps) {
        QAccessibleInterface *stepButton = QAccessible::queryAccessibleInterface(button(step));
        QCOMPARE(stepButton->text(QAccessible::Name), button(step)->text());
        QStringList labels;
        // Asks for the objects that act as label of the button. There must be exactly one, for
        // example "Step 3" for btn_Gds.
        for (const auto &[other, relation] : stepButton->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        QCOMPARE(labels, QStringList{m_window->findChild<QLabel *>(label)->text()});
    }

    auto *aboutBox = m_window->findChild<TFAbout *>(QStringLiteral("TFAbout"));
    aboutBox->show();
    QVERIFY(QTest::qWaitForWindowExposed(aboutBox));
    const QList<QWidget *> links{m_window->findChild<QLabel *>(QStringLiteral("Label1")),
                                 aboutBox->findChild<QLabel *>(QStringLiteral("Label4")),
                                 aboutBox->findChild<QLabel *>(QStringLiteral("Image2"))};
    for (QWidget *link : links) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(link);
        QCOMPARE(iface->role(), QAccessible::Link);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("orvalia.example"));
        QVERIFY(iface->state().focusable);
        QVERIFY(link->focusPolicy() & Qt::TabFocus);
        QVERIFY(iface->actionInterface());
        // Presses the link the way a screen reader would, without mouse or key events; the three
        // presses must give three equal addresses.
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    QCOMPARE(m_urls.urls, QList<QUrl>(3, QUrl(kExpectedUrl)));
    aboutBox->hide();
}

// The whole road without a mouse: focus starts on step 1, Tab reaches every control and
// the link, Enter and Space press what has the focus.
void TestMainWindow::keyboardRoad()
{
    start();
    // The test sets no focus itself, so this is the window's own choice at startup.
    QCOMPARE(m_window->focusWidget(), button("New"));
    m_prompter->dialogScripts.push_back(typeAndConfirm(QStringLiteral("Plant2")));
    QTest::keyClick(button("New"), Qt::Key_Return);
    QCOMPARE(m_window->workspace().ProjectName, QStringLiteral("Plant2"));

    QStringList chain;
    QWidget *focus = button("New");
    // Eight steps: the seven other controls, then back to New, which shows that the chain closes.
    for (int i = 0; i < 8; ++i) {
        focus = focus->nextInFocusChain();
        // The focus chain also holds widgets that Tab passes over, such as plain labels, so these
        // are skipped. The loop ends at New at the latest, which is visible and takes Tab.
        while (!(focus->focusPolicy() & Qt::TabFocus) || !focus->isVisible())
            focus = focus->nextInFocusChain();
        chain << focus->objectName();
    }
    QCOMPARE(chain, (QStringList{"open", "btn_Prm_Gen", "btn_Gds", "CreateBin", "about",
                                 "LbButton1", "Label1", "New"}));

    QStringList shown;
    m_prompter->dialogScripts.push_back(recordInto(&shown));
    QTest::keyClick(button("btn_Prm_Gen"), Qt::Key_Space);
    QCOMPARE(shown, QStringList{"TFpargen"});
    auto *link = m_window->findChild<QLabel *>(QStringLiteral("Label1"));
    // Enter and Space each have to open the page, hence two addresses below.
    QTest::keyClick(link, Qt::Key_Return);
    QTest::keyClick(link, Qt::Key_Space);
    QCOMPARE(m_urls.urls.size(), 2);
}

namespace
{
// The contrast of a control's text as drawn: the most common colour inside its frame is the
// background, the colour that stands out most against it is the text.
double drawnContrast(QWidget *widget, int frame)
{
    const QImage image = widget->grab().toImage();
    // Cuts the border off, as its colours would count as text. A 145 by 26 button with a frame of
    // 4 leaves 137 by 18 pixels.
    const QRect inner = image.rect().adjusted(frame, frame, -frame, -frame);
    QHash<QRgb, int> counts;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            ++counts[image.pixel(x, y)];
    // The search for the largest count settles the background first; the contrast loop below needs
    // it fixed before it compares.
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // A ratio of 1 means equal colours, so a control drawn in a single colour returns 1 and fails
    // the limit.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, Look::contrastRatio(QColor(it.key()), QColor(background)));
    return best;
}

// Text-bearing controls of a window and the frame to leave out when measuring them.
QList<std::pair<QWidget *, int>> textControls(QWidget *window)
{
    constexpr int kLabelFrame = 0;
    // Width of the border strip dropped around buttons, line edits and combo boxes; labels are
    // measured to their edge.
    constexpr int kBoxFrame = 4;
    QList<std::pair<QWidget *, int>> controls;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // Hidden widgets are skipped, so the window must be shown before this is called.
        if (!widget->isVisible())
            continue;
        // Controls without text, such as the about button with its icon, have nothing to measure.
        // The line edit inside an editable combo box is passed over because the combo box is added
        // as a whole.
        if (auto *label = qobject_cast<QLabel *>(widget); label && !label->text().isEmpty())
            controls.append({widget, kLabelFrame});
        else if (auto *button = qobject_cast<QAbstractButton *>(widget);
                 button && !button->text().isEmpty())
            controls.append({widget, kBoxFrame});
        else if (auto *edit = qobject_cast<QLineEdit *>(widget);
                 edit && !edit->text().isEmpty() && !qobject_cast<QComboBox *>(edit->parent()))
            controls.append({widget, kBoxFrame});
        else if (qobject_cast<QComboBox *>(widget))
            controls.append({widget, kBoxFrame});
    }
    return controls;
}
} // namespace

// Under a dark desktop theme every text keeps at least 4.5:1 against its background: the
// windows draw with their own colours only, never half ours and half the theme's.
void TestMainWindow::darkDesktopTheme()
{
    constexpr double kMinimumContrast = 4.5;
    // The palette belongs to the whole application, so it is kept to be put back for the tests
    // that follow.
    const QPalette before = QApplication::palette();
    QPalette dark;
    for (const auto &[role, colour] : QList<std::pair<QPalette::ColorRole, QColor>>{
             {QPalette::Window, QColor(53, 53, 53)},
             {QPalette::WindowText, QColor(238, 238, 236)},
             {QPalette::Base, QColor(45, 45, 45)},
             {QPalette::AlternateBase, QColor(60, 60, 60)},
             {QPalette::Text, QColor(238, 238, 236)},
             {QPalette::Button, QColor(64, 64, 64)},
             {QPalette::ButtonText, QColor(238, 238, 236)},
             {QPalette::Highlight, QColor(21, 83, 158)},
             {QPalette::HighlightedText, QColor(255, 255, 255)},
             {QPalette::Light, QColor(90, 90, 90)},
             {QPalette::Midlight, QColor(75, 75, 75)},
             {QPalette::Mid, QColor(40, 40, 40)},
             {QPalette::Dark, QColor(30, 30, 30)},
             {QPalette::Shadow, QColor(0, 0, 0)}})
        dark.setColor(role, colour);
    // Set after the loop because setColor() without a group writes the colour to the disabled
    // group as well and would overwrite these greys.
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    // Has to come before start(), so that the windows are built under the dark theme as they would
    // be on such a desktop.
    QApplication::setPalette(dark);
    // Runs on each way out of the test, including the early return of a failed check.
    const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });

    start();
    QStringList lines;
    // 21:1, black on white, is the highest contrast there is, so the first measured value can only
    // lower it or match it.
    double lowest = 21.0;
    const auto measure = [&](QWidget *window) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (const auto &[control, frame] : textControls(window)) {
            const double ratio = drawnContrast(control, frame);
            lowest = std::min(lowest, ratio);
            // Poor controls are collected and reported together at the end, with window and
            // control name, instead of stopping at the first.
            if (ratio < kMinimumContrast)
                lines << QStringLiteral("%1 %2: %3:1")
                             .arg(window->objectName(), control->objectName())
                             .arg(ratio, 0, 'f', 2);
        }
    };
    measure(m_window.get());
    auto *newProject = m_window->findChild<TFsaveproj *>(QStringLiteral("TFsaveproj"));
    newProject->show();
    // An empty edit would be skipped by textControls(), so it gets some text before it is
    // measured.
    newProject->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("Plant2"));
    for (const char *name : {"TFAbout", "TFsaveproj", "TFpargen", "TFBootSer"}) {
        auto *dialog = m_window->findChild<QDialog *>(QLatin1String(name));
        measure(dialog);
        dialog->hide();
    }
    qInfo("lowest contrast under a dark theme: %.2f:1", lowest);
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QStringLiteral(", "))));
}

// A program folder that cannot be written (an installation under Program Files, a package)
// is named once at the start, instead of failing silently at New project and at the end.
void TestMainWindow::readOnlyProgramFolder()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a folder that cannot be written, also for an administrator");
#else
    const QString folder = QStringLiteral("/proc"); // read-only for root too
    // Built directly instead of through start(), which would use the writable temporary folder.
    // The message is checked before show(), so it has to come from the constructor.
    m_window = std::make_unique<TFRodedadireeFirmWare>(*m_prompter, folder);
    QCOMPARE(m_prompter->errors(),
             QStringList{Projects::kReadOnlyProgramFolderMessage.arg(folder)});
    QVERIFY(m_prompter->errors().constFirst().contains(folder + " cannot be written"));
    m_window->show();
    QVERIFY(m_window->close());
    // Closing cannot store the project here either, but the count stays at one because the folder
    // was already named at the start.
    QCOMPARE(m_prompter->errors().size(), 1); // not again at the end

    // A writable folder says nothing.
    m_prompter->shown.clear();
    start();
    QVERIFY(m_prompter->shown.empty());
#endif
}

// bank.bin that cannot be written stops the update with the reason: the wizard would
// otherwise flash the previous image.
void TestMainWindow::updateDeviceStopsWhenImageCannotBeWritten()
{
    start();
    m_prompter->dialogScripts.push_back(typeAndConfirm(QStringLiteral("Plant2")));
    button("New")->click();
    // Opening bank.bin for writing fails because a folder has that name.
    QVERIFY(QDir().mkpath(exePath("PROJECTS/Plant2/bin/bank.bin"))); // a folder in its way
    QStringList shown;
    m_prompter->dialogScripts.push_back(recordInto(&shown));
    button("CreateBin")->click();
    QCOMPARE(shown, QStringList());
    QCOMPARE(m_prompter->errors().size(), 1);
    const QString expected =
        QStringLiteral("Cannot create file \"%1\". ").arg(native("PROJECTS/Plant2/bin/bank.bin"));
    // Just the beginning is compared, since the reason that follows comes from the system and
    // differs between platforms.
    QVERIFY2(m_prompter->errors().constFirst().startsWith(expected),
             qPrintable(m_prompter->errors().constFirst()));

    // Without a bin folder nothing can be stale: the wizard opens, as before.
    m_prompter->shown.clear();
    // Takes the blocking folder inside it away as well, so no earlier image is left that could be
    // flashed.
    QVERIFY(QDir(exePath("PROJECTS/Plant2/bin")).removeRecursively());
    m_prompter->dialogScripts.push_back(recordInto(&shown));
    button("CreateBin")->click();
    QCOMPARE(shown, QStringList{"TFBootSer"});
    QVERIFY(m_prompter->errors().isEmpty());
}

// Supplies main() with a QApplication and runs the class. The moc file is included below because
// the classes with Q_OBJECT are defined in a source file, not a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
