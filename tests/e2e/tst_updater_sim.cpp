#include "GuiScriptedPrompter.h"
#include "SimGateway.h"
#include "TFUpdate.h"
#include "TestFiles.h"
#include "bootloader/FrameProtocol.h"
#include "command/ProjectLayout.h"
#include "command/UpdaterCommand.h"
#include "platform/CommandLine.h"
#include "update/SerialWorker.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <optional>

// The updater's window with the real worker and serial link, against the simulated gateway
// on a pseudo-terminal; the device memory is checked after every run.
namespace
{

constexpr int kRunTimeout = 180000;
constexpr int kFirmwareBase = static_cast<int>(MemoryMap::kFirmwareSpan.first);
constexpr int kProjectBase = static_cast<int>(MemoryMap::kProjectSpan.first);
constexpr int kBlock = static_cast<int>(FrameProtocol::kBlockSize);
constexpr int kImageSize = 4000; // 32 blocks, the last one padded with zeros
constexpr int kFirmwareBlocks = (kImageSize + kBlock - 1) / kBlock;

QByteArray firmwareImage()
{
    QByteArray image;
    for (int i = 0; i < kImageSize; ++i)
        image.append(static_cast<char>((i * 31 + i / 256) & 0xFF));
    return image;
}

const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString labelText(const QWidget &window, const char *name)
{
    const auto *label = window.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QString();
}

// Block-padded image as it lies in device memory.
QByteArray padded(const QByteArray &data)
{
    const int blocks = (static_cast<int>(data.size()) + kBlock - 1) / kBlock;
    return data + QByteArray(blocks * kBlock - data.size(), '\0');
}

// What a row changes around the run.
enum class Setup {
    None,
    NoPort,         // a port name that does not exist
    NoFirmware,     // no firmware image
    NoBank,         // no bank.bin
    ChangeFirmware, // the firmware image changes while it is read back
    ChangeBank,     // bank.bin changes while it is read back
    Blanks,         // folders with blanks in their names
    BusyPort,       // another program holds the port
    BlankInPort,    // the port is a link whose name holds a blank
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestUpdaterSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void table_data();
    void table();
};

void TestUpdaterSim::initTestCase()
{
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(QFile::exists(SimGateway::defaultProgram()), "sim_gateway is not built");
}

void TestUpdaterSim::table_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("firmwareWritten");
    QTest::addColumn<bool>("projectWritten");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason"); // a part of it; empty: no reason

    const QString all = QStringLiteral("FW FR PW PR");
    const QStringList none;
    const QStringList protection{"PROTECTION", "PROTECTION", "PROTECTION"};
    const QStringList notFound{"Device Not Found", "Waiting...", "Waiting..."};
    // The cause table: each failure to reach the device names its own cause.
    QTest::newRow("protection check failed")
        << all << QStringList{"--protection", "1234"} << Setup::None << protection << false << false
        << 1 << "The device is protected (protection word 0x00001234)";
    QTest::newRow("no device answering")
        << all << QStringList{"--dead"} << Setup::None << notFound << false << false << 1
        << "No answer from the boot loader on ";
    // These two name the limit, and neither is called "garbled".
    QTest::newRow("protection reply after 600 ms")
        << all << QStringList{"--read-delay-ms", "600"} << Setup::None << notFound << false << false
        << 1 << "within 0.5 s: check the gateway's power";
    QTest::newRow("protection reply in two parts far apart")
        << all << QStringList{"--split-every", "1", "--split-gap-ms", "700"} << Setup::None
        << notFound << false << false << 1
        << "answered the protection read only in part: the rest of its reply did not come within "
           "0.5 s (incomplete or late)";
    QTest::newRow("slow protection reply, not protected")
        << "FW NO NO NO" << QStringList{"--read-delay-ms", "400"} << Setup::None
        << QStringList{"OK", "OK", "Not Used"} << true << false << 0 << "";
    QTest::newRow("accepted protection value")
        << "FW NO NO NO" << QStringList{"--protection", "5AA55AA5"} << Setup::None
        << QStringList{"OK", "OK", "Not Used"} << true << false << 0 << "";
    QTest::newRow("port not open")
        << all << none << Setup::NoPort << notFound << false << false << 1 << "does not exist";
    QTest::newRow("port in use") << all << none << Setup::BusyPort << notFound << false << false
                                 << 1 << "is in use by another program";
    QTest::newRow("firmware image missing")
        << all << none << Setup::NoFirmware
        << QStringList{"OK", "File Firmware not found", "Waiting..."} << false << false << 1
        << "Firmware image not found: ";
    QTest::newRow("firmware read-back differs")
        << all << QStringList{"--flip-byte-at", "43E7"} << Setup::None
        << QStringList{"OK", "Error After Read", "Waiting..."} << true << false << 1
        << "(1 byte differs). The read-back is kept as ";
    // The image is read once: a file changed during its read-back is not blamed on the
    // device, which holds what was written.
    QTest::newRow("image changed during its read-back")
        << all << none << Setup::ChangeFirmware << QStringList{"OK", "OK", "OK"} << true << true
        << 0 << "";
    // The device stores one byte wrong: the first differing address is named.
    QTest::newRow("device stores a byte wrong")
        << "FW FR NO NO" << QStringList{"--flip-byte-at", "4123"} << Setup::None
        << QStringList{"OK", "Error After Read", "Not Used"} << true << false << 1
        << "Verify failed at 0x004123: device ";
    QTest::newRow("firmware only")
        << "FW FR NO NO" << none << Setup::None << QStringList{"OK", "OK", "Not Used"} << true
        << false << 0 << "";
    QTest::newRow("bank.bin missing")
        << all << none << Setup::NoBank << QStringList{"OK", "OK", "File Project not found"} << true
        << false << 1 << "Project file not found: ";
    QTest::newRow("parameter read-back differs")
        << all << QStringList{"--flip-byte-at", "24009"} << Setup::None
        << QStringList{"OK", "OK", "Error After Read"} << true << true << 1
        << "Verify failed at 0x024009: ";
    QTest::newRow("bank.bin changed during its read-back")
        << all << none << Setup::ChangeBank << QStringList{"OK", "OK", "OK"} << true << true << 0
        << "";
    QTest::newRow("all done") << all << none << Setup::None << QStringList{"OK", "OK", "OK"} << true
                              << true << 0 << "";
    QTest::newRow("project only, lower case")
        << "no fr pw pr" << none << Setup::None << QStringList{"OK", "Not Used", "OK"} << false
        << true << 0 << "";
    QTest::newRow("quoted paths with blanks")
        << all << none << Setup::Blanks << QStringList{"OK", "OK", "OK"} << true << true << 0 << "";
    // The command line as the configurator builds it, with the port's name quoted.
    QTest::newRow("port name with a blank")
        << all << none << Setup::BlankInPort << QStringList{"OK", "OK", "OK"} << true << true << 0
        << "";
    // The device stops answering during the firmware read-back: the worker gives up.
    QTest::newRow("transfer failed")
        << all << QStringList{"--stop-after", QString::number(1 + kFirmwareBlocks + 3)}
        << Setup::None << QStringList{"OK", "Error", "Waiting..."} << true << false << 1
        << "No valid data for block 0x004180 after 10 attempts";
    QTest::newRow("bad checksums are asked again")
        << all << QStringList{"--bad-checksum-every", "5"} << Setup::None
        << QStringList{"OK", "OK", "OK"} << true << true << 0 << "";
    // Every acknowledgement arrives in two pieces 30 ms apart: each block is written once.
    QTest::newRow("split acknowledgements")
        << all << QStringList{"--split-ack-every", "1", "--split-gap-ms", "30"} << Setup::None
        << QStringList{"OK", "OK", "OK"} << true << true << 0 << "";
}

void TestUpdaterSim::table()
{
    QFETCH(QString, jobs);
    QFETCH(QStringList, simOptions);
    QFETCH(Setup, setup);
    QFETCH(QStringList, lines);
    QFETCH(bool, firmwareWritten);
    QFETCH(bool, projectWritten);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString base = setup == Setup::Blanks ? QStringLiteral("my tools/MASTER")
                                                : ProjectLayout::kMasterFolderName;
    const QString bin = setup == Setup::Blanks ? QStringLiteral("PROJECTS/Line 3/bin")
                                               : ProjectLayout::kBinFolderName;
    QVERIFY(QDir(dir.path()).mkpath(base) && QDir(dir.path()).mkpath(bin));
    const QString firmwarePath =
        dir.filePath(base + QLatin1Char('/') + ProjectLayout::kFirmwareImageName);
    const QString projectFolder = dir.filePath(bin) + QLatin1Char('/');
    const QString bankPath = projectFolder + ProjectLayout::kProjectImageName;
    const QByteArray image = firmwareImage();
    if (setup != Setup::NoFirmware)
        QVERIFY(writeFile(firmwarePath, image));
    if (setup != Setup::NoBank)
        QVERIFY(writeFile(bankPath, kBank));

    SimGateway sim;
    QVERIFY2(sim.start(simOptions), qPrintable(sim.error()));
    QString port = sim.portName();
    if (setup == Setup::NoPort)
        port = dir.filePath(QStringLiteral("no-such-port"));
    if (setup == Setup::BlankInPort) {
        port = dir.filePath(QStringLiteral("gateway port"));
        QVERIFY(QFile::link(sim.portName(), port));
    }
    // As the configurator writes it: quoted paths, the separator before the closing quote.
    QString commandLine = port + QLatin1Char(' ') + jobs + QLatin1Char(' ') + quoted(firmwarePath) +
                          QLatin1Char(' ') + quoted(projectFolder);
    if (setup == Setup::BlankInPort) {
        UpdateOptions everything;
        everything.writeFirmware = everything.readFirmware = true;
        everything.writeProject = everything.readProject = true;
        commandLine = updaterParameters(port, everything, dir.filePath(base), dir.path());
    }
    const QStringList parameters = splitParameters(commandLine);
    QCOMPARE(parameters.size(), 7);
    QCOMPARE(parameters.at(0), port);
    QCOMPARE(parameters.at(5), firmwarePath);
    QCOMPARE(parameters.at(6), projectFolder);

    // Another program holding the port, as a terminal program or a second updater would.
    QSerialPort holder(port);
    if (setup == Setup::BusyPort)
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));

    ScriptedPrompter prompter;
    auto window = std::make_unique<TFUpdate>(prompter, parameters, startSerialWorker);
    QCOMPARE(window->outcome(), TFUpdate::Outcome::Automatic);
    QSignalSpy finished(window.get(), &TFUpdate::updateFinished);

    // Watches the window while the sequence runs: the progress bar during the firmware
    // write, and the reference file changed under a running read-back.
    int firmwareWriteProgress = -1;
    connect(window->findChild<QProgressBar *>("GPB"), &QProgressBar::valueChanged, this,
            [&](int value) {
                if (labelText(*window, "LFirm") == QLatin1String("Write in Progress..."))
                    firmwareWriteProgress = std::max(firmwareWriteProgress, value);
            });
    bool changed = false;
    QTimer watch;
    watch.setInterval(2);
    const bool changeFirmware = setup == Setup::ChangeFirmware;
    const bool changeBank = setup == Setup::ChangeBank;
    connect(&watch, &QTimer::timeout, this, [&] {
        const char *line = changeFirmware ? "LFirm" : changeBank ? "LProj" : nullptr;
        if (changed || !line || labelText(*window, line) != QLatin1String("Read in Progress..."))
            return;
        changed = true;
        const QString path = changeFirmware ? firmwarePath : bankPath;
        QByteArray data = changeFirmware ? image : kBank;
        data[data.size() - 1] = static_cast<char>(data[data.size() - 1] ^ 0x80);
        writeFile(path, data);
    });
    watch.start();

    window->show();
    QVERIFY(finished.wait(kRunTimeout));
    watch.stop();
    const QStringList shown{labelText(*window, "LInit"), labelText(*window, "LFirm"),
                            labelText(*window, "LProj")};
    QCOMPARE(shown, lines);
    QCOMPARE(finished.at(0).at(0).toInt(), exitCode);
    QVERIFY(prompter.shown.empty());
    QVERIFY2(window->reason().contains(reason), qPrintable(window->reason()));
    QCOMPARE(window->reason().isEmpty(), reason.isEmpty());
    // The reason shows under the bar.
    const auto *reasonLine = window->findChild<QLabel *>("LReason");
    QVERIFY(reasonLine);
    QCOMPARE(reasonLine->text(), window->reason());
    QCOMPARE(reasonLine->isVisibleTo(window.get()), !reason.isEmpty());
    holder.close();
    std::optional<QString> keptReadBack;
    if (window->reason().contains(QLatin1String("The read-back is kept as")))
        keptReadBack = window->reason();
    if (changeFirmware || changeBank)
        QVERIFY(changed);
    if (setup == Setup::None && firmwareWritten)
        QCOMPARE(firmwareWriteProgress, 100);

    window.reset(); // stops the worker and closes the port
    const QByteArray memory = sim.stop();
    QCOMPARE(memory.size(), SimGateway::kMemorySize);
    const QByteArray firmwareArea = memory.mid(kFirmwareBase, padded(image).size());
    const QByteArray projectArea = memory.mid(kProjectBase, padded(kBank).size());
    QByteArray expectedFirmware = padded(image);
    QByteArray expectedProject = padded(kBank);
    const qsizetype flip = simOptions.indexOf(QStringLiteral("--flip-byte-at"));
    if (flip >= 0) {
        const int address = simOptions.at(flip + 1).toInt(nullptr, 16);
        QByteArray &area = address >= kProjectBase ? expectedProject : expectedFirmware;
        const int at = address - (address >= kProjectBase ? kProjectBase : kFirmwareBase);
        area[at] = static_cast<char>(area.at(at) ^ 0x01);
    }
    if (firmwareWritten)
        QCOMPARE(firmwareArea, expectedFirmware);
    else
        QCOMPARE(firmwareArea, QByteArray(firmwareArea.size(), '\xFF'));
    if (projectWritten)
        QCOMPARE(projectArea, expectedProject);
    else
        QCOMPARE(projectArea, QByteArray(projectArea.size(), '\xFF'));

    const QStringList readBacks =
        QDir(dir.filePath(base)).entryList({QStringLiteral("*.b79")}, QDir::Files) +
        QDir(dir.filePath(bin)).entryList({QStringLiteral("*.b79")}, QDir::Files);
    // A read-back that differs is kept and named; every other one is deleted.
    if (keptReadBack) {
        QCOMPARE(readBacks.size(), 1);
        QVERIFY2(keptReadBack.value().endsWith(readBacks.first()), qPrintable(*keptReadBack));
    } else {
        QVERIFY2(readBacks.isEmpty(), qPrintable(readBacks.join(u' ')));
    }
}

QTEST_MAIN(TestUpdaterSim)
#include "tst_updater_sim.moc"
