/*
 * Checks the parameter text handed to the updater program in both directions: building it from a
 * port, four job flags and two folders, and taking it apart again into tokens and then into a
 * request. Fixed expected strings pin the Windows form on whatever platform runs the tests, while
 * the splitting and round-trip tests use the native separator. The texts of the backup, restore
 * and settings jobs are compared with fixed strings as well, then split. Two smaller checks cover
 * the updater's program path and the exit code of a run that was asked to stop. The tests share no
 * mutable state, so their order does not matter.
 */
#include "command/UpdaterCommand.h"
#include "platform/CommandLine.h"

#include <QtTest>

class TestUpdaterCommand : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: a slot ending in _data fills the table, then the slot
    // without the ending runs once per row. Renaming one of a pair means renaming the other.
    void buildsWindowsText_data();
    void buildsWindowsText();
    void splitsBackIntoSevenTokens_data();
    void splitsBackIntoSevenTokens();
    void programPath();
    void roundTrip_data();
    void roundTrip();
    void serviceTexts_data();
    void serviceTexts();
    void exitCodeOfFinishedRun_data();
    void exitCodeOfFinishedRun();
};

namespace
{
// Passed explicitly where Windows text is expected, so that the result does not depend on the
// separator of the platform running the test.
const QChar kBackslash(QLatin1Char('\\'));

// The flags come in the order of the keywords in the text, FW FR PW PR, and a false one appears
// there as NO: options(true, false, true, true) gives "FW NO PW PR".
UpdateOptions options(bool fw, bool fr, bool pw, bool pr)
{
    UpdateOptions o;
    o.writeFirmware = fw;
    o.readFirmware = fr;
    o.writeProject = pw;
    o.readProject = pr;
    return o;
}
} // namespace

// Lets the type be a column of the test tables and be taken out by QFETCH. The macro has to stand
// at global scope, hence after the unnamed namespace and before the first table that uses the
// type.
Q_DECLARE_METATYPE(UpdateOptions)

void TestUpdaterCommand::buildsWindowsText_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<UpdateOptions>("options");
    QTest::addColumn<QString>("masterDir");
    QTest::addColumn<QString>("projectDir");
    QTest::addColumn<QByteArray>("expected");

    // The documented example: COM2, "Read Firmware when finish" off, the rest on.
    QTest::newRow("example") << "COM2" << options(true, false, true, true) << "C:\\Tools\\MASTER"
                             << "C:\\Tools\\PROJECTS\\Line 3"
                             << QByteArray("COM2 FW NO PW PR \"C:\\Tools\\MASTER\\sim52813.sim\" "
                                           "\"C:\\Tools\\PROJECTS\\Line 3\\bin\\\"");
    QTest::newRow("all ticked") << "COM1" << options(true, true, true, true) << "C:\\T\\MASTER"
                                << "C:\\T\\PROJECTS\\P"
                                << QByteArray("COM1 FW FR PW PR \"C:\\T\\MASTER\\sim52813.sim\" "
                                              "\"C:\\T\\PROJECTS\\P\\bin\\\"");
    QTest::newRow("all unticked") << "COM10" << options(false, false, false, false)
                                  << "C:\\T\\MASTER"
                                  << "C:\\T\\PROJECTS\\P"
                                  << QByteArray("COM10 NO NO NO NO \"C:\\T\\MASTER\\sim52813.sim\" "
                                                "\"C:\\T\\PROJECTS\\P\\bin\\\"");
    QTest::newRow("no project: the projects folder itself")
        << "COM3" << options(true, true, true, true) << "D:\\A B\\MASTER"
        << "D:\\A B\\PROJECTS"
        << QByteArray("COM3 FW FR PW PR \"D:\\A B\\MASTER\\sim52813.sim\" "
                      "\"D:\\A B\\PROJECTS\\bin\\\"");
    // An empty project folder is not refused: the fixed ending is still appended and quoted,
    // giving "\bin\", so the last parameter keeps its position.
    QTest::newRow("lost project: empty folder")
        << "COM4" << options(false, false, true, false) << "C:\\M" << QString()
        << QByteArray("COM4 NO NO PW NO \"C:\\M\\sim52813.sim\" \"\\bin\\\"");
    // A blank in the port's name is quoted, so it shifts no position.
    QTest::newRow("port with a blank: quoted")
        << "\\\\.\\USB Serial 1" << options(true, true, false, false) << "C:\\M"
        << "C:\\P"
        << QByteArray("\"\\\\.\\USB Serial 1\" FW FR NO NO \"C:\\M\\sim52813.sim\" "
                      "\"C:\\P\\bin\\\"");
    // The string holds a real tab character, not a backslash and a t. It has to cause quoting just
    // as a space does.
    QTest::newRow("port with a tab: quoted")
        << "COM\t5" << options(true, false, false, false) << "C:\\M"
        << "C:\\P" << QByteArray("\"COM\t5\" FW NO NO NO \"C:\\M\\sim52813.sim\" \"C:\\P\\bin\\\"");
}

void TestUpdaterCommand::buildsWindowsText()
{
    QFETCH(QString, port);
    // From here on the fetched variable hides the helper function of the same name, so the helper
    // cannot be called in this body.
    QFETCH(UpdateOptions, options);
    QFETCH(QString, masterDir);
    QFETCH(QString, projectDir);
    QFETCH(QByteArray, expected);
    QCOMPARE(updaterParameters(port, options, masterDir, projectDir, kBackslash).toLatin1(),
             expected);
}

void TestUpdaterCommand::splitsBackIntoSevenTokens_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("masterDir");
    QTest::addColumn<QString>("projectDir");

    // The test builds its text without naming a separator, so the rows and the expected tokens are
    // put together with the native one.
    const QString sep = QDir::separator();
    QTest::newRow("plain") << "COM1" << sep + "opt" + sep + "MASTER"
                           << sep + "opt" + sep + "PROJECTS" + sep + "Plant2";
    // The two blanks inside the name and the one at its end must survive: a splitter that merged
    // or trimmed blanks would fail here.
    QTest::newRow("blanks in both paths") << "/dev/ttyUSB0" << sep + "my tools" + sep + "MASTER"
                                          << sep + "my tools" + sep + "PROJECTS" + sep + "Line  3 ";
    QTest::newRow("pty path") << "/dev/pts/7"
                              << "m"
                              << "p";
    QTest::newRow("port with blanks") << "/dev/serial/by-id/usb-FTDI my adapter  2-if00"
                                      << sep + "my tools" + sep + "MASTER" << sep + "P";
}

// The updater must get back exactly the port, the four keywords and the two paths.
void TestUpdaterCommand::splitsBackIntoSevenTokens()
{
    QFETCH(QString, port);
    QFETCH(QString, masterDir);
    QFETCH(QString, projectDir);
    const QString sep = QDir::separator();
    // A read-back without its write is asked for on purpose: PR stays in the text although PW is
    // NO. Building and splitting keep it; dropping it is left to the parser, as the round trip
    // shows. On Windows the text ends in a backslash right before the closing quote, which must
    // come back as part of the folder and not as an escaped quote.
    const QStringList tokens = splitParameters(
        updaterParameters(port, options(true, false, false, true), masterDir, projectDir));
    const QStringList expected{port,
                               "FW",
                               "NO",
                               "NO",
                               "PR",
                               masterDir + sep + "sim52813.sim",
                               projectDir + sep + "bin" + sep};
    QCOMPARE(tokens, expected);
}

void TestUpdaterCommand::programPath()
{
    // Folder, separator and suffix are given here, so both forms are checked on each platform; the
    // calls further down leave the last two to their defaults.
    QCOMPARE(updaterProgramPath("C:\\Tools", kBackslash, ".exe"),
             QString("C:\\Tools\\Ser_52813_Update.exe"));
    QCOMPARE(updaterProgramPath("/opt/gw", QLatin1Char('/'), QString()),
             QString("/opt/gw/Ser_52813_Update"));
#ifdef Q_OS_WIN
    QCOMPARE(updaterProgramPath("C:\\Tools"), QString("C:\\Tools\\Ser_52813_Update.exe"));
#else
    QCOMPARE(updaterProgramPath("/opt/gw"), QString("/opt/gw/Ser_52813_Update"));
#endif
}

void TestUpdaterCommand::roundTrip_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<UpdateOptions>("options");
    QTest::addColumn<QString>("masterDir");
    QTest::addColumn<QString>("projectDir");
    QTest::addColumn<UpdateOptions>("expected"); // a read-back alone is dropped

    const QString sep = QDir::separator();
    const QString master = sep + "my tools" + sep + "MASTER";
    QTest::newRow("all four, blanks in both paths")
        << "COM2" << options(true, true, true, true) << master
        << sep + "my tools" + sep + "PROJECTS" + sep + " Line  3 "
        << options(true, true, true, true);
    // FR without FW is dropped while PW, which needs no partner, stays: the flags false, true,
    // true, false come back as false, false, true, false.
    QTest::newRow("read-backs without their writes")
        << "/dev/ttyUSB0" << options(false, true, true, false) << master << sep + "P"
        << options(false, false, true, false);
    QTest::newRow("nothing requested") << "COM10" << options(false, false, false, false) << master
                                       << sep + "P" << options(false, false, false, false);
    // No project open: the folder token is the separator, "bin" and the trailing separator.
    QTest::newRow("no project") << "/dev/pts/7" << options(true, false, true, true) << master
                                << QString() << options(true, false, true, true);
    QTest::newRow("port with a blank")
        << "/dev/serial/by-id/my adapter" << options(true, true, true, true) << master << sep + "P"
        << options(true, true, true, true);
}

// Build, split and parse give the request back, through both ways a program gets its
// parameters: a whole command line and an argument list.
void TestUpdaterCommand::roundTrip()
{
    QFETCH(QString, port);
    QFETCH(UpdateOptions, options);
    QFETCH(QString, masterDir);
    QFETCH(QString, projectDir);
    QFETCH(UpdateOptions, expected);
    const QString sep = QDir::separator();
    const QString text = updaterParameters(port, options, masterDir, projectDir);
    const QStringList split = splitParameters(text);
    // Both entry points must drop the program name and nothing else. The first gets it as the
    // leading word of one string, the second as the first element of a list.
    QCOMPARE(parametersOfCommandLine(QStringLiteral("Ser_52813_Update ") + text), split);
    QCOMPARE(programParameters(QStringList{QStringLiteral("Ser_52813_Update")} + split), split);

    const UpdateRequest request = parseUpdateParameters(split);
    // Unticked jobs still take up their place as NO, so the count is the same for each row, even
    // when nothing is requested.
    QCOMPARE(request.parameterCount, UpdaterCommand::kParameterCount);
    QCOMPARE(request.portName, port);
    QCOMPARE(request.jobs.writeFirmware, expected.writeFirmware);
    QCOMPARE(request.jobs.readFirmware, expected.readFirmware);
    QCOMPARE(request.jobs.writeProject, expected.writeProject);
    QCOMPARE(request.jobs.readProject, expected.readProject);
    QCOMPARE(request.firmwarePath, masterDir + sep + "sim52813.sim");
    QCOMPARE(request.projectFolder, projectDir + sep + "bin" + sep);
    // The folder already ends with a separator, so the file name follows it directly: "P/bin/"
    // gives "P/bin/bank.bin".
    QCOMPARE(request.projectImagePath(), projectDir + sep + "bin" + sep + "bank.bin");

    // Built again from the parsed request, the text is the same when nothing was dropped.
    QCOMPARE(updaterParameters(port, request.jobs, masterDir, projectDir),
             updaterParameters(port, expected, masterDir, projectDir));
}

// Selects which of the three text builders a row exercises.
enum class Service { Backup, Restore, ReadSettings };
Q_DECLARE_METATYPE(Service)

void TestUpdaterCommand::serviceTexts_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<QString>("path"); // the backup folder or the settings file
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("parameters"); // what the updater receives

    // updaterParameters("COM3", UpdateOptions(), "C:\\T\\MASTER", "C:\\T\\PROJECTS\\Line 3"),
    // as serviceTexts() passes it.
    const QString update = QStringLiteral(
        "COM3 NO NO NO NO \"C:\\T\\MASTER\\sim52813.sim\" \"C:\\T\\PROJECTS\\Line 3\\bin\\\"");
    // The port column is empty because this job takes its port from the update text that follows
    // the folder. The expected tokens are the two leading ones plus the update text split on its
    // own, so putting the prefix in front must not change how the rest splits.
    QTest::newRow("backup before the update")
        << Service::Backup << "C:\\T\\PROJECTS\\Line 3\\backup\\2024-05-17_14-03-09" << QString()
        << "--backup \"C:\\T\\PROJECTS\\Line 3\\backup\\2024-05-17_14-03-09\" " + update
        << (QStringList{"--backup", "C:\\T\\PROJECTS\\Line 3\\backup\\2024-05-17_14-03-09"} +
            splitParameters(update));
    // The path is quoted and its forward slashes are kept as they are on any platform, while a
    // port without blanks stays unquoted.
    QTest::newRow("restore") << Service::Restore << "/home/a b/PROJECTS/P/backup/x"
                             << "/dev/ttyUSB0"
                             << "--restore \"/home/a b/PROJECTS/P/backup/x\" /dev/ttyUSB0"
                             << QStringList{"--restore", "/home/a b/PROJECTS/P/backup/x",
                                            "/dev/ttyUSB0"};
    QTest::newRow("read settings")
        << Service::ReadSettings << "C:\\Users\\A B\\Temp\\x\\pargen.xml"
        << "COM3"
        << "--console --read-settings --pargen \"C:\\Users\\A B\\Temp\\x\\pargen.xml\" COM3"
        << QStringList{"--console", "--read-settings", "--pargen",
                       "C:\\Users\\A B\\Temp\\x\\pargen.xml", "COM3"};
    // A port with a blank stays one parameter.
    QTest::newRow("port with a blank")
        << Service::ReadSettings << "/tmp/x/pargen.xml"
        << "/dev/serial/by-id/my gateway"
        << "--console --read-settings --pargen \"/tmp/x/pargen.xml\" \"/dev/serial/by-id/my "
           "gateway\""
        << QStringList{"--console", "--read-settings", "--pargen", "/tmp/x/pargen.xml",
                       "/dev/serial/by-id/my gateway"};
}

// The texts of the device's service jobs, and what the updater splits them into.
void TestUpdaterCommand::serviceTexts()
{
    QFETCH(Service, service);
    QFETCH(QString, path);
    QFETCH(QString, port);
    QFETCH(QString, expected);
    QFETCH(QStringList, parameters);
    QString text;
    // Only the backup wraps a complete update text; the other two append the port themselves.
    switch (service) {
    case Service::Backup:
        text =
            backupUpdateParameters(path, updaterParameters("COM3", UpdateOptions(), "C:\\T\\MASTER",
                                                           "C:\\T\\PROJECTS\\Line 3", kBackslash));
        break;
    case Service::Restore:
        text = restoreParameters(path, port);
        break;
    case Service::ReadSettings:
        text = readSettingsParameters(path, port);
        break;
    }
    QCOMPARE(text, expected);
    QCOMPARE(splitParameters(text), parameters);
}

// The rule in the rows: a stop requested before the run returned gives 2 whatever the run
// reported, even 1 for a failure. Without such a stop the run's own code passes through unchanged,
// including a 2 it set itself.
void TestUpdaterCommand::exitCodeOfFinishedRun_data()
{
    QTest::addColumn<bool>("stopBeforeReturn");
    QTest::addColumn<int>("runExitCode");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("succeeded") << false << 0 << 0;
    QTest::newRow("failed") << false << 1 << 1;
    QTest::newRow("stopped by the run itself") << false << 2 << 2;
    // The window, the console mode and the settings read each had their own copy; the
    // settings read had lost this rule and printed the settings of a stopped run.
    QTest::newRow("stop the run ended without acting on") << true << 0 << 2;
    QTest::newRow("stop during a run that failed") << true << 1 << 2;
    QTest::newRow("stop before the run began") << true << 2 << 2;
}

void TestUpdaterCommand::exitCodeOfFinishedRun()
{
    QFETCH(bool, stopBeforeReturn);
    QFETCH(int, runExitCode);
    QFETCH(int, exitCode);
    QCOMPARE(UpdateExit::ofFinishedRun(stopBeforeReturn, runExitCode), exitCode);
}

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestUpdaterCommand)
#include "tst_updatercommand.moc"
