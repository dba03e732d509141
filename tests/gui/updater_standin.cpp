// Stand-in for the updater's console mode in the wizard's test, for
//     Ser_52813_Update --console --read-settings --pargen FILE PORT
// Plain C++ and the system's API, so it is a native program on Linux and a Windows .exe on
// Windows. The test copies it into the configurator's folder under the updater's name.
//
// It first writes its parameters, one per line, to "<its own path>.args" and its process id
// to "<its own path>.pid". Then, by the environment variable GATEWAY_STANDIN_MODE:
//   "settings" (or unset): writes GATEWAY_STANDIN_PARGEN to FILE (nothing when that is
//       unset), prints GATEWAY_STANDIN_OUTPUT and exits 0; a FILE that exists already is
//       refused as the updater refuses it (exit 1, reason on standard error);
//   "fail": prints a line to standard output, two lines to standard error, the last one
//       "Ser_52813_Update: " and GATEWAY_STANDIN_REASON, and exits with GATEWAY_STANDIN_EXIT
//       (default 1);
//   "hang": sleeps for kHangSeconds, as a device that never answers and an updater that does
//       not give up would.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace
{
constexpr int kHangSeconds = 120;
constexpr int kFailedExitCode = 1;
// --console --read-settings --pargen FILE PORT: FILE is the fourth parameter.
constexpr int kPargenFileIndex = 4;
const char kProgramName[] = "Ser_52813_Update";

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

int processId()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool writeFile(const std::string &path, const std::string &text)
{
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written;
}

int refuse(const std::string &reason, int exitCode)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName, reason.c_str());
    return exitCode;
}
} // namespace

int main(int argc, char **argv)
{
    const std::string self = ownPath();
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(argv[i]) + "\n";
    if (!writeFile(self + ".args", arguments) ||
        !writeFile(self + ".pid", std::to_string(processId()) + "\n"))
        return refuse("cannot write beside " + self, kFailedExitCode);

    const std::string mode = environment("GATEWAY_STANDIN_MODE");
    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(kHangSeconds));
        return 0;
    }
    if (mode == "fail") {
        const std::string exitCode = environment("GATEWAY_STANDIN_EXIT");
        std::printf("Reading the device's settings\n");
        std::fprintf(stderr, "%s: the device was asked\n", kProgramName);
        return refuse(environment("GATEWAY_STANDIN_REASON"),
                      exitCode.empty() ? kFailedExitCode : std::atoi(exitCode.c_str()));
    }
    if (argc <= kPargenFileIndex)
        return refuse("no --pargen FILE", kFailedExitCode);
    const std::string pargen = argv[kPargenFileIndex];
    if (std::FILE *existing = std::fopen(pargen.c_str(), "rb")) {
        std::fclose(existing);
        return refuse(pargen + " exists already; it is never replaced", kFailedExitCode);
    }
    const char *document = std::getenv("GATEWAY_STANDIN_PARGEN");
    if (document && !writeFile(pargen, document))
        return refuse("cannot write " + pargen, kFailedExitCode);
    std::printf("%s", environment("GATEWAY_STANDIN_OUTPUT").c_str());
    return 0;
}
