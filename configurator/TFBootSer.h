#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

#include "Prompter.h"
#include "Workspace.h"

// The Update Device wizard. (Placeholder until the wizard lands; the public interface stays.)
class TFBootSer : public QDialog {
    Q_OBJECT
public:
    using Launcher = std::function<void(const QString &program, const QString &parameters,
                                        bool hideWindow)>;

    TFBootSer(const Workspace &workspace, Prompter &prompter, QWidget *parent = nullptr);

    // Ports named on the configurator's command line, added to the port list.
    void setExtraPorts(const QStringList &ports);
    // What "Execute update firmware" calls to start the updater and wait for it.
    void setLauncher(Launcher launcher);

private:
    const Workspace &m_workspace;
    Prompter &m_prompter;
    QStringList m_extraPorts;
    Launcher m_launcher;
};
