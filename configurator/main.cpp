#include "TFRodedadireeFirmWare.h"

#include "Look.h"
#include "Prompter.h"
#include "base/Version.h"

#include <QApplication>
#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>

namespace
{

const QString kApplicationTitle = QStringLiteral("Rizeduri Vaziverezo");
const QString kProgramName = QStringLiteral("fwrodedadire");
constexpr int kUsageError = 2;
const QString kVersion = ProgramVersion::kText;

int usageError(const QString &text)
{
    QString sentence = text;
    if (sentence.endsWith(QLatin1Char('.')))
        sentence.chop(1);
    std::fprintf(stderr, "%s: %s. Try '%s --help'.\n", qPrintable(kProgramName),
                 qPrintable(sentence), qPrintable(kProgramName));
    return kUsageError;
}

// The program's options; done when the program is to end with exitCode: help or version
// printed (0), or a wrong command line (2, with one line on stderr).
struct CommandLine {
    QStringList ports;
    int exitCode = 0;
    bool done = false;
};

CommandLine readCommandLine()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Configurator of the DeviceNet to PROFIBUS DP gateway."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Also offer the serial port PATH in the Update Device wizard, listed first "
                       "and selected, for example the pseudo-terminal of a simulated gateway. May "
                       "be given more than once."),
        QStringLiteral("PATH"));
    parser.addOption(port);
    CommandLine result;
    // A forgotten PATH would take the next option as a port's name (no port's name starts
    // with a dash), and that option would be lost.
    const auto optionAsPort = [&] {
        const QStringList ports = parser.values(port);
        const auto found = std::find_if(ports.cbegin(), ports.cend(), [](const QString &value) {
            return value.startsWith(QLatin1Char('-'));
        });
        return found == ports.cend() ? QString() : *found;
    };
    if (!parser.parse(QCoreApplication::arguments())) {
        result = {{}, usageError(parser.errorText()), true};
    } else if (const QString option = optionAsPort(); !option.isEmpty()) {
        result = {
            {},
            usageError(
                QStringLiteral("--port needs a PATH, but the option '%1' follows it").arg(option)),
            true};
    } else if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        result.done = true;
    } else if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(kProgramName), qPrintable(kVersion));
        result.done = true;
    } else if (!parser.positionalArguments().isEmpty()) {
        result = {{},
                  usageError(QStringLiteral("unexpected argument '%1'")
                                 .arg(parser.positionalArguments().first())),
                  true};
    } else {
        result.ports = parser.values(port);
    }
    std::fflush(stdout);
    return result;
}

// Whether the command line asks only for text: then no window system is needed.
bool asksForText(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        for (const char *option : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (argument == option)
                return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // --help and --version print and end before the window system is reached, so they work
    // on a machine without a display (a server, a terminal session, a packaging check).
    if (asksForText(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(kProgramName);
        QCoreApplication::setApplicationVersion(kVersion);
        return readCommandLine().exitCode;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgramName);
    QApplication::setApplicationVersion(kVersion);
    const CommandLine commandLine = readCommandLine();
    if (commandLine.done)
        return commandLine.exitCode;
    // Our own colours everywhere, whatever the desktop's theme is.
    Look::applyApplicationLook();

    // Plain message boxes carry the application title as their caption.
    WidgetPrompter prompter(kApplicationTitle);
    TFRodedadireeFirmWare window(prompter, QCoreApplication::applicationDirPath());
    window.setExtraPorts(commandLine.ports);
    // The program ends when the main window has closed, and only then: it is a tool window,
    // and the dialogs never end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &TFRodedadireeFirmWare::closed, &app, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}
