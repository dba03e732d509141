#pragma once

#include "RunRecorder.h"
#include "update/HeadlessHost.h"
#include "update/SerialWorker.h"

#include <QString>

#include <cstdio>

class UpdateLog;
struct UpdateRequest;

namespace ConsoleUpdate
{
// The refusal of --console without any parameter.
inline const QString kNoParameters = QStringLiteral("no parameters: nothing to do (try --help)");
} // namespace ConsoleUpdate

// Prints "Ser_52813_Update: text" as one line to stream (standard error), at once; nothing
// for an empty text.
void printMessage(std::FILE *stream, const QString &text);

// The updater without a window, for scripts and production lines: the same sequence, codes
// and timings as the window (the start delay included). Progress goes to out (one updating
// line when out is a terminal, plain lines otherwise), the three final status lines to out,
// and the reason of a failure or stop to err. Returns the exit code (UpdateExit).
//
// A stop signal (StopSignals) stops the run as closing the window would: exit code 2. Once
// the run has ended, a stop changes nothing: the exit code is the run's result.
//
// makeWorker makes the boot-loader worker for the port: the real one over the serial port,
// or a test's. record: the events (then out should be standard error, the events taking
// standard output), the history and the label (RunRecorder).
int runConsoleUpdate(const UpdateRequest &request, UpdateLog *log, std::FILE *out, std::FILE *err,
                     bool outIsTerminal,
                     const HeadlessHost::WorkerFactory &makeWorker = startSerialWorker,
                     const RecordOptions &record = {});
