#pragma once

#include <QString>
#include <QStringList>

// A program run to its end, as the end-to-end tests start the updater.
struct ProgramRun {
    int exitCode = -1; // -2: ended by a crash or a signal; -1: did not end in time (killed)
    QString out, err;  // what it printed on standard output and standard error
};

// Runs program with arguments and waits at most timeoutMs for its end; a program still
// running then is killed, and err says "did not end".
ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs);
