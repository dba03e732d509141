#include "CommandLine.h"
#include "Prompter.h"
#include "SerialWorker.h"
#include "TFUpdate.h"

#include <QApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // The classic rules of the platform's parameter reader, on the whole command line.
    const QStringList parameters =
        parametersOfCommandLine(QString::fromWCharArray(GetCommandLineW()));
#else
    // Taken before QApplication removes the arguments it knows as its own.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QStringList parameters = programParameters(arguments);
#endif

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ser_52813_Update"));

    WidgetPrompter prompter(TFUpdate::kCaption);
    TFUpdate window(prompter, parameters, startSerialWorker);
    if (window.outcome() == TFUpdate::Outcome::Refused)
        return window.exitCode();
    window.show();
    QApplication::exec();
    return window.exitCode();
}
