#pragma once

// The console companion's command line: Ser_52813_Update.com, a console program beside the
// windowed Ser_52813_Update.exe, starts the .exe with the parameters it was given, unchanged,
// and waits for it. Plain C++ (no Windows, no Qt), so that it is tested on every platform.

#include <string>

namespace CompanionCommandLine
{
// The windowed program beside the companion: the companion's own path with its extension
// (".com") replaced by ".exe". A path without an extension in its last part gets ".exe"
// appended. Both separators ("\" and "/") end a folder.
std::wstring windowedProgramPath(const std::wstring &companionPath);

// What follows the program name in a whole command line (Windows' GetCommandLineW),
// character for character, with the separator before it: the parameters' own quoting stays
// as the user typed it, so the windowed program splits them exactly as it would have split
// the companion's. The program name ends at the first separator (a character up to code 32)
// outside quotes, the rule the windowed program's own splitter uses. Empty when only
// separators follow.
std::wstring parametersText(const std::wstring &commandLine);

// The command line that starts program with the companion's parameters: the program's path
// in quotes, then parametersText(companionCommandLine).
std::wstring windowedProgramCommandLine(const std::wstring &program,
                                        const std::wstring &companionCommandLine);
} // namespace CompanionCommandLine
