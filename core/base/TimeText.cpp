#include "base/TimeText.h"

#include <algorithm>
#include <cstdlib>

namespace TimeText
{
namespace
{
QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}
} // namespace

QString isoTime(const QDateTime &time, bool withMilliseconds)
{
    if (!time.isValid())
        return QString();
    const int offsetSeconds = time.offsetFromUtc();
    const int offsetMinutes = std::abs(offsetSeconds) / kSecondsPerMinute;
    const QString format = withMilliseconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                            : QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    return time.toString(format) + (offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           twoDigits(offsetMinutes / kMinutesPerHour) + QLatin1Char(':') +
           twoDigits(offsetMinutes % kMinutesPerHour);
}

QString minutesSeconds(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    return QString::number(seconds / kSecondsPerMinute) + QLatin1Char(':') +
           twoDigits(seconds % kSecondsPerMinute);
}

QString clock(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, ms) / kMsPerSecond;
    return QString::number(seconds / (kSecondsPerMinute * kMinutesPerHour)) + QLatin1Char(':') +
           twoDigits((seconds / kSecondsPerMinute) % kMinutesPerHour) + QLatin1Char(':') +
           twoDigits(seconds % kSecondsPerMinute);
}

QString seconds(qint64 ms)
{
    return QString::number(static_cast<double>(ms) / kMsPerSecond, 'g', 3);
}
} // namespace TimeText
