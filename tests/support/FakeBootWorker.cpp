/*
 * Plays a boot-loader worker by calculation instead of by work. A start method checks that the
 * worker is idle, and begin() records the range, the start time and the transfer's number. Nothing
 * runs after that: most getters first call update(), which compares the clock with those times and
 * moves the state, the addresses and the device memory on. When a transfer's time is up, update()
 * either marks it failed or lets complete() move the bytes. So a result takes effect at the first
 * look after its time, not at the moment itself.
 */
#include "FakeBootWorker.h"

#include "bootloader/FrameProtocol.h"

#include <algorithm>

namespace Frame = FrameProtocol;
using BootLoader::State;

namespace
{
constexpr int kBlock = static_cast<int>(Frame::kBlockSize);
}

FakeBootWorker::FakeBootWorker(Clock clock) : m_clock(std::move(clock))
{
    m_made = m_clock();
    for (std::size_t region = 0; region < MemoryMap::kRegionCount; ++region)
        m_memory[region].fill('\xFF', static_cast<qsizetype>(MemoryMap::kRegions[region].size()));
}

FakeBootWorker::~FakeBootWorker()
{
    // The flag is set before the callback runs, so onCall already sees it as true. This entry
    // bypasses log() and does not appear in calls().
    if (destroyed)
        *destroyed = true;
    if (onCall)
        onCall(QStringLiteral("destroyed"));
}

const QByteArray &FakeBootWorker::memory(std::uint8_t region) const
{
    update();
    return m_memory[region == BootLoader::FirmwareRegion ? 0 : 1];
}

qint64 FakeBootWorker::callTime(const QString &what) const
{
    for (const Call &call : m_calls) {
        if (call.what.startsWith(what))
            return call.at;
    }
    return kNever;
}

int FakeBootWorker::count(const QString &what) const
{
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(),
                                          [&](const Call &c) { return c.what.startsWith(what); }));
}

QList<int> FakeBootWorker::writtenRegions() const
{
    QList<int> regions;
    for (const Call &call : m_calls) {
        if (call.what.startsWith(QLatin1String("write ")))
            regions << call.what.section(QLatin1Char(' '), 1, 1).toInt();
    }
    return regions;
}

std::int32_t FakeBootWorker::StartProtectionRead()
{
    // Lets an operation whose time has passed become Idle first; otherwise the new start would be
    // refused as busy.
    update();
    if (m_state != State::Idle)
        return BootLoader::kBusy;
    log(QStringLiteral("protection"));
    m_protectionAt = m_clock() + protectionDelay;
    m_protectionWord = -1;
    m_protectionReply = BootLoader::ProtectionReply::Pending;
    m_state = State::ProtectionRead;
    return BootLoader::kStarted;
}

std::int32_t FakeBootWorker::StartProgramRead(std::uint8_t region, std::int32_t length)
{
    update();
    // Logged before the result is decided, so count() and callTime() also see refused reads, and
    // onCall can still change readResult for this call.
    log(QStringLiteral("read %1 %2").arg(region).arg(length));
    if (readResult != BootLoader::kStarted)
        return readResult;
    if (m_state != State::Idle)
        return BootLoader::kBusy;
    m_readData.clear();
    begin(region, length == 0 ? static_cast<std::int32_t>(m_memory[region].size()) : length,
          State::ReadBlocks);
    return BootLoader::kStarted;
}

std::int32_t FakeBootWorker::StartProgramWrite(std::uint8_t region, std::int32_t &outFileLength)
{
    update();
    log(QStringLiteral("write %1").arg(region));
    if (writeResult != BootLoader::kStarted)
        return writeResult;
    if (m_state != State::Idle)
        return BootLoader::kBusy;
    // The write works on its own copy, so a later setTransferData() does not alter a transfer that
    // is under way.
    m_writeData = m_transferData;
    if (m_writeData.size() > static_cast<qsizetype>(MemoryMap::kRegions[region].size()))
        return BootLoader::kFileTooLong;
    outFileLength = static_cast<std::int32_t>(m_writeData.size());
    begin(region, outFileLength, State::WriteBlocks);
    return BootLoader::kStarted;
}

void FakeBootWorker::Finish()
{
    // update() is not called here, so a write that nothing has looked at since its time ran out is
    // dropped without reaching memory.
    log(QStringLiteral("finish"));
    m_state = State::Idle;
}

State FakeBootWorker::workerState() const
{
    update();
    return m_state;
}

std::int32_t FakeBootWorker::protectionWord() const
{
    update();
    return m_protectionWord;
}

std::uint32_t FakeBootWorker::startAddress() const
{
    update();
    return m_start;
}

std::uint32_t FakeBootWorker::endAddress() const
{
    update();
    return m_end;
}

std::uint32_t FakeBootWorker::currentAddress() const
{
    update();
    return m_current;
}

std::int32_t FakeBootWorker::transferFailed() const
{
    update();
    return m_failed;
}

BootLoader::TransferProblem FakeBootWorker::transferProblem() const
{
    update();
    return m_failed ? failProblem : BootLoader::TransferProblem::None;
}

BootLoader::ProtectionReply FakeBootWorker::protectionReply() const
{
    update();
    return m_protectionReply;
}

std::int32_t FakeBootWorker::failedAttempts() const
{
    update();
    return m_state == State::Idle ? 0 : attempts;
}

std::vector<BootLoader::Retry> FakeBootWorker::takeRetries()
{
    // Swapping with an empty vector empties the script, so each retry is reported once.
    std::vector<BootLoader::Retry> taken;
    taken.swap(retriesToReport);
    return taken;
}

void FakeBootWorker::log(const QString &what)
{
    m_calls.push_back({m_clock(), what});
    if (onCall)
        onCall(what);
}

void FakeBootWorker::begin(std::uint8_t region, std::int32_t length, State state)
{
    m_region = region;
    m_start = MemoryMap::kRegions[region].first;
    // The end is inclusive. With length 0 it lies one below the start, and the state stays Idle,
    // though the transfer still uses up a number.
    m_end = m_start + static_cast<std::uint32_t>(length) - 1;
    m_current = m_start;
    m_length = length;
    m_failed = 0;
    m_began = m_clock();
    m_thisTransfer = m_transfers++;
    m_state = length == 0 ? State::Idle : state;
}

void FakeBootWorker::update() const
{
    const qint64 now = m_clock();
    if (m_state == State::ProtectionRead && now >= m_protectionAt) {
        m_protectionReply = protectionAnswer;
        // Without a good reply the worker leaves the zeros of its cleared block.
        m_protectionWord = protectionAnswer == BootLoader::ProtectionReply::Good ? protection : 0;
        m_state = State::Idle;
    }
    if (m_state != State::ReadBlocks && m_state != State::WriteBlocks)
        return;
    // Rounds up to whole blocks: kBlock + 1 bytes make two.
    const int blocks = (m_length + kBlock - 1) / kBlock;
    if (m_thisTransfer == neverEndingTransferNo || transferTime == kNever) {
        m_current = m_start + kBlock; // stuck on the second block
        return;
    }
    const qint64 elapsed = now - m_began;
    if (elapsed < transferTime) {
        // The division rounds down to finished blocks: 7 blocks, 100 ms into 350, give 700 / 350 =
        // 2 blocks past the start. A transferTime of 0 never gets here, so it cannot divide by
        // zero.
        m_current = m_start + static_cast<std::uint32_t>(blocks * elapsed / transferTime) * kBlock;
        return;
    }
    // A failed transfer moves no bytes, and m_failed stays set until the next begin().
    if (m_thisTransfer == failTransferNo) {
        m_failed = 1;
        m_state = State::Idle;
        return;
    }
    complete(blocks);
}

void FakeBootWorker::complete(int blocks) const
{
    QByteArray &memory = m_memory[m_region];
    if (m_state == State::WriteBlocks) {
        QByteArray padded = m_writeData;
        // Zeros fill the last block, so they overwrite what device memory held behind the data up
        // to the block's end.
        padded.append(QByteArray(blocks * kBlock - padded.size(), '\0'));
        memory.replace(0, padded.size(), padded);
    } else {
        QByteArray data = memory.left(blocks * kBlock);
        // Flips a bit in the last requested byte, not in the rest of the block behind it, so a
        // comparison over the requested length notices it.
        if (m_region == corruptReadRegion)
            data[m_length - 1] = static_cast<char>(data[m_length - 1] ^ 0x01);
        m_readData = data;
    }
    m_current = m_start + static_cast<std::uint32_t>(blocks) * kBlock;
    m_state = State::Idle;
}
