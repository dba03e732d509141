/*
 * Runs an update sequence for the request without a window, takes the project block it has read
 * and decodes that into communication settings. runReadSettings opens and closes the record of the
 * run; readSettings in between drives the host and the sequence, prints the settings and saves
 * them when a file is named. Each way out of readSettings comes back to the one finish call, with
 * its exit code and *reason.
 */
#include "ReadSettings.h"

#include "StopSignals.h"
#include "project/CommChoices.h"
#include "project/CommSettings.h"
#include "project/ParamImage.h"
#include "update/HeadlessHost.h"
#include "update/SerialWorker.h"
#include "update/UpdateLog.h"
#include "update/UpdateSequence.h"

#include <QStringList>

namespace
{
const QString kStoppedAfterRead =
    QStringLiteral("Stopped; the settings read are not shown or saved. Nothing was written.");

int readSettings(const UpdateRequest &request, const QString &pargenFile, UpdateLog *log,
                 std::FILE *out, QString *reason, const HeadlessHost::WorkerFactory &makeWorker,
                 RunRecorder &recorder, QStringList *statusLines)
{
    const auto write = [&](const QString &text) {
        if (log)
            log->write(text);
    };
    HeadlessHost host(makeWorker);
    host.stopCheck = [] { return StopSignals::raised(); };
    const UpdateSequence *running = nullptr;
    host.onStatus = [&](const QStringList &lines) {
        // running is null until the sequence exists and again before it is destroyed, so a status
        // reported while the worker is being stopped does not reach into a sequence that is going
        // away.
        if (running)
            recorder.takeDevice(*running);
        recorder.status(lines);
    };
    QByteArray block;
    int exitCode = UpdateExit::kStopped;
    {
        UpdateSequence sequence(host, request);
        running = &sequence;
        host.setSequence(&sequence);
        sequence.setLog(log);
        sequence.RunAutoUpdate();
        // The stop request is passed on even if the sequence completed. runConsoleUpdate differs:
        // there a stop no longer counts once the sequence is complete.
        exitCode = UpdateExit::ofFinishedRun(host.stopRequested(), sequence.exitCode());
        *reason = sequence.reason();
        if (exitCode == UpdateExit::kStopped && reason->isEmpty()) {
            // The read had ended when the stop came: its settings are not shown.
            *reason = kStoppedAfterRead;
            write(QStringLiteral("Reason: ") + *reason);
        }
        // Block, status lines and device facts are copied out here because the sequence ends with
        // this scope, while decoding and the record need them later.
        block = sequence.projectBlock();
        *statusLines = sequence.statusLines();
        recorder.takeDevice(sequence);
        running = nullptr;
        host.setSequence(nullptr);
    } // the worker stops and releases the port here
    if (exitCode != UpdateExit::kSucceeded)
        return exitCode;

    CommSettings settings;
    if (!DecodeParamImage(block, &settings, reason)) {
        *reason += QStringLiteral("; port %1. A device gets its settings with a project's "
                                  "parameter image: update it with PW.")
                       .arg(request.portName);
        write(QStringLiteral("Reason: ") + *reason);
        return UpdateExit::kFailed;
    }
    QStringList lines;
    // The order of kCommElements is the order of the printed lines; each element names its member
    // of CommSettings through a member pointer.
    for (const CommElement &element : kCommElements)
        lines << QLatin1String(element.name) + QLatin1Char('=') + settings.*element.field;
    lines << describeCommSettings(settings);
    write(QStringLiteral("Settings of the device: ") + lines.join(QStringLiteral("; ")));
    for (const QString &line : std::as_const(lines))
        std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
    std::fflush(out);

    if (!pargenFile.isEmpty()) {
        // The settings have already gone to out by now, so a failed save returns kFailed with the
        // lines printed. A caller has to go by the exit code, not by the presence of output.
        if (!createCommSettings(settings, pargenFile, reason)) {
            write(QStringLiteral("Reason: ") + *reason);
            return UpdateExit::kFailed;
        }
        write(QStringLiteral("Settings saved as \"%1\"").arg(pargenFile));
    }
    return UpdateExit::kSucceeded;
}
} // namespace

int runReadSettings(const UpdateRequest &request, const QString &pargenFile, UpdateLog *log,
                    std::FILE *out, QString *reason, const HeadlessHost::WorkerFactory &makeWorker,
                    const RecordOptions &record)
{
    // Warnings of the recorder go to standard error, which keeps them out of the settings lines on
    // out.
    RunRecorder recorder(request, record, log, stderr);
    recorder.begin();
    QStringList statusLines;
    const int code =
        readSettings(request, pargenFile, log, out, reason, makeWorker, recorder, &statusLines);
    recorder.finish(code, statusLines, *reason);
    return code;
}
