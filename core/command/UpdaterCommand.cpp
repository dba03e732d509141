#include "UpdaterCommand.h"

#include "CommandLine.h"
#include "ProjectLayout.h"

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
} // namespace

QString updaterParameters(const QString &port, const UpdateOptions &options,
                          const QString &masterDir, const QString &projectDir, QChar separator)
{
    using namespace UpdaterCommand;
    // Quoted only when it must be, so that every other parameter text stays as it was.
    QString text = (holdsSeparator(port) ? kQuote + port + kQuote : port) + kBlank;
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

QString UpdateRequest::projectImagePath() const
{
    return projectFolder + ProjectLayout::kProjectImageName;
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
        } else if (name == QLatin1String("--console")) {
            options.console = true;
        } else if (name == QLatin1String("--log")) {
            if (next >= parameters.size() || parameters.at(next).isEmpty()) {
                options.error = QStringLiteral("--log needs a file name");
                return options;
            }
            options.logFile = parameters.at(next++);
        } else {
            options.error = QStringLiteral("unknown option %1 (try --help)").arg(name);
            return options;
        }
    }
    options.parameters = parameters.mid(next);
    return options;
}

QString updaterUsage(const QString &defaultLogPath)
{
    return QStringLiteral(
               "Usage: %2 [--console] [--log FILE] PORT FW|NO FR|NO PW|NO PR|NO "
               "FIRMWARE_IMAGE PROJECT_BIN_FOLDER/\n"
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
               "  --help        show this text\n"
               "  --version     show the version\n"
               "\n"
               "Exit codes: 0 every requested phase ended OK, 1 the update failed, 2 stopped\n"
               "(closed, Ctrl-C, SIGTERM, SIGHUP), 3 refused (bad options or nothing to do).\n")
        .arg(defaultLogPath, UpdaterCommand::kUpdaterBaseName);
}
