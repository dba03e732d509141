#include "serial/SerialPorts.h"

#include <QFileInfo>
#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

#ifdef Q_OS_UNIX
// The device node behind a port name ("ttyUSB0" or "/dev/ttyUSB0").
QString deviceNode(const QSerialPort &port)
{
    // Qt keeps "/dev/ttyUSB0" as "ttyUSB0" and any other absolute path as it is.
    const QString name = port.portName();
    return name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

bool isCharacterDevice(const QString &path)
{
    struct stat info {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool mayReadAndWrite(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}
#endif

} // namespace

PortProblem classifyOpenError(const QSerialPort &port)
{
    switch (port.error()) {
    case QSerialPort::NoError:
        return PortProblem::None;
    case QSerialPort::DeviceNotFoundError:
        return PortProblem::NotFound;
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
        // A lock file held by another program and a device node we may not open both come
        // back as PermissionError; the node's access bits tell them apart.
        return mayReadAndWrite(deviceNode(port)) ? PortProblem::Busy
                                                 : PortProblem::PermissionDenied;
#else
        // Windows answers "access denied" for a COM port that another program has open.
        return PortProblem::Busy;
#endif
    default:
        break;
    }
#ifdef Q_OS_UNIX
    const QString node = deviceNode(port);
    if (!QFileInfo::exists(node))
        return PortProblem::NotFound;
    if (!isCharacterDevice(node) || port.error() == QSerialPort::UnsupportedOperationError ||
        port.error() == QSerialPort::UnknownError)
        return PortProblem::NotSerial;
#endif
    return PortProblem::Other;
}

QString describePortProblem(PortProblem problem, const QString &portName, const QString &systemText)
{
    switch (problem) {
    case PortProblem::None:
        return QString();
    case PortProblem::NotFound:
        return QStringLiteral("%1 does not exist: check the port name and that the adapter "
                              "is plugged in.")
            .arg(portName);
    case PortProblem::Busy:
        return QStringLiteral("%1 is in use by another program: close that program, then try "
                              "again.")
            .arg(portName);
    case PortProblem::PermissionDenied:
#ifdef Q_OS_LINUX
        return QStringLiteral("Permission denied on %1: add the user to the dialout group "
                              "(sudo usermod -aG dialout $USER), then log in again.")
            .arg(portName);
#else
        return QStringLiteral("Permission denied on %1: ask the administrator for access to "
                              "the port.")
            .arg(portName);
#endif
    case PortProblem::NotSerial:
        return QStringLiteral("%1 is not a serial port: choose the gateway's COM port.")
            .arg(portName);
    case PortProblem::Other:
        break;
    }
    if (systemText.isEmpty())
        return QStringLiteral("%1 cannot be opened.").arg(portName);
    return QStringLiteral("%1 cannot be opened: %2.").arg(portName, systemText);
}

QString describeOpenError(const QSerialPort &port, const QString &shownName)
{
    return describePortProblem(classifyOpenError(port),
                               shownName.isEmpty() ? port.portName() : shownName,
                               port.errorString());
}
