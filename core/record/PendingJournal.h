#pragma once

#include "record/PlantRow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The rows of a history that the plant record does not have yet: a file beside the history
// (its path + kSuffix), one JSON object per line with the columns of device_runs as texts.
// Shared by every run of that history and changed only while the history's lock is held
// (HistoryLock): a row is added with the run's history line and leaves once the database has
// it. A line that cannot be read (a hand edit) is kept as it is and counted.
namespace PendingJournal
{
inline const QString kSuffix = QStringLiteral(".pending");

QString pathFor(const QString &historyPath);

// One row as its journal line (without the line end), and back.
QByteArray line(const PlantRow &row);
bool parseLine(const QByteArray &line, PlantRow *row);

struct Contents {
    std::vector<PlantRow> rows; // oldest first
    int unreadable = 0;         // lines kept but not understood
};
Contents parse(const QByteArray &bytes);

// With the history's lock held. False with *error naming the journal and the cause; a failed
// append leaves the file as it was.
bool appendLocked(const QString &historyPath, const PlantRow &row, QString *error);
// The journal's bytes; empty (and true) when there is none.
bool readLocked(const QString &historyPath, QByteArray *bytes, QString *error);
// Takes the rows of runIds out, keeping every other line (rows added meanwhile, unreadable
// lines); the file goes when nothing is left.
bool removeLocked(const QString &historyPath, const QStringList &runIds, QString *error);
} // namespace PendingJournal
