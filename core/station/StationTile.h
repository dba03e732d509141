#pragma once

#include "command/UpdaterCommand.h"
#include "probe/DeviceProbe.h"
#include "station/UpdaterEvent.h"

#include <QString>

// What one tile of the production-line station is doing, without a window: the window feeds
// it what happened on its port (a probe's answer, the updater's events and end) and does what
// it asks (probe again, start or stop the updater).
//
//   Off --start--> Waiting --device answers--> Updating --end--> Passed | Failed
//   Passed | Failed --device stops answering--> Waiting (the next device)
//   Waiting --port cannot be opened--> PortUnavailable --opens again--> Waiting
//   any --stop--> Off (a running update: Stopping, then Off when the updater has ended)
class StationTile
{
public:
    enum class State { Off, Waiting, PortUnavailable, Updating, Stopping, Passed, Failed };
    // What the caller does next.
    enum class Action {
        None,
        ProbeLater,   // ask the port again after the probe interval
        StartUpdater, // start the updater for the device that answered
        StopUpdater,  // ask the running updater to stop
    };
    // How an update ended, for the counters; None while none has ended since the last call.
    enum class Verdict { None, Passed, Failed, Stopped };
    // The colour a window gives the state.
    enum class Tone { Neutral, Busy, Good, Bad, Warning };

    // How the updates of this tile run; said on the tile while one runs and after it.
    void setTransfer(const TransferOptions &transfer) { m_transfer = transfer; }

    Action start();
    Action stop();
    Action probed(const ProbeResult &result);
    void updaterStarted(const QString &label);
    void event(const UpdaterEvent &event);
    // The updater's process has ended; errorTail: the end of its standard error.
    Action updaterEnded(int exitCode, bool crashed, const QString &errorTail);
    Action updaterFailedToStart(const QString &reason);

    State state() const { return m_state; }
    // The state in words, as the tile shows it and a screen reader announces it.
    QString stateText() const;
    Tone tone() const;
    int percent() const { return m_percent; } // -1 when no progress is known
    QString phase() const { return m_phase; }
    QString label() const { return m_label; } // the device's label of the latest update
    QString reason() const { return m_reason; }
    bool updating() const { return m_state == State::Updating || m_state == State::Stopping; }
    // The verdict of an update that ended since the last call, once.
    Verdict takeVerdict();

    // The last update's end event (kind Invalid before the first).
    const UpdaterEvent &lastEnd() const { return m_end; }

private:
    Action finish(Verdict verdict, const QString &reason);
    // "Fast transfer, only what differs" and what became of them; empty for a standard run.
    QString transferText() const;

    State m_state = State::Off;
    bool m_stoppedByUser = false;
    bool m_endSeen = false;
    UpdaterEvent m_end;
    QString m_label;
    QString m_phase;
    int m_percent = -1;
    QString m_reason;    // Failed: why; PortUnavailable: the port's problem
    QString m_lastWords; // Off after a stop: what became of the last update
    Verdict m_verdict = Verdict::None;
    TransferOptions m_transfer;
    bool m_fastGivenUp = false; // the latest update's fast acknowledgement was given up
};
