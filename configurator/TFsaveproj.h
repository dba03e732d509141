#pragma once

#include <QDialog>

#include "Prompter.h"
#include "project/Projects.h"
#include "project/Workspace.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The New project dialog: asks for a name, makes the project folder below the destination
// folder and makes it the current project. It closes only when its answer allows it.
class TFsaveproj : public QDialog
{
    Q_OBJECT
public:
    TFsaveproj(Workspace &workspace, Prompter &prompter, QWidget *parent = nullptr);

    // The folder the project is made in; New project sets it before every showing.
    void setNewProjDir(const QString &folder) { m_form.NewProjDir = folder; }
    const NewProjectForm &form() const { return m_form; }

    // Every close request (OK, Cancel, Escape, the window system) asks FormCloseQuery first.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormCloseQuery() const;
    void BitBtn1Click();
    void BitBtn2Click();

    Workspace &m_workspace;
    Prompter &m_prompter;
    NewProjectForm m_form;

    QLabel *Label1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *bitbtn1 = nullptr;
    QPushButton *bitbtn2 = nullptr;
};
