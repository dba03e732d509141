#include "probe/PortTask.h"

#include "base/TimeText.h"

#include <QEventLoop>
#include <QHash>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace
{
// The ports of the jobs left behind that have not ended yet, each with its number of jobs.
// Never destroyed: a job left behind may end after the program's statics are gone.
struct LeftBehind {
    std::mutex mutex;
    QHash<QString, int> ports;

    void add(const QString &port)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++ports[port];
    }
    void remove(const QString &port)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--ports[port] <= 0)
            ports.remove(port);
    }
    bool contains(const QString &port)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ports.contains(port);
    }
};

LeftBehind &leftBehind()
{
    static auto *const instance = new LeftBehind;
    return *instance;
}
} // namespace

// What the owner and the job's thread share; it outlives whichever of them ends first.
struct PortTask::Shared {
    std::mutex mutex;
    std::condition_variable endedChanged;
    PortTask *owner = nullptr; // null once the owner has left the job behind
    bool reported = false;
    ProbeResult result; // the report, once reported
    bool ended = false;
    bool leftBehind = false; // counted in leftBehind() until it ends
    QString portName;
    std::atomic<bool> stop{false};
};

PortTask::PortTask(QObject *parent) : QObject(parent)
{
    m_limitTimer.setSingleShot(true);
    connect(&m_limitTimer, &QTimer::timeout, this, &PortTask::timedOut);
    m_collectTimer.setInterval(kCollectInterval);
    connect(&m_collectTimer, &QTimer::timeout, this, &PortTask::collect);
}

PortTask::~PortTask()
{
    abandon();
}

QString PortTask::notAnsweringReason(const QString &portName, std::chrono::milliseconds limit)
{
    return QStringLiteral("The port %1 does not answer: it has not opened within %2 s (a "
                          "Bluetooth port that cannot connect, or a driver that hangs). Choose "
                          "another port, or unplug the adapter and plug it in again.")
        .arg(portName, TimeText::seconds(limit.count()));
}

QString PortTask::earlierTestReason(const QString &portName)
{
    return QStringLiteral("An earlier test of %1 by this program has not returned yet: the "
                          "system is still opening the port for it, and the port stays taken "
                          "until it returns. %1 is taken again as soon as it does; if it does "
                          "not, unplug the adapter and plug it in again.")
        .arg(portName);
}

bool PortTask::earlierTestRunning(const QString &portName)
{
    return leftBehind().contains(portName);
}

void PortTask::start(const QString &portName, Job job, std::chrono::milliseconds limit)
{
    abandon();
    m_portName = portName;
    m_limit = limit;
    m_waiting = true;
    m_holding = false;
    m_limitTimer.start(limit);
    m_collectTimer.start();
    if (earlierTestRunning(portName)) {
        m_pendingJob = std::move(job); // collect() starts it once the port is free
        return;
    }
    launch(std::move(job));
}

void PortTask::launch(Job job)
{
    auto shared = std::make_shared<Shared>();
    shared->owner = this;
    shared->portName = m_portName;
    m_shared = shared;
    const QString portName = m_portName;

    std::thread([shared, job = std::move(job), portName] {
        // Qt's serial port makes socket notifiers as it opens; a plain thread needs an event
        // dispatcher for them. The loop is never run.
        QEventLoop dispatcherHolder;
        const Report report = [shared](const ProbeResult &result) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->reported)
                return;
            shared->reported = true;
            shared->result = result; // the owner looks for it (collect())
        };
        job(shared->stop, report);
        ProbeResult silent;
        silent.reason = QStringLiteral("The test of %1 ended without a result.").arg(portName);
        report(silent);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->ended = true;
            if (shared->leftBehind)
                leftBehind().remove(portName);
        }
        shared->endedChanged.notify_all();
    }).detach();
}

void PortTask::collect()
{
    if (m_pendingJob && m_waiting) {
        if (earlierTestRunning(m_portName))
            return;
        m_limitTimer.start(m_limit); // the job's own time starts now
        launch(std::exchange(m_pendingJob, Job()));
        return;
    }
    if (!m_shared || !m_waiting)
        return;
    ProbeResult result;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (!m_shared->reported)
            return; // the report of a job left behind
        result = m_shared->result;
    }
    m_waiting = false;
    m_limitTimer.stop();
    m_collectTimer.stop();
    m_holding = result.outcome == ProbeResult::Outcome::Answered;
    emit finished(result);
}

void PortTask::timedOut()
{
    if (!m_waiting)
        return;
    const bool earlierPending = bool(m_pendingJob);
    abandon();
    ProbeResult result;
    if (earlierPending) {
        result.outcome = ProbeResult::Outcome::CannotOpen;
        result.earlierTestPending = true;
        result.reason = earlierTestReason(m_portName);
    } else {
        result.outcome = ProbeResult::Outcome::NoAnswer;
        result.reason = notAnsweringReason(m_portName, m_limit);
    }
    emit finished(result);
}

void PortTask::cancel()
{
    if (!m_waiting)
        return; // a held port is let go by release(), which waits for its close
    abandon();
    ProbeResult result;
    result.outcome = ProbeResult::Outcome::Cancelled;
    result.reason = QStringLiteral("The test of %1 was cancelled.").arg(m_portName);
    emit finished(result);
}

bool PortTask::isHolding() const
{
    // m_holding stays true when a holding job ends by itself, so the job's own ended flag has the
    // last word.
    if (!m_holding || !m_shared)
        return false;
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return !m_shared->ended;
}

bool PortTask::release(std::chrono::milliseconds limit)
{
    if (!m_shared) {
        abandon(); // a job that waits for an earlier one is dropped
        return true;
    }
    const std::shared_ptr<Shared> shared = m_shared;
    shared->stop.store(true, std::memory_order_release);
    bool ended = false;
    if (!m_waiting) {
        std::unique_lock<std::mutex> lock(shared->mutex);
        ended = shared->endedChanged.wait_for(lock, limit, [&shared] { return shared->ended; });
    }
    abandon();
    return ended;
}

void PortTask::abandon()
{
    m_limitTimer.stop();
    m_collectTimer.stop();
    m_waiting = false;
    m_holding = false;
    m_pendingJob = Job();
    if (!m_shared)
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->owner = nullptr;
        if (!m_shared->ended && !m_shared->leftBehind) {
            m_shared->leftBehind = true;
            leftBehind().add(m_shared->portName);
        }
    }
    m_shared->stop.store(true, std::memory_order_release);
    m_shared.reset();
}
