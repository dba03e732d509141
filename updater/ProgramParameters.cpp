/*
 * Keeps the arguments between the program's name and the first empty one.
 */
#include "ProgramParameters.h"

QStringList programParameters(const QStringList &arguments)
{
    QStringList parameters;
    for (qsizetype i = 1; i < arguments.size() && !arguments.at(i).isEmpty(); ++i)
        parameters.append(arguments.at(i));
    return parameters;
}
