#pragma once

#include "Simulator.h"

#include <cstdint>
#include <vector>

// Exit codes of sim_gateway.
namespace SimExit
{
constexpr int kDone = 0;
constexpr int kRunFailure = 1; // the line could not be opened or failed, a result not written
constexpr int kBadOptions = 2;
} // namespace SimExit

// Serves the simulator until a stop (StopRequest) or end of file on standard input: on a
// pseudo-terminal of its own (POSIX systems only), or on an existing serial port
// (options.portName). Prints the line's name as the first line on standard output once it is
// open, writes --dump and --stats at the end, and returns the exit code.
int serveOnPseudoTerminal(const SimOptions &options, std::vector<std::uint8_t> memory);
int serveOnSerialPort(const SimOptions &options, std::vector<std::uint8_t> memory);

// Prints the line's name as the first line on standard output.
void announce(const char *lineName);

// Ends the program at end of file on standard input (StopRequest::raise), watched on a thread
// of its own. A program without standard input keeps running.
void watchStandardInput();

// Writes --dump and --stats; returns status, or kRunFailure after a message when one of them
// cannot be written.
int writeResults(const Simulator &simulator, const SimOptions &options, int status);
