/*
 * Runs PortTask with small made-up jobs to pin down where a result comes from: the job's report,
 * the time limit or a cancel. A QSignalSpy on finished records the results, and its wait runs the
 * event loop meanwhile. A Latch plays the open that blocks, so the test decides when the stuck job
 * may go on. A job can outlive its task and the test function, so what it shares with the test is
 * held by a shared_ptr captured by value.
 */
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

// Gives the result of the one signal recorded. With none, or with more than one, it gives a
// default ProbeResult, so a duplicate signal is not taken for a single answer.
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
    // Runs before the tests, because QSignalSpy can record a signal's argument only if its type is
    // registered.
    void initTestCase() { qRegisterMetaType<ProbeResult>(); }
    void reports();
    void blockedOpenIsNamedAtTheLimit();
    void cancelWhileBlocked();
    void holdsUntilReleased();
    void lateReportOfAnAbandonedJobIsDropped();
    void ownerGoneFirst();
    void waitsForAnEarlierTestLeftBehind_data();
    void waitsForAnEarlierTestLeftBehind();
};

void TestPortTask::reports()
{
    PortTask task;
    QSignalSpy spy(&task, &PortTask::finished);
    task.start(kPort, [](const std::atomic<bool> &, const PortTask::Report &report) {
        report(answered(0x11223344));
    });
    // No event loop has run since start, so the task must still count as waiting even if the job
    // has already reported.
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
    // This job never reports, so the signal can come only from the 50 ms limit.
    task.start(
        kPort, [latch](const std::atomic<bool> &, const PortTask::Report &) { latch->wait(); },
        50ms);
    // The caller's thread is free the whole time: its event loop runs while it waits.
    QVERIFY(spy.wait(5000));
    // The bound is far above 50 ms, to spare a loaded machine, but below the 5000 ms the spy would
    // wait.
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
    // The signal is already there with no event loop run in between: cancel reports before it
    // returns.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(only(spy).outcome, Outcome::Cancelled);
    latch->open();
    // Gives the freed job time to report answered(1), and the event loop a chance to deliver it if
    // it were not dropped.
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
        // The job stays on after its answer, as one that keeps the port open would, until it is
        // told to stop.
        while (!stop.load())
            std::this_thread::sleep_for(1ms);
        stopSeen->store(true);
    });
    QVERIFY(spy.wait(5000));
    QVERIFY(task.isHolding());
    QVERIFY(task.release(5s));
    // The job sets this flag as its last step, so release must both raise the stop flag and wait
    // for the job to end.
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
    // This job uses another port, as a second one on COM1 would have to wait for the first, which
    // is still blocked.
    task.start("COM2", [](const std::atomic<bool> &, const PortTask::Report &report) {
        ProbeResult silent;
        silent.reason = "silent";
        report(silent);
    });
    // Opened only now, so that the old job's answer arrives while the task belongs to the COM2 job
    // or has finished it.
    latch->open();
    QVERIFY(spy.wait(5000));
    QTest::qWait(50);
    // One signal is the limit on COM1 and one is COM2's own; a third would be the late answer.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).value<ProbeResult>().reason, QString("silent"));
}

void TestPortTask::ownerGoneFirst()
{
    auto latch = std::make_shared<Latch>();
    {
        // The task is destroyed while its job is still blocked. The latch opens only after this
        // block, so a destructor that waited for the job without limit would hang here.
        PortTask task;
        task.start(kPort, [latch](const std::atomic<bool> &, const PortTask::Report &report) {
            latch->wait();
            report(answered(1));
        });
    }
    latch->open();
    QTest::qWait(50); // the job reports to nobody; nothing may crash
}

void TestPortTask::waitsForAnEarlierTestLeftBehind_data()
{
    QTest::addColumn<bool>("returns"); // the earlier test returns within the later one's limit
    QTest::newRow("it returns: the port is taken") << true;
    QTest::newRow("it does not return: said so") << false;
}

// An open left behind at its limit still holds the port (its lock) until the system lets it
// return: a later test of the port, by any task, waits for it rather than meet the lock; a
// test of another port does not.
void TestPortTask::waitsForAnEarlierTestLeftBehind()
{
    QFETCH(bool, returns);
    const QString port = QStringLiteral("COM77");
    auto latch = std::make_shared<Latch>();
    auto laterRan = std::make_shared<std::atomic<bool>>(false);
    PortTask first;
    QSignalSpy firstSpy(&first, &PortTask::finished);
    first.start(
        port, [latch](const std::atomic<bool> &, const PortTask::Report &) { latch->wait(); },
        20ms);
    QVERIFY(firstSpy.wait(5000));
    QCOMPARE(only(firstSpy).outcome, Outcome::NoAnswer);
    QVERIFY(PortTask::earlierTestRunning(port));

    PortTask other; // another port is free
    QSignalSpy otherSpy(&other, &PortTask::finished);
    // Runs while COM77 is still held, which shows that the wait goes by port and does not stop
    // every task.
    other.start(
        QStringLiteral("COM78"),
        [](const std::atomic<bool> &, const PortTask::Report &report) { report(answered(2)); });
    QVERIFY(otherSpy.wait(5000));
    QCOMPARE(only(otherSpy).outcome, Outcome::Answered);

    PortTask later;
    QSignalSpy laterSpy(&later, &PortTask::finished);
    later.start(
        port,
        [laterRan](const std::atomic<bool> &, const PortTask::Report &report) {
            laterRan->store(true);
            report(answered(3));
        },
        returns ? 5000ms : 100ms);
    QVERIFY(later.isWaiting());
    // 50 ms lies inside even the shorter limit of 100 ms. The result must not arrive during this
    // pause, since the spy's wait below counts only signals that come after it begins.
    QTest::qWait(50);
    QVERIFY(!laterRan->load()); // not while the earlier one holds the port
    if (returns)
        latch->open();
    QVERIFY(laterSpy.wait(5000));
    const ProbeResult result = only(laterSpy);
    if (returns) {
        QCOMPARE(result.outcome, Outcome::Answered);
        QCOMPARE(result.protectionWord, 3u);
        QVERIFY(!PortTask::earlierTestRunning(port));
    } else {
        QVERIFY(!laterRan->load());
        // CannotOpen, not NoAnswer: the job was never called, so nothing was asked of the device.
        QCOMPARE(result.outcome, Outcome::CannotOpen);
        QVERIFY(result.earlierTestPending);
        QCOMPARE(result.reason, PortTask::earlierTestReason(port));
        QVERIFY2(result.reason.startsWith("An earlier test of COM77 by this program has not "
                                          "returned yet"),
                 qPrintable(result.reason));
        latch->open();
        // The record of running tests is kept by port name, outside any one task, and the freed
        // thread ends in its own time, so the check is repeated until the port is free.
        QTRY_VERIFY(!PortTask::earlierTestRunning(port));
    }
}

QTEST_GUILESS_MAIN(TestPortTask)
#include "tst_porttask.moc"
