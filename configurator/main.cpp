#include "TFRodedadireeFirmWare.h"

#include "Prompter.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace
{

const QString kApplicationTitle = QStringLiteral("Rizeduri Vaziverezo");
const QString kProgramName = QStringLiteral("fwrodedadire");
constexpr int kUsageError = 2;

int usageError(const QString &text)
{
    QString sentence = text;
    if (sentence.endsWith(QLatin1Char('.')))
        sentence.chop(1);
    std::fprintf(stderr, "%s: %s. Try '%s --help'.\n", qPrintable(kProgramName),
                 qPrintable(sentence), qPrintable(kProgramName));
    return kUsageError;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgramName);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Configurator of the DeviceNet to PROFIBUS DP gateway."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Also offer the serial port PATH in the Update Device wizard, for example "
                       "the pseudo-terminal of a simulated gateway. May be given more than once."),
        QStringLiteral("PATH"));
    parser.addOption(port);
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    // Plain message boxes carry the application title as their caption.
    WidgetPrompter prompter(kApplicationTitle);
    TFRodedadireeFirmWare window(prompter, QCoreApplication::applicationDirPath());
    window.setExtraPorts(parser.values(port));
    // The program ends when the main window has closed, and only then: it is a tool window,
    // and the dialogs never end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &TFRodedadireeFirmWare::closed, &app, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}
