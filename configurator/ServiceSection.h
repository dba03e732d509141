#pragma once

#include "project/CommSettings.h"
#include "service/DeviceSettings.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Prompter;
class QLabel;
class QPushButton;
class QTableWidget;
struct ParamImage;
struct SettingsComparison;
struct Workspace;

// The Update Device wizard's service of the device, below the update on its options page:
// "Read device settings" reads the settings the device holds (the updater's console mode, in
// the background) and shows them beside the project's, "Use these settings" makes them the
// project's (pargen.xml and bank.bin), "Restore backup…" writes a backup back into the
// device through the updater's window. What is compared and said comes from core/service;
// this widget shows it.
class ServiceSection : public QWidget
{
    Q_OBJECT
public:
    // Starts the updater's window with the parameter text and waits for it; false when it
    // could not be started (the caller has said why).
    using Launch = std::function<bool(const QString &parameters)>;

    // width: the section's width; its height is its own (height()).
    ServiceSection(const Workspace &workspace, Prompter &prompter, Launch launch, int width,
                   QWidget *parent);
    ~ServiceSection() override;

    // The port that readings and restores use (the one tested before "Next").
    void setPort(const QString &port) { m_port = port; }
    // The parameter image "Use these settings" rebuilds bank.bin in; without one, its own.
    void setParamImage(ParamImage *image) { m_paramImage = image; }
    void setReadTimeLimit(std::chrono::milliseconds limit);
    // True while a reading waits for the updater.
    bool reading() const { return m_reader.isRunning(); }

    // A fresh start (the wizard opens): no reading, nothing read.
    void reset();
    // Ends a reading at once (the wizard goes away).
    void stopReading();

    // The first and last controls in the focus chain, for the wizard's tab order.
    QWidget *firstControl() const;
    QWidget *lastControl() const;

    void readDeviceSettings(); // "Read device settings"
    void useDeviceSettings();  // "Use these settings"
    void restoreBackup();      // "Restore backup…"

signals:
    // A reading began or ended: while it runs, the updater holds the port and nothing else
    // may start it.
    void readingChanged(bool reading);

private:
    template <typename Handler> void runGuarded(Handler handler);
    void deviceSettingsRead(const DeviceSettingsResult &result);
    void setReading(bool reading);
    // Fills the table from the latest reading and the project's pargen.xml.
    SettingsComparison showSettings();
    ParamImage &paramImage();

    const Workspace &m_workspace;
    Prompter &m_prompter;
    Launch m_launch;
    QString m_port;

    QPushButton *m_readSettings = nullptr;
    QPushButton *m_restore = nullptr;
    QLabel *LDeviceState = nullptr; // reading, or what was read
    QTableWidget *m_settingsTable = nullptr;
    QPushButton *m_useSettings = nullptr;

    DeviceSettingsReader m_reader;
    QString m_readPort;                           // the port of the latest reading
    std::optional<CommSettings> m_deviceSettings; // what the latest reading found
    ParamImage *m_paramImage = nullptr;
    std::unique_ptr<ParamImage> m_ownImage;
};
