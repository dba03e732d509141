/*
 * Builds the parameter text for the updater and turns a split parameter list back into a request.
 * Both directions share the keyword constants, and the reading side finds a token by its position
 * alone, so the order in which updaterParameters() appends must match the position constants used
 * by parseUpdateParameters(). No error is reported: input that does not fit leaves a job
 * unrequested or a path empty.
 */
#include "UpdaterCommand.h"

#include "CommandLine.h"
#include "ProjectLayout.h"

namespace
{
const QChar kBlank(QLatin1Char(' '));
const QChar kQuote(QLatin1Char('"'));

// A job that is not wanted still gets a token, so the tokens after it keep their positions.
QString flag(bool requested, const QString &keyword)
{
    return (requested ? keyword : UpdaterCommand::kNotRequested) + kBlank;
}

QString parameter(const QStringList &parameters, int position)
{
    // Positions count from 1; one past the end of the list gives an empty string, so a short list
    // needs no length check.
    return parameters.value(position - 1);
}

// Only ASCII letters are upper-cased, so no other character can turn into a keyword.
QString asciiUpper(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper) {
        // For example 'f', 0x66, becomes 0x66 - 0x61 + 0x41 = 0x46, 'F'.
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return upper;
}

bool isKeyword(const QStringList &parameters, int position, const QString &keyword)
{
    return asciiUpper(parameter(parameters, position)) == keyword;
}
} // namespace

QString updaterParameters(const QString &port, const UpdateOptions &options,
                          const QString &masterDir, const QString &projectDir, QChar separator)
{
    using namespace UpdaterCommand;
    QString text = port + kBlank;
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
    // Nothing is put between the two: "/p/bin/" leads into the folder, while "/p/bin" would run
    // the file name onto "bin".
    return projectFolder + ProjectLayout::kProjectImageName;
}

UpdateOptions UpdateRequest::options() const
{
    UpdateOptions options;
    options.writeFirmware = FW;
    options.readFirmware = FR;
    options.writeProject = PW;
    options.readProject = PR;
    return options;
}

UpdateRequest parseUpdateParameters(const QStringList &parameters)
{
    using namespace UpdaterCommand;
    UpdateRequest request;
    const QStringList counted = countedParameters(parameters);
    request.parameterCount = static_cast<int>(counted.size());

    request.FW = isKeyword(counted, kFirmwareWritePosition, kFirmwareWrite);
    request.FR = isKeyword(counted, kFirmwareReadPosition, kFirmwareRead);
    request.PW = isKeyword(counted, kProjectWritePosition, kProjectWrite);
    request.PR = isKeyword(counted, kProjectReadPosition, kProjectRead);
    request.portName = parameter(counted, kPortPosition);
    request.firmwarePath = parameter(counted, kFirmwarePathPosition);
    request.projectFolder = parameter(counted, kProjectFolderPosition);
    // A read-back alone is no work.
    request.FR = request.FR && request.FW;
    request.PR = request.PR && request.PW;
    return request;
}
