#include "Tarm_SER.h"

#include "FrameProtocol.h"

#include <QFile>

#include <algorithm>
#include <chrono>

using BootLoader::State;
namespace Frame = FrameProtocol;

namespace
{

// Every wait looks at the input queue at least this often, and returns earlier as soon as
// characters arrive.
constexpr int kPollMs = 10;
// An acknowledgement is complete once no new character has come for this long.
constexpr int kAckQuietMs = kPollMs;
// Give up on an acknowledgement after this long without any character (1100 polls).
constexpr int kAckGiveUpMs = 1100 * kPollMs;
// Give up on a data reply after this long in all (50 polls).
constexpr int kDataGiveUpMs = BootLoader::kDataReplyLimitMs;
static_assert(kDataGiveUpMs == 50 * kPollMs, "the data wait is 50 polls");
// Pause before a failed read is asked again.
constexpr auto kRetryPause = std::chrono::milliseconds(kPollMs);
// Bound on the drain after a data reply, so a babbling line cannot hold the worker.
constexpr int kMaxDrainReads = 64;

constexpr std::uint16_t kBlockLength = Frame::kBlockSize;

} // namespace

Tarm_SER::Tarm_SER(LinkFactory makeLink) : m_makeLink(std::move(makeLink)) {}

Tarm_SER::~Tarm_SER()
{
    m_stopRequested.store(true, std::memory_order_release);
    wakeWorker();
    if (m_thread.joinable())
        m_thread.join();
    if (TransferFile)
        TransferFile->close();
}

void Tarm_SER::Start()
{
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
    StartAddress.store(Frame::ProtectionAddress, std::memory_order_relaxed);
    CurrentAddress.store(Frame::ProtectionAddress, std::memory_order_relaxed);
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
    if (region >= Frame::kRegionCount)
        return BootLoader::kBadRegion;
    const Frame::RegionSpan span = Frame::kRegions[region];
    // A read never runs past its region.
    if (length < 0 || static_cast<std::uint32_t>(length) > span.size())
        return BootLoader::kFileTooLong;
    std::unique_ptr<QIODevice> file =
        openTransferFile(TransferFileName, QIODevice::ReadWrite | QIODevice::Truncate);
    if (!file)
        return BootLoader::kFileError;

    beginTransfer(std::move(file), span.first,
                  length == 0 ? span.last : span.first + static_cast<std::uint32_t>(length) - 1,
                  State::ReadBlocks);
    return BootLoader::kStarted;
}

std::int32_t Tarm_SER::StartProgramWrite(std::uint8_t region, std::int32_t &outFileLength)
{
    if (workerState() != State::Idle)
        return BootLoader::kBusy;
    if (region >= Frame::kRegionCount)
        return BootLoader::kBadRegion;
    const Frame::RegionSpan span = Frame::kRegions[region];
    std::unique_ptr<QIODevice> file = openTransferFile(TransferFileName, QIODevice::ReadOnly);
    if (!file)
        return BootLoader::kFileError;
    const qint64 length = file->size();
    // A firmware image must never spill into the project region, nor anything past it.
    if (length > static_cast<qint64>(span.size())) {
        file->close();
        return BootLoader::kFileTooLong;
    }
    if (!file->seek(0)) {
        file->close();
        return BootLoader::kFileError;
    }

    outFileLength = static_cast<std::int32_t>(length);
    // length 0 gives an end before the start: the worker finishes at once.
    beginTransfer(std::move(file), span.first, span.first + static_cast<std::uint32_t>(length) - 1,
                  State::WriteBlocks);
    return BootLoader::kStarted;
}

void Tarm_SER::beginTransfer(std::unique_ptr<QIODevice> file, std::uint32_t first,
                             std::uint32_t end, State state)
{
    TransferFile = std::move(file);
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
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_lastRefusal.clear();
    }
    // The hand-over: every other field first, the state last.
    WorkerState.store(state, std::memory_order_release);
    wakeWorker();
}

void Tarm_SER::Finish()
{
    WorkerState.store(State::Finishing, std::memory_order_release);
    wakeWorker();
}

std::unique_ptr<QIODevice> Tarm_SER::openTransferFile(const QString &fileName,
                                                      QIODevice::OpenMode mode)
{
    auto file = std::make_unique<QFile>(fileName);
    if (fileName.isEmpty() || !file->open(mode))
        return nullptr;
    return file;
}

void Tarm_SER::wakeWorker()
{
    {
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
        case State::Finishing:
            // Finish during a transfer abandons it; the file is not left open.
            if (TransferFile)
                TransferFile->close();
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
    if (TransferFile)
        TransferFile->close();
    if (SerialPort)
        SerialPort->close();
    SerialPort.reset();
}

void Tarm_SER::waitForWakeUp()
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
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
                PortOpened.store(1, std::memory_order_release);
                return;
            }
            error = QStringLiteral("The port %1 refuses the DTR line: %2").arg(PortName, dtrError);
        }
        SerialPort->close();
    }
    if (error.isEmpty())
        error = QStringLiteral("The port %1 cannot be opened.").arg(PortName);
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_portError = error;
    }
    PortOpened.store(0, std::memory_order_release);
}

bool Tarm_SER::linkUsable() const
{
    return SerialPort && SerialPort->isOpen() && !SerialPort->hasFailed();
}

void Tarm_SER::SendCommandFrame(std::uint8_t selector, std::uint32_t address, std::uint8_t command,
                                std::uint16_t length)
{
    if (!linkUsable())
        return;
    const std::size_t size =
        Frame::buildCommandFrame(FrameBuffer.data(), selector, address, command, length);
    // Nothing left over from an earlier exchange may be taken for this frame's reply.
    SerialPort->purgeOutput();
    SerialPort->purgeInput();
    // A write that fails shows as a missing reply; a vanished port as hasFailed().
    SerialPort->write(FrameBuffer.data(), size);
}

void Tarm_SER::SendDataFrame(std::uint8_t selector, std::uint32_t address, std::uint8_t command,
                             std::uint16_t length)
{
    if (!linkUsable())
        return;
    const std::size_t size = Frame::buildWriteFrame(FrameBuffer.data(), selector, address, command,
                                                    length, BlockBuffer.data());
    SerialPort->purgeOutput();
    SerialPort->purgeInput();
    SerialPort->write(FrameBuffer.data(), size);
}

bool Tarm_SER::WaitForOk()
{
    m_lastProblem = BootLoader::ReplyProblem::PortFailed;
    if (!linkUsable())
        return false;
    int silentMs = 0; // waited with nothing at all in the queue
    int quietMs = 0;  // waited since the queue last grew
    std::int64_t lastSeen = 0;
    while (!stopRequested()) {
        const std::int64_t waiting = SerialPort->bytesWaiting();
        if (waiting < 0)
            return false;
        if (waiting == 0 && silentMs >= kAckGiveUpMs) {
            m_lastProblem = BootLoader::ReplyProblem::NoReply;
            return false;
        }
        if (waiting > 0 && waiting != lastSeen) {
            lastSeen = waiting;
            quietMs = 0;
        }
        // Complete once it has stopped growing for a poll, or once it fills the buffer. A
        // reply shorter than an acknowledgement is not complete yet (a USB adapter may hand
        // it over in pieces): the rest is awaited within the same time limit as the reply.
        const bool longEnough = waiting >= static_cast<std::int64_t>(Frame::kAckMinimumLength) ||
                                quietMs >= kAckGiveUpMs;
        if (waiting > 0 && ((quietMs >= kAckQuietMs && longEnough) ||
                            waiting >= static_cast<std::int64_t>(Frame::kAckBufferSize))) {
            const std::int64_t got = SerialPort->read(m_replyBuffer.data(), Frame::kAckBufferSize);
            m_lastReplySize = got > 0 ? static_cast<std::size_t>(got) : 0;
            const bool acknowledged =
                got > 0 &&
                Frame::isAcknowledgement(m_replyBuffer.data(), static_cast<std::size_t>(got));
            m_lastProblem = acknowledged ? BootLoader::ReplyProblem::None
                            : got < static_cast<std::int64_t>(Frame::kAckMinimumLength)
                                ? BootLoader::ReplyProblem::Incomplete
                                : BootLoader::ReplyProblem::NotAcknowledged;
            return acknowledged;
        }
        const int step = waiting == 0 || quietMs >= kAckQuietMs ? kPollMs : kAckQuietMs - quietMs;
        const int spent = SerialPort->waitForInput(step);
        if (spent < 0)
            return false;
        if (waiting == 0)
            silentMs += spent;
        else
            quietMs += spent;
    }
    return false;
}

bool Tarm_SER::ReceiveDataFrame()
{
    std::fill_n(BlockBuffer.begin(), Frame::kBlockSize, std::uint8_t{0});
    ReceivedCount = 0;
    m_lastProblem = BootLoader::ReplyProblem::PortFailed;
    if (!linkUsable())
        return false;
    bool result = false;
    int waitedMs = 0;
    std::int64_t lastWaiting = 0;
    while (!stopRequested()) {
        const std::int64_t waiting = SerialPort->bytesWaiting();
        if (waiting < 0)
            break;
        lastWaiting = waiting;
        if (waiting >= static_cast<std::int64_t>(Frame::kDataReplyLength)) {
            const std::int64_t got =
                SerialPort->read(m_replyBuffer.data(), Frame::kDataReplyBufferSize);
            if (got > 0) {
                const Frame::DecodedReply decoded =
                    Frame::decodeDataReply(m_replyBuffer.data(), static_cast<std::size_t>(got),
                                           BlockBuffer.data(), Frame::kBlockSize);
                ReceivedCount = static_cast<std::uint8_t>(
                    std::min<std::size_t>(decoded.byteCount, Frame::kBlockSize));
                // Refused as well: more bytes than a block (never stored past it), and a
                // short block, which would shift the rest of the file.
                result = Frame::isCompleteBlock(decoded);
            }
            m_lastProblem =
                result ? BootLoader::ReplyProblem::None : BootLoader::ReplyProblem::BadReply;
            break;
        }
        if (waitedMs >= kDataGiveUpMs) {
            m_lastProblem = lastWaiting > 0 ? BootLoader::ReplyProblem::Incomplete
                                            : BootLoader::ReplyProblem::NoReply;
            break;
        }
        const int spent = SerialPort->waitForInput(kPollMs);
        if (spent < 0)
            break;
        waitedMs += spent;
    }
    discardWaitingInput();
    return result;
}

void Tarm_SER::discardWaitingInput()
{
    for (int i = 0; i < kMaxDrainReads && linkUsable(); ++i) {
        if (SerialPort->read(m_replyBuffer.data(), m_replyBuffer.size()) <= 0)
            break;
    }
}

void Tarm_SER::sleepAfterFailedRead()
{
    std::this_thread::sleep_for(kRetryPause);
}

void Tarm_SER::readBlockPass()
{
    const std::uint32_t address = CurrentAddress.load(std::memory_order_relaxed);
    SendCommandFrame(MemorySelector, address, Frame::kReadBlock, kBlockLength);
    if (ReceiveDataFrame()) {
        const qint64 written =
            TransferFile->write(reinterpret_cast<const char *>(BlockBuffer.data()), ReceivedCount);
        if (written != ReceivedCount) {
            // The read-back file cannot take it: no use going on.
            endTransfer(BootLoader::TransferProblem::FileUnwritable);
            return;
        }
        resetAttempts();
        const std::uint32_t next = address + Frame::kBlockSize;
        CurrentAddress.store(next, std::memory_order_relaxed);
        if (next > EndAddress.load(std::memory_order_relaxed))
            endTransfer(BootLoader::TransferProblem::None);
        return;
    }
    if (failedAttempt(address, m_lastProblem))
        return;
    sleepAfterFailedRead();
}

void Tarm_SER::writeBlockPass()
{
    std::uint32_t address = CurrentAddress.load(std::memory_order_relaxed);
    const std::uint32_t end = EndAddress.load(std::memory_order_relaxed);
    if (address > end) { // an empty file
        endTransfer(BootLoader::TransferProblem::None);
        return;
    }
    if (ResendPending == 0) {
        std::fill_n(BlockBuffer.begin(), Frame::kBlockSize, std::uint8_t{0});
        const qint64 expected = std::min<qint64>(Frame::kBlockSize, qint64{end} - address + 1);
        // Never send made-up contents: a file that fails or ends early ends the transfer.
        if (TransferFile->read(reinterpret_cast<char *>(BlockBuffer.data()), expected) !=
            expected) {
            endTransfer(BootLoader::TransferProblem::FileUnreadable);
            return;
        }
    }
    ResendPending = 0;
    SendDataFrame(MemorySelector, address, Frame::kWriteBlock, kBlockLength);
    if (WaitForOk()) {
        resetAttempts();
        address += Frame::kBlockSize;
        CurrentAddress.store(address, std::memory_order_relaxed);
    } else {
        ResendPending = 1;
        if (failedAttempt(address, m_lastProblem))
            return;
    }
    if (address > end)
        endTransfer(BootLoader::TransferProblem::None);
}

bool Tarm_SER::failedAttempt(std::uint32_t address, BootLoader::ReplyProblem problem)
{
    using BootLoader::ReplyProblem;
    ++m_failedAttempts;
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        if (m_retries.size() >= kMaxKeptRetries)
            m_retries.erase(m_retries.begin());
        m_retries.push_back({address, m_failedAttempts, problem});
        // The boot loader's own words, for the reason of a refused block.
        if (problem == ReplyProblem::NotAcknowledged)
            m_lastRefusal =
                QByteArray(m_replyBuffer.data(), static_cast<qsizetype>(m_lastReplySize));
    }
    if (problem == ReplyProblem::NoReply || problem == ReplyProblem::Incomplete)
        m_lostReplies.store(m_lostReplies.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
    m_publishedAttempts.store(m_failedAttempts, std::memory_order_relaxed);
    if (!linkUsable()) {
        endTransfer(BootLoader::TransferProblem::PortFailed);
        return true;
    }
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

void Tarm_SER::protectionReadPass()
{
    ProtectionWord.store(-1, std::memory_order_relaxed);
    SendCommandFrame(MemorySelector, CurrentAddress.load(std::memory_order_relaxed),
                     Frame::kReadBlock, kBlockLength);
    const bool good = ReceiveDataFrame(); // a missing reply leaves zeros
    const std::uint32_t word = std::uint32_t{BlockBuffer[0]} << 24 |
                               std::uint32_t{BlockBuffer[1]} << 16 |
                               std::uint32_t{BlockBuffer[2]} << 8 | std::uint32_t{BlockBuffer[3]};
    ProtectionWord.store(static_cast<std::int32_t>(word), std::memory_order_relaxed);
    using BootLoader::ProtectionReply;
    ProtectionReply reply = ProtectionReply::BadReply;
    switch (m_lastProblem) {
    case BootLoader::ReplyProblem::None:
        reply = good ? ProtectionReply::Good : ProtectionReply::BadReply;
        break;
    case BootLoader::ReplyProblem::NoReply:
    case BootLoader::ReplyProblem::PortFailed:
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
    if (TransferFile)
        TransferFile->close();
    ResendPending = 0;
    m_failedAttempts = 0;
    if (problem != BootLoader::TransferProblem::None) {
        m_transferProblem.store(problem, std::memory_order_relaxed);
        TransferFailed.store(1, std::memory_order_relaxed);
    }
    WorkerState.store(State::Idle, std::memory_order_release);
}
