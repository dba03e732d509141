#pragma once

#include <atomic>

// The request to end the simulator: SIGTERM and SIGINT on POSIX systems; Ctrl-C, Ctrl-Break
// and the console window's close on Windows.
namespace StopRequest
{

// Installs the handlers; false with a message on standard error.
bool install();

// Set once a stop has been asked for; never cleared.
const std::atomic<bool> &flag();

// Sets the flag as a signal would (end of file on standard input).
void raise();

// POSIX: a descriptor that becomes readable once a stop has been asked for, for poll();
// -1 elsewhere.
int wakeDescriptor();

// Windows: the console's close ends the process as soon as its handler returns; the handler
// waits (at most kCloseGraceMs) until this is called, so that the dump is written first.
void finished();

constexpr int kCloseGraceMs = 4000;

} // namespace StopRequest
