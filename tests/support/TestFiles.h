#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Small file helpers shared by the tests.

// The whole file, or "<unreadable>" when it cannot be opened, so a comparison fails visibly.
QByteArray readAll(const QString &path);
// Writes bytes to path, replacing the file; false unless every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes);

// size bytes of a repeatable pseudo-random pattern; another seed gives other bytes.
QByteArray testPattern(int size, int seed);

// A pargen.xml in the writer's form holding the given element texts, in the order PROFI_ID,
// PROFI_BAUD, PROFI_NB_IN, PROFI_NB_OUT, DNET_DEV_ID, DNET_BAUD; fewer texts give fewer
// elements.
QByteArray pargenDocument(const QList<QByteArray> &texts);

// The settings document the dialog saves for its defaults.
extern const QByteArray kDefaultPargen;
