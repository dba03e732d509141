#pragma once

#include <QString>
#include <QStringList>

// The updater's own options, before the seven parameters (UpdaterCommand.h):
//   Ser_52813_Update [--console] [--log FILE] PARAMETERS...
//   Ser_52813_Update --help | --version
// and its service options (their names are in ServiceOptions.h, as the configurator builds
// them too), which take from the device as well as give:
//   --backup DIR PORT                   read both regions into DIR, nothing else
//   --backup DIR PORT FW FR PW PR F P   the same first, then the update
//   --restore DIR PORT                  write a backup from DIR back, each region verified
//   --compare PORT FW FR PW PR F P      read and compare with FW's image and PW's bank.bin
//   --read-settings [--pargen FILE] PORT  print the settings the device's image holds
// the record of a run (console mode, any job):
//   --events  --history FILE  --label TEXT
// and the search for the gateway:
//   --find [PORT...]                     ask each port for the protection word
struct UpdaterOptions {
    bool help = false;
    bool version = false;
    bool console = false;   // run without a window, print progress and result
    QString logFile;        // append the run's record here; empty: the default (window mode)
    QStringList parameters; // the seven parameters that follow the options
    QString error;          // a bad option: what is wrong; empty when all is well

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
    // --find: ask each port in parameters (none: every serial port) for the protection word.
    bool find = false;
};

// Takes the options from the front of the program's parameters (the program's name already
// dropped). Option names start with "--"; a port name never does. Everything from the first
// parameter that is not an option on is left as the parameters. Once every option is taken,
// error is set when the service options do not go together or the parameters do not fit
// them (the port alone, or the seven of an update); --help and --version skip that check.
UpdaterOptions parseUpdaterOptions(const QStringList &parameters);

// The text of --help; defaultLogPath is where the window mode keeps its log.
QString updaterUsage(const QString &defaultLogPath);
