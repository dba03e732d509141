#pragma once

#include "platform/ConsoleProcess.h"
#include "project/CommSettings.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QTemporaryDir;

// What a reading of the device's settings gave.
struct DeviceSettingsResult {
    bool ok = false;
    CommSettings settings; // ok: the six texts the device holds
    QString error;         // otherwise: what failed and what to do
};

// Reads the communication settings a gateway holds, through the updater in its console mode:
//
//     Ser_52813_Update --console --read-settings --pargen FILE PORT
//
// The updater reads the device's parameter image and writes FILE as the Set Communication
// dialog saves it, then ends with exit code 0; FILE is read back with the project's own
// reader. Any other end is a failure whose reason the updater prints as the last line of its
// standard error. FILE is new, in a temporary folder of each reading's own that is removed
// once the reading has ended. The updater runs hidden; the caller's event loop goes on.
class DeviceSettingsReader : public QObject
{
    Q_OBJECT
public:
    // How long a reading may take before the updater is stopped.
    static constexpr std::chrono::milliseconds kTimeLimit{30000};

    explicit DeviceSettingsReader(QObject *parent = nullptr);
    ~DeviceSettingsReader() override;

    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

    // Starts a reading through updaterProgram on port; finished() follows once, unless
    // stop(). False with a message when a reading runs already or no temporary folder can
    // be made.
    bool start(const QString &updaterProgram, const QString &port, QString *error);
    bool isRunning() const { return m_process.isRunning(); }
    // Ends a running reading and its updater at once; no finished().
    void stop();

signals:
    void finished(const DeviceSettingsResult &result);

private:
    void processEnded(const ConsoleProcess::Result &ended);
    DeviceSettingsResult interpret(const ConsoleProcess::Result &ended) const;

    ConsoleProcess m_process;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_pargenFile;
    QString m_program;
    QString m_port;
    std::chrono::milliseconds m_timeLimit = kTimeLimit;
};

// The reason in the updater's standard error: its last line that is not empty, without the
// program's name in front. Empty when there is none.
QString updaterReason(const QByteArray &standardError);
