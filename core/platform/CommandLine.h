#pragma once

#include <QString>
#include <QStringList>

// The updater's command line, split by the classic Windows parameter rules (not those of the
// C run time):
// - every character of code 32 or below separates parameters; a run of them is one separator;
// - a pair of double quotes at the very start of a parameter is skipped;
// - inside a parameter a double quote opens a quoted stretch that runs to the next double
//   quote or the end of the text; separators inside belong to the parameter and the quotes
//   are dropped;
// - there is no escape character: a backslash before a quote is kept;
// - the parameters end at the first empty one.

// Splits a parameter text that does not start with the program's name.
QStringList splitParameters(const QString &parameterText);

// Splits a whole command line; the program's name comes first and is dropped.
QStringList parametersOfCommandLine(const QString &commandLine);

// The parameters up to the first empty one: the rule that ends the count.
QStringList countedParameters(const QStringList &parameters);

// The updater's parameters from the argument list the process was given (the program's name
// first), for systems that hand over an argument list instead of a command line: the name is
// dropped and the list ends at the first empty argument, so this gives the same list as
// parametersOfCommandLine on Windows.
QStringList programParameters(const QStringList &arguments);
