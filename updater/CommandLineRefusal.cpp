#include "CommandLineRefusal.h"

#include "ConsoleUpdate.h"
#include "Prompter.h"
#include "command/UpdaterCommand.h"

int refuseCommandLine(const QString &reason, std::FILE *err, Prompter *window)
{
    printMessage(err, reason);
    if (window)
        window->error(nullptr, reason);
    return UpdateExit::kRefused;
}
