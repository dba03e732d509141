#include "serial/QtSerialLink.h"

#include "serial/SerialLines.h"
#include "serial/SerialPorts.h"

#include <QElapsedTimer>
#include <QEventLoop>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#endif

QtSerialLink::QtSerialLink()
    // QSerialPort makes socket notifiers as it opens and writes; a thread without an event
    // dispatcher warns about each of them. A QEventLoop object gives the thread one; it is
    // never run, the port is used through its blocking calls only.
    : m_dispatcherHolder(std::make_unique<QEventLoop>())
{
}

QtSerialLink::~QtSerialLink()
{
    close();
}

bool QtSerialLink::open(const QString &portName, const LineSettings &settings, QString *error)
{
    close();
    m_failed = false;
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(portName);
    const bool configured =
        port->setBaudRate(settings.baudRate) &&
        port->setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits)) &&
        port->setParity(QSerialPort::NoParity) &&
        port->setStopBits(static_cast<QSerialPort::StopBits>(settings.stopBits)) &&
        port->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured || !port->open(QIODevice::ReadWrite)) {
        // Plain words: missing, in use, permission denied, not a serial port.
        if (error)
            *error = describeOpenError(*port, portName);
        return false;
    }
    port->setReadBufferSize(settings.inputQueueSize);
    // RTS stays low; a pseudo-terminal has no such line, which is fine here.
    if (!port->setRequestToSend(false))
        port->clearError();
    m_port = std::move(port);
    return true;
}

bool QtSerialLink::setDtr(QString *error)
{
    if (!isOpen()) {
        if (error)
            *error = QStringLiteral("The port is not open");
        return false;
    }
    return raiseDtr(*m_port, error);
}

void QtSerialLink::purgeOutput()
{
    if (isOpen() && !m_port->clear(QSerialPort::Output))
        checkFailure();
}

void QtSerialLink::purgeInput()
{
    if (isOpen() && !m_port->clear(QSerialPort::Input))
        checkFailure();
}

bool QtSerialLink::write(const char *data, std::size_t size, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!isOpen())
        return fail(QStringLiteral("the port is not open"));
    const auto wanted = static_cast<qint64>(size);
    if (m_port->write(data, wanted) != wanted) {
        checkFailure();
        return fail(m_port->errorString());
    }
    QElapsedTimer timer;
    timer.start();
    while (m_port->bytesToWrite() > 0) {
        const qint64 left = kWriteTimeoutMs - timer.elapsed();
        if (left <= 0 || !m_port->waitForBytesWritten(static_cast<int>(left))) {
            checkFailure();
            // A timeout leaves Qt's error as it was: say what happened instead.
            return fail(
                m_port->error() != QSerialPort::NoError &&
                        m_port->error() != QSerialPort::TimeoutError
                    ? m_port->errorString()
                    : QStringLiteral("the bytes did not leave within %1 ms").arg(kWriteTimeoutMs));
        }
    }
    return true;
}

std::int64_t QtSerialLink::bytesWaiting()
{
    if (!isOpen())
        return -1;
    fetchWaiting();
    if (m_failed)
        return -1;
    return m_port->bytesAvailable();
}

std::int64_t QtSerialLink::read(char *data, std::size_t maxSize)
{
    if (!isOpen())
        return -1;
    fetchWaiting();
    if (m_failed)
        return -1;
    const qint64 got = m_port->read(data, static_cast<qint64>(maxSize));
    if (got < 0)
        checkFailure();
    return m_failed ? -1 : got;
}

int QtSerialLink::waitForInput(int timeoutMs)
{
    if (!isOpen())
        return -1;
    QElapsedTimer timer;
    timer.start();
#ifdef Q_OS_UNIX
    // Everything the driver had is already in the port's buffer (fetchWaiting), so readable
    // means new characters. QSerialPort::waitForReadyRead would not wait while its buffer
    // holds unread characters.
    pollfd watched{};
    watched.fd = m_port->handle();
    watched.events = POLLIN;
    int ready = 0;
    do {
        const auto left = static_cast<int>(qMax<qint64>(0, timeoutMs - timer.elapsed()));
        ready = ::poll(&watched, 1, left);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0)
        fetchWaiting();
#else
    if (!m_port->waitForReadyRead(timeoutMs))
        checkFailure();
#endif
    if (m_failed)
        return -1;
    return static_cast<int>(timer.elapsed());
}

void QtSerialLink::close()
{
    if (m_port && m_port->isOpen())
        m_port->close();
    m_port.reset();
}

void QtSerialLink::fetchWaiting()
{
    // Without a running event loop the port reads from the driver only inside its wait
    // calls; a zero wait moves whatever has arrived into its buffer.
    if (!m_port->waitForReadyRead(0))
        checkFailure();
}

bool QtSerialLink::checkFailure()
{
    const QSerialPort::SerialPortError code = m_port->error();
    if (code == QSerialPort::NoError)
        return false;
    if (code == QSerialPort::TimeoutError) {
        m_port->clearError();
        return false;
    }
    // The device has gone away or refuses for good (a vanished adapter, a closed
    // pseudo-terminal): no later operation can succeed.
    m_failed = true;
    m_port->close();
    return true;
}
