#include "update/UpdateSequence.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "update/ProgressText.h"
#include "update/TransferNotes.h"
#include "update/UpdateLog.h"

#include <algorithm>

// Following one transfer of the sequence from its start to the worker's Idle: the bar, the
// retries as they come, the log lines, and the reason of a transfer that did not end well.

template <typename Status>
UpdateSequence::TransferEnd UpdateSequence::followTransfer(const QString &phase, Status *code,
                                                           Status during)
{
    beginTransfer(phase);
    *code = during;
    showCodes();
    m_host.startProgressTimer();
    const TransferEnd end = WaitForTransfer();
    endTransferLog(end);
    return end;
}

template <typename Status>
bool UpdateSequence::transferWentWrong(TransferEnd end, bool writing, Status *code)
{
    // A transfer that cannot start, fails or never ends shows "Error" and ends the phase:
    // nothing is read back and the line never shows "OK".
    if (end == TransferEnd::Stopped)
        return true;
    if (end != TransferEnd::Done) {
        *code = Status::Error;
        showCodes();
        QString why = transferFailureReason(end, writing);
        if (writing && !m_request.restoreFolder.isEmpty())
            why += QLatin1Char(' ') +
                   UpdateReasons::restoreBrokenOff(m_request.restoreFolder,
                                                   m_firmware == FirmwareStatus::Ok);
        setReason(why);
        return true;
    }
    return false;
}

QString UpdateSequence::transferFailureReason(TransferEnd end, bool writing) const
{
    UpdateReasons::TransferFailure failure;
    failure.end = end;
    failure.port = m_request.portName;
    failure.writing = writing;
    if (m_worker) {
        failure.problem = m_worker->transferProblem();
        failure.block = m_worker->currentAddress();
        failure.lostReplies = m_worker->lostReplies();
        failure.refusal = m_worker->lastRefusal();
        failure.portReason = m_worker->transferError();
    }
    return UpdateReasons::transferFailure(failure);
}

void UpdateSequence::beginTransfer(const QString &phase)
{
    m_phase = phase;
    m_phaseClock.start();
    m_inTransfer = true;
    m_host.setProgressText(ProgressText::text(phase, 0, 0, 0, 0));
}

void UpdateSequence::endTransferLog(TransferEnd end)
{
    m_inTransfer = false;
    logRetries();
    const qint64 ms = m_phaseClock.elapsed();
    const qint64 bytes =
        m_worker
            ? static_cast<qint64>(std::min(m_worker->currentAddress(), m_worker->endAddress() + 1) -
                                  m_worker->startAddress())
            : 0;
    const char *how = end == TransferEnd::Done       ? "done"
                      : end == TransferEnd::Stopped  ? "stopped"
                      : end == TransferEnd::TimedOut ? "timed out"
                                                     : "failed";
    log(QStringLiteral("%1 %2: %3")
            .arg(m_phase, QLatin1String(how), ProgressText::figures(bytes, ms)));
    m_host.setProgressText(QString());
}

UpdateSequence::TransferEnd UpdateSequence::WaitForTransfer()
{
    // The worker says when the transfer is over; the progress timer only draws.
    const qint64 deadline = m_host.monotonicMilliseconds() + UpdateTiming::kTransferTimeLimit;
    do {
        m_host.pumpEvents(UpdateTiming::kPumpStep);
        if (m_host.stopRequested())
            return TransferEnd::Stopped;
        if (m_host.monotonicMilliseconds() >= deadline) {
            m_host.stopProgressTimer();
            return TransferEnd::TimedOut;
        }
    } while (m_worker->workerState() != BootLoader::State::Idle);
    m_host.stopProgressTimer();
    T_AutoTimer(); // the whole transfer on the bar
    return m_worker->transferFailed() != 0 ? TransferEnd::Failed : TransferEnd::Done;
}

void UpdateSequence::T_AutoTimer()
{
    if (!m_worker)
        return;
    const std::uint32_t start = m_worker->startAddress();
    const std::uint32_t end = m_worker->endAddress();
    const std::uint32_t current = m_worker->currentAddress();
    const int percent = ProgressText::percent(start, end, current);
    m_host.setProgress(percent);
    if (!m_inTransfer)
        return;
    logRetries();
    // Once given up, the fast acknowledgement's end stays on the bar.
    const auto bar = [this](const QString &text) {
        return m_fastFallbackSaid ? ProgressText::withFastOff(text) : text;
    };
    const std::int32_t failed = m_worker->failedAttempts();
    if (failed > 0) {
        TransferRetry retry;
        retry.block = current;
        retry.attempt = std::min(failed + 1, BootLoader::kMaxAttempts);
        retry.attemptsAllowed = BootLoader::kMaxAttempts;
        if (m_lastRetry.address == current)
            retry.cause = m_lastRetry.problem;
        m_host.showRetry(retry, bar(ProgressText::retry(m_phase, percent, retry)));
        return;
    }
    const qint64 total = static_cast<qint64>(end - start) + 1;
    const qint64 done = std::min<qint64>(static_cast<qint64>(current - start), total);
    m_host.setProgressText(
        bar(ProgressText::text(m_phase, percent, done, total, m_phaseClock.elapsed())));
}

void UpdateSequence::noteFastFallback()
{
    BootLoader::FastFallback fallback;
    if (m_fastFallbackSaid || !m_worker || !m_worker->fastFallback(&fallback))
        return;
    m_fastFallbackSaid = true;
    TransferNotes::Note note;
    note.kind = TransferNotes::Note::Kind::FastFallback;
    note.phase = m_phase;
    note.text = TransferNotes::fastFallback(fallback);
    note.fallback = fallback;
    log(note.text);
    m_host.transferNote(note);
}

void UpdateSequence::logRetries()
{
    if (!m_worker)
        return;
    noteFastFallback();
    for (const BootLoader::Retry &retry : m_worker->takeRetries()) {
        log(QStringLiteral("Retry: block %1, attempt %2 of %3 failed: %4")
                .arg(HexText::address(retry.address))
                .arg(retry.attempt)
                .arg(BootLoader::kMaxAttempts)
                .arg(UpdateReasons::replyProblem(retry.problem)));
        m_lastRetry = retry;
    }
}

// Every phase follows its transfers this way.
template UpdateSequence::TransferEnd
UpdateSequence::followTransfer<FirmwareStatus>(const QString &, FirmwareStatus *, FirmwareStatus);
template UpdateSequence::TransferEnd
UpdateSequence::followTransfer<ProjectStatus>(const QString &, ProjectStatus *, ProjectStatus);
template bool UpdateSequence::transferWentWrong<FirmwareStatus>(TransferEnd, bool,
                                                                FirmwareStatus *);
template bool UpdateSequence::transferWentWrong<ProjectStatus>(TransferEnd, bool, ProjectStatus *);
