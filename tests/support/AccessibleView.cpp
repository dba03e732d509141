/*
 * Reads and drives a control through Qt's accessible interface tree instead of its widget API.
 * Entry lookups share one walk: the list child is found among the control's children, its ListItem
 * children are visited in order, and the visitor decides whether to go on. A widget without an
 * interface or list child gives an empty result or false.
 */
#include "AccessibleView.h"

#include <QAccessible>
#include <QWidget>

namespace
{
// The list child of a drop-down list, which holds the entries.
QAccessibleInterface *itemsOf(QWidget *list)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(list);
    if (!face)
        return nullptr;
    for (int i = 0; i < face->childCount(); ++i) {
        QAccessibleInterface *child = face->child(i);
        if (child && child->role() == QAccessible::List)
            return child;
    }
    return nullptr;
}

// visit returns true to go on to the next entry and false to stop the walk.
template <typename Visit> void forEachEntry(QWidget *list, Visit visit)
{
    QAccessibleInterface *items = itemsOf(list);
    for (int i = 0; items && i < items->childCount(); ++i) {
        QAccessibleInterface *entry = items->child(i);
        if (entry && entry->role() == QAccessible::ListItem && !visit(entry))
            return;
    }
}
} // namespace

namespace AccessibleView
{

QStringList entries(QWidget *list)
{
    QStringList names;
    forEachEntry(list, [&names](QAccessibleInterface *entry) {
        names << entry->text(QAccessible::Name);
        return true;
    });
    return names;
}

QStringList selectedEntries(QWidget *list)
{
    QStringList names;
    forEachEntry(list, [&names](QAccessibleInterface *entry) {
        if (entry->state().selected)
            names << entry->text(QAccessible::Name);
        return true;
    });
    return names;
}

bool choose(QWidget *list, const QString &text)
{
    bool done = false;
    forEachEntry(list, [&](QAccessibleInterface *entry) {
        if (entry->text(QAccessible::Name) != text)
            return true;
        QAccessibleActionInterface *actions = entry->actionInterface();
        const QString toggle = QAccessibleActionInterface::toggleAction();
        if (actions && actions->actionNames().contains(toggle)) {
            // done records that the action was requested; the resulting selection is not checked
            // here.
            actions->doAction(toggle);
            done = true;
        }
        // Stops at the first entry with this name, even one without a toggle action, so a later
        // duplicate is not tried.
        return false;
    });
    return done;
}

QStringList labels(QWidget *control)
{
    QStringList names;
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(control);
    if (!face)
        return names;
    const auto relations = face->relations(QAccessible::Label);
    for (const auto &relation : relations)
        names << relation.first->text(QAccessible::Name);
    return names;
}

} // namespace AccessibleView
