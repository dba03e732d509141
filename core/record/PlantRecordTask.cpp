/*
 * Runs one blocking database job on a thread of its own and hands its answer back by the finished
 * signal on the owner's side. The thread never touches the task object: it leaves its answer in a
 * Shared block, which a repeating timer looks into. A run ends by that answer, by the time limit
 * or by cancel(), whichever comes first. The static functions do the database work and turn its
 * result into a PlantAnswer.
 */
#include "record/PlantRecordTask.h"

#include "base/TimeText.h"
#include "record/PlantConnection.h"

#include <mutex>
#include <optional>
#include <thread>

// What the owner and the job's thread share; it outlives whichever of them ends first.
struct PlantRecordTask::Shared {
    std::mutex mutex;
    std::optional<PlantAnswer> answer; // the job's, once it has ended
};

PlantRecordTask::PlantRecordTask(QObject *parent) : QObject(parent)
{
    m_limitTimer.setSingleShot(true);
    m_collectTimer.setInterval(kCollectInterval);
    connect(&m_collectTimer, &QTimer::timeout, this, &PlantRecordTask::collect);
    connect(&m_limitTimer, &QTimer::timeout, this, [this] {
        if (!m_running)
            return;
        // Stops first and emits last, so a slot may call start() at once. abandon() leaves
        // m_connection and m_limit alone, which the message needs.
        abandon();
        PlantAnswer answer;
        answer.outcome = PlantAnswer::Outcome::TimedOut;
        answer.message =
            QStringLiteral("The plant record (%1) did not answer within %2 s: the server may be "
                           "off or out of reach, or a firewall holds the connection. Check the "
                           "server's name and port, or ask the database's administrator.")
                .arg(PlantConnection::describe(m_connection), TimeText::seconds(m_limit.count()));
        emit finished(answer);
    });
}

PlantRecordTask::~PlantRecordTask()
{
    // Does not wait for the job's thread, which may still be blocked in the driver.
    abandon();
}

void PlantRecordTask::start(const QString &connection, Job job, std::chrono::milliseconds limit)
{
    // An earlier job is dropped without a finished signal; the fresh Shared keeps its late answer
    // from being taken for the new job's.
    abandon();
    auto shared = std::make_shared<Shared>();
    m_shared = shared;
    m_connection = connection;
    m_limit = limit;
    m_running = true;
    m_limitTimer.start(limit);
    m_collectTimer.start();
    // Captures copies and not this, as a detached thread may outlive the task. The job runs before
    // the lock is taken, so collect() never waits for the database.
    std::thread([shared, job = std::move(job), connection] {
        PlantAnswer answer = job(connection);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->answer = std::move(answer); // the owner looks for it (collect())
    }).detach();
}

void PlantRecordTask::collect()
{
    if (!m_running || !m_shared) {
        m_collectTimer.stop();
        return;
    }
    std::optional<PlantAnswer> answer;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Takes the answer out under the lock; none yet means waiting for the next tick.
        answer.swap(m_shared->answer);
    }
    if (!answer)
        return;
    m_running = false;
    m_limitTimer.stop();
    m_collectTimer.stop();
    m_shared.reset();
    emit finished(*answer);
}

void PlantRecordTask::cancel()
{
    if (!m_running)
        return;
    abandon();
    PlantAnswer answer;
    answer.outcome = PlantAnswer::Outcome::Cancelled;
    answer.message = QStringLiteral("Cancelled: the plant record (%1) was not waited for.")
                         .arg(PlantConnection::describe(m_connection));
    emit finished(answer);
}

void PlantRecordTask::abandon()
{
    // A job left behind keeps its own share and drops its answer there.
    m_running = false;
    m_limitTimer.stop();
    m_collectTimer.stop();
    m_shared.reset();
}

PlantAnswer PlantRecordTask::test(const QString &connection)
{
    PlantAnswer answer;
    // Made here, inside the job, because Qt lets a connection be used only in the thread that made
    // it.
    PlantRecord record(connection);
    QString error;
    if (!record.ping(&error)) {
        answer.message = error;
        return answer;
    }
    answer.outcome = PlantAnswer::Outcome::Done;
    answer.message = QStringLiteral("Reached: the plant record (%1) answers and has the table "
                                    "device_runs.")
                         .arg(PlantConnection::describe(connection));
    return answer;
}

PlantAnswer PlantRecordTask::search(const QString &connection, const QString &label)
{
    PlantAnswer answer;
    PlantRecord record(connection);
    QString error;
    if (!record.search(label, PlantRecord::kSearchLimit, &answer.rows, &error)) {
        answer.message = error;
        return answer;
    }
    answer.outcome = PlantAnswer::Outcome::Done;
    return answer;
}

PlantAnswer PlantRecordTask::passedBefore(const QString &connection, const QString &label)
{
    PlantAnswer answer;
    PlantRecord record(connection);
    QString error;
    if (!record.labelPassedBefore(label, &answer.passed, &error)) {
        answer.message = error;
        return answer;
    }
    answer.outcome = PlantAnswer::Outcome::Done;
    return answer;
}
