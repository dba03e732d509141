#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// The line settings of the boot loader's port. There is never parity and never flow control
// of any kind (no RTS/CTS, no DTR/DSR, no XON/XOFF); all 256 byte values pass unchanged.
struct LineSettings {
    std::int32_t baudRate = 115200;
    std::int32_t dataBits = 8;
    std::int32_t stopBits = 1;
    // Characters the driver keeps for us; 0 leaves the driver's own size.
    std::int64_t inputQueueSize = 4096;
};

// The serial port as the boot-loader worker uses it. One thread owns a link: it is created,
// opened, used and closed on the worker's thread. QtSerialLink is the real one; tests script
// their own.
//
// Failures: an operation on a link that is not open fails at once. A link whose device has
// gone away (a vanished USB adapter, a closed pseudo-terminal) reports hasFailed() from then
// on; a caller treats that as final, not as one more lost reply.
class SerialLink
{
public:
    virtual ~SerialLink() = default;

    // Opens the named port (for example "COM3" or "/dev/pts/4") for exclusive reading and
    // writing with the given settings. Fails when the port is missing, in use, not a serial
    // device or refuses a setting; the reason goes to *error.
    virtual bool open(const QString &portName, const LineSettings &settings,
                      QString *error = nullptr) = 0;

    // Asserts DTR. A pseudo-terminal has no modem lines; that counts as done.
    virtual bool setDtr(QString *error = nullptr) = 0;

    // Discards everything written and not yet sent.
    virtual void purgeOutput() = 0;

    // Discards everything received and not yet read.
    virtual void purgeInput() = 0;

    // Sends size bytes, waiting at most kWriteTimeoutMs for them to leave. False when they
    // could not all be sent in that time or the port failed; the port's reason goes to
    // *error.
    virtual bool write(const char *data, std::size_t size, QString *error = nullptr) = 0;

    // Number of received characters waiting to be read; -1 when the port has failed.
    virtual std::int64_t bytesWaiting() = 0;

    // Returns at once with the characters waiting, at most maxSize of them, copied to data.
    // Returns their number (0 when none wait), or -1 when the port has failed.
    virtual std::int64_t read(char *data, std::size_t maxSize) = 0;

    // Waits until characters arrive that were not waiting when the call began, but at most
    // timeoutMs milliseconds. Returns as soon as they arrive. The result is the number of
    // milliseconds spent in the call (0 to about timeoutMs), or -1 when the port has failed.
    // Callers add up the results to keep their time limits, so a scripted link can run a
    // long silence without really waiting.
    virtual int waitForInput(int timeoutMs) = 0;

    // True once the device has gone away; every later operation fails.
    virtual bool hasFailed() const = 0;

    virtual bool isOpen() const = 0;

    // Closes the port; harmless when it is not open.
    virtual void close() = 0;

    static constexpr int kWriteTimeoutMs = 1000;
};
