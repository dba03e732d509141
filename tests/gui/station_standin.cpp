// Stand-in for the updater's console mode with --events in the station's test:
//     Ser_52813_Update --console --events --history FILE [--label TEXT] [--fast] [--changed-only]
//         PORT FW FR PW PR IMAGE BIN
// Plain C++, so it is a native program wherever the test runs.
//
// It appends one line "PORT|LABEL|RESULT" to FILE (with "|--fast --changed-only" after it,
// as far as they were given; a changed-only run ends on 2 blocks written, 1150 right), prints the
// run's events on standard output (one JSON object per line, flushed) and a line of text on
// standard error. By the environment, each a port name:
//   GATEWAY_STATION_FAIL: that port's run fails (a verification error), exit 1;
//   GATEWAY_STATION_SLOW: that port's run takes up to kSlowSeconds, so the test can stop it;
//       SIGTERM stops it with result "stopped", exit 2.
//   GATEWAY_STATION_PULL: that port's device is pulled out during the write: the run reports
//       retries of one block (attempts 2 to kPullRetries + 1, each kRetryPause apart), then fails
//       as the updater does when the block is given up, exit 1.
// Every other run passes after a few progress events, exit 0.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kStopped = 2;
constexpr int kUsage = 64;
constexpr int kSteps = 5;
constexpr int kPercentPerStep = 20;
constexpr auto kStepPause = std::chrono::milliseconds(20);
constexpr int kSlowSeconds = 60;
constexpr auto kSlowPause = std::chrono::milliseconds(50);
constexpr int kSlowSteps = kSlowSeconds * 20; // 20 pauses a second
constexpr int kPercentMax = 100;
constexpr std::size_t kParameterCount = 7;
constexpr int kPullRetries = 3;
constexpr int kMaxAttempts = 10;
constexpr auto kRetryPause = std::chrono::milliseconds(400);

volatile std::sig_atomic_t g_stop = 0;

void onStop(int)
{
    g_stop = 1;
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

void event(const std::string &json)
{
    std::printf("%s\n", json.c_str());
    std::fflush(stdout);
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string g_transfer; // "--fast --changed-only", as far as given

int finish(const std::string &history, const std::string &port, const std::string &label,
           const std::string &result, int exitCode, const std::string &reason)
{
    if (FILE *file = std::fopen(history.c_str(), "a")) {
        std::fprintf(file, "%s|%s|%s%s%s\n", port.c_str(), label.c_str(), result.c_str(),
                     g_transfer.empty() ? "" : "|", g_transfer.c_str());
        std::fclose(file);
    }
    const bool changedOnly = g_transfer.find("--changed-only") != std::string::npos;
    if (!reason.empty())
        std::fprintf(stderr, "Ser_52813_Update: %s\n", reason.c_str());
    event("{\"event\":\"end\",\"time\":\"2026-12-16T10:00:00+00:00\",\"exitCode\":" +
          std::to_string(exitCode) + ",\"result\":" + quoted(result) +
          ",\"status\":[],\"reason\":" + quoted(reason) +
          ",\"durationMs\":100,\"protectionWord\":\"0x00000000\",\"backupFolder\":\"\"" +
          (changedOnly ? ",\"blocksWritten\":2,\"blocksAlreadyRight\":1150}" : "}"));
    return exitCode;
}
} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGTERM, onStop);
    std::string history;
    std::string label;
    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--console" || argument == "--events")
            continue;
        if (argument == "--fast" || argument == "--changed-only") {
            g_transfer += (g_transfer.empty() ? "" : " ") + argument;
            continue;
        }
        if ((argument == "--history" || argument == "--label") && i + 1 < argc) {
            (argument == "--history" ? history : label) = argv[++i];
            continue;
        }
        parameters.push_back(argument);
    }
    if (parameters.size() != kParameterCount || history.empty()) {
        std::fprintf(stderr, "Ser_52813_Update: the stand-in wants its options and 7 parameters\n");
        return kUsage;
    }
    const std::string port = parameters.front();
    event("{\"event\":\"start\",\"time\":\"2026-12-16T10:00:00+00:00\",\"version\":\"0\","
          "\"job\":\"update\",\"port\":" +
          quoted(port) + ",\"label\":" + quoted(label) + ",\"files\":[]}");
    if (port == environment("GATEWAY_STATION_PULL")) {
        event("{\"event\":\"progress\",\"time\":\"2026-12-16T10:00:00+00:00\",\"phase\":"
              "\"Writing firmware\",\"percent\":77,\"address\":\"0x018000\"}");
        for (int attempt = 2; attempt <= kPullRetries + 1; ++attempt) {
            event("{\"event\":\"retry\",\"time\":\"2026-12-16T10:00:00+00:00\",\"address\":"
                  "\"0x018000\",\"attempt\":" +
                  std::to_string(attempt) + ",\"attempts\":" + std::to_string(kMaxAttempts) + "}");
            std::this_thread::sleep_for(kRetryPause);
        }
        return finish(history, port, label, "failed", kFailed,
                      "No acknowledgement for block 0x018000 after 10 attempts");
    }
    const bool slow = port == environment("GATEWAY_STATION_SLOW");
    const int steps = slow ? kSlowSteps : kSteps;
    for (int step = 0; step <= steps; ++step) {
        if (g_stop)
            return finish(history, port, label, "stopped", kStopped, "Stopped by a signal");
        event("{\"event\":\"progress\",\"time\":\"2026-12-16T10:00:00+00:00\",\"phase\":"
              "\"Writing firmware\",\"percent\":" +
              std::to_string(slow ? step * kPercentMax / steps : step * kPercentPerStep) +
              ",\"address\":\"0x004000\"}");
        std::this_thread::sleep_for(slow ? kSlowPause : kStepPause);
    }
    if (port == environment("GATEWAY_STATION_FAIL"))
        return finish(history, port, label, "failed", kFailed,
                      "Verification failed at address 0x004081: expected 0x12, found 0x13");
    return finish(history, port, label, "OK", kSucceeded, "");
}
