/*
 * Checks how a command line is cut into parameters, using tables that pair an input with the
 * expected list. Qt Test runs each test slot once per row of the slot with the same name plus
 * _data, and QFETCH picks the cells by column name. The same parameters are reached in two ways,
 * from the raw text of a command line and from a list of arguments, and both must agree.
 */
#include "platform/CommandLine.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void splitsParameters_data();
    void splitsParameters();
    void dropsProgramName();
    void programParameters_data();
    void programParameters();
};

void TestCommandLine::splitsParameters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("blanks only") << QStringLiteral("  \t ") << QStringList();
    // The \x01 escape ends at N, which is no hex digit, so the text holds one control character
    // there. It separates just as the tab does.
    QTest::newRow("control characters separate")
        << QStringLiteral("COM1\tFW\x01NO") << QStringList{"COM1", "FW", "NO"};
    QTest::newRow("runs of separators")
        << QStringLiteral("  COM3   FW  ") << QStringList{"COM3", "FW"};
    QTest::newRow("quoted path with blanks")
        << QStringLiteral("COM2 FW \"C:\\My Tools\\MASTER\\sim52813.sim\" x")
        << QStringList{"COM2", "FW", "C:\\My Tools\\MASTER\\sim52813.sim", "x"};
    // The text ends in bin\" b. The backslash does not escape the quote: it stays in the parameter
    // and the quote still closes, so b is a parameter of its own.
    QTest::newRow("backslash before closing quote stays")
        << QStringLiteral("a \"C:\\PROJECTS\\Line 3\\bin\\\" b")
        << QStringList{"a", "C:\\PROJECTS\\Line 3\\bin\\", "b"};
    // Quotes only switch off separation and are then dropped, so ab, "c d" and e join into one
    // parameter.
    QTest::newRow("quote inside a parameter")
        << QStringLiteral("ab\"c d\"e f") << QStringList{"abc de", "f"};
    QTest::newRow("unterminated quote runs to the end")
        << QStringLiteral("a \"b c") << QStringList{"a", "b c"};
    // The first pair yields no entry, and the two pairs glued to b add no characters to it.
    QTest::newRow("leading empty pair skipped")
        << QStringLiteral("\"\" a \"\"\"\"b") << QStringList{"a", "b"};
    QTest::newRow("empty pair alone is no parameter")
        << QStringLiteral("a \"\"") << QStringList{"a"};
    QTest::newRow("seven tokens of the configurator")
        << QStringLiteral("COM2 FW NO PW PR \"C:\\Tools\\MASTER\\sim52813.sim\" "
                          "\"C:\\Tools\\PROJECTS\\Line 3\\bin\\\"")
        << QStringList{"COM2",
                       "FW",
                       "NO",
                       "PW",
                       "PR",
                       "C:\\Tools\\MASTER\\sim52813.sim",
                       "C:\\Tools\\PROJECTS\\Line 3\\bin\\"};
}

void TestCommandLine::splitsParameters()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(splitParameters(text), expected);
}

void TestCommandLine::dropsProgramName()
{
    // The quoted name is one token in spite of its blank, so it is dropped whole; fw keeps its
    // case.
    QCOMPARE(parametersOfCommandLine(QStringLiteral("\"C:\\A B\\Ser_52813_Update.exe\" COM1 fw")),
             (QStringList{"COM1", "fw"}));
    QCOMPARE(parametersOfCommandLine(QStringLiteral("prog")), QStringList());
}

void TestCommandLine::programParameters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("commandLine"); // the same as Windows hands it over, or empty
    QTest::addColumn<QStringList>("parameters");
    QTest::newRow("none") << QStringList{"Ser_52813_Update"} << "Ser_52813_Update" << QStringList();
    QTest::newRow("seven, with blanks")
        << QStringList{"/opt/gw/Ser_52813_Update",
                       "COM2",
                       "FW",
                       "NO",
                       "PW",
                       "PR",
                       "/opt/my tools/MASTER/sim52813.sim",
                       "/opt/my tools/PROJECTS/A 1/bin/"}
        << "\"C:\\my tools\\Ser_52813_Update.exe\" COM2 FW NO PW PR "
           "\"/opt/my tools/MASTER/sim52813.sim\" \"/opt/my tools/PROJECTS/A 1/bin/\""
        << QStringList{"COM2",
                       "FW",
                       "NO",
                       "PW",
                       "PR",
                       "/opt/my tools/MASTER/sim52813.sim",
                       "/opt/my tools/PROJECTS/A 1/bin/"};
    // A Windows command line cannot carry an empty parameter in the middle.
    QTest::newRow("stops at the first empty")
        << QStringList{"u", "COM2", "FW", "", "PW"} << "" << QStringList{"COM2", "FW"};
}

void TestCommandLine::programParameters()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, commandLine);
    QFETCH(QStringList, parameters);
    // The leading :: reaches the free function; without it the name would find this slot, which
    // takes no arguments.
    QCOMPARE(::programParameters(arguments), parameters);
    // The row with an empty argument in the middle leaves this cell empty, as no command line
    // matches it.
    if (!commandLine.isEmpty())
        QCOMPARE(parametersOfCommandLine(commandLine), parameters);
}

// Runs without a GUI, so no display is needed. The moc file is included below because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
