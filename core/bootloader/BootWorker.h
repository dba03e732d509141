#pragma once

#include "base/MemoryMap.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// What the update sequence uses of the boot-loader worker. Tarm_SER is the real one; tests
// may script their own.
namespace BootLoader
{

// Worker states, as published in WorkerState.
enum class State : std::int32_t {
    Idle = 0,
    ReadBlocks = 5,
    WriteBlocks = 6,
    Finishing = 7,
    WriteChangedBlocks = 8, // StartChangedWrite: read, and write only the blocks that differ
    ProtectionRead = 10,
};

// Program-memory regions by index (their one home: MemoryMap).
using MemoryMap::FirmwareRegion;
using MemoryMap::ProjectRegion;
using MemoryMap::Region;

// Results of the start operations.
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kBusy = -1;        // refused: the worker is not Idle
constexpr std::int32_t kFileTooLong = -3; // refused: the bytes do not fit their region
constexpr std::int32_t kBadRegion = -4;   // refused: no such region
constexpr std::int32_t kNotOffered = -5;  // refused: this worker has no such transfer

// Why one exchange with the boot loader failed.
enum class ReplyProblem : std::int32_t {
    None = 0,
    NoReply,         // not one character came
    Incomplete,      // some characters, but not a whole reply
    BadReply,        // a data reply with a wrong checksum or not one whole block
    NotAcknowledged, // an answer to a write without "O.K."
    PortFailed,      // the port failed or is not open
    WriteFailed,     // the port refused to send the frame (writeError in transferError())
};

// Failed attempts on one block before a transfer is given up.
constexpr std::int32_t kMaxAttempts = 10;

// One failed attempt on a block, as the worker reports it; the sequence tells the host of
// the attempt under way, and of how many one block is allowed, as a TransferRetry.
struct Retry {
    std::uint32_t address = 0;
    std::int32_t attempt = 0; // 1 for the first failed attempt on this block
    ReplyProblem problem = ReplyProblem::None;
};

// Where the fast acknowledgement was given up for the rest of the run, and why.
struct FastFallback {
    std::uint32_t address = 0; // the block whose acknowledgement did not fit
    QByteArray reply;          // the characters that did not fit, as they came; empty when the
                               // data reply after the acknowledgement came broken
};

// How the worker runs the write transfers of its run; set while Idle before the first one.
struct WriteMode {
    // Take an acknowledgement as soon as it is whole and give up on a lost one after a wait
    // measured on this device (BootSession); falls back to the standard rule by itself.
    bool fastAcknowledgement = false;
};

// What a changed-only write did, block by block.
struct BlockCounts {
    std::int32_t written = 0;      // blocks written (and read back)
    std::int32_t alreadyRight = 0; // blocks the device already held: read, not written
};

// A changed-only write stops reading ahead after this many differing blocks in a row and
// writes, then reads back, the rest of the region as a plain write does.
constexpr std::int32_t kDifferingRunLimit = 8;

// Why a transfer was given up (TransferFailed 1).
enum class TransferProblem : std::int32_t {
    None = 0,
    TooManyAttempts = 1, // kMaxAttempts failed attempts on one block
    PortFailed = 2,      // the port failed or was never open
    Refused = 5,         // kMaxAttempts on one block, the last answered without "O.K."
    WriteFailed = 6,     // the port refused to send a frame: transferError() says why
};

// How the last protection read ended.
enum class ProtectionReply : std::int32_t {
    Pending = -1, // not ended yet
    Good = 0,     // a whole block with the right checksum: ProtectionWord is the device's
    NoReply,      // nothing came within kDataReplyLimitMs (or the port is not open)
    BadReply,     // a whole reply came, but garbled: wrong checksum or not one block
    Incomplete,   // part of a reply came; the rest not within kDataReplyLimitMs (late)
};

// How long the worker waits for a data reply (a block read, the protection read), in ms.
constexpr int kDataReplyLimitMs = 500;

} // namespace BootLoader

class BootWorker
{
public:
    virtual ~BootWorker() = default;

    // GUI thread, only while Idle, just before StartProgramWrite: the bytes to write (the
    // caller has read its file once). The worker keeps its own reference to them.
    virtual void setTransferData(const QByteArray &data) = 0;
    // GUI thread, once a read transfer has ended (Idle): the bytes it read, whole blocks
    // (fewer when it was given up). Empty before the first read.
    virtual QByteArray transferData() const = 0;

    virtual std::int32_t StartProtectionRead() = 0;
    // length 0 reads the whole region; otherwise the blocks that cover the first length bytes.
    virtual std::int32_t StartProgramRead(std::uint8_t region, std::int32_t length) = 0;
    // Writes the bytes given by setTransferData(). On success outFileLength receives their
    // number.
    virtual std::int32_t StartProgramWrite(std::uint8_t region, std::int32_t &outFileLength) = 0;
    // Like StartProgramWrite, but each block is read first: a block whose bytes the device
    // already holds is not written; one that differs is written and read back. Once
    // transferData() holds the device's bytes over the written length, as a read of them
    // would give (whole blocks), for the caller to compare; blockCounts() says what was
    // written. kNotOffered from a worker without it.
    virtual std::int32_t StartChangedWrite(std::uint8_t region, std::int32_t &outFileLength)
    {
        static_cast<void>(region);
        static_cast<void>(outFileLength);
        return BootLoader::kNotOffered;
    }
    virtual void Finish() = 0;

    // GUI thread, while Idle before the first write: how the writes run. Ignored by a worker
    // without a fast rule.
    virtual void setWriteMode(const BootLoader::WriteMode &mode) { static_cast<void>(mode); }
    // Once the fast acknowledgement has been given up in this run: true, with where and why
    // in *fallback. False while it holds (or was never asked for).
    virtual bool fastFallback(BootLoader::FastFallback *fallback) const
    {
        static_cast<void>(fallback);
        return false;
    }
    // The last changed-only write's counts; zeros before one, or from another write.
    virtual BootLoader::BlockCounts blockCounts() const { return {}; }

    // Published values, safe to read from the GUI thread at any time.
    virtual BootLoader::State workerState() const = 0;
    virtual std::int32_t portOpened() const = 0;     // 1 open, 0 not
    virtual std::int32_t protectionWord() const = 0; // -1 while a protection read runs
    virtual std::uint32_t startAddress() const = 0;
    virtual std::uint32_t endAddress() const = 0;
    virtual std::uint32_t currentAddress() const = 0;
    // 1 when the last read or write transfer was given up (too many failed attempts on one
    // block, a failed port, or a frame the port refused to send); reset by every start operation.
    virtual std::int32_t transferFailed() const = 0;

    // Why the last transfer was given up; None while it runs or when it ended well.
    virtual BootLoader::TransferProblem transferProblem() const = 0;
    // How the last protection read ended.
    virtual BootLoader::ProtectionReply protectionReply() const = 0;
    // Failed attempts so far on the block at currentAddress (0 when the last went well).
    virtual std::int32_t failedAttempts() const = 0;
    // Replies that never came whole during the last (or running) read or write transfer:
    // lost acknowledgements of a write, lost data replies of a read. Reset by every start.
    virtual std::int32_t lostReplies() const = 0;
    // The last answer without "O.K." to a written block in the last (or running) transfer,
    // as it came (at most the acknowledgement buffer); empty when there was none.
    virtual QByteArray lastRefusal() const = 0;
    // The failed attempts since the last call, oldest first.
    virtual std::vector<BootLoader::Retry> takeRetries() = 0;
    // Why the port could not be opened, in plain words; empty while it is open or not yet
    // tried. Read it after portOpened() has been seen 0 once the open has been tried.
    virtual QString portError() const = 0;
    // True once the worker's thread has tried to open the port, whether it opened or not;
    // portOpened() and portError() are final from then on.
    virtual bool openTried() const = 0;
    // The port's own words when the last transfer ended with TransferProblem::WriteFailed;
    // empty otherwise.
    virtual QString transferError() const = 0;
};
