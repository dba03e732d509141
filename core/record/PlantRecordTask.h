#pragma once

#include "record/PlantRecord.h"
#include "record/PlantRow.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// What a question to the plant record came to.
struct PlantAnswer {
    enum class Outcome {
        Done,      // the database answered
        Failed,    // it could not be reached or refused the question; message says why
        TimedOut,  // no answer within the task's limit
        Cancelled, // the window stopped waiting
    };
    Outcome outcome = Outcome::Failed;
    QString message;            // a whole sentence for the window; never holds the password
    std::vector<PlantRow> rows; // a search's rows, newest first
    bool passed = false;        // passedBefore(): the label passed on some station
};

// A question to the plant record on a thread of its own, so that no window waits on the
// database. The owner hears the answer through finished(), on its own thread, once: the
// job's answer, or TimedOut when the limit passed first, or Cancelled on cancel(). A job
// still blocked in the driver at that point is left behind; it ends by itself (the driver's
// own time-outs) and its answer is dropped.
class PlantRecordTask : public QObject
{
    Q_OBJECT
public:
    // Runs on the task's thread with the connection string; makes its own PlantRecord there.
    using Job = std::function<PlantAnswer(const QString &connection)>;

    // A window waits this long for an answer: the plant record's one attempt.
    static constexpr std::chrono::milliseconds kLimit =
        std::chrono::seconds(PlantRecord::kAttemptLimitSeconds);

    explicit PlantRecordTask(QObject *parent = nullptr);
    ~PlantRecordTask() override; // leaves a running job behind

    // Starts job for connection; leaves any earlier job behind first (its answer is dropped).
    void start(const QString &connection, Job job, std::chrono::milliseconds limit = kLimit);
    // Stops waiting: finished() with Cancelled at once when a job runs.
    void cancel();
    bool isRunning() const { return m_running; }

    // The jobs the windows ask: "Test connection" (sign in and read device_runs), the runs of
    // a label, newest first, and whether a label already passed anywhere in the plant.
    static PlantAnswer test(const QString &connection);
    static PlantAnswer search(const QString &connection, const QString &label);
    static PlantAnswer passedBefore(const QString &connection, const QString &label);

signals:
    void finished(const PlantAnswer &answer);

private:
    struct Shared;
    // Looks whether the job's thread has left its answer (the same way as the port tasks:
    // the answer is handed over under a standard mutex, never through the event queue).
    void collect();
    void abandon();

    std::shared_ptr<Shared> m_shared;
    QString m_connection;
    std::chrono::milliseconds m_limit = kLimit;
    QTimer m_limitTimer;
    QTimer m_collectTimer;
    bool m_running = false;

public:
    // How often the owner looks for the job's answer.
    static constexpr std::chrono::milliseconds kCollectInterval{20};
};
