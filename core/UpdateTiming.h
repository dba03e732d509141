#pragma once

#include <QtGlobal>

// Timing of the update sequence, in milliseconds.
namespace UpdateTiming
{
constexpr int kPortOpenWait = 1200; // after the worker has been started
// The protection check looks at the word as soon as the worker has finished its read, and
// at the latest this long after starting it. A device that answers within the line time
// (about 25 ms at 115200 baud, plus a USB adapter's latency) always makes it; a device that
// does not answer at all is still caught, as the worker waits 500 ms for a reply.
constexpr int kProtectionWait = 300;
constexpr int kProtectionPoll = 5;     // how often the check looks at the worker while it waits
constexpr int kPause = 500;            // between the steps of a phase and before Finish
constexpr int kPumpStep = 10;          // WaitForTransfer: messages, then this sleep
constexpr int kProgressInterval = 100; // the progress timer T_Auto
// The longest a transfer may take before the sequence gives up on it. A whole firmware
// region moves in about 30 s at 115200 baud; the worker's own failure detection normally
// ends a broken transfer long before this.
constexpr qint64 kTransferTimeLimit = 10 * 60 * 1000;
} // namespace UpdateTiming
