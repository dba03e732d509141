#pragma once

#include "bootloader/BootWorker.h"
#include "command/UpdaterCommand.h"
#include "update/ImageLoad.h"
#include "update/ProgressText.h"
#include "update/UpdateHost.h"
#include "update/UpdateReasons.h"
#include "update/UpdateStatus.h"
#include "update/UpdateTiming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdint>
#include <memory>

// A protection word that passes the check besides 0: devices holding it are unprotected.
constexpr std::int32_t kAcceptedProtectionValue = 0x5AA55AA5;

// The automatic update: device check, the firmware phase and the project phase as the
// request asks, each a write and an optional read-back with comparison, every step shown on
// the three status lines. Runs once.
class Backup;
class UpdateLog;

class UpdateSequence
{
public:
    enum class Result { NotRun, Running, Succeeded, Failed, Stopped };

    // The reason of a stop that came before anything was written to the device.
    static inline const QString &kStoppedBeforeBegin = UpdateReasons::kStoppedBeforeBegin;

    // Loads request's images (loadImages) unless the caller has done so already.
    UpdateSequence(UpdateHost &host, UpdateRequest request);
    ~UpdateSequence();
    UpdateSequence(const UpdateSequence &) = delete;
    UpdateSequence &operator=(const UpdateSequence &) = delete;

    // Where the run's record goes; null (the default) for none. Set before RunAutoUpdate.
    void setLog(UpdateLog *log) { m_log = log; }

    void RunAutoUpdate();
    // Handler of the progress timer: turns the worker's addresses into the progress bar.
    // It only draws; the transfer's end is WaitForTransfer's business.
    void T_AutoTimer();

    Result result() const { return m_result; }
    bool running() const { return m_result == Result::Running; }
    // A write, or the read-back of a write, is under way: broken off, it may leave the device
    // incomplete. The reads of a backup, a compare and a settings read write nothing, and
    // come before any write of their run, so they never count.
    bool writeTransferRunning() const { return m_inTransfer && m_writeStarted; }
    // Why the run failed or stopped, in plain words; empty after a run that went well.
    QString reason() const { return m_reason; }
    // The three status lines as last shown, "INIT: OK" style.
    QStringList statusLines() const;
    int exitCode() const;
    // The run ended well and every region it wrote was read back and found equal: a stop
    // that came after that point changes nothing on the device, so it leaves the run's
    // result (UpdateExit::ofFinishedRun).
    bool complete() const { return m_result == Result::Succeeded && workVerified(); }
    bool ProtectionOK() const { return m_protectionOK; }
    // Whether the device answered the protection read, and the word it answered with; kept
    // after the worker has gone.
    bool protectionAnswered() const { return m_protectionAnswered; }
    std::uint32_t protectionWord() const { return m_protectionWord; }
    // Whether the worker had the port open at some time of the run; kept after the worker has
    // gone (a stop during the protection read lets it go before any word came).
    bool portWasOpened() const
    {
        return m_portWasOpened || (m_worker && m_worker->portOpened() == 1);
    }
    BootWorker *worker() const { return m_worker.get(); }
    const UpdateRequest &request() const { return m_request; }
    // "Writing firmware", "Reading project", ... while a transfer runs; empty between them.
    QString phase() const { return m_inTransfer ? m_phase : QString(); }
    // After a settings read (UpdateRequest::readSettings): the first block of the project
    // region as the device holds it; empty before, or when the read failed.
    QByteArray projectBlock() const { return m_projectBlock; }
    // The blocks the changed-only writes of this run wrote and found already right, over
    // both regions; blockCountsKnown() once one of them has ended well.
    BootLoader::BlockCounts blockCounts() const { return m_blockCounts; }
    bool blockCountsKnown() const { return m_blockCountsKnown; }
    // The fast acknowledgement was given up in this run (said once, as it happened).
    bool fastFellBack() const { return m_fastFallbackSaid; }

    // The bar's figures (ProgressText.h), under the names the sequence has always given them.
    static int progressPercent(std::uint32_t start, std::uint32_t end, std::uint32_t current)
    {
        return ProgressText::percent(start, end, current);
    }
    static QString progressText(const QString &phase, int percent, qint64 doneBytes,
                                qint64 totalBytes, qint64 elapsedMs)
    {
        return ProgressText::text(phase, percent, doneBytes, totalBytes, elapsedMs);
    }

private:
    enum class Flow { Go, End, Stop };
    using TransferEnd = UpdateReasons::TransferEnd;

    Flow runSteps();
    // An image that the request writes (or compares) is larger than its region: known before
    // the port is opened, so the run ends there, with the phase's "Error" and its reason.
    bool imageTooLarge();
    // Every phase the request asks for has ended "OK", each write read back and equal, and
    // a backup asked for is kept.
    bool workVerified() const;
    Flow firmwarePhase();
    Flow projectPhase();
    // One write of filePath (or of the restore's image) into region and its optional
    // read-back and comparison; the outcome goes to *status (the FIRMWARE or the PROJECT
    // line), the size of the written image to *size. Flow::Stop when the user stopped it.
    template <typename Status>
    Flow runPhase(std::uint8_t region, const QString &filePath, bool readBack, Status *status,
                  std::int32_t *size);
    // The read-back of region over image's length and its comparison with image in memory;
    // the second half of a phase, and the whole of a compare.
    // deviceBytes, when given, are the device's bytes as a changed-only write read them:
    // compared instead of a read-back.
    template <typename Status>
    Flow verifyPhase(std::uint8_t region, const QString &filePath, const QByteArray &image,
                     Status *status, const QByteArray *deviceBytes = nullptr);
    // The write of a changed-only phase, then its comparison.
    template <typename Status>
    Flow changedOnlyPhase(std::uint8_t region, const QString &filePath, const QByteArray &image,
                          Status *status, std::int32_t *size);
    // Says once that the fast acknowledgement was given up, once the worker has.
    void noteFastFallback();
    // The region's image as loaded before the port was opened (or the restore's). False with
    // *status "Error" and the load's reason when it cannot be used.
    template <typename Status>
    bool takeImage(std::uint8_t region, QByteArray *image, Status *status);
    // The region's image as loaded (not for a restore).
    const LoadedImage &loadedImage(std::uint8_t region) const;
    // One transfer, already started, from its start to the worker's Idle: the log line,
    // *status shown as during, the bar and the retries as it runs, and the line that says how
    // it ended.
    template <typename Status>
    TransferEnd followTransfer(const QString &phase, Status *status, Status during);
    // A transfer that did not end well: *status shows "Error" with the reason. False when it
    // ended well.
    template <typename Status>
    bool transferWentWrong(TransferEnd end, bool writing, Status *status);
    // Service phases, after the device check: both regions into a backup folder, the first
    // block of the project region for its settings.
    Flow backupPhase();
    template <typename Status>
    Flow backupRegion(Backup &backup, std::uint8_t region, Status *status);
    Flow settingsPhase();
    void backupFailed(const QString &why);
    QString serviceDescription() const;
    void ShowStatus(InitStatus init, FirmwareStatus firmware, ProjectStatus project);
    void showCodes();
    // The device check (UpdateDeviceCheck.cpp): Flow::Go when the device may be updated.
    Flow deviceCheck();
    void InitWorker();
    // The worker's open has been tried (or the limit passed, or a stop came).
    bool waitUntilOpenTried();
    void CheckProtection();
    TransferEnd WaitForTransfer();
    bool pause(int milliseconds);
    void stopWorker();
    void removeReadBackFiles();
    // Deletes one of this run's read-back files. False when it is still there: the log says
    // why, and the run's reason will (tellUndeleted).
    bool deleteReadBack(const QString &name);
    void tellUndeleted();
    void setReason(const QString &reason);
    void log(const QString &text);
    void logRetries();
    void beginTransfer(const QString &phase);
    void endTransferLog(TransferEnd end);
    QString transferFailureReason(TransferEnd end, bool writing) const;

    UpdateHost &m_host;
    const UpdateRequest m_request;
    std::unique_ptr<BootWorker> m_worker;
    bool m_protectionOK = false;
    bool m_protectionAnswered = false;
    bool m_portWasOpened = false;
    std::uint32_t m_protectionWord = 0;
    InitStatus m_init = InitStatus::Waiting;
    FirmwareStatus m_firmware = FirmwareStatus::NotUsed;
    ProjectStatus m_project = ProjectStatus::NotUsed;
    std::int32_t m_firmwareSize = 0;
    std::int32_t m_projectSize = 0;
    QStringList m_readBackFiles; // every read-back name of this run, deleted at its end
    QStringList m_undeleted;     // notes on the read-back files that could not be deleted
    Result m_result = Result::NotRun;
    UpdateLog *m_log = nullptr;
    QString m_reason;
    bool m_inTransfer = false;
    bool m_serviceFailed = false;          // a backup or a settings read did not end well
    bool m_backupAsked = false;            // a backup was part of this run
    bool m_backupKept = false;             // and it was committed
    QByteArray m_projectBlock;             // what a settings read got
    bool m_writeStarted = false;           // a write to the device has begun
    QString m_phase;                       // "Writing firmware", ... while a transfer runs
    QElapsedTimer m_phaseClock;            // since the transfer's start
    BootLoader::Retry m_lastRetry;         // the latest failed attempt the worker told of
    bool m_fastFallbackSaid = false;       // the fast acknowledgement's end was said
    BootLoader::BlockCounts m_blockCounts; // over the changed-only writes of this run
    bool m_blockCountsKnown = false;       // one of them has ended well
};
