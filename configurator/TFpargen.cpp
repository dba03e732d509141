#include "TFpargen.h"

TFpargen::TFpargen(const Workspace &workspace, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_workspace(workspace), m_prompter(prompter)
{
    setObjectName(QStringLiteral("TFpargen"));
    setWindowTitle(QStringLiteral("SET COMMUNICATION"));
}
