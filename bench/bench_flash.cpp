// Flash benchmark: writes a 131072-byte image into the firmware region of the simulated
// gateway paced at 115200 baud, reads it back, and compares the wall time with the time the
// characters need on the line. Then measures the CPU the idle worker uses over 10 s.
// The last line is "ratio R": wall time over line-time limit, two decimals.

#include "SimGateway.h"
#include "bootloader/FrameProtocol.h"
#include "bootloader/Tarm_SER.h"
#include "command/ProjectLayout.h"
#include "serial/QtSerialLink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <ctime>

namespace Frame = FrameProtocol;
using BootLoader::State;

namespace
{

// The main thread sets up a simulated gateway and one worker, then drives the worker by starting a
// transfer and polling its state until it is idle again. Write and read-back share one running
// clock, and the first step that fails ends the run with exit code 1. The idle measurement comes
// last, with the worker still running.
constexpr int kBaudRate = 115200;
constexpr int kBitsPerCharacter = 10;
constexpr int kImageSize = 131072;
constexpr int kBlocks = kImageSize / 128;
constexpr int kAckLength = 7;
constexpr int kIdleSeconds = 10;
constexpr int kStartTimeoutMs = 10000;
constexpr int kTransferTimeoutMs = 600000;

// Counts CPU time of all threads of this process, so the worker's thread is included whichever
// thread calls it.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Polls every 5 ms, which can add about that much to each timed transfer. True means only that the
// worker is idle, not that the transfer succeeded, so callers check transferFailed() as well.
bool waitIdle(const Tarm_SER &worker)
{
    QDeadlineTimer deadline(kTransferTimeoutMs);
    while (worker.workerState() != State::Idle) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench_flash: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    SimGateway sim;
    if (!sim.start({QStringLiteral("--baud"), QString::number(kBaudRate)}))
        return fail("the simulated gateway did not start (is sim_gateway built?)");
    const QString port = sim.portName();

    QTemporaryDir dir;
    QByteArray image(kImageSize, '\0');
    // The low byte of i * 131 repeats every 256 bytes; XOR with the block number i >> 7 makes
    // neighbouring repeats differ. Bytes 0 and 256 would both be 0, but become 0 and 2, so a block
    // stored in its neighbour's place shows up in the compare.
    for (int i = 0; i < kImageSize; ++i)
        image[i] = static_cast<char>((i * 131) ^ (i >> 7));
    {
        QFile file(dir.filePath(ProjectLayout::kFirmwareImageName));
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != kImageSize)
            return fail("cannot write the image file");
    }

    Tarm_SER worker([] { return std::make_unique<QtSerialLink>(); });
    worker.PortName = port;
    worker.Start();
    QDeadlineTimer openDeadline(kStartTimeoutMs);
    while (worker.portOpened() != 1 && !openDeadline.hasExpired())
        QThread::msleep(10);
    if (worker.portOpened() != 1)
        return fail("the worker could not open the simulated port");

    // Started only once the port is open, so opening it is not part of the measured time.
    QElapsedTimer wall;
    wall.start();
    worker.setTransferData(image);
    std::int32_t length = 0;
    // The order matters: wait only if the transfer started, and ask for failure only once the
    // worker is idle.
    if (worker.StartProgramWrite(BootLoader::FirmwareRegion, length) != BootLoader::kStarted ||
        !waitIdle(worker) || worker.transferFailed())
        return fail("the write failed");
    const double writeSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
    if (worker.StartProgramRead(BootLoader::FirmwareRegion, length) != BootLoader::kStarted ||
        !waitIdle(worker) || worker.transferFailed())
        return fail("the read-back failed");
    // The clock was not restarted, so this covers both transfers; the read-back alone is the
    // difference from writeSeconds.
    const double wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
    if (!worker.transferData().startsWith(image))
        return fail("the read-back differs from the image");

    const int writeCharacters = static_cast<int>(Frame::kBlockWriteFrameLength) + kAckLength;
    const int readCharacters =
        static_cast<int>(Frame::kCommandFrameLength + Frame::kDataReplyLength);
    // With the lengths bench_speed uses, 280 characters written and 273 read per block, this is
    // 1024 * 553 * 10 / 115200 = 49.16 s. The cast keeps the division from truncating.
    const double limitSeconds = static_cast<double>(kBlocks) * (writeCharacters + readCharacters) *
                                kBitsPerCharacter / kBaudRate;
    const double ratio = wallSeconds / limitSeconds;

    std::printf("image            %d bytes, %d blocks, %d baud\n", kImageSize, kBlocks, kBaudRate);
    std::printf("write            %.2f s\n", writeSeconds);
    std::printf("read back        %.2f s\n", wallSeconds - writeSeconds);
    std::printf("wall time        %.2f s\n", wallSeconds);
    std::printf("line-time limit  %.2f s\n", limitSeconds);
    std::printf("wall / limit     %.3f (target <= 1.25)\n", ratio);
    // Shows the figures before the ten-second sleep even when stdout is buffered.
    std::fflush(stdout);

    const double cpuBefore = processCpuSeconds();
    QThread::sleep(kIdleSeconds);
    const double idleCpu = processCpuSeconds() - cpuBefore;
    std::printf("idle CPU         %.4f s over %d s = %.3f %% of one core (target < 1 %%)\n",
                idleCpu, kIdleSeconds, 100.0 * idleCpu / kIdleSeconds);

    sim.stop();
    std::printf("ratio %.2f\n", ratio);
    // A ratio above the target still exits with 0.
    return 0;
}
