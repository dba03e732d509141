// The updater's own options and its service options, taken from the front of its command
// line: what each sets, which go together, and the error of a bad one.

#include "UpdaterOptions.h"

#include <QtTest>

class TestUpdaterOptions : public QObject
{
    Q_OBJECT
private slots:
    void programOptions_data();
    void programOptions();
    void serviceOptions_data();
    void serviceOptions();
};

void TestUpdaterOptions::programOptions_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("flags"); // h = help, v = version, c = console
    QTest::addColumn<QString>("logFile");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QString>("error");

    const QStringList seven{"COM1", "FW", "FR", "PW", "PR", "a b/sim52813.sim", "p/bin/"};
    QTest::newRow("none") << seven << ""
                          << "" << seven << "";
    QTest::newRow("console and log") << QStringList{"--console", "--log", "u.log"} + seven << "c"
                                     << "u.log" << seven << "";
    QTest::newRow("log before console")
        << QStringList{"--log", "--x.log", "--console"} + seven << "c"
        << "--x.log" << seven << "";
    QTest::newRow("help alone") << QStringList{"--help"} << "h"
                                << "" << QStringList() << "";
    QTest::newRow("version before parameters") << QStringList{"--version"} + seven << "v"
                                               << "" << seven << "";
    // Only the front holds options: later ones are parameters, as a port name never starts
    // with "--".
    QTest::newRow("option after the port") << QStringList{"COM1", "--console"} << ""
                                           << "" << QStringList{"COM1", "--console"} << "";
    QTest::newRow("log without a file") << QStringList{"--log"} << ""
                                        << "" << QStringList() << "--log needs a file name";
    QTest::newRow("a dash and an en dash are no option")
        << QStringList{"-–console", "COM1"} << ""
        << "" << QStringList{"-–console", "COM1"} << "";
    QTest::newRow("misspelt option")
        << QStringList{"--consol", "COM1"} << ""
        << "" << QStringList() << "unknown option --consol (try --help)";
}

void TestUpdaterOptions::programOptions()
{
    QFETCH(QStringList, given);
    QFETCH(QString, flags);
    QFETCH(QString, logFile);
    QFETCH(QStringList, parameters);
    QFETCH(QString, error);
    const UpdaterOptions options = parseUpdaterOptions(given);
    QCOMPARE(options.error, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(options.help, flags.contains(u'h'));
    QCOMPARE(options.version, flags.contains(u'v'));
    QCOMPARE(options.console, flags.contains(u'c'));
    QCOMPARE(options.logFile, logFile);
    QCOMPARE(options.parameters, parameters);
}

void TestUpdaterOptions::serviceOptions_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("taken"); // backup, restore, compare, read, pargen, parameters
    QTest::addColumn<QString>("error");

    const QStringList seven{"COM1", "FW", "FR", "PW", "PR", "fw.sim", "bin/"};
    const QString sevenText = seven.join(u' ');
    QTest::newRow("backup alone") << QStringList{"--console", "--backup", "b", "COM1"}
                                  << QStringList{"b", "", "", "", "", "COM1"} << "";
    QTest::newRow("backup before an update") << QStringList{"--backup", "b 1"} + seven
                                             << QStringList{"b 1", "", "", "", "", sevenText} << "";
    QTest::newRow("restore") << QStringList{"--restore", "r", "--log", "x", "COM1"}
                             << QStringList{"", "r", "", "", "", "COM1"} << "";
    QTest::newRow("compare") << QStringList{"--compare", "--log", "c.log"} + seven
                             << QStringList{"", "", "c", "", "", sevenText} << "";
    QTest::newRow("read settings into a file")
        << QStringList{"--console", "--read-settings", "--pargen", "p.xml", "COM1"}
        << QStringList{"", "", "", "s", "p.xml", "COM1"} << "";
    QTest::newRow("pargen first") << QStringList{"--pargen", "p.xml", "--read-settings", "COM1"}
                                  << QStringList{"", "", "", "s", "p.xml", "COM1"} << "";
    QTest::newRow("help wins over a missing port")
        << QStringList{"--backup", "b", "--help"} << QStringList{"b", "", "", "", "", ""} << "";

    const QStringList none;
    QTest::newRow("backup without a folder")
        << QStringList{"--backup"} << none << "--backup needs a folder";
    QTest::newRow("restore with an empty folder")
        << QStringList{"--restore", "", "COM1"} << none << "--restore needs a folder";
    QTest::newRow("pargen without a file")
        << QStringList{"--read-settings", "--pargen"} << none << "--pargen needs a file name";
    QTest::newRow("backup without the port") << QStringList{"--backup", "b"} << none
                                             << "--backup DIR needs the port, alone or with the "
                                                "update's parameters: --backup DIR PORT [FW|NO "
                                                "FR|NO PW|NO PR|NO FIRMWARE FOLDER/]";
    QTest::newRow("restore with the update's parameters")
        << QStringList{"--restore", "r"} + seven << none
        << "--restore takes the port alone: --restore DIR PORT";
    QTest::newRow("read settings with the update's parameters")
        << QStringList{"--read-settings"} + seven << none
        << "--read-settings takes the port alone: --read-settings [--pargen FILE] PORT";
    QTest::newRow("compare with the port alone")
        << QStringList{"--compare", "COM1"} << none
        << "--compare needs the update's parameters: --compare PORT FW|NO FR|NO PW|NO PR|NO "
           "FIRMWARE FOLDER/";
    QTest::newRow("pargen without read settings")
        << QStringList{"--pargen", "p.xml", "COM1"} << none
        << "--pargen goes with --read-settings only";
    QTest::newRow("read settings and a backup")
        << QStringList{"--read-settings", "--backup", "b", "COM1"} << none
        << "--read-settings cannot be combined with --backup, --restore or --compare";
    QTest::newRow("restore and compare")
        << QStringList{"--restore", "r", "--compare"} + seven << none
        << "--restore cannot be combined with --backup or "
           "--compare";
    QTest::newRow("backup and compare") << QStringList{"--compare", "--backup", "b"} + seven << none
                                        << "--backup cannot be combined with --compare";
}

void TestUpdaterOptions::serviceOptions()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, taken);
    QFETCH(QString, error);
    const UpdaterOptions options = parseUpdaterOptions(given);
    QCOMPARE(options.error, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(options.backupFolder, taken.at(0));
    QCOMPARE(options.restoreFolder, taken.at(1));
    QCOMPARE(options.compare, !taken.at(2).isEmpty());
    QCOMPARE(options.readSettings, !taken.at(3).isEmpty());
    QCOMPARE(options.pargenFile, taken.at(4));
    QCOMPARE(options.parameters.join(u' '), taken.at(5));
}

QTEST_GUILESS_MAIN(TestUpdaterOptions)
#include "tst_updateroptions.moc"
