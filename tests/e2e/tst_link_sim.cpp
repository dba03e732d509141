// The worker against the simulated gateway on a real pseudo-terminal, through QtSerialLink.

#include "SimGateway.h"
#include "TestFiles.h"
#include "bootloader/FrameProtocol.h"
#include "bootloader/Tarm_SER.h"
#include "serial/QtSerialLink.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using BootLoader::State;
namespace Frame = FrameProtocol;

namespace
{

// Upper bounds in milliseconds. A wait ends as soon as its condition holds, so only a failing run
// takes the full time. The first also limits how long loadRefused waits for its process to exit.
constexpr int kOpenTimeoutMs = 10000;
constexpr int kTransferTimeoutMs = 240000;

// Hands the worker a factory that makes a new QtSerialLink each time it is called. PortName is set
// before Start because the worker opens the port on its own. The call returns without waiting for
// that, so tests that need the link wait for portOpened() to become 1 first.
std::unique_ptr<Tarm_SER> startWorker(const QString &port)
{
    auto worker = std::make_unique<Tarm_SER>([] { return std::make_unique<QtSerialLink>(); });
    worker->PortName = port;
    worker->Start();
    return worker;
}

// Polls every 10 ms and returns false once the deadline has passed, so the caller's QVERIFY
// reports the line that hung. Tests call this straight after a Start request and so rely on the
// state having left Idle by the time that request returns; otherwise the wait would end at once
// and old results would be read.
bool waitIdle(const Tarm_SER &worker, int timeoutMs = kTransferTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (worker.workerState() != State::Idle) {
        if (deadline.hasExpired())
            return false;
        // qWait keeps this thread's event loop running between polls, which a plain sleep would
        // not.
        QTest::qWait(10);
    }
    return true;
}

} // namespace

// Each test starts its own simulator with options that shape its behaviour, connects a worker to
// its port, and then compares what the worker reports with what the simulator's memory holds. No
// simulator or worker outlives its test function, so the tests do not depend on each other's
// order.
class TestLinkSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void writesAndReadsBack_data();
    void writesAndReadsBack();
    void readsTheProtectionWord();
    void deadDevice();
    void deviceThatStopsAnswering();
    void deviceThatGivesUp();
    void vanishedDevice();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void preloadAndFrameCounts();
    void loadRefused_data();
    void loadRefused();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Replaced in init(), which deletes the previous directory and its files, so no test sees a
    // file written by another.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A skip in initTestCase skips the whole class, so a machine without pseudo-terminals reports a
// skip with its reason, not a row of failures.
void TestLinkSim::initTestCase()
{
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
}

// Qt Test calls this before each test function and again before each data row.
void TestLinkSim::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The region serves both as the request's region number and as the index into MemoryMap::kRegions.
// Some sizes are whole blocks (16000 is 125 blocks of 128) and others leave a part block to be
// padded: 2000 bytes need 16 blocks, with 48 bytes of padding.
void TestLinkSim::writesAndReadsBack_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("region");
    QTest::addColumn<int>("size");

    QTest::newRow("whole firmware region") << QStringList() << 0 << 131072;
    QTest::newRow("paced at 115200 baud, block time")
        << QStringList{"--baud", "115200", "--block-time-ms", "3"} << 1 << 4000;
    QTest::newRow("acknowledgement dropped") << QStringList{"--drop-ack-every", "12"} << 1 << 2000;
    QTest::newRow("bad checksums") << QStringList{"--bad-checksum-every", "4"} << 0 << 16000;
    QTest::newRow("lower-case digits") << QStringList{"--lower-case-every", "3"} << 0 << 16000;
    QTest::newRow("split replies")
        << QStringList{"--split-every", "2", "--split-gap-ms", "40"} << 0 << 16000;
    QTest::newRow("trailing CR LF") << QStringList{"--trailing-crlf"} << 1 << 16384;
}

// Reads the protection word, writes an image, reads it back over the link, and finally compares
// the simulator's own memory. The last step matters because a matching read alone could not show
// what lies beyond the blocks that were asked for.
void TestLinkSim::writesAndReadsBack()
{
    QFETCH(QStringList, options);
    QFETCH(int, region);
    QFETCH(int, size);
    SimGateway sim;
    QVERIFY2(sim.start(options), qPrintable(sim.error()));
    std::unique_ptr<Tarm_SER> worker = startWorker(sim.portName());
    QTRY_COMPARE_WITH_TIMEOUT(worker->portOpened(), 1, kOpenTimeoutMs);

    QCOMPARE(worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->protectionWord(), 0);

    const QByteArray image = testPattern(size, region + size);
    worker->setTransferData(image);
    // An output of StartProgramWrite: it comes back as the size of the data set just before, and
    // the read below asks for the same length.
    std::int32_t length = 0;
    QCOMPARE(worker->StartProgramWrite(quint8(region), length), BootLoader::kStarted);
    QCOMPARE(length, size);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->transferFailed(), 0);

    QCOMPARE(worker->StartProgramRead(quint8(region), length), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->transferFailed(), 0);
    // Rounds up to whole blocks, since the read returns whole blocks. For 4000 bytes, (4000 + 127)
    // / 128 gives 32 blocks, so 4096 bytes come back and the last 96 are padding. That is why the
    // image is compared with startsWith and not for equality.
    const int blocks = (size + 127) / 128;
    const QByteArray back = worker->transferData();
    QCOMPARE(back.size(), blocks * 128);
    QVERIFY(back.startsWith(image));

    // The worker finishes and is destroyed before the simulator is stopped, so nothing is still
    // using the port when the memory is collected.
    worker->Finish();
    QVERIFY(waitIdle(*worker));
    worker.reset();
    // stop() returns the memory contents; an empty array means they could not be had, and error()
    // then says why.
    const QByteArray memory = sim.stop();
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    const quint32 first = MemoryMap::kRegions[region].first;
    QCOMPARE(memory.mid(first, size), image);
    // The last block was padded with zeros, and nothing went past it.
    QCOMPARE(memory.mid(first + size, blocks * 128 - size), QByteArray(blocks * 128 - size, '\0'));
    // The byte right after the last block must still hold 0xFF, the value of memory that was never
    // written.
    QCOMPARE(memory.at(first + blocks * 128), '\xFF');
}

void TestLinkSim::readsTheProtectionWord()
{
    SimGateway sim;
    QVERIFY2(sim.start({"--protection", "8000ABCD"}), qPrintable(sim.error()));
    std::unique_ptr<Tarm_SER> worker = startWorker(sim.portName());
    QTRY_COMPARE_WITH_TIMEOUT(worker->portOpened(), 1, kOpenTimeoutMs);
    QCOMPARE(worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    // The word is kept as a signed 32-bit number. With the top bit set, 0x8000ABCD reads as
    // -2147439667, so the expected value needs the same cast.
    QCOMPARE(worker->protectionWord(), static_cast<std::int32_t>(0x8000ABCDu));
}

// The port opens normally although nothing ever answers, so portOpened() says nothing about the
// device behind it. Both kinds of read must still end and bring the worker back to Idle.
void TestLinkSim::deadDevice()
{
    SimGateway sim;
    QVERIFY2(sim.start({"--dead"}), qPrintable(sim.error()));
    std::unique_ptr<Tarm_SER> worker = startWorker(sim.portName());
    QTRY_COMPARE_WITH_TIMEOUT(worker->portOpened(), 1, kOpenTimeoutMs);

    QCOMPARE(worker->StartProtectionRead(), BootLoader::kStarted);
    // While the read is pending the word is -1; it becomes 0 once the read has failed. This check
    // must come before waitIdle, which waits that state out.
    QCOMPARE(worker->protectionWord(), -1);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->protectionWord(), 0);

    QCOMPARE(worker->StartProgramRead(BootLoader::ProjectRegion, 10), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->transferFailed(), 1);
    QVERIFY(worker->transferData().isEmpty());
}

// Eight blocks are asked for and five are answered. The address stays at the start of the sixth
// block, 640 bytes past the first, and the 640 bytes already received are kept, not thrown away
// with the failure.
void TestLinkSim::deviceThatStopsAnswering()
{
    SimGateway sim;
    QVERIFY2(sim.start({"--stop-after", "5"}), qPrintable(sim.error()));
    std::unique_ptr<Tarm_SER> worker = startWorker(sim.portName());
    QTRY_COMPARE_WITH_TIMEOUT(worker->portOpened(), 1, kOpenTimeoutMs);

    QCOMPARE(worker->StartProgramRead(BootLoader::ProjectRegion, 8 * 128), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->transferFailed(), 1);
    QCOMPARE(worker->currentAddress(), MemoryMap::kProjectSpan.first + 5 * 128);
    QCOMPARE(worker->transferData().size(), 5 * 128);
}

// A boot loader that refuses every block from the sixth on: the write ends, refused, at that
// block, and only the blocks before it are stored.
void TestLinkSim::deviceThatGivesUp()
{
    // kTaken feeds both the simulator's option and the expected addresses, so the two cannot drift
    // apart.
    constexpr int kBlock = 128;
    constexpr int kTaken = 5;
    SimGateway sim;
    QVERIFY2(sim.start({"--refuse-after", QString::number(kTaken)}), qPrintable(sim.error()));
    std::unique_ptr<Tarm_SER> worker = startWorker(sim.portName());
    QTRY_COMPARE_WITH_TIMEOUT(worker->portOpened(), 1, kOpenTimeoutMs);

    const QByteArray image = testPattern(8 * kBlock, 7);
    worker->setTransferData(image);
    std::int32_t length = 0;
    QCOMPARE(worker->StartProgramWrite(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->transferFailed(), 1);
    QCOMPARE(worker->transferProblem(), BootLoader::TransferProblem::Refused);
    QVERIFY(!worker->lastRefusal().contains("O.K."));
    const quint32 first = MemoryMap::kProjectSpan.first;
    QCOMPARE(worker->currentAddress(), first + kTaken * kBlock);

    worker.reset();
    const QByteArray memory = sim.stop();
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    QCOMPARE(memory.mid(first, kTaken * kBlock), image.left(kTaken * kBlock));
    // The sixth block, offsets 640 to 767, was refused and must still be in its unwritten state.
    QCOMPARE(memory.mid(first + kTaken * kBlock, kBlock), QByteArray(kBlock, '\xFF'));
}

// The simulator is stopped in the middle of a read. The pacing keeps the read slow enough to be
// caught under way, and waiting until four blocks (512 bytes) have gone by ensures that the loss
// hits a running transfer and not its start.
void TestLinkSim::vanishedDevice()
{
    SimGateway sim;
    QVERIFY2(sim.start({"--baud", "115200"}), qPrintable(sim.error()));
    std::unique_ptr<Tarm_SER> worker = startWorker(sim.portName());
    QTRY_COMPARE_WITH_TIMEOUT(worker->portOpened(), 1, kOpenTimeoutMs);

    QCOMPARE(worker->StartProgramRead(BootLoader::FirmwareRegion, 0), BootLoader::kStarted);
    QTRY_VERIFY_WITH_TIMEOUT(worker->currentAddress() >= MemoryMap::kFirmwareSpan.first + 4 * 128,
                             kTransferTimeoutMs);
    sim.stop();
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->transferFailed(), 1);
    // An address short of the region's end shows that the read broke off and had not simply
    // completed before the stop.
    QVERIFY(worker->currentAddress() < MemoryMap::kFirmwareSpan.last);
}

void TestLinkSim::portThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("missing") << QStringLiteral("/dev/no-such-port");
    QTest::newRow("not a serial device") << QStringLiteral("/dev/null");
    QTest::newRow("empty name") << QString();
}

// A request is still accepted with kStarted when the port cannot be opened; the failure shows only
// in the results. Because opening comes first, portOpened() is settled once the worker is idle and
// needs no retry here.
void TestLinkSim::portThatCannotBeOpened()
{
    QFETCH(QString, port);
    std::unique_ptr<Tarm_SER> worker = startWorker(port);
    // The worker opens the port before it takes its first request.
    QCOMPARE(worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->portOpened(), 0);
    QCOMPARE(worker->protectionWord(), 0);
}

// --load puts files into the memory before serving; --stats counts the frames taken, a block
// sent again counted again.
void TestLinkSim::preloadAndFrameCounts()
{
    const QByteArray first = testPattern(200, 7);
    const QByteArray second = testPattern(100, 8);
    QVERIFY(writeFile(path("first.bin"), first));
    QVERIFY(writeFile(path("second.bin"), second));
    const quint32 base = MemoryMap::kProjectSpan.first;
    SimGateway sim;
    QVERIFY2(sim.start(SimGateway::loadOption(base, path("first.bin")) +
                       SimGateway::loadOption(base + 0x100, path("second.bin")) +
                       QStringList{"--bad-checksum-every", "2"}),
             qPrintable(sim.error()));
    std::unique_ptr<Tarm_SER> worker = startWorker(sim.portName());
    QTRY_COMPARE_WITH_TIMEOUT(worker->portOpened(), 1, kOpenTimeoutMs);

    // The expected 384 bytes are 200 from the first file, 56 of 0xFF up to offset 0x100, 100 from
    // the second file, and 28 of 0xFF to the end of the third block.
    QCOMPARE(worker->StartProgramRead(BootLoader::ProjectRegion, 3 * 128), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->transferFailed(), 0);
    QCOMPARE(worker->transferData(), first + QByteArray(0x100 - first.size(), '\xFF') + second +
                                         QByteArray(3 * 128 - 0x100 - second.size(), '\xFF'));

    // The write goes to the firmware region so that the preloaded project bytes can be checked
    // unchanged afterwards.
    const QByteArray image = testPattern(2 * 128, 9);
    worker->setTransferData(image);
    std::int32_t length = 0;
    QCOMPARE(worker->StartProgramWrite(BootLoader::FirmwareRegion, length), BootLoader::kStarted);
    QVERIFY(waitIdle(*worker));
    QCOMPARE(worker->transferFailed(), 0);
    worker->Finish();
    QVERIFY(waitIdle(*worker));
    worker.reset();

    const QByteArray memory = sim.stop();
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    QCOMPARE(memory.mid(base, first.size()), first);
    QCOMPARE(memory.mid(base + 0x100, second.size()), second);
    QCOMPARE(memory.mid(MemoryMap::kFirmwareSpan.first, image.size()), image);
    // Every second data reply is spoilt: the second and third blocks were asked for twice.
    QCOMPARE(sim.readFrames(), 5);
    // Replies 2 and 4 are the spoilt ones, so the three blocks take replies 1, 2 and 3, 4 and 5.
    // The two written blocks get no data replies, so neither is sent again.
    QCOMPARE(sim.writeFrames(), 2);
}

// The rows sit on the limits of a 0x40000-byte memory. 200 bytes from 0x3FF80 would end at
// 0x40048, 72 bytes too far; BIG is one byte larger than the whole memory; and 40000 is the first
// address past the last valid one, 3FFFF.
void TestLinkSim::loadRefused_data()
{
    QTest::addColumn<QString>("load"); // the value of --load; FILE stands for a 200-byte file
    QTest::addColumn<QString>("reason");
    QTest::newRow("past the memory's end")
        << "3FF80=FILE"
        << "(200 bytes at 0x3FF80) runs past the memory's end at 0x40000";
    QTest::newRow("larger than the memory") << "0=BIG"
                                            << "is larger than the whole memory (262144 bytes)";
    QTest::newRow("missing file") << "4000=MISSING"
                                  << "cannot read";
    QTest::newRow("no address") << "FILE"
                                << "is not HEX=FILE";
    QTest::newRow("address past the end") << "40000=FILE"
                                          << "is not a hexadecimal address up to 3FFFF";
}

// A file that does not fit is refused before anything is served: exit code 2 with the reason.
void TestLinkSim::loadRefused()
{
    QFETCH(QString, load);
    QFETCH(QString, reason);
    QVERIFY(writeFile(path("file.bin"), testPattern(200, 1)));
    QVERIFY(writeFile(path("big.bin"), QByteArray(SimGateway::kMemorySize + 1, '\0')));
    load.replace(QLatin1String("FILE"), path("file.bin"))
        .replace(QLatin1String("BIG"), path("big.bin"))
        .replace(QLatin1String("MISSING"), path("missing.bin"));
    QProcess process;
    // Started directly and not through SimGateway, because here the program is expected to exit by
    // itself and its exit code and output are what is tested.
    process.start(SimGateway::defaultProgram(), {QStringLiteral("--load"), load});
    QVERIFY(process.waitForFinished(kOpenTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    // Nothing may appear on standard output; the reason belongs on standard error alone.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(error.startsWith(QLatin1String("sim_gateway: option --load: ")), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// Gives the test a QCoreApplication, which the event loop and QProcess need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestLinkSim)
#include "tst_link_sim.moc"
