#pragma once

#include <QString>

// Joins two path parts with exactly one native separator between them ("\" on Windows,
// "/" elsewhere). The first part is taken as it is: an empty first part gives a path
// that starts with the separator.
QString joinPath(const QString &first, const QString &second);

// The same path with native separators.
QString nativePath(const QString &path);
