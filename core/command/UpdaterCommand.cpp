#include "UpdaterCommand.h"

#include "CommandLine.h"
#include "ProjectLayout.h"
#include "ServiceOptions.h"

#include <algorithm>

namespace
{
const QChar kBlank(QLatin1Char(' '));
const QChar kQuote(QLatin1Char('"'));

QString flag(bool requested, const QString &keyword)
{
    return (requested ? keyword : UpdaterCommand::kNotRequested) + kBlank;
}

QString parameter(const QStringList &parameters, int position)
{
    return parameters.value(position - 1);
}

// Only ASCII letters are upper-cased, so no other character can turn into a keyword.
QString asciiUpper(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return upper;
}

bool isKeyword(const QStringList &parameters, int position, const QString &keyword)
{
    return asciiUpper(parameter(parameters, position)) == keyword;
}

// Whether the splitter (CommandLine.h) would end a parameter inside text: it ends one at
// every character of code 32 or below.
bool holdsSeparator(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() <= kBlank.unicode(); });
}

QString quoted(const QString &text)
{
    return kQuote + text + kQuote;
}

// A port name is quoted only when the splitter would cut it, so every other command line
// stays as it always was.
QString portToken(const QString &port)
{
    return holdsSeparator(port) ? quoted(port) : port;
}
} // namespace

QString updaterParameters(const QString &port, const UpdateOptions &options,
                          const QString &masterDir, const QString &projectDir, QChar separator)
{
    using namespace UpdaterCommand;
    // Quoted only when it must be, so that every other parameter text stays as it was.
    QString text = portToken(port) + kBlank;
    text += flag(options.writeFirmware, kFirmwareWrite);
    text += flag(options.readFirmware, kFirmwareRead);
    text += flag(options.writeProject, kProjectWrite);
    text += flag(options.readProject, kProjectRead);
    text += kQuote + masterDir + separator + ProjectLayout::kFirmwareImageName + kQuote + kBlank;
    text += kQuote + projectDir + separator + ProjectLayout::kBinFolderName + separator + kQuote;
    return text;
}

QString updaterProgramPath(const QString &exeDir, QChar separator, const QString &suffix)
{
    return exeDir + separator + UpdaterCommand::kUpdaterBaseName + suffix;
}

QString backupUpdateParameters(const QString &backupFolder, const QString &updateParameters)
{
    return ServiceOption::kBackup + kBlank + quoted(backupFolder) + kBlank + updateParameters;
}

QString restoreParameters(const QString &backupFolder, const QString &port)
{
    return ServiceOption::kRestore + kBlank + quoted(backupFolder) + kBlank + portToken(port);
}

QString readSettingsParameters(const QString &pargenFile, const QString &port)
{
    using namespace UpdaterCommand;
    return QStringList{kConsoleOption, ServiceOption::kReadSettings, ServiceOption::kPargen,
                       quoted(pargenFile), portToken(port)}
        .join(kBlank);
}

QString UpdateRequest::projectImagePath() const
{
    return projectFolder +
           (projectImageName.isEmpty() ? ProjectLayout::kProjectImageName : projectImageName);
}

UpdateRequest parseUpdateParameters(const QStringList &parameters)
{
    using namespace UpdaterCommand;
    UpdateRequest request;
    const QStringList counted = countedParameters(parameters);
    request.parameterCount = static_cast<int>(counted.size());

    UpdateOptions &jobs = request.jobs;
    jobs.writeFirmware = isKeyword(counted, kFirmwareWritePosition, kFirmwareWrite);
    jobs.readFirmware = isKeyword(counted, kFirmwareReadPosition, kFirmwareRead);
    jobs.writeProject = isKeyword(counted, kProjectWritePosition, kProjectWrite);
    jobs.readProject = isKeyword(counted, kProjectReadPosition, kProjectRead);
    request.portName = parameter(counted, kPortPosition);
    request.firmwarePath = parameter(counted, kFirmwarePathPosition);
    request.projectFolder = parameter(counted, kProjectFolderPosition);
    // A read-back alone is no work.
    jobs.readFirmware = jobs.readFirmware && jobs.writeFirmware;
    jobs.readProject = jobs.readProject && jobs.writeProject;
    return request;
}

UpdaterOptions parseUpdaterOptions(const QStringList &parameters)
{
    UpdaterOptions options;
    qsizetype next = 0;
    const QString optionStart = QStringLiteral("--");
    while (next < parameters.size() && parameters.at(next).startsWith(optionStart)) {
        const QString name = parameters.at(next++);
        if (name == QLatin1String("--help")) {
            options.help = true;
        } else if (name == QLatin1String("--version")) {
            options.version = true;
        } else if (name == UpdaterCommand::kConsoleOption) {
            options.console = true;
        } else if (name == QLatin1String("--log")) {
            if (next >= parameters.size() || parameters.at(next).isEmpty()) {
                options.error = QStringLiteral("--log needs a file name");
                return options;
            }
            options.logFile = parameters.at(next++);
        } else if (takeServiceOption(name, parameters, &next, &options)) {
            if (!options.error.isEmpty())
                return options;
        } else {
            options.error = QStringLiteral("unknown option %1 (try --help)").arg(name);
            return options;
        }
    }
    options.parameters = parameters.mid(next);
    checkServiceOptions(&options);
    return options;
}

QString updaterUsage(const QString &defaultLogPath)
{
    return QStringLiteral(
               "Usage: %2 [--console] [--log FILE] PORT FW|NO FR|NO PW|NO PR|NO "
               "FIRMWARE_IMAGE PROJECT_BIN_FOLDER/\n"
               "       %2 [--console] [--log FILE] --backup DIR PORT [FW|NO ... "
               "PROJECT_BIN_FOLDER/]\n"
               "       %2 [--console] [--log FILE] --restore DIR PORT\n"
               "       %2 [--console] [--log FILE] --compare PORT FW|NO FR|NO "
               "PW|NO PR|NO FIRMWARE_IMAGE PROJECT_BIN_FOLDER/\n"
               "       %2 [--log FILE] --read-settings [--pargen FILE] PORT\n"
               "       %2 --help | --version\n"
               "\n"
               "Flashes the gateway through its boot loader on the serial port PORT: FW writes "
               "the\n"
               "firmware image, FR reads it back and compares, PW writes the project folder's\n"
               "bank.bin, PR reads it back and compares (NO: not requested).\n"
               "\n"
               "  --console     run without a window: progress on standard output, the three\n"
               "                status lines at the end, the reason of a failure on standard "
               "error\n"
               "  --log FILE    append a timestamped record of the run to FILE (without it the\n"
               "                window mode keeps the last runs in %1)\n"
               "  --backup DIR  first read both regions into the new folder DIR (PORT alone: only "
               "that)\n"
               "  --restore DIR write the backup in DIR back into the device, each region "
               "verified\n"
               "  --compare     read and compare with FW's image and PW's bank.bin; write "
               "nothing\n"
               "  --read-settings  print the settings of the device's parameter image (no "
               "window)\n"
               "  --pargen FILE with --read-settings: also save them as the new pargen.xml "
               "FILE\n"
               "  --help        show this text\n"
               "  --version     show the version\n"
               "\n"
               "Exit codes: 0 every requested phase ended OK, 1 the update failed, 2 stopped\n"
               "(closed, Ctrl-C, SIGTERM, SIGHUP), 3 refused (bad options or nothing to do).\n")
        .arg(defaultLogPath, UpdaterCommand::kUpdaterBaseName);
}
