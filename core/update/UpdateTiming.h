#pragma once

#include "base/TimeLimits.h"

#include <QtGlobal>

// Timing of the update sequence, in milliseconds.
namespace UpdateTiming
{
constexpr int kStartDelay = 300; // from the program's start to the sequence (T_Avvio_Auto)
// The sequence goes on as soon as the worker has tried to open the port; this limit only
// guards against an open that never returns (it is then taken as not opened).
constexpr int kPortOpenLimit = static_cast<int>(PortOpenLimit::kUpdate.count());
constexpr int kPortOpenPoll = 5; // how often the sequence looks whether the open was tried
// The protection check takes the word once the worker's protection read has ended; the
// worker bounds its own wait for the reply (0.5 s), so this limit only guards against a
// worker that never returns to Idle.
constexpr int kProtectionWaitLimit = 3000;
constexpr int kProtectionPoll = 5;     // how often the check looks at the worker while it waits
constexpr int kPause = 500;            // between the steps of a phase and before Finish
constexpr int kPumpStep = 10;          // WaitForTransfer: messages, then this sleep
constexpr int kProgressInterval = 100; // the progress timer T_Auto
// The longest a transfer may take before the sequence gives up on it. A whole firmware
// region moves in about 30 s at 115200 baud; the worker's own failure detection normally
// ends a broken transfer long before this.
constexpr qint64 kTransferTimeLimit = 10 * 60 * 1000;
} // namespace UpdateTiming
