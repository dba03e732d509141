#pragma once

#include <QString>

class QSerialPort;

// Asserts DTR on an open port. A pseudo-terminal has no modem lines and refuses with
// "inappropriate ioctl"; exactly that case counts as done, so a simulated device on a pty
// stays usable. A real port that refuses DTR fails, with the reason in *error.
bool raiseDtr(QSerialPort &port, QString *error = nullptr);
