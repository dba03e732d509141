#include "ConsoleUpdate.h"

#include "StopSignals.h"
#include "command/UpdaterCommand.h"
#include "update/HeadlessHost.h"
#include "update/SerialWorker.h"
#include "update/UpdateLog.h"
#include "update/UpdateSequence.h"

#include <QString>
#include <QStringList>

#include <utility>

namespace
{
constexpr int kPercentStep = 10;      // plain output: one progress line per this many percent
const char kClearLine[] = "\r\x1b[K"; // back to the line's start, and clear it

// Prints what the host is told, on one updating line or as plain lines.
class ConsolePrinter
{
public:
    ConsolePrinter(std::FILE *out, bool terminal) : m_out(out), m_terminal(terminal) {}

    void status(const QStringList &lines)
    {
        m_status = QStringList{StatusCaption::line(StatusCaption::kInit, lines.value(0)),
                               StatusCaption::line(StatusCaption::kFirmware, lines.value(1)),
                               StatusCaption::line(StatusCaption::kProject, lines.value(2))}
                       .join(QStringLiteral(" | "));
        if (m_terminal)
            redraw();
        else
            printLine(m_status);
    }

    // The next progress text is a retry's.
    void retry() { m_retryNext = true; }

    void progress(int percent, const QString &text)
    {
        const bool retry = std::exchange(m_retryNext, false);
        m_progress = text;
        if (m_terminal) {
            redraw();
            return;
        }
        if (text.isEmpty())
            return;
        // Plain lines: every tenth, and each retry as it shows.
        const int step = percent / kPercentStep;
        if (text != m_lastPrinted && (step != m_lastStep || retry)) {
            m_lastStep = step;
            printLine(text);
        }
    }

    // A note of the transfer, on a line of its own.
    void note(const QString &text)
    {
        if (m_terminal && m_drawn)
            std::fputc('\n', m_out);
        m_drawn = false;
        printLine(text);
    }

    // Ends the updating line, so that what follows starts on its own line.
    void finish()
    {
        if (m_terminal && m_drawn) {
            std::fputc('\n', m_out);
            std::fflush(m_out);
        }
    }

private:
    void redraw()
    {
        const QString line = m_progress.isEmpty() ? m_status : m_progress;
        std::fputs(kClearLine, m_out);
        std::fputs(line.toLocal8Bit().constData(), m_out);
        std::fflush(m_out);
        m_drawn = true;
    }

    void printLine(const QString &line)
    {
        m_lastPrinted = line;
        std::fprintf(m_out, "%s\n", line.toLocal8Bit().constData());
        std::fflush(m_out);
    }

    std::FILE *m_out;
    bool m_terminal;
    bool m_drawn = false;
    QString m_status;
    QString m_progress;
    QString m_lastPrinted;
    int m_lastStep = -1;
    bool m_retryNext = false;
};

} // namespace

void printMessage(std::FILE *stream, const QString &text)
{
    if (text.isEmpty())
        return;
    const QString line = UpdaterCommand::kUpdaterBaseName + QStringLiteral(": ") + text;
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

int runConsoleUpdate(const UpdateRequest &asked, UpdateLog *log, std::FILE *out, std::FILE *err,
                     bool outIsTerminal, const HeadlessHost::WorkerFactory &makeWorker,
                     const RecordOptions &record)
{
    if (asked.parameterCount == 0 || !asked.hasWork()) {
        const QString why =
            asked.parameterCount == 0 ? ConsoleUpdate::kNoParameters : UpdaterCommand::kRefusal;
        printMessage(err, why);
        if (log)
            log->write(QStringLiteral("Refused: ") + why);
        return UpdateExit::kRefused;
    }

    // Read once, here unless the caller has: the record and the sequence share these bytes.
    UpdateRequest request = asked;
    loadImages(&request);

    HeadlessHost host(makeWorker);
    host.stopCheck = [] { return StopSignals::raised(); };
    ConsolePrinter printer(out, outIsTerminal);
    RunRecorder recorder(request, record, log, err);
    const UpdateSequence *running = nullptr;
    host.onStatus = [&](const QStringList &lines) {
        printer.status(lines);
        if (running)
            recorder.takeDevice(*running);
        recorder.status(lines);
    };
    host.onRetry = [&](const TransferRetry &retry) {
        printer.retry();
        recorder.retry(retry);
    };
    host.onProgress = [&](int percent, const QString &text) {
        printer.progress(percent, text);
        if (running)
            recorder.progress(*running, percent, text);
    };
    host.onNote = [&](const TransferNotes::Note &note) {
        printer.note(note.text);
        recorder.note(note);
    };
    recorder.begin();

    int exitCode = UpdateExit::kStopped;
    QStringList lines;
    QString reason;
    {
        UpdateSequence sequence(host, request);
        running = &sequence;
        host.setSequence(&sequence);
        sequence.setLog(log);
        host.block(UpdateTiming::kStartDelay); // the window's start timer
        if (!host.stopRequested()) {
            sequence.RunAutoUpdate();
            // A stop counts until the update returns, even one it ended without acting on;
            // a later one (while the port is released) leaves the update's result.
            exitCode = UpdateExit::ofFinishedRun(host.stopRequested() && !sequence.complete(),
                                                 sequence.exitCode());
            reason = sequence.reason();
        } else {
            reason = UpdateSequence::kStoppedBeforeBegin;
            if (log)
                log->write(QStringLiteral("Reason: ") + reason);
        }
        lines = sequence.statusLines();
        recorder.takeDevice(sequence);
        running = nullptr;
        host.setSequence(nullptr);
    } // the worker stops and releases the port here

    printer.finish();
    for (const QString &line : std::as_const(lines))
        std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
    std::fflush(out);
    printMessage(err, reason);
    recorder.finish(exitCode, lines, reason);
    return exitCode;
}
