#pragma once

#include <QString>

class QSerialPort;

// Why a serial port could not be opened, in the few cases a user can act on.
enum class PortProblem {
    None,             // the port opened
    NotFound,         // no such device: wrong name, adapter unplugged
    Busy,             // another program holds the port
    PermissionDenied, // the user may not open the device (Linux: not in the dialout group)
    NotSerial,        // the name exists but is not a serial port (a file, /dev/null)
    Other,            // anything else; the system's own text says more
};

// The problem behind the last failed open() of port. Call it right after the failure, before
// anything clears the port's error. Also looks at the device node on Unix systems, because Qt
// reports a busy port and a forbidden one with the same error code.
PortProblem classifyOpenError(const QSerialPort &port);

// One sentence in plain words for a user: what is wrong with portName and what to do.
// systemText (QSerialPort::errorString()) is added only for PortProblem::Other, where it is
// the only clue. PortProblem::None gives an empty text.
QString describePortProblem(PortProblem problem, const QString &portName,
                            const QString &systemText = QString());

// Both at once, for the usual case right after a failed open(). shownName is the port as the
// user gave it ("/dev/ttyUSB0", "COM3"); empty uses the port's own name, which Qt shortens
// ("ttyUSB0").
QString describeOpenError(const QSerialPort &port, const QString &shownName = QString());
