#pragma once

#include "base/ExitCodes.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <cstdint>

// The updater's command line, in one place: the keywords and positions of its seven
// parameters, the parameter text the configurator builds, and the request the updater
// parses back out of the split parameters (splitParameters / programParameters in
// CommandLine.h).
//
// The parameter text has seven tokens joined by one blank:
//   port FW|NO FR|NO PW|NO PR|NO "<MasterDir>/sim52813.sim" "<ProjectDir>/bin/"
// The two paths are quoted so that blanks stay inside one token; the project folder ends
// with a separator right before its closing quote, because the updater glues "bank.bin"
// straight onto it. The port is quoted only when it holds a blank (a by-id link renamed by
// a user); every other parameter text goes unquoted. The updater's splitter drops the
// quotes again.

// The four jobs the updater is asked to do: what the configurator's wizard ticks and what
// the updater's command line asks for. Nothing is requested by default.
struct UpdateOptions {
    bool writeFirmware = false; // "FW"
    bool readFirmware = false;  // "FR": read the firmware back and compare
    bool writeProject = false;  // "PW": write the parameter image bank.bin
    bool readProject = false;   // "PR": read the parameter image back and compare
};

// How the writes of an update run ("--fast", "--changed-only"); both off by default, the
// standard rules then hold. Each needs the read-back of every region it writes.
struct TransferOptions {
    bool fast = false;        // take each acknowledgement as soon as it is whole
    bool changedOnly = false; // read each block first, write only those that differ
    bool any() const { return fast || changedOnly; }
};

// True when options write something and read back every region they write (FR with FW,
// PR with PW): only then may an update run fast or write only what differs.
bool transferOptionsOffered(const UpdateOptions &options);

// "--fast --changed-only " (the options transfer asks for, each with its blank), to stand in
// front of updaterParameters(); empty when it asks for neither, or when they are not offered
// for options.
QString transferOptionsText(const TransferOptions &transfer, const UpdateOptions &options);

namespace UpdaterCommand
{
// Parameter positions, counted from 1.
enum Position {
    kPortPosition = 1,
    kFirmwareWritePosition = 2,
    kFirmwareReadPosition = 3,
    kProjectWritePosition = 4,
    kProjectReadPosition = 5,
    kFirmwarePathPosition = 6,
    kProjectFolderPosition = 7,
};
constexpr int kParameterCount = 7;

// The keywords of positions 2 to 5, compared after upper-casing ASCII letters.
inline const QString kFirmwareWrite = QStringLiteral("FW");
inline const QString kFirmwareRead = QStringLiteral("FR");
inline const QString kProjectWrite = QStringLiteral("PW");
inline const QString kProjectRead = QStringLiteral("PR");
// The keyword of a job that is not requested; any text other than the job's own keyword
// means the same.
inline const QString kNotRequested = QStringLiteral("NO");

// Shown when parameters are given but neither FW nor PW is requested.
inline const QString kRefusal = QStringLiteral("Error!!! No update must do into device.");

inline const QString kUpdaterBaseName = QStringLiteral("Ser_52813_Update");
#ifdef Q_OS_WIN
inline const QString kProgramSuffix = QStringLiteral(".exe");
#else
inline const QString kProgramSuffix;
#endif
} // namespace UpdaterCommand

// The parameter text for the updater. No path is checked or changed (a port holding a blank
// or another character of code 32 or below is quoted, nothing else): an empty projectDir
// gives a folder token that starts with the separator. separator is the one between the
// path parts (the platform's own unless a test asks for another).
QString updaterParameters(const QString &port, const UpdateOptions &options,
                          const QString &masterDir, const QString &projectDir,
                          QChar separator = QDir::separator());

// exeDir + separator + "Ser_52813_Update" + suffix (".exe" on Windows, nothing elsewhere).
QString updaterProgramPath(const QString &exeDir, QChar separator = QDir::separator(),
                           const QString &suffix = UpdaterCommand::kProgramSuffix);

// The parameter text of a backup of the device into backupFolder (made by the caller, empty)
// before the update of updateParameters (updaterParameters()):
//   --backup "<backupFolder>" <updateParameters>
QString backupUpdateParameters(const QString &backupFolder, const QString &updateParameters);
// "--plant-record "<connection>" " before parameters: the run's row also goes to the plant
// record. connection as PlantConnection::check() takes it (no double quote).
QString plantRecordParameters(const QString &connection, const QString &parameters);

// The parameter text of a restore of the backup in backupFolder through port:
//   --restore "<backupFolder>" <port>
QString restoreParameters(const QString &backupFolder, const QString &port);

// The parameter text that reads the device's settings through port in the console mode and
// writes them as pargen.xml to pargenFile, which must not exist yet:
//   --console --read-settings --pargen "<pargenFile>" <port>
QString readSettingsParameters(const QString &pargenFile, const QString &port);

// An image read once and checked before the port was opened, and the SHA-256 that the device
// must hold afterwards. Everything a run does with the file (its size check, its hash in the
// record, the bytes written, the comparison) works on these bytes: the file is not opened
// again, so a file changed during the run cannot be recorded as one thing and written as
// another.
struct LoadedImage {
    // How the load went. A restore's images (checked against the backup's manifest) carry
    // their bytes and hash and stay NotRead.
    enum class Load : std::int32_t {
        NotRead = 0,  // not read (yet): the job needs no image, or nobody loaded it
        Read = 1,     // bytes hold the whole file, and it fits its region
        NotFound = 2, // no such file, or a folder: reason says which
        Unusable = 3, // it cannot be read: reason says why
        TooLarge = 4, // read whole (bytes and hash kept for the record), but larger than its region
    };
    QByteArray bytes;
    QByteArray sha256; // the 32 bytes of the hash of bytes; empty when bytes are not the file
    Load load = Load::NotRead;
    QString reason{}; // NotFound, Unusable: the run's reason, as its phase shows it
};

// What the updater's command line asks for.
struct UpdateRequest {
    int parameterCount = 0;
    QString portName;
    // A read-back is never requested without its write (FR without FW, PR without PW).
    UpdateOptions jobs;
    QString firmwarePath;
    QString projectFolder;
    // Service jobs, set from the service options (ServiceRequest.h), not from the parameters.
    QString backupFolder;      // back up both regions into it first; alone without FW and PW
    bool compare = false;      // FW and PW name what to compare: read only, nothing written
    bool readSettings = false; // read the first block of the project region, nothing else
    QString restoreFolder;     // the images come from this backup
    // With restoreFolder: its images as read and checked against its manifest. They are
    // written from these bytes (the files are not read again), and the device is verified
    // against their SHA-256.
    LoadedImage restoreFirmware, restoreProject;
    // With FW or PW (also for a compare): the firmware image and the parameter image, read
    // once before the port is opened (loadImages in UpdateSequence.h).
    LoadedImage firmwareImage, projectImage;
    QString projectImageName; // the parameter image's name in projectFolder; empty: bank.bin
    // How the writes run (--fast, --changed-only); each needs the read-back of every region
    // it writes, checked before the port is opened.
    bool fastAcknowledgement = false; // take a whole acknowledgement at once
    bool changedOnly = false;         // read each block first, write only those that differ

    // The project folder text directly followed by "bank.bin" (or projectImageName).
    QString projectImagePath() const;
    // FW or PW requested, or a service job: the automatic mode.
    bool hasWork() const { return hasUpdateWork() || !backupFolder.isEmpty() || readSettings; }
    // FW or PW requested: something to write (or, with compare, to compare).
    bool hasUpdateWork() const { return jobs.writeFirmware || jobs.writeProject; }
};

// The request from the split parameters. The count ends at the first empty parameter
// (countedParameters in CommandLine.h); a missing parameter reads as empty text.
UpdateRequest parseUpdateParameters(const QStringList &parameters);
