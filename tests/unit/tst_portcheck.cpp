#include "Latch.h"
#include "probe/PortCheck.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <mutex>

// The wizard's port test without its window: "Connect" and "Find" over stand-ins for the
// port, on threads of their own.
using Outcome = ProbeResult::Outcome;
using namespace std::chrono_literals;

namespace
{
constexpr std::chrono::milliseconds kShortLimit{200};
constexpr int kWaitMs = 10000; // far above kShortLimit, for the tests' waits
const QStringList kPorts{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")};

QString noAnswer(const QString &port)
{
    return QStringLiteral("No gateway answers on %1.").arg(port);
}

// The ports the stand-ins were asked, from their threads.
struct Asked {
    std::mutex mutex;
    QStringList ports;
    void add(const QString &port)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ports << port;
    }
    QStringList all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ports;
    }
};
} // namespace

Q_DECLARE_METATYPE(ProbeResult)

class TestPortCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<ProbeResult>(); }
    void findAsksEachPort_data();
    void findAsksEachPort();
    void connectHoldsUntilReleased();
    void connectThatCannotOpen();
    void cancel_data();
    void cancel();
    void portHeldByAnEarlierTest_data();
    void portHeldByAnEarlierTest();
};

void TestPortCheck::findAsksEachPort_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<int>("answering"); // the entry whose device answers; -1: none
    QTest::addColumn<int>("blocking");  // the entry whose probe never returns; -1: none
    QTest::newRow("the first answers") << kPorts << 0 << -1;
    QTest::newRow("the second answers") << kPorts << 1 << -1;
    QTest::newRow("the first blocks, the second answers") << kPorts << 1 << 0;
    QTest::newRow("none answers") << kPorts << -1 << -1;
    QTest::newRow("the last blocks, none answers") << kPorts << -1 << 2;
    QTest::newRow("no ports") << QStringList() << -1 << -1;
}

// One port at a time, in the list's order, up to the first that answers; the reasons of the
// others in the order asked.
void TestPortCheck::findAsksEachPort()
{
    QFETCH(QStringList, ports);
    QFETCH(int, answering);
    QFETCH(int, blocking);
    const QString answeringPort = answering >= 0 ? ports.at(answering) : QString();
    const QString blockingPort = blocking >= 0 ? ports.at(blocking) : QString();
    auto latch = std::make_shared<Latch>();
    auto asked = std::make_shared<Asked>();
    PortCheck check;
    PortCheck::Access access;
    access.probe = [=](const QString &port, const std::atomic<bool> *) {
        asked->add(port);
        if (port == blockingPort)
            latch->wait();
        ProbeResult result;
        result.outcome = port == answeringPort ? Outcome::Answered : Outcome::NoAnswer;
        if (port != answeringPort)
            result.reason = noAnswer(port);
        return result;
    };
    check.setAccess(access);
    check.setTimeLimit(kShortLimit);
    QSignalSpy asking(&check, &PortCheck::asking);
    QSignalSpy found(&check, &PortCheck::found);
    QSignalSpy none(&check, &PortCheck::noneAnswered);

    check.find(ports);
    QTRY_VERIFY_WITH_TIMEOUT(!check.testing(), kWaitMs);

    const QStringList expected = answering >= 0 ? ports.mid(0, answering + 1) : ports;
    QCOMPARE(asked->all(), expected);
    QCOMPARE(asking.size(), expected.size());
    for (int i = 0; i < asking.size(); ++i) {
        QCOMPARE(asking.at(i).at(0).toString(), expected.at(i));
        QCOMPARE(asking.at(i).at(1).toInt(), i + 1);
        QCOMPARE(asking.at(i).at(2).toInt(), ports.size());
    }
    if (answering >= 0) {
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.at(0).at(0).toString(), answeringPort);
        QCOMPARE(none.size(), 0);
    } else {
        QCOMPARE(found.size(), 0);
        QCOMPARE(none.size(), 1);
        QCOMPARE(none.at(0).at(0).toInt(), ports.size());
        QStringList reasons;
        for (const QString &port : ports)
            reasons << (port == blockingPort ? PortTask::notAnsweringReason(port, kShortLimit)
                                             : noAnswer(port));
        QCOMPARE(none.at(0).at(1).toStringList(), reasons);
    }
    QVERIFY(!check.holding()); // Find holds no port
    latch->open();
}

void TestPortCheck::connectHoldsUntilReleased()
{
    auto asked = std::make_shared<Asked>();
    PortCheck check;
    PortCheck::Access access;
    access.open = [asked](const QString &port, QString *) {
        asked->add(port);
        return std::make_unique<PortProbe>(); // stands in for an open port
    };
    check.setAccess(access);
    QSignalSpy ended(&check, &PortCheck::connectEnded);

    check.connectPort(kPorts.at(1));
    QVERIFY(check.testing());
    QVERIFY(ended.wait(kWaitMs));
    QCOMPARE(ended.at(0).at(0).toString(), kPorts.at(1));
    QCOMPARE(ended.at(0).at(1).value<ProbeResult>().outcome, Outcome::Answered);
    QVERIFY(!check.testing());
    QVERIFY(check.holding());
    check.release();
    QVERIFY(!check.holding());
    QCOMPARE(ended.size(), 1); // letting a held port go is no new outcome
    QCOMPARE(asked->all(), QStringList{kPorts.at(1)});
}

void TestPortCheck::connectThatCannotOpen()
{
    PortCheck check;
    PortCheck::Access access;
    access.open = [](const QString &port, QString *reason) {
        *reason = QStringLiteral("%1 is used by another program.").arg(port);
        return std::unique_ptr<PortProbe>();
    };
    check.setAccess(access);
    QSignalSpy ended(&check, &PortCheck::connectEnded);

    check.connectPort(kPorts.at(0));
    QVERIFY(ended.wait(kWaitMs));
    const auto result = ended.at(0).at(1).value<ProbeResult>();
    QCOMPARE(result.outcome, Outcome::CannotOpen);
    QCOMPARE(result.reason, QStringLiteral("COM1 is used by another program."));
    QVERIFY(!check.holding());
}

void TestPortCheck::cancel_data()
{
    QTest::addColumn<bool>("finding"); // "Find" rather than "Connect"
    QTest::newRow("Connect") << false;
    QTest::newRow("Find") << true;
}

// A stop while a port blocks ends the wait at once; the thread left behind ends by itself,
// and what it says then is dropped.
void TestPortCheck::cancel()
{
    QFETCH(bool, finding);
    auto latch = std::make_shared<Latch>();
    auto asked = std::make_shared<Asked>();
    PortCheck check;
    PortCheck::Access access;
    access.open = [=](const QString &port, QString *) {
        asked->add(port);
        latch->wait();
        return std::make_unique<PortProbe>();
    };
    access.probe = [=](const QString &port, const std::atomic<bool> *) {
        asked->add(port);
        latch->wait();
        ProbeResult result;
        result.outcome = Outcome::Answered;
        return result;
    };
    check.setAccess(access);
    check.setTimeLimit(10min);
    QSignalSpy ended(&check, &PortCheck::connectEnded);
    QSignalSpy asking(&check, &PortCheck::asking);
    QSignalSpy found(&check, &PortCheck::found);
    QSignalSpy none(&check, &PortCheck::noneAnswered);

    if (finding)
        check.find(kPorts);
    else
        check.connectPort(kPorts.at(0));
    QTRY_COMPARE_WITH_TIMEOUT(asked->all().size(), 1, kWaitMs);
    QVERIFY(check.testing());
    QCOMPARE(check.cancel(), finding);
    QVERIFY(!check.testing());
    if (finding) {
        QCOMPARE(ended.size(), 0);
    } else {
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(1).value<ProbeResult>().outcome, Outcome::Cancelled);
    }
    latch->open();
    QTest::qWait(100);
    QCOMPARE(asked->all(), QStringList{kPorts.at(0)}); // no further port asked
    QCOMPARE(asking.size(), finding ? 1 : 0);
    QCOMPARE(found.size(), 0);
    QCOMPARE(none.size(), 0);
    QVERIFY(!check.holding());
}

void TestPortCheck::portHeldByAnEarlierTest_data()
{
    QTest::addColumn<bool>("finding"); // "Find" rather than "Connect"
    QTest::newRow("Connect waits and takes the port when it returns") << false;
    QTest::newRow("Find names it and asks the next port") << true;
}

// A Connect whose open was left behind at the limit holds its port until the system lets the
// open return: the next test of that port says what holds it rather than "in use by another
// program".
void TestPortCheck::portHeldByAnEarlierTest()
{
    QFETCH(bool, finding);
    const QString port = QStringLiteral("COM9");
    auto latch = std::make_shared<Latch>();
    auto opens = std::make_shared<std::atomic<int>>(0);
    PortCheck check;
    PortCheck::Access access;
    access.open = [=](const QString &, QString *) {
        if (opens->fetch_add(1) == 0)
            latch->wait(); // the first open does not return until the test lets it
        return std::make_unique<PortProbe>();
    };
    access.probe = [=](const QString &asked, const std::atomic<bool> *) {
        ProbeResult result;
        result.reason = noAnswer(asked);
        return result;
    };
    check.setAccess(access);
    check.setTimeLimit(kShortLimit);
    QSignalSpy ended(&check, &PortCheck::connectEnded);
    QSignalSpy waiting(&check, &PortCheck::connectWaiting);
    QSignalSpy none(&check, &PortCheck::noneAnswered);

    check.connectPort(port);
    QVERIFY(ended.wait(kWaitMs));
    QCOMPARE(ended.at(0).at(1).value<ProbeResult>().outcome, Outcome::NoAnswer);
    QVERIFY(waiting.isEmpty());

    if (finding) {
        check.find({port, kPorts.at(1)});
        QVERIFY(none.wait(kWaitMs));
        QCOMPARE(none.at(0).at(1).toStringList(),
                 (QStringList{PortTask::earlierTestReason(port), noAnswer(kPorts.at(1))}));
        latch->open();
    } else {
        check.connectPort(port);
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting.at(0).at(1).toString(), PortTask::earlierTestReason(port));
        QTest::qWait(int(3 * kShortLimit.count())); // past the limit: it waits on
        QVERIFY(check.testing());
        QCOMPARE(ended.size(), 1);
        latch->open();
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(ended.at(1).at(0).toString(), port);
        QCOMPARE(ended.at(1).at(1).value<ProbeResult>().outcome, Outcome::Answered);
        QVERIFY(check.holding());
        check.release();
    }
    QTRY_VERIFY(!PortTask::earlierTestRunning(port));
}

QTEST_GUILESS_MAIN(TestPortCheck)
#include "tst_portcheck.moc"
