#pragma once

#include <QString>

class QComboBox;
class QLabel;

// What assistive tools (screen readers, UI automation) are told about our controls, where
// Qt's own answer falls short. Standard widgets keep Qt's own interface.
namespace Accessible
{
// A LinkLabel gets the link role and a press action. Installed once, before the first window
// is built; every window of ours calls it.
void install();

// Names a drop-down list and lets assistive tools choose its entries, on Qt's own interface
// of the list (its entries as children, the current entry as its value):
// - label becomes the list's buddy: the "labelled by" relation, by which Qt on Linux
//   announces a list (its name there is its current entry, by design);
// - name is its accessible name, which the other platforms announce, and that of the text
//   field of an editable list; call it after setEditable();
// - an entry chosen through its accessible interface (its toggle action, a row selection)
//   becomes the current entry, which Qt does only while the pop-up is open; a disabled list
//   keeps its entry. The entries' selected state follows the current entry.
// The list must keep its model.
void nameList(QComboBox *list, QLabel *label, const QString &name);
} // namespace Accessible
