#pragma once

#include <QDialog>

#include "Prompter.h"
#include "Workspace.h"

// The Set Communication dialog. (Placeholder until the dialog lands; the constructor stays.)
class TFpargen : public QDialog {
    Q_OBJECT
public:
    TFpargen(const Workspace &workspace, Prompter &prompter, QWidget *parent = nullptr);

private:
    const Workspace &m_workspace;
    Prompter &m_prompter;
};
