#include "UpdaterCommand.h"

namespace
{
const QChar kBlank(QLatin1Char(' '));
const QChar kQuote(QLatin1Char('"'));

QString flag(bool requested, const QString &keyword)
{
    return (requested ? keyword : UpdaterCommand::kNotRequested) + kBlank;
}
} // namespace

QString updaterParameters(const QString &port, const UpdateOptions &options,
                          const QString &masterDir, const QString &projectDir, QChar separator)
{
    using namespace UpdaterCommand;
    QString text = port + kBlank;
    text += flag(options.writeFirmware, QStringLiteral("FW"));
    text += flag(options.readFirmware, QStringLiteral("FR"));
    text += flag(options.writeProject, QStringLiteral("PW"));
    text += flag(options.readProject, QStringLiteral("PR"));
    text += kQuote + masterDir + separator + kFirmwareImageName + kQuote + kBlank;
    text += kQuote + projectDir + separator + kProjectBinFolder + separator + kQuote;
    return text;
}

QString updaterProgramPath(const QString &exeDir, QChar separator, const QString &suffix)
{
    return exeDir + separator + UpdaterCommand::kUpdaterBaseName + suffix;
}
