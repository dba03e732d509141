#pragma once

#include "command/UpdaterCommand.h"
#include "record/RunEvents.h"
#include "record/RunFacts.h"
#include "update/TransferNotes.h"
#include "update/TransferRetry.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>

class UpdateLog;
class UpdateSequence;

// What a run records besides its status lines: the events a program can follow, the
// history line and the device's label.
struct RecordOptions {
    std::FILE *events = nullptr; // --events: one JSON object per line here; null: none
    QString historyPath;         // where the run's line goes (historyPathFor); empty: none
    QString label;               // --label TEXT
    QString plantRecord;         // --plant-record CONNECTION; empty: no plant record
    // The window mode sends the row once its window has closed (sendPlantRecord()), so that
    // no window waits on the database; the console modes send it in finish().
    bool deferPlantRecord = false;
};

// Where a run keeps its history: historyOption (--history FILE) when given; else
// history.csv in the project folder, the parent of the folder that holds the parameter
// image, for a run whose seven parameters name one; else nowhere (a backup or a settings
// read with the port alone, a restore, whose folder is the backup's).
QString historyPathFor(const UpdateRequest &request, const QString &historyOption);

// The job a request asks for, as the record names it.
RunFacts::Job jobOf(const UpdateRequest &request);

// Follows one run: begin() before the port is opened (the request's images loaded already,
// loadImages: the record names them from those bytes and reads no file), status() and progress() as
// the host is told, takeDevice() while the sequence still has its worker, finish() at the end. The
// history line is appended only when the port was opened; a history that cannot be written
// is a warning (on warnings and in the log), never a change of the run's result.
class RunRecorder
{
public:
    RunRecorder(const UpdateRequest &request, RecordOptions options, UpdateLog *log,
                std::FILE *warnings);

    // The run begins: its start time, its input files' names, sizes and hashes, the start
    // event.
    void begin();
    void status(const QStringList &texts);
    // A progress text as the bar shows it; an empty text (no transfer) gives no event.
    void progress(const UpdateSequence &sequence, int percent, const QString &text);
    // A block is tried again (the retry event).
    void retry(const TransferRetry &retry);
    // The device's part of the record: whether the port opened, the protection word. Called
    // at each status change and at the end, since a stopped run lets its worker go; facts
    // seen once are kept.
    void takeDevice(const UpdateSequence &sequence);
    // A note of the transfer (the fast acknowledgement given up, a changed-only write's
    // blocks) as its event.
    void note(const TransferNotes::Note &note);
    // The history line (with a plant record: and the run's row in the journal beside it,
    // then sent unless deferred), then the end event. statusLines as
    // UpdateSequence::statusLines().
    void finish(int exitCode, const QStringList &statusLines, const QString &reason);
    // The plant record's one attempt for the run's row and the rows waiting with it (at most
    // PlantRecord::kAttemptLimitSeconds); a row that could not be sent is a warning and stays
    // pending. Does nothing when there is no row to send or it was sent.
    void sendPlantRecord();

    const RunFacts &facts() const { return m_facts; }
    bool portOpened() const { return m_portOpened; }

private:
    void keepHistory();
    void warn(const QString &text);
    // An event that could not be written: warned about once, and no further event is tried.
    void noteEventFailure();

    RunFacts m_facts;
    RecordOptions m_options;
    UpdateLog *m_log;
    std::FILE *m_warnings;
    std::unique_ptr<EventStream> m_events;
    QElapsedTimer m_clock;
    bool m_portOpened = false;
    bool m_finished = false;
    bool m_plantRowWaiting = false; // finish() kept a row that sendPlantRecord() sends
    bool m_plantRowKept = false;    // the row is in the journal (else: sent directly)
    bool m_eventsStopped = false;
    const UpdateRequest m_request;
};
