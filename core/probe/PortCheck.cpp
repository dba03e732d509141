/*
 * Runs port tests as jobs of two PortTask members and passes their outcomes on as signals. The
 * connect task opens one port and keeps its thread alive to hold it; the find task takes ports
 * from a queue, and the end of each test either ends the search or starts the next port.
 */
#include "probe/PortCheck.h"

#include <thread>
#include <utility>

namespace
{
// How often a held port looks whether it is to be let go.
constexpr std::chrono::milliseconds kHoldPoll{20};
} // namespace

PortCheck::PortCheck(QObject *parent) : QObject(parent)
{
    m_access.open = [](const QString &port, QString *reason) {
        auto probe = std::make_unique<PortProbe>();
        return probe->open(port, reason) ? std::move(probe) : nullptr;
    };
    m_access.probe = [](const QString &port, const std::atomic<bool> *cancel) {
        return probeDevice(port, kFindReplyLimit, cancel);
    };
    connect(&m_connect, &PortTask::finished, this,
            [this](const ProbeResult &result) { connectTestEnded(result); });
    connect(&m_finder, &PortTask::finished, this,
            [this](const ProbeResult &result) { findEnded(result); });
}

PortCheck::~PortCheck() = default;

void PortCheck::setAccess(Access access)
{
    m_access = std::move(access);
}

void PortCheck::setTimeLimit(std::chrono::milliseconds limit)
{
    m_limit = limit;
}

void PortCheck::connectPort(const QString &port)
{
    // Only announces the wait; PortTask::start itself keeps the job back until the earlier one has
    // ended.
    if (PortTask::earlierTestRunning(port))
        emit connectWaiting(port, PortTask::earlierTestReason(port));
    startConnect(port);
}

void PortCheck::connectTestEnded(const ProbeResult &result)
{
    const QString port = m_connect.portName();
    if (result.earlierTestPending) {
        // Still not returned: wait on, a limit at a time, until it returns or the user cancels.
        startConnect(port);
        return;
    }
    emit connectEnded(port, result);
}

void PortCheck::startConnect(const QString &port)
{
    // Copied into the job, as its thread may outlive this object when the open hangs.
    const auto open = m_access.open;
    // The port stays open until the job is asked to stop.
    m_connect.start(
        port,
        [open, port](const std::atomic<bool> &stop, const PortTask::Report &report) {
            QString reason;
            std::unique_ptr<PortProbe> held = open(port, &reason);
            ProbeResult result;
            result.outcome =
                held ? ProbeResult::Outcome::Answered : ProbeResult::Outcome::CannotOpen;
            result.reason = reason;
            // Reported before the hold begins, so the owner learns of the open port while the job
            // keeps it. If stop was set during a slow open, the loop is skipped and the port
            // closes as held goes out of scope.
            report(result);
            while (held && !stop.load(std::memory_order_acquire))
                std::this_thread::sleep_for(kHoldPoll);
        },
        m_limit);
}

void PortCheck::find(const QStringList &ports)
{
    m_findQueue = ports;
    m_findReasons.clear();
    m_findCount = int(m_findQueue.size());
    findNext();
}

bool PortCheck::cancel()
{
    // Read first, because m_finder.cancel() ends the waiting.
    const bool finding = m_finder.isWaiting();
    m_findQueue.clear();
    m_finder.cancel();
    m_connect.cancel();
    return finding;
}

void PortCheck::release()
{
    // A test under way is left behind; errors while closing are of no use.
    cancel();
    // cancel() passes over a port already held, so it is let go here, with a wait for its close.
    m_connect.release(kReleaseLimit);
}

void PortCheck::findNext()
{
    if (m_findQueue.isEmpty()) {
        emit noneAnswered(m_findCount, m_findReasons);
        return;
    }
    const QString port = m_findQueue.takeFirst();
    // The port is already off the queue: for the first of 3, 2 remain and the number is 3 - 2 = 1.
    emit asking(port, m_findCount - int(m_findQueue.size()), m_findCount);
    const auto probe = m_access.probe;
    m_finder.start(
        port,
        [probe, port](const std::atomic<bool> &stop, const PortTask::Report &report) {
            report(probe(port, &stop));
        },
        m_limit);
}

void PortCheck::findEnded(const ProbeResult &result)
{
    switch (result.outcome) {
    case ProbeResult::Outcome::Answered:
        m_findQueue.clear();
        emit found(m_finder.portName());
        return;
    case ProbeResult::Outcome::Cancelled:
        return; // the one who cancelled knows
    case ProbeResult::Outcome::NoAnswer:
    case ProbeResult::Outcome::CannotOpen:
        // A port still held by an earlier test also ends here after its time limit, as CannotOpen;
        // unlike "Connect", the search moves on.
        m_findReasons << result.reason;
        findNext();
        return;
    }
}
