#pragma once

#include <QString>

// Starts program with the parameter text, not as a child that ends with the caller, and
// waits until it has ended or 150 s have passed, polling every 10 ms. Blocks the calling
// thread and dispatches no events. A failed start returns at once; the exit code is ignored.
void RunAndWait(const QString &program, const QString &parameters, bool hideWindow);
