#pragma once

#include "record/HistoryFile.h"

#include <QByteArray>
#include <QString>

#include <vector>

// One row of the plant record (the table device_runs): a run's history line, typed by the
// database, with where and by whom it was made.
struct PlantRow {
    static constexpr int kRecordVersion = 1; // the row's format

    HistoryEntry entry;   // every column of the history line; entry.runId is the row's key
    QString station;      // the computer's name
    QString operatorName; // the signed-in user's name
    int recordVersion = kRecordVersion;

    bool operator==(const PlantRow &other) const;
};

// How a column is typed in the database; the history writes each as text.
enum class PlantColumnType {
    Uuid,    // run_id
    Time,    // ISO 8601 with its offset
    Flag,    // "yes" or "no"
    Integer, // decimal (sizes, exit codes)
    Text,
};

// One column of device_runs: its name and type, and which text of the row it holds.
struct PlantColumn {
    QString name;
    PlantColumnType type;
    QString HistoryEntry::*field = nullptr; // a history column, or
    QString PlantRow::*rowField = nullptr;  // station or operator; neither: record_version
};

// Every column of device_runs, run_id first, in the order of the table's definition.
const std::vector<PlantColumn> &plantColumns();

// The column's text in row ("" where the run had nothing to say), and back.
QString columnText(const PlantRow &row, const PlantColumn &column);
void setColumnText(PlantRow *row, const PlantColumn &column, const QString &text);

// A run's row with this computer's name and the signed-in user's.
PlantRow plantRow(const HistoryEntry &entry);
// Whether row may be stored: a run id that is a UUID, times, flags and numbers in the forms
// the history writes. False with *error naming the column.
bool checkPlantRow(const PlantRow &row, QString *error);
