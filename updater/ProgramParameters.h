#pragma once

#include <QStringList>

// The updater's parameters from the argument list the process was given (the program's
// name first): the program's name is dropped and the list ends at the first empty argument,
// so this gives the same list as the split of a whole command line (parametersOfCommandLine)
// on Windows.
QStringList programParameters(const QStringList &arguments);
