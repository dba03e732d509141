#include "TFRodedadireeFirmWare.h"

#include "HandlerGuard.h"
#include "LinkLabel.h"
#include "Look.h"
#include "TFAbout.h"
#include "TFBootSer.h"
#include "TFpargen.h"
#include "TFsaveproj.h"
#include "platform/ProcessRunner.h"
#include "project/Projects.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace
{

constexpr int kClientWidth = 565;
constexpr int kClientHeight = 210;
constexpr int kStepButtonWidth = 145;
constexpr int kStepButtonHeight = 26;
constexpr int kSmallButtonWidth = 21;
constexpr int kSmallButtonHeight = 19;
constexpr int kStepPictureSize = 16;
constexpr int kAboutPictureSize = 13;

const QColor kButtonBorder(190, 188, 175);
const QColor kButtonHover(238, 236, 222);
const QColor kButtonFocus(120, 118, 105);

const QString kProjectNotValid = QStringLiteral("Project not valid");
const QString kBrowseTitle = QStringLiteral("Select directory of project");
const QString kGsdFilter = QStringLiteral("Generic Station Description (*.gsd)");
const QString kGsdSuffix = QStringLiteral("gsd");
const QString kUnableToWrite = QStringLiteral("Unable to write to %1");

// Flat buttons: a thin border, orange while held down (with the dark text, which keeps
// 5:1 on the orange where white would fall to 2.5:1).
QString buttonStyle(const QString &alignment, int paddingLeft)
{
    return QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
                          " text-align: %4; padding-left: %5px; }"
                          "QPushButton:hover { background-color: %6; }"
                          "QPushButton:focus { border-color: %7; }"
                          "QPushButton:pressed { background-color: %8; color: %2;"
                          " border-color: %8; }")
        .arg(Look::kBackground.name(), Look::kText.name(), kButtonBorder.name(), alignment)
        .arg(paddingLeft)
        .arg(kButtonHover.name(), kButtonFocus.name(), Look::kPressed.name());
}

} // namespace

TFRodedadireeFirmWare::TFRodedadireeFirmWare(Prompter &prompter, const QString &exeDir,
                                             QWidget *parent)
    : QWidget(parent), m_prompter(prompter), m_paramImage(std::make_unique<ParamImage>())
{
    setObjectName(QStringLiteral("TFRodedadireeFirmWare"));
    setWindowTitle(Projects::kDesignedCaption);
    // Tool-window border with the caption only: no system menu, minimise, maximise or close
    // box. The "X" button in the window is the way out.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Look::applyWindowLook(this);
    Look::setFixedClientSize(this, kClientWidth, kClientHeight);

    Label2 = addStepLabel(QStringLiteral("Label2"), QStringLiteral("Step 1"), 16, 47);
    New = addStepButton(QStringLiteral("New"), QStringLiteral("New project"),
                        QStringLiteral(":/images/new.png"), 80, 36);
    open = addStepButton(QStringLiteral("open"), QStringLiteral("Open project"),
                         QStringLiteral(":/images/open.png"), 232, 36);
    Label3 = addStepLabel(QStringLiteral("Label3"), QStringLiteral("Step 2"), 16, 91);
    btn_Prm_Gen = addStepButton(QStringLiteral("btn_Prm_Gen"), QStringLiteral("Set Communication"),
                                QStringLiteral(":/images/comm.png"), 80, 80);
    Label4 = addStepLabel(QStringLiteral("Label4"), QStringLiteral("Step 3"), 16, 135);
    btn_Gds = addStepButton(QStringLiteral("btn_Gds"), QStringLiteral("GSD File"),
                            QStringLiteral(":/images/gsd.png"), 80, 124);
    Label5 = addStepLabel(QStringLiteral("Label5"), QStringLiteral("Step 4"), 16, 179);
    CreateBin = addStepButton(QStringLiteral("CreateBin"), QStringLiteral("Update Device"),
                              QStringLiteral(":/images/update.png"), 80, 168);

    // A picture only: the caption "About" is its name for assistive tools and its tool tip.
    about = addSmallButton(QStringLiteral("about"), QString(), 493, 21);
    about->setIcon(QIcon(QStringLiteral(":/images/about.png")));
    about->setIconSize(QSize(kAboutPictureSize, kAboutPictureSize));
    about->setAccessibleName(QStringLiteral("About"));
    about->setToolTip(QStringLiteral("About"));
    LbButton1 = addSmallButton(QStringLiteral("LbButton1"), QStringLiteral("X"), 520, 21);
    // Its text stays "X"; what it does is what a screen reader says.
    LbButton1->setAccessibleName(QStringLiteral("Close"));
    LbButton1->setToolTip(QStringLiteral("Close"));

    // Each "Step n" label names the step of its button for assistive tools.
    Label2->setBuddy(New);
    Label3->setBuddy(btn_Prm_Gen);
    Label4->setBuddy(btn_Gds);
    Label5->setBuddy(CreateBin);

    auto *link = new LinkLabel(MakerWebPage::kShownAddress, this);
    link->setObjectName(QStringLiteral("Label1"));
    Look::applyFont(link, Look::kFontPixelSize, true);
    QPalette linkPalette = link->palette();
    linkPalette.setColor(QPalette::WindowText, Look::kStepLabel);
    link->setPalette(linkPalette);
    link->move(425, 179);
    link->adjustSize();
    Label1 = link;
    connect(link, &LinkLabel::activated, this,
            [this] { guarded(&TFRodedadireeFirmWare::Label1Click); });

    connect(New, &QPushButton::clicked, this,
            [this] { guarded(&TFRodedadireeFirmWare::NewaClick); });
    connect(open, &QPushButton::clicked, this,
            [this] { guarded(&TFRodedadireeFirmWare::OpenaClick); });
    for (QPushButton *step : {btn_Prm_Gen, btn_Gds}) {
        connect(step, &QPushButton::clicked, this, [this, step] {
            guardHandler(m_prompter, this, [this, step] { btn_str_lng1aClick(step); });
        });
    }
    connect(CreateBin, &QPushButton::clicked, this,
            [this] { guarded(&TFRodedadireeFirmWare::CreateBinaClick); });
    connect(about, &QPushButton::clicked, this,
            [this] { guarded(&TFRodedadireeFirmWare::AboutClick); });
    connect(LbButton1, &QPushButton::clicked, this,
            [this] { guarded(&TFRodedadireeFirmWare::LbButton1Click); });

    guardHandler(m_prompter, this, [this, &exeDir] { FormCreate(exeDir); });

    // The other windows, created once in this order and kept until the program ends.
    m_saveProj = new TFsaveproj(m_workspace, m_prompter, this);
    m_about = new TFAbout(m_prompter, this);
    m_pargen = new TFpargen(m_workspace, m_prompter, this);
    m_pargen->setObjectName(QStringLiteral("TFpargen"));
    m_bootSer = new TFBootSer(m_workspace, m_prompter, this);
    m_bootSer->setObjectName(QStringLiteral("TFBootSer"));
    m_bootSer->setLauncher([this](const QString &program, const QString &parameters,
                                  bool hideWindow, QString *startError) {
        return RunAndWait(program, parameters, hideWindow, startError);
    });
    // "Use these settings" rebuilds the image that "Update Device" built.
    m_bootSer->setParamImage(m_paramImage.get());
}

TFRodedadireeFirmWare::~TFRodedadireeFirmWare() = default;

QPushButton *TFRodedadireeFirmWare::addStepButton(const QString &name, const QString &text,
                                                  const QString &picture, int left, int top)
{
    auto *button = new QPushButton(QIcon(picture), text, this);
    button->setObjectName(name);
    button->setGeometry(left, top, kStepButtonWidth, kStepButtonHeight);
    button->setIconSize(QSize(kStepPictureSize, kStepPictureSize));
    button->setStyleSheet(buttonStyle(QStringLiteral("left"), 6));
    button->setAutoDefault(true); // Enter presses the focused step, as Space does
    return button;
}

QPushButton *TFRodedadireeFirmWare::addSmallButton(const QString &name, const QString &text,
                                                   int left, int top)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setGeometry(left, top, kSmallButtonWidth, kSmallButtonHeight);
    button->setStyleSheet(buttonStyle(QStringLiteral("center"), 0));
    button->setAutoDefault(true);
    return button;
}

QLabel *TFRodedadireeFirmWare::addStepLabel(const QString &name, const QString &text, int left,
                                            int top)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    Look::applyFont(label, Look::kFontPixelSize, true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Look::kStepLabel);
    label->setPalette(palette);
    label->move(left, top);
    label->adjustSize();
    return label;
}

void TFRodedadireeFirmWare::guarded(void (TFRodedadireeFirmWare::*handler)())
{
    guardHandler(m_prompter, this, [this, handler] { (this->*handler)(); });
}

void TFRodedadireeFirmWare::setExtraPorts(const QStringList &ports)
{
    m_bootSer->setExtraPorts(ports);
}

bool TFRodedadireeFirmWare::RunAndWait(const QString &program, const QString &parameters,
                                       bool hideWindow, QString *startError)
{
    return ::RunAndWait(program, parameters, hideWindow, startError);
}

void TFRodedadireeFirmWare::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        Look::centreOnScreen(this);
        New->setFocus(); // the keyboard road starts at step 1
    }
}

bool TFRodedadireeFirmWare::ownedWindow(const QWidget *window) const
{
    for (const QWidget *owner = window->parentWidget(); owner; owner = owner->parentWidget())
        if (owner == this)
            return true;
    return false;
}

bool TFRodedadireeFirmWare::closeOwnWindows()
{
    // Topmost first: the station above the wizard above this window. Each may ask (a running
    // station does); one that stays open keeps the rest open. Bounded by the windows there are.
    const int windows = static_cast<int>(QApplication::topLevelWidgets().size());
    for (int i = 0; i < windows; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == this || !ownedWindow(modal))
            return true;
        modal->close(); // a dialog may refuse the event and still close by its own reject()
        if (modal->isVisible())
            return false;
    }
    return QApplication::activeModalWidget() == nullptr;
}

void TFRodedadireeFirmWare::closeEvent(QCloseEvent *event)
{
    // Stays open, with the windows above it, when one of them stays (its question answered No):
    // a program whose windows are hidden would run on with none.
    if (!closeOwnWindows()) {
        event->ignore();
        return;
    }
    guarded(&TFRodedadireeFirmWare::FormClose);
    // Closing always completes, even when the settings file could not be written.
    event->accept();
    emit closed();
}

void TFRodedadireeFirmWare::FormCreate(const QString &exeDir)
{
    setUpFolders(m_workspace, exeDir);
    setWindowTitle(RestoreLastProject(m_workspace));
    SetProjectPaths(m_workspace);
    // Said once, here: otherwise New project fails without a word and the end of the run
    // with "Unable to write to", and the user learns nothing about the cause.
    if (!isFolderWritable(m_workspace.ExeDir)) {
        m_programFolderReadOnly = true;
        m_prompter.error(this, Projects::kReadOnlyProgramFolderMessage.arg(m_workspace.ExeDir));
    }
}

void TFRodedadireeFirmWare::FormClose()
{
    QString error;
    // A program folder that cannot be written was reported at the start already.
    if (!RememberLastProject(m_workspace, &error) && !m_programFolderReadOnly)
        m_prompter.error(this, kUnableToWrite.arg(settingsFilePath(m_workspace)));
}

void TFRodedadireeFirmWare::NewaClick()
{
    m_saveProj->setNewProjDir(m_workspace.ProjectsDir);
    const bool confirmed = m_prompter.execDialog(*m_saveProj) == QDialog::Accepted;
    setWindowTitle(newProjectCaption(m_workspace, confirmed));
}

void TFRodedadireeFirmWare::OpenaClick()
{
    const QString initial = prepareOpenProject(m_workspace);
    const std::optional<QString> chosen =
        m_prompter.browseFolder(this, kBrowseTitle, m_workspace.ProjectsDir, initial);
    setWindowTitle(finishOpenProject(m_workspace, chosen));
}

void TFRodedadireeFirmWare::btn_str_lng1aClick(QObject *button)
{
    // Only emptiness counts: a vanished folder or no project at all (ProjectsDir) passes.
    if (m_workspace.ProjectDir.isEmpty()) {
        m_prompter.message(this, kProjectNotValid);
        return;
    }
    if (button == btn_Prm_Gen)
        m_prompter.execDialog(*m_pargen); // its result does not matter here
    else if (button == btn_Gds)
        GsdFileStep();
}

void TFRodedadireeFirmWare::GsdFileStep()
{
    const std::optional<QString> fileName =
        m_prompter.saveFile(this, m_workspace.ProjectDir, kGsdFilter, kGsdSuffix);
    if (!fileName)
        return;
    QString error;
    if (!WriteGsdFile(m_gsdCounts, m_workspace.ProjectDir, *fileName, &error))
        m_prompter.error(this, error);
}

void TFRodedadireeFirmWare::CreateBinaClick()
{
    // With the project lost, the image would be read from and written below the file-system
    // root; stop as the other steps do.
    if (m_workspace.ProjectDir.isEmpty()) {
        m_prompter.message(this, kProjectNotValid);
        return;
    }
    QString error;
    if (!BuildParamImage(*m_paramImage, m_workspace.ProjectDir, &error)) {
        m_prompter.error(this, error);
        return;
    }
    // An image that cannot be written must stop the update: the wizard would otherwise
    // flash the previous bank.bin with the old settings.
    if (!WriteParamImage(*m_paramImage, m_workspace.ProjectDir, &error)) {
        m_prompter.error(this, error);
        return;
    }
    m_prompter.execDialog(*m_bootSer); // its result does not matter here
}

void TFRodedadireeFirmWare::AboutClick()
{
    m_prompter.execDialog(*m_about);
}

void TFRodedadireeFirmWare::LbButton1Click()
{
    close();
}

void TFRodedadireeFirmWare::Label1Click()
{
    MakerWebPage::open();
}
