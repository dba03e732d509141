#include "serial/PortProbe.h"

#include "serial/SerialLines.h"
#include "serial/SerialPorts.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>

namespace
{
// Line settings of the test; the boot loader's own speed is the updater's business.
constexpr qint32 kTestBaudRate = QSerialPort::Baud9600;
} // namespace

QList<PortEntry> systemPorts()
{
    QList<PortEntry> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        const QString name = info.portName();
#else
        const QString name = info.systemLocation();
#endif
        const bool known =
            std::any_of(ports.cbegin(), ports.cend(),
                        [&name](const PortEntry &port) { return port.name == name; });
        if (!known)
            ports.append({name, info.description().trimmed()});
    }
    return ports;
}

PortProbe::PortProbe() : m_port(std::make_unique<QSerialPort>()) {}

PortProbe::~PortProbe() = default;

bool PortProbe::open(const QString &portName, QString *reason)
{
    close();
    m_port->setPortName(portName);
    m_port->setBaudRate(kTestBaudRate);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    // QSerialPort takes the port for exclusive use (lock file and TIOCEXCL, or no sharing
    // on Windows) and refuses anything that is not a serial device.
    if (!m_port->open(QIODevice::ReadWrite)) {
        if (reason)
            *reason =
                describePortProblem(classifyOpenError(*m_port), portName, m_port->errorString());
        return false;
    }
    QString dtrError;
    if (!raiseDtr(*m_port, &dtrError)) {
        if (reason)
            *reason = describePortProblem(
                PortProblem::Other, portName,
                QStringLiteral("the DTR line cannot be raised (%1)").arg(dtrError));
        close();
        return false;
    }
    return true;
}

void PortProbe::close()
{
    if (m_port->isOpen())
        m_port->close();
}

bool PortProbe::isOpen() const
{
    return m_port->isOpen();
}
