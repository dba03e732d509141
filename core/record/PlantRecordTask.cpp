#include "record/PlantRecordTask.h"

#include "base/TimeText.h"
#include "record/PlantConnection.h"

#include <QMetaObject>

#include <mutex>
#include <thread>

// What the owner and the job's thread share; it outlives whichever of them ends first.
struct PlantRecordTask::Shared {
    std::mutex mutex;
    PlantRecordTask *owner = nullptr; // null once the owner has left the job behind
};

PlantRecordTask::PlantRecordTask(QObject *parent) : QObject(parent)
{
    m_limitTimer.setSingleShot(true);
    connect(&m_limitTimer, &QTimer::timeout, this, [this] {
        if (!m_running)
            return;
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
    abandon();
}

void PlantRecordTask::start(const QString &connection, Job job, std::chrono::milliseconds limit)
{
    abandon();
    auto shared = std::make_shared<Shared>();
    shared->owner = this;
    m_shared = shared;
    m_connection = connection;
    m_limit = limit;
    m_running = true;
    m_limitTimer.start(limit);
    std::thread([shared, job = std::move(job), connection] {
        PlantAnswer answer = job(connection);
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Posted while the owner cannot go away (its destructor takes the mutex); an owner
        // that goes later takes its posted events with it.
        if (shared->owner)
            QMetaObject::invokeMethod(
                shared->owner,
                [owner = shared->owner, shared, answer = std::move(answer)]() mutable {
                    owner->deliver(shared, std::move(answer));
                },
                Qt::QueuedConnection);
    }).detach();
}

void PlantRecordTask::deliver(const std::shared_ptr<Shared> &from, PlantAnswer answer)
{
    if (from != m_shared || !m_running)
        return; // the answer of a job left behind
    m_running = false;
    m_limitTimer.stop();
    emit finished(answer);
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
    m_running = false;
    m_limitTimer.stop();
    if (m_shared) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->owner = nullptr;
    }
    m_shared.reset();
}

PlantAnswer PlantRecordTask::test(const QString &connection)
{
    PlantAnswer answer;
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
