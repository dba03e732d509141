/*
 * Drives the "New project" dialog through its own widgets with clicks and key presses, then
 * compares the scripted messages, the workspace and the folders on disk. QtTest calls init()
 * before each test function and again for each data row, so every run gets a new temporary folder,
 * a reset workspace and a new dialog. The dialog works on the test's own workspace and prompter,
 * which is why results are read from those two members. Tests call showDialog() before sending
 * keys, because it supplies the destination folder and waits for the window.
 */
#include "GuiScriptedPrompter.h"
#include "TFsaveproj.h"
#include "project/Projects.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestNewProject : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layout();
    void okOutcome_data();
    void okOutcome();
    void eachShowingStartsAfresh();
    void closeRequestFollowsLastAnswer();
    void cancelKeepsProject();
    void keyboard();

private:
    void showDialog();
    // Looked up on every call, because init() replaces the dialog and a stored pointer would
    // dangle.
    QLineEdit *edit() const { return m_dialog->findChild<QLineEdit *>(QStringLiteral("Edit1")); }
    QPushButton *ok() const
    {
        return m_dialog->findChild<QPushButton *>(QStringLiteral("bitbtn1"));
    }
    QPushButton *cancel() const
    {
        return m_dialog->findChild<QPushButton *>(QStringLiteral("bitbtn2"));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    Workspace m_workspace;
    ScriptedPrompter m_prompter;
    // Declared after the workspace and prompter it is given, so it is destroyed before them.
    std::unique_ptr<TFsaveproj> m_dialog;
};

void TestNewProject::init()
{
    // Replacing the pointer also deletes the previous test's folder, since QTemporaryDir removes
    // its tree when destroyed.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_workspace = Workspace();
    setUpFolders(m_workspace, m_dir->path());
    RestoreLastProject(m_workspace);
    SetProjectPaths(m_workspace);
    // The name that the existing-folder cases run into. mkdir() creates a single level, so this
    // also fails if the folder setup made no PROJECTS.
    QVERIFY(QDir().mkdir(m_dir->filePath("PROJECTS/Old")));
    // The prompter outlives each test, so messages of the previous row would otherwise count in
    // this one.
    m_prompter.shown.clear();
    m_dialog = std::make_unique<TFsaveproj>(m_workspace, m_prompter);
}

void TestNewProject::cleanup()
{
    m_dialog.reset();
}

void TestNewProject::showDialog()
{
    // Set again for each showing; okOutcome() overrides it afterwards to test a missing
    // destination.
    m_dialog->setNewProjDir(m_workspace.ProjectsDir);
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
}

void TestNewProject::layout()
{
    showDialog();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("New project"));
    QCOMPARE(m_dialog->size(), QSize(319, 91));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
    // The mask strips the hint bits, so the window type is compared alone.
    QCOMPARE(m_dialog->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(!m_dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!m_dialog->windowFlags().testFlag(Qt::WindowSystemMenuHint));

    auto *label = m_dialog->findChild<QLabel *>(QStringLiteral("Label1"));
    QCOMPARE(label->text(), QStringLiteral("Project name"));
    QCOMPARE(label->pos(), QPoint(16, 2));
    QCOMPARE(label->buddy(), edit());
    QCOMPARE(edit()->geometry(), QRect(16, 16, 297, 21));
    QCOMPARE(ok()->text(), QStringLiteral("OK"));
    QCOMPARE(ok()->geometry(), QRect(92, 59, 69, 23));
    QCOMPARE(cancel()->text(), QStringLiteral("Cancel"));
    // Cancel starts 3 pixels after OK ends: 92 + 69 = 161, then 164.
    QCOMPARE(cancel()->geometry(), QRect(164, 59, 69, 23));
}

void TestNewProject::okOutcome_data()
{
    QTest::addColumn<bool>("destination");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("closes");

    QTest::newRow("Plant2") << true << "Plant2" << QStringList() << true;
    QTest::newRow("empty name") << true << QString() << QStringList{"Name project not valid"}
                                << false;
    QTest::newRow("existing folder")
        << true << "Old" << QStringList{"Name project not valid because directory already exists"}
        << false;
    // The parent folder exists on disk, yet the answer is the bad-name message: a name is judged
    // before its folder is looked for.
    QTest::newRow("climbing out") << true << ".." << QStringList{"Name project not valid"} << false;
    // Both complaints come from one OK, the destination's first, so the first failure does not end
    // the checks.
    QTest::newRow("no destination, no name")
        << false << QString()
        << QStringList{"directory destination not valid", "Name project not valid"} << false;
}

void TestNewProject::okOutcome()
{
    QFETCH(bool, destination);
    QFETCH(QString, name);
    QFETCH(QStringList, messages);
    QFETCH(bool, closes);
    showDialog();
    if (!destination)
        m_dialog->setNewProjDir(QString());
    // Listed before OK, so that a refused name can be shown to have created nothing.
    const QStringList before = QDir(m_dir->filePath("PROJECTS")).entryList();

    QTest::keyClicks(edit(), name);
    QTest::keyClick(edit(), Qt::Key_Return); // the default button: OK

    QCOMPARE(m_prompter.messages(), messages);
    QCOMPARE(m_dialog->isVisible(), !closes);
    if (closes) {
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QVERIFY(QFileInfo(m_dir->filePath("PROJECTS/" + name + "/bin")).isDir());
        QCOMPARE(m_workspace.ProjectName, name);
    } else {
        QCOMPARE(edit()->text(), name); // stays for correction
        QCOMPARE(QDir(m_dir->filePath("PROJECTS")).entryList(), before);
        // As init() leaves it with no project open: the project folder is still the projects
        // folder itself.
        QCOMPARE(m_workspace.ProjectDir, m_workspace.ProjectsDir);
    }
}

void TestNewProject::eachShowingStartsAfresh()
{
    showDialog();
    QTest::keyClicks(edit(), QStringLiteral("Old"));
    ok()->click();
    QVERIFY(m_dialog->isVisible());
    // The refused name stays in the form's data as well as in the box, so both must be emptied at
    // the next showing of this same dialog object.
    QCOMPARE(m_dialog->form().NewProjName, QStringLiteral("Old"));
    cancel()->click();
    QVERIFY(!m_dialog->isVisible());

    showDialog();
    QCOMPARE(edit()->text(), QString());
    QCOMPARE(m_dialog->form().NewProjName, QString());
    QCOMPARE(m_dialog->focusWidget(), edit());
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("New project"));
}

void TestNewProject::closeRequestFollowsLastAnswer()
{
    // At the first showing no answer allows closing: the window system is refused.
    showDialog();
    // QWidget::close() returns false when the window refuses the close event.
    QVERIFY(!m_dialog->close());
    QVERIFY(m_dialog->isVisible());

    // After Cancel has allowed it, the window system may close the next showing.
    cancel()->click();
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    showDialog();
    QVERIFY(m_dialog->close());
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
}

// Escape is Cancel from the keyboard, also right after a refused OK, and Enter is OK.
void TestNewProject::keyboard()
{
    showDialog();
    QTest::keyClick(edit(), Qt::Key_Return); // empty name: refused, the dialog stays
    QCOMPARE(m_prompter.messages(), QStringList{Projects::kBadNameMessage});
    QVERIFY(m_dialog->isVisible());
    QTest::keyClick(edit(), Qt::Key_Escape);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QCOMPARE(m_workspace.ProjectDir, m_workspace.ProjectsDir);

    showDialog();
    QCOMPARE(m_dialog->focusWidget(), edit());
    QTest::keyClicks(edit(), QStringLiteral("Plant2"));
    // Key_Enter is the keypad's key, with a code of its own beside Key_Return, so both are tried.
    QTest::keyClick(edit(), Qt::Key_Enter);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QVERIFY(QFileInfo(m_dir->filePath("PROJECTS/Plant2")).isDir());
}

void TestNewProject::cancelKeepsProject()
{
    showDialog();
    QTest::keyClicks(edit(), QStringLiteral("Plant2"));
    ok()->click();
    // A copy taken while Plant2 is the project; the cancelled Plant3 must leave these values as
    // they are.
    const Workspace open = m_workspace;

    showDialog();
    QTest::keyClicks(edit(), QStringLiteral("Plant3"));
    cancel()->click();
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("PROJECTS/Plant3")));
    QCOMPARE(m_workspace.ProjectName, open.ProjectName);
    QCOMPARE(m_workspace.ProjectDir, open.ProjectDir);
    QCOMPARE(m_workspace.PargenPath, open.PargenPath);
}

QTEST_MAIN(TestNewProject)
#include "tst_newproject.moc"
