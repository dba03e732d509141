#include "record/RunEvents.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>

namespace
{
// One-digit parts, 45 ms and an offset of 3600 s show the padding and the zone: the text must be
// 2026-03-05T09:07:02.045+01:00.
const QDateTime kNow(QDate(2026, 3, 5), QTime(9, 7, 2, 45), Qt::OffsetFromUTC, 3600);

// A line that is not one JSON object only prints a warning and gives an empty object. The test
// then fails at the caller's comparison of a missing value, with the warning above it to explain
// why.
QJsonObject parse(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not one JSON object: %s (%s)", line.constData(), qPrintable(error.errorString()));
    return document.object();
}

RunFacts sampleFacts()
{
    RunFacts facts;
    facts.version = QStringLiteral("Ver. 1.100");
    facts.port = QStringLiteral("COM3");
    facts.job = RunFacts::Job::Restore;
    // A quote, a line break, a tab and a control character: each must be escaped in JSON, or the
    // line would break in two or not parse.
    facts.label = QStringLiteral("SN \"7\"\n\t\x01");
    facts.files = {{QStringLiteral("firmware.bin"), 131072, QStringLiteral("ab")},
                   {QStringLiteral("Gerät.bin"), 10, QStringLiteral("cd")}};
    facts.exitCode = 1;
    facts.statusLines = {QStringLiteral("INIT: OK"), QStringLiteral("FIRMWARE: Error After Read"),
                         QStringLiteral("PROJECT: Waiting...")};
    facts.reason = QStringLiteral("Verify failed at 0x004000: device 12, file 34");
    facts.backupFolder = QStringLiteral("C:\\backups\\a");
    return facts;
}

// A stream over a temporary file, its lines read back.
class CapturedStream
{
public:
    // A file in a folder of its own (std::tmpfile() uses the drive's root on Windows).
    CapturedStream()
    {
        m_file =
            std::fopen(QFile::encodeName(m_dir.filePath(QStringLiteral("out"))).constData(), "w+b");
    }
    ~CapturedStream()
    {
        if (m_file)
            std::fclose(m_file);
    }
    std::FILE *file() const { return m_file; }
    QList<QByteArray> lines() const
    {
        std::rewind(m_file);
        QByteArray all;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            all.append(buffer, static_cast<qsizetype>(got));
        std::fseek(m_file, 0, SEEK_END);
        QList<QByteArray> result = all.split('\n');
        if (!result.isEmpty() && result.back().isEmpty())
            result.removeLast();
        return result;
    }

private:
    QTemporaryDir m_dir;
    std::FILE *m_file = nullptr;
};
} // namespace

class TestRunEvents : public QObject
{
    Q_OBJECT
private slots:
    void startEvent();
    void endEvent_data();
    void endEvent();
    void progressEvent();
    void foundEvent();
    void transferNoteEvents();
    void retryEvent();
    void streamStatusOnlyChanges();
    void streamProgressRate();
};

void TestRunEvents::startEvent()
{
    const QByteArray line = RunEvents::start(sampleFacts(), kNow);
    // Compared as text because the order of the keys matters here: event and time come first. A
    // parsed QJsonObject no longer shows the order in which they were written.
    QVERIFY(line.startsWith("{\"event\":\"start\",\"time\":\"2026-03-05T09:07:02.045+01:00\""));
    // The label holds a line break, so this shows that it was escaped, and that start() returns
    // the line without an ending of its own.
    QVERIFY(!line.contains('\n'));
    const QJsonObject object = parse(line);
    QCOMPARE(object.value("version").toString(), QStringLiteral("Ver. 1.100"));
    QCOMPARE(object.value("job").toString(), QStringLiteral("restore"));
    QCOMPARE(object.value("port").toString(), QStringLiteral("COM3"));
    QCOMPARE(object.value("label").toString(), sampleFacts().label);
    const QJsonArray files = object.value("files").toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(0).toObject().value("size").toInteger(), 131072);
    QCOMPARE(files.at(1).toObject().value("name").toString(), QStringLiteral("Gerät.bin"));
    QCOMPARE(files.at(1).toObject().value("sha256").toString(), QStringLiteral("cd"));

    // Default facts name no files, and the list then reads as empty.
    RunFacts none;
    QCOMPARE(parse(RunEvents::start(none, kNow)).value("files").toArray().size(), 0);
}

void TestRunEvents::endEvent_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("protectionKnown");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("changedOnly"); // the run's blocks counted
    QTest::newRow("OK") << 0 << true << "OK" << false;
    QTest::newRow("OK, only what differs") << 0 << true << "OK" << true;
    QTest::newRow("failed") << 1 << true << "failed" << false;
    QTest::newRow("stopped") << 2 << false << "stopped" << false;
}

void TestRunEvents::endEvent()
{
    QFETCH(int, exitCode);
    QFETCH(bool, protectionKnown);
    QFETCH(QString, result);
    QFETCH(bool, changedOnly);
    RunFacts facts = sampleFacts();
    facts.blockCountsKnown = changedOnly;
    facts.blocksWritten = 3;
    facts.blocksAlreadyRight = 1022;
    facts.exitCode = exitCode;
    facts.protectionKnown = protectionKnown;
    facts.protectionWord = 0x5AA55AA5;
    const QJsonObject object = parse(RunEvents::end(facts, 61234, kNow));
    QCOMPARE(object.value("event").toString(), QStringLiteral("end"));
    QCOMPARE(object.value("exitCode").toInt(-1), exitCode);
    QCOMPARE(object.value("result").toString(), result);
    QCOMPARE(object.value("status").toArray().size(), 3);
    QCOMPARE(object.value("status").toArray().at(1).toString(),
             QStringLiteral("FIRMWARE: Error After Read"));
    QCOMPARE(object.value("reason").toString(), facts.reason);
    QCOMPARE(object.value("durationMs").toInteger(), 61234);
    QCOMPARE(object.value("backupFolder").toString(), QStringLiteral("C:\\backups\\a"));
    if (protectionKnown)
        QCOMPARE(object.value("protectionWord").toString(), QStringLiteral("0x5AA55AA5"));
    else
        QVERIFY(object.value("protectionWord").isNull());
    if (changedOnly) {
        QCOMPARE(object.value("blocksWritten").toInt(-1), 3);
        QCOMPARE(object.value("blocksAlreadyRight").toInt(-1), 1022);
    } else {
        QVERIFY(object.value("blocksWritten").isNull());
        QVERIFY(object.value("blocksAlreadyRight").isNull());
    }
}

// The notes of the faster transfers: the fast rule given up, a changed-only write's blocks.
void TestRunEvents::transferNoteEvents()
{
    const QJsonObject fallback = parse(RunEvents::fallback(
        QStringLiteral("Writing firmware"), QStringLiteral("Fast transfer off"), 0x4080, kNow));
    QCOMPARE(fallback.value("event").toString(), QStringLiteral("fallback"));
    QCOMPARE(fallback.value("phase").toString(), QStringLiteral("Writing firmware"));
    QCOMPARE(fallback.value("text").toString(), QStringLiteral("Fast transfer off"));
    QCOMPARE(fallback.value("address").toString(), QStringLiteral("0x004080"));
    const QJsonObject blocks =
        parse(RunEvents::blocks(QStringLiteral("Writing project"),
                                QStringLiteral("project: 1 block written"), 1, 127, kNow));
    QCOMPARE(blocks.value("event").toString(), QStringLiteral("blocks"));
    QCOMPARE(blocks.value("written").toInt(-1), 1);
    QCOMPARE(blocks.value("alreadyRight").toInt(-1), 127);
}

void TestRunEvents::progressEvent()
{
    const QJsonObject object =
        parse(RunEvents::progress(QStringLiteral("Writing firmware"),
                                  QStringLiteral("Writing firmware 42 %"), 42, 0x4080, kNow));
    QCOMPARE(object.value("phase").toString(), QStringLiteral("Writing firmware"));
    QCOMPARE(object.value("text").toString(), QStringLiteral("Writing firmware 42 %"));
    QCOMPARE(object.value("percent").toInt(), 42);
    QCOMPARE(object.value("address").toString(), QStringLiteral("0x004080"));
    // The address has at least six hexadecimal digits: 0x4080 is padded to 0x004080, while
    // 0x1FFFFF already fills them.
    QCOMPARE(parse(RunEvents::progress({}, {}, 0, 0x1FFFFF, kNow)).value("address").toString(),
             QStringLiteral("0x1FFFFF"));
}

void TestRunEvents::foundEvent()
{
    const QJsonObject object = parse(RunEvents::found(QStringLiteral("/dev/ttyUSB1"), 0, kNow));
    QCOMPARE(object.value("event").toString(), QStringLiteral("found"));
    QCOMPARE(object.value("port").toString(), QStringLiteral("/dev/ttyUSB1"));
    // A protection word of 0 is still written, with all eight digits.
    QCOMPARE(object.value("protectionWord").toString(), QStringLiteral("0x00000000"));
}

void TestRunEvents::retryEvent()
{
    const QJsonObject object = parse(RunEvents::retry(0x18000, 3, 10, kNow));
    QCOMPARE(object.value("event").toString(), QStringLiteral("retry"));
    QCOMPARE(object.value("address").toString(), QStringLiteral("0x018000"));
    QCOMPARE(object.value("attempt").toInt(), 3);
    QCOMPARE(object.value("attempts").toInt(), 10);
}

void TestRunEvents::streamStatusOnlyChanges()
{
    CapturedStream out;
    // The first function is the clock in milliseconds, the second the time written into the
    // events. The clock stands still at 0, so the later status lines also show that statuses are
    // not held back by the rate that limits progress.
    EventStream stream(
        out.file(), [] { return qint64(0); }, [] { return kNow; });
    stream.status({"Waiting...", "Waiting...", "Not Used"});
    stream.status({"OK", "Waiting...", "Not Used"});
    stream.status({"OK", "Waiting...", "Not Used"}); // nothing changed
    stream.status({"OK", "Write in Progress...", "Not Used"});
    const QList<QByteArray> lines = out.lines();
    QStringList seen;
    for (const QByteArray &line : lines) {
        const QJsonObject object = parse(line);
        seen << object.value("line").toString() + QLatin1Char('=') +
                    object.value("text").toString();
    }
    // The position in the list gives the line its name: INIT, FIRMWARE, PROJECT. The four calls
    // write 3, 1, 0 and 1 lines, five in all.
    QCOMPARE(seen, (QStringList{"INIT=Waiting...", "FIRMWARE=Waiting...", "PROJECT=Not Used",
                                "INIT=OK", "FIRMWARE=Write in Progress..."}));
}

void TestRunEvents::streamProgressRate()
{
    CapturedStream out;
    qint64 now = 1000;
    // The clock reads now by reference, so the loop's now += 10 moves the stream's time on.
    EventStream stream(
        out.file(), [&] { return now; }, [] { return kNow; });
    int written = 0;
    // One call every 10 ms for 2 s: at most 10 lines a second.
    for (int i = 0; i < 200; ++i, now += 10)
        written += stream.progress(QStringLiteral("Writing firmware"), QString(), i / 2, 0) ? 1 : 0;
    // The calls run from 1000 to 2990 ms. With 100 ms between lines they go out at 1000, 1100 and
    // so on up to 2900, which makes 20. The return values and the file must agree on that number.
    QCOMPARE(written, 20);
    QCOMPARE(out.lines().size(), 20);
    // The first always goes out.
    CapturedStream other;
    // This clock reads 0 from the start, so a first call at time 0 must not be taken for one that
    // follows too soon. The second call comes in the same millisecond and is held back although
    // the percentage changed.
    EventStream fresh(
        other.file(), [] { return qint64(0); }, [] { return kNow; });
    QVERIFY(fresh.progress(QStringLiteral("Reading firmware"), QString(), 0, 0));
    QVERIFY(!fresh.progress(QStringLiteral("Reading firmware"), QString(), 1, 0));
}

QTEST_GUILESS_MAIN(TestRunEvents)
#include "tst_runevents.moc"
