#pragma once

#include "BootWorker.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// What the updater's command line asks for. Parameters: 1 port, 2 "FW", 3 "FR", 4 "PW",
// 5 "PR" (keywords compared after upper-casing ASCII letters; anything else, "NO" included,
// means not requested), 6 firmware image path, 7 project folder (a plain prefix of
// "bank.bin", so it ends with a separator).
struct UpdateRequest {
    int parameterCount = 0;
    QString portName;
    bool FW = false; // write the firmware image
    bool FR = false; // read it back and compare; never without FW
    bool PW = false; // write the project's parameter image
    bool PR = false; // read it back and compare; never without PW
    QString firmwarePath;
    QString projectFolder;

    // The project folder text directly followed by "bank.bin".
    QString projectImagePath() const;
    // FW or PW requested: the automatic mode.
    bool hasWork() const { return FW || PW; }
};

UpdateRequest parseUpdateParameters(const QStringList &parameters);

inline const QString kProjectImageName = QStringLiteral("bank.bin");

// The updater's exit codes. The configurator ignores them; scripts can use them.
namespace UpdateExit
{
constexpr int kSucceeded = 0; // every requested phase ended "OK" (or nothing was asked)
constexpr int kFailed = 1;    // a phase or the device check failed
constexpr int kStopped = 2;   // the user stopped the update, or closed before it began
constexpr int kRefused = 3;   // parameters given but neither FW nor PW requested
} // namespace UpdateExit

// Codes of the three status lines.
namespace InitCode
{
constexpr int Waiting = 0;
constexpr int Ok = 1;
constexpr int DeviceNotFound = 2;
constexpr int Protection = 3;
} // namespace InitCode

// Codes of the FIRMWARE and PROJECT lines (the two tables share 0 to 7).
namespace PhaseCode
{
constexpr int NotUsed = 0;
constexpr int Waiting = 1;
constexpr int Ok = 2;
constexpr int Writing = 3;
constexpr int Reading = 4;
constexpr int Error = 5;
constexpr int ErrorAfterRead = 6;
constexpr int FileNotFound = 7;
constexpr int FirmwareProtection = 8;
constexpr int ProjectEraseMemory = 8; // has a text, but the sequence never sets it
constexpr int ProjectProtection = 9;
} // namespace PhaseCode

// One status line as shown: its text and its font colour as 0xRRGGBB.
struct StatusText {
    QString text;
    std::uint32_t rgb = 0;
};

StatusText initStatusText(int code);
StatusText firmwareStatusText(int code);
StatusText projectStatusText(int code);

// A protection word that passes the check besides 0: devices holding it are unprotected.
constexpr std::int32_t kAcceptedProtectionValue = 0x5AA55AA5;

// Timing of the sequence, in milliseconds.
namespace UpdateTiming
{
constexpr int kPortOpenWait = 1200; // after the worker has been started
// The protection check looks at the word as soon as the worker has finished its read, and
// at the latest this long after starting it. A device that answers within the line time
// (about 25 ms at 115200 baud, plus a USB adapter's latency) always makes it; a device that
// does not answer at all is still caught, as the worker waits 500 ms for a reply.
constexpr int kProtectionWait = 300;
constexpr int kProtectionPoll = 5;     // how often the check looks at the worker while it waits
constexpr int kPause = 500;            // between the steps of a phase and before Finish
constexpr int kPumpStep = 10;          // WaitForTransfer: messages, then this sleep
constexpr int kProgressInterval = 100; // the progress timer T_Auto
// The longest a transfer may take before the sequence gives up on it. A whole firmware
// region moves in about 30 s at 115200 baud; the worker's own failure detection normally
// ends a broken transfer long before this.
constexpr qint64 kTransferTimeLimit = 10 * 60 * 1000;
} // namespace UpdateTiming

// What the sequence needs of the window that runs it. Everything is called on the GUI
// thread.
class UpdateHost
{
public:
    virtual ~UpdateHost() = default;

    // Sets colour and text of LInit, LFirm and LProj, then processes pending messages so the
    // new texts are painted at once.
    virtual void showStatus(const StatusText &init, const StatusText &firmware,
                            const StatusText &project) = 0;
    virtual void setProgress(int percent) = 0; // GPB, 0 to 100
    // Blocks the GUI thread; no messages are processed.
    virtual void block(int milliseconds) = 0;
    // Processes pending messages, then sleeps for milliseconds.
    virtual void pumpEvents(int milliseconds) = 0;
    // Creates the worker with the port name set and its thread started.
    virtual std::unique_ptr<BootWorker> createWorker(const QString &portName) = 0;
    // The progress timer T_Auto; its ticks call UpdateSequence::T_AutoTimer.
    virtual void startProgressTimer() = 0;
    virtual void stopProgressTimer() = 0;
    virtual bool progressTimerRunning() const = 0;
    virtual QDateTime currentDateTime() const = 0; // local time, for the read-back names
    virtual qint64 monotonicMilliseconds() const = 0;
    // True once the user has confirmed that the update is to be stopped.
    virtual bool stopRequested() const = 0;
};

// The automatic update: device check, the firmware phase and the project phase as the
// request asks, each a write and an optional read-back with comparison, every step shown on
// the three status lines. Runs once.
class UpdateSequence
{
public:
    enum class Result { NotRun, Running, Succeeded, Failed, Stopped };

    UpdateSequence(UpdateHost &host, UpdateRequest request);
    ~UpdateSequence();
    UpdateSequence(const UpdateSequence &) = delete;
    UpdateSequence &operator=(const UpdateSequence &) = delete;

    void RunAutoUpdate();
    // Handler of the progress timer: turns the worker's addresses into the progress bar and
    // stops the timer once the worker is Idle.
    void T_AutoTimer();

    Result result() const { return m_result; }
    bool running() const { return m_result == Result::Running; }
    int exitCode() const;
    bool ProtectionOK() const { return m_protectionOK; }
    BootWorker *worker() const { return m_worker.get(); }
    const UpdateRequest &request() const { return m_request; }

    // Progress in percent for a transfer at current between start and end: 0 when either
    // distance is 0, never above 100.
    static int progressPercent(std::uint32_t start, std::uint32_t end, std::uint32_t current);

private:
    enum class Flow { Go, End, Stop };
    enum class TransferEnd { Done, Failed, TimedOut, Stopped };

    Flow runSteps();
    Flow firmwarePhase();
    Flow projectPhase();
    // One write of filePath into region and its optional read-back and comparison; the
    // outcome goes to *code, the size of the written file to *size. Flow::Stop when the
    // user stopped the update.
    Flow runPhase(std::uint8_t region, const QString &filePath, bool readBack, int *code,
                  std::int32_t *size);
    void ShowStatus(int init, int firmware, int project);
    void showCodes();
    void InitWorker();
    void CheckProtection();
    TransferEnd WaitForTransfer();
    bool pause(int milliseconds);
    void finishAndStop();
    void stopWorker();
    void removeReadBackFiles();

    UpdateHost &m_host;
    const UpdateRequest m_request;
    std::unique_ptr<BootWorker> m_worker;
    bool m_protectionOK = false;
    int m_init = InitCode::Waiting;
    int m_firmware = PhaseCode::NotUsed;
    int m_project = PhaseCode::NotUsed;
    std::int32_t m_firmwareSize = 0;
    std::int32_t m_projectSize = 0;
    QStringList m_readBackFiles; // every read-back name of this run, deleted at its end
    Result m_result = Result::NotRun;
};
