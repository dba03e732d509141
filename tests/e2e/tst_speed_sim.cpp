// The update with --fast and --changed-only, on and off, against simulated devices that
// answer in awkward ways: the real sequence, worker and serial link on a pseudo-terminal.
// Whatever the device does, an "OK" run leaves the device holding both images (never a false
// OK); the fast rule falls back at most once, and only when a reply was not one
// acknowledgement alone.

#include "SimGateway.h"
#include "TestFiles.h"
#include "base/MemoryMap.h"
#include "bootloader/FrameProtocol.h"
#include "command/ProjectLayout.h"
#include "update/HeadlessHost.h"
#include "update/SerialWorker.h"
#include "update/UpdateSequence.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace
{

// Each row of the table gives the simulator's options, what its memory holds beforehand and the
// two switches, then the exit code, fallbacks, block count and reason to expect. The test writes
// the images to a temporary folder, starts the simulator, and runs the update sequence in this
// process through a host that shortens pauses and counts notes. The results are copied out before
// the sequence is destroyed; then the simulator is stopped and hands back its memory. Comparing
// that memory with the images means that success is judged by what the device holds and not only
// by the sequence's own report.
constexpr quint32 kFirmwareBase = MemoryMap::kFirmwareSpan.first;
constexpr quint32 kProjectBase = MemoryMap::kProjectSpan.first;
constexpr int kBlock = static_cast<int>(FrameProtocol::kBlockSize);
constexpr int kFirmwareBlocks = 40;
constexpr int kShortPauseMs = 5;

// The 50 missing bytes leave the last block partly filled, so a run also covers an image that
// doesn't end on a block boundary. It still counts as 40 blocks.
const QByteArray kFirmware = testPattern(kFirmwareBlocks * kBlock - 50, 17);
const QByteArray kBank = QByteArray::fromHex("05020a00201000000001");
// Differs from kBank in the last byte alone, so exactly one block has to be rewritten.
const QByteArray kOldBank = QByteArray::fromHex("05020a00201000000002");

// The sequence's fixed pauses shortened: the table is about the exchanges.
class ShortPauseHost final : public HeadlessHost
{
public:
    using HeadlessHost::HeadlessHost;
    void block(int milliseconds) override
    {
        // Caps the pause and never lengthens it: 200 ms becomes 5 ms, while 2 ms stays 2 ms.
        HeadlessHost::block(std::min(milliseconds, kShortPauseMs));
    }
};

// What the device holds before the run.
enum class Holds { Blank, Image, OldBank, ImageOneByteOff };

} // namespace

// Lets the enum travel through the table's addColumn and QFETCH. The macro has to stand at global
// scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Holds)

class TestSpeedSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void table_data();
    void table();
};

// A skip here skips the whole table, since Qt Test runs no test function after initTestCase has
// skipped.
void TestSpeedSim::initTestCase()
{
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
}

void TestSpeedSim::table_data()
{
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<Holds>("holds");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("changedOnly");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("fallbacks");  // -1: either (depends on the line's timing)
    QTest::addColumn<int>("written");    // changed-only: blocks written; -1 without it
    QTest::addColumn<QString>("reason"); // a part of it; empty: none

    // 40 firmware blocks and one for bank.bin: 41 when everything is written.
    const int all = kFirmwareBlocks + 1;
    const QStringList plain;
    const QString flipped = QStringLiteral("Verify failed at 0x004105");
    const QStringList flip{"--flip-byte-at", "4105"};
    // Each awkward device with the standard and with the fast rule.
    const struct {
        const char *name;
        QStringList options;
        // Used for the fast row only; the standard row of the same device expects 0, as there is
        // no fast rule to fall back from.
        int fastFallbacks;
    } devices[] = {
        {"clean", plain, 0},
        {"split acknowledgements", {"--split-ack-every", "3", "--split-gap-ms", "20"}, 0},
        {"a trailer with each reply", {"--trailing-crlf"}, 1},
        {"a trailer after a gap", {"--trailing-crlf", "--trailer-gap-ms", "5"}, 1},
        {"other characters after an acknowledgement", {"--ack-extra-every", "5"}, 1},
        {"a refusal", {"--nak-every", "7"}, 1},
        // One lost: the standard rule waits 11 s for it.
        {"a lost acknowledgement", {"--drop-ack-every", "30"}, 0},
        {"slow acknowledgements", {"--slow-ack-every", "6", "--slow-ack-ms", "300"}, -1},
    };
    for (const auto &device : devices) {
        for (const bool fast : {false, true}) {
            QTest::addRow("%s, %s", device.name, fast ? "fast" : "standard")
                << device.options << Holds::Blank << fast << false << 0
                << (fast ? device.fastFallbacks : 0) << -1 << QString();
        }
    }
    // Verification has to catch the byte: exit code 1, with the address from the option in the
    // reason.
    QTest::newRow("a byte stored wrongly, standard")
        << flip << Holds::Blank << false << false << 1 << 0 << -1 << flipped;
    QTest::newRow("a byte stored wrongly, fast")
        << flip << Holds::Blank << true << false << 1 << 0 << -1 << flipped;

    // Only what differs, with and without the fast rule.
    for (const bool fast : {false, true}) {
        const char *rule = fast ? "fast" : "standard";
        QTest::addRow("holds the image, changed-only %s", rule)
            << plain << Holds::Image << fast << true << 0 << 0 << 0 << QString();
        QTest::addRow("blank, changed-only %s", rule)
            << plain << Holds::Blank << fast << true << 0 << 0 << all << QString();
        QTest::addRow("only bank.bin differs, changed-only %s", rule)
            << plain << Holds::OldBank << fast << true << 0 << 0 << 1 << QString();
        // The changed byte lies in one firmware block, so 1 block is written and the other 40 are
        // left alone.
        QTest::addRow("one byte off, changed-only %s", rule)
            << plain << Holds::ImageOneByteOff << fast << true << 0 << 0 << 1 << QString();
        // The wrong byte would be stored only by a write: the block is right and skipped.
        QTest::addRow("a byte stored wrongly in a skipped block, changed-only %s", rule)
            << flip << Holds::Image << fast << true << 0 << 0 << 0 << QString();
        QTest::addRow("a byte stored wrongly in a written block, changed-only %s", rule)
            << flip << Holds::Blank << fast << true << 1 << 0 << -1 << flipped;
        // Blocks sent again after a lost reply must not be counted twice: the total stays 41.
        QTest::addRow("lost acknowledgements, blank, changed-only %s", rule)
            << QStringList{"--drop-ack-every", "9"} << Holds::Blank << fast << true << 0 << 0 << all
            << QString();
        // The firmware already matches, so the refusals hit the bank.bin write. Every reply is a
        // refusal, so trying again can't help and the run fails, unlike the row above with one
        // refusal in 7.
        QTest::addRow("a refusal, bank.bin differs, changed-only %s", rule)
            << QStringList{"--nak-every", "1"} << Holds::OldBank << fast << true << 1
            << (fast ? 1 : 0) << -1 << QStringLiteral("refused");
    }
}

void TestSpeedSim::table()
{
    QFETCH(QStringList, simOptions);
    QFETCH(Holds, holds);
    QFETCH(bool, fast);
    QFETCH(bool, changedOnly);
    QFETCH(int, exitCode);
    QFETCH(int, fallbacks);
    QFETCH(int, written);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString firmwarePath = dir.filePath(ProjectLayout::kFirmwareImageName);
    // The trailing slash is needed, because the image name is appended to this string directly.
    const QString projectFolder = dir.path() + QLatin1Char('/');
    QVERIFY(writeFile(firmwarePath, kFirmware));
    QVERIFY(writeFile(projectFolder + ProjectLayout::kProjectImageName, kBank));
    QStringList options = simOptions;
    if (holds != Holds::Blank) {
        QByteArray held = kFirmware;
        // XOR with 0x40 turns over one bit, so the byte differs whatever the pattern holds there.
        // Writing to the copy detaches it, and kFirmware stays as it was.
        if (holds == Holds::ImageOneByteOff)
            held[1000] = char(held.at(1000) ^ 0x40);
        const QString heldPath = dir.filePath(QStringLiteral("held.bin"));
        QVERIFY(writeFile(heldPath, held));
        const QString bankPath = dir.filePath(QStringLiteral("heldbank.bin"));
        QVERIFY(writeFile(bankPath, holds == Holds::OldBank ? kOldBank : kBank));
        options << SimGateway::loadOption(kFirmwareBase, heldPath)
                << SimGateway::loadOption(kProjectBase, bankPath);
    }
    SimGateway sim;
    QVERIFY2(sim.start(options), qPrintable(sim.error()));

    // The order is that of the command line: port, firmware write and read, project write and
    // read, image, project folder. All four jobs are requested; the two switches are set on the
    // request afterwards.
    UpdateRequest request = parseUpdateParameters(
        {sim.portName(), QStringLiteral("FW"), QStringLiteral("FR"), QStringLiteral("PW"),
         QStringLiteral("PR"), firmwarePath, projectFolder});
    request.fastAcknowledgement = fast;
    request.changedOnly = changedOnly;
    ShortPauseHost host(startSerialWorker);
    int notedFallbacks = 0;
    int notedBlocks = 0;
    // Any note that isn't a fallback counts as a block note, so a new kind of note would upset the
    // check for exactly two below.
    host.onNote = [&](const TransferNotes::Note &note) {
        if (note.kind == TransferNotes::Note::Kind::FastFallback)
            ++notedFallbacks;
        else
            ++notedBlocks;
    };
    // No row expects -1, so a status that was never set can't pass for a result.
    int status = -1;
    QString why;
    QString endText;
    BootLoader::BlockCounts counts;
    {
        UpdateSequence sequence(host, request);
        host.setSequence(&sequence);
        sequence.RunAutoUpdate();
        // The host outlives the sequence, so its pointer is cleared before the scope ends. It also
        // comes before the checks below, which return early when they fail.
        host.setSequence(nullptr);
        status = sequence.exitCode();
        why = sequence.reason();
        counts = sequence.blockCounts();
        if (!changedOnly)
            QVERIFY(!sequence.blockCountsKnown());
        // The sequence's own flag has to agree with the notes the host saw.
        QCOMPARE(sequence.fastFellBack(), notedFallbacks == 1);
        endText = host.progressText();
    }
    const QByteArray memory = sim.stop();
    // Empty memory means the simulator itself failed. Checking it first reports that error instead
    // of a misleading mismatch.
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    QVERIFY2(status == exitCode, qPrintable(QStringLiteral("exit %1: %2").arg(status).arg(why)));
    // Never a false OK: a run that says OK leaves both images in the device.
    if (status == 0) {
        // The returned memory is indexed by device address, so each image is looked for at its
        // base.
        QCOMPARE(memory.mid(kFirmwareBase, kFirmware.size()), kFirmware);
        QCOMPARE(memory.mid(kProjectBase, kBank.size()), kBank);
    }
    if (reason.isEmpty())
        QVERIFY2(why.isEmpty(), qPrintable(why));
    else
        QVERIFY2(why.contains(reason), qPrintable(why));
    // Holds for rows with -1 too, where the exact number is left open.
    QVERIFY(notedFallbacks <= 1);
    if (fallbacks >= 0)
        QCOMPARE(notedFallbacks, fallbacks);
    if (written >= 0) {
        QCOMPARE(counts.written, written);
        // Written and skipped blocks must add up to 41: with bank.bin alone differing, 1 and 40.
        QCOMPARE(counts.alreadyRight, kFirmwareBlocks + 1 - written);
        QCOMPARE(notedBlocks, 2);
        QCOMPARE(endText, TransferNotes::runBlockCounts(counts));
    }
}

QTEST_GUILESS_MAIN(TestSpeedSim)
#include "tst_speed_sim.moc"
