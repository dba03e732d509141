// The console mode with a fake worker on the wall clock: what a stop signal does at each
// moment of a run. The signals go through the real handler (StopSignals).

#include "ConsoleUpdate.h"
#include "FakeBootWorker.h"
#include "ReadSettings.h"
#include "StopSignals.h"
#include "command/ProjectLayout.h"
#include "command/UpdaterCommand.h"
#include "record/HistoryFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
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

// A stream that hands each write to a test: the test sees what the program prints the moment
// it prints it, and can make the stream fail from a given write on (a reader that closed its
// end of the pipe).
class WatchedStream
{
public:
    std::function<void(const QByteArray &written)> onWrite;
    int failFromWrite = -1; // the n-th write (from 0) and every later one fail with EPIPE

    WatchedStream()
    {
        cookie_io_functions_t io{};
        io.write = [](void *self, const char *data, std::size_t size) -> ssize_t {
            return static_cast<WatchedStream *>(self)->take(data, size);
        };
        m_file = fopencookie(this, "w", io);
        std::setvbuf(m_file, nullptr, _IONBF, 0);
    }
    ~WatchedStream() { std::fclose(m_file); }
    WatchedStream(const WatchedStream &) = delete;
    WatchedStream &operator=(const WatchedStream &) = delete;

    std::FILE *file() const { return m_file; }
    const QByteArray &text() const { return m_text; }

private:
    ssize_t take(const char *data, std::size_t size)
    {
        if (failFromWrite >= 0 && m_writes++ >= failFromWrite) {
            errno = EPIPE;
            return -1;
        }
        const QByteArray bytes(data, static_cast<qsizetype>(size));
        m_text += bytes;
        if (onWrite)
            onWrite(bytes);
        return static_cast<ssize_t>(size);
    }

    std::FILE *m_file = nullptr;
    QByteArray m_text;
    int m_writes = 0;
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
    void imageChangedDuringRun_data();
    void imageChangedDuringRun();
    void eventsThatCannotBeWritten_data();
    void eventsThatCannotBeWritten();
};

void TestConsoleUpdate::imageChangedDuringRun_data()
{
    QTest::addColumn<int>("region");       // whose file is rewritten
    QTest::addColumn<QString>("at");       // during this worker call
    QTest::addColumn<QByteArray>("later"); // the file's content from then on

    // A file changed during the run: the record's hash and the device both have the bytes
    // read at the start.
    QTest::newRow("firmware image, same size, during the protection read")
        << int(BootLoader::FirmwareRegion) << "protection" << QByteArray(300, '\x24');
    QTest::newRow("firmware image, longer, during the protection read")
        << int(BootLoader::FirmwareRegion) << "protection" << QByteArray(700, '\x24');
    QTest::newRow("bank.bin, during the firmware write")
        << int(BootLoader::ProjectRegion) << "write 0" << QByteArray(200, '\x24');
    QTest::newRow("bank.bin, emptied during the firmware write")
        << int(BootLoader::ProjectRegion) << "write 0" << QByteArray();
}

// The start event and the history name the bytes that went to the device, whatever the file
// holds by the time its phase comes.
void TestConsoleUpdate::imageChangedDuringRun()
{
    QFETCH(int, region);
    QFETCH(QString, at);
    QFETCH(QByteArray, later);

    QTemporaryDir dir;
    const QString firmware = dir.filePath(ProjectLayout::kFirmwareImageName);
    const QString bank = dir.filePath(ProjectLayout::kProjectImageName);
    const QByteArray first(300, '\x42');
    for (const QString &path : {firmware, bank}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(first), first.size());
    }
    const QString changed = region == BootLoader::FirmwareRegion ? firmware : bank;
    const UpdateRequest request = parseUpdateParameters(
        {QStringLiteral("COM5"), QStringLiteral("FW"), QStringLiteral("FR"), QStringLiteral("PW"),
         QStringLiteral("PR"), firmware, dir.path() + QLatin1Char('/')});

    StopSignals stops;
    QElapsedTimer clock;
    clock.start();
    bool rewritten = false;
    QByteArray device[2]; // each region's memory as the worker ends
    const auto makeWorker = [&](const QString &) {
        auto worker = std::make_unique<FakeBootWorker>([&] { return clock.elapsed(); });
        worker->transferTime = 20;
        FakeBootWorker *seen = worker.get();
        worker->onCall = [&, seen](const QString &what) {
            if (!rewritten && what.startsWith(at)) {
                QFile file(changed);
                rewritten = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                            file.write(later) == later.size() && file.flush();
            }
            if (what == QLatin1String("destroyed"))
                for (const std::uint8_t r : {BootLoader::FirmwareRegion, BootLoader::ProjectRegion})
                    device[r] = seen->memory(r);
        };
        return std::unique_ptr<BootWorker>(std::move(worker));
    };
    RecordOptions record;
    Stream events, out, err;
    record.events = events.file();
    record.historyPath = dir.filePath(QStringLiteral("history.csv"));
    const int code =
        runConsoleUpdate(request, nullptr, out.file(), err.file(), false, makeWorker, record);

    QVERIFY(rewritten);
    QCOMPARE(code, int(UpdateExit::kSucceeded));
    const auto sha256 = [](const QByteArray &bytes) {
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    // Both images went to the device as they were when the run began.
    const QString firmwareHash = sha256(device[BootLoader::FirmwareRegion].left(first.size()));
    const QString projectHash = sha256(device[BootLoader::ProjectRegion].left(first.size()));
    QCOMPARE(firmwareHash, sha256(first));
    QCOMPARE(projectHash, sha256(first));

    const QList<QByteArray> lines = events.text().toUtf8().split('\n');
    const QJsonObject start = QJsonDocument::fromJson(lines.value(0)).object();
    QCOMPARE(start.value(QStringLiteral("event")).toString(), QStringLiteral("start"));
    const QJsonArray files = start.value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].toObject().value(QStringLiteral("sha256")).toString(), firmwareHash);
    QCOMPARE(files[0].toObject().value(QStringLiteral("size")).toInt(), first.size());
    QCOMPARE(files[1].toObject().value(QStringLiteral("sha256")).toString(), projectHash);

    QFile history(record.historyPath);
    QVERIFY(history.open(QIODevice::ReadOnly));
    std::vector<HistoryEntry> entries;
    QString error;
    QVERIFY2(HistoryFile::read(history.readAll(), &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(entries[0].firmwareSha256, firmwareHash);
    QCOMPARE(entries[0].firmwareSize, QString::number(first.size()));
    QCOMPARE(entries[0].projectSha256, projectHash);
}

void TestConsoleUpdate::stopSignal_data()
{
    // The worker call during which the signal comes; "printed TEXT": as standard output
    // shows TEXT.
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("signal"); // sent to the process
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // standard error; empty: nothing

    const QString program = UpdaterCommand::kUpdaterBaseName + QStringLiteral(": ");
    // A stop signal after the update has ended (here while the port is released) keeps its 0.
    QTest::newRow("SIGTERM after the update has ended") << "destroyed" << int(SIGTERM) << 0 << "";
    QTest::newRow("SIGINT during the firmware write")
        << "write 0" << int(SIGINT) << 2
        << program + "Stopped before the update was complete; the read-back files were deleted. "
                     "Run the update again to complete the device.\n";
    // Nothing was written: the reason does not ask to run the update again. The port had
    // been opened: the run keeps its history line.
    QTest::newRow("SIGHUP during the protection read")
        << "protection" << int(SIGHUP) << 2
        << program + "Stopped before the update began; nothing was written.\n";
    // Mended: both regions were written and verified, yet the run ended 2 and asked for the
    // update to be run again.
    QTest::newRow("SIGTERM in the pause after PROJECT: OK")
        << "printed PROJECT: OK" << int(SIGTERM) << 0 << "";
    QTest::newRow("SIGTERM in the pause after FIRMWARE: OK")
        << "printed FIRMWARE: OK" << int(SIGTERM) << 2
        << program + "Stopped before the update was complete; the read-back files were deleted. "
                     "Run the update again to complete the device.\n";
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
    const QString printed = at.startsWith(QLatin1String("printed ")) ? at.mid(8) : QString();
    const auto raiseOnce = [&, signal] {
        if (!raised) {
            raised = true;
            std::raise(signal);
        }
    };
    const auto makeWorker = [&](const QString &) {
        auto worker = std::make_unique<FakeBootWorker>([&] { return clock.elapsed(); });
        worker->transferTime = 100;
        worker->onCall = [&](const QString &what) {
            if (printed.isEmpty() && what.startsWith(at))
                raiseOnce();
        };
        return std::unique_ptr<BootWorker>(std::move(worker));
    };
    WatchedStream out;
    out.onWrite = [&](const QByteArray &written) {
        if (!printed.isEmpty() && QString::fromLocal8Bit(written).contains(printed))
            raiseOnce();
    };
    Stream err;
    RecordOptions record;
    record.historyPath = dir.filePath(QStringLiteral("history.csv"));
    const int code =
        runConsoleUpdate(request, nullptr, out.file(), err.file(), false, makeWorker, record);
    const QString shown = QString::fromLocal8Bit(out.text());

    QVERIFY(raised);
    QVERIFY(StopSignals::raised());
    QCOMPARE(code, exitCode);
    QCOMPARE(err.text(), error);
    if (exitCode == 0)
        QVERIFY2(shown.endsWith(QStringLiteral("INIT: OK\nFIRMWARE: OK\nPROJECT: OK\n")),
                 qPrintable(shown));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.b79")}, QDir::Files), QStringList());
    // Every one of these runs opened the port: each keeps its line, with its own result.
    QFile history(record.historyPath);
    QVERIFY2(history.open(QIODevice::ReadOnly), "no history line");
    std::vector<HistoryEntry> entries;
    QString why;
    QVERIFY2(HistoryFile::read(history.readAll(), &entries, &why), qPrintable(why));
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(entries[0].exitCode, QString::number(exitCode));
}

void TestConsoleUpdate::eventsThatCannotBeWritten_data()
{
    QTest::addColumn<int>("failFromWrite"); // the first event write that fails
    QTest::newRow("closed before the start event") << 0;
    QTest::newRow("closed during the firmware write") << 6;
}

// Mended: a reader that closed its end of the events' pipe ended the run (SIGPIPE, exit
// 141), leaving a half-written device with no end and no history line. The run goes on to
// its own end; standard error says once that the events stopped.
void TestConsoleUpdate::eventsThatCannotBeWritten()
{
    QFETCH(int, failFromWrite);
    QTemporaryDir dir;
    const QString firmware = dir.filePath(ProjectLayout::kFirmwareImageName);
    const QString bank = dir.filePath(ProjectLayout::kProjectImageName);
    for (const QString &path : {firmware, bank}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(300, '\x42')), 300);
    }
    const UpdateRequest request = parseUpdateParameters(
        {QStringLiteral("COM5"), QStringLiteral("FW"), QStringLiteral("FR"), QStringLiteral("PW"),
         QStringLiteral("PR"), firmware, dir.path() + QLatin1Char('/')});
    StopSignals stops;
    QElapsedTimer clock;
    clock.start();
    const auto makeWorker = [&](const QString &) {
        auto worker = std::make_unique<FakeBootWorker>([&] { return clock.elapsed(); });
        worker->transferTime = 300;
        return std::unique_ptr<BootWorker>(std::move(worker));
    };
    WatchedStream events;
    events.failFromWrite = failFromWrite;
    Stream out, err;
    RecordOptions record;
    record.events = events.file();
    record.historyPath = dir.filePath(QStringLiteral("history.csv"));
    const int code =
        runConsoleUpdate(request, nullptr, out.file(), err.file(), false, makeWorker, record);

    QCOMPARE(code, int(UpdateExit::kSucceeded));
    QVERIFY2(out.text().endsWith(QStringLiteral("INIT: OK\nFIRMWARE: OK\nPROJECT: OK\n")),
             qPrintable(out.text()));
    const QString warning = UpdaterCommand::kUpdaterBaseName +
                            QStringLiteral(": Warning: the events stopped: standard output cannot "
                                           "be written (%1). The run goes on without them.\n")
                                .arg(QString::fromLocal8Bit(std::strerror(EPIPE)));
    QCOMPARE(err.text(), warning);
    // What got out is whole lines.
    for (const QByteArray &line : events.text().split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
    }
    QFile history(record.historyPath);
    QVERIFY2(history.open(QIODevice::ReadOnly), "no history line");
    std::vector<HistoryEntry> entries;
    QString why;
    QVERIFY2(HistoryFile::read(history.readAll(), &entries, &why), qPrintable(why));
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(entries[0].result, QStringLiteral("OK"));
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
    // A stop that comes as the settings read ends counts: exit code 2, nothing decoded.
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
