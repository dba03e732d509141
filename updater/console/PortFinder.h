#pragma once

#include "base/TimeLimits.h"
#include "probe/DeviceProbe.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

class EventStream;

// How --find asks the ports; every part may be replaced by a test.
struct FindOptions {
    using Probe =
        std::function<ProbeResult(const QString &portName, std::chrono::milliseconds replyLimit,
                                  const std::atomic<bool> *cancel)>;
    Probe probe;                        // empty: the real port (probeDevice)
    std::function<QStringList()> ports; // empty: the system's serial ports
    std::function<bool()> stopped;      // empty: never
    // A port whose open and reply have not ended within this is named as not answering,
    // and its probe is left behind (some drivers block an open for minutes).
    std::chrono::milliseconds portLimit = kFindPortLimit;

    // The longest a port's open may take before it is named as not answering.
    static constexpr std::chrono::milliseconds kFindOpenLimit = PortOpenLimit::kLook;
    static constexpr std::chrono::milliseconds kFindPortLimit = kFindOpenLimit + kFindReplyLimit;
};

// What --find did.
struct FindOutcome {
    int exitCode = 0;
    // Probes still blocked in their port when the search ended: the program should end
    // without waiting for them (std::_Exit after flushing).
    int abandoned = 0;
};

// --find: asks each port in turn for the gateway's protection word (a read frame only) and
// prints one line per port that answers on out,
//     /dev/ttyUSB0: a gateway answers (protection word 0x00000000)
// with a "found" event for each on events (may be null). ports empty: every serial port the
// system reports. The reasons of named ports that did not answer go to err, and when none
// answered, one line that says so. The exit code: 0 when a port answered, 1 when none did,
// 2 when stopped (stopped() is asked between ports and while one is asked).
FindOutcome runFind(const QStringList &ports, std::FILE *out, std::FILE *err, EventStream *events,
                    const FindOptions &how = {});
