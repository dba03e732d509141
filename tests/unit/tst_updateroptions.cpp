// The updater's own options and its service options, taken from the front of its command
// line: what each sets, which go together, and the error of a bad one.

#include "UpdaterOptions.h"

#include <QDir>
#include <QtTest>

class TestUpdaterOptions : public QObject
{
    Q_OBJECT
private slots:
    void programOptions_data();
    void programOptions();
    void serviceOptions_data();
    void serviceOptions();
    void refusesWhatWouldBeIgnored_data();
    void refusesWhatWouldBeIgnored();
    void refusalInWindow_data();
    void refusalInWindow();
    void speedOptionsNeedTheReadBack_data();
    void speedOptionsNeedTheReadBack();
    void everyOptionOnceInTheUsage();
};

void TestUpdaterOptions::programOptions_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("flags"); // h = help, v = version, c = console
    QTest::addColumn<QString>("logFile");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QString>("error");

    // A complete update line. The blank in the image's path shows that a parameter is passed on as
    // one word and is not split again.
    const QStringList seven{"COM1", "FW", "FR", "PW", "PR", "a b/sim52813.sim", "p/bin/"};
    QTest::newRow("none") << seven << ""
                          << "" << seven << "";
    // Options are taken from the front until the first word that is none; what follows goes into
    // the parameters unchanged and in order.
    QTest::newRow("console and log") << QStringList{"--console", "--log", "u.log"} + seven << "c"
                                     << "u.log" << seven << "";
    // The word after --log is its value even though it starts with two dashes, since --x.log is no
    // option of the program. A real option in that place is refused, see
    // refusesWhatWouldBeIgnored.
    QTest::newRow("log before console")
        << QStringList{"--log", "--x.log", "--console"} + seven << "c"
        << "--x.log" << seven << "";
    // Help needs no port, so an empty parameter list is no error here.
    QTest::newRow("help alone") << QStringList{"--help"} << "h"
                                << "" << QStringList() << "";
    QTest::newRow("version before parameters") << QStringList{"--version"} + seven << "v"
                                               << "" << seven << "";
    // Only the front holds options, as a port name never starts with "--"; a later one is
    // refused, not taken as a parameter.
    QTest::newRow("option after the port")
        << QStringList{"COM1", "--console"} << ""
        << "" << QStringList()
        << "--console stands after the port COM1: options go before the port";
    QTest::newRow("log without a file") << QStringList{"--log"} << ""
                                        << "" << QStringList() << "--log needs a file name";
    // The first character is a hyphen, the second an en dash, as a word processor makes it. The
    // word does not start with two hyphens, so it is taken as the first parameter, where the port
    // belongs, and ends the options.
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
    // A row that expects an error ends here: once a line is refused, the other fields are not
    // promised to hold anything in particular.
    if (!error.isEmpty())
        return;
    QCOMPARE(options.help, flags.contains(u'h'));
    QCOMPARE(options.version, flags.contains(u'v'));
    QCOMPARE(options.console, flags.contains(u'c'));
    QCOMPARE(options.textOnly, !flags.isEmpty()); // each of h, v, c answers in text alone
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
    // The letters in the third and fourth places of the taken list are only marks: a text there
    // means that the compare or read-settings flag is set, an empty one that it is not. The other
    // places hold the value itself.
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
    // The same options as in the row before, in the other order. --pargen may come before the
    // option it depends on, so the rule that ties them can only be applied once the whole front
    // has been read.
    QTest::newRow("pargen first") << QStringList{"--pargen", "p.xml", "--read-settings", "COM1"}
                                  << QStringList{"", "", "", "s", "p.xml", "COM1"} << "";
    // The missing port would be an error for a backup, but not when help is asked for. The folder
    // is still recorded.
    QTest::newRow("help wins over a missing port")
        << QStringList{"--backup", "b", "--help"} << QStringList{"b", "", "", "", "", ""} << "";

    // Refused lines have nothing to compare; the test returns before it would index into this
    // empty list.
    const QStringList none;
    QTest::newRow("backup without a folder")
        << QStringList{"--backup"} << none << "--backup needs a folder";
    // An empty text counts as no folder at all and gives the same kind of error as a missing word.
    QTest::newRow("restore with an empty folder")
        << QStringList{"--restore", "", "COM1"} << none << "--restore needs a folder";
    QTest::newRow("pargen without a file")
        << QStringList{"--read-settings", "--pargen"} << none << "--pargen needs a file name";
    QTest::newRow("backup without the port") << QStringList{"--backup", "b"} << none
                                             << "--backup DIR needs the port, alone or with the "
                                                "update's parameters: --backup DIR PORT [FW|NO "
                                                "FR|NO PW|NO PR|NO FIRMWARE FOLDER/]";
    // The number of parameters must fit the job: restore and read-settings take exactly the port,
    // compare takes the whole update line, and a backup takes either of them.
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
    // The order of the names in the error is fixed and does not follow the command line: --compare
    // is given first here, yet the sentence begins with --backup.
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
    // The parameters are compared as one text joined with blanks, which keeps each row's
    // expectation in a single list.
    QCOMPARE(options.parameters.join(u' '), taken.at(5));
}

// A word the run would not act on is refused with the word and what to do, before anything
// is opened or made; each row failed before (the word was ignored or taken as a value).
void TestUpdaterOptions::refusesWhatWouldBeIgnored_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("error");

    const QStringList seven{"PORT", "FW", "FR", "PW", "PR", "fw.sim", "proj/bin/"};
    const QString afterPort = QStringLiteral("%1 stands after the port PORT: options go before "
                                             "the port");
    // The number %1 and the number %2 each occur twice, and one call of arg replaces every
    // occurrence: the option and what it needs are named in both halves of the sentence.
    const QString valueIsOption =
        QStringLiteral("%1 needs %2, but the option %3 follows it: give %2 right after %1");
    const QString eighth = QStringLiteral(
        "\"%1\" is parameter %2; an update takes 7: PORT FW|NO FR|NO PW|NO PR|NO FIRMWARE_IMAGE "
        "PROJECT_BIN_FOLDER/ (options go before the port; a path with blanks goes in double "
        "quotes)");

    // The backup asked for after the parameters was skipped and the device overwritten.
    QTest::newRow("backup after the seven parameters")
        << QStringList{"--console"} + seven + QStringList{"--backup", "safe"}
        << afterPort.arg("--backup");
    QTest::newRow("console after the seven parameters")
        << seven + QStringList{"--console"} << afterPort.arg("--console");
    // The option stands where FW or NO belongs. It is reported as an option after the port, not as
    // a wrong keyword.
    QTest::newRow("option in a keyword's place")
        << QStringList{"PORT", "--compare", "FW", "FR", "PW", "PR", "fw.sim"}
        << afterPort.arg("--compare");
    // After the port a misspelt option gets the same error as a known one; the text "unknown
    // option" is kept for the front of the line.
    QTest::newRow("unknown option after the port")
        << QStringList{"PORT", "--consol"} << afterPort.arg("--consol");
    QTest::newRow("option after a service's port")
        << QStringList{"--backup", "b", "PORT", "--console"} << afterPort.arg("--console");
    QTest::newRow("eighth parameter") << seven + QStringList{"safe"} << eighth.arg("safe", "8");
    QTest::newRow("an unquoted path with a blank")
        << QStringList{"PORT", "FW", "FR", "PW", "PR", "C:\\My", "Tools\\sim52813.sim", "bin\\"}
        << eighth.arg("bin\\", "8");
    // The word itself contains %2. Both values go into one call of arg, which replaces all marks
    // in a single pass; two chained calls would put the 8 into the word and turn 50%2 into 508.
    QTest::newRow("eighth parameter holding a placeholder")
        << seven + QStringList{"50%2"} << eighth.arg("50%2", "8");
    // The two words of the backup option are not counted: x is the eighth parameter after the
    // options, although it is the tenth word.
    QTest::newRow("eighth parameter of a backup")
        << QStringList{"--backup", "b"} + seven + QStringList{"x"} << eighth.arg("x", "8");

    // The option itself was taken as the value: a folder named "--console".
    QTest::newRow("backup's folder is an option")
        << QStringList{"--backup", "--console", "PORT"}
        << valueIsOption.arg("--backup", "a folder", "--console");
    // The x after --log does not rescue the line: --log stands directly behind --restore, where
    // the folder belongs.
    QTest::newRow("restore's folder is an option")
        << QStringList{"--restore", "--log", "x", "PORT"}
        << valueIsOption.arg("--restore", "a folder", "--log");
    QTest::newRow("log's file is an option")
        << QStringList{"--log", "--backup", "b", "PORT"}
        << valueIsOption.arg("--log", "a file name", "--backup");
    QTest::newRow("pargen's file is an option")
        << QStringList{"--read-settings", "--pargen", "--console", "PORT"}
        << valueIsOption.arg("--pargen", "a file name", "--console");

    // A second --backup replaced the first without a word.
    QTest::newRow("second backup") << QStringList{"--backup", "a", "--backup", "b", "PORT"}
                                   << "--backup is given twice: give each option once";
    QTest::newRow("console twice") << QStringList{"--console", "--console"} + seven
                                   << "--console is given twice: give each option once";
    // The repeated option is found even with another option between the two.
    QTest::newRow("log twice") << QStringList{"--log", "a", "--console", "--log", "b"} + seven
                               << "--log is given twice: give each option once";

    // Mended: the folder was made, and the log then failed to open.
    const QString namesFolder = QStringLiteral(
        "%1 needs a file name, but %2 names a folder: give the file's name within it");
    // The message shows the path with the system's own separators, so the expected text is
    // converted in the same way; on Windows it reads logs\.
    QTest::newRow("log names a folder")
        << QStringList{"--console", "--log", "logs/"} + seven
        << namesFolder.arg("--log", QDir::toNativeSeparators(QStringLiteral("logs/")));
    // A single dot names a folder without ending in a separator, so looking at the last character
    // alone would not be enough.
    QTest::newRow("history names a folder")
        << QStringList{"--console", "--history", "."} + seven << namesFolder.arg("--history", ".");

    // Everything after an empty parameter was dropped without a word.
    QTest::newRow("parameter after an empty one")
        << QStringList{"--console", "PORT", "FW", "FR", "PW", "PR", "", "proj/bin/"}
        << "an empty parameter stands before \"proj/bin/\", which would be ignored: give every "
           "parameter a text";
}

void TestUpdaterOptions::refusesWhatWouldBeIgnored()
{
    QFETCH(QStringList, given);
    QFETCH(QString, error);
    const UpdaterOptions options = parseUpdaterOptions(given);
    QCOMPARE(options.error, error);
    // Each refusal must fit on one line, whatever the words in it.
    QVERIFY2(!options.error.contains(u'\n'), "one line");
}

// --fast and --changed-only only with an update that reads back every region it writes;
// refused on the command line, so before any port opens.
void TestUpdaterOptions::speedOptionsNeedTheReadBack_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("error"); // empty: taken

    // FW is fixed and the other three keywords vary, so a row shows at a glance which read-back is
    // missing.
    const auto update = [](const char *fr, const char *pw, const char *pr) {
        return QStringList{"PORT", "FW", fr, pw, pr, "fw.sim", "proj/bin/"};
    };
    const QString needFr =
        QStringLiteral("%1 needs FR with FW: what it writes is always read back and compared");
    const QString needPr =
        QStringLiteral("%1 needs PR with PW: what it writes is always read back and compared");
    QTest::newRow("fast, everything read back")
        << QStringList{"--fast"} + update("FR", "PW", "PR") << QString();
    // The rule looks at each region that is written. The project is not written here, so its
    // missing read-back does no harm.
    QTest::newRow("both, firmware alone")
        << QStringList{"--changed-only", "--fast", "--console"} + update("FR", "NO", "NO")
        << QString();
    QTest::newRow("both after a backup")
        << QStringList{"--backup", "b", "--fast", "--changed-only"} + update("FR", "PW", "PR")
        << QString();
    QTest::newRow("fast without FR")
        << QStringList{"--fast"} + update("NO", "PW", "PR") << needFr.arg("--fast");
    QTest::newRow("changed-only without PR")
        << QStringList{"--changed-only"} + update("FR", "PW", "NO") << needPr.arg("--changed-only");
    // Both options are given and the missing PR concerns both, but a run reports one error, and it
    // names --fast, which stands first.
    QTest::newRow("fast right, changed-only without PR")
        << QStringList{"--fast", "--changed-only"} + update("FR", "PW", "NO")
        << needPr.arg("--fast");
    // A port alone writes nothing, so the error asks for an update instead of naming a missing
    // read-back.
    QTest::newRow("fast with the port alone")
        << QStringList{"--fast", "PORT"}
        << "--fast goes with an update: give FW with FR, PW with PR, or both";
    QTest::newRow("changed-only with a compare")
        << QStringList{"--compare", "--changed-only"} + update("FR", "PW", "PR")
        << "--changed-only goes with an update only, not with --restore, --compare, "
           "--read-settings or --find";
    QTest::newRow("fast with a restore")
        << QStringList{"--restore", "r", "--fast", "PORT"}
        << "--fast goes with an update only, not with --restore, --compare, --read-settings or "
           "--find";
    QTest::newRow("fast twice") << QStringList{"--fast", "--fast"} + update("FR", "PW", "PR")
                                << "--fast is given twice: give each option once";
}

void TestUpdaterOptions::speedOptionsNeedTheReadBack()
{
    QFETCH(QStringList, given);
    QFETCH(QString, error);
    const UpdaterOptions options = parseUpdaterOptions(given);
    QCOMPARE(options.error, error);
    // The rows that are taken give one option or both, so this asks only that at least one
    // arrived.
    if (error.isEmpty())
        QVERIFY(options.fast || options.changedOnly);
}

void TestUpdaterOptions::refusalInWindow_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<bool>("inWindow");

    const QStringList seven{"COM1", "FW", "FR", "PW", "PR", "fw.sim", "bin/"};
    QTest::newRow("the configurator's line with a word more") << seven + QStringList{"x"} << true;
    // The line is refused because --backup comes too late, yet the refusal still belongs in the
    // window: nothing on the line asks for text output.
    QTest::newRow("a window backup with its option after the port")
        << seven + QStringList{"--backup", "b"} << true;
    QTest::newRow("backup given twice")
        << QStringList{"--backup", "a", "--backup", "b"} + seven << true;
    // To decide where the refusal is shown the whole line counts, not just its front. A --console
    // that stands too late to be obeyed still tells that the user works in a console.
    QTest::newRow("console anywhere") << seven + QStringList{"--console"} << false;
    // Here --console stands where the folder of --backup belongs and is refused as its value, but
    // it counts as a wish for text all the same.
    QTest::newRow("console's value missing")
        << QStringList{"--backup", "--console", "COM1"} << false;
    QTest::newRow("read settings") << QStringList{"--read-settings", "COM1", "x"} << false;
    QTest::newRow("help") << seven + QStringList{"--help"} << false;
    // May be a misspelt --console, on a line without a display.
    QTest::newRow("unknown option") << QStringList{"--consol"} + seven << false;
    QTest::newRow("unknown option after the port") << seven + QStringList{"--consol"} << false;
    // A line that is taken leaves the flag false, so the flag means something only together with
    // an error.
    QTest::newRow("no refusal") << seven << false;
}

void TestUpdaterOptions::refusalInWindow()
{
    QFETCH(QStringList, given);
    QFETCH(bool, inWindow);
    QCOMPARE(parseUpdaterOptions(given).refusalInWindow, inWindow);
}

// The usage lists every option of the table, each once, with its value's name.
void TestUpdaterOptions::everyOptionOnceInTheUsage()
{
    const QString usage = updaterUsage(QStringLiteral("LOG"));
    for (const UpdaterOptionSpec &row : updaterOptionTable()) {
        // A row of the table either switches a flag or takes a value. Exactly one of the two
        // pointers is set; a row with both or neither would be a mistake in the table.
        QVERIFY2((row.flag == nullptr) != (row.value == nullptr), qPrintable(row.name));
        // The line break and the two blanks tie the search to the start of a usage line, so an
        // option that is merely mentioned in another's description is not counted. The blank added
        // at the end keeps a name from matching a longer one that begins with it.
        QString line = QStringLiteral("\n  ") + row.name;
        if (row.value)
            line += QLatin1Char(' ') + row.valueName;
        QCOMPARE(usage.count(line + QLatin1Char(' ')), 1);
    }
    // The text passed to updaterUsage has to appear as the place of the window mode's log.
    QVERIFY(usage.contains(QStringLiteral("window mode keeps the last runs in LOG)\n")));
}

QTEST_GUILESS_MAIN(TestUpdaterOptions)
#include "tst_updateroptions.moc"
