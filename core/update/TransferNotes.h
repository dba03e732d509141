#pragma once

#include "bootloader/BootWorker.h"

#include <QString>

// What a run says about its faster transfers (--fast, --changed-only) besides their status:
// the fast acknowledgement given up, and the blocks a changed-only write wrote and skipped.
namespace TransferNotes
{

// A note of the transfer, as the host is told it (UpdateHost::transferNote).
struct Note {
    enum class Kind { FastFallback, BlockCounts };
    Kind kind = Kind::FastFallback;
    QString phase;                     // "Writing firmware", ...
    QString text;                      // as the log and the bar say it
    BootLoader::FastFallback fallback; // FastFallback
    BootLoader::BlockCounts counts;    // BlockCounts: of this phase
};

// "Fast transfer off from block 0x004080 on: its reply "02 NAK." was not one acknowledgement
// alone; the rest of the run waits for the line to go quiet after each acknowledgement."
QString fastFallback(const BootLoader::FastFallback &fallback);
// "firmware: 3 blocks written, 1021 already right"
QString blockCounts(const QString &regionName, const BootLoader::BlockCounts &counts);
// The whole run's: "3 blocks written, 1149 already right".
QString runBlockCounts(const BootLoader::BlockCounts &counts);

} // namespace TransferNotes
