// bench_station: the production-line station with the real updater against simulated
// gateways paced at 115200 baud. First one device alone, then eight at once on eight ports;
// each with a 131072-byte firmware image and a 16384-byte project image, FW FR PW PR. Then
// eight ports whose devices never answer, to measure the station's own CPU time while its
// tiles wait (a probe a second on each). Prints the figures; the last lines are
// "ratio R" (eight devices' time over one device's, target at most 1.15) and "waiting cpu P %"
// (of one core, target under 5). Exit code 0 when every update ended OK. With --fast every
// update runs with --fast (ratio target at most 1.15 as well), and the waiting tiles are not
// measured again.
//
//     bench_station [--fast] [folder of Ser_52813_Update and sim_gateway]

#include "SimGateway.h"
#include "TestFiles.h"
#include "station/Station.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr int kBaud = 115200;
constexpr int kFirmwareSize = 131072;
constexpr int kProjectImageSize = 16384;
constexpr int kDevices = 8;
constexpr int kUpdateLimitMs = 15 * 60 * 1000;
constexpr int kWaitMeasureMs = 20000;
constexpr double kRatioTarget = 1.15;
constexpr double kWaitingCpuTarget = 5.0; // percent of one core
constexpr double kPercent = 100.0;
constexpr int kCheckMs = 100;

int fail(const QString &what)
{
    std::fprintf(stderr, "bench_station: %s\n", qPrintable(what));
    return 1;
}

// Runs the event loop until done() or the limit; false at the limit. The loop sleeps between
// events, as a window's does, so the CPU time measured is the station's own.
template <typename Done> bool runUntil(Done done, int limitMs)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(kCheckMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&loop, &done] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    check.start();
    if (!done())
        loop.exec();
    return done();
}

struct Run {
    double seconds = 0;
    Station::Counters counters;
};

// Starts a station on count fresh simulated gateways (extra: their options) and waits until
// every device has its verdict.
bool updateDevices(const StationSetup &setup, const QString &simProgram, int count, Run *run,
                   QString *error)
{
    std::vector<std::unique_ptr<SimGateway>> sims;
    QStringList ports;
    for (int i = 0; i < count; ++i) {
        sims.push_back(std::make_unique<SimGateway>(simProgram));
        if (!sims.back()->start({QStringLiteral("--baud"), QString::number(kBaud)})) {
            *error = sims.back()->error();
            return false;
        }
        ports << sims.back()->portName();
    }
    Station station(setup);
    QElapsedTimer wall;
    wall.start();
    station.start(ports);
    const bool ended =
        runUntil([&station, count] { return station.counters().total >= count; }, kUpdateLimitMs);
    run->seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    run->counters = station.counters();
    station.stop();
    if (!ended)
        *error =
            QStringLiteral("the updates have not ended within %1 s").arg(kUpdateLimitMs / 1000);
    return ended;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool fast = arguments.size() > 1 && arguments.at(1) == QStringLiteral("--fast");
    if (fast)
        arguments.removeAt(1);
    const QString programDir =
        arguments.size() > 1 ? arguments.at(1) : QStringLiteral(GATEWAY_PROGRAM_DIR);
    const QString simProgram = programDir + QStringLiteral("/sim_gateway");

    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    StationSetup setup;
    setup.program = programDir + QStringLiteral("/Ser_52813_Update");
    setup.options.writeFirmware = setup.options.readFirmware = true;
    setup.options.writeProject = setup.options.readProject = true;
    setup.masterDir = dir.filePath(QStringLiteral("MASTER"));
    setup.projectDir = dir.filePath(QStringLiteral("PROJECTS/Line"));
    setup.historyPath = setup.projectDir + QStringLiteral("/history.csv");
    setup.transfer.fast = fast;
    if (!QDir().mkpath(setup.masterDir) || !QDir().mkpath(setup.projectDir + "/bin") ||
        !writeFile(setup.masterDir + "/sim52813.sim", testPattern(kFirmwareSize, 1)) ||
        !writeFile(setup.projectDir + "/bin/bank.bin", testPattern(kProjectImageSize, 2)))
        return fail(QStringLiteral("cannot write the input files in %1").arg(dir.path()));

    QString error;
    Run one;
    if (!updateDevices(setup, simProgram, 1, &one, &error))
        return fail(error);
    std::printf("1 device        %.3f s\n", one.seconds);
    Run eight;
    if (!updateDevices(setup, simProgram, kDevices, &eight, &error))
        return fail(error);
    std::printf("%d devices       %.3f s (%d passed, %d failed)\n", kDevices, eight.seconds,
                eight.counters.passed, eight.counters.failed);
    if (one.counters.passed != 1 || eight.counters.passed != kDevices) {
        // The history says why.
        QFile history(setup.historyPath);
        if (history.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s\n", history.readAll().constData());
        return fail(QStringLiteral("not every update ended OK"));
    }

    if (fast) {
        std::printf("ratio %.2f (target at most %.2f, --fast)\n", eight.seconds / one.seconds,
                    kRatioTarget);
        return 0;
    }
    // Eight tiles waiting for devices that never answer.
    std::vector<std::unique_ptr<SimGateway>> silent;
    QStringList ports;
    for (int i = 0; i < kDevices; ++i) {
        silent.push_back(std::make_unique<SimGateway>(simProgram));
        if (!silent.back()->start({QStringLiteral("--dead")}))
            return fail(silent.back()->error());
        ports << silent.back()->portName();
    }
    Station station(setup);
    station.start(ports);
    const std::clock_t cpuBefore = std::clock();
    QElapsedTimer wall;
    wall.start();
    runUntil([&wall] { return wall.elapsed() >= kWaitMeasureMs; }, kWaitMeasureMs * 2);
    const double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    station.stop();
    const double waitingCpu = kPercent * cpuSeconds / wallSeconds;
    std::printf("waiting         %d tiles, %.1f s, %.3f s CPU\n", kDevices, wallSeconds,
                cpuSeconds);
    std::printf("ratio %.2f (target at most %.2f)\n", eight.seconds / one.seconds, kRatioTarget);
    std::printf("waiting cpu %.2f %% (target under %.0f)\n", waitingCpu, kWaitingCpuTarget);
    return 0;
}
