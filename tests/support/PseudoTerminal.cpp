/*
 * Opens the master side of a pseudo-terminal in the constructor and closes it in the destructor.
 * The slave path is stored only after every step has succeeded, so a non-empty path is what marks
 * the object as valid.
 */
#include "PseudoTerminal.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
#ifdef Q_OS_UNIX
constexpr std::size_t kPathCapacity = 128;

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}
#endif
} // namespace

PseudoTerminal::PseudoTerminal()
{
#ifdef Q_OS_UNIX
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) {
        m_error = systemError("No pseudo-terminal");
        return;
    }
    char path[kPathCapacity] = {};
    // The order matters: the slave must be granted and unlocked before it can be opened by its
    // path.
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, path, sizeof path) != 0) {
        m_error = systemError("Pseudo-terminal unusable");
        return;
    }
    m_slave = QString::fromLocal8Bit(path);
#else
    m_error = QStringLiteral("Pseudo-terminals exist only on Unix-like systems");
#endif
}

PseudoTerminal::~PseudoTerminal()
{
#ifdef Q_OS_UNIX
    if (m_master >= 0)
        ::close(m_master);
#endif
}
