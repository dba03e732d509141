#pragma once

#include <QList>
#include <QString>

#include <memory>

class QSerialPort;

// A serial port as the system reports it: the name to open (and to hand to the updater) and
// the system's description of the device behind it, empty when it has none.
struct PortEntry {
    QString name;        // Windows: "COM3"; elsewhere the full device path, "/dev/ttyUSB0"
    QString description; // e.g. "FT232R USB UART"
};

// The ports the system reports, each once, in the system's order.
QList<PortEntry> systemPorts();

// Test-opens a port the way the Update Device wizard checks it: exclusive use, 9600 baud,
// 8 data bits, no parity, 1 stop bit, then DTR raised (a pseudo-terminal's refusal counts as
// done, see raiseDtr). A port that opened stays open, with DTR raised, until close() or the
// probe's end, so the user can see the device react.
class PortProbe
{
public:
    PortProbe();
    ~PortProbe();
    PortProbe(const PortProbe &) = delete;
    PortProbe &operator=(const PortProbe &) = delete;

    // Closes any open port first. Returns false when the port cannot be opened or refuses
    // DTR; reason then says in plain words why and what to do (it names the port).
    bool open(const QString &portName, QString *reason = nullptr);
    // Closing a port that is not open does nothing.
    void close();
    bool isOpen() const;

private:
    std::unique_ptr<QSerialPort> m_port;
};
