// The simulator on an existing serial port, through the project's serial layer: one end of a
// virtual null-modem pair, or a USB adapter cabled to the updater's port.

#include "Serve.h"
#include "StopRequest.h"

#include "serial/QtSerialLink.h"

#include <QCoreApplication>

#include <cstdio>
#include <utility>

namespace
{
constexpr std::size_t kReadChunk = 512;

class PortOutput : public SimOutput
{
public:
    explicit PortOutput(SerialLink &link) : m_link(link) {}

    void writeAll(const char *data, std::size_t size) override
    {
        // What cannot leave within the link's write time is lost, as on a real line; a
        // failed port ends the main loop.
        if (!StopRequest::flag().load())
            m_link.write(data, size);
    }

private:
    SerialLink &m_link;
};
} // namespace

int serveOnSerialPort(const SimOptions &options, std::vector<std::uint8_t> memory)
{
    // The port's notifiers want an application object; its event loop never runs.
    int argc = 1;
    char programName[] = "sim_gateway";
    char *argv[] = {programName, nullptr};
    QCoreApplication application(argc, argv);

    const QString portName = QString::fromLocal8Bit(options.portName.c_str());
    QtSerialLink link;
    QString error;
    // 115200 baud, 8 data bits, no parity, 1 stop bit: the updater's settings.
    if (!link.open(portName, LineSettings{}, &error)) {
        std::fprintf(stderr, "sim_gateway: %s\n", error.toLocal8Bit().constData());
        return SimExit::kRunFailure;
    }
    PortOutput output(link);
    Simulator simulator(options, std::move(memory), output, StopRequest::flag());
    announce(options.portName.c_str());
    if (!options.ignoreStdin)
        watchStandardInput();

    int status = SimExit::kDone;
    char chunk[kReadChunk];
    while (!StopRequest::flag().load()) {
        const bool failed = link.waitForInput(Simulator::kStopPollMs) < 0;
        std::int64_t got = 0;
        while (!failed && (got = link.read(chunk, sizeof chunk)) > 0)
            simulator.receive(chunk, static_cast<std::size_t>(got));
        if (failed || got < 0) {
            std::fprintf(stderr, "sim_gateway: the port %s failed (adapter unplugged?)\n",
                         options.portName.c_str());
            status = SimExit::kRunFailure;
            break;
        }
    }
    link.close();
    return writeResults(simulator, options, status);
}
