#pragma once

#include "update/UpdateHost.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <functional>

class UpdateSequence;

// The update sequence's host without a window: real waits on the calling thread, T_Auto as
// a plain timer, the status lines kept as texts. Needs a QCoreApplication.
class HeadlessHost : public UpdateHost
{
public:
    using WorkerFactory = std::function<std::unique_ptr<BootWorker>(const QString &portName)>;

    explicit HeadlessHost(WorkerFactory makeWorker);
    ~HeadlessHost() override;

    // The sequence whose T_AutoTimer the progress timer calls; null for none.
    void setSequence(UpdateSequence *sequence) { m_sequence = sequence; }

    // The three status texts last shown, INIT first.
    QStringList lines() const { return m_lines; }
    int progress() const { return m_progress; }
    QString progressText() const { return m_progressText; }
    QString reason() const { return m_reason; }

    // Told of every change, for a program that prints them.
    std::function<void(const QStringList &lines)> onStatus;
    std::function<void(int percent, const QString &text)> onProgress;
    std::function<void(const QString &reason)> onReason;
    std::function<void(const TransferNotes::Note &note)> onNote;
    // Told of a retry whose text the bar did not show yet, right before onProgress of it.
    std::function<void(const TransferRetry &retry)> onRetry;
    // Asked by stopRequested() besides requestStop(), e.g. for a stop signal's flag.
    std::function<bool()> stopCheck;
    void requestStop() { m_stop = true; }

    void showStatus(const StatusText &init, const StatusText &firmware,
                    const StatusText &project) override;
    void setProgress(int percent) override;
    void setProgressText(const QString &text) override;
    void showRetry(const TransferRetry &retry, const QString &text) override;
    void showReason(const QString &reason) override;
    void transferNote(const TransferNotes::Note &note) override
    {
        if (onNote)
            onNote(note);
    }
    std::unique_ptr<BootWorker> createWorker(const QString &portName) override;
    void startProgressTimer() override { m_progressTimer.start(); }
    void stopProgressTimer() override { m_progressTimer.stop(); }
    QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMilliseconds() const override { return m_clock.elapsed(); }
    bool stopRequested() const override { return m_stop || (stopCheck && stopCheck()); }

private:
    WorkerFactory m_makeWorker;
    UpdateSequence *m_sequence = nullptr;
    QStringList m_lines;
    int m_progress = 0;
    QString m_progressText;
    QString m_reason;
    bool m_stop = false;
    QTimer m_progressTimer;
    QElapsedTimer m_clock;
};
