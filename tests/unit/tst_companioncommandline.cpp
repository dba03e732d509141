/*
 * Compares the command line built for the windowed program with the one typed for the companion.
 * The first token, the companion's name, gives way to the quoted path of the program, and the text
 * after it is carried over as typed. Both lines then go through parametersOfCommandLine and must
 * give equal lists. A second table checks how the program's path is derived from the companion's
 * own path.
 */
#include "CompanionCommandLine.h"
#include "platform/CommandLine.h"

#include <QtTest>

// The console companion hands its parameters to the windowed updater unchanged: whatever the
// user typed, the updater must read the same parameters from the companion's command line
// for it as from the user's own.
class TestCompanionCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void sameParameters_data();
    void sameParameters();
    void windowedProgramPath_data();
    void windowedProgramPath();
};

namespace
{
// The folder name holds a blank, so a path passed on without quotes would be cut at C:\Program.
const QString kProgram = QStringLiteral("C:\\Program Folder\\Ser_52813_Update.exe");
}

void TestCompanionCommandLine::sameParameters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("parameters"); // what the updater is given after its own name

    // Both blanks after the name survive, since the rest is copied as text and not split and
    // joined again.
    QTest::newRow("bare name, console run")
        << QStringLiteral("Ser_52813_Update  --console COM3 FW FR NO NO C:\\m\\sim52813.sim")
        << QStringLiteral("  --console COM3 FW FR NO NO C:\\m\\sim52813.sim");
    QTest::newRow("quoted name with blanks")
        << QStringLiteral("\"C:\\My Tools\\Ser_52813_Update.com\" --version")
        << QStringLiteral(" --version");
    // The quotes open in the middle of the name, and the blank between them does not end it.
    QTest::newRow("quotes inside the name")
        << QStringLiteral("C:\\\"My Tools\"\\Ser_52813_Update.com --help")
        << QStringLiteral(" --help");
    QTest::newRow("quoted parameters keep their quoting")
        << QStringLiteral(
               "Ser_52813_Update COM2 FW NO NO NO \"C:\\My Files\\MASTER\\sim52813.sim\" "
               "\"C:\\PROJECTS\\Line 3\\bin\\\"")
        << QStringLiteral(" COM2 FW NO NO NO \"C:\\My Files\\MASTER\\sim52813.sim\" "
                          "\"C:\\PROJECTS\\Line 3\\bin\\\"");
    QTest::newRow("tab after the name")
        << QStringLiteral("Ser_52813_Update.com\t--version") << QStringLiteral("\t--version");
    QTest::newRow("no parameters") << QStringLiteral("Ser_52813_Update") << QString();
    // Blanks with no parameter after them are dropped, so the new line ends at the quoted path.
    QTest::newRow("blanks only after the name")
        << QStringLiteral("\"Ser_52813_Update.com\"   ") << QString();
    // A closing quote does not end the name; only a separator outside quotes does, so .com still
    // belongs to it.
    QTest::newRow("parameter glued to a quoted name")
        << QStringLiteral("\"Ser_52813_Update\".com --version") << QStringLiteral(" --version");
    // The open quote runs to the end of the line, so --version is part of the name and no
    // parameter is left.
    QTest::newRow("unterminated quote in the name")
        << QStringLiteral("\"C:\\Tools\\Ser_52813_Update.com --version") << QString();
    QTest::newRow("empty command line") << QString() << QString();
    // Leading blanks must be skipped first, or the typed name itself would be passed on as a
    // parameter.
    QTest::newRow("leading blanks before the name")
        << QStringLiteral("  Ser_52813_Update --console") << QStringLiteral(" --console");
}

void TestCompanionCommandLine::sameParameters()
{
    QFETCH(QString, typed);
    QFETCH(QString, parameters);

    const std::wstring line = CompanionCommandLine::windowedProgramCommandLine(
        kProgram.toStdWString(), typed.toStdWString());
    QCOMPARE(QString::fromStdWString(line),
             QLatin1Char('"') + kProgram + QLatin1Char('"') + parameters);
    // The updater reads the same parameters as from the typed line, and its own name whole.
    QCOMPARE(parametersOfCommandLine(QString::fromStdWString(line)),
             parametersOfCommandLine(typed));
    // value(0) gives an empty string for an empty list, so a wrong result fails the comparison
    // instead of reading out of range.
    QCOMPARE(splitParameters(QString::fromStdWString(line)).value(0), kProgram);
}

void TestCompanionCommandLine::windowedProgramPath_data()
{
    QTest::addColumn<QString>("companion");
    QTest::addColumn<QString>("expected");

    QTest::newRow("beside it") << QStringLiteral("C:\\Tools\\Ser_52813_Update.com")
                               << QStringLiteral("C:\\Tools\\Ser_52813_Update.exe");
    QTest::newRow("dot in a folder name")
        << QStringLiteral("C:\\Gateway.Tools\\Ser_52813_Update.com")
        << QStringLiteral("C:\\Gateway.Tools\\Ser_52813_Update.exe");
    // The last dot of this path is in the folder name. Cutting there would give C:\Gateway.exe, so
    // only a dot after the last separator may start an extension.
    QTest::newRow("no extension, dot in the folder")
        << QStringLiteral("C:\\Gateway.Tools\\Ser_52813_Update")
        << QStringLiteral("C:\\Gateway.Tools\\Ser_52813_Update.exe");
    QTest::newRow("long path prefix")
        << QStringLiteral("\\\\?\\D:\\very\\deep\\Ser_52813_Update.COM")
        << QStringLiteral("\\\\?\\D:\\very\\deep\\Ser_52813_Update.exe");
    QTest::newRow("forward slashes") << QStringLiteral("Z:/build/bin/Ser_52813_Update.com")
                                     << QStringLiteral("Z:/build/bin/Ser_52813_Update.exe");
}

void TestCompanionCommandLine::windowedProgramPath()
{
    QFETCH(QString, companion);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdWString(
                 CompanionCommandLine::windowedProgramPath(companion.toStdWString())),
             expected);
}

QTEST_GUILESS_MAIN(TestCompanionCommandLine)
#include "tst_companioncommandline.moc"
