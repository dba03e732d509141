#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// A control as assistive tools see it through Qt's accessible interface (QAccessible), for
// the tests of what a screen reader or UI automation can read and do.
namespace AccessibleView
{
// The names of the entries a drop-down list exposes: the items of its list child.
QStringList entries(QWidget *list);
// Those of them whose state is selected.
QStringList selectedEntries(QWidget *list);
// Chooses the entry named text as an assistive tool does, by its toggle action. False when
// the list exposes no such entry or the entry has no such action.
bool choose(QWidget *list, const QString &text);
// The names of the controls that label the control (its "labelled by" relation).
QStringList labels(QWidget *control);
} // namespace AccessibleView
