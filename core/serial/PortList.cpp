/*
 * Builds the list of serial ports to choose from: those named on the command line first, then COM1
 * to COM10 on Windows, then the others the system reports. The first mention of a name sets its
 * place and spelling.
 */
#include "serial/PortList.h"

#include <algorithm>

namespace
{
// The ports every Windows machine is offered, whether present or not.
constexpr int kFirstFixedComPort = 1;
constexpr int kLastFixedComPort = 10;

#ifdef Q_OS_WIN
constexpr bool kFixedComPorts = true;
#else
constexpr bool kFixedComPorts = false;
#endif
} // namespace

QList<PortEntry> offeredPorts(const QStringList &commandLinePorts)
{
    return offeredPorts(commandLinePorts, systemPorts(), kFixedComPorts);
}

QList<PortEntry> offeredPorts(const QStringList &commandLinePorts, const QList<PortEntry> &reported,
                              bool fixedComPorts)
{
    // With the fixed ports on, "com3" and "COM3" are one port; otherwise names differing in case
    // are separate.
    const Qt::CaseSensitivity names = fixedComPorts ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto find = [names](const QList<PortEntry> &ports, const QString &name) {
        return std::find_if(ports.cbegin(), ports.cend(), [&](const PortEntry &port) {
            return port.name.compare(name, names) == 0;
        });
    };
    QList<PortEntry> ports;
    const auto add = [&](const QString &name) {
        if (name.isEmpty() || find(ports, name) != ports.cend())
            return;
        // The description comes from the reported list even when the name came from elsewhere. A
        // port the system doesn't report is still offered, with no description.
        const auto known = find(reported, name);
        ports.append({name, known != reported.cend() ? known->description : QString()});
    };
    for (const QString &name : commandLinePorts)
        add(name);
    if (fixedComPorts) {
        for (int number = kFirstFixedComPort; number <= kLastFixedComPort; ++number)
            add(QStringLiteral("COM%1").arg(number));
    }
    // USB adapters often get higher numbers.
    for (const PortEntry &port : reported)
        add(port.name);
    return ports;
}
