#pragma once

#include "bootloader/SerialLink.h"

#include <QSerialPort>

#include <memory>

class QEventLoop;

// SerialLink on QSerialPort, used in blocking mode on the thread that created it. A
// pseudo-terminal is accepted: it takes the baud rate, and its missing DTR line counts as
// set (raiseDtr).
class QtSerialLink : public SerialLink
{
public:
    QtSerialLink();
    ~QtSerialLink() override;

    bool open(const QString &portName, const LineSettings &settings,
              QString *error = nullptr) override;
    bool setDtr(QString *error = nullptr) override;
    void purgeOutput() override;
    void purgeInput() override;
    bool write(const char *data, std::size_t size, QString *error = nullptr) override;
    std::int64_t bytesWaiting() override;
    std::int64_t read(char *data, std::size_t maxSize) override;
    int waitForInput(int timeoutMs) override;
    bool hasFailed() const override { return m_failed; }
    bool isOpen() const override { return m_port && m_port->isOpen(); }
    void close() override;

private:
    void fetchWaiting();
    bool checkFailure();

    // Gives a plain thread an event dispatcher before the port makes its notifiers.
    std::unique_ptr<QEventLoop> m_dispatcherHolder;
    std::unique_ptr<QSerialPort> m_port;
    bool m_failed = false;
};
