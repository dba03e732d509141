#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The updater's own options, before the seven parameters (UpdaterCommand.h):
//   Ser_52813_Update [--console] [--log FILE] PARAMETERS...
//   Ser_52813_Update --help | --version
// and its service options, which take from the device as well as give:
//   --backup DIR PORT                   read both regions into DIR, nothing else
//   --backup DIR PORT FW FR PW PR F P   the same first, then the update
//   --restore DIR PORT                  write a backup from DIR back, each region verified
//   --compare PORT FW FR PW PR F P      read and compare with FW's image and PW's bank.bin
//   --read-settings [--pargen FILE] PORT  print the settings the device's image holds
// the record of a run (--events with the console mode; any job):
//   --events  --history FILE  --label TEXT
// and the search for the gateway, without a window:
//   --find [PORT...]                    ask each port for the protection word
// the plant record (a database over ODBC) beside the history:
//   --plant-record CONNECTION           any job: the run's row also goes there
//   --plant-record CONNECTION --create-record-table   make its table
//   --plant-record CONNECTION --send-pending [HISTORY]  send the rows HISTORY's journal holds
// The names are in UpdaterOptionNames.h; what each option sets is the table
// updaterOptionTable().
struct UpdaterOptions {
    bool help = false;
    bool version = false;
    bool console = false;   // run without a window, print progress and result
    QString logFile;        // append the run's record here; empty: the default (window mode)
    bool textOnly = false;  // an option that answers in text alone was given: no window
    QStringList parameters; // the parameters that follow the options (at most seven)
    QString error;          // a refused command line: what is wrong; empty when all is well
    // Where a refusal is shown besides standard error: in the window's error box when the
    // command line asks for the window (no text-only option anywhere: --console,
    // --read-settings, --help, --version; and no unknown option, which may be a misspelt
    // --console on a line without a display).
    bool refusalInWindow = false;

    // Service options.
    QString backupFolder;      // --backup DIR
    QString restoreFolder;     // --restore DIR
    bool compare = false;      // --compare
    bool readSettings = false; // --read-settings
    QString pargenFile;        // --pargen FILE

    // The record of a run.
    bool events = false; // --events: the run's events as JSON lines on standard output
    QString historyFile; // --history FILE: append the run's line here (not the project's)
    QString label;       // --label TEXT: the device's label in the history and the events
    // --find: ask each port of the parameters (none: every serial port) for the protection
    // word; any number of ports.
    bool find = false;

    // The plant record.
    QString plantRecord;            // --plant-record CONNECTION: an ODBC connection string, checked
    bool createRecordTable = false; // --create-record-table
    bool sendPending = false;       // --send-pending [HISTORY]: HISTORY is the one parameter
    // How an update's writes run; each needs FR with FW and PR with PW.
    bool fast = false;        // --fast: an acknowledgement taken as soon as it is whole
    bool changedOnly = false; // --changed-only: write only the blocks the device lacks
};

// One option: its name and what it sets. Exactly one of flag and value is set. A new option
// is a new row of the table (and its field in UpdaterOptions).
struct UpdaterOptionSpec {
    QString name;                             // "--log"
    bool UpdaterOptions::*flag = nullptr;     // a flag: set to true
    QString UpdaterOptions::*value = nullptr; // takes the next parameter as its value
    QString valueName;                        // in the usage: "FILE", "DIR"
    QString valueWhat;                        // in an error: "a file name", "a folder"
    QString help;                             // the usage's lines, '\n' between them
    bool textOnly = false; // the program then answers in text alone, never in a window
};

// Every option, in the order of the usage text.
const std::vector<UpdaterOptionSpec> &updaterOptionTable();

// Takes the options from the front of the program's parameters (the program's name already
// dropped). Option names start with "--"; a port name never does. Everything from the first
// parameter that is not an option on is the parameters.
//
// Refused (error set), before anything else is done: an unknown option, an option given
// twice, an option without its value or whose value is another option's name, an option
// after the port ("options go before the port"), a parameter after the seventh, and a
// parameter after an empty one (it would be ignored). Then error is set when the service
// options do not go together or the parameters do not fit them (the port alone, or the seven
// of an update), or the record's options do not fit the run (--events without the console
// mode, --find with a job's options, a plant record's connection string that names a password
// or is no connection string, --create-record-table or --send-pending without
// --plant-record or with a job), or --fast or --changed-only without an update that reads
// back all it writes (FR with FW, PR with PW); --help and --version skip that last check.
// --find takes any number of ports.
UpdaterOptions parseUpdaterOptions(const QStringList &parameters);

// The text of --help; defaultLogPath is where the window mode keeps its log.
QString updaterUsage(const QString &defaultLogPath);
