// Stand-in for the updater in the process runner's test. Plain C++ and the system's API, so
// it is a native program on Linux and a Windows .exe on Windows.
//
// Named "slow ..." it sleeps for kSlowSeconds. Otherwise it sleeps for kPauseMs, then writes
// its parameters, one per line, to "<its own path>.args" and exits with kExitCode, which the
// runner must ignore. The file is written last, so a complete file proves the wait lasted.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace
{
constexpr int kPauseMs = 500;
constexpr int kSlowSeconds = 120;
constexpr int kExitCode = 3;

std::string ownPath()
{
#ifdef _WIN32
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
#else
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
#endif
}
} // namespace

int main(int argc, char **argv)
{
    const std::string self = ownPath();
    const std::string name = self.substr(self.find_last_of("/\\") + 1);
    if (name.rfind("slow", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(kSlowSeconds));
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    std::FILE *out = std::fopen((self + ".args").c_str(), "wb");
    if (!out)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    return kExitCode;
}
