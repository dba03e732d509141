#include "station/Station.h"

#include <QHash>

#include <algorithm>

Station::Station(const StationSetup &setup, QObject *parent) : QObject(parent), m_setup(setup) {}

Station::~Station() = default;

void Station::start(const QStringList &portNames)
{
    // A label scanned while the station stood still waits for its port's next device.
    QHash<QString, QString> labels;
    for (StationPort *port : m_ports) {
        labels.insert(port->portName(), port->nextLabel());
        delete port;
    }
    m_ports.clear();
    for (const QString &name : portNames) {
        auto *port = new StationPort(m_setup, name, this);
        if (m_portSetup)
            m_portSetup(*port);
        port->setNextLabel(labels.value(name));
        connect(port, &StationPort::changed, this, &Station::changed);
        connect(port, &StationPort::ended, this, [this, port](StationTile::Verdict verdict) {
            const UpdaterEvent &end = port->tile().lastEnd();
            if (!end.record.isEmpty())
                m_record = {end.record, std::max(0, end.recordPending)};
            if (verdict == StationTile::Verdict::Passed)
                ++m_counters.passed;
            else if (verdict == StationTile::Verdict::Failed)
                ++m_counters.failed;
            else
                return; // stopped by the operator: no device verdict
            ++m_counters.total;
            emit changed();
        });
        m_ports.push_back(port);
    }
    m_running = true;
    m_clock.start();
    for (StationPort *port : m_ports)
        port->start();
    emit changed();
}

void Station::stop()
{
    if (!m_running)
        return;
    // Taken before the flag falls, since elapsedMs() returns this value from then on.
    m_stoppedAtMs = m_clock.elapsed();
    m_running = false;
    for (StationPort *port : m_ports)
        port->stop();
    emit changed();
}

void Station::resetCounters()
{
    m_counters = Counters();
    emit changed();
}

int Station::runningUpdates() const
{
    int running = 0;
    for (const StationPort *port : m_ports)
        running += port->updating() ? 1 : 0;
    return running;
}

qint64 Station::elapsedMs() const
{
    if (!m_clock.isValid())
        return 0;
    return m_running ? m_clock.elapsed() : m_stoppedAtMs;
}

StationPort *Station::port(const QString &name) const
{
    for (StationPort *port : m_ports)
        if (port->portName() == name)
            return port;
    return nullptr;
}
