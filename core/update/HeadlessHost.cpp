/*
 * Stores the latest texts and figures the update sequence shows and passes them to whichever
 * callbacks are set. The percent must be set before its text, as only the text call reports the
 * two together. The progress timer calls back into the sequence, which is borrowed, not owned.
 */
#include "update/HeadlessHost.h"

#include "bootloader/BootWorker.h"
#include "update/UpdateSequence.h"

#include <QCoreApplication>

HeadlessHost::HeadlessHost(WorkerFactory makeWorker) : m_makeWorker(std::move(makeWorker))
{
    m_clock.start();
    m_progressTimer.setInterval(UpdateTiming::kProgressInterval);
    QObject::connect(&m_progressTimer, &QTimer::timeout, [this] {
        if (m_sequence)
            m_sequence->T_AutoTimer();
    });
}

HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::showStatus(const StatusText &init, const StatusText &firmware,
                              const StatusText &project)
{
    m_lines = QStringList{init.text, firmware.text, project.text};
    if (onStatus)
        onStatus(m_lines);
    // Runs queued events and due timers while the caller holds the thread, so their handlers can
    // run before this returns.
    QCoreApplication::processEvents();
}

void HeadlessHost::setProgress(int percent)
{
    // Told with the text, which the sequence sets right after the bar.
    m_progress = percent;
}

void HeadlessHost::setProgressText(const QString &text)
{
    const bool changed = text != m_progressText;
    m_progressText = text;
    // A new percent under an unchanged text is stored but not told.
    if (changed && onProgress)
        onProgress(m_progress, m_progressText);
}

void HeadlessHost::showRetry(const TransferRetry &retry, const QString &text)
{
    // Must precede setProgressText(), which overwrites the text compared here.
    if (text != m_progressText && onRetry)
        onRetry(retry);
    setProgressText(text);
}

void HeadlessHost::showReason(const QString &reason)
{
    m_reason = reason;
    if (onReason)
        onReason(reason);
}

std::unique_ptr<BootWorker> HeadlessHost::createWorker(const QString &portName)
{
    return m_makeWorker ? m_makeWorker(portName) : nullptr;
}
