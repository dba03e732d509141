#pragma once

#include "bootloader/BootSession.h"
#include "bootloader/BootWorker.h"
#include "bootloader/FrameProtocol.h"
#include "bootloader/SerialLink.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The boot-loader worker: owns the serial link to the gateway's boot loader and moves bytes
// between memory and the gateway's program memory, one block of 128 bytes at a time. The
// exchanges themselves are a BootSession's; the worker runs them on its own thread.
//
// The owner (the updater's GUI thread) creates the worker, sets PortName, calls Start(),
// then starts one transfer at a time with a start operation and follows it through the
// published values. A write sends the bytes given by setTransferData(); a read collects the
// blocks into the bytes that transferData() hands back once the worker is Idle. The worker's
// own thread does all port traffic and touches the transfer's bytes only while it runs.
//
// Hand-over: a start operation writes every other field first and WorkerState last
// (release); the worker loads WorkerState (acquire) before it touches the transfer's fields.
// The start operations and Finish are meant for one owner thread.
//
// While Idle the worker sleeps until a start operation, Finish or its destructor wakes it.
// A transfer ends either with its last block done, or as failed (TransferFailed 1): after
// kMaxAttemptsPerBlock failed attempts on one block, when the port fails, or at once when
// the port refuses to send a frame. Either way the last address is written before
// WorkerState is Idle.
class Tarm_SER : public BootWorker
{
public:
    using LinkFactory = std::function<std::unique_ptr<SerialLink>()>;

    // makeLink is called once, on the worker's thread, by OpenPort.
    explicit Tarm_SER(LinkFactory makeLink);
    // Stops and joins the thread (a wait under way ends within one poll) and closes the port.
    ~Tarm_SER() override;

    Tarm_SER(const Tarm_SER &) = delete;
    Tarm_SER &operator=(const Tarm_SER &) = delete;

    // Starts the worker's thread, which runs Execute. Call once, with PortName set.
    void Start();

    // BootWorker
    void setTransferData(const QByteArray &data) override { m_transferData = data; }
    QByteArray transferData() const override { return m_transferData; }
    std::int32_t StartProtectionRead() override;
    std::int32_t StartProgramRead(std::uint8_t region, std::int32_t length) override;
    std::int32_t StartProgramWrite(std::uint8_t region, std::int32_t &outFileLength) override;
    std::int32_t StartChangedWrite(std::uint8_t region, std::int32_t &outFileLength) override;
    void Finish() override;
    void setWriteMode(const BootLoader::WriteMode &mode) override { m_writeMode = mode; }
    bool fastFallback(BootLoader::FastFallback *fallback) const override;
    BootLoader::BlockCounts blockCounts() const override
    {
        return {m_blocksWritten.load(std::memory_order_relaxed),
                m_blocksRight.load(std::memory_order_relaxed)};
    }

    BootLoader::State workerState() const override
    {
        return WorkerState.load(std::memory_order_acquire);
    }
    std::int32_t portOpened() const override { return PortOpened.load(std::memory_order_relaxed); }
    std::int32_t protectionWord() const override
    {
        return ProtectionWord.load(std::memory_order_relaxed);
    }
    std::uint32_t startAddress() const override
    {
        return StartAddress.load(std::memory_order_relaxed);
    }
    std::uint32_t endAddress() const override { return EndAddress.load(std::memory_order_relaxed); }
    std::uint32_t currentAddress() const override
    {
        return CurrentAddress.load(std::memory_order_relaxed);
    }
    std::int32_t transferFailed() const override
    {
        return TransferFailed.load(std::memory_order_relaxed);
    }
    BootLoader::TransferProblem transferProblem() const override
    {
        return m_transferProblem.load(std::memory_order_relaxed);
    }
    BootLoader::ProtectionReply protectionReply() const override
    {
        return m_protectionReply.load(std::memory_order_acquire);
    }
    std::int32_t failedAttempts() const override
    {
        return m_publishedAttempts.load(std::memory_order_relaxed);
    }
    std::int32_t lostReplies() const override
    {
        return m_lostReplies.load(std::memory_order_relaxed);
    }
    QByteArray lastRefusal() const override;
    std::vector<BootLoader::Retry> takeRetries() override;
    QString portError() const override;
    bool openTried() const override { return m_openTried.load(std::memory_order_acquire); }
    QString transferError() const override;

    // Set by the owner before Start().
    QString PortName;

    // Published values. WorkerState is the hand-over point (see above). The others are whole
    // 32-bit values read without a lock; a reading one block behind is harmless, because the
    // owner acts on them only after it has seen WorkerState Idle (acquire).
    std::atomic<BootLoader::State> WorkerState{BootLoader::State::Idle};
    std::atomic<std::int32_t> PortOpened{0};     // 1 once OpenPort succeeded
    std::atomic<std::int32_t> ProtectionWord{0}; // -1 while a protection read runs
    std::atomic<std::int32_t> TransferFailed{0}; // 1 when the last transfer was given up
    std::atomic<std::uint32_t> StartAddress{0};
    std::atomic<std::uint32_t> EndAddress{0};     // last byte of the transfer
    std::atomic<std::uint32_t> CurrentAddress{0}; // next block to move

    // Failed attempts on one block before the transfer is given up.
    static constexpr int kMaxAttemptsPerBlock = BootLoader::kMaxAttempts;
    // Retries kept for takeRetries() at most; older ones are dropped.
    static constexpr std::size_t kMaxKeptRetries = 1024;

private:
    // Owner thread: hands a read or write transfer over to the worker.
    void beginTransfer(std::uint32_t first, std::uint32_t end, BootLoader::State state);

    // Worker thread.
    void Execute();
    void OpenPort();

    void readBlockPass();
    void writeBlockPass();
    void changedBlockPass();
    // The block at address as the image gives it, padded with zeros, into BlockBuffer.
    void takeImageBlock(std::uint32_t address);
    // Whether the session's last read holds the image's bytes of the block at address.
    bool deviceHoldsBlock(std::uint32_t address) const;
    void keepReadBlock();
    void applyWriteMode();
    void publishFallback();
    void protectionReadPass();
    void endTransfer(BootLoader::TransferProblem problem);
    // Counts a failed attempt on the block at address; true when the transfer must end.
    bool failedAttempt(std::uint32_t address, BootLoader::ReplyProblem problem);
    void resetAttempts();
    bool linkUsable() const;
    BootLoader::ReplyProblem lastProblem() const; // of the session's last exchange
    void sleepAfterFailedRead();
    void waitForWakeUp();
    void wakeWorker();
    bool stopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }

    LinkFactory m_makeLink;
    std::unique_ptr<SerialLink> SerialPort; // worker thread only
    std::unique_ptr<BootSession> m_session; // worker thread only, over SerialPort

    // Owner thread while Idle; worker thread while a transfer runs: the bytes to write, or
    // the blocks read so far.
    QByteArray m_transferData;
    qsizetype m_writeOffset = 0; // of the next block to send within m_transferData
    std::uint8_t MemorySelector = 0;

    // Worker thread only.
    std::array<std::uint8_t, FrameProtocol::kBlockBufferSize> BlockBuffer{}; // the block to send
    std::int32_t ResendPending = 0; // 1: BlockBuffer was not acknowledged, send it again
    int m_failedAttempts = 0;       // on the block at CurrentAddress

    // A changed-only write: what the next pass does with the block at CurrentAddress. After
    // kDifferingRunLimit differing blocks in a row, the rest from m_restStart on is written
    // as a plain write does, then read back.
    enum class ChangedStep { Compare, Write, ReadBack, WriteRest, ReadRest };
    ChangedStep m_changedStep = ChangedStep::Compare; // worker thread while it runs
    std::uint32_t m_restStart = 0;
    std::int32_t m_differingRun = 0;
    QByteArray m_deviceData; // worker thread while it runs: the device's bytes so far

    // Owner thread while Idle (before a start); worker thread while a write runs.
    BootLoader::WriteMode m_writeMode;
    // Counts of the changed-only write; a reading one block behind is harmless.
    std::atomic<std::int32_t> m_blocksWritten{0};
    std::atomic<std::int32_t> m_blocksRight{0};
    std::atomic<bool> m_fellBack{false}; // set (release) after m_fallback
    BootLoader::FastFallback m_fallback; // guarded by m_reportMutex

    std::atomic<BootLoader::TransferProblem> m_transferProblem{BootLoader::TransferProblem::None};
    std::atomic<BootLoader::ProtectionReply> m_protectionReply{BootLoader::ProtectionReply::Good};
    std::atomic<std::int32_t> m_publishedAttempts{0};
    // Written by the worker, reset by the owner while Idle before the hand-over; a count one
    // behind is harmless, the owner reports it after the transfer or at its time limit.
    std::atomic<std::int32_t> m_lostReplies{0};
    mutable std::mutex m_reportMutex;
    std::vector<BootLoader::Retry> m_retries; // guarded by m_reportMutex
    QString m_portError;                      // guarded by m_reportMutex
    QByteArray m_lastRefusal;                 // guarded by m_reportMutex
    QString m_transferError;                  // guarded by m_reportMutex
    std::atomic<bool> m_openTried{false};     // set (release) after PortOpened and m_portError

    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_wakeRequested = false; // guarded by m_wakeMutex
};
