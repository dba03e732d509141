// bench_update: one full automatic update (FW FR PW PR) with a 131072-byte firmware image
// over the simulated gateway paced at 115200 baud, through the update sequence, the real
// worker and the Qt serial link. Prints the wall time of the sequence, the limit it is held
// to (the line time of every character plus the sequence's fixed pauses) and their ratio;
// the last line is "ratio R". Exit code 0 when the update ended "OK" on all three lines.
//
//     bench_update [path of sim_gateway]

#include "QtSerialLink.h"
#include "Tarm_SER.h"
#include "UpdateSequence.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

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
constexpr int kSimStartTimeout = 10000;
constexpr int kSimStopTimeout = 10000;

const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");

// The window's part, without a window: the same waits, T_Auto as a plain timer.
class HeadlessHost final : public UpdateHost
{
public:
    HeadlessHost()
    {
        m_clock.start();
        m_progressTimer.setInterval(UpdateTiming::kProgressInterval);
        QObject::connect(&m_progressTimer, &QTimer::timeout, [this] {
            if (sequence)
                sequence->T_AutoTimer();
        });
    }

    UpdateSequence *sequence = nullptr;
    QStringList lines;

    void showStatus(const StatusText &init, const StatusText &firmware,
                    const StatusText &project) override
    {
        lines = QStringList{init.text, firmware.text, project.text};
        QCoreApplication::processEvents();
    }
    void setProgress(int) override {}
    void block(int milliseconds) override
    {
        QThread::msleep(static_cast<unsigned long>(milliseconds));
    }
    void pumpEvents(int milliseconds) override
    {
        QCoreApplication::processEvents();
        QThread::msleep(static_cast<unsigned long>(milliseconds));
    }
    std::unique_ptr<BootWorker> createWorker(const QString &portName) override
    {
        auto worker = std::make_unique<Tarm_SER>([] { return std::make_unique<QtSerialLink>(); });
        worker->PortName = portName;
        worker->Start();
        return worker;
    }
    void startProgressTimer() override { m_progressTimer.start(); }
    void stopProgressTimer() override { m_progressTimer.stop(); }
    bool progressTimerRunning() const override { return m_progressTimer.isActive(); }
    QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMilliseconds() const override { return m_clock.elapsed(); }
    bool stopRequested() const override { return false; }

private:
    QTimer m_progressTimer;
    QElapsedTimer m_clock;
};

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
        arguments.size() > 1 ? arguments.at(1) : QStringLiteral(GATEWAY_PROGRAM_DIR "/sim_gateway");

    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString firmwarePath = dir.filePath(QStringLiteral("sim52813.sim"));
    const QString projectFolder = dir.path() + QLatin1Char('/');
    QByteArray image(kFirmwareSize, '\0');
    for (int i = 0; i < kFirmwareSize; ++i)
        image[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    if (!writeFile(firmwarePath, image) || !writeFile(projectFolder + kProjectImageName, kBank))
        return fail(QStringLiteral("cannot write the input files in %1").arg(dir.path()));

    QProcess sim;
    sim.start(simProgram, {QStringLiteral("--baud"), QString::number(kBaud)});
    if (!sim.waitForStarted(kSimStartTimeout))
        return fail(QStringLiteral("cannot start %1: %2").arg(simProgram, sim.errorString()));
    QElapsedTimer waited;
    waited.start();
    while (!sim.canReadLine() && waited.elapsed() < kSimStartTimeout)
        sim.waitForReadyRead(kSimStartTimeout);
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    if (port.isEmpty())
        return fail(QStringLiteral("%1 printed no terminal path").arg(simProgram));

    const UpdateRequest request = parseUpdateParameters(
        {port, QStringLiteral("FW"), QStringLiteral("FR"), QStringLiteral("PW"),
         QStringLiteral("PR"), firmwarePath, projectFolder});
    HeadlessHost host;
    int status = 0;
    double wallSeconds = 0;
    {
        UpdateSequence sequence(host, request);
        host.sequence = &sequence;
        QElapsedTimer wall;
        wall.start();
        sequence.RunAutoUpdate();
        wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        host.sequence = nullptr;
        status = sequence.exitCode();
    } // the worker stops and closes the port here

    sim.terminate();
    if (!sim.waitForFinished(kSimStopTimeout))
        sim.kill();
    if (status != UpdateExit::kSucceeded)
        return fail(QStringLiteral("the update did not succeed: %1").arg(host.lines.join(" | ")));

    const int bankBlocks = (static_cast<int>(kBank.size()) + kBlock - 1) / kBlock;
    const double characters = kReadExchange                      // protection word
                              + double(kBlocks) * kWriteExchange // firmware write
                              + double(kBlocks) * kReadExchange  // firmware read-back
                              + double(bankBlocks) * (kWriteExchange + kReadExchange);
    const double lineSeconds = characters * kBitsPerCharacter / kBaud;
    // The protection check ends with the protection read, whose line time is counted above.
    const double pauseSeconds =
        (UpdateTiming::kPortOpenWait + 5 * UpdateTiming::kPause) // INIT OK, two phases, Finish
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
