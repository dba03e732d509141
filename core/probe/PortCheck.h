#pragma once

#include "probe/DeviceProbe.h"
#include "probe/PortTask.h"
#include "serial/PortProbe.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// The port test of the Update Device wizard without its window: "Connect" opens one port and
// holds it open, "Find" asks the offered ports one at a time for the device's protection word
// until one answers. Each port is reached on a thread of its own (PortTask) within a time
// limit per port; the outcomes come as signals on the owner's thread. Needs an event loop.
class PortCheck : public QObject
{
    Q_OBJECT
public:
    // How a port is reached, each call on a thread of its own; tests put stand-ins here (an
    // open that never returns).
    struct Access {
        // Opens the port as "Connect" tests it; the port stays open until the result is
        // destroyed. Null with the reason when it cannot be opened.
        std::function<std::unique_ptr<PortProbe>(const QString &port, QString *reason)> open;
        // Asks the port for the device's protection word, as "Find" does.
        std::function<ProbeResult(const QString &port, const std::atomic<bool> *cancel)> probe;
    };

    // How long closing a held port may take before the check stops waiting for it; a close
    // does not block, this only bounds a misbehaving driver.
    static constexpr std::chrono::milliseconds kReleaseLimit{1000};

    // With the real ports: QtSerialLink opens, probeDevice asks within kFindReplyLimit.
    explicit PortCheck(QObject *parent = nullptr);
    ~PortCheck() override;

    void setAccess(Access access);
    // How long one port may take (PortTask::kOpenLimit unless set).
    void setTimeLimit(std::chrono::milliseconds limit);

    // Opens port and holds it open with DTR raised until release(), the next test or the
    // check's end; connectEnded() tells how it went. While an earlier test of port has not
    // returned (PortTask::earlierTestRunning), connectWaiting() says so and the open follows
    // as soon as it returns, however long that takes, until cancel().
    void connectPort(const QString &port);
    // Asks ports in their order, one at a time (two ports asked at once could hold one device
    // twice), a port an earlier test still holds within the time limit too: asking() before each,
    // then found() for the first that answers, or noneAnswered() once every port has failed (at
    // once for no ports).
    void find(const QStringList &ports);
    // Stops waiting: a waiting "Connect" ends with Cancelled, a "Find" asks no further port.
    // True when a "Find" was under way. A held port stays held.
    bool cancel();
    // cancel(), and a held port is let go (within kReleaseLimit), so that the updater that
    // may follow finds it free.
    void release();

    // True while "Connect" or "Find" waits for a port.
    bool testing() const { return m_connect.isWaiting() || m_finder.isWaiting(); }
    // True while the port of a good "Connect" is held open.
    bool holding() const { return m_connect.isHolding(); }

signals:
    // "Connect" on port ended: Answered (opened), CannotOpen or NoAnswer with its reason, or
    // Cancelled.
    void connectEnded(const QString &port, const ProbeResult &result);
    // "Connect" on port waits for an earlier test of it to return; reason says so.
    void connectWaiting(const QString &port, const QString &reason);
    // "Find" asks port, the number-th of count.
    void asking(const QString &port, int number, int count);
    void found(const QString &port);
    // None of the count ports answered; reasons holds each port's, in the order asked.
    void noneAnswered(int count, const QStringList &reasons);

private:
    void startConnect(const QString &port);
    void connectTestEnded(const ProbeResult &result);
    void findNext();
    void findEnded(const ProbeResult &result);

    Access m_access;
    std::chrono::milliseconds m_limit = PortTask::kOpenLimit;
    PortTask m_connect;        // opens the port and holds it open
    PortTask m_finder;         // one port at a time
    QStringList m_findQueue;   // the ports "Find" has yet to ask
    QStringList m_findReasons; // why each port asked so far did not answer
    int m_findCount = 0;       // the ports "Find" asks in all
};
