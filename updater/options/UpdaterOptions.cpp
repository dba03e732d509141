/*
 * Turns the command line into an UpdaterOptions and refuses lines that contradict themselves or
 * hold something that would be ignored. One table of options drives both the parsing and the help
 * text. Parsing takes the options from the front, then checks the parameters that remain, then
 * checks how the service, record and speed options fit together. The steps share the error text:
 * once it is set the later checks return at once, so the first refusal found is the one shown. No
 * port is touched here, though file options are looked up on disk to see whether they name a
 * folder.
 */
#include "UpdaterOptions.h"

#include "command/UpdaterCommand.h"
#include "command/UpdaterOptionNames.h"
#include "record/PlantConnection.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace
{
// The parameter count of a service that needs only the port.
constexpr qsizetype kPortOnly = 1;
// The usage's column of the options' help texts.
constexpr qsizetype kHelpColumn = 16;
// Together with the help column these lay out usageLines(): blanks before an option's name, and
// the blanks after a name too long for the column.
constexpr qsizetype kOptionIndent = 2;
constexpr qsizetype kMinimumGap = 2;

// What a missing value is called in the message "needs %2" of takeOptions(). The table copies
// these texts when it is first asked for.
const QString kFileName = QStringLiteral("a file name");
const QString kFolder = QStringLiteral("a folder");

// Tests the prefix only, so a misspelt option counts as one too and is reported instead of being
// taken for a port.
bool looksLikeOption(const QString &parameter)
{
    return parameter.startsWith(UpdaterOption::kPrefix);
}

// Returns the table row whose name is exactly this text, or null for anything else. The match is
// case-sensitive and knows no joined form: --log=FILE is not found and ends as an unknown option.
// The pointer leads into the static table, so callers may keep it.
const UpdaterOptionSpec *findOption(const QString &name)
{
    const auto &table = updaterOptionTable();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const UpdaterOptionSpec &row) { return row.name == name; });
    return found == table.end() ? nullptr : &*found;
}

// A command line asks for the window unless it names a text-only option anywhere (or holds an
// unknown option, which may be one of them misspelt).
bool asksForWindow(const QStringList &parameters)
{
    // Reads the raw line instead of the options' textOnly, because takeOptions() stops at the
    // first error. With --log --console the missing file name ends the parsing before --console is
    // taken, yet the user clearly wanted no window. Plain parameters and option values do not
    // count against the window unless they look like options.
    return std::none_of(parameters.begin(), parameters.end(), [](const QString &parameter) {
        const UpdaterOptionSpec *row = findOption(parameter);
        return row ? row->textOnly : looksLikeOption(parameter);
    });
}

// Tells whether any option is given that replaces or extends the plain update. The pargen file
// counts by itself, so that giving it without --read-settings still reaches the check that refuses
// it.
bool hasServiceOption(const UpdaterOptions &options)
{
    return !options.backupFolder.isEmpty() || !options.restoreFolder.isEmpty() || options.compare ||
           options.readSettings || !options.pargenFile.isEmpty();
}

// Takes the options from the front; returns the index of the first parameter after them, or
// -1 with options->error set.
qsizetype takeOptions(const QStringList &parameters, UpdaterOptions *options)
{
    // Names already taken, kept only to refuse repeats; a repeated flag is refused just like a
    // repeated value.
    QStringList seen;
    qsizetype next = 0;
    // Stops at the first parameter without the prefix, normally the port. For --log run.txt
    // --console COM3 FW the index goes 0, 2, 3 and the result is 3. Options after that point are
    // left for checkParameters() to refuse.
    while (next < parameters.size() && looksLikeOption(parameters.at(next))) {
        // The index moves past the name here, so below it already points at the value, if the
        // option takes one.
        const QString &name = parameters.at(next++);
        const UpdaterOptionSpec *row = findOption(name);
        if (!row) {
            options->error = QStringLiteral("unknown option %1 (try --help)").arg(name);
            return -1;
        }
        if (seen.contains(name)) {
            options->error = QStringLiteral("%1 is given twice: give each option once").arg(name);
            return -1;
        }
        seen << name;
        // Set before the value is looked at, so a text-only option whose own value is missing
        // still has its refusal printed as text.
        options->textOnly = options->textOnly || row->textOnly;
        if (row->flag) {
            // The row holds a pointer to a member of UpdaterOptions, so a new flag needs a table
            // row and a member but no new code here.
            options->*row->flag = true;
            continue;
        }
        // Past the end of the list value() gives an empty string, so a missing value and an empty
        // one are refused alike.
        const QString value = parameters.value(next);
        if (value.isEmpty()) {
            options->error = QStringLiteral("%1 needs %2").arg(name, row->valueWhat);
            return -1;
        }
        // A forgotten value would otherwise take the next option as a folder or file name.
        if (findOption(value)) {
            // Only names found in the table are refused as values. A text that merely starts with
            // the prefix is accepted, so a label may begin that way.
            options->error = QStringLiteral("%1 needs %2, but the option %3 follows it: give "
                                            "%2 right after %1")
                                 .arg(name, row->valueWhat, value);
            return -1;
        }
        // Rows without a flag must name a text member, since it is used here without a test.
        options->*row->value = value;
        ++next;
    }
    return next;
}

// The parameters after the options: nothing that would be ignored. Sets options->error.
void checkParameters(const QStringList &rest, UpdaterOptions *options)
{
    using UpdaterCommand::kParameterCount;
    // An empty parameter ends the list: those before it count, and empty ones at the end are
    // dropped without complaint. For COM3, empty, FW the count is 1 and the loop finds FW at index
    // 2, so the line is refused instead of running without FW.
    const qsizetype firstEmpty = rest.indexOf(QString());
    const qsizetype counted = firstEmpty < 0 ? rest.size() : firstEmpty;
    for (qsizetype i = counted; i < rest.size(); ++i) {
        if (!rest.at(i).isEmpty()) {
            options->error = QStringLiteral("an empty parameter stands before \"%1\", which "
                                            "would be ignored: give every parameter a text")
                                 .arg(rest.at(i));
            return;
        }
    }
    // Positions count from one and indexes from zero, so the port is at position minus one and the
    // loop below starts right after it. Without any parameter the port is an empty text and the
    // loop does not run.
    const QString port = rest.value(UpdaterCommand::kPortPosition - 1);
    for (qsizetype i = UpdaterCommand::kPortPosition; i < counted; ++i) {
        const QString &parameter = rest.at(i);
        // Tested before the count, so an option placed at the end of a full update line is
        // reported as misplaced and not as one parameter too many.
        if (looksLikeOption(parameter)) {
            options->error = QStringLiteral("%1 stands after the port %2: options go before the "
                                            "port")
                                 .arg(parameter, port);
            return;
        }
        // --find may list any number of ports; every other form is held to the update's count,
        // whichever options it has. With seven allowed, index 7 is the first one refused, and the
        // message calls it parameter 8.
        if (i >= kParameterCount && !options->find) {
            options->error =
                QStringLiteral("\"%1\" is parameter %2; an update takes %3: PORT FW|NO FR|NO "
                               "PW|NO PR|NO FIRMWARE_IMAGE PROJECT_BIN_FOLDER/ (options go "
                               "before the port; a path with blanks goes in double quotes)")
                    .arg(parameter, QString::number(i + 1), QString::number(kParameterCount));
            return;
        }
    }
    // Reached only when nothing was refused. After an error the parameters stay empty, which is
    // harmless because the later checks return on the error before they look at them.
    options->parameters = rest.mid(0, counted);
}

// Once every option is taken: sets options->error when the service options do not go
// together or the parameters do not fit them.
void checkServiceOptions(UpdaterOptions *options)
{
    using namespace UpdaterOption;
    // Help and version win over options that do not go together, but not over an error already
    // found while taking the options or parameters.
    if (options->help || options->version || !options->error.isEmpty() ||
        !hasServiceOption(*options))
        return;
    // These options have no flag of their own: a folder that is not empty is what says they were
    // given, which holds because takeOptions() refuses empty values.
    const bool backup = !options->backupFolder.isEmpty();
    const bool restore = !options->restoreFolder.isEmpty();
    const qsizetype count = options->parameters.size();
    const auto refuse = [&](const QString &why) { options->error = why; };

    // The combinations are settled before the parameter counts. Once these four tests have passed,
    // at most one of backup, restore, compare and read-settings is left, and the chain of branches
    // in serviceRequest() relies on that.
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

    // Refuses zero parameters as well as two or more, so a forgotten port gets this message too.
    if (options->readSettings && count != kPortOnly)
        return refuse(QStringLiteral("%1 takes the port alone: %1 [%2 FILE] PORT")
                          .arg(kReadSettings, kPargen));
    if (restore && count != kPortOnly)
        return refuse(QStringLiteral("%1 takes the port alone: %1 DIR PORT").arg(kRestore));
    // One parameter means a backup alone, more mean a backup before an update. Whether that update
    // has anything to write is decided later, in serviceRequest().
    if (backup && count == 0)
        return refuse(QStringLiteral("%1 DIR needs the port, alone or with the update's "
                                     "parameters: %1 DIR PORT [FW|NO FR|NO PW|NO PR|NO FIRMWARE "
                                     "FOLDER/]")
                          .arg(kBackup));
    // Only the count is tested here. A line such as COM3 NO passes and is refused by
    // serviceRequest(), which looks at FW and PW.
    if (options->compare && count <= kPortOnly)
        return refuse(QStringLiteral("%1 needs the update's parameters: %1 PORT FW|NO FR|NO "
                                     "PW|NO PR|NO FIRMWARE FOLDER/")
                          .arg(kCompare));
}

// The plant record's options: a connection string that may be used, and its two jobs alone.
void checkPlantRecordOptions(UpdaterOptions *options)
{
    using namespace UpdaterOption;
    // The caller has made sure that no error is set yet, so storing the text cannot cover an
    // earlier refusal.
    const auto refuse = [&](const QString &why) { options->error = why; };
    QString reason;
    // The connection string is checked for ordinary runs too, so a bad one is refused before the
    // device is touched and not found out after the update.
    if (!options->plantRecord.isEmpty() && !PlantConnection::check(options->plantRecord, &reason))
        return refuse(reason);
    // From here on the checks concern the two jobs that run without a port; an ordinary run with a
    // plant record is done.
    if (!options->createRecordTable && !options->sendPending)
        return;
    // The name the messages below use. If both jobs are given it holds the first, but that case is
    // refused before the name is used.
    const QString job = options->createRecordTable ? kCreateRecordTable : kSendPending;
    if (options->createRecordTable && options->sendPending)
        return refuse(
            QStringLiteral("%1 cannot be combined with %2").arg(kCreateRecordTable, kSendPending));
    if (options->plantRecord.isEmpty())
        return refuse(QStringLiteral("%1 needs %2 CONNECTION").arg(job, kPlantRecord));
    // These options describe a run on a device, which neither job makes. The log stays allowed
    // because runPlantRecordJob() writes one.
    if (hasServiceOption(*options) || options->events || !options->label.isEmpty() ||
        !options->historyFile.isEmpty())
        return refuse(QStringLiteral("%1 is a job of its own: it goes with %2, %3 and %4 alone")
                          .arg(job, kConsole, kLog, kPlantRecord));
    // The one parameter of --send-pending is a history file, although it stands where other forms
    // have the port; runPlantRecordJob() reads it from there.
    const qsizetype allowed = options->sendPending ? 1 : 0;
    if (options->parameters.size() > allowed)
        return refuse(
            options->sendPending
                ? QStringLiteral("%1 takes at most one history file: %1 [HISTORY]").arg(job)
                : QStringLiteral("%1 takes no parameters").arg(job));
}

// Once every option is taken: sets options->error when the record's options or --find do
// not fit the rest.
void checkRecordOptions(UpdaterOptions *options)
{
    using namespace UpdaterOption;
    // The same guard as in checkServiceOptions(): a refusal made there must not be replaced by one
    // from here.
    if (options->help || options->version || !options->error.isEmpty())
        return;
    const auto refuse = [&](const QString &why) { options->error = why; };
    if (options->find) {
        if (hasServiceOption(*options))
            return refuse(QStringLiteral("%1 cannot be combined with %2, %3, %4 or %5")
                              .arg(kFind, kBackup, kRestore, kCompare, kReadSettings));
        // Nothing would be written where they point: refused rather than ignored.
        if (!options->historyFile.isEmpty() || !options->label.isEmpty() ||
            !options->logFile.isEmpty() || !options->plantRecord.isEmpty() ||
            options->createRecordTable || options->sendPending)
            return refuse(QStringLiteral("%1 keeps no history and no log: %2, %3, %4 and %5 do "
                                         "not go with it")
                              .arg(kFind, kHistory, kLabel, kLog, kPlantRecord));
        // Leaving here keeps --find away from the tests below. That is why --find --events is
        // accepted without --console, and the file tests are not needed because the options that
        // name files were refused above.
        return;
    }
    // A file option that names a folder would make the folder and then fail (or write into
    // a file named after nothing): refused before anything is made.
    const std::pair<const QString &, const QString &> files[] = {
        {kLog, options->logFile}, {kHistory, options->historyFile}, {kPargen, options->pargenFile}};
    for (const auto &[name, value] : files) {
        if (value.isEmpty())
            continue;
        // The native form turns slashes into the platform's separator, for the test below and for
        // a message in the user's own notation.
        const QString native = QDir::toNativeSeparators(value);
        // Three ways to name a folder: a trailing slash on any platform, a trailing native
        // separator (the backslash on Windows), and the name of a folder that exists. So logs/ is
        // refused even when there is no such folder yet, while logs is refused only if it is one.
        if (value.endsWith(QLatin1Char('/')) || native.endsWith(QDir::separator()) ||
            QFileInfo(value).isDir())
            return refuse(QStringLiteral("%1 needs a file name, but %2 names a folder: give the "
                                         "file's name within it")
                              .arg(name, native));
    }
    // Needs one of the two modes that print their progress as text, since the events take over
    // standard output and move that text to standard error.
    if (options->events && !options->console && !options->readSettings)
        return refuse(QStringLiteral("%1 goes with %2 (the window shows its own progress)")
                          .arg(kEvents, kConsole));
    // Comes last and depends on the returns above: it is not reached with --find or after a
    // refusal, so it tests neither.
    checkPlantRecordOptions(options);
}

// Once every option is taken: sets options->error when --fast or --changed-only does not
// fit the run. Both go with an update, and only with the read-back of every region it
// writes: a fast run is never left unverified, and only what differs reads the device.
void checkSpeedOptions(UpdaterOptions *options)
{
    using namespace UpdaterOption;
    // Without a speed option there is nothing to check, and the parameters need not be an
    // update's.
    if (options->help || options->version || !options->error.isEmpty() ||
        (!options->fast && !options->changedOnly))
        return;
    // Used in the messages that are about the run as a whole; when both options are given they
    // name --fast.
    const QString name = options->fast ? kFast : kChangedOnly;
    const auto refuse = [&](const QString &why) { options->error = why; };
    // --backup is left out of this list on purpose, since an update may follow it. --find is
    // tested here because checkRecordOptions() does not look at the speed options.
    if (options->find || !options->restoreFolder.isEmpty() || options->compare ||
        options->readSettings)
        return refuse(QStringLiteral("%1 goes with an update only, not with %2, %3, %4 or %5")
                          .arg(name, kRestore, kCompare, kReadSettings, kFind));
    // Parsed only to look at the jobs and then dropped; serviceRequest() parses the same
    // parameters again for the run itself.
    const UpdateRequest request = parseUpdateParameters(options->parameters);
    if (!request.hasUpdateWork())
        return refuse(QStringLiteral("%1 goes with an update: give FW with FR, PW with PR, or "
                                     "both")
                          .arg(name));
    // Both options follow the same rule, and the loop makes the message name one that was really
    // given. Each region is judged by itself: FW NO PW PR is refused for its firmware although the
    // project would be read back.
    for (const QString &option : {kFast, kChangedOnly}) {
        const bool given = option == kFast ? options->fast : options->changedOnly;
        if (!given)
            continue;
        // Tests only writes without a read-back. The opposite, such as PR without PW, breaks no
        // rule here because nothing is written unverified.
        if (request.jobs.writeFirmware && !request.jobs.readFirmware)
            return refuse(QStringLiteral("%1 needs FR with FW: what it writes is always read "
                                         "back and compared")
                              .arg(option));
        if (request.jobs.writeProject && !request.jobs.readProject)
            return refuse(QStringLiteral("%1 needs PR with PW: what it writes is always read "
                                         "back and compared")
                              .arg(option));
    }
}

// "  --log FILE    append ...", the help's further lines under its first.
QString usageLines(const UpdaterOptionSpec &row)
{
    // Builds the left part first, since its length decides the padding. "  --log FILE" has 12
    // characters and gets 4 blanks to reach column 16; "  --create-record-table" has 23 and gets
    // the gap of 2. A left part of exactly 16 also gets the gap, so name and help text never
    // touch.
    QString head = QString(kOptionIndent, QLatin1Char(' ')) + row.name;
    if (!row.valueName.isEmpty())
        head += QLatin1Char(' ') + row.valueName;
    // A name longer than the column is followed by a gap instead.
    const qsizetype pad = head.size() < kHelpColumn ? kHelpColumn - head.size() : kMinimumGap;
    head += QString(pad, QLatin1Char(' '));
    QString text = row.help;
    // Line breaks inside a help text carry no blanks of their own; the indent is added here, so
    // further lines start at the column even when a long name pushed the first one to the right.
    text.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(kHelpColumn, QLatin1Char(' ')));
    return head + text + QLatin1Char('\n');
}
} // namespace

// The one list of options, built on the first call and kept, so pointers to its rows stay valid. A
// row gives the name, then either a flag member or a text member with the other null, the value's
// name in the help, its wording in error messages, and the help text; a final true marks text-only
// options. The rows' order is the order in the help. The %1 in the log's help is filled in by
// updaterUsage(), so another per cent marker in any help text would disturb that.
const std::vector<UpdaterOptionSpec> &updaterOptionTable()
{
    using namespace UpdaterOption;
    using O = UpdaterOptions;
    // clang-format off
    static const std::vector<UpdaterOptionSpec> table{
        {kConsole, &O::console, nullptr, {}, {},
         QStringLiteral("run without a window: progress on standard output, the three\n"
                        "status lines at the end, the reason of a failure on standard error"),
         true},
        {kLog, nullptr, &O::logFile, QStringLiteral("FILE"), kFileName,
         QStringLiteral("append a timestamped record of the run to FILE (without it the\n"
                        "window mode keeps the last runs in %1)")},
        {kBackup, nullptr, &O::backupFolder, QStringLiteral("DIR"), kFolder,
         QStringLiteral("first read both regions into the new folder DIR (PORT alone: only that)")},
        {kRestore, nullptr, &O::restoreFolder, QStringLiteral("DIR"), kFolder,
         QStringLiteral("write the backup in DIR back into the device, each region verified")},
        {kCompare, &O::compare, nullptr, {}, {},
         QStringLiteral("read and compare with FW's image and PW's bank.bin; write nothing")},
        {kReadSettings, &O::readSettings, nullptr, {}, {},
         QStringLiteral("print the settings of the device's parameter image (no window)"), true},
        {kPargen, nullptr, &O::pargenFile, QStringLiteral("FILE"), kFileName,
         QStringLiteral("with --read-settings: also save them as the new pargen.xml FILE")},
        {kEvents, &O::events, nullptr, {}, {},
         QStringLiteral("with --console or --read-settings: the run's events as one JSON\n"
                        "object per line on standard output (start, status, progress, end;\n"
                        "with --find: found); the usual text then goes to standard error")},
        {kHistory, nullptr, &O::historyFile, QStringLiteral("FILE"), kFileName,
         QStringLiteral("append the run's line to FILE (default: history.csv in the project\n"
                        "folder, the parent of the bin folder; a backup with the port alone\n"
                        "and a restore keep none without it)")},
        {kLabel, nullptr, &O::label, QStringLiteral("TEXT"), QStringLiteral("a text"),
         QStringLiteral("the device's label (a serial number) in the history and the events")},
        {kFind, &O::find, nullptr, {}, {},
         QStringLiteral("ask each PORT (none: every serial port) for the protection word,\n"
                        "at most 0.5 s each, reading only; one line per port that answers;\n"
                        "exit code 0 when one answered, 1 when none did"), true},
        {kPlantRecord, nullptr, &O::plantRecord, QStringLiteral("CONNECTION"),
         QStringLiteral("an ODBC connection string"),
         QStringLiteral("also record the run's history line in the plant's database, table\n"
                        "device_runs; CONNECTION is an ODBC connection string (DSN=NAME, or\n"
                        "Driver={...};Server=...;Database=...;Uid=...) without a password,\n"
                        "which comes from the DSN or GATEWAY_PLANT_RECORD_PASSWORD; a row that\n"
                        "cannot be sent waits beside the history (HISTORY.pending)")},
        {kCreateRecordTable, &O::createRecordTable, nullptr, {}, {},
         QStringLiteral("with --plant-record: make the table device_runs (no port)"), true},
        {kSendPending, &O::sendPending, nullptr, {}, {},
         QStringLiteral("with --plant-record: send the rows that wait beside HISTORY (the one\n"
                        "parameter; default: the last project's history.csv) (no port)"),
         true},
        {kFast, &O::fast, nullptr, {}, {},
         QStringLiteral("take each acknowledgement as soon as it is whole, without the 10 ms\n"
                        "of quiet after it, and send a block whose acknowledgement is lost\n"
                        "again after a wait measured on this device (at least 0.1 s, not\n"
                        "11 s); needs FR with FW and PR with PW. At the first reply that is\n"
                        "not one acknowledgement alone the run goes on with the standard\n"
                        "wait and says so. Leave it off for a boot loader that needs the\n"
                        "quiet after each acknowledgement")},
        {kChangedOnly, &O::changedOnly, nullptr, {}, {},
         QStringLiteral("read each block first and write (then read back) only those the\n"
                        "device does not hold yet; after 8 differing blocks in a row the\n"
                        "rest of the region is written and read back as usual. Needs FR\n"
                        "with FW and PR with PW; the whole image is compared as usual.\n"
                        "Leave it off for an image that changes everywhere (it then costs\n"
                        "a few reads more)")},
        {kHelp, &O::help, nullptr, {}, {}, QStringLiteral("show this text"), true},
        {kVersion, &O::version, nullptr, {}, {}, QStringLiteral("show the version"), true},
    };
    // clang-format on
    return table;
}

// Does not stop at an error but returns the options with the error set, so callers must look at
// the error first. The checks run in a fixed order, because the record checks may assume that the
// service options already fit together.
UpdaterOptions parseUpdaterOptions(const QStringList &parameters)
{
    UpdaterOptions options;
    // A result of -1 means the error is set; the remaining parameters are then not looked at,
    // since it is unknown where they begin.
    const qsizetype next = takeOptions(parameters, &options);
    if (next >= 0)
        checkParameters(parameters.mid(next), &options);
    checkServiceOptions(&options);
    checkRecordOptions(&options);
    checkSpeedOptions(&options);
    // Decided last, when any of the checks may have set the error. It stays false for a good line,
    // so it says how to show a refusal and not which mode runs.
    options.refusalInWindow = !options.error.isEmpty() && asksForWindow(parameters);
    return options;
}

namespace
{
// The console companion's own exit code, where there is a companion (Windows).
QString companionExitNote()
{
#ifdef Q_OS_WIN
    // The first argument replaces both places marked %1, so the exit code given second lands in
    // %2.
    return QStringLiteral("%1.com ends with %2 when it cannot start %1.exe beside it.\n")
        .arg(UpdaterCommand::kUpdaterBaseName)
        .arg(UpdateExit::kNotStarted);
#else
    return QString();
#endif
}
} // namespace

// Joins the hand-written forms, the option lines from the table and the closing notes. A new table
// row shows up among the options by itself, but the forms at the top and the notes below must be
// edited by hand.
QString updaterUsage(const QString &defaultLogPath)
{
    // Collected in a text of its own, so that the log path is filled into the option lines alone.
    QString optionLines;
    for (const UpdaterOptionSpec &row : updaterOptionTable())
        optionLines += usageLines(row);
    // Each part gets its arguments before the parts are joined. The log path is therefore put in
    // last within its part and not scanned again, so a per cent sign in a folder name stays as it
    // is.
    return QStringLiteral(
               "Usage: %1 [--console] [--log FILE] PORT FW|NO FR|NO PW|NO PR|NO "
               "FIRMWARE_IMAGE PROJECT_BIN_FOLDER/\n"
               "       %1 [--console] [--log FILE] --backup DIR PORT [FW|NO ... "
               "PROJECT_BIN_FOLDER/]\n"
               "       %1 [--console] [--log FILE] --restore DIR PORT\n"
               "       %1 [--console] [--log FILE] --compare PORT FW|NO FR|NO "
               "PW|NO PR|NO FIRMWARE_IMAGE PROJECT_BIN_FOLDER/\n"
               "       %1 [--log FILE] --read-settings [--pargen FILE] PORT\n"
               "       %1 [--console] [--events] --find [PORT...]\n"
               "       %1 [--console] --plant-record CONNECTION --create-record-table\n"
               "       %1 [--console] --plant-record CONNECTION --send-pending [HISTORY]\n"
               "       %1 --help | --version\n"
               "Every form that runs a job also takes --events (with --console),\n"
               "--history FILE, --label TEXT and --plant-record CONNECTION; an update (also\n"
               "after --backup) takes --fast and --changed-only.\n"
               "\n"
               "Flashes the gateway through its boot loader on the serial port PORT: FW writes "
               "the\n"
               "firmware image, FR reads it back and compares, PW writes the project folder's\n"
               "bank.bin, PR reads it back and compares (NO: not requested).\n"
               "\n")
               .arg(UpdaterCommand::kUpdaterBaseName) +
           optionLines.arg(QDir::toNativeSeparators(defaultLogPath)) +
           QStringLiteral(
               "\n"
               "Options go before the port, each at most once; an update takes at most the\n"
               "seven parameters. Fewer are taken too, the missing ones as empty: without\n"
               "FIRMWARE_IMAGE a requested firmware phase reports \"File Firmware not found\"\n"
               "(and the project phase is not reached); without PROJECT_BIN_FOLDER/ bank.bin is\n"
               "looked for in the current folder; with neither FW nor PW nothing is done\n"
               "(refused).\n"
               "\n"
               "Exit codes: 0 every requested phase ended OK, 1 the update failed, 2 stopped\n"
               "(closed, Ctrl-C, SIGTERM, SIGHUP), 3 refused (bad options or nothing to do).\n") +
           companionExitNote();
}
