#include "update/UpdateSequence.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "update/UpdateLog.h"

// The first phase of every run: the worker opens the port, the device answers the
// protection read, and its word allows the update.

UpdateSequence::Flow UpdateSequence::deviceCheck()
{
    InitWorker();
    if (m_host.stopRequested())
        return Flow::Stop;
    if (m_worker && !waitUntilOpenTried())
        return Flow::Stop;
    if (m_worker && !m_worker->openTried()) {
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        setReason(UpdateReasons::portOpenTimedOut(m_request.portName));
        return Flow::End;
    }
    if (!m_worker) {
        // No worker could be made: nothing can reach the device.
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        setReason(UpdateReasons::portUnusable(m_request.portName));
        return Flow::End;
    }
    CheckProtection();
    if (m_host.stopRequested())
        return Flow::Stop;

    if (m_worker->portOpened() == 0) {
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        const QString why = m_worker->portError();
        setReason(why.isEmpty() ? UpdateReasons::portNotOpened(m_request.portName) : why);
        return Flow::End;
    }
    log(QStringLiteral("Port %1 opened").arg(m_request.portName));
    const BootLoader::ProtectionReply reply = m_worker->protectionReply();
    if (reply != BootLoader::ProtectionReply::Good) {
        // Only a word read from the device may say "PROTECTION"; no answer is no device.
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        setReason(UpdateReasons::protectionFailure(reply, m_request.portName));
        return Flow::End;
    }
    const std::int32_t word = m_worker->protectionWord();
    log(QStringLiteral("Protection word %1")
            .arg(HexText::hex(static_cast<std::uint32_t>(word), HexText::kWordDigits)));
    if (!m_protectionOK) {
        m_init = InitStatus::Protection;
        m_firmware = FirmwareStatus::Protection;
        m_project = ProjectStatus::Protection;
        showCodes();
        setReason(UpdateReasons::deviceProtected(static_cast<std::uint32_t>(word)));
        return Flow::End;
    }
    m_init = InitStatus::Ok;
    showCodes();
    return Flow::Go;
}

void UpdateSequence::InitWorker()
{
    if (m_worker)
        return; // one worker per run
    // The worker opens the port as the first act of its thread.
    m_worker = m_host.createWorker(m_request.portName);
    if (m_worker && m_request.fastAcknowledgement)
        m_worker->setWriteMode({true});
}

bool UpdateSequence::waitUntilOpenTried()
{
    // The worker says when its open has been tried; the limit only guards against an open
    // that never returns.
    const qint64 deadline = m_host.monotonicMilliseconds() + UpdateTiming::kPortOpenLimit;
    while (!m_worker->openTried() && m_host.monotonicMilliseconds() < deadline) {
        m_host.block(UpdateTiming::kPortOpenPoll);
        if (m_host.stopRequested())
            return false;
    }
    return true;
}

void UpdateSequence::CheckProtection()
{
    m_worker->StartProtectionRead(); // a busy worker keeps its state: checked below
    // The worker bounds its own wait for the reply; the word is taken once its read is over.
    const qint64 deadline = m_host.monotonicMilliseconds() + UpdateTiming::kProtectionWaitLimit;
    do {
        m_host.block(UpdateTiming::kProtectionPoll);
        if (m_host.stopRequested())
            return;
    } while (m_worker->workerState() != BootLoader::State::Idle &&
             m_host.monotonicMilliseconds() < deadline);
    const std::int32_t word = m_worker->protectionWord();
    m_protectionAnswered = m_worker->workerState() == BootLoader::State::Idle &&
                           m_worker->protectionReply() == BootLoader::ProtectionReply::Good;
    m_protectionWord = static_cast<std::uint32_t>(word);
    m_protectionOK = m_protectionAnswered && (word == 0 || word == kAcceptedProtectionValue);
}
