#pragma once

#include "base/TimeLimits.h"
#include "probe/DeviceProbe.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// A blocking job on a serial port (an open, a probe) on a thread of its own, so that no window
// waits on a port. The owner hears the outcome through finished(), on the owner's thread,
// within kCollectInterval of the job's report and at the latest when the time limit has passed. The
// thread is never joined: a job blocked inside the system (an open that does not return) is left
// behind at the limit or on cancel() and ends by itself whenever the system lets it; what it
// reports then is dropped. Until it has ended it holds its port (an open under way holds the
// port's lock): a later job on that port, of any task, waits for it (see start()).
class PortTask : public QObject
{
    Q_OBJECT
public:
    // The job reports its outcome once (later reports are dropped). It may then go on, holding
    // the port, until stop turns true: on cancel(), release(), the time limit or the task's end.
    // For a job that only opens a port, Answered means "opened".
    using Report = std::function<void(const ProbeResult &)>;
    using Job = std::function<void(const std::atomic<bool> &stop, const Report &report)>;

    // How long a port may take to open before it is named as not answering.
    static constexpr std::chrono::milliseconds kOpenLimit = PortOpenLimit::kLook;

    explicit PortTask(QObject *parent = nullptr);
    ~PortTask() override; // leaves a running job behind, asked to stop

    // Starts job for portName (named in the reasons). Leaves any earlier job behind first.
    // While a job left behind on portName has not ended, the job waits for it and starts as
    // soon as it has, with the whole limit; when the limit passes first, finished() with
    // CannotOpen and earlierTestPending (earlierTestReason()).
    void start(const QString &portName, Job job, std::chrono::milliseconds limit = kOpenLimit);
    // Stops waiting: finished() with Cancelled at once when a job waits for its outcome. Does
    // nothing to a job that holds its port (see release()).
    void cancel();
    // Asks a job that holds its port to let it go, and waits at most limit for it to end (a
    // close does not block; the limit only bounds a misbehaving system). True when it ended or
    // no job holds a port.
    bool release(std::chrono::milliseconds limit);
    bool isWaiting() const { return m_waiting; }
    bool isHolding() const; // reported Answered; the job has not ended yet
    QString portName() const { return m_portName; }

    // The reason given when a job has not reported within its limit.
    static QString notAnsweringReason(const QString &portName, std::chrono::milliseconds limit);
    // The reason given when a job left behind on portName still holds it.
    static QString earlierTestReason(const QString &portName);
    // True while a job this program left behind on portName has not ended.
    static bool earlierTestRunning(const QString &portName);

signals:
    void finished(const ProbeResult &result);

private:
    struct Shared;
    // The owner looks for the job's report this often while it waits: the job's thread
    // publishes, the owner reads, as with the boot-loader worker.
    static constexpr std::chrono::milliseconds kCollectInterval{20};
    void launch(Job job);
    void collect();
    void timedOut();
    void abandon();

    std::shared_ptr<Shared> m_shared;
    QString m_portName;
    std::chrono::milliseconds m_limit{kOpenLimit};
    Job m_pendingJob; // waits for a job left behind on the same port
    QTimer m_limitTimer;
    QTimer m_collectTimer;
    bool m_waiting = false;
    bool m_holding = false;
};
