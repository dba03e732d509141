#pragma once

#include <QString>

#include <cstdint>

struct TransferRetry;

// The texts of the progress bar and of the log line that ends a transfer.
namespace ProgressText
{

// Progress in percent for a transfer at current between start and end: 0 when either
// distance is 0, never above 100.
int percent(std::uint32_t start, std::uint32_t end, std::uint32_t current);

// "Writing firmware 42 % · 3.4 KiB/s · 0:21 left" from the bytes done of total after
// elapsedMs; without a speed while nothing is done yet.
QString text(const QString &phase, int percent, qint64 doneBytes, qint64 totalBytes,
             qint64 elapsedMs);

// "Writing firmware 42 % · block 0x004000, attempt 2 of 3" while a block is tried again.
QString retry(const QString &phase, int percent, const TransferRetry &retry);

// text, then " · standard acknowledgement wait": the bar for the rest of a run whose fast
// acknowledgement was given up.
QString withFastOff(const QString &text);

// "4096 bytes in 1.25 s (3.2 KiB/s)": what a transfer moved in elapsedMs.
QString figures(qint64 bytes, qint64 elapsedMs);

} // namespace ProgressText
