#include "TFsaveproj.h"

#include "HandlerGuard.h"
#include "Look.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace
{

constexpr int kClientWidth = 319;
constexpr int kClientHeight = 91;
const QString kCaption = QStringLiteral("New project");

} // namespace

TFsaveproj::TFsaveproj(Workspace &workspace, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_workspace(workspace), m_prompter(prompter)
{
    setObjectName(QStringLiteral("TFsaveproj"));
    setWindowTitle(kCaption);
    // Tool-window border without any border icons: OK and Cancel are the way out.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Look::applyWindowLook(this);
    Look::setFixedClientSize(this, kClientWidth, kClientHeight);

    Label1 = new QLabel(QStringLiteral("Project name"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(16, 2);
    Label1->adjustSize();

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(16, 16, 297, 21);
    // Flat: a thin border. A style sheet takes its colours from the application, not from
    // the window, so it names them all (a dark desktop theme would give dark text on white).
    Edit1->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid rgb(160, 160, 160); background: %1; "
                       "color: %2; selection-background-color: %3; selection-color: %1; "
                       "padding-left: 2px; }")
            .arg(Look::kBase.name(), Look::kText.name(), Look::kHighlight.name()));
    Label1->setBuddy(Edit1);

    bitbtn1 = new QPushButton(QStringLiteral("OK"), this);
    bitbtn1->setObjectName(QStringLiteral("bitbtn1"));
    bitbtn1->setGeometry(92, 59, 69, 23);
    bitbtn1->setDefault(true);
    connect(bitbtn1, &QPushButton::clicked, this, [this] {
        guardHandler(m_prompter, this, [this] { BitBtn1Click(); });
        done(QDialog::Accepted); // the button's modal result
    });

    bitbtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    bitbtn2->setObjectName(QStringLiteral("bitbtn2"));
    bitbtn2->setGeometry(164, 59, 69, 23);
    connect(bitbtn2, &QPushButton::clicked, this, [this] {
        guardHandler(m_prompter, this, [this] { BitBtn2Click(); });
        done(QDialog::Rejected);
    });

    FormCreate();
}

void TFsaveproj::FormCreate()
{
    m_form.NewProjName.clear();
    m_form.NewProjDir.clear();
}

void TFsaveproj::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        Look::centreOnScreen(this);
        guardHandler(m_prompter, this, [this] { FormShow(); });
    }
}

void TFsaveproj::FormShow()
{
    setWindowTitle(kCaption);
    Edit1->clear();
    m_form.NewProjName.clear();
    Label1->show();
    Edit1->setFocus();
}

void TFsaveproj::keyPressEvent(QKeyEvent *event)
{
    // Escape is the keyboard's Cancel: it closes the dialog whatever the last answer was.
    // Other close requests (the window system's) still ask FormCloseQuery.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        bitbtn2->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TFsaveproj::FormCloseQuery() const
{
    return m_form.NewProjAccept;
}

void TFsaveproj::done(int result)
{
    if (!FormCloseQuery())
        return; // the dialog stays open with what was typed
    QDialog::done(result);
}

void TFsaveproj::BitBtn1Click()
{
    const QStringList messages = acceptNewProject(m_workspace, m_form, Edit1->text());
    for (const QString &text : messages)
        m_prompter.message(this, text);
}

void TFsaveproj::BitBtn2Click()
{
    m_form.NewProjAccept = true;
}
