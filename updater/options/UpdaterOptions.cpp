#include "UpdaterOptions.h"

#include "CommandLine.h"
#include "ServiceOptions.h"
#include "UpdaterCommand.h"

namespace
{
const QString kEventsOption = QStringLiteral("--events");
const QString kHistoryOption = QStringLiteral("--history");
const QString kLabelOption = QStringLiteral("--label");
const QString kFindOption = QStringLiteral("--find");

// The parameter count of a service that needs only the port.
constexpr qsizetype kPortOnly = 1;

bool takeValue(const QString &name, const QString &what, const QStringList &parameters,
               qsizetype *next, QString *value, UpdaterOptions *options)
{
    if (*next >= parameters.size() || parameters.at(*next).isEmpty()) {
        options->error = QStringLiteral("%1 needs %2").arg(name, what);
        return true;
    }
    *value = parameters.at((*next)++);
    return true;
}

// Takes the service option name, whose value (if it has one) is parameters[*next], into
// options and moves *next past the value. False when name is no service option. A missing
// value sets options->error.
bool takeServiceOption(const QString &name, const QStringList &parameters, qsizetype *next,
                       UpdaterOptions *options)
{
    using namespace ServiceOption;
    const QString folder = QStringLiteral("a folder");
    if (name == kBackup)
        return takeValue(name, folder, parameters, next, &options->backupFolder, options);
    if (name == kRestore)
        return takeValue(name, folder, parameters, next, &options->restoreFolder, options);
    if (name == kPargen)
        return takeValue(name, QStringLiteral("a file name"), parameters, next,
                         &options->pargenFile, options);
    if (name == kCompare) {
        options->compare = true;
        return true;
    }
    if (name == kReadSettings) {
        options->readSettings = true;
        return true;
    }
    return false;
}

bool hasServiceOption(const UpdaterOptions &options)
{
    return !options.backupFolder.isEmpty() || !options.restoreFolder.isEmpty() || options.compare ||
           options.readSettings || !options.pargenFile.isEmpty();
}

// Once every option is taken: sets options->error when the record's options or --find do
// not fit the rest.
void checkRecordOptions(UpdaterOptions *options)
{
    using namespace ServiceOption;
    if (options->help || options->version || !options->error.isEmpty())
        return;
    const auto refuse = [&](const QString &why) { options->error = why; };
    if (options->find) {
        if (hasServiceOption(*options))
            return refuse(QStringLiteral("%1 cannot be combined with %2, %3, %4 or %5")
                              .arg(kFindOption, kBackup, kRestore, kCompare, kReadSettings));
        if (!options->historyFile.isEmpty() || !options->label.isEmpty())
            return refuse(QStringLiteral("%1 keeps no history: %2 and %3 do not go with it")
                              .arg(kFindOption, kHistoryOption, kLabelOption));
        return;
    }
    if (options->events && !options->console && !options->readSettings)
        return refuse(QStringLiteral("%1 goes with %2 (the window shows its own progress)")
                          .arg(kEventsOption, UpdaterCommand::kConsoleOption));
}

// Once every option is taken: sets options->error when the service options do not go
// together or the parameters do not fit them.
void checkServiceOptions(UpdaterOptions *options)
{
    using namespace ServiceOption;
    if (options->help || options->version || !options->error.isEmpty() ||
        !hasServiceOption(*options))
        return;
    const bool backup = !options->backupFolder.isEmpty();
    const bool restore = !options->restoreFolder.isEmpty();
    const qsizetype count = countedParameters(options->parameters).size();
    const auto refuse = [&](const QString &why) { options->error = why; };

    if (!options->pargenFile.isEmpty() && !options->readSettings)
        return refuse(QStringLiteral("%1 goes with %2 only").arg(kPargen, kReadSettings));
    if (options->readSettings && (backup || restore || options->compare))
        return refuse(QStringLiteral("%1 cannot be combined with %2, %3 or %4")
                          .arg(kReadSettings, kBackup, kRestore, kCompare));
    if (restore && (backup || options->compare))
        return refuse(
            QStringLiteral("%1 cannot be combined with %2 or %3").arg(kRestore, kBackup, kCompare));
    if (backup && options->compare)
        return refuse(QStringLiteral("%1 cannot be combined with %2").arg(kBackup, kCompare));

    if (options->readSettings && count != kPortOnly)
        return refuse(QStringLiteral("%1 takes the port alone: %1 [%2 FILE] PORT")
                          .arg(kReadSettings, kPargen));
    if (restore && count != kPortOnly)
        return refuse(QStringLiteral("%1 takes the port alone: %1 DIR PORT").arg(kRestore));
    if (backup && count == 0)
        return refuse(QStringLiteral("%1 DIR needs the port, alone or with the update's "
                                     "parameters: %1 DIR PORT [FW|NO FR|NO PW|NO PR|NO FIRMWARE "
                                     "FOLDER/]")
                          .arg(kBackup));
    if (options->compare && count <= kPortOnly)
        return refuse(QStringLiteral("%1 needs the update's parameters: %1 PORT FW|NO FR|NO "
                                     "PW|NO PR|NO FIRMWARE FOLDER/")
                          .arg(kCompare));
}
} // namespace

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
        } else if (name == kEventsOption) {
            options.events = true;
        } else if (name == kFindOption) {
            options.find = true;
        } else if (name == kHistoryOption || name == kLabelOption) {
            QString *value = name == kHistoryOption ? &options.historyFile : &options.label;
            const QString what =
                name == kHistoryOption ? QStringLiteral("a file name") : QStringLiteral("a text");
            takeValue(name, what, parameters, &next, value, &options);
            if (!options.error.isEmpty())
                return options;
        } else if (takeServiceOption(name, parameters, &next, &options)) {
            if (!options.error.isEmpty())
                return options;
        } else {
            options.error = QStringLiteral("unknown option %1 (try --help)").arg(name);
            return options;
        }
    }
    options.parameters = parameters.mid(next);
    checkRecordOptions(&options);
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
               "       %2 --console [--events] --find [PORT...]\n"
               "       %2 --help | --version\n"
               "Every form that runs a job also takes --events, --history FILE and --label TEXT\n"
               "before its port.\n"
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
               "  --events      with --console or --read-settings: the run's events as one JSON\n"
               "                object per line on standard output (start, status, progress,\n"
               "                end); the usual text then goes to standard error\n"
               "  --history FILE  append the run's line to FILE (default: history.csv in the\n"
               "                project folder, the parent of the bin folder; a backup or\n"
               "                restore without the update's parameters keeps none without it)\n"
               "  --label TEXT  the device's label (a serial number) for the history and events\n"
               "  --find        ask each PORT (none: every serial port) for the protection word,\n"
               "                at most 0.5 s each, reading only; one line per port that\n"
               "                answers; exit code 0 when one answered, 1 when none did\n"
               "  --help        show this text\n"
               "  --version     show the version\n"
               "\n"
               "Exit codes: 0 every requested phase ended OK, 1 the update failed, 2 stopped\n"
               "(closed, Ctrl-C, SIGTERM, SIGHUP), 3 refused (bad options or nothing to do).\n")
        .arg(defaultLogPath, UpdaterCommand::kUpdaterBaseName);
}
