#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns the signals that ask a program to end (SIGINT, SIGTERM, SIGHUP; on Windows the
// console's Ctrl-C, Ctrl-Break and close) into a "stop" the updater handles like the user's
// stop: the worker stops, the port is released, read-back files are deleted, exit code 2.
//
// raised() may be asked from anywhere at any time (the update sequence asks it inside its
// plain waits, where no events are processed); stopRequested() is emitted on the GUI thread
// once per signal, from the event loop.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    // One at a time (the program makes one); installs the handlers. A new one starts with
    // raised() false, so that a stop belongs to the run it watches.
    StopSignals();
    ~StopSignals() override;

    static bool raised();

    // Windows: the console's close event ends the process once its handler returns; the
    // handler waits (at most a few seconds) until the program says it has cleaned up.
    static void cleanedUp();

signals:
    void stopRequested();

private:
    void deliver();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
