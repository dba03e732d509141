#pragma once

#include <QWidget>

#include <memory>

#include "Prompter.h"
#include "gsd/GsdFile.h"
#include "project/ParamImage.h"
#include "project/Workspace.h"

class QLabel;
class QPushButton;
class TFAbout;
class TFBootSer;
class TFpargen;
class TFsaveproj;

// The configurator's main window: the four steps for one project, the About box and the
// link to the maker's page. It creates the program's dialogs once and keeps them until the
// end. Closing it remembers the current project; then the program ends.
class TFRodedadireeFirmWare : public QWidget
{
    Q_OBJECT
public:
    // exeDir: the folder of the configurator's executable, which holds MASTER, PROJECTS and
    // the settings file.
    TFRodedadireeFirmWare(Prompter &prompter, const QString &exeDir, QWidget *parent = nullptr);
    ~TFRodedadireeFirmWare() override;

    const Workspace &workspace() const { return m_workspace; }

    // Serial ports named on the command line, offered by the Update Device wizard.
    void setExtraPorts(const QStringList &ports);

    // Starts program with parameters and waits until it ends or its time is up; the window
    // does not respond meanwhile. False when the program could not be started, with the
    // system's reason in *startError (then shown by the caller, not by the system).
    bool RunAndWait(const QString &program, const QString &parameters, bool hideWindow,
                    QString *startError = nullptr);

signals:
    // The window has closed and the current project is remembered: time to end the program.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Closes the windows open above this one, topmost first; false when one stays open.
    bool closeOwnWindows();
    // A window of this one's (the wizard, the station above it).
    bool ownedWindow(const QWidget *window) const;
    QPushButton *addStepButton(const QString &name, const QString &text, const QString &picture,
                               int left, int top);
    QPushButton *addSmallButton(const QString &name, const QString &text, int left, int top);
    QLabel *addStepLabel(const QString &name, const QString &text, int left, int top);
    void guarded(void (TFRodedadireeFirmWare::*handler)());

    void FormCreate(const QString &exeDir);
    void FormClose();
    void NewaClick();
    void OpenaClick();
    void btn_str_lng1aClick(QObject *button);
    void GsdFileStep();
    void CreateBinaClick();
    void AboutClick();
    void LbButton1Click();
    void Label1Click();

    Prompter &m_prompter;
    Workspace m_workspace;
    GsdCounts m_gsdCounts;
    std::unique_ptr<ParamImage> m_paramImage; // about 100 KB: kept off the stack
    bool m_programFolderReadOnly = false;     // reported once at the start

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QPushButton *New = nullptr;
    QPushButton *open = nullptr;
    QPushButton *btn_Prm_Gen = nullptr;
    QPushButton *btn_Gds = nullptr;
    QPushButton *CreateBin = nullptr;
    QPushButton *about = nullptr;
    QPushButton *LbButton1 = nullptr;

    TFsaveproj *m_saveProj = nullptr;
    TFAbout *m_about = nullptr;
    TFpargen *m_pargen = nullptr;
    TFBootSer *m_bootSer = nullptr;
};
