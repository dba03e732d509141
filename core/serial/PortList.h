#pragma once

#include "serial/PortProbe.h"

#include <QList>
#include <QStringList>

// The ports offered to the user, each once: the ports named on the command line first, in
// their order (they are the ones the user means: a simulated gateway, a known adapter), then
// on Windows COM1 to COM10 whether present or not, then every other port the system reports.
// Descriptions come from the system's report. Names compare without regard to case on Windows
// ("com3" is COM3), exactly elsewhere. Empty names are left out.
QList<PortEntry> offeredPorts(const QStringList &commandLinePorts = {});

// The same rule over a given report, for any platform: fixedComPorts gives Windows' COM1 to
// COM10 and its case-blind names.
QList<PortEntry> offeredPorts(const QStringList &commandLinePorts, const QList<PortEntry> &reported,
                              bool fixedComPorts);
