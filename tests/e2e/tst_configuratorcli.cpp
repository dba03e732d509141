/*
 * Starts the built configurator as a separate process for each row of a table and checks its exit
 * code and what it prints. Qt Test calls options_data() to fill the table, then options() once per
 * row, which fetches the columns by name. Rows that expect exit code 0 are compared with stdout,
 * the others with a single line of stderr. Some rows hide the display, to show that the answer
 * comes before a window system is needed.
 */
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The configurator's command line, run as a real program.
class TestConfiguratorCli : public QObject
{
    Q_OBJECT
private slots:
    void options_data();
    void options();
};

void TestConfiguratorCli::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display"); // false: no window system can be reached
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // a pattern for stdout (exit 0) or one stderr line

    QTest::newRow("help") << QStringList{"-h"} << true << 0 << "--port <PATH>";
    QTest::newRow("version") << QStringList{"--version"} << true << 0
                             << "^fwrodedadire \\d+\\.\\d+\\s*$";
    // Creating a GUI application without a reachable display would abort the program, so exit code
    // 0 here means the option was answered earlier.
    QTest::newRow("help without a display") << QStringList{"--help"} << false << 0 << "--version";
    QTest::newRow("version without a display")
        << QStringList{"-v"} << false << 0 << "^fwrodedadire \\d+\\.\\d+\\s*$";
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << true << 2
        << "fwrodedadire: Unknown option 'bogus'. Try 'fwrodedadire --help'.";
    QTest::newRow("port without path")
        << QStringList{"--port"} << true << 2
        << "fwrodedadire: Missing value after '--port'. Try 'fwrodedadire --help'.";
    // An option where a path belongs is refused, not taken as the port's path.
    QTest::newRow("port's path is an option")
        << QStringList{"--port", "--version"} << false << 2
        << "fwrodedadire: --port needs a PATH, but the option '--version' follows it. Try "
           "'fwrodedadire --help'.";
    QTest::newRow("second port's path is an option")
        << QStringList{"--port", "/dev/null", "--port", "--bogus"} << true << 2
        << "fwrodedadire: --port needs a PATH, but the option '--bogus' follows it. Try "
           "'fwrodedadire --help'.";
    QTest::newRow("stray argument")
        << QStringList{"--port", "/dev/null", "COM1"} << true << 2
        << "fwrodedadire: unexpected argument 'COM1'. Try 'fwrodedadire --help'.";
}

void TestConfiguratorCli::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess program;
    if (!display) {
        // The X11 platform with no display to reach: a window would end the program.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(environment);
    }
    program.start(QStringLiteral(GATEWAY_PROGRAM_DIR "/fwrodedadire"), arguments);
    // A configurator that opened its window instead of answering would run on and fail here after
    // 60 s.
    QVERIFY2(program.waitForFinished(60000), "the configurator did not end");
    // Checked before the exit code, which means something only after a normal exit.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    // Windows ends lines with CR LF.
    const QRegularExpression lineEnd(QStringLiteral("\r?\n"));
    if (exitCode == 0) {
        const QString text = QString::fromLocal8Bit(program.readAllStandardOutput());
        // Lets ^ and $ match at each line, so the version may stand among other output; the
        // pattern's \s* also takes a CR.
        const QRegularExpression pattern(output, QRegularExpression::MultilineOption);
        QVERIFY2(text.contains(pattern) || text.contains(output), qPrintable(text));
        return;
    }
    const QStringList lines =
        QString::fromLocal8Bit(program.readAllStandardError()).split(lineEnd, Qt::SkipEmptyParts);
    // The whole line must match, but other lines, such as warnings from Qt, may stand beside it.
    QVERIFY2(lines.contains(output), qPrintable(lines.join('\n')));
}

// The test itself needs no display either.
QTEST_GUILESS_MAIN(TestConfiguratorCli)
#include "tst_configuratorcli.moc"
