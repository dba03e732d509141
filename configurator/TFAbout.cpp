#include "TFAbout.h"

#include "HandlerGuard.h"
#include "LinkLabel.h"
#include "Look.h"
#include "base/Version.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace
{

constexpr int kClientWidth = 397;
constexpr int kClientHeight = 152;
constexpr int kTitlePixelSize = 13;
constexpr int kMargin = 8;

} // namespace

namespace MakerWebPage
{

// Put together from its parts: kQuery goes in without the question mark, which QUrl adds, and
// kPath needs its leading slash because a host comes before it.
QUrl url()
{
    QUrl page;
    page.setScheme(kScheme);
    page.setHost(kHost);
    page.setPath(kPath);
    page.setQuery(kQuery);
    return page;
}

void open()
{
    QDesktopServices::openUrl(url());
}

} // namespace MakerWebPage

TFAbout::TFAbout(Prompter &prompter, QWidget *parent) : QDialog(parent), m_prompter(prompter)
{
    setObjectName(QStringLiteral("TFAbout"));
    setWindowTitle(QStringLiteral("About..."));
    // Tool-window border with a close box only.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    Look::applyWindowLook(this);
    Look::setFixedClientSize(this, kClientWidth, kClientHeight);

    // The picture is a link to the maker's page too; its name says where it leads.
    Image2 = new LinkLabel(QString(), this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    Image2->setScaledContents(true);
    Image2->setGeometry(32, 24, 81, 81);
    Image2->setAccessibleName(MakerWebPage::kShownAddress);
    connect(Image2, &LinkLabel::activated, this, &TFAbout::Label4Click);

    QLabel *title =
        addLabel(QStringLiteral("Label1"), QStringLiteral("Zadudazu Dezovidavo "), 128, 24);
    Look::applyFont(title, kTitlePixelSize, true);
    title->adjustSize();
    addLabel(QStringLiteral("Label2"), QStringLiteral("Gateway DeviceNet Slave to PROIBUS Slave"),
             128, 39);
    addLabel(QStringLiteral("Label6"), QStringLiteral("Software Code : "), 128, 62);
    addLabel(QStringLiteral("Label9"), QStringLiteral("SW52813"), 240, 62);
    addLabel(QStringLiteral("Label3"), QStringLiteral("Version :"), 128, 77);
    addLabel(QStringLiteral("Label10"), ProgramVersion::kText, 240, 77);
    addLabel(QStringLiteral("Label8"), QStringLiteral("Document Code :"), 128, 93);
    addLabel(QStringLiteral("Label12"), QStringLiteral("MN52813"), 240, 93);
    // Qt's licence obliges us to name it and where its texts are: beside the programs.
    QLabel *licences = addLabel(QStringLiteral("LabelLicences"), licenceNotice(), 128, 110);
    licences->setWordWrap(true);
    licences->setFixedWidth(kClientWidth - 128 - kMargin);
    licences->adjustSize();

    LbButton1 = new QPushButton(QStringLiteral("OK"), this);
    LbButton1->setObjectName(QStringLiteral("LbButton1"));
    LbButton1->setGeometry(32, 115, 81, 22);
    LbButton1->setDefault(true);
    connect(LbButton1, &QPushButton::clicked, this, &QDialog::accept);

    Label4 = new LinkLabel(MakerWebPage::kShownAddress, this);
    Label4->setObjectName(QStringLiteral("Label4"));
    QFont linkFont = Label4->font();
    linkFont.setUnderline(true);
    Label4->setFont(linkFont);
    QPalette linkPalette = Label4->palette();
    linkPalette.setColor(QPalette::WindowText, Look::kLink);
    Label4->setPalette(linkPalette);
    Label4->move(292, 139);
    Label4->adjustSize();
    connect(Label4, &LinkLabel::activated, this, &TFAbout::Label4Click);
}

// qVersion() gives the version of the Qt library loaded at run time, which may differ from the one
// used for building.
QString TFAbout::licenceNotice()
{
    return QStringLiteral("Uses Qt %1 (LGPL-3.0); licence texts in the %2 folder.")
        .arg(QString::fromLatin1(qVersion()), kLicensesFolder);
}

// Without a layout nothing else sizes a label, so adjustSize() fits it to its text. The dialog
// owns the label; the returned pointer is for further changes.
QLabel *TFAbout::addLabel(const QString &name, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// Runs at each showing, so a box opened again is centred anew and has the focus on OK.
void TFAbout::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    Look::centreOnScreen(this);
    LbButton1->setFocus();
}

// Shared by both links; the call goes through guardHandler() with this box as the parent.
void TFAbout::Label4Click()
{
    guardHandler(m_prompter, this, [] { MakerWebPage::open(); });
}
