// bench_speed: the faster transfers (--fast, --changed-only) against the standard one, each a
// full automatic update (FW FR PW PR, a 131072-byte firmware image and bank.bin) over the
// simulated gateway paced at 115200 baud, through the update sequence, the real worker and
// the Qt serial link. The runs compared are made one after the other in this one process:
//
//   fast          --fast on a blank device, over bench_update's limit (line time of every
//                 character plus the fixed pauses)                          at most 1.05
//   reflash       --changed-only --fast on a device that holds the image, over the
//                 standard run on the same device                           at most 0.55
//   bank          the same with only bank.bin changed                       at most 0.55
//   blank         --changed-only on a blank device, over the run without it at most 1.05
//   lossy         --fast on a device that loses one acknowledgement in 20, over a clean
//                 --fast run                                                at most 1.3
//
// Each case prints its times and "ratio R"; name cases to run only those. Exit code 0 when
// every run ended "OK" and every ratio is within its limit.
//
//     bench_speed [--sim PATH] [CASE...]

#include "SimGateway.h"
#include "command/ProjectLayout.h"
#include "update/HeadlessHost.h"
#include "update/SerialWorker.h"
#include "update/UpdateSequence.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <optional>

namespace
{

constexpr int kBaud = 115200;
constexpr double kBitsPerCharacter = 10.0; // start, 8 data, stop
constexpr int kFirmwareSize = 131072;
constexpr int kBlock = 128;
constexpr int kBlocks = kFirmwareSize / kBlock;
constexpr int kReadExchange = 15 + 258;
constexpr int kWriteExchange = 273 + 7;
constexpr int kLossEvery = 20;

constexpr double kFastLimit = 1.05;
constexpr double kReflashLimit = 0.55;
constexpr double kBlankLimit = 1.05;
constexpr double kLossyLimit = 1.3;

const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");
const QByteArray kOldBank = QByteArray::fromHex("05020a00201000000002");

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

struct Device {
    bool holdsFirmware = false;
    const QByteArray *bank = nullptr; // held in the project region; null: blank
    QStringList faults;
};

class Bench
{
public:
    Bench(QString simProgram, const QTemporaryDir &dir) : m_sim(std::move(simProgram)), m_dir(dir)
    {
        m_firmwarePath = dir.filePath(ProjectLayout::kFirmwareImageName);
        m_projectFolder = dir.path() + QLatin1Char('/');
        m_firmware.resize(kFirmwareSize);
        for (int i = 0; i < kFirmwareSize; ++i)
            m_firmware[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    }

    bool prepare()
    {
        return writeFile(m_firmwarePath, m_firmware) &&
               writeFile(m_projectFolder + ProjectLayout::kProjectImageName, kBank) &&
               writeFile(m_dir.filePath(QStringLiteral("held-firmware.bin")), m_firmware) &&
               writeFile(m_dir.filePath(QStringLiteral("held-bank.bin")), kBank) &&
               writeFile(m_dir.filePath(QStringLiteral("held-old-bank.bin")), kOldBank);
    }

    // Wall time of one update in seconds; nothing when it did not end OK.
    std::optional<double> run(const char *what, const Device &device, bool fast, bool changedOnly)
    {
        QStringList options{QStringLiteral("--baud"), QString::number(kBaud)};
        options << device.faults;
        if (device.holdsFirmware)
            options << SimGateway::loadOption(0x04000,
                                              m_dir.filePath(QStringLiteral("held-firmware.bin")));
        if (device.bank)
            options << SimGateway::loadOption(
                0x24000,
                m_dir.filePath(device.bank == &kBank ? QStringLiteral("held-bank.bin")
                                                     : QStringLiteral("held-old-bank.bin")));
        SimGateway sim(m_sim);
        if (!sim.start(options)) {
            std::fprintf(stderr, "bench_speed: %s\n", qPrintable(sim.error()));
            return std::nullopt;
        }
        using namespace UpdaterCommand;
        UpdateRequest request =
            parseUpdateParameters({sim.portName(), kFirmwareWrite, kFirmwareRead, kProjectWrite,
                                   kProjectRead, m_firmwarePath, m_projectFolder});
        request.fastAcknowledgement = fast;
        request.changedOnly = changedOnly;
        HeadlessHost host(startSerialWorker);
        int status = 0;
        double seconds = 0;
        QString blocks;
        {
            UpdateSequence sequence(host, request);
            host.setSequence(&sequence);
            QElapsedTimer wall;
            wall.start();
            sequence.RunAutoUpdate();
            seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
            host.setSequence(nullptr);
            status = sequence.exitCode();
            if (sequence.blockCountsKnown())
                blocks = QStringLiteral(" (%1)").arg(host.progressText());
            if (sequence.fastFellBack())
                blocks += QStringLiteral(" (fast rule given up)");
        }
        sim.stop();
        std::printf("  %-34s %8.3f s%s\n", what, seconds, qPrintable(blocks));
        std::fflush(stdout);
        if (status != UpdateExit::kSucceeded) {
            std::fprintf(stderr, "bench_speed: %s did not succeed: %s\n", what,
                         qPrintable(host.lines().join(QStringLiteral(" | "))));
            return std::nullopt;
        }
        return seconds;
    }

    // The same run once per process: a later case reuses it.
    std::optional<double> cached(const char *what, const Device &device, bool fast,
                                 bool changedOnly)
    {
        const auto found = m_cache.find(what);
        if (found != m_cache.end())
            return found->second;
        const std::optional<double> seconds = run(what, device, fast, changedOnly);
        m_cache[what] = seconds;
        return seconds;
    }

private:
    QString m_sim;
    const QTemporaryDir &m_dir;
    QString m_firmwarePath;
    QString m_projectFolder;
    QByteArray m_firmware;
    std::map<std::string, std::optional<double>> m_cache;
};

// bench_update's limit: the line time of every character plus the fixed pauses.
double updateLimitSeconds()
{
    const int bankBlocks = (static_cast<int>(kBank.size()) + kBlock - 1) / kBlock;
    const double characters = kReadExchange + double(kBlocks) * kWriteExchange +
                              double(kBlocks) * kReadExchange +
                              double(bankBlocks) * (kWriteExchange + kReadExchange);
    return characters * kBitsPerCharacter / kBaud + 5 * UpdateTiming::kPause / 1000.0;
}

bool report(const char *name, double ratio, double limit)
{
    std::printf("%s ratio %.2f (limit %.2f)\n", name, ratio, limit);
    std::fflush(stdout);
    return ratio <= limit;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString simProgram = SimGateway::defaultProgram();
    if (arguments.size() >= 2 && arguments.first() == QStringLiteral("--sim")) {
        simProgram = arguments.at(1);
        arguments = arguments.mid(2);
    }
    const QStringList all{QStringLiteral("fast"), QStringLiteral("reflash"), QStringLiteral("bank"),
                          QStringLiteral("blank"), QStringLiteral("lossy")};
    const QStringList cases = arguments.isEmpty() ? all : arguments;
    for (const QString &name : cases) {
        if (!all.contains(name)) {
            std::fprintf(stderr, "bench_speed: no case %s (cases: %s)\n", qPrintable(name),
                         qPrintable(all.join(QLatin1Char(' '))));
            return 2;
        }
    }
    QTemporaryDir dir;
    Bench bench(simProgram, dir);
    if (!dir.isValid() || !bench.prepare()) {
        std::fprintf(stderr, "bench_speed: cannot write the input files\n");
        return 1;
    }

    const Device blank;
    const Device holds{true, &kBank, {}};
    const Device oldBank{true, &kOldBank, {}};
    const Device lossy{
        false, nullptr, {QStringLiteral("--drop-ack-every"), QString::number(kLossEvery)}};
    bool good = true;
    const auto ratio = [&](const char *name, std::optional<double> measured,
                           std::optional<double> against, double limit) {
        if (!measured || !against) {
            good = false;
            return;
        }
        good = report(name, *measured / *against, limit) && good;
    };
    for (const QString &name : cases) {
        std::printf("== %s\n", qPrintable(name));
        if (name == QStringLiteral("fast")) {
            const std::optional<double> fast = bench.cached("fast, blank", blank, true, false);
            std::printf("  %-34s %8.3f s\n", "limit (line time + pauses)", updateLimitSeconds());
            ratio("fast", fast, updateLimitSeconds(), kFastLimit);
        } else if (name == QStringLiteral("reflash")) {
            const auto standard = bench.cached("standard, holds the image", holds, false, false);
            const auto faster =
                bench.cached("changed-only fast, holds the image", holds, true, true);
            ratio("reflash", faster, standard, kReflashLimit);
        } else if (name == QStringLiteral("bank")) {
            const auto standard = bench.cached("standard, bank.bin differs", oldBank, false, false);
            const auto faster =
                bench.cached("changed-only fast, bank.bin differs", oldBank, true, true);
            ratio("bank", faster, standard, kReflashLimit);
        } else if (name == QStringLiteral("blank")) {
            const auto without = bench.cached("standard, blank", blank, false, false);
            const auto with = bench.cached("changed-only, blank", blank, false, true);
            ratio("blank", with, without, kBlankLimit);
        } else if (name == QStringLiteral("lossy")) {
            const auto clean = bench.cached("fast, blank", blank, true, false);
            const auto lost = bench.cached("fast, one ack in 20 lost", lossy, true, false);
            ratio("lossy", lost, clean, kLossyLimit);
        }
    }
    return good ? 0 : 1;
}
