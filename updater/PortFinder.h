#pragma once

#include "DeviceProbe.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>

class EventStream;

// --find: asks each port in turn for the gateway's protection word (a read frame only) and
// prints one line per port that answers on out,
//     /dev/ttyUSB0: a gateway answers (protection word 0x00000000)
// with a "found" event for each on events (may be null). ports empty: every serial port the
// system reports. The reasons of named ports that did not answer go to err, and when none
// answered, one line that says so. Returns the exit code: 0 when a port answered, 1 when
// none did, 2 when stopped (stopped() asked between ports).
struct FindOptions {
    using Probe =
        std::function<ProbeResult(const QString &portName, std::chrono::milliseconds replyLimit)>;
    Probe probe;                        // empty: the real port (probeDevice)
    std::function<QStringList()> ports; // empty: the system's serial ports
    std::function<bool()> stopped;      // empty: never
};
int runFind(const QStringList &ports, std::FILE *out, std::FILE *err, EventStream *events,
            const FindOptions &how = {});
