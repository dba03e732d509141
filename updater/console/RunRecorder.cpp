/*
 * Gathers the facts of one run in m_facts and passes them on as events, as a history line and as a
 * row of the plant record, each of them optional. begin comes first, then status, progress, retry,
 * note and takeDevice while the run goes on, then finish. The history is kept before the end event
 * is sent, so that the event is given the state of the plant record too. Trouble with the record
 * becomes a warning and leaves the exit code alone.
 */
#include "RunRecorder.h"

#include "ConsoleUpdate.h"
#include "base/Version.h"
#include "bootloader/BootWorker.h"
#include "command/ProjectLayout.h"
#include "command/UpdaterCommand.h"
#include "platform/Paths.h"
#include "record/HistoryFile.h"
#include "record/PendingJournal.h"
#include "record/PlantConnection.h"
#include "record/PlantRecord.h"
#include "update/UpdateLog.h"
#include "update/UpdateSequence.h"

#include <QDir>
#include <QFileInfo>

// An explicit path wins over the other conditions. Otherwise an update with the full set of
// parameters gets the history file one folder above the one that holds the image: for
// /p/Line1/bin/bank.bin that is /p/Line1. An empty result means no history.
QString historyPathFor(const UpdateRequest &request, const QString &historyOption)
{
    if (!historyOption.isEmpty())
        return historyOption;
    if (request.parameterCount < UpdaterCommand::kParameterCount ||
        !request.restoreFolder.isEmpty() || request.readSettings || request.projectFolder.isEmpty())
        return QString();
    // The folder text is a plain prefix of bank.bin: its folder is the parameter image's.
    const QDir binFolder = QFileInfo(request.projectImagePath()).absoluteDir();
    return joinPath(QFileInfo(binFolder.absolutePath()).absolutePath(),
                    ProjectLayout::kHistoryFileName);
}

// The order of the tests decides when a request asks for several things: restore comes before
// reading settings, and that before compare. A backup folder makes the job a Backup only without
// update work; a backup taken along with an update is an Update.
RunFacts::Job jobOf(const UpdateRequest &request)
{
    if (!request.restoreFolder.isEmpty())
        return RunFacts::Job::Restore;
    if (request.readSettings)
        return RunFacts::Job::ReadSettings;
    if (request.compare)
        return RunFacts::Job::Compare;
    if (!request.backupFolder.isEmpty() && !request.hasUpdateWork())
        return RunFacts::Job::Backup;
    return RunFacts::Job::Update;
}

RunRecorder::RunRecorder(const UpdateRequest &request, RecordOptions options, UpdateLog *log,
                         std::FILE *warnings)
    : m_options(std::move(options)), m_log(log), m_warnings(warnings), m_request(request)
{
    m_facts.version = ProgramVersion::kText;
    m_facts.port = request.portName;
    m_facts.job = jobOf(request);
    m_facts.firmwareWrite = request.jobs.writeFirmware;
    m_facts.firmwareRead = request.jobs.readFirmware;
    m_facts.projectWrite = request.jobs.writeProject;
    m_facts.projectRead = request.jobs.readProject;
    // One field serves both directions: the folder restored from, or else the folder backed up to.
    const QString folder =
        !request.restoreFolder.isEmpty() ? request.restoreFolder : request.backupFolder;
    m_facts.backupFolder = folder.isEmpty() ? QString() : nativePath(folder);
    // Taken from m_options, since the options parameter was moved from in the initialiser list.
    m_facts.label = m_options.label;
    if (m_options.events)
        m_events = std::make_unique<EventStream>(m_options.events);
}

void RunRecorder::begin()
{
    m_clock.start();
    m_facts.start = QDateTime::currentDateTime();
    m_facts.runId = newRunId();
    // The file facts serve the events and the history, so without either of them the list stays
    // empty. Backup and ReadSettings runs name no image files.
    const bool wanted = m_events || !m_options.historyPath.isEmpty();
    if (wanted && m_facts.job != RunFacts::Job::Backup &&
        m_facts.job != RunFacts::Job::ReadSettings) {
        // The images as read for the run (loadImages, or a restore's backup check): the hash
        // of the very bytes that are written and compared. An image that could not be read
        // whole is not named.
        const bool restore = !m_request.restoreFolder.isEmpty();
        // A restore has its images in fields of its own; the ordinary image fields are used for
        // the other jobs.
        const LoadedImage &firmware = restore ? m_request.restoreFirmware : m_request.firmwareImage;
        if (m_request.jobs.writeFirmware && !firmware.sha256.isEmpty()) {
            m_facts.files.push_back(
                fileFacts(m_request.firmwarePath, firmware.bytes.size(), firmware.sha256));
            m_facts.hasFirmware = true;
        }
        const LoadedImage &project = restore ? m_request.restoreProject : m_request.projectImage;
        if (m_request.jobs.writeProject && !project.sha256.isEmpty()) {
            m_facts.files.push_back(
                fileFacts(m_request.projectImagePath(), project.bytes.size(), project.sha256));
            m_facts.hasProject = true;
        }
    }
    // Sent after the files are filled in, so that the start event is given them.
    if (m_events) {
        m_events->start(m_facts);
        noteEventFailure();
    }
}

void RunRecorder::status(const QStringList &texts)
{
    if (m_events) {
        m_events->status(texts);
        noteEventFailure();
    }
}

void RunRecorder::progress(const UpdateSequence &sequence, int percent, const QString &text)
{
    // A transfer's; the run's own end text (a changed-only run's blocks) is the end event's.
    if (!m_events || text.isEmpty() || sequence.phase().isEmpty())
        return;
    // The sequence may have no worker at this moment; the address is then reported as 0.
    const BootWorker *worker = sequence.worker();
    m_events->progress(sequence.phase(), text, percent, worker ? worker->currentAddress() : 0);
    noteEventFailure();
}

void RunRecorder::retry(const TransferRetry &retry)
{
    if (m_events)
        m_events->retry(retry.block, retry.attempt, retry.attemptsAllowed);
}

// May be called many times in a run, and is called once more before the sequence ends. Values are
// copied only when the sequence knows them, and the flags are set but not cleared, so a later call
// with less to tell does not erase what was learnt.
void RunRecorder::takeDevice(const UpdateSequence &sequence)
{
    if (sequence.protectionAnswered()) {
        // An answer to the protection query proves that the port was open. finish relies on this
        // flag to decide whether the run gets a history line.
        m_portOpened = true;
        m_facts.protectionKnown = true;
        m_facts.protectionWord = sequence.protectionWord();
    }
    if (sequence.blockCountsKnown()) {
        m_facts.blockCountsKnown = true;
        m_facts.blocksWritten = sequence.blockCounts().written;
        m_facts.blocksAlreadyRight = sequence.blockCounts().alreadyRight;
    }
    // A stopped run has let its worker go: the sequence keeps what was seen before.
    m_portOpened = m_portOpened || sequence.portWasOpened();
}

void RunRecorder::note(const TransferNotes::Note &note)
{
    if (!m_events)
        return;
    using Kind = TransferNotes::Note::Kind;
    // A note that is not a FastFallback is reported as block counts, so a new kind of note would
    // need a case of its own here.
    m_events->note(
        note.kind == Kind::FastFallback
            ? RunEvents::fallback(note.phase, note.text, note.fallback.address, m_events->now())
            : RunEvents::blocks(note.phase, note.text, note.counts.written,
                                note.counts.alreadyRight, m_events->now()));
    noteEventFailure();
}

void RunRecorder::finish(int exitCode, const QStringList &statusLines, const QString &reason)
{
    // The first call wins: a second one would add another history line and another end event.
    if (m_finished)
        return;
    m_finished = true;
    m_facts.end = QDateTime::currentDateTime();
    m_facts.exitCode = exitCode;
    m_facts.statusLines = statusLines;
    m_facts.reason = reason;
    // A run that did not get its port open leaves no line in the history; its end event is still
    // sent.
    if (m_portOpened && !m_options.historyPath.isEmpty())
        keepHistory();
    if (m_events) {
        // The duration comes from the clock started in begin, and is 0 if begin was not called.
        m_events->end(m_facts, m_clock.isValid() ? m_clock.elapsed() : 0);
        noteEventFailure();
    }
}

void RunRecorder::keepHistory()
{
    const QString path = nativePath(m_options.historyPath);
    QString error;
    // Without a plant record the history file is all there is to write, and a failed append is a
    // warning.
    if (m_options.plantRecord.isEmpty()) {
        if (!HistoryFile::append(m_options.historyPath, historyEntry(m_facts), &error))
            warn(error);
        else if (m_log)
            m_log->write(QStringLiteral("History: a line added to %1").arg(path));
        return;
    }
    // keepRun tells through its result whether the row is kept for sending later, and through
    // warnings what went wrong. The two are separate: m_plantRowKept chooses the way of sending,
    // while a warning suppresses the log line about the history.
    QStringList warnings;
    m_plantRowKept =
        PlantRecordSync::keepRun(m_options.historyPath, historyEntry(m_facts), &warnings);
    for (const QString &warning : warnings)
        warn(warning);
    if (warnings.isEmpty() && m_log)
        m_log->write(QStringLiteral("History: a line added to %1").arg(path));
    // Marks the row as due for sendPlantRecord. With deferPlantRecord the state stays "pending"
    // when the end event is sent, and the row waits for a later call of sendPlantRecord.
    m_plantRowWaiting = true;
    m_facts.recordState = QStringLiteral("pending");
    if (!m_options.deferPlantRecord)
        sendPlantRecord();
}

void RunRecorder::sendPlantRecord()
{
    if (!m_plantRowWaiting)
        return;
    // Cleared before the attempt, so the row is tried once per run however it turns out; a further
    // call returns at once.
    m_plantRowWaiting = false;
    PlantSendOutcome outcome;
    if (m_plantRowKept) {
        // May send rows of earlier runs along with this one, which is why the result is a list of
        // run ids and not a yes or no.
        outcome = PlantRecordSync::sendPending(m_options.plantRecord, m_options.historyPath);
    } else {
        // Nowhere to wait: one direct attempt.
        PlantRecord record(m_options.plantRecord);
        QString error;
        if (record.insert(plantRow(historyEntry(m_facts)), &error))
            outcome.sentRunIds << m_facts.runId;
        else
            outcome.warnings << error;
    }
    for (const QString &warning : outcome.warnings)
        warn(warning);
    // Looks for this run's own id. If two older rows went through and this one did not, the run
    // still counts as pending.
    const bool sent = outcome.sentRunIds.contains(m_facts.runId);
    m_facts.recordState = sent ? QStringLiteral("sent") : QStringLiteral("pending");
    m_facts.recordPending = outcome.pending;
    const QString where = PlantConnection::describe(m_options.plantRecord);
    if (!sent) {
        warn(m_plantRowKept
                 ? QStringLiteral("The run's row is not in the plant record (%1) yet: it waits in "
                                  "%2 and goes with the next run that reaches the database, or "
                                  "with --send-pending")
                       .arg(where, nativePath(PendingJournal::pathFor(m_options.historyPath)))
                 : QStringLiteral("The run's row is not in the plant record (%1), and could not "
                                  "be kept for later")
                       .arg(where));
    } else if (m_log) {
        // The numbers cover the whole attempt: with this row and two older ones sent and none
        // left, it reads 3 sent, 0 still pending.
        m_log->write(QStringLiteral("Plant record: the run's row sent to %1 (%2 sent, %3 still "
                                    "pending)")
                         .arg(where)
                         .arg(outcome.sentRunIds.size())
                         .arg(outcome.pending));
    }
}

// Needs m_events to be set; the callers test it first. The failure is looked up after an event has
// been handed over, so a broken output shows at the event that met it.
void RunRecorder::noteEventFailure()
{
    if (m_eventsStopped || !m_events->failed())
        return;
    // Said once; the run itself goes on to its own end and history line.
    m_eventsStopped = true;
    warn(QStringLiteral("the events stopped: standard output cannot be written (%1). The run "
                        "goes on without them.")
             .arg(m_events->failure()));
}

// Goes to the warning stream and to the log, whichever of them exist. It does not use the events,
// so it can also report that these have failed.
void RunRecorder::warn(const QString &text)
{
    const QString warning = QStringLiteral("Warning: ") + text;
    if (m_warnings)
        printMessage(m_warnings, warning);
    if (m_log)
        m_log->write(warning);
}
