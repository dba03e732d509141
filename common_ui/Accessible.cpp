#include "Accessible.h"

#include "LinkLabel.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLabel>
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

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (object && object->isWidgetType() && className == QLatin1String("LinkLabel"))
        return new LinkLabelAccessible(static_cast<LinkLabel *>(object));
    return nullptr;
}

// Qt's interface of a drop-down list shows its entries as the cells of the list's item view:
// an assistive tool chooses one by selecting its cell. While the pop-up is closed, Qt keeps
// that selection to the view and the list's entry stays as it was; this carries the choice
// over. While the pop-up is open, its own keys and clicks choose (the mouse alone moves the
// selection there, so a selection is no choice).
class AccessibleChoice : public QObject
{
public:
    explicit AccessibleChoice(QComboBox *list) : QObject(list), m_list(list)
    {
        QAbstractItemView *view = list->view();
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &AccessibleChoice::take);
        connect(list, &QComboBox::currentIndexChanged, this, &AccessibleChoice::showCurrent);
        // A list refilled under a signal blocker says nothing of its new entry; queued, so
        // that the refill has ended.
        const auto later = Qt::QueuedConnection;
        connect(list->model(), &QAbstractItemModel::rowsInserted, this,
                &AccessibleChoice::showCurrent, later);
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this,
                &AccessibleChoice::showCurrent, later);
        // A pop-up closed without a choice leaves the entry under the mouse selected.
        view->installEventFilter(this);
        showCurrent();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            showCurrent();
        return QObject::eventFilter(watched, event);
    }

private:
    void take(const QItemSelection &selected)
    {
        if (m_list->view()->isVisible())
            return;
        const QModelIndexList chosen = selected.indexes();
        const int row = chosen.size() == 1 && m_list->isEnabled() ? chosen.constFirst().row() : -1;
        if (row >= 0 && row != m_list->currentIndex()) {
            m_list->setCurrentIndex(row); // shows itself through currentIndexChanged
            return;
        }
        // A deselection, the current entry again or a disabled list: the entry stays. Shown
        // again later, since a tool's choice may begin by clearing the selection.
        QMetaObject::invokeMethod(this, &AccessibleChoice::showCurrent, Qt::QueuedConnection);
    }

    void showCurrent()
    {
        QItemSelectionModel *selection = m_list->view()->selectionModel();
        const QModelIndex current = m_list->model()->index(
            m_list->currentIndex(), m_list->modelColumn(), m_list->rootModelIndex());
        if (current.isValid())
            selection->select(current, QItemSelectionModel::ClearAndSelect);
        else
            selection->clearSelection();
    }

    QComboBox *m_list;
};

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

void nameList(QComboBox *list, QLabel *label, const QString &name)
{
    label->setBuddy(list);
    list->setAccessibleName(name);
    if (QLineEdit *field = list->lineEdit())
        field->setAccessibleName(name);
    new AccessibleChoice(list); // lives as long as the list, its parent
}

} // namespace Accessible
