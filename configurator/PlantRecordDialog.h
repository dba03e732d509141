#pragma once

#include "Prompter.h"
#include "record/PlantRecordTask.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
struct Workspace;

// What the "Plant record" dialog sets: the settings file's [plant] record.
struct PlantRecordValues {
    QString connection; // an ODBC connection string without a password; empty: no plant record
};

// The values as the settings file holds them (trimmed); empty when it has none.
PlantRecordValues readPlantRecordValues(const Workspace &workspace);
// Writes them into the settings file; every other line stays. False with *error naming the
// file.
bool savePlantRecordValues(const Workspace &workspace, const PlantRecordValues &values,
                           QString *error);

// "Plant record…": the connection string of the plant's database, and "Test connection",
// which signs in off the window's thread (at most PlantRecordTask::kLimit, "Cancel test"
// stops waiting) and says in plain words whether the record is reached. OK takes only a
// string PlantConnection::check() accepts, or none; a password typed into it is taken out
// again and never shown.
class PlantRecordDialog : public QDialog
{
    Q_OBJECT
public:
    PlantRecordDialog(const PlantRecordValues &values, Prompter &prompter,
                      QWidget *parent = nullptr);

    PlantRecordValues values() const;
    // The job "Test connection" runs; PlantRecordTask::test without a call (tests: one that
    // blocks or answers at once).
    void setConnectionTest(PlantRecordTask::Job job) { m_test = std::move(job); }

    void testConnection(); // "Test connection"
    void cancelTest();     // "Cancel test"
    bool testing() const { return m_task.isRunning(); }
    QString testState() const;

    void accept() override; // OK: the string is checked first

private:
    // The string as typed, trimmed; false with the reason shown when check() refuses it
    // (a password in it is taken out of the edit box).
    bool checkTyped(QString *connection);
    void showState(const QString &text);
    void showTesting(bool testing);

    Prompter &m_prompter;
    PlantRecordTask m_task;
    PlantRecordTask::Job m_test;
    QLineEdit *m_connection = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QLabel *m_state = nullptr;
};
