// Ser_52813_Update.com: the updater's console companion (Windows only). The updater is a
// windowed program, so a console shell neither waits for it nor takes its exit code. Typed
// as "Ser_52813_Update ..." at cmd or PowerShell, the shell prefers this console program (the
// .com comes before the .exe in PATHEXT): it starts Ser_52813_Update.exe beside it with the
// same parameters and its own standard handles, waits until it ends and exits with its exit
// code. The windowed program prints on the console it inherits, so its output appears in
// order, before the next prompt.
//
// Ctrl-C and Ctrl-Break reach the updater on the shared console, which stops and reports;
// the companion only waits for that.

#include "CompanionCommandLine.h"
#include "base/ExitCodes.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Long paths: the module path buffer grows up to this many characters.
constexpr DWORD kMaxPathCharacters = 32768;
constexpr DWORD kFirstPathCharacters = MAX_PATH;

std::wstring ownPath()
{
    std::vector<wchar_t> buffer(kFirstPathCharacters);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::wstring();
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        if (buffer.size() >= kMaxPathCharacters)
            return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message;
}

BOOL WINAPI letTheUpdaterStop(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// The updater gets this program's standard handles; a handle only reaches a child when it is
// inheritable.
HANDLE inheritable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}
} // namespace

int main()
{
    const std::wstring companion = ownPath();
    if (companion.empty()) {
        std::fwprintf(stderr, L"Ser_52813_Update: cannot find its own folder: %ls\n",
                      systemMessage(GetLastError()).c_str());
        return UpdateExit::kNotStarted;
    }
    const std::wstring program = CompanionCommandLine::windowedProgramPath(companion);
    std::wstring commandLine =
        CompanionCommandLine::windowedProgramCommandLine(program, GetCommandLineW());

    SetConsoleCtrlHandler(letTheUpdaterStop, TRUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::fwprintf(stderr,
                      L"Ser_52813_Update: cannot start %ls: %ls. Keep Ser_52813_Update.com and "
                      L"Ser_52813_Update.exe together in the program folder.\n",
                      program.c_str(), systemMessage(GetLastError()).c_str());
        return UpdateExit::kNotStarted;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    // An updater whose exit code cannot be read has run: its outcome is unknown, a failure.
    DWORD code = UpdateExit::kFailed;
    if (!GetExitCodeProcess(process.hProcess, &code))
        code = UpdateExit::kFailed;
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
