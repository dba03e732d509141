#include "bootloader/Tarm_SER.h"

#include "bootloader/FrameProtocol.h"

#include <algorithm>
#include <chrono>

using BootLoader::State;
namespace Frame = FrameProtocol;

namespace
{

// Pause before a failed read is asked again.
constexpr auto kRetryPause = std::chrono::milliseconds(10);
// The protection read is asked this often in all while its replies come out of step.
constexpr int kProtectionAsks = 3;
// Characters after the protection word's reply within this long belong to another question.
constexpr int kLateReplyMs = 20;

} // namespace

Tarm_SER::Tarm_SER(LinkFactory makeLink) : m_makeLink(std::move(makeLink)) {}

Tarm_SER::~Tarm_SER()
{
    // The flag must be set before the wake-up, or a sleeping worker could test its condition, find
    // no stop and sleep on. The join comes last, as destroying a joinable std::thread ends the
    // program.
    m_stopRequested.store(true, std::memory_order_release);
    wakeWorker();
    if (m_thread.joinable())
        m_thread.join();
}

void Tarm_SER::Start()
{
    // A second call does nothing; assigning over a running std::thread would end the program.
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { Execute(); });
}

// ---- Owner thread -------------------------------------------------------------------------

std::int32_t Tarm_SER::StartProtectionRead()
{
    if (workerState() != State::Idle)
        return BootLoader::kBusy;
    MemorySelector = Frame::kProgramMemory;
    StartAddress.store(MemoryMap::kProtectionAddress, std::memory_order_relaxed);
    CurrentAddress.store(MemoryMap::kProtectionAddress, std::memory_order_relaxed);
    // Already "under way" for a caller that looks before the worker's first pass.
    ProtectionWord.store(-1, std::memory_order_relaxed);
    m_protectionReply.store(BootLoader::ProtectionReply::Pending, std::memory_order_relaxed);
    TransferFailed.store(0, std::memory_order_relaxed);
    WorkerState.store(State::ProtectionRead, std::memory_order_release);
    wakeWorker();
    return BootLoader::kStarted;
}

std::int32_t Tarm_SER::StartProgramRead(std::uint8_t region, std::int32_t length)
{
    if (workerState() != State::Idle)
        return BootLoader::kBusy;
    if (region >= MemoryMap::kRegionCount)
        return BootLoader::kBadRegion;
    const MemoryMap::RegionSpan span = MemoryMap::kRegions[region];
    // A read never runs past its region.
    if (length < 0 || static_cast<std::uint32_t>(length) > span.size())
        return BootLoader::kFileTooLong;
    const std::uint32_t end =
        length == 0 ? span.last : span.first + static_cast<std::uint32_t>(length) - 1;
    // Room for every block at once: the worker allocates nothing per block.
    m_transferData = QByteArray();
    m_transferData.reserve(static_cast<qsizetype>(end - span.first + Frame::kBlockSize));
    beginTransfer(span.first, end, State::ReadBlocks);
    return BootLoader::kStarted;
}

std::int32_t Tarm_SER::StartProgramWrite(std::uint8_t region, std::int32_t &outFileLength)
{
    if (workerState() != State::Idle)
        return BootLoader::kBusy;
    if (region >= MemoryMap::kRegionCount)
        return BootLoader::kBadRegion;
    const MemoryMap::RegionSpan span = MemoryMap::kRegions[region];
    const qint64 length = m_transferData.size();
    // A firmware image must never spill into the project region, nor anything past it.
    if (length > static_cast<qint64>(span.size()))
        return BootLoader::kFileTooLong;

    outFileLength = static_cast<std::int32_t>(length);
    m_writeOffset = 0;
    // length 0 gives an end before the start: the worker finishes at once.
    beginTransfer(span.first, span.first + static_cast<std::uint32_t>(length) - 1,
                  State::WriteBlocks);
    return BootLoader::kStarted;
}

std::int32_t Tarm_SER::StartChangedWrite(std::uint8_t region, std::int32_t &outFileLength)
{
    if (workerState() != State::Idle)
        return BootLoader::kBusy;
    if (region >= MemoryMap::kRegionCount)
        return BootLoader::kBadRegion;
    const MemoryMap::RegionSpan span = MemoryMap::kRegions[region];
    const qint64 length = m_transferData.size();
    if (length > static_cast<qint64>(span.size()))
        return BootLoader::kFileTooLong;
    outFileLength = static_cast<std::int32_t>(length);
    m_writeOffset = 0;
    m_changedStep = ChangedStep::Compare;
    m_differingRun = 0;
    m_restStart = span.first;
    // Room for every block at once, as for a read.
    m_deviceData = QByteArray();
    m_deviceData.reserve(static_cast<qsizetype>(length + Frame::kBlockSize));
    beginTransfer(span.first, span.first + static_cast<std::uint32_t>(length) - 1,
                  State::WriteChangedBlocks);
    return BootLoader::kStarted;
}

bool Tarm_SER::fastFallback(BootLoader::FastFallback *fallback) const
{
    if (!m_fellBack.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (fallback)
        *fallback = m_fallback;
    return true;
}

void Tarm_SER::beginTransfer(std::uint32_t first, std::uint32_t end, State state)
{
    MemorySelector = Frame::kProgramMemory;
    ResendPending = 0;
    m_failedAttempts = 0;
    StartAddress.store(first, std::memory_order_relaxed);
    EndAddress.store(end, std::memory_order_relaxed);
    CurrentAddress.store(first, std::memory_order_relaxed);
    TransferFailed.store(0, std::memory_order_relaxed);
    m_transferProblem.store(BootLoader::TransferProblem::None, std::memory_order_relaxed);
    m_publishedAttempts.store(0, std::memory_order_relaxed);
    m_lostReplies.store(0, std::memory_order_relaxed);
    m_blocksWritten.store(0, std::memory_order_relaxed);
    m_blocksRight.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_lastRefusal.clear();
        m_transferError.clear();
    }
    // The hand-over: every other field first, the state last.
    WorkerState.store(state, std::memory_order_release);
    wakeWorker();
}

// Does not interrupt an exchange: the worker sees Finishing only after its current pass. If that
// pass ends the transfer itself, its Idle may replace Finishing, which leaves the worker idle as
// well.
void Tarm_SER::Finish()
{
    WorkerState.store(State::Finishing, std::memory_order_release);
    wakeWorker();
}

void Tarm_SER::wakeWorker()
{
    {
        // Setting the flag under the mutex closes the gap between the worker's test and its sleep.
        // A wake-up that comes while the worker is busy is remembered in the flag.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wakeRequested = true;
    }
    m_wakeCondition.notify_one();
}

// ---- Worker thread ------------------------------------------------------------------------

void Tarm_SER::Execute()
{
    OpenPort();
    while (!stopRequested()) {
        switch (WorkerState.load(std::memory_order_acquire)) {
        case State::ReadBlocks:
            readBlockPass();
            break;
        case State::WriteBlocks:
            writeBlockPass();
            break;
        case State::WriteChangedBlocks:
            changedBlockPass();
            break;
        case State::Finishing:
            // Finish during a transfer abandons it.
            ResendPending = 0;
            resetAttempts();
            WorkerState.store(State::Idle, std::memory_order_release);
            break;
        case State::ProtectionRead:
            protectionReadPass();
            break;
        case State::Idle:
            waitForWakeUp();
            break;
        }
        std::this_thread::yield();
    }
    m_session.reset();
    if (SerialPort)
        SerialPort->close();
    SerialPort.reset();
}

void Tarm_SER::waitForWakeUp()
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    // The condition guards against spurious wake-ups and returns at once if a wake-up is already
    // recorded. A left-over one costs only an extra look at WorkerState.
    m_wakeCondition.wait(lock, [this] { return m_wakeRequested || stopRequested(); });
    m_wakeRequested = false;
}

void Tarm_SER::OpenPort()
{
    SerialPort = m_makeLink ? m_makeLink() : nullptr;
    QString error;
    if (SerialPort) {
        const LineSettings bootLoaderLine; // 115200 baud, 8 data bits, no parity, 1 stop bit
        if (SerialPort->open(PortName, bootLoaderLine, &error)) {
            QString dtrError;
            if (SerialPort->setDtr(&dtrError)) {
                // Created only once the port is open and DTR is set, so a session that exists
                // implies both succeeded.
                m_session =
                    std::make_unique<BootSession>(*SerialPort, [this] { return stopRequested(); });
                PortOpened.store(1, std::memory_order_release);
                // Comes after PortOpened, so an owner that sees openTried() true also sees the
                // outcome.
                m_openTried.store(true, std::memory_order_release);
                return;
            }
            error = QStringLiteral("The port %1 refuses the DTR line: %2").arg(PortName, dtrError);
        }
        SerialPort->close();
    }
    // Covers a factory that gave no link and a link that failed without a reason.
    if (error.isEmpty())
        error = QStringLiteral("The port %1 cannot be opened.").arg(PortName);
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_portError = error;
    }
    PortOpened.store(0, std::memory_order_release);
    m_openTried.store(true, std::memory_order_release);
}

bool Tarm_SER::linkUsable() const
{
    return m_session && m_session->usable();
}

void Tarm_SER::sleepAfterFailedRead()
{
    std::this_thread::sleep_for(kRetryPause);
}

void Tarm_SER::readBlockPass()
{
    const std::uint32_t address = CurrentAddress.load(std::memory_order_relaxed);
    const bool good = m_session && m_session->readBlock(MemorySelector, address);
    publishFallback(); // a read right after a fast acknowledgement may show it was not whole
    if (good) {
        m_transferData.append(reinterpret_cast<const char *>(m_session->block()),
                              m_session->receivedCount());
        resetAttempts();
        const std::uint32_t next = address + Frame::kBlockSize;
        CurrentAddress.store(next, std::memory_order_relaxed);
        if (next > EndAddress.load(std::memory_order_relaxed))
            endTransfer(BootLoader::TransferProblem::None);
        return;
    }
    if (failedAttempt(address, lastProblem()))
        return;
    sleepAfterFailedRead();
}

void Tarm_SER::writeBlockPass()
{
    std::uint32_t address = CurrentAddress.load(std::memory_order_relaxed);
    const std::uint32_t end = EndAddress.load(std::memory_order_relaxed);
    if (address > end) { // nothing to write
        endTransfer(BootLoader::TransferProblem::None);
        return;
    }
    applyWriteMode();
    if (ResendPending == 0) {
        // The last block is padded with zeros to a whole block.
        std::fill_n(BlockBuffer.begin(), Frame::kBlockSize, std::uint8_t{0});
        const qsizetype count =
            std::min<qsizetype>(Frame::kBlockSize, m_transferData.size() - m_writeOffset);
        std::copy_n(m_transferData.constData() + m_writeOffset, count, BlockBuffer.begin());
        m_writeOffset += count;
    }
    ResendPending = 0;
    const bool acknowledged =
        m_session && m_session->writeBlock(MemorySelector, address, BlockBuffer.data());
    publishFallback();
    if (acknowledged) {
        resetAttempts();
        address += Frame::kBlockSize;
        CurrentAddress.store(address, std::memory_order_relaxed);
    } else {
        ResendPending = 1;
        if (failedAttempt(address, lastProblem()))
            return;
    }
    if (address > end)
        endTransfer(BootLoader::TransferProblem::None);
}

void Tarm_SER::applyWriteMode()
{
    if (m_session)
        m_session->setFastAcknowledgement(m_writeMode.fastAcknowledgement);
}

void Tarm_SER::publishFallback()
{
    if (!m_session || !m_session->fellBack() || m_fellBack.load(std::memory_order_relaxed))
        return;
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_fallback = m_session->fastFallback();
    }
    m_fellBack.store(true, std::memory_order_release);
}

void Tarm_SER::takeImageBlock(std::uint32_t address)
{
    const qsizetype offset =
        static_cast<qsizetype>(address - StartAddress.load(std::memory_order_relaxed));
    std::fill_n(BlockBuffer.begin(), Frame::kBlockSize, std::uint8_t{0});
    const qsizetype count = std::min<qsizetype>(Frame::kBlockSize, m_transferData.size() - offset);
    std::copy_n(m_transferData.constData() + offset, count, BlockBuffer.begin());
}

bool Tarm_SER::deviceHoldsBlock(std::uint32_t address) const
{
    // Over the image's bytes alone, as the read-back is compared: what follows the image's
    // end in its last block does not count.
    const qsizetype offset =
        static_cast<qsizetype>(address - StartAddress.load(std::memory_order_relaxed));
    const qsizetype count = std::min<qsizetype>(Frame::kBlockSize, m_transferData.size() - offset);
    const auto *image = reinterpret_cast<const std::uint8_t *>(m_transferData.constData() + offset);
    return std::equal(image, image + count, m_session->block());
}

void Tarm_SER::keepReadBlock()
{
    m_deviceData.append(reinterpret_cast<const char *>(m_session->block()),
                        m_session->receivedCount());
}

void Tarm_SER::changedBlockPass()
{
    const std::uint32_t address = CurrentAddress.load(std::memory_order_relaxed);
    const std::uint32_t end = EndAddress.load(std::memory_order_relaxed);
    if (address > end) {
        if (m_changedStep == ChangedStep::WriteRest) {
            // The rest is written: now read it back, from where it began.
            m_changedStep = ChangedStep::ReadRest;
            CurrentAddress.store(m_restStart, std::memory_order_relaxed);
            return;
        }
        m_transferData.swap(m_deviceData); // the device's bytes, for transferData()
        m_deviceData = QByteArray();
        endTransfer(BootLoader::TransferProblem::None);
        return;
    }
    if (!m_session) {
        failedAttempt(address, BootLoader::ReplyProblem::PortFailed);
        return;
    }
    applyWriteMode();
    const std::uint32_t next = address + Frame::kBlockSize;
    const auto readFailed = [&] {
        publishFallback();
        if (!failedAttempt(address, lastProblem()))
            sleepAfterFailedRead();
    };
    switch (m_changedStep) {
    case ChangedStep::Compare:
        if (!m_session->readBlock(MemorySelector, address))
            return readFailed();
        publishFallback();
        resetAttempts();
        if (deviceHoldsBlock(address)) {
            keepReadBlock();
            m_differingRun = 0;
            m_blocksRight.store(m_blocksRight.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
            CurrentAddress.store(next, std::memory_order_relaxed);
            return;
        }
        ++m_differingRun;
        takeImageBlock(address);
        m_changedStep = ChangedStep::Write;
        return;
    case ChangedStep::Write: {
        const bool acknowledged =
            m_session->writeBlock(MemorySelector, address, BlockBuffer.data());
        publishFallback();
        if (!acknowledged) {
            failedAttempt(address, lastProblem()); // BlockBuffer stays: sent again unchanged
            return;
        }
        resetAttempts();
        m_changedStep = ChangedStep::ReadBack;
        return;
    }
    case ChangedStep::ReadBack:
        if (!m_session->readBlock(MemorySelector, address))
            return readFailed();
        publishFallback();
        resetAttempts();
        keepReadBlock(); // compared by the caller, with the rest
        m_blocksWritten.store(m_blocksWritten.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
        CurrentAddress.store(next, std::memory_order_relaxed);
        if (m_differingRun >= BootLoader::kDifferingRunLimit) {
            // Reading ahead no longer pays: the rest as a plain write and read-back.
            m_changedStep = ChangedStep::WriteRest;
            m_restStart = next;
        } else {
            m_changedStep = ChangedStep::Compare;
        }
        return;
    case ChangedStep::WriteRest: {
        if (ResendPending == 0)
            takeImageBlock(address);
        ResendPending = 0;
        const bool acknowledged =
            m_session->writeBlock(MemorySelector, address, BlockBuffer.data());
        publishFallback();
        if (!acknowledged) {
            ResendPending = 1;
            failedAttempt(address, lastProblem());
            return;
        }
        resetAttempts();
        m_blocksWritten.store(m_blocksWritten.load(std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
        CurrentAddress.store(next, std::memory_order_relaxed);
        return;
    }
    case ChangedStep::ReadRest:
        if (!m_session->readBlock(MemorySelector, address))
            return readFailed();
        publishFallback();
        resetAttempts();
        keepReadBlock();
        CurrentAddress.store(next, std::memory_order_relaxed);
        return;
    }
}

BootLoader::ReplyProblem Tarm_SER::lastProblem() const
{
    // Having no session counts as a failed port.
    return m_session ? m_session->lastProblem() : BootLoader::ReplyProblem::PortFailed;
}

bool Tarm_SER::failedAttempt(std::uint32_t address, BootLoader::ReplyProblem problem)
{
    using BootLoader::ReplyProblem;
    ++m_failedAttempts;
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        // Dropping the oldest entry bounds the list when nobody fetches it.
        if (m_retries.size() >= kMaxKeptRetries)
            m_retries.erase(m_retries.begin());
        m_retries.push_back({address, m_failedAttempts, problem});
        // The boot loader's own words, for the reason of a refused block.
        if (problem == ReplyProblem::NotAcknowledged && m_session)
            m_lastRefusal = m_session->lastReply();
        if (problem == ReplyProblem::WriteFailed && m_session)
            m_transferError = m_session->writeError();
    }
    // A separate load and store is enough, because only the worker changes the count while a
    // transfer runs.
    if (problem == ReplyProblem::NoReply || problem == ReplyProblem::Incomplete)
        m_lostReplies.store(m_lostReplies.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
    m_publishedAttempts.store(m_failedAttempts, std::memory_order_relaxed);
    // Tested before the kind of problem, so a dead port is reported as PortFailed even when the
    // attempt ended as WriteFailed.
    if (!linkUsable()) {
        endTransfer(BootLoader::TransferProblem::PortFailed);
        return true;
    }
    // A frame that never left: the port's reason now, not ten lost replies later.
    if (problem == ReplyProblem::WriteFailed) {
        endTransfer(BootLoader::TransferProblem::WriteFailed);
        return true;
    }
    // The last attempt alone decides the reason: lost replies followed by a final answer without
    // "O.K." count as Refused.
    if (m_failedAttempts >= kMaxAttemptsPerBlock) {
        // A boot loader that answers, but not "O.K.", refuses the block: not a cable fault.
        endTransfer(problem == ReplyProblem::NotAcknowledged
                        ? BootLoader::TransferProblem::Refused
                        : BootLoader::TransferProblem::TooManyAttempts);
        return true;
    }
    return false;
}

void Tarm_SER::resetAttempts()
{
    m_failedAttempts = 0;
    m_publishedAttempts.store(0, std::memory_order_relaxed);
}

std::vector<BootLoader::Retry> Tarm_SER::takeRetries()
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    std::vector<BootLoader::Retry> taken;
    // The swap empties the list under the lock, so each retry is handed out once.
    taken.swap(m_retries);
    return taken;
}

QString Tarm_SER::portError() const
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_portError;
}

QByteArray Tarm_SER::lastRefusal() const
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_lastRefusal;
}

QString Tarm_SER::transferError() const
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_transferError;
}

void Tarm_SER::protectionReadPass()
{
    ProtectionWord.store(-1, std::memory_order_relaxed);
    // A missing reply leaves zeros. A reply that came out of step (with more characters than
    // it holds) is asked for again before its word counts.
    bool good = false;
    for (int ask = 0; ask < kProtectionAsks && m_session && !stopRequested(); ++ask) {
        good = m_session->readBlock(MemorySelector, CurrentAddress.load(std::memory_order_relaxed));
        if (!m_session->replyOutOfStep(kLateReplyMs))
            break;
        good = false;
    }
    static constexpr std::uint8_t kNoBlock[4] = {0, 0, 0, 0};
    const std::uint8_t *block = m_session ? m_session->block() : kNoBlock;
    const std::uint32_t word = std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 |
                               std::uint32_t{block[2]} << 8 | std::uint32_t{block[3]};
    ProtectionWord.store(static_cast<std::int32_t>(word), std::memory_order_relaxed);
    using BootLoader::ProtectionReply;
    ProtectionReply reply = ProtectionReply::BadReply;
    switch (lastProblem()) {
    case BootLoader::ReplyProblem::None:
        reply = good ? ProtectionReply::Good : ProtectionReply::BadReply;
        break;
    case BootLoader::ReplyProblem::NoReply:
    case BootLoader::ReplyProblem::PortFailed:
    case BootLoader::ReplyProblem::WriteFailed:
        reply = ProtectionReply::NoReply;
        break;
    case BootLoader::ReplyProblem::Incomplete:
        reply = ProtectionReply::Incomplete; // a part came, the rest too late or never
        break;
    case BootLoader::ReplyProblem::BadReply:
    case BootLoader::ReplyProblem::NotAcknowledged:
        reply = ProtectionReply::BadReply;
        break;
    }
    m_protectionReply.store(reply, std::memory_order_relaxed);
    WorkerState.store(State::Idle, std::memory_order_release);
}

void Tarm_SER::endTransfer(BootLoader::TransferProblem problem)
{
    ResendPending = 0;
    // m_publishedAttempts is left alone, so after a failure the owner can still read how many
    // attempts the block had.
    m_failedAttempts = 0;
    // Success needs no store, as beginTransfer has already cleared both values.
    if (problem != BootLoader::TransferProblem::None) {
        m_transferProblem.store(problem, std::memory_order_relaxed);
        TransferFailed.store(1, std::memory_order_relaxed);
    }
    WorkerState.store(State::Idle, std::memory_order_release);
}
