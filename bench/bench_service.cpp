// bench_service: the two service jobs that only read, over the simulated gateway paced at
// 115200 baud, through the update sequence, the real worker and the Qt serial link:
//   1. a backup of both regions (1152 blocks) into a new folder;
//   2. a compare of a 131072-byte firmware image and a 10-byte bank.bin with the device
//      (1024 + 1 blocks), which holds them.
// Each is held to the line time of its read frames: per block a 15-character read frame out
// and a 258-character data reply in (273 characters of 10 bits), the protection read
// included. Prints for each the wall time of the sequence, its fixed pauses, the time left
// for the reads, the line time and their ratio (target at most 1.15); the last line is
// "ratio R", the larger of the two. Exit code 0 when both jobs ended well.
//
//     bench_service [path of sim_gateway]

#include "SimGateway.h"
#include "backup/Backup.h"
#include "backup/BackupCheck.h"
#include "command/ProjectLayout.h"
#include "update/HeadlessHost.h"
#include "update/SerialWorker.h"
#include "update/UpdateSequence.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

constexpr int kBaud = 115200;
constexpr double kBitsPerCharacter = 10.0; // start, 8 data, stop
constexpr int kBlock = 128;
constexpr quint32 kFirmwareStart = 0x04000;
constexpr quint32 kProjectStart = 0x24000;
constexpr int kFirmwareSize = 131072;
constexpr int kProjectSize = 16384;
constexpr int kReadExchange = 15 + 258; // read frame out, data reply in
constexpr double kMsPerSecond = 1000.0;

const QByteArray kBank = QByteArray::fromHex("04000000140A14140A02");

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + (i >> 9) + seed) & 0xFF);
    return bytes;
}

int fail(const QString &what)
{
    std::fprintf(stderr, "bench_service: %s\n", qPrintable(what));
    return 1;
}

struct Figures {
    double wallSeconds = 0;
    int exitCode = -1;
    QString lines;
};

Figures run(const UpdateRequest &request)
{
    HeadlessHost host(startSerialWorker);
    Figures figures;
    UpdateSequence sequence(host, request);
    host.setSequence(&sequence);
    QElapsedTimer wall;
    wall.start();
    sequence.RunAutoUpdate();
    figures.wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    host.setSequence(nullptr);
    figures.exitCode = sequence.exitCode();
    figures.lines = sequence.statusLines().join(QStringLiteral(" | "));
    return figures;
}

// Prints the figures of one job; returns its ratio.
double report(const char *name, const Figures &figures, int blocks, int pauseMs)
{
    const double characters = double(1 + blocks) * kReadExchange; // the protection read too
    const double lineSeconds = characters * kBitsPerCharacter / kBaud;
    const double pauseSeconds = pauseMs / kMsPerSecond;
    const double readSeconds = figures.wallSeconds - pauseSeconds;
    const double ratio = readSeconds / lineSeconds;
    std::printf("%s\n", name);
    std::printf("  wall time     %.3f s\n", figures.wallSeconds);
    std::printf("  fixed pauses  %.3f s\n", pauseSeconds);
    std::printf("  reads         %.3f s\n", readSeconds);
    std::printf("  line time     %.3f s (%d blocks and the protection read, %.0f characters "
                "at %d baud)\n",
                lineSeconds, blocks, characters, kBaud);
    std::printf("  ratio         %.3f\n", ratio);
    return ratio;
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
    // The device holds a firmware and a project region of its own; the compare's files are
    // what it holds.
    QByteArray firmware = pattern(kFirmwareSize, 7);
    QByteArray project = pattern(kProjectSize, 9);
    project.replace(0, kBank.size(), kBank);
    const QString firmwarePath = dir.filePath(ProjectLayout::kFirmwareImageName);
    const QString projectFolder = dir.path() + QLatin1Char('/');
    const QString regionPath = dir.filePath(QStringLiteral("device-project"));
    if (!writeFile(firmwarePath, firmware) || !writeFile(regionPath, project) ||
        !writeFile(projectFolder + ProjectLayout::kProjectImageName, kBank))
        return fail(QStringLiteral("cannot write the input files in %1").arg(dir.path()));

    SimGateway sim(simProgram);
    if (!sim.start(QStringList{QStringLiteral("--baud"), QString::number(kBaud)} +
                   SimGateway::loadOption(kFirmwareStart, firmwarePath) +
                   SimGateway::loadOption(kProjectStart, regionPath)))
        return fail(sim.error());
    const QString port = sim.portName();

    UpdateRequest backup = parseUpdateParameters({port});
    backup.backupFolder = dir.filePath(QStringLiteral("backup"));
    const Figures backupFigures = run(backup);
    if (backupFigures.exitCode != UpdateExit::kSucceeded)
        return fail(QStringLiteral("the backup did not succeed: %1").arg(backupFigures.lines));
    if (!BackupCheck::checkBackup(backup.backupFolder, nullptr))
        return fail(QStringLiteral("the backup does not match its manifest"));

    using namespace UpdaterCommand;
    UpdateRequest compare =
        parseUpdateParameters({port, kFirmwareWrite, kFirmwareRead, kProjectWrite, kProjectRead,
                               firmwarePath, projectFolder});
    compare.compare = true;
    const Figures compareFigures = run(compare);
    sim.stop();
    if (sim.writeFrames() != 0)
        return fail(QStringLiteral("%1 write frames reached the device").arg(sim.writeFrames()));
    if (compareFigures.exitCode != UpdateExit::kSucceeded)
        return fail(QStringLiteral("the compare did not succeed: %1").arg(compareFigures.lines));

    // The sequence's own pauses: the pause after INIT; the compare has those of an update's
    // phases as well (after the firmware phase, and before Finish). The port's open is waited
    // for only as long as it takes.
    const int backupPauses = UpdateTiming::kPause;
    const int comparePauses = 3 * UpdateTiming::kPause;
    const int bankBlocks = (static_cast<int>(kBank.size()) + kBlock - 1) / kBlock;
    const double backupRatio = report("backup of both regions", backupFigures,
                                      (kFirmwareSize + kProjectSize) / kBlock, backupPauses);
    const double compareRatio =
        report("compare of a 131072-byte image and bank.bin", compareFigures,
               kFirmwareSize / kBlock + bankBlocks, comparePauses);
    std::printf("ratio %.2f\n", std::max(backupRatio, compareRatio));
    return 0;
}
