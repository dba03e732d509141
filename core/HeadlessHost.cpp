/*
 * Hosts the update sequence without widgets: status texts are kept as three lines, waits are plain
 * sleeps, and the progress timer gets its turn when showStatus or pumpEvents dispatches events.
 */
#include "HeadlessHost.h"

#include "BootWorker.h"
#include "UpdateSequence.h"

#include <QCoreApplication>
#include <QThread>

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
    QCoreApplication::processEvents();
}

// Dispatches no events, so the progress timer cannot tick during this wait.
void HeadlessHost::block(int milliseconds)
{
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void HeadlessHost::pumpEvents(int milliseconds)
{
    QCoreApplication::processEvents();
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

std::unique_ptr<BootWorker> HeadlessHost::createWorker(const QString &portName)
{
    // A host made without a factory hands back null.
    return m_makeWorker ? m_makeWorker(portName) : nullptr;
}
