/*
 * Creates a push button owned by its parent and placed at fixed coordinates inside it, outside any
 * layout.
 */
#include "PageControls.h"

#include <QPushButton>

QPushButton *addButton(QWidget *parent, const QString &objectName, const QString &text,
                       const QRect &geometry)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(true);
    button->setGeometry(geometry);
    return button;
}
