#pragma once

// Plain C++ (no Qt): the console companion, which links no Qt, takes its exit codes from
// here too.

// The updater's exit codes, for scripts and for the configurator's console runs.
namespace UpdateExit
{
constexpr int kSucceeded = 0; // every requested phase ended "OK" (or nothing was asked)
constexpr int kFailed = 1;    // a phase or the device check failed
constexpr int kStopped = 2;   // the user stopped the update, or closed before it began
constexpr int kRefused = 3;   // the command line was refused: a bad option, or nothing to do
// The console companion (Ser_52813_Update.com) could not start the updater: no
// Ser_52813_Update.exe beside it, or one that does not start. The updater never ends so.
constexpr int kNotStarted = 4;

// The program's exit code once a run has returned, from the run's own exit code: a stop asked
// for before the run returned counts (kStopped), also one that the run ended without acting
// on; a stop asked for later (the window stays open with the result, the port is being
// released) leaves the run's code. A run that never began because of a stop has
// stopBeforeReturn set; a stop that came once the device was written and verified does not
// set it (the work is done: UpdateSequence::complete()).
constexpr int ofFinishedRun(bool stopBeforeReturn, int runExitCode)
{
    return stopBeforeReturn ? kStopped : runExitCode;
}
} // namespace UpdateExit
