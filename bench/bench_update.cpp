// bench_update: one full automatic update (FW FR PW PR) with a 131072-byte firmware image
// over the simulated gateway paced at 115200 baud, through the update sequence, the real
// worker and the Qt serial link. Prints the wall time of the sequence, the limit it is held
// to (the line time of every character plus the sequence's fixed pauses) and their ratio;
// the last line is "ratio R". Exit code 0 when the update ended "OK" on all three lines.
//
//     bench_update [path of sim_gateway]

#include "SimGateway.h"
#include "command/ProjectLayout.h"
#include "update/HeadlessHost.h"
#include "update/SerialWorker.h"
#include "update/UpdateSequence.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace
{

constexpr int kBaud = 115200;
constexpr double kBitsPerCharacter = 10.0; // start, 8 data, stop
constexpr int kFirmwareSize = 131072;
constexpr int kBlock = 128;
constexpr int kBlocks = kFirmwareSize / kBlock;
// Characters on the line per exchange: read frame out and data reply in; write frame out
// and acknowledgement in.
constexpr int kReadExchange = 15 + 258;
constexpr int kWriteExchange = 273 + 7;

const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

int fail(const QString &what)
{
    std::fprintf(stderr, "bench_update: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString simProgram =
        arguments.size() > 1 ? arguments.at(1) : SimGateway::defaultProgram();

    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString firmwarePath = dir.filePath(ProjectLayout::kFirmwareImageName);
    const QString projectFolder = dir.path() + QLatin1Char('/');
    QByteArray image(kFirmwareSize, '\0');
    for (int i = 0; i < kFirmwareSize; ++i)
        image[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    if (!writeFile(firmwarePath, image) ||
        !writeFile(projectFolder + ProjectLayout::kProjectImageName, kBank))
        return fail(QStringLiteral("cannot write the input files in %1").arg(dir.path()));

    SimGateway sim(simProgram);
    if (!sim.start({QStringLiteral("--baud"), QString::number(kBaud)}))
        return fail(sim.error());
    const QString port = sim.portName();

    using namespace UpdaterCommand;
    const UpdateRequest request =
        parseUpdateParameters({port, kFirmwareWrite, kFirmwareRead, kProjectWrite, kProjectRead,
                               firmwarePath, projectFolder});
    HeadlessHost host(startSerialWorker);
    int status = 0;
    double wallSeconds = 0;
    {
        UpdateSequence sequence(host, request);
        host.setSequence(&sequence);
        QElapsedTimer wall;
        wall.start();
        sequence.RunAutoUpdate();
        wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        host.setSequence(nullptr);
        status = sequence.exitCode();
    } // the worker stops and closes the port here

    sim.stop();
    if (status != UpdateExit::kSucceeded)
        return fail(QStringLiteral("the update did not succeed: %1")
                        .arg(host.lines().join(QStringLiteral(" | "))));

    const int bankBlocks = (static_cast<int>(kBank.size()) + kBlock - 1) / kBlock;
    const double characters = kReadExchange                      // protection word
                              + double(kBlocks) * kWriteExchange // firmware write
                              + double(kBlocks) * kReadExchange  // firmware read-back
                              + double(bankBlocks) * (kWriteExchange + kReadExchange);
    const double lineSeconds = characters * kBitsPerCharacter / kBaud;
    // The protection check ends with the protection read, whose line time is counted above;
    // the port's open is waited for only as long as it takes (not counted).
    const double pauseSeconds = (5 * UpdateTiming::kPause) // INIT OK, two phases, Finish
                                / 1000.0;
    const double limitSeconds = lineSeconds + pauseSeconds;
    std::printf("wall time       %.3f s\n", wallSeconds);
    std::printf("line time       %.3f s (%.0f characters at %d baud)\n", lineSeconds, characters,
                kBaud);
    std::printf("fixed pauses    %.3f s\n", pauseSeconds);
    std::printf("limit           %.3f s\n", limitSeconds);
    std::printf("ratio %.2f\n", wallSeconds / limitSeconds);
    return 0;
}
