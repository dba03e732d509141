/*
 * Asks a list of serial ports, one after the other, whether a gateway answers, and turns the
 * answers into printed lines, events and an exit code. runFind walks the ports and hands each to
 * probeWithin, which runs the probe on a detached thread and waits for its result, a stop or the
 * time limit. The two sides share a ProbeRun, held by shared_ptr, so a probe left behind still has
 * valid memory to write its late result to.
 */
#include "PortFinder.h"

#include "ConsoleUpdate.h"
#include "base/HexText.h"
#include "command/UpdaterCommand.h"
#include "record/RunEvents.h"
#include "record/RunFacts.h"
#include "serial/PortProbe.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
const QString kFindStopped =
    QStringLiteral("Stopped: the search was broken off before every port was asked.");
// How often a waiting search looks at the stop request.
constexpr std::chrono::milliseconds kStopPoll{50};

// Flushes after each line, so that a reader on a pipe sees a port as soon as it has answered and
// not when the search ends.
void printLine(std::FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

QStringList systemPortNames()
{
    QStringList names;
    for (const PortEntry &entry : systemPorts())
        names << entry.name;
    return names;
}

// One probe on a thread of its own, so that a port whose open blocks cannot hold the search.
// The state is shared with the thread, which may outlive the search.
struct ProbeRun {
    std::mutex mutex;
    std::condition_variable done;
    // mutex guards finished and result, and done signals that both are set. cancel is atomic
    // because the probe reads it while running without the mutex.
    bool finished = false;
    ProbeResult result;
    std::atomic<bool> cancel{false};
};

enum class Ended { Done, TimedOut, Stopped };

// Hands the shared state back through run before the thread starts. Only after Ended::Done does
// run hold a result to read; on the two other endings the thread may still be about to write it.
Ended probeWithin(const QString &port, const FindOptions &how, std::shared_ptr<ProbeRun> *run)
{
    auto state = std::make_shared<ProbeRun>();
    *run = state;
    const FindOptions::Probe probe =
        how.probe
            ? how.probe
            : [](const QString &name, std::chrono::milliseconds limit,
                 const std::atomic<bool> *cancel) { return probeDevice(name, limit, cancel); };
    // A copy of the name's characters, not of the shared text: the thread may end after the
    // search, and the last release of a text shared with the caller would then be the
    // thread's, unordered with the caller's own.
    const QString ownName(port.constData(), port.size());
    std::thread([state, probe, ownName] {
        // The probe runs without the mutex. Holding it here would block the waiting search, which
        // could then see neither a stop nor its deadline.
        ProbeResult result = probe(ownName, kFindReplyLimit, &state->cancel);
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->result = std::move(result);
        state->finished = true;
        state->done.notify_all();
    }).detach();

    const auto deadline = std::chrono::steady_clock::now() + how.portLimit;
    std::unique_lock<std::mutex> lock(state->mutex);
    // finished is tested first, so a result that is in when the loop wakes counts even if the
    // deadline has passed or a stop was raised meanwhile.
    while (!state->finished) {
        if (how.stopped && how.stopped()) {
            state->cancel = true;
            return Ended::Stopped;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            state->cancel = true;
            return Ended::TimedOut;
        }
        // Gives the mutex up while waiting, so the thread can store its result. The wait is the
        // shorter of the poll step and the time left: with 20 ms to go it waits 20 ms, not 50.
        state->done.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(kStopPoll, deadline - now));
    }
    return Ended::Done;
}
} // namespace

FindOutcome runFind(const QStringList &ports, std::FILE *out, std::FILE *err, EventStream *events,
                    const FindOptions &how)
{
    FindOutcome outcome;
    const bool named = !ports.isEmpty();
    const QStringList asked = named ? ports : (how.ports ? how.ports() : systemPortNames());
    if (asked.isEmpty()) {
        printMessage(err, QStringLiteral("No serial port found on this system. Plug the adapter "
                                         "in, or name the port: --find PORT"));
        outcome.exitCode = UpdateExit::kFailed;
        return outcome;
    }
    int answered = 0;
    // Ends the search as stopped even when earlier ports have answered; their lines and events are
    // already out.
    const auto stopped = [&] {
        printMessage(err, kFindStopped);
        outcome.exitCode = UpdateExit::kStopped;
        return outcome;
    };
    for (const QString &port : asked) {
        if (how.stopped && how.stopped())
            return stopped();
        std::shared_ptr<ProbeRun> run;
        const Ended ended = probeWithin(port, how, &run);
        if (ended == Ended::Stopped) {
            ++outcome.abandoned; // it ends at its next look at the cancel, or never
            return stopped();
        }
        if (ended == Ended::TimedOut) {
            ++outcome.abandoned;
            // Printed for listed and named ports alike, unlike the reason of a failed probe below.
            // The limit is shown in seconds with its fraction: 1500 ms reads as 1.5.
            printMessage(err, QStringLiteral("The port %1 did not open and answer within %2 s; "
                                             "it is taken as not answering (a driver or a "
                                             "Bluetooth port that hangs?).")
                                  .arg(port)
                                  .arg(std::chrono::duration<double>(how.portLimit).count()));
            continue;
        }
        // Read without the mutex: Ended::Done means finished was seen under it, and the thread
        // does not touch result after setting finished.
        const ProbeResult &result = run->result;
        if (result.outcome == ProbeResult::Outcome::Answered) {
            ++answered;
            printLine(out, QStringLiteral("%1: a gateway answers (protection word %2)")
                               .arg(port, HexText::word(result.protectionWord)));
            if (events)
                events->found(port, result.protectionWord);
        } else if (named) {
            printMessage(err, result.reason);
        }
    }
    // One answer is enough for success, whatever the other ports did; abandoned may still be above
    // zero here.
    if (answered > 0) {
        outcome.exitCode = UpdateExit::kSucceeded;
        return outcome;
    }
    printMessage(err, named ? QStringLiteral("No gateway answered on the ports named.")
                            : QStringLiteral("No gateway answered on any of the %1 serial ports "
                                             "(%2). Check the cable and that the gateway is in "
                                             "its boot loader.")
                                  .arg(asked.size())
                                  .arg(asked.join(QStringLiteral(", "))));
    outcome.exitCode = UpdateExit::kFailed;
    return outcome;
}
