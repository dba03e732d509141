#pragma once

#include <QString>

// A serial port as the lists show it: "COM3 — USB Serial Port", the name alone when the
// system gives no description.
QString portText(const QString &name, const QString &description);
