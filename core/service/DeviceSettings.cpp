/*
 * Runs the updater as a child process that writes the device's settings to a file in a temporary
 * folder, then loads that file. start() makes the folder, keeps the program, port and file path
 * for later, and launches the process. When the process ends, processEnded() has interpret() turn
 * its outcome into a result, drops the folder and emits the result. The folder has to outlast both
 * the process and the loading of the file.
 */
#include "service/DeviceSettings.h"

#include "command/ProjectLayout.h"
#include "command/UpdaterCommand.h"
#include "platform/Paths.h"
#include "service/UpdaterLaunch.h"

#include <QDir>
#include <QTemporaryDir>

namespace
{
constexpr double kMillisecondsPerSecond = 1000.0;

// Whole seconds come out without decimals: 30000 ms gives "30", 1500 ms gives "1.5".
QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(static_cast<double>(duration.count()) / kMillisecondsPerSecond);
}
} // namespace

DeviceSettingsReader::DeviceSettingsReader(QObject *parent) : QObject(parent)
{
    connect(&m_process, &ConsoleProcess::finished, this, &DeviceSettingsReader::processEnded);
}

// Defined here because unique_ptr needs the full QTemporaryDir to delete it, and the header only
// declares the class.
DeviceSettingsReader::~DeviceSettingsReader() = default;

bool DeviceSettingsReader::start(const QString &updaterProgram, const QString &port, QString *error)
{
    // Checked before anything is changed: replacing m_folder would delete the folder the running
    // updater writes into.
    if (isRunning()) {
        if (error)
            *error = QStringLiteral("Error!! The device's settings are being read already.");
        return false;
    }
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                  QStringLiteral("/device-settings-XXXXXX"));
    if (!folder->isValid()) {
        if (error)
            *error = QStringLiteral("Error!! No temporary folder for the device's settings "
                                    "can be made in %1: %2")
                         .arg(nativePath(QDir::tempPath()), folder->errorString());
        return false;
    }
    m_folder = std::move(folder);
    m_pargenFile = nativePath(m_folder->filePath(ProjectLayout::kPargenFileName));
    m_program = updaterProgram;
    m_port = port;
    // A program that cannot be started is still reported through finished(), as
    // Outcome::StartFailed; interpret() then needs the members set above.
    m_process.start(updaterProgram, readSettingsParameters(m_pargenFile, port), m_timeLimit);
    return true;
}

void DeviceSettingsReader::stop()
{
    m_process.stop();
    m_folder.reset();
}

void DeviceSettingsReader::processEnded(const ConsoleProcess::Result &ended)
{
    const DeviceSettingsResult result = interpret(ended);
    m_folder.reset(); // only now: the updater has ended and nothing else uses the file
    // Emitted last: if a slot starts another reading, a reset after this line would delete the new
    // folder.
    emit finished(result);
}

DeviceSettingsResult DeviceSettingsReader::interpret(const ConsoleProcess::Result &ended) const
{
    // ok starts out false, so every early return below is a failure and only has to fill in the
    // error.
    DeviceSettingsResult result;
    const QString failed =
        QStringLiteral("Error!! The device's settings could not be read on %1: ").arg(m_port);
    switch (ended.outcome) {
    case ConsoleProcess::Outcome::StartFailed:
        result.error = updaterStartFailure(m_program, ended.startError);
        return result;
    case ConsoleProcess::Outcome::TimedOut:
        result.error = failed + QStringLiteral("the updater did not finish within %1 s and was "
                                               "stopped. Check the gateway's power, its boot "
                                               "jumper and the cable, then read again.")
                                    .arg(seconds(m_timeLimit));
        return result;
    case ConsoleProcess::Outcome::Ended:
        break;
    }
    if (ended.crashed) {
        result.error = failed + QStringLiteral("the updater ended abnormally.");
        return result;
    }
    if (ended.exitCode != UpdateExit::kSucceeded) {
        const QString reason = updaterReason(ended.standardError);
        result.error =
            failed + (reason.isEmpty()
                          ? QStringLiteral("the updater ended with exit code %1 and gave no "
                                           "reason.")
                                .arg(ended.exitCode)
                          : reason);
        return result;
    }
    QString error;
    // Exit code 0 alone is not success: the file must also load.
    if (!loadCommSettings(m_pargenFile, &result.settings, &error)) {
        result.error =
            failed + QStringLiteral("the updater's settings file cannot be used. ") + error;
        return result;
    }
    result.ok = true;
    return result;
}

QString updaterReason(const QByteArray &standardError)
{
    const QStringList lines = QString::fromLocal8Bit(standardError).split(QLatin1Char('\n'));
    const QString prefix = UpdaterCommand::kUpdaterBaseName + QStringLiteral(": ");
    // Searched from the end, since output ending in a line break splits into a last empty piece.
    // "no answer\r\n" gives "no answer\r" and ""; the empty one is skipped and trimming removes
    // the "\r".
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString reason = line->trimmed();
        if (reason.startsWith(prefix))
            reason = reason.mid(prefix.size()).trimmed();
        if (!reason.isEmpty())
            return reason;
    }
    return QString();
}
