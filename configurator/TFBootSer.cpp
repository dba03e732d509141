#include "TFBootSer.h"

#include <utility>

TFBootSer::TFBootSer(const Workspace &workspace, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_workspace(workspace), m_prompter(prompter)
{
    setObjectName(QStringLiteral("TFBootSer"));
    setWindowTitle(QStringLiteral("Update Firmware from Serial (RS232)"));
}

void TFBootSer::setExtraPorts(const QStringList &ports)
{
    m_extraPorts = ports;
}

void TFBootSer::setLauncher(Launcher launcher)
{
    m_launcher = std::move(launcher);
}
