#pragma once

#include <QString>

#include <cstdint>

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
    ProtectionRead = 10,
};

// Program-memory regions by index.
enum Region : std::uint8_t {
    FirmwareRegion = 0,
    ProjectRegion = 1,
};

// Results of the start operations.
constexpr std::int32_t kStarted = 1;
constexpr std::int32_t kBusy = -1;        // refused: the worker is not Idle
constexpr std::int32_t kFileError = -2;   // the transfer file cannot be opened or created
constexpr std::int32_t kFileTooLong = -3; // refused: the file does not fit its region
constexpr std::int32_t kBadRegion = -4;   // refused: no such region

} // namespace BootLoader

class BootWorker
{
public:
    virtual ~BootWorker() = default;

    // GUI thread, only while Idle, just before a start operation.
    virtual void setTransferFileName(const QString &fileName) = 0;

    virtual std::int32_t StartProtectionRead() = 0;
    // length 0 reads the whole region; otherwise the blocks that cover the first length bytes.
    virtual std::int32_t StartProgramRead(std::uint8_t region, std::int32_t length) = 0;
    // On success outFileLength receives the file's length in bytes.
    virtual std::int32_t StartProgramWrite(std::uint8_t region, std::int32_t &outFileLength) = 0;
    virtual void Finish() = 0;

    // Published values, safe to read from the GUI thread at any time.
    virtual BootLoader::State workerState() const = 0;
    virtual std::int32_t portOpened() const = 0;     // 1 open, 0 not
    virtual std::int32_t protectionWord() const = 0; // -1 while a protection read runs
    virtual std::uint32_t startAddress() const = 0;
    virtual std::uint32_t endAddress() const = 0;
    virtual std::uint32_t currentAddress() const = 0;
    // 1 when the last read or write transfer was given up (too many failed attempts on one
    // block, a failed port, or an unreadable transfer file); reset by every start operation.
    virtual std::int32_t transferFailed() const = 0;
};
