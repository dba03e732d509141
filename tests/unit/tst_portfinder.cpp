// --find over stand-in probes: one line per port that answers, the reasons of the others,
// the exit codes, and a port whose open never returns, which the search leaves behind.

#include "PortFinder.h"
#include "record/RunEvents.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <thread>

namespace
{
// A stream over a temporary file, read back whole.
class Captured
{
public:
    // A file in a folder of its own (std::tmpfile() uses the drive's root on Windows).
    Captured()
        : m_file(std::fopen(QFile::encodeName(m_dir.filePath(QStringLiteral("out"))).constData(),
                            "w+b"))
    {
    }
    ~Captured()
    {
        if (m_file)
            std::fclose(m_file);
    }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    std::FILE *file() const { return m_file; }
    QString text() const
    {
        std::rewind(m_file);
        QByteArray all;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            all.append(buffer, static_cast<qsizetype>(got));
        return QString::fromLocal8Bit(all);
    }

private:
    QTemporaryDir m_dir;
    std::FILE *m_file;
};

// "answers:WORD" (hexadecimal), "silent", "absent", "hangs" (an open that never returns
// until cancelled, and then only late).
ProbeResult standIn(const QString &port, const std::atomic<bool> *cancel)
{
    const QString kind = port.section(u':', 0, 0);
    ProbeResult result;
    if (kind == QLatin1String("answers")) {
        result.outcome = ProbeResult::Outcome::Answered;
        result.protectionWord = port.section(u':', 1).toUInt(nullptr, 16);
    } else if (kind == QLatin1String("silent")) {
        result.reason = QStringLiteral("No gateway answers on %1").arg(port);
    } else if (kind == QLatin1String("hangs")) {
        while (!cancel->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        result.outcome = ProbeResult::Outcome::Cancelled;
    } else {
        result.outcome = ProbeResult::Outcome::CannotOpen;
        result.reason = QStringLiteral("%1 does not exist").arg(port);
    }
    return result;
}
} // namespace

class TestPortFinder : public QObject
{
    Q_OBJECT
private slots:
    void find_data();
    void find();
    void foundEvents();
};

void TestPortFinder::find_data()
{
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("system"); // the system's ports when none is named
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("abandoned");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QStringList>("errParts");

    QTest::newRow("one of three answers")
        << QStringList{"silent:a", "answers:5AA55AA5", "absent:c"} << QStringList() << 0 << 0
        << "answers:5AA55AA5: a gateway answers (protection word 0x5AA55AA5)\n"
        << QStringList{"No gateway answers on silent:a", "absent:c does not exist"};
    QTest::newRow("two answer") << QStringList{"answers:0", "answers:1"} << QStringList() << 0 << 0
                                << "answers:0: a gateway answers (protection word 0x00000000)\n"
                                   "answers:1: a gateway answers (protection word 0x00000001)\n"
                                << QStringList();
    QTest::newRow("none of the named") << QStringList{"silent:a"} << QStringList() << 1 << 0 << ""
                                       << QStringList{"No gateway answered on the ports named."};
    QTest::newRow("every port of the system, none answers")
        << QStringList() << QStringList{"silent:x", "absent:y"} << 1 << 0 << ""
        << QStringList{"No gateway answered on any of the 2 serial ports (silent:x, absent:y)"};
    QTest::newRow("no port on the system") << QStringList() << QStringList() << 1 << 0 << ""
                                           << QStringList{"No serial port found on this system"};
    // An open that never returns is named after the limit; the next port is still asked.
    QTest::newRow("an open that hangs")
        << QStringList{"hangs:h", "answers:2"} << QStringList() << 0 << 1
        << "answers:2: a gateway answers (protection word 0x00000002)\n"
        << QStringList{"The port hangs:h did not open and answer within 2 s"};
}

void TestPortFinder::find()
{
    QFETCH(QStringList, named);
    QFETCH(QStringList, system);
    QFETCH(int, exitCode);
    QFETCH(int, abandoned);
    QFETCH(QString, out);
    QFETCH(QStringList, errParts);

    Captured output;
    Captured errors;
    FindOptions how;
    how.probe = [](const QString &port, std::chrono::milliseconds limit,
                   const std::atomic<bool> *cancel) {
        if (limit != kFindReplyLimit)
            return ProbeResult{ProbeResult::Outcome::NoAnswer, 0, QStringLiteral("bad limit")};
        return standIn(port, cancel);
    };
    how.ports = [system] { return system; };
    // Short enough for a quick test, long enough for a stand-in that answers at once to be
    // heard on a loaded machine (a thread's start under Wine took over 0.2 s).
    how.portLimit = std::chrono::milliseconds(2000);
    const FindOutcome outcome = runFind(named, output.file(), errors.file(), nullptr, how);
    QCOMPARE(outcome.exitCode, exitCode);
    QCOMPARE(outcome.abandoned, abandoned);
    QCOMPARE(output.text(), out);
    const QString err = errors.text();
    for (const QString &part : errParts)
        QVERIFY2(err.contains(part), qPrintable(err));
    if (errParts.isEmpty())
        QCOMPARE(err, QString());
    if (abandoned > 0) // let the left-behind probe end before its test's streams go
        QTest::qWait(500);
}

void TestPortFinder::foundEvents()
{
    Captured output;
    Captured errors;
    Captured eventLines;
    EventStream events(eventLines.file());
    FindOptions how;
    // Ctrl-C while the second port is asked: the third is never asked.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    how.probe = [stop](const QString &port, std::chrono::milliseconds,
                       const std::atomic<bool> *cancel) {
        if (port.startsWith(QLatin1String("silent")))
            stop->store(true);
        return standIn(port, cancel);
    };
    how.stopped = [stop] { return stop->load(); };
    const FindOutcome outcome = runFind({"answers:7", "silent:b", "answers:8", "answers:9"},
                                        output.file(), errors.file(), &events, how);
    QCOMPARE(outcome.exitCode, 2);
    const QStringList lines = eventLines.text().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    const QJsonObject found = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    QCOMPARE(found.value("event").toString(), QStringLiteral("found"));
    QCOMPARE(found.value("port").toString(), QStringLiteral("answers:7"));
    QCOMPARE(found.value("protectionWord").toString(), QStringLiteral("0x00000007"));
    QCOMPARE(output.text(), QStringLiteral("answers:7: a gateway answers (protection word "
                                           "0x00000007)\n"));
    // Mended: a stopped search ended 2 without a word.
    QVERIFY2(errors.text().endsWith(QStringLiteral("Ser_52813_Update: Stopped: the search was "
                                                   "broken off before every port was asked.\n")),
             qPrintable(errors.text()));
}

QTEST_GUILESS_MAIN(TestPortFinder)
#include "tst_portfinder.moc"
