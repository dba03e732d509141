#include "PortFinder.h"

#include "ConsoleUpdate.h"
#include "PortProbe.h"
#include "RunEvents.h"
#include "RunFacts.h"
#include "UpdaterCommand.h"

namespace
{
void printLine(std::FILE *stream, const QString &line)
{
    // Flushed line by line, so a reader of a pipe sees a found port while later ones are still
    // being asked.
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
} // namespace

int runFind(const QStringList &ports, std::FILE *out, std::FILE *err, EventStream *events,
            const FindOptions &how)
{
    const bool named = !ports.isEmpty();
    const QStringList asked = named ? ports : (how.ports ? how.ports() : systemPortNames());
    if (asked.isEmpty()) {
        printMessage(err, QStringLiteral("No serial port found on this system. Plug the adapter "
                                         "in, or name the port: --find PORT"));
        return UpdateExit::kFailed;
    }
    int answered = 0;
    for (const QString &port : asked) {
        if (how.stopped && how.stopped())
            return UpdateExit::kStopped;
        const ProbeResult result =
            how.probe ? how.probe(port, kFindReplyLimit) : probeDevice(port, kFindReplyLimit);
        if (result.outcome == ProbeResult::Outcome::Answered) {
            ++answered;
            printLine(out, QStringLiteral("%1: a gateway answers (protection word %2)")
                               .arg(port, protectionWordText(result.protectionWord)));
            if (events)
                events->found(port, result.protectionWord);
        } else if (named) {
            printMessage(err, result.reason);
        }
    }
    if (answered > 0)
        return UpdateExit::kSucceeded;
    printMessage(err, named ? QStringLiteral("No gateway answered on the ports named.")
                            : QStringLiteral("No gateway answered on any of the %1 serial ports "
                                             "(%2). Check the cable and that the gateway is in "
                                             "its boot loader.")
                                  .arg(asked.size())
                                  .arg(asked.join(QStringLiteral(", "))));
    return UpdateExit::kFailed;
}
