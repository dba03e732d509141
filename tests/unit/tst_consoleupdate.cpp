// The console mode with a fake worker on the wall clock: what a stop signal does at each
// moment of a run. The signals go through the real handler (StopSignals).

#include "ConsoleUpdate.h"
#include "FakeBootWorker.h"
#include "ProjectLayout.h"
#include "ReadSettings.h"
#include "StopSignals.h"
#include "UpdaterCommand.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>

namespace
{

// A temporary file standing in for standard output or standard error.
class Stream
{
public:
    Stream() : m_file(std::tmpfile()) {}
    ~Stream()
    {
        if (m_file)
            std::fclose(m_file);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    std::FILE *file() const { return m_file; }
    QString text() const
    {
        std::fflush(m_file);
        std::rewind(m_file);
        QByteArray bytes;
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, m_file)) > 0)
            bytes.append(chunk, static_cast<qsizetype>(got));
        return QString::fromLocal8Bit(bytes);
    }

private:
    std::FILE *m_file;
};

} // namespace

class TestConsoleUpdate : public QObject
{
    Q_OBJECT
private slots:
    void stopSignal_data();
    void stopSignal();
    void readSettingsStopSignal_data();
    void readSettingsStopSignal();
};

void TestConsoleUpdate::stopSignal_data()
{
    QTest::addColumn<QString>("at"); // the worker call during which the signal comes
    QTest::addColumn<int>("signal"); // sent to the process
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // standard error; empty: nothing

    const QString program = UpdaterCommand::kUpdaterBaseName + QStringLiteral(": ");
    // Mended: a stop signal after the update had ended (here while the port is released)
    // turned its 0 into 2.
    QTest::newRow("SIGTERM after the update has ended") << "destroyed" << int(SIGTERM) << 0 << "";
    QTest::newRow("SIGINT during the firmware write")
        << "write 0" << int(SIGINT) << 2
        << program + "Stopped before the update was complete; the read-back files were deleted. "
                     "Run the update again to complete the device.\n";
    // Mended: nothing was written, but the reason said to run the update again to complete
    // the device.
    QTest::newRow("SIGHUP during the protection read")
        << "protection" << int(SIGHUP) << 2
        << program + "Stopped before the update began; nothing was written.\n";
}

void TestConsoleUpdate::stopSignal()
{
    QFETCH(QString, at);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString firmware = dir.filePath(ProjectLayout::kFirmwareImageName);
    const QString bank = dir.filePath(ProjectLayout::kProjectImageName);
    for (const QString &path : {firmware, bank}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(300, '\x42'));
    }
    const UpdateRequest request = parseUpdateParameters(
        {QStringLiteral("COM5"), QStringLiteral("FW"), QStringLiteral("FR"), QStringLiteral("PW"),
         QStringLiteral("PR"), firmware, dir.path() + QLatin1Char('/')});

    StopSignals stops;
    QElapsedTimer clock;
    clock.start();
    bool raised = false;
    const auto makeWorker = [&](const QString &) {
        auto worker = std::make_unique<FakeBootWorker>([&] { return clock.elapsed(); });
        worker->transferTime = 100;
        worker->onCall = [&, signal](const QString &what) {
            if (!raised && what.startsWith(at)) {
                raised = true;
                std::raise(signal);
            }
        };
        return std::unique_ptr<BootWorker>(std::move(worker));
    };
    Stream out, err;
    const int code = runConsoleUpdate(request, nullptr, out.file(), err.file(), false, makeWorker);

    QVERIFY(raised);
    QVERIFY(StopSignals::raised());
    QCOMPARE(code, exitCode);
    QCOMPARE(err.text(), error);
    if (exitCode == 0)
        QVERIFY2(out.text().endsWith(QStringLiteral("INIT: OK\nFIRMWARE: OK\nPROJECT: OK\n")),
                 qPrintable(out.text()));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.b79")}, QDir::Files), QStringList());
}

void TestConsoleUpdate::readSettingsStopSignal_data()
{
    QTest::addColumn<QString>("at"); // the worker call during which the signal comes
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason"); // the start of it

    // The fake device holds no parameter image: a read that ends is a failure, exit code 1.
    QTest::newRow("SIGTERM after the read has returned")
        << "destroyed" << 1 << "the device holds no parameter image";
    QTest::newRow("SIGTERM during the read") << "read" << 2 << "Stopped";
    // Mended: the settings read took the run's own result, so a stop that came as the read
    // ended was lost (the settings were decoded and shown, exit code 0 or 1).
    QTest::newRow("SIGTERM as the read ends") << "finish" << 2 << "Stopped";
}

// The settings read ends as the update does: a stop before the run has returned counts.
void TestConsoleUpdate::readSettingsStopSignal()
{
    QFETCH(QString, at);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);

    UpdateRequest request = parseUpdateParameters({QStringLiteral("COM5")});
    request.readSettings = true;
    StopSignals stops;
    QElapsedTimer clock;
    clock.start();
    bool raised = false;
    const auto makeWorker = [&](const QString &) {
        auto worker = std::make_unique<FakeBootWorker>([&] { return clock.elapsed(); });
        worker->transferTime = 100;
        worker->onCall = [&](const QString &what) {
            if (!raised && what.startsWith(at)) {
                raised = true;
                std::raise(SIGTERM);
            }
        };
        return std::unique_ptr<BootWorker>(std::move(worker));
    };
    Stream out;
    QString why;
    const int code = runReadSettings(request, QString(), nullptr, out.file(), &why, makeWorker);
    QVERIFY(raised);
    QCOMPARE(code, exitCode);
    QVERIFY2(why.startsWith(reason), qPrintable(why));
    QCOMPARE(out.text(), QString()); // no settings shown
}

QTEST_GUILESS_MAIN(TestConsoleUpdate)
#include "tst_consoleupdate.moc"
