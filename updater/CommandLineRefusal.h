#pragma once

#include <cstdio>

class Prompter;
class QString;

// Reports a refused command line (a bad option, a service request that cannot be served,
// nothing to do) before anything is opened or made: the reason as one line on err, and, for
// a command line that asks for the window, in an error box as the window shows its other
// refusals (window is then the prompter; null: no box). Returns UpdateExit::kRefused.
int refuseCommandLine(const QString &reason, std::FILE *err, Prompter *window);
