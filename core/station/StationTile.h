#pragma once

#include "command/UpdaterCommand.h"
#include "probe/DeviceProbe.h"
#include "station/UpdaterEvent.h"

#include <QRegularExpression>
#include <QString>

#include <functional>

// What one tile of the production-line station is doing, without a window: the window feeds
// it what happened on its port (a probe's answer, the updater's events and end) and does what
// it asks (probe again, start or stop the updater).
//
//   Off --start--> Waiting --device answers--> Updating --end--> Passed | Failed
//   Waiting --characters, but no boot loader's reply--> WrongDevice --nothing--> Waiting
//   Waiting --device answers, its label missing or refused--> AwaitingLabel --label--> Updating
//   Passed | Failed --device stops answering--> Waiting (the next device)
//   Waiting --port cannot be opened--> PortUnavailable --opens again--> Waiting
//   Waiting --an earlier test of the port has not returned--> PortHeld --it returns--> Waiting
//   any --stop--> Off (a running update: Stopping, then Off when the updater has ended)
//
// A verdict (and an update stopped after it began writing) is kept and shown until the next
// device's update starts on the tile or the operator clears it: taking the device away, the
// port vanishing and Stop leave it on the tile.
class StationTile
{
public:
    enum class State {
        Off,
        Waiting,
        PortUnavailable,
        PortHeld,
        WrongDevice,
        AwaitingLabel,
        Updating,
        Stopping,
        Passed,
        Failed
    };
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
    // What a label must be before a device's update starts.
    struct LabelRule {
        bool required = false;
        QRegularExpression pattern; // the whole label must match; empty: any label
    };
    // Says whether label passed (OK) before, in words ("passed on …"); empty when not.
    using EarlierPass = std::function<QString(const QString &label)>;

    // The label the next device gets, as the operator typed or scanned it.
    void setNextLabel(const QString &label) { m_nextLabel = label; }
    QString nextLabel() const { return m_nextLabel; }
    void setLabelRule(const LabelRule &rule) { m_rule = rule; }
    void setEarlierPassCheck(EarlierPass check) { m_earlierPass = std::move(check); }
    // Why label cannot go with the next update; empty when it can.
    QString labelProblem(const QString &label) const;
    // The earlier pass of the next label, in words (checked once per label); empty when none.
    QString nextLabelEarlierPass();
    // An earlier pass of label found later (the plant record answers off the window's
    // thread): kept where label has none yet, for the next label, the update under way and
    // the kept verdict. Changes nothing else: the operator may go on.
    void earlierPassFound(const QString &label, const QString &earlier);

    Action start();
    Action stop();
    Action probed(const ProbeResult &result);
    // The label was entered (a scanner's Enter): a device that waits for it starts.
    Action labelEntered();
    void updaterStarted(const QString &label);
    void event(const UpdaterEvent &event);
    // The updater's process has ended; errorTail: the end of its standard error.
    Action updaterEnded(int exitCode, bool crashed, const QString &errorTail);
    Action updaterFailedToStart(const QString &reason);
    // The operator clears the kept verdict.
    void clearVerdict();

    State state() const { return m_state; }
    // The state in words, as the tile shows it.
    QString stateText() const;
    // The state without the running figures (percent), for a screen reader to announce
    // when it changes.
    QString announcement() const;
    // The large word of a kept verdict: "PASS" or "FAIL"; empty when none is kept.
    QString headline() const;
    Tone tone() const;
    bool hasVerdict() const { return m_kept != Kept::None; }
    bool keptPassed() const { return m_kept == Kept::Passed; }
    int percent() const { return m_percent; } // -1 when no progress is known
    QString phase() const { return m_phase; }
    QString label() const { return m_label; } // the device's label of the latest update
    QString reason() const { return m_reason; }
    // The block being tried again: attempt n of attempts; 0 while no retry runs.
    int retryAttempt() const { return m_retryAttempt; }
    bool updating() const { return m_state == State::Updating || m_state == State::Stopping; }
    // The verdict of an update that ended since the last call, once.
    Verdict takeVerdict();

    // The last update's end event (kind Invalid before the first).
    const UpdaterEvent &lastEnd() const { return m_end; }
    static constexpr int kDefaultAttempts = 10;

private:
    enum class Kept { None, Passed, Failed };
    Action startUpdate();
    Action finish(Verdict verdict, const QString &reason);
    // "Fast transfer, only what differs" and what became of them; empty for a standard run.
    QString transferText() const;
    Action deviceAnswered();
    QString verdictText() const;
    QString currentText(bool withFigures) const;
    void keep(Kept kept, const QString &reason);

    State m_state = State::Off;
    bool m_stoppedByUser = false;
    bool m_endSeen = false;
    bool m_wrote = false; // the update under way has begun writing
    UpdaterEvent m_end;
    QString m_label;
    QString m_phase;
    int m_percent = -1;
    int m_retryAttempt = 0;
    int m_retryAttempts = kDefaultAttempts;
    QString m_retryAddress;
    QString
        m_reason; // Failed: why; PortUnavailable, PortHeld, WrongDevice, AwaitingLabel: the problem
    QString m_lastWords; // Off after a stop: what became of the last update
    QString m_earlier;   // the earlier pass of the label of the update under way or kept
    Verdict m_verdict = Verdict::None;
    TransferOptions m_transfer;
    bool m_fastGivenUp = false; // the latest update's fast acknowledgement was given up
    Kept m_kept = Kept::None;
    QString m_keptReason;
    QString m_keptLabel;
    QString m_keptEarlier;
    QString m_nextLabel;
    QString m_checkedLabel; // the next label whose earlier pass was looked up
    QString m_checkedEarlier;
    LabelRule m_rule;
    EarlierPass m_earlierPass;
};
