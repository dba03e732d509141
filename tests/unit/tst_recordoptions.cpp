// The options of a run's record (--events, --history, --label) and of the search for the
// gateway (--find): what each sets, what they go with, where the history goes by default.

#include "RunRecorder.h"
#include "UpdaterOptions.h"
#include "command/UpdaterCommand.h"

#include <QDir>
#include <QtTest>

// parse() and historyPath() run once for each row of the _data() method that Qt Test finds by
// name. QFETCH reads a row's values by column name and type, so a column has to be changed in both
// methods together. usageNamesThem() has no table and runs once.
class TestRecordOptions : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void usageNamesThem();
    void historyPath_data();
    void historyPath();
};

void TestRecordOptions::parse_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("flags"); // e = events, f = find, p = plant record,
                                        // t = create its table, s = send pending
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QString>("error");

    const QStringList seven{"COM1", "FW", "FR", "PW", "PR", "sim52813.sim", "p/bin/"};
    const QStringList console{"--console"};
    QTest::newRow("all three") << console +
                                      QStringList{"--events", "--history", "h.csv", "--label",
                                                  "SN 1, ä"} +
                                      seven
                               << "e"
                               << "h.csv"
                               << "SN 1, ä" << seven << "";
    // A label is the device's own text: it is kept as it arrives, whatever it looks like.
    for (const QString &label :
         {QStringLiteral("--7"), QStringLiteral("-7"), QStringLiteral("  SN 7  "),
          QStringLiteral("SN\t7\n"), QStringLiteral("SN\"7"), QStringLiteral("=A1")})
        QTest::addRow("label %s kept", qPrintable(QString(label).toUtf8().toPercentEncoding()))
            << console + QStringList{"--label", label} + seven << ""
            << "" << label << seven << "";
    QTest::newRow("history and label in window mode")
        << QStringList{"--history", "h.csv", "--label", "x"} + seven << ""
        << "h.csv"
        << "x" << seven << "";
    QTest::newRow("events with read settings")
        << QStringList{"--events", "--read-settings", "COM1"} << "e"
        << ""
        << "" << QStringList{"COM1"} << "";
    QTest::newRow("events in window mode")
        << QStringList{"--events"} + seven << ""
        << ""
        << "" << QStringList()
        << "--events goes with --console (the window shows its own progress)";
    QTest::newRow("events twice") << console + QStringList{"--events", "--events"} + seven << ""
                                  << ""
                                  << "" << QStringList()
                                  << "--events is given twice: give each option once";
    QTest::newRow("label without its text") << console + QStringList{"--label"} << ""
                                            << ""
                                            << "" << QStringList() << "--label needs a text";
    QTest::newRow("history whose value is an option")
        << console + QStringList{"--history", "--events"} + seven << ""
        << ""
        << "" << QStringList()
        << "--history needs a file name, but the option --events follows it: give a file name "
           "right after --history";
    QTest::newRow("label after the port")
        << console + QStringList{"COM1", "--label", "x"} << ""
        << ""
        << "" << QStringList() << "--label stands after the port COM1: options go before the port";
    QTest::newRow("find, every port") << console + QStringList{"--find"} << "f"
                                      << ""
                                      << "" << QStringList() << "";
    QTest::newRow("find, nine ports")
        << QStringList{"--find", "--events", "1", "2", "3", "4", "5", "6", "7", "8", "9"} << "ef"
        << ""
        << "" << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"} << "";
    QTest::newRow("find with a backup")
        << QStringList{"--find", "--backup", "b", "COM1"} << ""
        << ""
        << "" << QStringList()
        << "--find cannot be combined with --backup, --restore, --compare or --read-settings";
    QTest::newRow("find with a label")
        << QStringList{"--find", "--label", "x"} << ""
        << ""
        << "" << QStringList()
        << "--find keeps no history and no log: --history, --label, --log and --plant-record do "
           "not go with it";
    QTest::newRow("find with a log")
        << QStringList{"--log", "f.log", "--find"} << ""
        << ""
        << "" << QStringList()
        << "--find keeps no history and no log: --history, --label, --log and --plant-record do "
           "not go with it";
    // The plant record: a connection string that may be used, its jobs alone.
    const QString db = QStringLiteral("Driver={PostgreSQL Unicode};Server=db1;Uid=st");
    QTest::newRow("plant record with an update")
        << console + QStringList{"--plant-record", db} + seven << "p"
        << ""
        << "" << seven << "";
    QTest::newRow("plant record with a password")
        << console + QStringList{"--plant-record", db + ";PWD=Sekret"} + seven << ""
        << ""
        << "" << QStringList()
        << "The plant record's connection string is refused: it holds a password (PWD=...). "
           "Leave the password to the DSN, or set it in the environment variable "
           "GATEWAY_PLANT_RECORD_PASSWORD";
    QTest::newRow("plant record that is no connection string")
        << console + QStringList{"--plant-record", "db1"} + seven << ""
        << ""
        << "" << QStringList()
        << "The plant record's connection string is refused: entry 1 is not KEY=VALUE";
    QTest::newRow("create the table")
        << QStringList{"--plant-record", db, "--create-record-table"} << "pt"
        << ""
        << "" << QStringList() << "";
    QTest::newRow("send a history's pending rows")
        << console + QStringList{"--plant-record", db, "--send-pending", "h.csv"} << "ps"
        << ""
        << "" << QStringList{"h.csv"} << "";
    QTest::newRow("send pending without the record")
        << console + QStringList{"--send-pending"} << ""
        << ""
        << "" << QStringList() << "--send-pending needs --plant-record CONNECTION";
    QTest::newRow("send pending, two histories")
        << console + QStringList{"--plant-record", db, "--send-pending", "a.csv", "b.csv"} << ""
        << ""
        << "" << QStringList()
        << "--send-pending takes at most one history file: --send-pending [HISTORY]";
    QTest::newRow("create the table with an update")
        << console + QStringList{"--plant-record", db, "--create-record-table"} + seven << ""
        << ""
        << "" << QStringList() << "--create-record-table takes no parameters";
    QTest::newRow("create the table with a label")
        << console + QStringList{"--plant-record", db, "--label", "x", "--create-record-table"}
        << ""
        << ""
        << "" << QStringList()
        << "--create-record-table is a job of its own: it goes with --console, --log and "
           "--plant-record alone";
    QTest::newRow("find with a plant record")
        << QStringList{"--plant-record", db, "--find"} << ""
        << ""
        << "" << QStringList()
        << "--find keeps no history and no log: --history, --label, --log and --plant-record do "
           "not go with it";
    QTest::newRow("option after a found port")
        << QStringList{"--find", "COM1", "--events"} << ""
        << ""
        << "" << QStringList() << "--events stands after the port COM1: options go before the port";
}

void TestRecordOptions::parse()
{
    QFETCH(QStringList, given);
    QFETCH(QString, flags);
    QFETCH(QString, history);
    QFETCH(QString, label);
    QFETCH(QStringList, parameters);
    QFETCH(QString, error);
    const UpdaterOptions options = parseUpdaterOptions(given);
    QCOMPARE(options.error, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(options.events, flags.contains(u'e'));
    QCOMPARE(options.find, flags.contains(u'f'));
    QCOMPARE(!options.plantRecord.isEmpty(), flags.contains(u'p'));
    QCOMPARE(options.createRecordTable, flags.contains(u't'));
    QCOMPARE(options.sendPending, flags.contains(u's'));
    QCOMPARE(options.historyFile, history);
    QCOMPARE(options.label, label);
    QCOMPARE(options.parameters, parameters);
}

void TestRecordOptions::usageNamesThem()
{
    const QString usage = updaterUsage(QStringLiteral("x.log"));
    for (const char *line :
         {"  --events ", "  --history FILE ", "  --label TEXT ", "  --find ", "--find [PORT...]",
          "  --plant-record CONNECTION ", "  --create-record-table ", "  --send-pending "})
        QVERIFY2(usage.contains(QLatin1String(line)), line);
}

void TestRecordOptions::historyPath_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("expected"); // relative to the current folder; empty: none
    // The last parameter ends with a separator, so it counts as a folder, and the history goes one
    // level above it: Plant2/bin/ gives Plant2/history.csv.
    const QStringList seven{"COM1", "FW", "FR", "PW", "PR", "sim52813.sim", "Plant2/bin/"};
    QTest::newRow("the project's") << seven << "Plant2/history.csv";
    QTest::newRow("--history wins") << QStringList{"--history", "line.csv"} + seven << "line.csv";
    QTest::newRow("compare: the project's")
        << QStringList{"--compare"} + seven << "Plant2/history.csv";
    // Seven parameters follow --backup, so the project's folder is known. With the port alone, as
    // in the next row, there is no project and the path is empty.
    QTest::newRow("backup before the update: the project's")
        << QStringList{"--backup", "b"} + seven << "Plant2/history.csv";
    QTest::newRow("backup, the port alone: none") << QStringList{"--backup", "b", "COM1"} << "";
    QTest::newRow("backup, the port alone, --history")
        << QStringList{"--history", "h.csv", "--backup", "b", "COM1"} << "h.csv";
    QTest::newRow("read settings: none") << QStringList{"--read-settings", "COM1"} << "";
    // Without the separator, bin does not count as the folder. The folder is then Plant2, and one
    // level above it is the current folder.
    QTest::newRow("folder without its separator: beside the image's folder")
        << QStringList{"COM1", "FW", "FR", "PW", "PR", "f", "Plant2/bin"} << "history.csv";
}

void TestRecordOptions::historyPath()
{
    QFETCH(QStringList, given);
    QFETCH(QString, expected);
    const UpdaterOptions options = parseUpdaterOptions(given);
    QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
    UpdateRequest request = parseUpdateParameters(options.parameters);
    // parseUpdateParameters() gets only the words left after the options, so what the options
    // asked for is copied into the request before historyPathFor() is called.
    request.backupFolder = options.backupFolder;
    request.readSettings = options.readSettings;
    request.compare = options.compare;
    const QString path = historyPathFor(request, options.historyFile);
    // A name from --history must come back exactly as given, so line.csv stays relative. The
    // default must be an absolute path, and cleanPath() removes any steps such as bin/.. before
    // the comparison.
    if (expected.isEmpty() || !options.historyFile.isEmpty())
        QCOMPARE(path, expected);
    else
        QCOMPARE(QDir::cleanPath(path), QDir::current().absoluteFilePath(expected));
}

QTEST_GUILESS_MAIN(TestRecordOptions)
#include "tst_recordoptions.moc"
