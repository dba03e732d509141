#pragma once

#include "update/TransferNotes.h"
#include "update/TransferRetry.h"
#include "update/UpdateStatus.h"

#include <QDateTime>
#include <QString>

#include <memory>

class BootWorker;

// What the update sequence needs of the program that runs it (the window, or a headless
// host). Everything is called on the GUI thread.
class UpdateHost
{
public:
    virtual ~UpdateHost() = default;

    // Sets colour and text of LInit, LFirm and LProj, then processes pending messages so the
    // new texts are painted at once.
    virtual void showStatus(const StatusText &init, const StatusText &firmware,
                            const StatusText &project) = 0;
    virtual void setProgress(int percent) = 0; // GPB, 0 to 100
    // The bar's text: phase, percentage, speed and time left, or the block being retried.
    // Empty when no transfer runs.
    virtual void setProgressText(const QString &text) = 0;
    // A block is being tried again: told on every tick of the progress timer while the bar
    // shows the retry, with text, the bar's text for it (ProgressText::retry). By default the
    // text goes to setProgressText.
    virtual void showRetry(const TransferRetry &retry, const QString &text);
    // Why the run failed or stopped, in plain words; shown under the bar. Empty: none.
    virtual void showReason(const QString &reason) = 0;
    // A note of the transfer (the fast acknowledgement given up, a changed-only write's
    // counts), once each, for a program that records events. By default nothing.
    virtual void transferNote(const TransferNotes::Note &note) { static_cast<void>(note); }
    // Blocks the GUI thread; no messages are processed. By default the wait really sleeps and
    // ends early once stopRequested() (looked at every kStopPollMs); the sequence checks it
    // right after. Tests on virtual time override it.
    virtual void block(int milliseconds);
    // Processes pending messages, then sleeps for milliseconds (by default really).
    virtual void pumpEvents(int milliseconds);
    // Creates the worker with the port name set and its thread started.
    virtual std::unique_ptr<BootWorker> createWorker(const QString &portName) = 0;
    // The progress timer T_Auto; its ticks call UpdateSequence::T_AutoTimer, which only draws.
    virtual void startProgressTimer() = 0;
    virtual void stopProgressTimer() = 0;
    virtual QDateTime currentDateTime() const = 0; // local time, for the read-back names
    virtual qint64 monotonicMilliseconds() const = 0;
    // True once the user has confirmed that the update is to be stopped.
    virtual bool stopRequested() const = 0;

    static constexpr qint64 kStopPollMs = 10; // a stop is noticed within this in block()
};
