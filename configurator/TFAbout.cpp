#include "TFAbout.h"

#include "HandlerGuard.h"
#include "Look.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

namespace
{

constexpr int kClientWidth = 397;
constexpr int kClientHeight = 152;
constexpr int kTitlePixelSize = 13;
const QColor kLinkColour(0, 0, 255);

} // namespace

namespace MakerWebPage
{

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

    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    Image2->setScaledContents(true);
    Image2->setGeometry(32, 24, 81, 81);
    Image2->setAccessibleName(MakerWebPage::kShownAddress);
    Image2->installEventFilter(this);

    QLabel *title =
        addLabel(QStringLiteral("Label1"), QStringLiteral("Zadudazu Dezovidavo "), 128, 24);
    Look::applyFont(title, kTitlePixelSize, true);
    title->adjustSize();
    addLabel(QStringLiteral("Label2"), QStringLiteral("Gateway DeviceNet Slave to PROIBUS Slave"),
             128, 39);
    addLabel(QStringLiteral("Label6"), QStringLiteral("Software Code : "), 128, 62);
    addLabel(QStringLiteral("Label9"), QStringLiteral("SW52813"), 240, 62);
    addLabel(QStringLiteral("Label3"), QStringLiteral("Version :"), 128, 77);
    addLabel(QStringLiteral("Label10"), QStringLiteral("1.002"), 240, 77);
    addLabel(QStringLiteral("Label8"), QStringLiteral("Document Code :"), 128, 93);
    addLabel(QStringLiteral("Label12"), QStringLiteral("MN52813"), 240, 93);

    LbButton1 = new QPushButton(QStringLiteral("OK"), this);
    LbButton1->setObjectName(QStringLiteral("LbButton1"));
    LbButton1->setGeometry(32, 115, 81, 22);
    LbButton1->setDefault(true);
    connect(LbButton1, &QPushButton::clicked, this, &QDialog::accept);

    Label4 = addLabel(QStringLiteral("Label4"), MakerWebPage::kShownAddress, 292, 139);
    QFont linkFont = Label4->font();
    linkFont.setUnderline(true);
    Label4->setFont(linkFont);
    QPalette linkPalette = Label4->palette();
    linkPalette.setColor(QPalette::WindowText, kLinkColour);
    Label4->setPalette(linkPalette);
    Label4->setCursor(Qt::PointingHandCursor);
    Label4->adjustSize();
    Label4->installEventFilter(this);
}

QLabel *TFAbout::addLabel(const QString &name, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

void TFAbout::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    Look::centreOnScreen(this);
}

bool TFAbout::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == Image2 || watched == Label4) && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const auto *widget = static_cast<QWidget *>(watched);
        if (mouse->button() == Qt::LeftButton &&
            widget->rect().contains(mouse->position().toPoint())) {
            Label4Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFAbout::Label4Click()
{
    guardHandler(m_prompter, this, [] { MakerWebPage::open(); });
}
