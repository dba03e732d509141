#pragma once

#include <QDialog>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>

#include "Prompter.h"
#include "command/UpdaterCommand.h"
#include "probe/PortCheck.h"
#include "project/Workspace.h"
#include "serial/PortList.h"

class QComboBox;
class QLabel;
class QPushButton;
class UpdateOptionsPage;
struct ParamImage;

// The Update Device wizard. An instruction page tells the user how to put the gateway into
// its boot loader and tests the chosen port; "Next" shows the options page, whose "Execute
// update firmware" starts the updater and waits for it, after a backup of the device when
// "Back up the device first" is ticked. Below, the device's service (ServiceSection): read
// the device's settings and use them, restore a backup.
//
// "Connect" and "Find" (beside the port list: asks each offered port in turn for the device's
// protection word and selects the first that answers) run off the window's thread with a time
// limit; the wizard stays responsive, and "Cancel" stops the test. "Production line…" opens
// the station (StationWindow) with the page's options, "History…" the project's history.
//
// Created once and reused: the port selection and the four options stay as the user left
// them from one opening to the next; every opening starts on the instruction page with the
// port not tested.
class TFBootSer : public QDialog
{
    Q_OBJECT
public:
    // Starts the updater and waits for it; false when it could not be started, with the
    // system's reason in *startError.
    using Launcher = std::function<bool(const QString &program, const QString &parameters,
                                        bool hideWindow, QString *startError)>;

    TFBootSer(const Workspace &workspace, Prompter &prompter, QWidget *parent = nullptr);
    ~TFBootSer() override;

    // Ports named on the configurator's command line, added to the port list.
    void setExtraPorts(const QStringList &ports);
    // What "Execute update firmware" and "Restore backup…" call to start the updater and
    // wait for it. Without one, RunAndWait (ProcessRunner.h) is called directly.
    void setLauncher(Launcher launcher);
    // The parameter image "Use these settings" rebuilds bank.bin in (the main window's);
    // without one, an image of the wizard's own.
    void setParamImage(ParamImage *image);
    // How long "Read device settings" waits for the updater before it stops it.
    void setReadTimeLimit(std::chrono::milliseconds limit);

    // How "Connect" and "Find" reach a port (PortCheck::Access).
    using PortAccess = PortCheck::Access;
    void setPortAccess(PortAccess access);
    // How long "Connect" and "Find" wait for one port (PortTask::kOpenLimit).
    void setPortTimeLimit(std::chrono::milliseconds limit);
    // True while "Connect" or "Find" waits for a port.
    bool testingPort() const { return Comm1.testing(); }

    // True while "Read device settings" waits for the updater.
    bool readingSettings() const;

    // True once the latest "Connect" opened the port and raised DTR.
    bool portTested() const { return PortTested; }
    // True while the tested port is held open.
    bool portOpen() const { return Comm1.holding(); }

    // The ports offered besides those of the command line: on Windows COM1 to COM10, then
    // any other port the system reports; elsewhere the ports the system reports, by full
    // device path. With the system's description where it has one.
    static QList<PortEntry> offeredPorts();
    static QStringList systemPortNames(); // their names
    // The name of the selected port, without its description: what the updater is given.
    QString selectedPort() const;

    void FormShow();
    void LbButton1Click(); // "Connect"
    void findGateway();    // "Find"
    void cancelPortTest(); // "Cancel" while a port is tested
    void LbButton2Click(); // "Next"
    void LbButton4Click(); // "Execute update firmware"
    void FormClose();
    void openStation(); // "Production line…": the station with the page's options
    void openHistory(); // "History…": the project's history.csv

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void fillPortList();
    void showInstructionPage(bool visible);
    void closePort();
    void portTestEnded(const QString &port, const ProbeResult &result);
    void findAsking(const QString &port, int number, int count);
    void found(const QString &port);
    void noneAnswered(int count, const QStringList &reasons);
    void setTesting(bool testing);
    // The status line under the port list; the page grows to show it whole.
    void showPortState(const QString &text);
    // Places the instruction page's controls: the port list as wide as its longest entry, the
    // status line as tall as its text; the page grows with them, never below its size.
    void layoutInstructionPage();
    // After a test: the focus goes back where Enter presses the default button.
    void returnFocus();
    template <typename Handler> void runGuarded(Handler handler);
    bool launch(const QString &parameters);

    const Workspace &m_workspace;
    Prompter &m_prompter;
    QStringList m_extraPorts;
    Launcher m_launcher;
    QString m_portAtNext; // the port the options page works with

    std::array<QLabel *, 6> m_instructionLines{};
    QComboBox *CB_Com = nullptr;
    QLabel *LPortState = nullptr; // "<port> is ready" after a good "Connect"
    QPushButton *m_connect = nullptr;
    QPushButton *m_find = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_next = nullptr;
    UpdateOptionsPage *Panel1 = nullptr;

    // "Connect" and "Find": open and ask ports off the window's thread; holds a tested port.
    PortCheck Comm1;
    bool PortTested = false;
};
