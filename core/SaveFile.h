#pragma once

#include <QByteArray>
#include <QString>

// Writes bytes to path as a whole through a temporary file that replaces the old file only
// when everything was written. On failure the old file stays as it was and reason says why.
bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *reason);
