#pragma once

#include "bootloader/BootWorker.h"

#include <cstdint>

// A block of the transfer is being tried again: an event of the transfer, told to the host
// (UpdateHost::showRetry) for as long as the bar shows it.
struct TransferRetry {
    std::uint32_t block = 0;          // the device address of the block
    std::int32_t attempt = 0;         // the attempt under way, 2 to attemptsAllowed
    std::int32_t attemptsAllowed = 0; // attempts on one block before the transfer is given up
    // Why the last attempt on the block failed; None while the worker has not told it yet.
    BootLoader::ReplyProblem cause = BootLoader::ReplyProblem::None;
};
