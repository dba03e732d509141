#pragma once

#include <QDir>
#include <QString>

// The command line with which the configurator starts the updater, and the updater's path.
//
// The parameter text has seven tokens joined by one blank:
//   port FW|NO FR|NO PW|NO PR|NO "<MasterDir>/sim52813.sim" "<ProjectDir>/bin/"
// The two paths are quoted so that blanks stay inside one token; the project folder ends
// with a separator right before its closing quote, because the updater glues "bank.bin"
// straight onto it. The updater splits this text with splitParameters() (CommandLine.h).

// The four jobs the updater is asked to do.
struct UpdateOptions {
    bool writeFirmware = true; // "FW"
    bool readFirmware = true;  // "FR": read the firmware back and compare
    bool writeProject = true;  // "PW": write the parameter image bank.bin
    bool readProject = true;   // "PR": read the parameter image back and compare
};

namespace UpdaterCommand
{
// The firmware image in MasterDir.
inline const QString kFirmwareImageName = QStringLiteral("sim52813.sim");
// The project's subfolder that holds bank.bin and the read-back files.
inline const QString kProjectBinFolder = QStringLiteral("bin");
inline const QString kUpdaterBaseName = QStringLiteral("Ser_52813_Update");
// The keyword of a job that is not requested.
inline const QString kNotRequested = QStringLiteral("NO");
#ifdef Q_OS_WIN
inline const QString kProgramSuffix = QStringLiteral(".exe");
#else
inline const QString kProgramSuffix;
#endif
} // namespace UpdaterCommand

// The parameter text for the updater. No path is checked or changed: an empty projectDir
// gives a folder token that starts with the separator. separator is the one between the
// path parts (the platform's own unless a test asks for another).
QString updaterParameters(const QString &port, const UpdateOptions &options,
                          const QString &masterDir, const QString &projectDir,
                          QChar separator = QDir::separator());

// exeDir + separator + "Ser_52813_Update" + suffix (".exe" on Windows, nothing elsewhere).
QString updaterProgramPath(const QString &exeDir, QChar separator = QDir::separator(),
                           const QString &suffix = UpdaterCommand::kProgramSuffix);
