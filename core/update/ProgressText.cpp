/*
 * Computes the progress bar's percent and builds its texts from the arguments alone, without
 * stored state. The running and the retry text open with the same phase and percent, and further
 * figures follow behind a common separator, so withFastOff() can extend either one.
 */
#include "update/ProgressText.h"

#include "base/HexText.h"
#include "base/TimeText.h"
#include "update/TransferRetry.h"

#include <algorithm>

namespace
{
constexpr int kMaxPercent = 100;
constexpr double kBytesPerKiB = 1024.0;
using TimeText::kMsPerSecond;
const QString kSeparator = QStringLiteral(" \u00B7 "); // " · " between the bar's figures

QString phasePercent(const QString &phase, int percent)
{
    // The last % has no digit after it, so arg() leaves it in the text.
    return QStringLiteral("%1 %2 %").arg(phase).arg(percent);
}
} // namespace

namespace ProgressText
{

int percent(std::uint32_t start, std::uint32_t end, std::uint32_t current)
{
    // Unsigned 32-bit distances, as the worker's addresses are.
    const std::uint32_t done = current - start;
    const std::uint32_t total = end - start;
    // An empty range would otherwise divide by zero.
    if (done == 0 || total == 0)
        return 0;
    // From 0x4000 to 0x24000 at 0x14000, done is 0x10000 of 0x20000, which gives 50. The cast
    // below drops the fraction, so 100 appears only once the end is reached.
    const double percent = static_cast<double>(done) / total * kMaxPercent;
    // The last block carries the address past the end: a full bar, not an ignored value.
    return static_cast<int>(std::min(percent, static_cast<double>(kMaxPercent)));
}

QString text(const QString &phase, int percent, qint64 doneBytes, qint64 totalBytes,
             qint64 elapsedMs)
{
    QString text = phasePercent(phase, percent);
    // Without bytes or time there is no rate to show; this also keeps bytesPerSecond above zero
    // for the division below.
    if (doneBytes <= 0 || elapsedMs <= 0)
        return text;
    // 65536 of 131072 bytes after 8000 ms make 8192 bytes per second, shown as 8.0 KiB/s with 8
    // seconds left.
    const double bytesPerSecond = static_cast<double>(doneBytes) * kMsPerSecond / elapsedMs;
    text += kSeparator + QStringLiteral("%1 KiB/s").arg(bytesPerSecond / kBytesPerKiB, 0, 'f', 1);
    const qint64 left = std::max<qint64>(0, totalBytes - doneBytes);
    // Adding 0.5 makes the cast round to the nearest second instead of down.
    const auto seconds = static_cast<qint64>(static_cast<double>(left) / bytesPerSecond + 0.5);
    text += kSeparator + TimeText::minutesSeconds(seconds) + QStringLiteral(" left");
    return text;
}

QString retry(const QString &phase, int percent, const TransferRetry &retry)
{
    return phasePercent(phase, percent) + kSeparator +
           QStringLiteral("block %1, attempt %2 of %3")
               .arg(HexText::address(retry.block))
               .arg(retry.attempt)
               .arg(retry.attemptsAllowed);
}

QString withFastOff(const QString &text)
{
    return text + kSeparator + QStringLiteral("standard acknowledgement wait");
}

QString figures(qint64 bytes, qint64 elapsedMs)
{
    const double seconds = static_cast<double>(elapsedMs) / kMsPerSecond;
    // 16384 bytes in 2000 ms read "16384 bytes in 2.00 s (8.0 KiB/s)"; with no time elapsed the
    // rate is given as 0.0 instead of dividing by zero.
    return QStringLiteral("%1 bytes in %2 s (%3 KiB/s)")
        .arg(bytes)
        .arg(seconds, 0, 'f', 2)
        .arg(seconds > 0 ? static_cast<double>(bytes) / kBytesPerKiB / seconds : 0.0, 0, 'f', 1);
}

} // namespace ProgressText
