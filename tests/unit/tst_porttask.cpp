#include "Latch.h"
#include "probe/PortTask.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

using Outcome = ProbeResult::Outcome;
using namespace std::chrono_literals;

namespace
{

const QString kPort = QStringLiteral("COM42");

ProbeResult answered(std::uint32_t word)
{
    ProbeResult result;
    result.outcome = Outcome::Answered;
    result.protectionWord = word;
    return result;
}

ProbeResult only(const QSignalSpy &spy)
{
    return spy.size() == 1 ? spy.at(0).at(0).value<ProbeResult>() : ProbeResult{};
}

} // namespace

Q_DECLARE_METATYPE(ProbeResult)

class TestPortTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<ProbeResult>(); }
    void reports();
    void blockedOpenIsNamedAtTheLimit();
    void cancelWhileBlocked();
    void holdsUntilReleased();
    void lateReportOfAnAbandonedJobIsDropped();
    void ownerGoneFirst();
};

void TestPortTask::reports()
{
    PortTask task;
    QSignalSpy spy(&task, &PortTask::finished);
    task.start(kPort, [](const std::atomic<bool> &, const PortTask::Report &report) {
        report(answered(0x11223344));
    });
    QVERIFY(task.isWaiting());
    QVERIFY(spy.wait(5000));
    QCOMPARE(only(spy).outcome, Outcome::Answered);
    QCOMPARE(only(spy).protectionWord, 0x11223344u);
    QVERIFY(!task.isWaiting());
    QVERIFY(task.release(5s));
}

void TestPortTask::blockedOpenIsNamedAtTheLimit()
{
    auto latch = std::make_shared<Latch>();
    PortTask task;
    QSignalSpy spy(&task, &PortTask::finished);
    QElapsedTimer clock;
    clock.start();
    task.start(
        kPort, [latch](const std::atomic<bool> &, const PortTask::Report &) { latch->wait(); },
        50ms);
    // The caller's thread is free the whole time: its event loop runs while it waits.
    QVERIFY(spy.wait(5000));
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(only(spy).outcome, Outcome::NoAnswer);
    QVERIFY2(only(spy).reason.contains(kPort + " does not answer"), qPrintable(only(spy).reason));
    QVERIFY(!task.isWaiting());
    latch->open(); // the thread left behind ends by itself
}

void TestPortTask::cancelWhileBlocked()
{
    auto latch = std::make_shared<Latch>();
    PortTask task;
    QSignalSpy spy(&task, &PortTask::finished);
    task.start(kPort, [latch](const std::atomic<bool> &, const PortTask::Report &report) {
        latch->wait();
        report(answered(1));
    });
    task.cancel();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(only(spy).outcome, Outcome::Cancelled);
    latch->open();
    QTest::qWait(50);
    QCOMPARE(spy.size(), 1); // its late answer is nobody's business
}

void TestPortTask::holdsUntilReleased()
{
    auto stopSeen = std::make_shared<std::atomic<bool>>(false);
    PortTask task;
    QSignalSpy spy(&task, &PortTask::finished);
    task.start(kPort, [stopSeen](const std::atomic<bool> &stop, const PortTask::Report &report) {
        report(answered(0));
        while (!stop.load())
            std::this_thread::sleep_for(1ms);
        stopSeen->store(true);
    });
    QVERIFY(spy.wait(5000));
    QVERIFY(task.isHolding());
    QVERIFY(task.release(5s));
    QVERIFY(stopSeen->load());
    QVERIFY(!task.isHolding());
}

void TestPortTask::lateReportOfAnAbandonedJobIsDropped()
{
    auto latch = std::make_shared<Latch>();
    PortTask task;
    QSignalSpy spy(&task, &PortTask::finished);
    task.start(
        "COM1",
        [latch](const std::atomic<bool> &, const PortTask::Report &report) {
            latch->wait();
            report(answered(1));
        },
        20ms);
    QVERIFY(spy.wait(5000)); // the limit
    task.start("COM2", [](const std::atomic<bool> &, const PortTask::Report &report) {
        ProbeResult silent;
        silent.reason = "silent";
        report(silent);
    });
    latch->open();
    QVERIFY(spy.wait(5000));
    QTest::qWait(50);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).value<ProbeResult>().reason, QString("silent"));
}

void TestPortTask::ownerGoneFirst()
{
    auto latch = std::make_shared<Latch>();
    {
        PortTask task;
        task.start(kPort, [latch](const std::atomic<bool> &, const PortTask::Report &report) {
            latch->wait();
            report(answered(1));
        });
    }
    latch->open();
    QTest::qWait(50); // the job reports to nobody; nothing may crash
}

QTEST_GUILESS_MAIN(TestPortTask)
#include "tst_porttask.moc"
