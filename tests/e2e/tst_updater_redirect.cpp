// The updater's console mode with standard output and error redirected by its caller, as
// `Ser_52813_Update.exe --console ... > result.txt 2> errors.txt` in a console window or a
// PowerShell capture: the status lines and the reason go where the caller sent them, also on
// Windows, where the console mode otherwise prints to the caller's console.

#include "TestFiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace
{
constexpr int kRunTimeoutMs = 60000;

#ifdef Q_OS_WIN
const QString kMissingPort = QStringLiteral("COM97");
#else
const QString kMissingPort = QStringLiteral("/dev/gateway-no-such-port");
#endif

enum class Sink { File, Pipe };
} // namespace

Q_DECLARE_METATYPE(Sink)

class TestUpdaterRedirect : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void redirected_data();
    void redirected();
};

void TestUpdaterRedirect::initTestCase()
{
#ifdef Q_OS_WIN
    // The caller's console, as a console window or PowerShell gives one. A program that Wine
    // starts from a script has a console without a window, which no other process can attach
    // to; a console of its own with a window can be attached to.
    if (!GetConsoleWindow()) {
        FreeConsole();
        QVERIFY2(AllocConsole(), "no console for the updater to attach to");
    }
#endif
}

void TestUpdaterRedirect::redirected_data()
{
    QTest::addColumn<Sink>("output");
    QTest::addColumn<Sink>("error");
    QTest::newRow("both into files") << Sink::File << Sink::File;
    QTest::newRow("both into pipes") << Sink::Pipe << Sink::Pipe;
    QTest::newRow("output into a file, error into a pipe") << Sink::File << Sink::Pipe;
}

void TestUpdaterRedirect::redirected()
{
    QFETCH(Sink, output);
    QFETCH(Sink, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("sim52813.sim"));
    QVERIFY(writeFile(image, testPattern(256, 1)));
    const QString outFile = dir.filePath(QStringLiteral("result.txt"));
    const QString errFile = dir.filePath(QStringLiteral("errors.txt"));

    QProcess process;
    if (output == Sink::File)
        process.setStandardOutputFile(outFile);
    if (error == Sink::File)
        process.setStandardErrorFile(errFile);
#ifdef Q_OS_WIN
    // Windows starts a program built for the window subsystem without a console, so that its
    // console mode attaches to the caller's; Wine would hand it the caller's console at once.
    // Started detached, it meets under Wine what it meets on Windows.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags = (arguments->flags & ~DWORD(CREATE_NO_WINDOW)) | DETACHED_PROCESS;
    });
#endif
    process.start(QStringLiteral(GATEWAY_PROGRAM_DIR "/Ser_52813_Update"),
                  {QStringLiteral("--console"), kMissingPort, QStringLiteral("FW"),
                   QStringLiteral("NO"), QStringLiteral("NO"), QStringLiteral("NO"), image});
    QVERIFY2(process.waitForFinished(kRunTimeoutMs), "the updater did not end");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);

    const QString out = QString::fromLocal8Bit(
        output == Sink::File ? readAll(outFile) : process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(
        error == Sink::File ? readAll(errFile) : process.readAllStandardError());
    const QStringList lines = out.split(QRegularExpression(QStringLiteral("\r?\n")));
    QVERIFY2(lines.contains(QStringLiteral("INIT: Device Not Found")), qPrintable(out));
    QVERIFY2(lines.contains(QStringLiteral("FIRMWARE: Waiting...")), qPrintable(out));
    QVERIFY2(err.startsWith(QStringLiteral("Ser_52813_Update: ") + kMissingPort), qPrintable(err));
    QVERIFY2(!out.contains(QStringLiteral("Ser_52813_Update: ")), "the reason only on error");
}

QTEST_GUILESS_MAIN(TestUpdaterRedirect)
#include "tst_updater_redirect.moc"
