#pragma once

#include "ServiceSection.h"
#include "command/UpdaterCommand.h"

#include <QFrame>

class QCheckBox;
class QLabel;
class QPushButton;
struct Workspace;

// The Update Device wizard's options page (Panel1): the four update options, how the writes
// run ("Fast transfer", "Only what differs", remembered in the settings file), "Back up the
// device first", "Execute update firmware", the device's service (ServiceSection) and
// "Production line…", "Plant record…" and "History…". It reads its controls; the wizard acts
// on its signals.
class UpdateOptionsPage : public QFrame
{
    Q_OBJECT
public:
    // launch starts the updater for the service section and waits for it.
    UpdateOptionsPage(const Workspace &workspace, Prompter &prompter, ServiceSection::Launch launch,
                      int width, QWidget *parent);
    ~UpdateOptionsPage() override;

    // The port the page works with, as chosen when "Next" was pressed.
    void setPort(const QString &port);
    // Ports named on the configurator's command line, for the station.
    void setExtraPorts(const QStringList &ports) { m_extraPorts = ports; }
    // The update the four check boxes ask for, read once for each run.
    UpdateOptions options() const;
    // "Fast transfer" and "Only what differs" as ticked; none while they are not offered
    // (the read-backs of what is written not ticked).
    TransferOptions transfer() const;
    // Clears the line under the backup option (the backup folder of the latest run).
    void clearBackupOutcome();

    // "Execute update firmware": the update with the page's options, after a backup into a
    // new folder of the project when "Back up the device first" is ticked.
    void execute();
    void openStation(); // "Production line…": the station with the page's options
    void openHistory(); // "History…": the project's history.csv, or the plant record
    // "Plant record…": the settings file's [plant] record, through PlantRecordDialog
    void openPlantRecord();
    ServiceSection *service() const { return m_service; }
    // Where the page's focus starts, and the page's default button.
    QCheckBox *firstOption() const { return CB_Firm; }
    QPushButton *executeButton() const { return m_execute; }

private:
    // The two transfer options are offered only while the read-backs they need are ticked.
    void offerTransferOptions();
    void rememberTransferOptions();

    const Workspace &m_workspace;
    Prompter &m_prompter;
    ServiceSection::Launch m_launch;
    QString m_port;
    QStringList m_extraPorts;
    QCheckBox *CB_Firm = nullptr;
    QCheckBox *CB_RFirm = nullptr;
    QCheckBox *CB_Proj = nullptr;
    QCheckBox *CB_RProj = nullptr;
    QCheckBox *CB_Fast = nullptr;        // "Fast transfer"
    QCheckBox *CB_ChangedOnly = nullptr; // "Only what differs"
    QPushButton *m_execute = nullptr;
    QCheckBox *CB_Backup = nullptr;
    QLabel *LBackupFolder = nullptr; // the backup folder of the latest run
    ServiceSection *m_service = nullptr;
    QPushButton *m_station = nullptr;
    QPushButton *m_plantRecord = nullptr;
    QPushButton *m_history = nullptr;
};
