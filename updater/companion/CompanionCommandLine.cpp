#include "CompanionCommandLine.h"

namespace CompanionCommandLine
{

namespace
{
constexpr wchar_t kQuote = L'"';
constexpr wchar_t kLastSeparator = 32; // every character up to the blank separates
const std::wstring kSeparators = [] {
    std::wstring all;
    for (wchar_t c = 1; c <= kLastSeparator; ++c)
        all += c;
    return all;
}();
const std::wstring kWindowedExtension = L".exe";

bool isSeparator(wchar_t c)
{
    return c <= kLastSeparator;
}
} // namespace

std::wstring windowedProgramPath(const std::wstring &companionPath)
{
    const std::size_t folderEnd = companionPath.find_last_of(L"\\/");
    const std::size_t nameStart = folderEnd == std::wstring::npos ? 0 : folderEnd + 1;
    const std::size_t dot = companionPath.rfind(L'.');
    if (dot == std::wstring::npos || dot < nameStart)
        return companionPath + kWindowedExtension;
    return companionPath.substr(0, dot) + kWindowedExtension;
}

std::wstring parametersText(const std::wstring &commandLine)
{
    // The windowed program reads its parameters with the classic rule (any character up to
    // code 32 separates, a quote toggles anywhere in a parameter): the program name ends by
    // the same rule here, so the rest starts with a separator or is empty.
    const std::size_t length = commandLine.size();
    std::size_t pos = 0;
    while (pos < length && isSeparator(commandLine[pos]))
        ++pos;
    bool quoted = false;
    while (pos < length && (quoted || !isSeparator(commandLine[pos]))) {
        if (commandLine[pos] == kQuote)
            quoted = !quoted;
        ++pos;
    }
    if (commandLine.find_first_not_of(kSeparators, pos) == std::wstring::npos)
        return std::wstring();
    return commandLine.substr(pos);
}

std::wstring windowedProgramCommandLine(const std::wstring &program,
                                        const std::wstring &companionCommandLine)
{
    return kQuote + program + kQuote + parametersText(companionCommandLine);
}

} // namespace CompanionCommandLine
