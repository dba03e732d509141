// setup_driver.exe: runs a Windows setup or uninstaller and drives its windows the way a user
// would, for the package tests under Wine (Windows only).
//
//   setup_driver <program> [argument...] -- <step>...
//
// Steps, in order, each on the windows of the started program:
//   wait=<text>       waits (at most kStepTimeoutMs) until one of its visible windows holds
//                     <text> in its title or in a control; that window becomes the current
//                     one, and its texts are printed on one line: "page: <text> | <text>..."
//   click=<id>        presses the button with the control id <id> of the current window
//                     (posted, so that a message box it opens does not hold the driver up)
//   set=<id>=<text>   sets the text of the control <id> of the current window
//   uncheck=<id>      clears the check box <id> of the current window
// Then it waits (at most kExitTimeoutMs) for the program to end, prints "exit code <n>" and
// ends with that code; a step that times out ends it with kDriverFailed and says which.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr DWORD kStepTimeoutMs = 60000;
constexpr DWORD kExitTimeoutMs = 120000;
constexpr DWORD kPollMs = 100;
constexpr UINT kTextTimeoutMs = 2000;
constexpr int kDriverFailed = 99;
constexpr size_t kMaxText = 4096;

struct Search {
    DWORD process;
    std::vector<HWND> windows;
};

BOOL CALLBACK collectTopLevel(HWND window, LPARAM context)
{
    auto *search = reinterpret_cast<Search *>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && IsWindowVisible(window))
        search->windows.push_back(window);
    return TRUE;
}

BOOL CALLBACK collectChild(HWND window, LPARAM context)
{
    reinterpret_cast<std::vector<HWND> *>(context)->push_back(window);
    return TRUE;
}

// A window of another process answers WM_GETTEXT through the system.
std::wstring textOf(HWND window)
{
    std::vector<wchar_t> buffer(kMaxText, L'\0');
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                             kTextTimeoutMs, &length))
        return std::wstring();
    return std::wstring(buffer.data());
}

std::vector<HWND> descendants(HWND window)
{
    std::vector<HWND> children;
    EnumChildWindows(window, collectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

std::vector<std::wstring> textsOf(HWND window)
{
    std::vector<std::wstring> texts{textOf(window)};
    for (HWND child : descendants(window)) {
        if (IsWindowVisible(child))
            texts.push_back(textOf(child));
    }
    return texts;
}

HWND findControl(HWND window, int id)
{
    for (HWND child : descendants(window)) {
        if (GetDlgCtrlID(child) == id)
            return child;
    }
    return nullptr;
}

void print(const std::wstring &text)
{
    std::fwprintf(stdout, L"%ls\n", text.c_str());
    std::fflush(stdout);
}

HWND waitFor(DWORD process, const std::wstring &text)
{
    const ULONGLONG deadline = GetTickCount64() + kStepTimeoutMs;
    while (GetTickCount64() < deadline) {
        Search search{process, {}};
        EnumWindows(collectTopLevel, reinterpret_cast<LPARAM>(&search));
        for (HWND window : search.windows) {
            const std::vector<std::wstring> texts = textsOf(window);
            for (const std::wstring &candidate : texts) {
                if (candidate.find(text) == std::wstring::npos)
                    continue;
                std::wstring line = L"page:";
                for (const std::wstring &each : texts) {
                    if (!each.empty())
                        line += L" " + each + L" |";
                }
                for (wchar_t &c : line) {
                    if (c == L'\r' || c == L'\n')
                        c = L' ';
                }
                print(line);
                return window;
            }
        }
        Sleep(kPollMs);
    }
    return nullptr;
}

std::wstring quoted(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    return L"\"" + argument + L"\"";
}
} // namespace

int wmain(int argc, wchar_t **argv)
{
    int separator = 1;
    while (separator < argc && std::wstring(argv[separator]) != L"--")
        ++separator;
    if (separator < 2 || separator == argc) {
        std::fwprintf(stderr, L"usage: setup_driver <program> [argument...] -- <step>...\n");
        return kDriverFailed;
    }
    std::wstring commandLine = quoted(argv[1]);
    for (int i = 2; i < separator; ++i)
        commandLine += L" " + quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fwprintf(stderr, L"setup_driver: cannot start %ls (error %lu)\n", argv[1],
                      GetLastError());
        return kDriverFailed;
    }
    CloseHandle(process.hThread);

    HWND current = nullptr;
    for (int i = separator + 1; i < argc; ++i) {
        const std::wstring step = argv[i];
        const size_t equals = step.find(L'=');
        const std::wstring verb = step.substr(0, equals);
        const std::wstring operand =
            equals == std::wstring::npos ? std::wstring() : step.substr(equals + 1);
        bool done = false;
        if (verb == L"wait") {
            current = waitFor(process.dwProcessId, operand);
            done = current != nullptr;
        } else if (current && (verb == L"click" || verb == L"set" || verb == L"uncheck")) {
            const size_t split = operand.find(L'=');
            const int id = _wtoi(operand.substr(0, split).c_str());
            if (HWND control = findControl(current, id)) {
                if (verb == L"click") {
                    done = PostMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                        reinterpret_cast<LPARAM>(control));
                } else if (verb == L"set" && split != std::wstring::npos) {
                    const std::wstring text = operand.substr(split + 1);
                    DWORD_PTR result = 0;
                    done = SendMessageTimeoutW(control, WM_SETTEXT, 0,
                                               reinterpret_cast<LPARAM>(text.c_str()),
                                               SMTO_ABORTIFHUNG, kTextTimeoutMs, &result);
                } else if (verb == L"uncheck") {
                    DWORD_PTR result = 0;
                    done = SendMessageTimeoutW(control, BM_SETCHECK, BST_UNCHECKED, 0,
                                               SMTO_ABORTIFHUNG, kTextTimeoutMs, &result);
                }
            }
        }
        if (!done) {
            std::fwprintf(stderr, L"setup_driver: step %ls failed\n", step.c_str());
            TerminateProcess(process.hProcess, kDriverFailed);
            CloseHandle(process.hProcess);
            return kDriverFailed;
        }
        print(L"done: " + step);
    }
    if (WaitForSingleObject(process.hProcess, kExitTimeoutMs) != WAIT_OBJECT_0) {
        std::fwprintf(stderr, L"setup_driver: %ls did not end\n", argv[1]);
        TerminateProcess(process.hProcess, kDriverFailed);
        CloseHandle(process.hProcess);
        return kDriverFailed;
    }
    DWORD code = kDriverFailed;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    print(L"exit code " + std::to_wstring(code));
    return static_cast<int>(code);
}
