#pragma once

#include <QString>

// A pseudo-terminal whose slave side stands in for a serial port: it accepts a baud rate but
// has no modem lines. The master side stays open for the life of the object, so the slave
// can be opened by path; nothing is ever read from or written to the master.
//
//     PseudoTerminal pty;
//     if (!pty.isValid())
//         QSKIP(qPrintable(pty.error()));
//     ... open pty.slave() ...
//
// Where the system has no pseudo-terminals (Windows) or refuses one, isValid() is false and
// error() says why.
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return !m_slave.isEmpty(); }
    // Path of the slave side, e.g. "/dev/pts/3"; empty when !isValid().
    QString slave() const { return m_slave; }
    // Why there is none; empty when isValid().
    QString error() const { return m_error; }

private:
    int m_master = -1;
    QString m_slave;
    QString m_error;
};
