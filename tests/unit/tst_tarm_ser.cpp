#include "ScriptedLink.h"
#include "TestFiles.h"
#include "base/MemoryMap.h"
#include "bootloader/FrameProtocol.h"
#include "bootloader/Tarm_SER.h"

#include <QPointer>
#include <QtTest>

using BootLoader::State;
namespace Frame = FrameProtocol;

// QFETCH and addColumn carry values through QVariant, so enum types used as table columns have to
// be known to Qt's meta-type system.
Q_DECLARE_METATYPE(BootLoader::TransferProblem)
Q_DECLARE_METATYPE(BootLoader::ProtectionReply)

namespace
{

// Real time, used to stop a hung test. It has no relation to the protocol's own time limits, which
// are checked through virtualTimeMs().
constexpr int kTimeoutMs = 30000;
// Large enough for both regions, the project region ending at 0x27FFF, and for the protection
// block that is read at 0x3F000.
constexpr int kMemorySize = 0x40000;

// Takes the six hex digits after the two leading characters. In "00024000030080\r" these are
// "024000", which gives 0x24000.
quint32 frameAddress(const QByteArray &frame)
{
    return frame.mid(2, 6).toUInt(nullptr, 16);
}

// The two characters after the address, kept as text. In "00024000030080\r" they are "03", the
// read command that device() looks for.
QByteArray frameCommand(const QByteArray &frame)
{
    return frame.mid(8, 2);
}

// A device on the scripted link: answers reads from memory and stores writes.
ScriptedLink::Responder device(const std::shared_ptr<QByteArray> &memory)
{
    // The lambda holds its own shared reference to the memory, so it stays valid for as long as
    // the link keeps the responder, and a test sees the written bytes through m_memory.
    return [memory](const QByteArray &frame) -> QList<ScriptedLink::Piece> {
        const quint32 address = frameAddress(frame);
        // Whatever is not "03" falls through and is handled as a write, so a new kind of command
        // needs its own branch here.
        if (frameCommand(frame) == "03")
            return {{ScriptedLink::dataReply(memory->mid(address, 128)), 0}};
        // The data starts after 14 header characters, and its 256 hex digits decode to one block
        // of 128 bytes.
        const QByteArray block = QByteArray::fromHex(frame.mid(14, 256));
        // Replacing as many bytes as are inserted keeps the memory at its full size, so later
        // addresses do not shift.
        memory->replace(address, block.size(), block);
        return {{ScriptedLink::ack(), 0}};
    };
}

} // namespace

class TestTarmSer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void opensWithTheBootLoaderLine();
    void readsTheWholeFirmwareRegion();
    void readCoversTheLength_data();
    void readCoversTheLength();
    void writesBlocks_data();
    void writesBlocks();
    void emptyFileSendsNothing();
    void lostAcknowledgementResendsTheSameBlock_data();
    void lostAcknowledgementResendsTheSameBlock();
    void splitAcknowledgementIsTakenOnce_data();
    void splitAcknowledgementIsTakenOnce();
    void badReplyAsksTheSameAddressAgain_data();
    void badReplyAsksTheSameAddressAgain();
    void givesUpAfterTenAttempts_data();
    void givesUpAfterTenAttempts();
    void vanishedPortEndsTheTransfer();
    void failedWriteEndsTheBlockAtOnce_data();
    void failedWriteEndsTheBlockAtOnce();
    void silentWriteLosesReplies();
    void openTriedAfterTheOpen_data();
    void openTriedAfterTheOpen();
    void refusesWhatDoesNotFit_data();
    void refusesWhatDoesNotFit();
    void protectionRead_data();
    void protectionRead();
    void protectionReadWithoutDevice();
    void protectionReplyProblems_data();
    void protectionReplyProblems();
    void protectionReadOnAClosedPort();
    void protectionReadOutOfStep_data();
    void protectionReadOutOfStep();
    void finishWhileIdleSendsNothing();
    void finishDuringATransferAbandonsIt();
    void startWhileBusyIsRefused();
    void destructorStopsAndClosesThePort();
    void changedOnlyWritesWhatDiffers_data();
    void changedOnlyWritesWhatDiffers();
    void fastFallbackIsPublishedOnce();

private:
    void startWorker(const QString &port = QStringLiteral("COM3"));
    bool waitIdle();

    // Shared with the factory handed to the worker, so the recorded writes and the closed flag can
    // still be read after the worker is destroyed.
    std::shared_ptr<ScriptedLink> m_link;
    std::shared_ptr<QByteArray> m_memory;
    std::unique_ptr<Tarm_SER> m_worker;
};

void TestTarmSer::init()
{
    // A new link for each row means that recorded writes, expectations, injected faults and
    // virtual time do not carry over from the row before.
    m_link = std::make_shared<ScriptedLink>();
    m_memory = std::make_shared<QByteArray>(testPattern(kMemorySize, 1));
}

// Destroys the worker before looking at the link, so that no frame can still arrive while the
// mismatches are read. This is where the order set up with expect() is enforced: a test that sends
// an unexpected frame fails here even if its own checks passed. A failing QVERIFY2 returns early
// and skips the last reset, which does no harm since init() replaces the link.
void TestTarmSer::cleanup()
{
    m_worker.reset();
    if (m_link)
        QVERIFY2(m_link->mismatches().isEmpty(), qPrintable(m_link->mismatches().join('\n')));
    m_link.reset();
}

// Creates and starts the worker but does not wait for the port to open. Most tests request a
// transfer straight away, so they also cover a request made while the open may still be pending.
// The port name is set before Start(), since the worker may use it as soon as it runs.
void TestTarmSer::startWorker(const QString &port)
{
    m_worker = std::make_unique<Tarm_SER>(ScriptedLink::factory(m_link));
    m_worker->PortName = port;
    m_worker->Start();
}

// Polls the worker state until it is Idle and returns false after kTimeoutMs. It is meant to
// follow a Start call that has already left Idle; if the state were still Idle at that point, this
// would return true before the transfer had run.
bool TestTarmSer::waitIdle()
{
    QElapsedTimer timer;
    timer.start();
    while (m_worker->workerState() != State::Idle) {
        if (timer.elapsed() > kTimeoutMs)
            return false;
        // Waits with the event loop running, so events posted to this thread are still delivered
        // between two polls.
        QTest::qWait(5);
    }
    return true;
}

void TestTarmSer::opensWithTheBootLoaderLine()
{
    startWorker(QStringLiteral("COM7"));
    QTRY_COMPARE_WITH_TIMEOUT(m_worker->portOpened(), 1, kTimeoutMs);
    QCOMPARE(m_link->openedName(), QStringLiteral("COM7"));
    QCOMPARE(m_link->openedSettings().baudRate, 115200);
    QCOMPARE(m_link->openedSettings().dataBits, 8);
    QCOMPARE(m_link->openedSettings().stopBits, 1);
    QVERIFY(m_link->wasDtrSet());
}

// Reads the firmware region with length 0, which stands for the whole region: 0x04000 to 0x23FFF
// inclusive is 131072 bytes, or 1024 frames of 128. After success the current address is one past
// the end, 0x24000.
void TestTarmSer::readsTheWholeFirmwareRegion()
{
    m_link->setResponder(device(m_memory));
    startWorker();
    QCOMPARE(m_worker->StartProgramRead(BootLoader::FirmwareRegion, 0), BootLoader::kStarted);
    QCOMPARE(m_worker->startAddress(), 0x04000u);
    QCOMPARE(m_worker->endAddress(), 0x23FFFu);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 0);
    QCOMPARE(m_worker->currentAddress(), 0x24000u);

    const QList<QByteArray> frames = m_link->writes();
    QCOMPARE(frames.size(), 1024);
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(frames[i], ScriptedLink::readFrame(0x04000 + 128 * quint32(i)));
    QCOMPARE(m_worker->transferData(), m_memory->mid(0x04000, 131072));
}

void TestTarmSer::readCoversTheLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("frames");

    // The frame count is the length divided by 128 and rounded up, so 257 bytes need 3 frames.
    // Length 0 asks for the full 16384 bytes, which is 128 frames.
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("10 bytes") << 10 << 1;
    QTest::newRow("one block") << 128 << 1;
    QTest::newRow("256 bytes") << 256 << 2;
    QTest::newRow("257 bytes") << 257 << 3;
    QTest::newRow("0: whole project region") << 0 << 128;
}

void TestTarmSer::readCoversTheLength()
{
    QFETCH(int, length);
    QFETCH(int, frames);
    m_link->setResponder(device(m_memory));
    startWorker();
    QCOMPARE(m_worker->StartProgramRead(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    QVERIFY(waitIdle());

    const QList<QByteArray> sent = m_link->writes();
    QCOMPARE(sent.size(), frames);
    QCOMPARE(sent.first(), QByteArray("00024000030080\r"));
    QCOMPARE(frameAddress(sent.last()), 0x24000u + 128u * quint32(frames - 1));
    // The result holds whole blocks and is not cut to the requested length: a request for 10 bytes
    // returns 128.
    QCOMPARE(m_worker->transferData(), m_memory->mid(0x24000, frames * 128));
}

void TestTarmSer::writesBlocks_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("frames");

    // Ten bytes whose exclusive-or is 0x12, which writesBlocks() compares with the two digits
    // before the closing carriage return.
    QTest::newRow("parameter image") << QByteArray::fromHex("0400000014"
                                                            "0A14140A02")
                                     << 1;
    QTest::newRow("256 bytes") << testPattern(256, 2) << 2;
    QTest::newRow("257 bytes") << testPattern(257, 3) << 3;
    QTest::newRow("whole region") << testPattern(16384, 4) << 128;
}

void TestTarmSer::writesBlocks()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, frames);
    m_link->setResponder(device(m_memory));
    startWorker();
    m_worker->setTransferData(contents);
    // A value that no file size can have, so the comparison below proves that StartProgramWrite()
    // stored the length itself.
    std::int32_t length = -7;
    QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    QCOMPARE(length, contents.size());
    // The end address is inclusive and follows the file size, not the padded size: 257 bytes end
    // at 0x24100 although three full blocks are sent.
    QCOMPARE(m_worker->endAddress(), 0x24000u + quint32(contents.size()) - 1);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 0);

    const QList<QByteArray> sent = m_link->writes();
    QCOMPARE(sent.size(), frames);
    // The last block is filled with zero bytes. For 257 bytes, 3 * 128 - 257 = 127 zeros are
    // added, and the device memory must show them too.
    QByteArray padded = contents;
    padded.append(QByteArray(frames * 128 - contents.size(), '\0'));
    for (int i = 0; i < frames; ++i) {
        // 14 header characters, 256 data digits, 2 checksum digits and the carriage return make
        // 273, also for a block that is mostly padding.
        QCOMPARE(sent[i].size(), 273);
        QCOMPARE(sent[i],
                 ScriptedLink::writeFrame(0x24000 + 128 * quint32(i), padded.mid(128 * i, 128)));
    }
    QCOMPARE(m_memory->mid(0x24000, padded.size()), padded);
    // 04, 14, 0A, 14, 14, 0A and 02 combine by exclusive-or to 12, and the zero bytes, padding
    // included, do not change that. This pins the checksum to a fixed value instead of one
    // computed by the test helper.
    if (contents.size() == 10)
        QCOMPARE(sent[0].right(3), QByteArray("12\r"));
}

// An empty file is accepted as a started transfer that ends without failure and without a frame.
// The length is still reported, as 0.
void TestTarmSer::emptyFileSendsNothing()
{
    startWorker();
    m_worker->setTransferData({});
    std::int32_t length = -7;
    QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    QCOMPARE(length, 0);
    QVERIFY(waitIdle());
    QVERIFY(m_link->writes().isEmpty());
    QCOMPARE(m_worker->transferFailed(), 0);
}

void TestTarmSer::lostAcknowledgementResendsTheSameBlock_data()
{
    QTest::addColumn<QByteArray>("badReply");
    QTest::addColumn<int>("minimumWaitMs");  // virtual time the worker waited for it
    QTest::addColumn<int>("lost");           // lostReplies() after the transfer
    QTest::addColumn<QByteArray>("refusal"); // lastRefusal() after the transfer

    // Only a missing or too short reply counts as lost. A reply as long as "02 O.K." but with
    // other contents counts as a refusal and is kept word for word, which is why "O.K.xxx" and
    // "O.K." give different results although both contain the mark.
    QTest::newRow("silence") << QByteArray() << 11000 << 1 << QByteArray();
    QTest::newRow("refusal") << ScriptedLink::nak() << 10 << 0 << ScriptedLink::nak();
    QTest::newRow("mark at the start") << QByteArray("O.K.xxx") << 10 << 0 << QByteArray("O.K.xxx");
    QTest::newRow("too short") << QByteArray("O.K.") << 10 << 1 << QByteArray();
}

void TestTarmSer::lostAcknowledgementResendsTheSameBlock()
{
    QFETCH(QByteArray, badReply);
    QFETCH(int, minimumWaitMs);
    const QByteArray contents = testPattern(200, 5);
    const QByteArray first = contents.left(128);
    QByteArray second = contents.mid(128);
    // 200 bytes leave 72 for the second block, so 56 zeros complete it.
    second.append(QByteArray(128 - second.size(), '\0'));

    // The expectations are taken in order. The second block appears twice with identical contents,
    // so a worker that moved on, restarted at the first block or altered the frame would leave a
    // mismatch.
    m_link->expect(ScriptedLink::writeFrame(0x24000, first), ScriptedLink::ack());
    m_link->expect(ScriptedLink::writeFrame(0x24080, second), badReply);
    m_link->expect(ScriptedLink::writeFrame(0x24080, second), ScriptedLink::ack());
    startWorker();
    m_worker->setTransferData(contents);
    std::int32_t length = 0;
    QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_link->writes().size(), 3);
    QCOMPARE(m_worker->transferFailed(), 0);
    QVERIFY(m_link->virtualTimeMs() >= minimumWaitMs);

    // What the owner names when a transfer is slow or refused.
    QFETCH(int, lost);
    QFETCH(QByteArray, refusal);
    QCOMPARE(m_worker->lostReplies(), lost);
    QCOMPARE(m_worker->lastRefusal(), refusal);
}

// An acknowledgement that reaches the port in pieces is one acknowledgement: the block is
// sent once, however long the gap (within the acknowledgement's time limit).
void TestTarmSer::splitAcknowledgementIsTakenOnce_data()
{
    QTest::addColumn<QList<ScriptedLink::Piece>>("pieces");
    // The pieces of each row join to "02 O.K.". A worker that judged the first piece on its own
    // would find it too short and send the block again.
    QTest::newRow("gap of 30 ms") << QList<ScriptedLink::Piece>{{"02 ", 0}, {"O.K.", 30}};
    QTest::newRow("gap of 2 s") << QList<ScriptedLink::Piece>{{"02 ", 0}, {"O.K.", 2000}};
    QTest::newRow("three pieces") << QList<ScriptedLink::Piece>{{"0", 0}, {"2 O", 20}, {".K.", 40}};
}

void TestTarmSer::splitAcknowledgementIsTakenOnce()
{
    QFETCH(QList<ScriptedLink::Piece>, pieces);
    const QByteArray contents = testPattern(200, 9);
    QByteArray second = contents.mid(128);
    second.append(QByteArray(128 - second.size(), '\0'));
    m_link->expect(ScriptedLink::writeFrame(0x24000, contents.left(128)), pieces);
    m_link->expect(ScriptedLink::writeFrame(0x24080, second), ScriptedLink::ack());
    startWorker();
    m_worker->setTransferData(contents);
    std::int32_t length = 0;
    QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_link->writes().size(), 2);
    QVERIFY(m_link->mismatches().isEmpty());
    QCOMPARE(m_worker->transferFailed(), 0);
    // No retry may be recorded either, so a late second piece is not reported to the owner as
    // trouble on the line.
    QVERIFY(m_worker->takeRetries().empty());
}

void TestTarmSer::badReplyAsksTheSameAddressAgain_data()
{
    QTest::addColumn<QList<ScriptedLink::Piece>>("badReply");

    // QtTest calls the _data slot before init() has prepared this row, so the block is built from
    // the same testPattern() arguments instead of being taken from m_memory.
    const QByteArray good = ScriptedLink::dataReply(testPattern(kMemorySize, 1).mid(0x24080, 128));
    QList<ScriptedLink::Piece> pieces;
    QTest::newRow("silence") << pieces;
    QByteArray badSum = good;
    // Picks a digit that differs from the present one: a final '0' becomes '1', anything else
    // becomes '0'. Writing a fixed digit could leave the checksum correct by chance.
    badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';
    QTest::newRow("checksum off") << QList<ScriptedLink::Piece>{{badSum, 0}};
    QTest::newRow("short reply") << QList<ScriptedLink::Piece>{{good.left(200), 0}};
    QTest::newRow("lower-case digits") << QList<ScriptedLink::Piece>{{good.toLower(), 0}};
    // 150 bytes with a checksum made by the same helper as the good replies, so that it is the
    // size, beyond the 128 bytes asked for, that makes the reply wrong.
    QByteArray longer = testPattern(150, 6);
    QTest::newRow("more than a block")
        << QList<ScriptedLink::Piece>{{ScriptedLink::dataReply(longer), 0}};
    QTest::newRow("second half too late")
        << QList<ScriptedLink::Piece>{{good.left(129), 0}, {good.mid(129), 600}};
}

void TestTarmSer::badReplyAsksTheSameAddressAgain()
{
    QFETCH(QList<ScriptedLink::Piece>, badReply);
    const QByteArray block0 = m_memory->mid(0x24000, 128);
    const QByteArray block1 = m_memory->mid(0x24080, 128);
    m_link->expect(ScriptedLink::readFrame(0x24000), ScriptedLink::dataReply(block0));
    m_link->expect(ScriptedLink::readFrame(0x24080), badReply);
    m_link->expect(ScriptedLink::readFrame(0x24080), ScriptedLink::dataReply(block1));
    startWorker();
    QCOMPARE(m_worker->StartProgramRead(BootLoader::ProjectRegion, 256), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_link->writes().size(), 3);
    QCOMPARE(m_worker->transferFailed(), 0);
    // The bad reply must leave nothing behind: the result is the two good blocks joined, without
    // any bytes from the rejected attempt.
    QCOMPARE(m_worker->transferData(), block0 + block1);
}

void TestTarmSer::givesUpAfterTenAttempts_data()
{
    using BootLoader::TransferProblem;
    QTest::addColumn<bool>("writing");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TransferProblem>("problem");
    QTest::addColumn<int>("lost"); // lostReplies()

    // Each row fails all ten attempts on one block. Replies that arrive but are wrong leave the
    // lost count at 0, while silence counts each attempt. For writes, an answer other than the
    // acknowledgement ends as Refused, so the owner can tell a refusing device from a missing one.
    QTest::newRow("read, bad checksums")
        << false << ScriptedLink::badChecksumReply(QByteArray(128, '\x11'))
        << TransferProblem::TooManyAttempts << 0;
    QTest::newRow("read, silence")
        << false << QByteArray() << TransferProblem::TooManyAttempts << 10;
    // A boot loader that answers but refuses is no cable fault: its answer is kept.
    QTest::newRow("write, refusals")
        << true << ScriptedLink::nak() << TransferProblem::Refused << 0;
    QTest::newRow("write, >> ERR.")
        << true << QByteArray(">> ERR.") << TransferProblem::Refused << 0;
    QTest::newRow("write, silence")
        << true << QByteArray() << TransferProblem::TooManyAttempts << 10;
}

void TestTarmSer::givesUpAfterTenAttempts()
{
    QFETCH(bool, writing);
    QFETCH(QByteArray, reply);
    QFETCH(BootLoader::TransferProblem, problem);
    QFETCH(int, lost);
    // The reply is captured by value because the responder is called later, while the transfer
    // runs. An empty reply is turned into an empty list, meaning that nothing arrives at all.
    m_link->setResponder([reply](const QByteArray &) -> QList<ScriptedLink::Piece> {
        if (reply.isEmpty())
            return {};
        return {{reply, 0}};
    });
    startWorker();
    if (writing) {
        m_worker->setTransferData(testPattern(300, 7));
        std::int32_t length = 0;
        QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length),
                 BootLoader::kStarted);
    } else {
        QCOMPARE(m_worker->StartProgramRead(BootLoader::ProjectRegion, 300), BootLoader::kStarted);
    }
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 1);
    QCOMPARE(m_worker->transferProblem(), problem);
    QCOMPARE(m_worker->lostReplies(), lost);
    QCOMPARE(m_worker->lastRefusal(),
             problem == BootLoader::TransferProblem::Refused ? reply : QByteArray());
    // Every attempt is reported with its block and what went wrong.
    const std::vector<BootLoader::Retry> retries = m_worker->takeRetries();
    // takeRetries() hands over the list and empties it, as the second call below confirms.
    // Attempts are numbered from 1 and all carry the address of the first block, since the
    // transfer never gets past it.
    QCOMPARE(int(retries.size()), Tarm_SER::kMaxAttemptsPerBlock);
    for (std::size_t i = 0; i < retries.size(); ++i) {
        QCOMPARE(retries[i].address, 0x24000u);
        QCOMPARE(retries[i].attempt, int(i) + 1);
        QVERIFY(retries[i].problem != BootLoader::ReplyProblem::None);
    }
    QVERIFY(m_worker->takeRetries().empty());
    const QList<QByteArray> sent = m_link->writes();
    QCOMPARE(sent.size(), Tarm_SER::kMaxAttemptsPerBlock);
    // A retry repeats the frame byte for byte.
    for (const QByteArray &frame : sent)
        QCOMPARE(frame, sent.first());
    // After a failure the current address names the block that could not be transferred, not the
    // one after it.
    QCOMPARE(m_worker->currentAddress(), 0x24000u);
    if (!writing)
        QVERIFY(m_worker->transferData().isEmpty());

    // The next start clears the failure.
    m_link->setResponder(device(m_memory));
    QCOMPARE(m_worker->StartProgramRead(BootLoader::ProjectRegion, 10), BootLoader::kStarted);
    QCOMPARE(m_worker->transferFailed(), 0);
    QCOMPARE(m_worker->lostReplies(), 0);
    QVERIFY(m_worker->lastRefusal().isEmpty());
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 0);
}

void TestTarmSer::vanishedPortEndsTheTransfer()
{
    m_link->setResponder(device(m_memory));
    // The device answers three frames before the port fails, so three blocks of 128 bytes are
    // done: the address stands at 0x04180 and the 384 bytes already read are kept.
    m_link->failAfterWrites(3);
    startWorker();
    QCOMPARE(m_worker->StartProgramRead(BootLoader::FirmwareRegion, 0), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 1);
    QCOMPARE(m_worker->transferProblem(), BootLoader::TransferProblem::PortFailed);
    QCOMPARE(m_link->writes().size(), 3); // no attempt after the port went away
    QCOMPARE(m_worker->currentAddress(), 0x04000u + 3 * 128);
    QCOMPARE(m_worker->transferData(), m_memory->mid(0x04000, 3 * 128));
}

void TestTarmSer::failedWriteEndsTheBlockAtOnce_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addRow("write") << true;
    QTest::addRow("read") << false;
}

// A frame that the port refuses to send fails its block at once with the port's words, not
// ten lost replies (10 x 11 s) later.
void TestTarmSer::failedWriteEndsTheBlockAtOnce()
{
    QFETCH(bool, writing);
    m_link->setResponder(device(m_memory));
    // One frame goes through before the port starts refusing, so the failure falls on the second
    // block. The refused frame is not among the link's recorded writes, hence the count of 1
    // below.
    m_link->failWrites(ScriptedLink::WriteFault::Refused, 1);
    startWorker();
    std::int32_t length = 0;
    if (writing) {
        m_worker->setTransferData(testPattern(300, 5));
        QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length),
                 BootLoader::kStarted);
    } else {
        QCOMPARE(m_worker->StartProgramRead(BootLoader::ProjectRegion, 300), BootLoader::kStarted);
    }
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 1);
    QCOMPARE(m_worker->transferProblem(), BootLoader::TransferProblem::WriteFailed);
    QCOMPARE(m_worker->transferError(), ScriptedLink::kWriteErrorText);
    QCOMPARE(m_worker->currentAddress(), 0x24080u); // the first block went, the second did not
    QCOMPARE(m_link->writes().size(), 1);
    QCOMPARE(m_worker->lostReplies(), 0);
    // A single lost acknowledgement would already cost 11000 ms of virtual time, so staying below
    // 1000 shows that the worker did not wait for a reply.
    QVERIFY2(m_link->virtualTimeMs() < 1000, qPrintable(QString::number(m_link->virtualTimeMs())));
}

// A port that takes a frame and sends nothing looks like a device that does not answer: the
// block is tried again, and the transfer ends after kMaxAttempts lost replies.
void TestTarmSer::silentWriteLosesReplies()
{
    m_link->setResponder(device(m_memory));
    m_link->failWrites(ScriptedLink::WriteFault::Silent);
    startWorker();
    QCOMPARE(m_worker->StartProgramRead(BootLoader::ProjectRegion, 10), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferProblem(), BootLoader::TransferProblem::TooManyAttempts);
    QCOMPARE(m_worker->lostReplies(), BootLoader::kMaxAttempts);
    // The port reported no error of its own, so the error text stays empty and only the problem
    // code and the lost count describe the failure.
    QVERIFY(m_worker->transferError().isEmpty());
}

void TestTarmSer::refusesWhatDoesNotFit_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addColumn<int>("region");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("result");

    // Each region is tried at its exact size and one byte above it: 16384 bytes for region 1 and
    // 131072 for region 0. A negative read length gets the same result code as one that is too
    // long.
    QTest::newRow("write, project region full") << true << 1 << 16384 << BootLoader::kStarted;
    QTest::newRow("write, project region plus one")
        << true << 1 << 16385 << BootLoader::kFileTooLong;
    QTest::newRow("write, firmware region full") << true << 0 << 131072 << BootLoader::kStarted;
    QTest::newRow("write, firmware plus one") << true << 0 << 131073 << BootLoader::kFileTooLong;
    QTest::newRow("read, project plus one") << false << 1 << 16385 << BootLoader::kFileTooLong;
    QTest::newRow("read, negative length") << false << 1 << -1 << BootLoader::kFileTooLong;
    QTest::newRow("write, no such region") << true << 2 << 10 << BootLoader::kBadRegion;
    QTest::newRow("read, no such region") << false << 2 << 10 << BootLoader::kBadRegion;
}

void TestTarmSer::refusesWhatDoesNotFit()
{
    QFETCH(bool, writing);
    QFETCH(int, region);
    QFETCH(int, length);
    QFETCH(int, result);
    startWorker();
    // No device: a started transfer ends as failed at once, which is all this needs.
    m_link->setResponder([](const QByteArray &) { return QList<ScriptedLink::Piece>{}; });
    std::int32_t got = 0;
    if (writing) {
        // The file size stands in for the length when writing. The qMax() keeps a negative length
        // from reaching the QByteArray constructor, which treats it as a request to measure a C
        // string.
        m_worker->setTransferData(QByteArray(qMax(length, 0), '\1'));
        QCOMPARE(m_worker->StartProgramWrite(quint8(region), got), result);
    } else {
        QCOMPARE(m_worker->StartProgramRead(quint8(region), length), result);
    }
    // A refused request must leave the worker Idle and the caller's length untouched.
    if (result != BootLoader::kStarted) {
        QCOMPARE(m_worker->workerState(), State::Idle);
        QCOMPARE(got, 0);
    }
    // Cuts short the transfers that were started, which would otherwise go through ten silent
    // attempts.
    m_worker->Finish();
    QVERIFY(waitIdle());
}

void TestTarmSer::openTriedAfterTheOpen_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<bool>("dtrFails");
    QTest::addColumn<int>("opened");
    QTest::newRow("opened") << false << false << 1;
    QTest::newRow("open refused") << true << false << 0;
    // An open port on which DTR cannot be set counts as not opened, and its error text is filled
    // in as for a failed open.
    QTest::newRow("DTR refused") << false << true << 0;
}

// The owner waits for this instead of a fixed time: once it is true, portOpened() and
// portError() are final.
void TestTarmSer::openTriedAfterTheOpen()
{
    QFETCH(bool, openFails);
    QFETCH(bool, dtrFails);
    QFETCH(int, opened);
    m_link->setOpenFails(openFails);
    m_link->setDtrFails(dtrFails);
    m_worker = std::make_unique<Tarm_SER>(ScriptedLink::factory(m_link));
    m_worker->PortName = QStringLiteral("COM3");
    // Must be false before Start(), or an owner waiting on it would read portOpened() before the
    // open was attempted.
    QVERIFY(!m_worker->openTried());
    m_worker->Start();
    QTRY_VERIFY_WITH_TIMEOUT(m_worker->openTried(), kTimeoutMs);
    QCOMPARE(m_worker->portOpened(), opened);
    QCOMPARE(m_worker->portError().isEmpty(), opened == 1);
}

void TestTarmSer::protectionRead_data()
{
    QTest::addColumn<QByteArray>("firstBytes");
    QTest::addColumn<int>("word");

    QTest::newRow("zero") << QByteArray::fromHex("00000000") << 0;
    // The first byte is the most significant, and the word is signed: FFFFFFFE reads as -2.
    QTest::newRow("most significant first") << QByteArray::fromHex("12345678") << 0x12345678;
    QTest::newRow("negative") << QByteArray::fromHex("FFFFFFFE") << -2;
}

void TestTarmSer::protectionRead()
{
    QFETCH(QByteArray, firstBytes);
    QFETCH(int, word);
    m_memory->replace(0x3F000, 4, firstBytes);
    m_link->expect(ScriptedLink::readFrame(0x3F000),
                   ScriptedLink::dataReply(m_memory->mid(0x3F000, 128)));
    startWorker();
    QCOMPARE(m_worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->protectionWord(), word);
    QCOMPARE(m_link->writes(), QList<QByteArray>{"0003F000030080\r"});
}

// Holds the request frame inside the link so that the state during the read can be checked
// reliably. While pending, the word is -1; once the wait has run out it becomes 0. Because 0 is
// also a possible word from a device, only protectionReply() tells the two apart.
void TestTarmSer::protectionReadWithoutDevice()
{
    startWorker();
    m_link->holdNextWrite();
    QCOMPARE(m_worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(m_link->waitUntilHeld(kTimeoutMs));
    QCOMPARE(m_worker->protectionWord(), -1);
    QCOMPARE(m_worker->protectionReply(), BootLoader::ProtectionReply::Pending);
    QCOMPARE(m_worker->workerState(), State::ProtectionRead);
    m_link->release();
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->protectionWord(), 0);
    // The zeros are not the device's word: the owner can tell.
    QCOMPARE(m_worker->protectionReply(), BootLoader::ProtectionReply::NoReply);
    QVERIFY(m_link->virtualTimeMs() >= 500); // it gave the device half a second
    QVERIFY(m_link->virtualTimeMs() < 1000);
}

void TestTarmSer::protectionReplyProblems_data()
{
    using BootLoader::ProtectionReply;
    QTest::addColumn<QList<ScriptedLink::Piece>>("reply");
    QTest::addColumn<ProtectionReply>("expected");

    const QByteArray good = ScriptedLink::dataReply(QByteArray(128, '\0'));
    QByteArray badSum = good;
    badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';
    // The time limit separates the cases: nothing received in time is NoReply, a part is
    // Incomplete, and a reply with a wrong checksum is BadReply. The late pieces at 600 and 700 ms
    // lie beyond the half second that the device is given.
    QTest::newRow("whole reply") << QList<ScriptedLink::Piece>{{good, 0}} << ProtectionReply::Good;
    QTest::newRow("checksum off: garbled")
        << QList<ScriptedLink::Piece>{{badSum, 0}} << ProtectionReply::BadReply;
    // A reply in two parts far apart is incomplete, not garbled.
    QTest::newRow("second part too late: incomplete")
        << QList<ScriptedLink::Piece>{{good.left(100), 0}, {good.mid(100), 700}}
        << ProtectionReply::Incomplete;
    QTest::newRow("only a part ever: incomplete")
        << QList<ScriptedLink::Piece>{{good.left(100), 0}} << ProtectionReply::Incomplete;
    QTest::newRow("whole reply after 600 ms: none in time")
        << QList<ScriptedLink::Piece>{{good, 600}} << ProtectionReply::NoReply;
}

void TestTarmSer::protectionReplyProblems()
{
    QFETCH(QList<ScriptedLink::Piece>, reply);
    QFETCH(BootLoader::ProtectionReply, expected);
    m_link->expect(ScriptedLink::readFrame(0x3F000), reply);
    startWorker();
    QCOMPARE(m_worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->protectionReply(), expected);
    // Holds for the good row as well, whose 128 data bytes are all zero, so only the reply code
    // distinguishes the rows.
    QCOMPARE(m_worker->protectionWord(), 0);
}

void TestTarmSer::protectionReadOutOfStep_data()
{
    QTest::addColumn<QList<ScriptedLink::Piece>>("firstReply");
    QTest::addColumn<int>("frames");

    const QByteArray stale = ScriptedLink::dataReply(QByteArray(128, '\xFF'));
    const QByteArray good = ScriptedLink::dataReply(QByteArray(128, '\0'));
    // Mended: the first reply of a backlog became the device's word (0xFFFFFFFF).
    QTest::newRow("a backlog: two replies at once")
        << QList<ScriptedLink::Piece>{{stale + good, 0}} << 2;
    QTest::newRow("another reply just after")
        << QList<ScriptedLink::Piece>{{good, 0}, {stale, 5}} << 2;
    QTest::newRow("one reply with its line end: asked once")
        << QList<ScriptedLink::Piece>{{good + "\r\n", 0}} << 1;
}

void TestTarmSer::protectionReadOutOfStep()
{
    QFETCH(QList<ScriptedLink::Piece>, firstReply);
    QFETCH(int, frames);
    const QByteArray good = ScriptedLink::dataReply(QByteArray(128, '\0'));
    m_link->expect(ScriptedLink::readFrame(0x3F000), firstReply);
    m_link->expect(ScriptedLink::readFrame(0x3F000), good);
    startWorker();
    QCOMPARE(m_worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->protectionReply(), BootLoader::ProtectionReply::Good);
    QCOMPARE(m_worker->protectionWord(), 0);
    QCOMPARE(m_link->writes().size(), frames);
}

// A failed open does not make the Start calls refuse. They return kStarted, and the failure shows
// afterwards in the reply code or in transferFailed(), so a caller has to check those and not just
// the return value.
void TestTarmSer::protectionReadOnAClosedPort()
{
    m_link->setOpenFails(true);
    startWorker();
    QCOMPARE(m_worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->portOpened(), 0);
    QCOMPARE(m_worker->protectionWord(), 0);
    QCOMPARE(m_worker->protectionReply(), BootLoader::ProtectionReply::NoReply);
    QVERIFY(!m_worker->portError().isEmpty()); // the link's own reason
    QVERIFY(m_link->writes().isEmpty());

    // A transfer on it ends at once as failed instead of trying for ever.
    QCOMPARE(m_worker->StartProgramRead(BootLoader::ProjectRegion, 10), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 1);
    QVERIFY(m_link->writes().isEmpty());
}

void TestTarmSer::finishWhileIdleSendsNothing()
{
    startWorker();
    // Waits for the open first, so that Finish() meets a worker with nothing left to do.
    QTRY_COMPARE_WITH_TIMEOUT(m_worker->portOpened(), 1, kTimeoutMs);
    m_worker->Finish();
    QVERIFY(waitIdle());
    QVERIFY(m_link->writes().isEmpty());
    QCOMPARE(m_worker->transferFailed(), 0);
}

void TestTarmSer::finishDuringATransferAbandonsIt()
{
    m_link->setResponder(device(m_memory));
    startWorker();
    // Holding the first frame guarantees that the transfer is still running when Finish() is
    // called; without it the read might already be over.
    m_link->holdNextWrite();
    QCOMPARE(m_worker->StartProgramRead(BootLoader::FirmwareRegion, 0), BootLoader::kStarted);
    QVERIFY(m_link->waitUntilHeld(kTimeoutMs));
    m_worker->Finish();
    QCOMPARE(m_worker->workerState(), State::Finishing);
    m_link->release();
    QVERIFY(waitIdle());
    // The held frame is counted once released, and one more is tolerated, against the 1024 of a
    // full read.
    QVERIFY(m_link->writes().size() <= 2);
}

void TestTarmSer::startWhileBusyIsRefused()
{
    startWorker();
    m_link->holdNextWrite();
    QCOMPARE(m_worker->StartProtectionRead(), BootLoader::kStarted);
    QVERIFY(m_link->waitUntilHeld(kTimeoutMs));

    std::int32_t length = 0;
    // One byte of data, so a write that was accepted by mistake would show in length, which must
    // stay 0.
    m_worker->setTransferData("x");
    // The Finish() at the end of the first pass moves the worker from ProtectionRead to Finishing,
    // which the second pass expects. The order of the two states therefore matters, and the held
    // write keeps the worker from reaching Idle in between.
    for (State busy : {State::ProtectionRead, State::Finishing}) {
        QCOMPARE(m_worker->workerState(), busy);
        QCOMPARE(m_worker->StartProtectionRead(), BootLoader::kBusy);
        QCOMPARE(m_worker->StartProgramRead(BootLoader::ProjectRegion, 10), BootLoader::kBusy);
        QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length), BootLoader::kBusy);
        QCOMPARE(length, 0);
        m_worker->Finish();
    }
    m_link->release();
    QVERIFY(waitIdle());
}

// Destroys the worker just after a 128-block write was started. The port is checked directly
// afterwards without waiting, so the destructor has to have closed it by the time it returns.
void TestTarmSer::destructorStopsAndClosesThePort()
{
    startWorker();
    m_worker->setTransferData(testPattern(16384, 8));
    std::int32_t length = 0;
    QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    m_worker.reset();
    QVERIFY(m_link->isClosed());
}

// The frames of a transfer as letters: R a read, W a write.
QByteArray frameLetters(const QList<QByteArray> &frames)
{
    QByteArray letters;
    for (const QByteArray &frame : frames)
        letters += frameCommand(frame) == "03" ? 'R' : 'W';
    return letters;
}

void TestTarmSer::changedOnlyWritesWhatDiffers_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QList<int>>("differing"); // blocks the device holds otherwise
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("written");

    const QByteArray image = testPattern(20 * 128, 21);
    const QByteArray R = "R", W = "W", RWR = "RWR";
    QTest::newRow("holds the image") << image << QList<int>{} << R.repeated(20) << 0;
    QTest::newRow("one block differs")
        << image << QList<int>{5} << R.repeated(5) + RWR + R.repeated(14) << 1;
    QTest::newRow("seven in a row, then the same")
        << image << QList<int>{0, 1, 2, 3, 4, 5, 6} << RWR.repeated(7) + R.repeated(13) << 7;
    // The eighth in a row ends the reading ahead: the rest is written, then read back.
    QTest::newRow("blank") << image << QList<int>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                  10, 11, 12, 13, 14, 15, 16, 17, 18, 19}
                           << RWR.repeated(8) + W.repeated(12) + R.repeated(12) << 20;
    QTest::newRow("eight in a row, the rest the same")
        << image << QList<int>{2, 3, 4, 5, 6, 7, 8, 9}
        << R.repeated(2) + RWR.repeated(8) + W.repeated(10) + R.repeated(10) << 18;
    QTest::newRow("a run broken by a block that is right")
        << image << QList<int>{0, 1, 2, 3, 4, 5, 6, 8, 9}
        << RWR.repeated(7) + R + RWR.repeated(2) + R.repeated(10) << 9;
    // The last block is compared over the image's bytes: what follows them does not count.
    QTest::newRow("short last block, the device's tail differs")
        << image.left(19 * 128 + 10) << QList<int>{} << R.repeated(20) << 0;
    QTest::newRow("empty image") << QByteArray() << QList<int>{} << QByteArray() << 0;
}

void TestTarmSer::changedOnlyWritesWhatDiffers()
{
    QFETCH(QByteArray, image);
    QFETCH(QList<int>, differing);
    QFETCH(QByteArray, frames);
    QFETCH(int, written);
    const quint32 base = MemoryMap::kProjectSpan.first;
    m_memory->replace(base, image.size(), image);
    for (const int block : differing)
        (*m_memory)[base + 128 * block + 7] = char(~image.at(128 * block + 7));
    m_link->setResponder(device(m_memory));
    startWorker();
    m_worker->setTransferData(image);
    std::int32_t length = -1;
    QCOMPARE(m_worker->StartChangedWrite(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    QCOMPARE(length, image.size());
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 0);
    QCOMPARE(frameLetters(m_link->writes()), frames);
    const BootLoader::BlockCounts counts = m_worker->blockCounts();
    const int blocks = (int(image.size()) + 127) / 128;
    QCOMPARE(counts.written, written);
    QCOMPARE(counts.alreadyRight, blocks - written);
    // The device's bytes as a read of them gives, whole blocks.
    QCOMPARE(m_worker->transferData(), m_memory->mid(base, 128 * blocks));
    QCOMPARE(m_memory->mid(base, image.size()), image);
}

// The first reply that is not one acknowledgement alone ends the fast rule, and the worker
// says so once; the block is sent again and the run goes on.
void TestTarmSer::fastFallbackIsPublishedOnce()
{
    int writes = 0;
    auto memory = m_memory;
    m_link->setResponder([&writes, memory](const QByteArray &frame) -> QList<ScriptedLink::Piece> {
        if (frameCommand(frame) == "02" && ++writes == 2)
            return {{ScriptedLink::nak(), 20}};
        return device(memory)(frame);
    });
    startWorker();
    m_worker->setWriteMode({true});
    const QByteArray image = testPattern(4 * 128, 8);
    m_worker->setTransferData(image);
    std::int32_t length = 0;
    QVERIFY(!m_worker->fastFallback(nullptr));
    QCOMPARE(m_worker->StartProgramWrite(BootLoader::ProjectRegion, length), BootLoader::kStarted);
    QVERIFY(waitIdle());
    QCOMPARE(m_worker->transferFailed(), 0);
    BootLoader::FastFallback fallback;
    QVERIFY(m_worker->fastFallback(&fallback));
    QCOMPARE(fallback.address, MemoryMap::kProjectSpan.first + 128);
    QCOMPARE(fallback.reply, ScriptedLink::nak());
    const std::vector<BootLoader::Retry> retries = m_worker->takeRetries();
    QCOMPARE(retries.size(), std::size_t(1));
    QCOMPARE(retries[0].attempt, 1);
    QCOMPARE(retries[0].problem, BootLoader::ReplyProblem::NotAcknowledged);
    QCOMPARE(frameLetters(m_link->writes()), QByteArray("WWWWW"));
    QCOMPARE(m_memory->mid(MemoryMap::kProjectSpan.first, image.size()), image);
}

// Supplies a main() with a QCoreApplication, enough for the event loop behind QTest::qWait() and
// needing no display. The moc output is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestTarmSer)
#include "tst_tarm_ser.moc"
