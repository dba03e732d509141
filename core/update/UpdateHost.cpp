#include "update/UpdateHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

void UpdateHost::block(int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    // Short naps keep a stop prompt: 25 ms sleeps roughly 10, 10, 5.
    for (qint64 left = milliseconds; left > 0 && !stopRequested();
         left = milliseconds - waited.elapsed())
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, kStopPollMs)));
}

void UpdateHost::pumpEvents(int milliseconds)
{
    QCoreApplication::processEvents();
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void UpdateHost::showRetry(const TransferRetry &, const QString &text)
{
    setProgressText(text);
}
