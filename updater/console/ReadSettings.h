#pragma once

#include "RunRecorder.h"
#include "update/HeadlessHost.h"
#include "update/SerialWorker.h"

#include <QString>

#include <cstdio>

class UpdateLog;
struct UpdateRequest;

// The updater's --read-settings, always without a window: checks the device as an update
// does, reads the first block of its project region and decodes the parameter image
// (DecodeParamImage). On success out gets exactly six lines
//
//     PROFI_ID=20
//     PROFI_BAUD=10
//     PROFI_NB_IN=20
//     PROFI_NB_OUT=20
//     DNET_DEV_ID=10
//     DNET_BAUD=2
//
// in decimal, then the settings in plain words (describeCommSettings). With pargenFile the
// settings are also written there as a new pargen.xml, as the Set Communication dialog saves
// it; an existing file is never replaced. Nothing else goes to out, so a caller may read it;
// the reason of a failure goes to *reason (and the log) for the caller to print. Returns the
// exit code: 0, 1 (the device could not be read, holds no settings, or the file could not be
// written), 2 stopped (a stop signal before the read has returned, as for an update).
//
// makeWorker makes the boot-loader worker for the port: the real one, or a test's. record:
// the events, the history and the label (RunRecorder); with events out should be standard
// error, the events taking standard output.
int runReadSettings(const UpdateRequest &request, const QString &pargenFile, UpdateLog *log,
                    std::FILE *out, QString *reason,
                    const HeadlessHost::WorkerFactory &makeWorker = startSerialWorker,
                    const RecordOptions &record = {});
