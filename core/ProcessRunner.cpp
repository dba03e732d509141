// Placeholder until the launcher lands.
#include "ProcessRunner.h"

void RunAndWait(const QString &, const QString &, bool) {}
