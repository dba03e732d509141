#include "TFpargen.h"

#include "Accessible.h"
#include "HandlerGuard.h"
#include "Look.h"
#include "project/CommChoices.h"
#include "project/IntegerText.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <optional>

namespace
{

constexpr int kClientWidth = 250;
constexpr int kClientHeight = 271;

// Positions and sizes in pixels; inside a group box relative to the box.
const QRect kProfibusBox(8, 10, 233, 127);
const QRect kDeviceNetBox(8, 146, 233, 71);
const QPoint kFirstLabel(8, 24);
const QPoint kSecondLabel(8, 48);
const QPoint kThirdLabel(8, 72);
const QPoint kFourthLabel(8, 96);
const QRect kFirstBox(80, 16, 145, 21);
const QRect kSecondBox(80, 40, 145, 21);
const QRect kThirdBox(80, 64, 145, 21);
const QRect kFourthBox(80, 88, 145, 21);
const QRect kOkButton(36, 235, 77, 23);
const QRect kCancelButton(140, 235, 77, 23);

using CommChoices::kDeviceNetBaudRates;
using CommChoices::kProfibusBaudRates;

using CommChoices::kDeviceNetId;
using CommChoices::kProfibusBytes;
using CommChoices::kProfibusId;
constexpr int kNotAnInteger = -1; // what a box that holds no integer counts as

const CommSettings kDefaults;

template <typename Widget> Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel *addLabel(QWidget *parent, const char *name, const QString &text, const QPoint &at)
{
    auto *label = named(new QLabel(text, parent), name);
    label->move(at);
    label->adjustSize();
    return label;
}

// The label is the box's buddy; the accessible name adds the network, because both group
// boxes have an "ID Dev." and a "Baud rate", and the description gives the valid range.
QLineEdit *addEdit(QWidget *parent, const char *name, const QRect &geometry, QLabel *label,
                   const QString &network, CommChoices::Range range)
{
    auto *edit = named(new QLineEdit(parent), name);
    edit->setGeometry(geometry);
    label->setBuddy(edit);
    edit->setAccessibleName(network + QLatin1Char(' ') + label->text());
    edit->setAccessibleDescription(QStringLiteral("%1 to %2").arg(range.min).arg(range.max));
    return edit;
}

QComboBox *addList(QWidget *parent, const char *name, const QRect &geometry,
                   const QStringList &items, QLabel *label, const QString &network, bool editable)
{
    auto *list = named(new QComboBox(parent), name);
    list->setGeometry(geometry);
    list->setEditable(editable);
    list->addItems(items);
    Accessible::nameList(list, label, network + QLatin1Char(' ') + label->text());
    return list;
}

// Sets a list to a stored position; a position that the list does not have selects nothing.
void selectPosition(QComboBox *list, std::int32_t position)
{
    list->setCurrentIndex(position >= 0 && position < list->count() ? position : -1);
}

int boxValue(const QLineEdit *edit)
{
    return parseIntegerText(edit->text()).value_or(kNotAnInteger);
}

} // namespace

TFpargen::TFpargen(const Workspace &workspace, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_workspace(workspace), m_prompter(prompter)
{
    setObjectName(QStringLiteral("TFpargen"));
    setWindowTitle(QStringLiteral("SET COMMUNICATION"));
    // Tool-window border without border icons: the dialog closes through OK or Cancel.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    Look::applyWindowLook(this);
    Look::setFixedClientSize(this, kClientWidth, kClientHeight);

    GroupBox2 = named(new QGroupBox(QStringLiteral(" PROFIBUS "), this), "GroupBox2");
    GroupBox2->setGeometry(kProfibusBox);
    GroupBox2->setFlat(true);
    Label3 = addLabel(GroupBox2, "Label3", QStringLiteral("ID Dev."), kFirstLabel);
    const QString profibus = QStringLiteral("PROFIBUS");
    E_Pro_ID = addEdit(GroupBox2, "E_Pro_ID", kFirstBox, Label3, profibus, kProfibusId);
    Label4 = addLabel(GroupBox2, "Label4", QStringLiteral("Baud rate"), kSecondLabel);
    CB_Pro_Baud =
        addList(GroupBox2, "CB_Pro_Baud", kSecondBox, kProfibusBaudRates, Label4, profibus, false);
    CB_Pro_Baud->setEnabled(false); // the PROFIBUS side finds its baud rate itself
    Label8 = addLabel(GroupBox2, "Label8", QStringLiteral("N Byte IN"), kThirdLabel);
    E_Pro_IN = addEdit(GroupBox2, "E_Pro_IN", kThirdBox, Label8, profibus, kProfibusBytes);
    Label9 = addLabel(GroupBox2, "Label9", QStringLiteral("N Byte OUT"), kFourthLabel);
    E_Pro_Out = addEdit(GroupBox2, "E_Pro_Out", kFourthBox, Label9, profibus, kProfibusBytes);

    GroupBox1 = named(new QGroupBox(QStringLiteral(" DeviceNet "), this), "GroupBox1");
    GroupBox1->setGeometry(kDeviceNetBox);
    GroupBox1->setFlat(true);
    Label1 = addLabel(GroupBox1, "Label1", QStringLiteral("ID Dev."), kFirstLabel);
    const QString deviceNet = QStringLiteral("DeviceNet");
    E_DNET_ID = addEdit(GroupBox1, "E_DNET_ID", kFirstBox, Label1, deviceNet, kDeviceNetId);
    Label2 = addLabel(GroupBox1, "Label2", QStringLiteral("Baud rate"), kSecondLabel);
    CB_DNET_Baud = addList(GroupBox1, "CB_DNET_Baud", kSecondBox, kDeviceNetBaudRates, Label2,
                           deviceNet, true);
    // Typed text never becomes an entry; it only selects one when it matches it.
    CB_DNET_Baud->setInsertPolicy(QComboBox::NoInsert);

    bitbtn1 = named(new QPushButton(QStringLiteral("OK"), this), "bitbtn1");
    bitbtn1->setGeometry(kOkButton);
    // Enter in a box is OK, on a focused button that button; Escape is Cancel.
    bitbtn1->setDefault(true);
    bitbtn2 = named(new QPushButton(QStringLiteral("Cancel"), this), "bitbtn2");
    bitbtn2->setGeometry(kCancelButton);

    connect(bitbtn1, &QPushButton::clicked, this,
            [this] { guardHandler(m_prompter, this, [this] { BitBtn1Click(); }); });
    // Cancel closes and writes nothing.
    connect(bitbtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TFpargen::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return; // the window system showing it again (after minimising) is no new showing
    Look::centreOnScreen(this);
    guardHandler(m_prompter, this, [this] { FormShow(); });
}

void TFpargen::FormShow()
{
    E_Pro_ID->setText(kDefaults.PROFI_ID);
    selectPosition(CB_Pro_Baud, parseIntegerText(kDefaults.PROFI_BAUD).value_or(-1));
    E_Pro_IN->setText(kDefaults.PROFI_NB_IN);
    E_Pro_Out->setText(kDefaults.PROFI_NB_OUT);
    E_DNET_ID->setText(kDefaults.DNET_DEV_ID);
    selectPosition(CB_DNET_Baud, parseIntegerText(kDefaults.DNET_BAUD).value_or(-1));

    XML1.clear();
    if (pargenExists(m_workspace.PargenPath))
        loadFile(m_workspace.PargenPath);
    E_Pro_ID->setFocus(); // the keyboard starts at the first box
}

// Reads the file's values in their fixed order. The first problem is shown and ends the
// reading: the boxes read before it keep the file's values, the rest their defaults.
void TFpargen::loadFile(const QString &path)
{
    QString error;
    if (!XML1.load(path, &error)) {
        m_prompter.error(this, error);
        return;
    }
    const auto stop = [&] { m_prompter.error(this, error); };
    QString text;
    std::int32_t position = 0;
    if (!XML1.text("PROFI_ID", &text, &error))
        return stop();
    E_Pro_ID->setText(text);
    if (!XML1.value("PROFI_BAUD", &position, &error))
        return stop();
    selectPosition(CB_Pro_Baud, position);
    if (!XML1.text("PROFI_NB_IN", &text, &error))
        return stop();
    E_Pro_IN->setText(text);
    if (!XML1.text("PROFI_NB_OUT", &text, &error))
        return stop();
    E_Pro_Out->setText(text);
    if (!XML1.text("DNET_DEV_ID", &text, &error))
        return stop();
    E_DNET_ID->setText(text);
    if (!XML1.value("DNET_BAUD", &position, &error))
        return stop();
    selectPosition(CB_DNET_Baud, position);
}

bool TFpargen::ValidateEntries()
{
    const auto boxOf = [this](QString CommSettings::*field) {
        return field == &CommSettings::PROFI_ID       ? E_Pro_ID
               : field == &CommSettings::PROFI_NB_IN  ? E_Pro_IN
               : field == &CommSettings::PROFI_NB_OUT ? E_Pro_Out
                                                      : E_DNET_ID;
    };
    for (const CommChoices::RangeRule &rule : CommChoices::kRangeRules) {
        QLineEdit *box = boxOf(rule.field);
        if (!rule.range.contains(boxValue(box))) {
            m_prompter.error(this, CommChoices::outOfRangeMessage(rule));
            // Back to the wrong value, ready to be typed over.
            box->setFocus(Qt::OtherFocusReason);
            box->selectAll();
            return false;
        }
    }
    return true;
}

int TFpargen::dnetBaudPosition() const
{
    // The edit text decides: a typed text selects the entry it matches (as the list's own
    // completion does, regardless of case), or none.
    return CB_DNET_Baud->findText(CB_DNET_Baud->currentText(), Qt::MatchFixedString);
}

CommSettings TFpargen::entries() const
{
    CommSettings settings;
    settings.PROFI_ID = E_Pro_ID->text();
    settings.PROFI_BAUD = QString::number(CB_Pro_Baud->currentIndex());
    settings.PROFI_NB_IN = E_Pro_IN->text();
    settings.PROFI_NB_OUT = E_Pro_Out->text();
    settings.DNET_DEV_ID = E_DNET_ID->text();
    settings.DNET_BAUD = QString::number(dnetBaudPosition());
    return settings;
}

void TFpargen::BitBtn1Click()
{
    if (!ValidateEntries())
        return;
    // Always a new document: whatever else the old file held, or a file that could not be
    // read at all, is replaced as a whole.
    QString error;
    if (!saveCommSettings(entries(), m_workspace.PargenPath, &error)) {
        m_prompter.error(this, error);
        return; // the dialog stays open; the old file is as it was
    }
    accept();
}
