/*
 * Builds the updater's parameter texts from options and paths, and reads an UpdateRequest back
 * from parameters that are already split. Both directions use the keywords and positions of
 * UpdaterCommand, so the place of a token in updaterParameters() has to match its Position value.
 * The option builders put their text in front of, or around, what updaterParameters() made. The
 * functions work on their arguments alone and keep no state between calls.
 */
#include "command/UpdaterCommand.h"

#include "command/ProjectLayout.h"
#include "command/UpdaterOptionNames.h"
#include "platform/CommandLine.h"

#include <algorithm>

namespace
{
const QChar kBlank(QLatin1Char(' '));
const QChar kQuote(QLatin1Char('"'));

// A job that is not asked for still gets a token, NO, because the tokens after it are found by
// position.
QString flag(bool requested, const QString &keyword)
{
    return (requested ? keyword : UpdaterCommand::kNotRequested) + kBlank;
}

QString parameter(const QStringList &parameters, int position)
{
    // position counts from 1, the list from 0. QStringList::value() gives an empty text for an
    // index outside the list, so a missing parameter needs no check here.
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

// Only the parameter is upper-cased, so keyword must be in capitals already. "fw" matches FW;
// "NO", "FWX" and a missing parameter all read as not requested.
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

// Adds the quotes and nothing else: a double quote inside text is not escaped, so text must hold
// none.
QString quoted(const QString &text)
{
    return kQuote + text + kQuote;
}

// A port name is quoted only when the splitter would cut it; every other port goes as it is.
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
    // These four calls must stay in the order of positions 2 to 5. With only writeFirmware and
    // readFirmware set they add "FW FR NO NO ".
    text += flag(options.writeFirmware, kFirmwareWrite);
    text += flag(options.readFirmware, kFirmwareRead);
    text += flag(options.writeProject, kProjectWrite);
    text += flag(options.readProject, kProjectRead);
    text += kQuote + masterDir + separator + ProjectLayout::kFirmwareImageName + kQuote + kBlank;
    text += kQuote + projectDir + separator + ProjectLayout::kBinFolderName + separator + kQuote;
    return text;
}

bool transferOptionsOffered(const UpdateOptions &options)
{
    // Each of the last two conditions reads "if it is written, it is read back". FW with FR
    // passes; FW, FR and PW fail for want of PR; read-backs without a write already fail the first
    // condition.
    return (options.writeFirmware || options.writeProject) &&
           (!options.writeFirmware || options.readFirmware) &&
           (!options.writeProject || options.readProject);
}

QString transferOptionsText(const TransferOptions &transfer, const UpdateOptions &options)
{
    if (!transferOptionsOffered(options))
        return QString();
    QString text;
    if (transfer.fast)
        text += UpdaterOption::kFast + kBlank;
    if (transfer.changedOnly)
        text += UpdaterOption::kChangedOnly + kBlank;
    return text;
}

QString updaterProgramPath(const QString &exeDir, QChar separator, const QString &suffix)
{
    return exeDir + separator + UpdaterCommand::kUpdaterBaseName + suffix;
}

QString backupUpdateParameters(const QString &backupFolder, const QString &updateParameters)
{
    // updateParameters goes in as it is: it holds several tokens with their own quotes, and
    // quoting it again would make them one.
    return UpdaterOption::kBackup + kBlank + quoted(backupFolder) + kBlank + updateParameters;
}

QString plantRecordParameters(const QString &connection, const QString &parameters)
{
    return UpdaterOption::kPlantRecord + kBlank + quoted(connection) + kBlank + parameters;
}

QString restoreParameters(const QString &backupFolder, const QString &port)
{
    return UpdaterOption::kRestore + kBlank + quoted(backupFolder) + kBlank + portToken(port);
}

QString readSettingsParameters(const QString &pargenFile, const QString &port)
{
    using namespace UpdaterOption;
    // join() puts one blank between the five tokens and none after the last.
    return QStringList{kConsole, kReadSettings, kPargen, quoted(pargenFile), portToken(port)}.join(
        kBlank);
}

QString UpdateRequest::projectImagePath() const
{
    // No separator is added, so projectFolder must end with one: "/p/A/bin/" gives
    // "/p/A/bin/bank.bin".
    return projectFolder +
           (projectImageName.isEmpty() ? ProjectLayout::kProjectImageName : projectImageName);
}

UpdateRequest parseUpdateParameters(const QStringList &parameters)
{
    using namespace UpdaterCommand;
    // Fields that no parameter carries, such as backupFolder or compare, keep their defaults.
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
    // For example, "NO FR PW PR" ends with readFirmware false and both project jobs true.
    jobs.readProject = jobs.readProject && jobs.writeProject;
    return request;
}
