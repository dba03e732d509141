#include "base/PortText.h"

QString portText(const QString &name, const QString &description)
{
    return description.isEmpty() ? name : name + QStringLiteral(" \u2014 ") + description;
}
