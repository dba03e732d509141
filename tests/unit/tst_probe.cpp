/*
 * Runs probeLink and probeDevice against a ScriptedLink, which plays prepared replies and records
 * what was opened and written. probeLink works on a link the test has already opened, while
 * probeDevice opens the link itself and must leave it closed. The tests compare the outcome, the
 * protection word, the reason and the frames sent. Waits are measured on the link's virtual clock,
 * not in real time, so the time bounds can be tight.
 */
#include "ScriptedLink.h"
#include "bootloader/FrameProtocol.h"
#include "probe/DeviceProbe.h"

#include <QtTest>

#include <atomic>

namespace Frame = FrameProtocol;
using Outcome = ProbeResult::Outcome;
using namespace std::chrono_literals;

// Lets the outcome be a column of the data tables, which QFETCH reads back by type.
Q_DECLARE_METATYPE(ProbeResult::Outcome)

namespace
{

const QString kPort = QStringLiteral("/dev/ttyTEST7");

// Builds a full block with the word in its first four bytes, highest byte first, and zeros after
// it: 0x12345678 becomes 12 34 56 78. Each cast keeps only the low eight bits of its shift.
QByteArray protectionBlock(quint32 word)
{
    QByteArray block(static_cast<int>(Frame::kBlockSize), '\0');
    block[0] = static_cast<char>(word >> 24);
    block[1] = static_cast<char>(word >> 16);
    block[2] = static_cast<char>(word >> 8);
    block[3] = static_cast<char>(word);
    return block;
}

// The one request a probe may send. The tests use it both to script the link and to check what was
// written.
QByteArray readFrame()
{
    return ScriptedLink::readFrame(MemoryMap::kProtectionAddress);
}

} // namespace

class TestProbe : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void cancelWhileWaiting();
    void cancelBeforeOpen();
    void openSeam_data();
    void openSeam();
    void portVanishes();
    void wrongAnswersToldApart_data();
    void wrongAnswersToldApart();
    void backlogAskedAgain();
};

void TestProbe::replies_data()
{
    QTest::addColumn<QList<ScriptedLink::Piece>>("reply");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<quint32>("word");
    // An upper bound on the virtual clock, to which replies() adds 10 ms: the row with a 25 ms
    // limit may end at 35 ms at the latest.
    QTest::addColumn<qint64>("maxVirtualMs");

    const QByteArray good = ScriptedLink::dataReply(protectionBlock(0x12345678));
    // An answer is watched a little longer for characters that would put it out of step.
    QTest::newRow("answers at once") << QList<ScriptedLink::Piece>{{good, 0}} << 500
                                     << Outcome::Answered << 0x12345678u << qint64{20};
    // The first 100 bytes come well before the rest, so the probe must join the pieces rather than
    // judge the first one alone.
    QTest::newRow("answers in two pieces")
        << QList<ScriptedLink::Piece>{{good.left(100), 5}, {good.mid(100), 120}} << 500
        << Outcome::Answered << 0x12345678u << qint64{220};
    // The bound of 520 ms is above the limit of 500 ms, because the watch that follows an answer
    // may run past it.
    QTest::newRow("answers just inside the limit")
        << QList<ScriptedLink::Piece>{{good, 490}} << 500 << Outcome::Answered << 0x12345678u
        << qint64{520};
    // The reply is due at 700 ms, so the bound of 500 ms shows that the probe does not stay to
    // hear it.
    QTest::newRow("answers after the limit")
        << QList<ScriptedLink::Piece>{{good, 700}} << 500 << Outcome::NoAnswer << 0u << qint64{500};
    QTest::newRow("no answer: waits the limit, no more")
        << QList<ScriptedLink::Piece>{} << 500 << Outcome::NoAnswer << 0u << qint64{500};
    QTest::newRow("short limit") << QList<ScriptedLink::Piece>{} << 25 << Outcome::NoAnswer << 0u
                                 << qint64{25};
    QTest::newRow("part of a reply") << QList<ScriptedLink::Piece>{{good.left(40), 10}} << 500
                                     << Outcome::NoAnswer << 0u << qint64{500};
    // A whole reply with a wrong checksum ends the probe at once: 20 ms are allowed, not the 500
    // ms of a reply that is merely incomplete.
    QTest::newRow("bad checksum")
        << QList<ScriptedLink::Piece>{{ScriptedLink::badChecksumReply(protectionBlock(1)), 0}}
        << 500 << Outcome::NoAnswer << 0u << qint64{20};
    QTest::newRow("acknowledgement instead of data")
        << QList<ScriptedLink::Piece>{{ScriptedLink::ack(), 0}} << 500 << Outcome::NoAnswer << 0u
        << qint64{500};
}

void TestProbe::replies()
{
    QFETCH(QList<ScriptedLink::Piece>, reply);
    QFETCH(int, limitMs);
    QFETCH(Outcome, outcome);
    QFETCH(quint32, word);
    QFETCH(qint64, maxVirtualMs);

    ScriptedLink link;
    link.expect(readFrame(), reply);
    QVERIFY(link.open(kPort, LineSettings{}));
    const ProbeResult result = probeLink(link, kPort, std::chrono::milliseconds(limitMs), nullptr);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.protectionWord, word);
    // A read frame only, exactly one.
    QCOMPARE(link.writes(), QList<QByteArray>{readFrame()});
    QVERIFY2(link.mismatches().isEmpty(), qPrintable(link.mismatches().join('\n')));
    QVERIFY2(link.virtualTimeMs() <= maxVirtualMs + 10,
             qPrintable(QString::number(link.virtualTimeMs())));
    // An answer carries no reason; any other outcome must name the port, so that a message about
    // several ports can be understood.
    if (outcome == Outcome::Answered) {
        QVERIFY(result.reason.isEmpty());
    } else {
        QVERIFY2(result.reason.contains(kPort), qPrintable(result.reason));
    }
}

void TestProbe::cancelWhileWaiting()
{
    ScriptedLink link;
    std::atomic<bool> cancel{false};
    // The device stays silent; the cancel comes while the probe waits for the reply.
    link.setResponder([&cancel](const QByteArray &) {
        // Raised while the request is being written, so the flag is already set when the probe
        // starts to wait.
        cancel.store(true);
        return QList<ScriptedLink::Piece>{};
    });
    QVERIFY(link.open(kPort, LineSettings{}));
    const ProbeResult result = probeLink(link, kPort, 60s, &cancel);
    QCOMPARE(result.outcome, Outcome::Cancelled);
    // With a limit of 60 s, ending within 10 ms can only be the work of the cancel.
    QVERIFY2(link.virtualTimeMs() <= 10, qPrintable(QString::number(link.virtualTimeMs())));
    QVERIFY(result.reason.contains(kPort));
}

void TestProbe::cancelBeforeOpen()
{
    ScriptedLink link;
    std::atomic<bool> cancel{true};
    const ProbeResult result = probeDevice(link, kPort, kFindReplyLimit, &cancel);
    QCOMPARE(result.outcome, Outcome::Cancelled);
    // An empty name means open was not even tried: a failed open still records the name, as
    // openSeam checks.
    QVERIFY(link.openedName().isEmpty());
    QVERIFY(link.writes().isEmpty());
}

void TestProbe::openSeam_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<bool>("dtrFails");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("opens, answers") << false << false << true << Outcome::Answered;
    QTest::newRow("opens, silent") << false << false << false << Outcome::NoAnswer;
    // This row and the next have a good reply ready, so a probe that went on after the failure
    // would show up as Answered.
    QTest::newRow("cannot open") << true << false << true << Outcome::CannotOpen;
    QTest::newRow("refuses DTR") << false << true << true << Outcome::CannotOpen;
}

void TestProbe::openSeam()
{
    QFETCH(bool, openFails);
    QFETCH(bool, dtrFails);
    QFETCH(bool, answers);
    QFETCH(Outcome, outcome);

    ScriptedLink link;
    link.setOpenFails(openFails);
    link.setDtrFails(dtrFails);
    if (answers)
        link.expect(readFrame(), ScriptedLink::dataReply(protectionBlock(0xCAFE0001)));
    const ProbeResult result = probeDevice(link, kPort, kFindReplyLimit);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(link.openedName(), kPort);
    // Opened as the updater opens it, and closed again in every case.
    QCOMPARE(link.openedSettings().baudRate, LineSettings{}.baudRate);
    QVERIFY(!link.isOpen());
    if (outcome == Outcome::Answered)
        QCOMPARE(result.protectionWord, 0xCAFE0001u);
    else
        QVERIFY2(result.reason.contains(kPort), qPrintable(result.reason));
    // A port that did not open, or that refused DTR, must not be sent anything.
    if (openFails || dtrFails)
        QVERIFY(link.writes().isEmpty());
}

void TestProbe::portVanishes()
{
    ScriptedLink link;
    // Zero writes are allowed, so the link fails at the first request, after a successful open.
    // That is why NoAnswer is expected and not CannotOpen.
    link.failAfterWrites(0);
    QVERIFY(link.open(kPort, LineSettings{}));
    const ProbeResult result = probeLink(link, kPort, kFindReplyLimit);
    QCOMPARE(result.outcome, Outcome::NoAnswer);
    QVERIFY2(result.reason.contains(QStringLiteral("gone away")), qPrintable(result.reason));
}

void TestProbe::wrongAnswersToldApart_data()
{
    QTest::addColumn<QList<ScriptedLink::Piece>>("reply");
    // True when characters came that do not make up a valid reply, false when nothing came at all.
    QTest::addColumn<bool>("wrong");

    const QByteArray good = ScriptedLink::dataReply(protectionBlock(1));
    QTest::newRow("nothing: an empty port") << QList<ScriptedLink::Piece>{} << false;
    QTest::newRow("bad checksum")
        << QList<ScriptedLink::Piece>{{ScriptedLink::badChecksumReply(protectionBlock(1)), 0}}
        << true;
    QTest::newRow("other characters") << QList<ScriptedLink::Piece>{{"Hello?\r\n", 0}} << true;
    // Forty good bytes without the rest still count as a wrong answer, since something on the port
    // did speak.
    QTest::newRow("part of a reply") << QList<ScriptedLink::Piece>{{good.left(40), 10}} << true;
}

// A device that answers, but never as the boot loader should, is not an empty port.
void TestProbe::wrongAnswersToldApart()
{
    QFETCH(QList<ScriptedLink::Piece>, reply);
    QFETCH(bool, wrong);
    ScriptedLink link;
    link.expect(readFrame(), reply);
    QVERIFY(link.open(kPort, LineSettings{}));
    const ProbeResult result = probeLink(link, kPort, 500ms, nullptr);
    QCOMPARE(result.outcome, Outcome::NoAnswer);
    // The outcome is the same in all the rows; only this flag and the wording of the reason tell
    // them apart, and the two must agree.
    QCOMPARE(result.wrongAnswer, wrong);
    QCOMPARE(result.reason.contains("not as the gateway's boot loader"), wrong);
}

// Replies queued while no device listened come at once: the answer is asked for again.
void TestProbe::backlogAskedAgain()
{
    const QByteArray stale = ScriptedLink::dataReply(protectionBlock(0xFFFFFFFFu));
    const QByteArray good = ScriptedLink::dataReply(protectionBlock(0x12345678u));
    ScriptedLink link;
    // Three replies arrive together for one request. Taking the first would give 0xFFFFFFFF, and
    // although the last one is right, the word must come from a fresh request, scripted next.
    link.expect(readFrame(), QList<ScriptedLink::Piece>{{stale + stale + good, 0}});
    link.expect(readFrame(), QList<ScriptedLink::Piece>{{good, 0}});
    QVERIFY(link.open(kPort, LineSettings{}));
    const ProbeResult result = probeLink(link, kPort, 500ms, nullptr);
    QCOMPARE(result.outcome, Outcome::Answered);
    QCOMPARE(result.protectionWord, 0x12345678u);
    // Exactly two requests: the one that met the backlog and the one asked again.
    QCOMPARE(link.writes(), (QList<QByteArray>{readFrame(), readFrame()}));
}

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
