#include "platform/Paths.h"

#include <QDir>

QString joinPath(const QString &first, const QString &second)
{
    return first + QDir::separator() + second;
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}
