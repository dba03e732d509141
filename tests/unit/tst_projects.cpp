#include "command/ProjectLayout.h"
#include "project/IniFile.h"
#include "backup/ProjectBackup.h"
#include "project/Projects.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

// ProjectState is a column type in openProject_data(), so the test tables must be able to carry it
// in a QVariant.
Q_DECLARE_METATYPE(ProjectState)

namespace
{

// Workspace paths use the platform's separator, so expected paths are joined with this and not
// with '/'.
const QChar kSep = QDir::separator();

// "a/b" in the platform's separators.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Every file and folder below root, relative, sorted: to show that nothing else was made.
QStringList treeOf(const QString &root)
{
    QStringList entries;
    // Hidden entries count as well, so a leftover temporary file would show. The iterator promises
    // no order, which is why the list is sorted before it is compared.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

} // namespace

class TestProjects : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so no row sees the folders
    // or the workspace of another.
    void init();

    void setsUpFolders_data();
    void setsUpFolders();
    void folderVariablesHaveOneSeparator_data();
    void folderVariablesHaveOneSeparator();

    void restoresLastProject_data();
    void restoresLastProject();
    void eightBitNameKeepsItsBytes();
    void rememberReportsFailure();

    void newProject_data();
    void newProject();
    void cancelledNewProjectShowsPrefixOnly();

    void openProject_data();
    void openProject();

    void newBackupFolder_data();
    void newBackupFolder();

private:
    QString exePath(const QString &relative) const { return m_dir->filePath(relative); }
    void startUp();

    std::unique_ptr<QTemporaryDir> m_dir;
    Workspace m_workspace;
};

void TestProjects::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_workspace = Workspace();
}

// Brings the workspace to the state after a program start. SetProjectPaths() comes last because
// the paths depend on the project restored. Without a settings file no project is open afterwards,
// and ProjectDir is PROJECTS itself.
void TestProjects::startUp()
{
    setUpFolders(m_workspace, m_dir->path());
    const QString caption = RestoreLastProject(m_workspace);
    Q_UNUSED(caption);
    SetProjectPaths(m_workspace);
}

void TestProjects::setsUpFolders_data()
{
    QTest::addColumn<QStringList>("filesBefore");
    QTest::addColumn<QStringList>("foldersBefore");
    QTest::addColumn<QStringList>("treeAfter");

    QTest::newRow("first start makes both, empty")
        << QStringList() << QStringList() << QStringList{"MASTER", "PROJECTS"};
    // A file in the folder's place does not stop the setting up: PROJECTS is still made.
    QTest::newRow("a file named MASTER stays a file")
        << QStringList{"MASTER"} << QStringList() << QStringList{"MASTER", "PROJECTS"};
    QTest::newRow("a file named PROJECTS stays a file")
        << QStringList{"PROJECTS"} << QStringList() << QStringList{"MASTER", "PROJECTS"};
    QTest::newRow("existing folders kept with their content")
        << QStringList{"MASTER/sim52813.sim", "PROJECTS/Plant1/pargen.xml"}
        << QStringList{"MASTER", "PROJECTS/Plant1"}
        << QStringList{"MASTER", "MASTER/sim52813.sim", "PROJECTS", "PROJECTS/Plant1",
                       "PROJECTS/Plant1/pargen.xml"};
}

void TestProjects::setsUpFolders()
{
    QFETCH(QStringList, filesBefore);
    QFETCH(QStringList, foldersBefore);
    QFETCH(QStringList, treeAfter);
    // Folders come first, because opening a file for writing does not create its parent folder.
    for (const QString &folder : foldersBefore)
        QVERIFY(QDir().mkpath(exePath(folder)));
    for (const QString &file : filesBefore) {
        QFile f(exePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    setUpFolders(m_workspace, m_dir->path());
    QCOMPARE(treeOf(m_dir->path()), treeAfter);
    // Expected in each row, also where a file blocks MASTER or PROJECTS: without a settings file
    // there is no project to restore.
    QCOMPARE(RestoreLastProject(m_workspace), Projects::kDesignedCaption);
    QCOMPARE(projectState(m_workspace), ProjectState::None);
}

void TestProjects::folderVariablesHaveOneSeparator_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << QString();
    QTest::newRow("trailing separator") << QStringLiteral("/");
    // The path is cleaned as text, so "/./x/.." leads back to the folder although no x exists
    // there.
    QTest::newRow("dot segments") << QStringLiteral("/./x/..");
}

void TestProjects::folderVariablesHaveOneSeparator()
{
    QFETCH(QString, suffix);
    setUpFolders(m_workspace, m_dir->path() + suffix);
    const QString exeDir = native(QDir::cleanPath(m_dir->path()));
    QCOMPARE(m_workspace.ExeDir, exeDir);
    // The paths below are joined with a separator of their own, so one at the end of ExeDir would
    // give two in a row.
    QVERIFY(!m_workspace.ExeDir.endsWith(kSep));
    QCOMPARE(m_workspace.MasterDir, exeDir + kSep + "MASTER");
    QCOMPARE(m_workspace.ProjectsDir, exeDir + kSep + "PROJECTS");
}

void TestProjects::restoresLastProject_data()
{
    QTest::addColumn<QByteArray>("settings"); // null: no settings file
    QTest::addColumn<QString>("projectName");
    QTest::addColumn<QString>("projectDir"); // relative to ExeDir
    QTest::addColumn<bool>("restored");

    const QString plant1 = native("/Plant1");
    QTest::newRow("no settings file") << QByteArray() << QString() << "PROJECTS" << false;
    QTest::newRow("empty value") << QByteArray("[lastproj]\nprojectname=\n") << QString()
                                 << "PROJECTS" << false;
    // A bare name gains a leading separator in ProjectName; the next row shows that a name which
    // has one does not get a second.
    QTest::newRow("Plant1") << QByteArray("[lastproj]\nprojectname=Plant1\n") << plant1
                            << "PROJECTS/Plant1" << true;
    QTest::newRow("separator-prefixed Plant1")
        << QByteArray("[lastproj]\nprojectname=" + plant1.toUtf8() + "\n") << plant1
        << "PROJECTS/Plant1" << true;
    QTest::newRow("nested folder")
        << QByteArray("[lastproj]\nprojectname=" + native("/Plant1/Sub").toUtf8() + "\n")
        << native("/Plant1/Sub") << "PROJECTS/Plant1/Sub" << true;
    // As a Windows configurator writes them: the same folders on every system, and the name
    // goes back as it came.
    QTest::newRow("backslash-prefixed Plant1")
        << QByteArray("[lastproj]\nprojectname=\\Plant1\n") << "\\Plant1"
        << "PROJECTS/Plant1" << true;
    QTest::newRow("backslash-separated nested folder")
        << QByteArray("[lastproj]\nprojectname=\\Plant1\\Sub\n") << "\\Plant1\\Sub"
        << "PROJECTS/Plant1/Sub" << true;
    // The name survives although its folder is gone, so the write at the end of the run does not
    // lose it. Only the paths fall back to PROJECTS.
    QTest::newRow("missing folder is kept, not restored")
        << QByteArray("[lastproj]\nprojectname=Gone\n") << native("/Gone") << "PROJECTS" << false;
    // MASTER does exist by then, made by setUpFolders(), so the name is refused for lying outside
    // PROJECTS and not for being missing.
    QTest::newRow("name climbing out of PROJECTS is not restored")
        << QByteArray("[lastproj]\nprojectname=../MASTER\n") << native("/../MASTER") << "PROJECTS"
        << false;
}

void TestProjects::restoresLastProject()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, projectName);
    QFETCH(QString, projectDir);
    QFETCH(bool, restored);
    // Made in each row, so the rows differ only in their settings. PROJECTS comes into being on
    // the way, and setUpFolders() must accept it as it is.
    QVERIFY(QDir().mkpath(exePath("PROJECTS/Plant1/Sub")));
    const QString iniPath = exePath(ProjectLayout::kSettingsFileName);
    if (!settings.isNull()) {
        // The file closes at the end of this block, so its bytes are on disk before
        // RestoreLastProject() reads them.
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }

    setUpFolders(m_workspace, m_dir->path());
    const QString caption = RestoreLastProject(m_workspace);
    SetProjectPaths(m_workspace);

    QCOMPARE(m_workspace.ProjectName, projectName);
    QCOMPARE(m_workspace.ProjectDir, native(exePath(projectDir)));
    QCOMPARE(m_workspace.PargenPath, native(exePath(projectDir + "/pargen.xml")));
    // The caption follows the outcome and not the name: with "Gone", ProjectName is set but the
    // designed caption stays.
    QCOMPARE(caption,
             restored ? Projects::kCaptionPrefix + projectName : Projects::kDesignedCaption);
    QCOMPARE(projectState(m_workspace), restored ? ProjectState::Open : ProjectState::None);

    // At the end of the run the name goes back as it was restored.
    QString error;
    QVERIFY2(RememberLastProject(m_workspace, &error), qPrintable(error));
    // Read from disk again. In the row with the bare name Plant1, the file now holds the name with
    // its separator.
    QCOMPARE(IniFile(iniPath).value("lastproj", "projectname"), projectName);
}

// A name in an 8-bit code page (Windows-1252 "Anlage Süd") is read as text, and goes back
// byte for byte, with the rest of the file, while the project stays the same.
void TestProjects::eightBitNameKeepsItsBytes()
{
    // The literal is split after \xFC because a hexadecimal escape takes in all hex digits that
    // follow, and the d of "Süd" is one. The other section has bytes that are not UTF-8 either, to
    // show that lines nobody changes keep their bytes and line ends.
    const QByteArray settings("; written on Windows\r\n[lastproj]\r\nprojectname=\\Anlage S\xFC"
                              "d\r\n[other]\r\nkey=\xE9t\xE9\r\n");
    const QString iniPath = exePath(ProjectLayout::kSettingsFileName);
    {
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    setUpFolders(m_workspace, m_dir->path());
    RestoreLastProject(m_workspace);
    // No folder of that name exists here; the name is kept all the same, and this test needs no
    // more.
    QCOMPARE(m_workspace.ProjectName, QString::fromUtf8("\\Anlage Süd"));

    QString error;
    QVERIFY2(RememberLastProject(m_workspace, &error), qPrintable(error));
    QFile file(iniPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // In UTF-8 the ü would take two bytes, C3 BC, so an equal file proves that an unchanged name
    // is not encoded anew.
    QCOMPARE(file.readAll(), settings);
    file.close();

    // Another project is written as UTF-8, and only that value changes.
    m_workspace.ProjectName = QString::fromUtf8("Anlage Nord");
    QVERIFY2(RememberLastProject(m_workspace, &error), qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The name was set without a separator and is written as given, so the old value's backslash
    // goes too.
    QCOMPARE(file.readAll(), QByteArray(settings).replace("\\Anlage S\xFC"
                                                          "d",
                                                          "Anlage Nord"));
}

void TestProjects::rememberReportsFailure()
{
    startUp();
    // A folder under the settings file's name makes the write fail whatever rights the user has.
    // It is made after startUp(), so the start itself runs as usual.
    QVERIFY(QDir().mkdir(exePath(ProjectLayout::kSettingsFileName)));
    m_workspace.ProjectName = QStringLiteral("Plant1");
    QString error;
    QVERIFY(!RememberLastProject(m_workspace, &error));
    QVERIFY2(error.contains(settingsFilePath(m_workspace)), qPrintable(error));
}

void TestProjects::newProject_data()
{
    QTest::addColumn<bool>("destination"); // NewProjDir set to ProjectsDir, else empty
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("made"); // below ExeDir, besides MASTER and PROJECTS

    const QString bad = Projects::kBadNameMessage;
    // A new project is its folder plus an empty bin folder in it; both must appear in the tree.
    QTest::newRow("Plant2") << true << "Plant2" << QStringList()
                            << QStringList{"PROJECTS/Plant2", "PROJECTS/Plant2/bin"};
    QTest::newRow("blanks kept as typed")
        << true << " Plant 3 " << QStringList()
        << QStringList{"PROJECTS/ Plant 3 ", "PROJECTS/ Plant 3 /bin"};
    QTest::newRow("empty name") << true << QString() << QStringList{bad} << QStringList();
    QTest::newRow("existing folder")
        << true << "Old" << QStringList{Projects::kExistingNameMessage} << QStringList();
    QTest::newRow("no destination")
        << false << "Plant2" << QStringList{Projects::kNoDestinationMessage} << QStringList();
    // Both checks run and report in this order, so a missing destination does not hide a bad name.
    QTest::newRow("no destination, no name")
        << false << QString() << QStringList{Projects::kNoDestinationMessage, bad} << QStringList();
    QTest::newRow("slash") << true << "a/b" << QStringList{bad} << QStringList();
    // Refused on Linux as well, where a file name may hold a backslash: a restored name treats it
    // as a separator, so a\b would then mean the folder b inside a.
    QTest::newRow("backslash") << true << "a\\b" << QStringList{bad} << QStringList();
    // "." would mean PROJECTS itself, and ".." in the next row the program's folder.
    QTest::newRow("dot") << true << "." << QStringList{bad} << QStringList();
    QTest::newRow("dot dot") << true << ".." << QStringList{bad} << QStringList();
    QTest::newRow("climbing out") << true << "../Evil" << QStringList{bad} << QStringList();
    QTest::newRow("absolute path") << true << "/tmp/Evil" << QStringList{bad} << QStringList();
    // A pasted line break, a tab or DEL would make a folder no one can type; a double quote
    // would end the updater's quoted folder parameter early (a"b would update project ab).
    QTest::newRow("line break") << true << "Plant\n2" << QStringList{bad} << QStringList();
    QTest::newRow("carriage return") << true << "Plant2\r" << QStringList{bad} << QStringList();
    QTest::newRow("tab") << true << "Plant\t2" << QStringList{bad} << QStringList();
    QTest::newRow("DEL") << true << "Plant\x7f" << QStringList{bad} << QStringList();
    // U+0085, like U+2028 in the next row, lies above the ASCII control characters, so a check for
    // codes below 0x20 and for 0x7F alone would let it through.
    QTest::newRow("C1 control") << true << QString("Plant") + QChar(0x85) << QStringList{bad}
                                << QStringList();
    QTest::newRow("line separator")
        << true << QString("Plant") + QChar(0x2028) << QStringList{bad} << QStringList();
    QTest::newRow("double quote") << true << "a\"b" << QStringList{bad} << QStringList();
    QTest::newRow("non-ASCII letters are fine")
        << true << QString::fromUtf8("Anlage Süd") << QStringList()
        << QStringList{QString::fromUtf8("PROJECTS/Anlage Süd"),
                       QString::fromUtf8("PROJECTS/Anlage Süd/bin")};
    // No message, yet nothing is made: an empty message list alone does not mean success, and the
    // caller has to look at NewProjAccept.
    QTest::newRow("a file of that name: silent")
        << true << "Taken" << QStringList() << QStringList();
}

void TestProjects::newProject()
{
    QFETCH(bool, destination);
    QFETCH(QString, name);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, made);
    startUp();
    // Old and Taken are made after startUp(), which creates PROJECTS, and before the tree is
    // recorded, so they stand in both lists and do not count as made.
    QVERIFY(QDir().mkdir(exePath("PROJECTS/Old")));
    QFile taken(exePath("PROJECTS/Taken"));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    const QStringList treeBefore = treeOf(m_dir->path());
    const Workspace before = m_workspace;

    NewProjectForm form;
    form.NewProjDir = destination ? m_workspace.ProjectsDir : QString();
    QCOMPARE(acceptNewProject(m_workspace, form, name), messages);

    // The row's entries must be the whole difference, so a folder that "../Evil" made beside
    // PROJECTS would fail here. Sorting is needed because the new entries were appended at the
    // end.
    QStringList treeAfter = treeBefore + made;
    treeAfter.sort();
    QCOMPARE(treeOf(m_dir->path()), treeAfter);
    QCOMPARE(form.NewProjName, name);
    // Acceptance follows from what was made on disk. The name just above is kept in the form as
    // typed, even when it was refused.
    QCOMPARE(form.NewProjAccept, !made.isEmpty());
    if (made.isEmpty()) {
        // A refused name must leave the current project and its paths as they were.
        QCOMPARE(m_workspace.ProjectName, before.ProjectName);
        QCOMPARE(m_workspace.ProjectDir, before.ProjectDir);
        QCOMPARE(m_workspace.PargenPath, before.PargenPath);
        return;
    }
    // A new project's name has no leading separator, unlike a restored or opened one, so the
    // expected folder adds it in the join.
    QCOMPARE(m_workspace.ProjectName, name);
    QCOMPARE(m_workspace.ProjectDir, m_workspace.ProjectsDir + kSep + name);
    QCOMPARE(m_workspace.PargenPath, m_workspace.ProjectDir + kSep + "pargen.xml");
    QCOMPARE(newProjectCaption(m_workspace, true), Projects::kCaptionPrefix + name);
    QCOMPARE(projectState(m_workspace), ProjectState::Open);
}

void TestProjects::cancelledNewProjectShowsPrefixOnly()
{
    startUp();
    NewProjectForm form;
    form.NewProjDir = m_workspace.ProjectsDir;
    QVERIFY(acceptNewProject(m_workspace, form, QStringLiteral("Plant2")).isEmpty());
    // Copied before the call, to show that asking for the caption does not move the project.
    const Workspace open = m_workspace;
    // With false the caption is the bare prefix, although Plant2 is still the open project.
    QCOMPARE(newProjectCaption(m_workspace, false), Projects::kCaptionPrefix);
    QCOMPARE(m_workspace.ProjectDir, open.ProjectDir);
}

void TestProjects::openProject_data()
{
    QTest::addColumn<bool>("deleteCurrent"); // the current project Plant2 vanishes first
    QTest::addColumn<QString>("chosen");     // relative to ExeDir; null: cancelled
    QTest::addColumn<QString>("projectDir"); // relative to ExeDir; null: empty
    QTest::addColumn<QString>("projectName");
    QTest::addColumn<ProjectState>("state");

    const QString plant2 = native("/Plant2");
    QTest::newRow("choose Plant1") << false << "PROJECTS/Plant1"
                                   << "PROJECTS/Plant1" << native("/Plant1") << ProjectState::Open;
    QTest::newRow("choose nested")
        << false << "PROJECTS/Plant1/Sub"
        << "PROJECTS/Plant1/Sub" << native("/Plant1/Sub") << ProjectState::Open;
    QTest::newRow("choose with dot segments")
        << false << "PROJECTS/./Plant1/Sub/.."
        << "PROJECTS/Plant1" << native("/Plant1") << ProjectState::Open;
    // PROJECTS may be chosen but is no project: the name is empty, the state is None and the
    // caption is the prefix alone.
    QTest::newRow("choose PROJECTS itself") << false << "PROJECTS"
                                            << "PROJECTS" << QString() << ProjectState::None;
    // acceptNewProject() left the name as Plant2. After the dialog it has the form of an opened
    // project, /Plant2 on Linux, even though nothing was chosen.
    QTest::newRow("cancel keeps project, name gains separator")
        << false << QString() << "PROJECTS/Plant2" << plant2 << ProjectState::Open;
    // Lost takes both a deleted folder and a cancelled dialog; the last row shows that choosing
    // another project after the deletion gives Open.
    QTest::newRow("cancel after folder deleted: lost")
        << true << QString() << QString() << QString() << ProjectState::Lost;
    QTest::newRow("folder outside PROJECTS counts as cancel")
        << false << "MASTER"
        << "PROJECTS/Plant2" << plant2 << ProjectState::Open;
    // The text of this path begins with the PROJECTS folder, so a plain comparison of the
    // beginnings would accept it. It has to be resolved first, which leads to MASTER.
    QTest::newRow("climbing out counts as cancel")
        << false << "PROJECTS/../MASTER"
        << "PROJECTS/Plant2" << plant2 << ProjectState::Open;
    QTest::newRow("missing folder counts as cancel")
        << false << "PROJECTS/Nope"
        << "PROJECTS/Plant2" << plant2 << ProjectState::Open;
    QTest::newRow("choose after folder deleted")
        << true << "PROJECTS/Plant1"
        << "PROJECTS/Plant1" << native("/Plant1") << ProjectState::Open;
}

void TestProjects::openProject()
{
    QFETCH(bool, deleteCurrent);
    QFETCH(QString, chosen);
    QFETCH(QString, projectDir);
    QFETCH(QString, projectName);
    QFETCH(ProjectState, state);
    QVERIFY(QDir().mkpath(exePath("PROJECTS/Plant1/Sub")));
    startUp();
    NewProjectForm form;
    form.NewProjDir = m_workspace.ProjectsDir;
    QVERIFY(acceptNewProject(m_workspace, form, QStringLiteral("Plant2")).isEmpty());
    // The folder disappears without the workspace being told, so the functions below must look at
    // the disk and not rely on the stored paths.
    if (deleteCurrent)
        QVERIFY(QDir(exePath("PROJECTS/Plant2")).removeRecursively());

    const QString initial = prepareOpenProject(m_workspace);
    // This is the project folder the dialog can start from, or nothing when it was deleted.
    QCOMPARE(initial, deleteCurrent ? QString() : m_workspace.ProjectsDir + native("/Plant2"));
    // A null entry in the table stands for a cancelled dialog and is passed as nullopt, apart from
    // any path that was chosen.
    const std::optional<QString> answer =
        chosen.isNull() ? std::nullopt : std::optional<QString>(native(exePath(chosen)));
    const QString caption = finishOpenProject(m_workspace, answer);

    QCOMPARE(m_workspace.ProjectDir, projectDir.isNull() ? QString() : native(exePath(projectDir)));
    QCOMPARE(m_workspace.ProjectName, projectName);
    QCOMPARE(caption, Projects::kCaptionPrefix + projectName);
    // Holds for a lost project too: ProjectDir is empty then, and the path shrinks to the
    // separator and the file name.
    QCOMPARE(m_workspace.PargenPath, m_workspace.ProjectDir + kSep + "pargen.xml");
    QCOMPARE(projectState(m_workspace), state);
}

void TestProjects::newBackupFolder_data()
{
    QTest::addColumn<QStringList>("taken"); // folders below backup that exist already
    QTest::addColumn<QString>("file");      // a file there; "backup": the backup folder itself
    QTest::addColumn<QString>("expected");  // the new folder's name; empty: refused

    const QString time = QStringLiteral("2024-05-17_14-03-09");
    QTest::newRow("first backup") << QStringList() << QString() << time;
    // The first folder has no number, so counting starts at _2.
    QTest::newRow("the same second as another run")
        << QStringList{time} << QString() << time + "_2";
    QTest::newRow("two before it") << QStringList{time, time + "_2"} << QString() << time + "_3";
    // A file takes up a name just as a folder does.
    QTest::newRow("a file of that name") << QStringList() << time << time + "_2";
    // Numbers are tried only for the dated folder. When the backup folder itself cannot be made,
    // the call is refused.
    QTest::newRow("a file where the backup folder belongs")
        << QStringList() << QStringLiteral("backup") << QString();
}

// A new backup folder is made empty, named after the time, and never one that exists.
void TestProjects::newBackupFolder()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, file);
    QFETCH(QString, expected);
    const QString project = native(m_dir->filePath(QStringLiteral("Line 3")));
    const QString backups = project + kSep + ProjectLayout::kBackupFolderName;
    // In the "backup" row only the project folder is made, which leaves the name free for the
    // blocking file below.
    QVERIFY(QDir().mkpath(file == "backup" ? project : backups));
    for (const QString &name : taken)
        QVERIFY(QDir().mkpath(backups + kSep + name + "/firmware.bin"));
    if (!file.isEmpty()) {
        QFile blocker(file == "backup" ? backups : backups + kSep + file);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QStringList before = treeOf(m_dir->path());
    // A fixed time in place of the clock, so the expected names hold on each run.
    const QDateTime time(QDate(2024, 5, 17), QTime(14, 3, 9));

    QString error;
    const QString folder = makeBackupFolder(project, time, &error);
    if (expected.isEmpty()) {
        QVERIFY(folder.isEmpty());
        QVERIFY2(error.contains(backups), qPrintable(error));
        // A refused call must leave nothing half made behind.
        QCOMPARE(treeOf(m_dir->path()), before);
        return;
    }
    QCOMPARE(folder, backups + kSep + expected);
    QVERIFY(QDir(folder).isEmpty());
    // An empty folder does not yet count as a backup.
    QVERIFY(!holdsBackup(folder));
    // Exactly one entry more: the backup folder existed before, and the earlier backups are still
    // there.
    QCOMPARE(treeOf(m_dir->path()).size(), before.size() + 1);
    QVERIFY(error.isEmpty());
}

QTEST_GUILESS_MAIN(TestProjects)
#include "tst_projects.moc"
