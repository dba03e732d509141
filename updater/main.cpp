#include "CommandLineRefusal.h"
#include "ConsoleUpdate.h"
#include "Look.h"
#include "PortFinder.h"
#include "Prompter.h"
#include "ReadSettings.h"
#include "RunRecorder.h"
#include "ServiceRequest.h"
#include "StopSignals.h"
#include "TFUpdate.h"
#include "UpdaterOptions.h"
#include "base/Version.h"
#include "command/ProjectLayout.h"
#include "command/UpdaterCommand.h"
#include "command/UpdaterOptionNames.h"
#include "platform/CommandLine.h"
#include "platform/Paths.h"
#include "project/Projects.h"
#include "project/Workspace.h"
#include "record/PlantConnection.h"
#include "record/PlantRecord.h"
#include "record/RunEvents.h"
#include "update/SerialWorker.h"
#include "update/UpdateLog.h"
#include "update/UpdateSequence.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace
{
#ifdef Q_OS_WIN
// True when the caller gave this standard handle: a file, a pipe, or a device other than a
// console (NUL). Such a handle keeps receiving what the program prints.
bool givenByCaller(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN && !GetConsoleMode(handle, &mode);
}

// A program built for the window subsystem gets no console of its own: standard output and
// error that the caller did not redirect go to the console it was started from, if any.
// Returns whether standard output is a console that can show the updating line.
bool attachParentConsole()
{
    const bool outputGiven = givenByCaller(STD_OUTPUT_HANDLE);
    const bool errorGiven = givenByCaller(STD_ERROR_HANDLE);
    if ((!outputGiven || !errorGiven) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!outputGiven)
            std::freopen("CONOUT$", "w", stdout);
        if (!errorGiven)
            std::freopen("CONOUT$", "w", stderr);
    }
    const auto output = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    DWORD mode = 0;
    return GetConsoleMode(output, &mode) &&
           SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
#endif

// Whether a window can be shown. Where the platform plugin finds no display (an X11 or
// Wayland session that is not there: a service, an ssh login) QApplication aborts the
// program, so the window mode asks first.
bool displayAvailable()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QString platform =
        qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0).trimmed();
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform == QLatin1String("xcb"))
        return x11;
    if (platform.startsWith(QLatin1String("wayland")))
        return wayland;
    return true; // offscreen, vnc, eglfs, ...: a plugin that needs no desktop session
#else
    return true;
#endif
}

const QString kNoDisplay = QStringLiteral("no display for the window (DISPLAY and WAYLAND_DISPLAY "
                                          "are not set): give --console to run without one");

// Opens the log: the one asked for, else the window mode's default, capped. A log that
// cannot be opened is reported and the update runs without it.
void openLog(UpdateLog &log, const UpdaterOptions &options, const UpdateRequest &request)
{
    if (!request.hasWork() && options.logFile.isEmpty())
        return;
    QString error;
    const bool asked = !options.logFile.isEmpty();
    if (asked) {
        if (!log.open(options.logFile, 0, &error))
            printMessage(stderr, error);
    } else if (!options.console && !options.readSettings) {
        if (!log.open(UpdateLog::defaultPath(), UpdateLog::kDefaultCapBytes, &error))
            printMessage(stderr, error);
    }
    log.write(QStringLiteral("%1 %2 started (%3 mode)")
                  .arg(UpdaterCommand::kUpdaterBaseName, TFUpdate::kVersion,
                       options.console ? QStringLiteral("console") : QStringLiteral("window")));
}
// --create-record-table and --send-pending: the plant record's jobs, without a port. Exit
// code 0 when done, 1 when the database could not be reached or refused (the reason on
// standard error).
int runPlantRecordJob(const UpdaterOptions &options)
{
    UpdateLog log;
    QString error;
    if (!options.logFile.isEmpty() && !log.open(options.logFile, 0, &error))
        printMessage(stderr, error);
    const auto failed = [&](const QString &why) {
        printMessage(stderr, why);
        log.write(why);
        return UpdateExit::kFailed;
    };
    const QString where = PlantConnection::describe(options.plantRecord);
    if (options.createRecordTable) {
        PlantRecord record(options.plantRecord);
        if (!record.createTable(&error))
            return failed(error);
        const QString done =
            QStringLiteral("The table device_runs is ready in the plant record (%1)").arg(where);
        printMessage(stdout, done);
        log.write(done);
        return UpdateExit::kSucceeded;
    }
    QString history = options.parameters.value(0);
    if (history.isEmpty()) {
        Workspace workspace;
        setUpFolders(workspace, QCoreApplication::applicationDirPath());
        RestoreLastProject(workspace);
        if (workspace.ProjectDir.isEmpty() || workspace.ProjectDir == workspace.ProjectsDir)
            return failed(QStringLiteral("No last project to send the pending rows of: give the "
                                         "history file (%1 --send-pending HISTORY)")
                              .arg(UpdaterOption::kPlantRecord + QStringLiteral(" CONNECTION")));
        history = joinPath(workspace.ProjectDir, ProjectLayout::kHistoryFileName);
    }
    const PlantSendOutcome outcome = PlantRecordSync::sendPending(options.plantRecord, history);
    for (const QString &warning : outcome.warnings) {
        printMessage(stderr, QStringLiteral("Warning: ") + warning);
        log.write(QStringLiteral("Warning: ") + warning);
    }
    const QString summary =
        QStringLiteral("Plant record (%1): %2 row(s) of %3 sent, %4 still pending")
            .arg(where)
            .arg(outcome.sent)
            .arg(nativePath(history))
            .arg(outcome.pending);
    printMessage(stdout, summary);
    log.write(summary);
    return outcome.reached && outcome.pending == 0 ? UpdateExit::kSucceeded : UpdateExit::kFailed;
}
} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_UNIX
    // A reader that closes its end of a pipe (--events ... | head -1) must not end the run:
    // a failed write to standard output is the stream's failure, seen where it is written.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef Q_OS_WIN
    // The classic rules of the platform's parameter reader, on the whole command line.
    const QStringList all = parametersOfCommandLine(QString::fromWCharArray(GetCommandLineW()));
#else
    // Taken before QApplication removes the arguments it knows as its own. All of them, empty
    // ones included: a parameter after an empty one would be ignored, so it is refused.
    QStringList all;
    for (int i = 1; i < argc; ++i)
        all.append(QString::fromLocal8Bit(argv[i]));
#endif
    const UpdaterOptions options = parseUpdaterOptions(all);
    QCoreApplication::setApplicationName(UpdaterCommand::kUpdaterBaseName);

    bool terminal = false;
    const bool textMode =
        options.textOnly || (!options.error.isEmpty() && !options.refusalInWindow);
#ifdef Q_OS_WIN
    if (textMode)
        terminal = attachParentConsole() && _isatty(_fileno(stdout));
#else
    terminal = textMode && ::isatty(STDOUT_FILENO);
#endif
    // With --events standard output carries the events alone; the text goes to standard
    // error as plain lines.
    std::FILE *const textOut = options.events ? stderr : stdout;
    if (options.events)
        terminal = false;

    // Shown in a box only where the window would have been; the Windows console is attached
    // for every other refusal.
    // The reason is printed before any window is tried; without a display it is all there is.
    const auto refuse = [&](const QString &reason, bool inWindow) {
        if (!inWindow || !displayAvailable())
            return refuseCommandLine(reason, stderr, nullptr);
        QApplication app(argc, argv);
        Look::applyApplicationLook();
        WidgetPrompter prompter(TFUpdate::kCaption);
        return refuseCommandLine(reason, stderr, &prompter);
    };
    if (!options.error.isEmpty())
        return refuse(options.error, options.refusalInWindow);
    if (options.help) {
        std::fputs(updaterUsage(UpdateLog::defaultPath()).toLocal8Bit().constData(), stdout);
        return UpdateExit::kSucceeded;
    }
    if (options.version) {
        const QString version =
            UpdaterCommand::kUpdaterBaseName + QLatin1Char(' ') + TFUpdate::kVersion;
        std::printf("%s", version.toLocal8Bit().constData());
        std::printf(" (build %s)", ProgramVersion::kText.toLatin1().constData());
        std::printf("\n");
        return UpdateExit::kSucceeded;
    }

    if (options.find) {
        QCoreApplication app(argc, argv);
        StopSignals stops;
        EventStream events(stdout);
        FindOptions how;
        how.stopped = [] { return StopSignals::raised(); };
        const FindOutcome found =
            runFind(options.parameters, textOut, stderr, options.events ? &events : nullptr, how);
        StopSignals::cleanedUp();
        if (found.abandoned > 0) {
            // A probe is still blocked in a port's open: end without waiting for it, and
            // without tearing down what it may still use.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(found.exitCode);
        }
        return found.exitCode;
    }

    if (options.createRecordTable || options.sendPending) {
        QCoreApplication app(argc, argv);
        return runPlantRecordJob(options);
    }

    // The service options' checks need no device: a refusal opens no port.
    UpdateRequest request;
    QString refusal;
    if (serviceRequest(options, &request, &refusal) != UpdateExit::kSucceeded)
        return refuse(refusal, !textMode);
    // A refused run makes nothing: these are decided before the log and its folders are made.
    if (request.parameterCount > 0 && !request.hasWork())
        return refuse(UpdaterCommand::kRefusal, !textMode);
    if (options.console && request.parameterCount == 0)
        return refuse(ConsoleUpdate::kNoParameters, false);
    if (!textMode && !displayAvailable())
        return refuse(kNoDisplay, false);
    // The images, read once before any port opens: the run writes, compares and records
    // these bytes.
    loadImages(&request);
    UpdateLog log;
    log.setFailureNotice([](const QString &why) { printMessage(stderr, why); });
    openLog(log, options, request);
    UpdateLog *usedLog = log.isOpen() ? &log : nullptr;
    RecordOptions record;
    record.events = options.events ? stdout : nullptr;
    record.historyPath = historyPathFor(request, options.historyFile);
    record.label = options.label;
    record.plantRecord = options.plantRecord;

    if (options.readSettings) {
        QCoreApplication app(argc, argv);
        StopSignals stops;
        QString reason;
        const int code = runReadSettings(request, options.pargenFile, usedLog, textOut, &reason,
                                         startSerialWorker, record);
        if (!reason.isEmpty())
            printMessage(stderr, reason);
        log.write(QStringLiteral("Exit code %1").arg(code));
        StopSignals::cleanedUp();
        return code;
    }

    if (options.console) {
        // No window, no display needed.
        QCoreApplication app(argc, argv);
        StopSignals stops;
        const int code = runConsoleUpdate(request, usedLog, textOut, stderr, terminal,
                                          startSerialWorker, record);
        log.write(QStringLiteral("Exit code %1").arg(code));
        StopSignals::cleanedUp();
        return code;
    }

    QApplication app(argc, argv);
    // Our own colours for every window and box, whatever the desktop's theme.
    Look::applyApplicationLook();
    StopSignals stops;
    WidgetPrompter prompter(TFUpdate::kCaption);
    TFUpdate window(prompter, request, startSerialWorker);
    window.setLog(usedLog);
    // The window's run keeps its history line too, written as soon as the run has ended; its
    // plant record row is sent once the window has closed.
    record.deferPlantRecord = true;
    RunRecorder recorder(request, record, usedLog, stderr);
    recorder.begin();
    QObject::connect(&window, &TFUpdate::updateFinished, &window, [&](int code) {
        if (const UpdateSequence *sequence = window.sequence()) {
            recorder.takeDevice(*sequence);
            recorder.finish(code, sequence->statusLines(), window.reason());
        }
    });
    window.setStopCheck([] { return StopSignals::raised(); });
    QObject::connect(&stops, &StopSignals::stopRequested, &window, &TFUpdate::requestStop);
    if (window.outcome() == TFUpdate::Outcome::Refused) {
        log.write(QStringLiteral("Refused: ") + UpdaterCommand::kRefusal);
        return window.exitCode();
    }
    window.show();
    QApplication::exec();
    if (!window.reason().isEmpty())
        printMessage(stderr, window.reason());
    recorder.sendPlantRecord();
    const int code = window.exitCode();
    log.write(QStringLiteral("Exit code %1").arg(code));
    StopSignals::cleanedUp();
    return code;
}
