#include <QProcess>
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
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // expected in stdout (exit 0) or as one stderr line

    QTest::newRow("help") << QStringList{"-h"} << 0 << "--port <PATH>";
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2
        << "fwrodedadire: Unknown option 'bogus'. Try 'fwrodedadire --help'.";
    QTest::newRow("port without path")
        << QStringList{"--port"} << 2
        << "fwrodedadire: Missing value after '--port'. Try 'fwrodedadire --help'.";
    QTest::newRow("stray argument")
        << QStringList{"--port", "/dev/null", "COM1"} << 2
        << "fwrodedadire: unexpected argument 'COM1'. Try 'fwrodedadire --help'.";
}

void TestConfiguratorCli::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess program;
    program.start(QStringLiteral(GATEWAY_PROGRAM_DIR "/fwrodedadire"), arguments);
    QVERIFY2(program.waitForFinished(60000), "the configurator did not end");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    if (exitCode == 0) {
        QVERIFY(QString::fromLocal8Bit(program.readAllStandardOutput()).contains(output));
        return;
    }
    const QStringList lines =
        QString::fromLocal8Bit(program.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.contains(output), qPrintable(lines.join('\n')));
}

QTEST_GUILESS_MAIN(TestConfiguratorCli)
#include "tst_configuratorcli.moc"
