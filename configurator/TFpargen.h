#pragma once

#include <QDialog>

#include "Prompter.h"
#include "project/CommSettings.h"
#include "project/Workspace.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The Set Communication dialog: shows the project's pargen.xml, checks the entries and saves
// them. Every showing starts afresh from the defaults and the file.
class TFpargen : public QDialog
{
    Q_OBJECT
public:
    TFpargen(const Workspace &workspace, Prompter &prompter, QWidget *parent = nullptr);

    // Fills the dialog: the defaults, then the values of pargen.xml when there is one. Runs
    // at every showing.
    void FormShow();
    // True when the four typed values are in range; otherwise shows the error box of the
    // first bad one and returns false.
    bool ValidateEntries();
    // OK: checks, saves pargen.xml and closes the dialog with the result OK.
    void BitBtn1Click();

    // The entries as OK would save them.
    CommSettings entries() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadFile(const QString &path);
    int dnetBaudPosition() const;

    const Workspace &m_workspace;
    Prompter &m_prompter;
    PargenDocument XML1; // the document loaded at the last showing

    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *E_Pro_ID = nullptr;
    QLabel *Label4 = nullptr;
    QComboBox *CB_Pro_Baud = nullptr;
    QLabel *Label8 = nullptr;
    QLineEdit *E_Pro_IN = nullptr;
    QLabel *Label9 = nullptr;
    QLineEdit *E_Pro_Out = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *E_DNET_ID = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *CB_DNET_Baud = nullptr;
    QPushButton *bitbtn1 = nullptr;
    QPushButton *bitbtn2 = nullptr;
};
