#pragma once

#include "station/StationPort.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

// The production-line station without its window: a StationPort per ticked port, the
// counters and the time since Start. A port that fails (pulled out) never stops the others.
class Station : public QObject
{
    Q_OBJECT
public:
    struct Counters {
        int passed = 0;
        int failed = 0; // failed, or stopped by the updater: the device is not done
        int total = 0;  // passed + failed
    };

    explicit Station(const StationSetup &setup, QObject *parent = nullptr);
    ~Station() override;

    // Makes a port per name and starts them; the clock starts again, the counters go on (a
    // shift's, see resetCounters()). Ports of an earlier Start are ended first; the labels
    // they held for their next devices go to the new ports of the same names.
    void start(const QStringList &portNames);
    // Ends every port; a running update is asked to stop (see runningUpdates()).
    void stop();
    bool running() const { return m_running; }
    // Updates under way, or stopping.
    int runningUpdates() const;
    const Counters &counters() const { return m_counters; }
    // The plant record as the last ended update told it: "sent", "pending" or "off" (empty:
    // no update has told yet), and the rows that wait for it.
    struct RecordStatus {
        QString state;
        int pending = 0;
    };
    const RecordStatus &recordStatus() const { return m_record; }
    void resetCounters();
    // Since Start; frozen at Stop.
    qint64 elapsedMs() const;

    const std::vector<StationPort *> &ports() const { return m_ports; }
    StationPort *port(const QString &name) const;
    // For the ports of the next start().
    void setSetup(const StationSetup &setup) { m_setup = setup; }
    // Applied to each port made by start().
    void setPortSetup(std::function<void(StationPort &)> setup) { m_portSetup = std::move(setup); }

signals:
    void changed();

private:
    StationSetup m_setup;
    std::vector<StationPort *> m_ports; // children
    std::function<void(StationPort &)> m_portSetup;
    Counters m_counters;
    RecordStatus m_record;
    QElapsedTimer m_clock;
    qint64 m_stoppedAtMs = 0;
    bool m_running = false;
};
