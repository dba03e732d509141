#pragma once

class QPushButton;
class QRect;
class QString;
class QWidget;

// A push button of the wizard's pages, named by objectName (which tests find it by) and placed
// at geometry. Enter presses the button that has the focus; elsewhere the page's default
// button.
QPushButton *addButton(QWidget *parent, const QString &objectName, const QString &text,
                       const QRect &geometry);
