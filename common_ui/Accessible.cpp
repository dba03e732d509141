#include "Accessible.h"

#include "LinkLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace
{

class LinkLabelAccessible : public QAccessibleWidget
{
public:
    explicit LinkLabelAccessible(LinkLabel *label) : QAccessibleWidget(label, QAccessible::Link) {}

    // The accessible name when one is set (a picture), else the label's text.
    QString text(QAccessible::Text t) const override
    {
        const QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            return static_cast<const LinkLabel *>(widget())->text();
        return text;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            static_cast<LinkLabel *>(widget())->activate();
        else
            QAccessibleWidget::doAction(actionName);
    }
};

class NamedComboAccessible : public QAccessibleWidget
{
public:
    explicit NamedComboAccessible(QComboBox *list) : QAccessibleWidget(list, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *list = static_cast<const QComboBox *>(widget());
        switch (t) {
        case QAccessible::Name: {
            // The accessible name, else the buddy label's text; only a list with neither
            // falls back to its entry.
            const QString name = QAccessibleWidget::text(t);
            return name.isEmpty() ? list->currentText() : name;
        }
        case QAccessible::Value:
            return list->isEditable() && list->lineEdit() ? list->lineEdit()->text()
                                                          : list->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()};
    }

    void doAction(const QString &actionName) override
    {
        auto *list = static_cast<QComboBox *>(widget());
        if (actionName == showMenuAction() || actionName == pressAction())
            list->showPopup();
        else
            QAccessibleWidget::doAction(actionName);
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("LinkLabel"))
        return new LinkLabelAccessible(static_cast<LinkLabel *>(object));
    if (className == QLatin1String("QComboBox"))
        return new NamedComboAccessible(static_cast<QComboBox *>(object));
    return nullptr;
}

} // namespace

namespace Accessible
{

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Accessible
