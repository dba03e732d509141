/*
 * Raises DTR and, when that is refused, probes the descriptor to tell a pseudo-terminal from a
 * real port.
 */
#include "serial/SerialLines.h"

#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/ioctl.h>
#endif

bool raiseDtr(QSerialPort &port, QString *error)
{
    if (port.setDataTerminalReady(true))
        return true;
#ifdef Q_OS_UNIX
    int lines = 0;
    if (::ioctl(port.handle(), TIOCMGET, &lines) == -1 && errno == ENOTTY) {
        // The refusal left its error in the port, where later error checks would read it.
        port.clearError();
        return true;
    }
#endif
    if (error)
        *error = port.errorString();
    return false;
}
