// The exchange with the boot loader on its own, without the worker's thread: one frame out,
// its one reply in, on a scripted link in virtual time.

#include "ScriptedLink.h"
#include "TestFiles.h"
#include "bootloader/BootSession.h"

#include <QtTest>

using BootLoader::ReplyProblem;
using Pieces = QList<ScriptedLink::Piece>;

Q_DECLARE_METATYPE(ReplyProblem)
Q_DECLARE_METATYPE(ScriptedLink::WriteFault)

namespace
{
constexpr quint32 kAddress = 0x24080;
const QByteArray kBlock = testPattern(128, 9);
} // namespace

class TestBootSession : public QObject
{
    Q_OBJECT
private slots:
    void exchange_data();
    void exchange();
    void closedLinkSendsNothing();
    void staleInputIsDiscarded();
    void fastAcknowledgement_data();
    void fastAcknowledgement();
    void fastRuleFallsBackForGood();
    void brokenDataReplyAfterAFastAcknowledgement();
};

void TestBootSession::exchange_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addColumn<Pieces>("reply");
    QTest::addColumn<ScriptedLink::WriteFault>("fault");
    QTest::addColumn<bool>("result");
    QTest::addColumn<ReplyProblem>("problem");
    QTest::addColumn<int>("maxMs"); // virtual time the exchange may take at most

    using F = ScriptedLink::WriteFault;
    const QByteArray good = ScriptedLink::dataReply(kBlock);
    QTest::newRow("read, whole block")
        << false << Pieces{{good, 0}} << F::None << true << ReplyProblem::None << 20;
    QTest::newRow("read, in two pieces")
        << false << Pieces{{good.left(100), 0}, {good.mid(100), 30}} << F::None << true
        << ReplyProblem::None << 60;
    QTest::newRow("read, checksum off")
        << false << Pieces{{ScriptedLink::badChecksumReply(kBlock), 0}} << F::None << false
        << ReplyProblem::BadReply << 20;
    QTest::newRow("read, silence")
        << false << Pieces{} << F::None << false << ReplyProblem::NoReply << 520;
    QTest::newRow("read, half then silence") << false << Pieces{{good.left(100), 0}} << F::None
                                             << false << ReplyProblem::Incomplete << 520;
    QTest::newRow("read, frame refused by the port")
        << false << Pieces{{good, 0}} << F::Refused << false << ReplyProblem::WriteFailed << 0;
    QTest::newRow("read, frame lost on the way")
        << false << Pieces{{good, 0}} << F::Silent << false << ReplyProblem::NoReply << 520;
    QTest::newRow("write, acknowledged")
        << true << Pieces{{ScriptedLink::ack(), 0}} << F::None << true << ReplyProblem::None << 20;
    QTest::newRow("write, refused by the boot loader")
        << true << Pieces{{ScriptedLink::nak(), 0}} << F::None << false
        << ReplyProblem::NotAcknowledged << 20;
    QTest::newRow("write, silence")
        << true << Pieces{} << F::None << false << ReplyProblem::NoReply << 11020;
    // A frame the port did not send is not waited for as if it had gone.
    QTest::newRow("write, frame refused by the port")
        << true << Pieces{{ScriptedLink::ack(), 0}} << F::Refused << false
        << ReplyProblem::WriteFailed << 0;
}

void TestBootSession::exchange()
{
    QFETCH(bool, writing);
    QFETCH(Pieces, reply);
    QFETCH(ScriptedLink::WriteFault, fault);
    QFETCH(bool, result);
    QFETCH(ReplyProblem, problem);
    QFETCH(int, maxMs);

    ScriptedLink link;
    QVERIFY(link.open(QStringLiteral("COM3"), LineSettings{}));
    link.failWrites(fault);
    const QByteArray frame =
        writing ? ScriptedLink::writeFrame(kAddress, kBlock) : ScriptedLink::readFrame(kAddress);
    link.expect(frame, reply);
    BootSession session(link);
    const bool got =
        writing ? session.writeBlock(0, kAddress,
                                     reinterpret_cast<const std::uint8_t *>(kBlock.constData()))
                : session.readBlock(0, kAddress);
    QCOMPARE(got, result);
    QCOMPARE(session.lastProblem(), problem);
    QVERIFY2(link.virtualTimeMs() <= maxMs, qPrintable(QString::number(link.virtualTimeMs())));
    QCOMPARE(session.writeError().isEmpty(), problem != ReplyProblem::WriteFailed);
    if (problem == ReplyProblem::WriteFailed)
        QCOMPARE(session.writeError(), ScriptedLink::kWriteErrorText);
    if (!writing) {
        const QByteArray block(reinterpret_cast<const char *>(session.block()), 128);
        QCOMPARE(block, result ? kBlock
                               : (problem == ReplyProblem::BadReply ? kBlock : QByteArray(128, 0)));
    } else if (problem == ReplyProblem::NotAcknowledged) {
        QCOMPARE(session.lastReply(), ScriptedLink::nak());
    }
    // A frame that did not go out is not on the line.
    QCOMPARE(link.writes(), fault == ScriptedLink::WriteFault::None ? QList<QByteArray>{frame}
                                                                    : QList<QByteArray>{});
    QVERIFY2(link.mismatches().isEmpty(), qPrintable(link.mismatches().join(u'\n')));
}

void TestBootSession::closedLinkSendsNothing()
{
    ScriptedLink link;
    BootSession session(link);
    QVERIFY(!session.readBlock(0, kAddress));
    QCOMPARE(session.lastProblem(), ReplyProblem::PortFailed);
    QVERIFY(link.writes().isEmpty());
}

// Characters that come after an exchange has ended (a late tail, line noise) are never
// taken for the next frame's reply: each frame goes out on an empty input queue.
void TestBootSession::staleInputIsDiscarded()
{
    ScriptedLink link;
    QVERIFY(link.open(QStringLiteral("COM3"), LineSettings{}));
    const QByteArray other = testPattern(128, 11);
    link.expect(ScriptedLink::readFrame(kAddress),
                Pieces{{ScriptedLink::dataReply(kBlock), 0}, {QByteArray("7E7E"), 600}});
    link.expect(ScriptedLink::readFrame(kAddress + 128), ScriptedLink::dataReply(other));
    BootSession session(link);
    QVERIFY(session.readBlock(0, kAddress));
    link.waitForInput(1000); // the late tail arrives while nobody waits
    QVERIFY(link.bytesWaiting() > 0);
    QVERIFY(session.readBlock(0, kAddress + 128));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(session.block()), 128), other);
}

// The fast rule on a write whose reply is scripted, after an optional first write that was
// acknowledged at once after earlierAckMs (so that the lost-acknowledgement wait is measured).
void TestBootSession::fastAcknowledgement_data()
{
    QTest::addColumn<int>("earlierAckMs"); // -1: no earlier acknowledgement
    QTest::addColumn<Pieces>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<ReplyProblem>("problem");
    QTest::addColumn<QByteArray>("fallback"); // the reply that ended the fast rule; "-": none
    QTest::addColumn<int>("ms");              // virtual time of the exchange

    const QByteArray ack = ScriptedLink::ack();
    const QByteArray none = "-";
    // Taken when whole: no 10 ms of quiet after it.
    QTest::newRow("whole") << -1 << Pieces{{ack, 0}} << true << ReplyProblem::None << none << 0;
    QTest::newRow("whole, after the line time")
        << -1 << Pieces{{ack, 25}} << true << ReplyProblem::None << none << 25;
    QTest::newRow("split, whole at the second piece")
        << -1 << Pieces{{ack.left(4), 20}, {ack.mid(4), 40}} << true << ReplyProblem::None << none
        << 40;
    // Anything but one acknowledgement alone: the standard rule takes the rest of the reply
    // and judges it; the fast rule is off from here.
    QTest::newRow("trailer with it")
        << -1 << Pieces{{ack + "\r\n", 0}} << true << ReplyProblem::None << ack + "\r\n"
        << 10;
    QTest::newRow("split, other characters after it")
        << -1 << Pieces{{ack.left(4), 0}, {ack.mid(4) + "XY", 20}} << true << ReplyProblem::None
        << ack + "XY" << 30;
    QTest::newRow("other characters before it")
        << -1 << Pieces{{"\r\n" + ack, 0}} << false << ReplyProblem::NotAcknowledged << "\r\n" + ack
        << 10;
    QTest::newRow("refusal") << -1 << Pieces{{ScriptedLink::nak(), 0}} << false
                             << ReplyProblem::NotAcknowledged << ScriptedLink::nak() << 10;
    QTest::newRow("refusal, its tail late")
        << -1 << Pieces{{ScriptedLink::nak(), 0}, {"XX", 5}} << false
        << ReplyProblem::NotAcknowledged << ScriptedLink::nak() << 15;
    // Lost: the fast rule stays; the wait is the standard one until an acknowledgement has
    // been seen, then four times the slowest, at least 100 ms, at most the standard wait.
    QTest::newRow("lost, none seen yet")
        << -1 << Pieces{} << false << ReplyProblem::NoReply << none << 11000;
    QTest::newRow("lost, after one of 30 ms")
        << 30 << Pieces{} << false << ReplyProblem::NoReply << none << 120;
    QTest::newRow("lost, after one of 10 ms")
        << 10 << Pieces{} << false << ReplyProblem::NoReply << none << 100;
    QTest::newRow("lost, after a slow one")
        << 4000 << Pieces{} << false << ReplyProblem::NoReply << none << 11000;
    QTest::newRow("slow, after a quick one")
        << 30 << Pieces{{ack, 110}} << true << ReplyProblem::None << none << 110;
    QTest::newRow("part of one, the rest never comes")
        << 30 << Pieces{{ack.left(3), 0}} << false << ReplyProblem::Incomplete << ack.left(3)
        << 120;
}

void TestBootSession::fastAcknowledgement()
{
    QFETCH(int, earlierAckMs);
    QFETCH(Pieces, reply);
    QFETCH(bool, result);
    QFETCH(ReplyProblem, problem);
    QFETCH(QByteArray, fallback);
    QFETCH(int, ms);

    ScriptedLink link;
    QVERIFY(link.open(QStringLiteral("COM3"), LineSettings{}));
    const auto *data = reinterpret_cast<const std::uint8_t *>(kBlock.constData());
    BootSession session(link);
    session.setFastAcknowledgement(true);
    if (earlierAckMs >= 0) {
        link.expect(ScriptedLink::writeFrame(kAddress - 128, kBlock),
                    Pieces{{ScriptedLink::ack(), earlierAckMs}});
        QVERIFY(session.writeBlock(0, kAddress - 128, data));
        QCOMPARE(session.slowestAcknowledgementMs(), earlierAckMs);
    }
    link.expect(ScriptedLink::writeFrame(kAddress, kBlock), reply);
    const qint64 begin = link.virtualTimeMs();
    QCOMPARE(session.writeBlock(0, kAddress, data), result);
    QCOMPARE(session.lastProblem(), problem);
    QCOMPARE(link.virtualTimeMs() - begin, qint64(ms));
    QCOMPARE(session.fellBack(), fallback != "-");
    QCOMPARE(session.fastAcknowledgement(), fallback == "-");
    if (session.fellBack()) {
        QCOMPARE(session.fastFallback().address, kAddress);
        QCOMPARE(session.fastFallback().reply, fallback);
    }
    QVERIFY2(link.mismatches().isEmpty(), qPrintable(link.mismatches().join(u'\n')));
}

// Once fallen back, every later acknowledgement waits for its quiet time and a lost one for
// the whole standard wait; a trailer that comes after the fast rule took an acknowledgement
// is seen when the next frame goes.
void TestBootSession::fastRuleFallsBackForGood()
{
    ScriptedLink link;
    QVERIFY(link.open(QStringLiteral("COM3"), LineSettings{}));
    const auto *data = reinterpret_cast<const std::uint8_t *>(kBlock.constData());
    BootSession session(link);
    session.setFastAcknowledgement(true);
    link.expect(ScriptedLink::writeFrame(kAddress, kBlock),
                Pieces{{ScriptedLink::ack(), 20}, {"\r\n", 25}});
    link.expect(ScriptedLink::writeFrame(kAddress + 128, kBlock),
                Pieces{{ScriptedLink::ack(), 20}});
    link.expect(ScriptedLink::writeFrame(kAddress + 256, kBlock), Pieces{});
    QVERIFY(session.writeBlock(0, kAddress, data));
    QVERIFY(!session.fellBack());
    link.waitForInput(50); // the trailer arrives while nobody waits
    qint64 begin = link.virtualTimeMs();
    QVERIFY(session.writeBlock(0, kAddress + 128, data));
    QVERIFY(session.fellBack());
    QCOMPARE(session.fastFallback().address, kAddress);
    QCOMPARE(session.fastFallback().reply, QByteArray("\r\n"));
    QCOMPARE(link.virtualTimeMs() - begin, 30); // 20, then the quiet wait
    begin = link.virtualTimeMs();
    QVERIFY(!session.writeBlock(0, kAddress + 256, data));
    QCOMPARE(link.virtualTimeMs() - begin, BootSession::kAckGiveUpMs);
    QCOMPARE(session.lostAcknowledgementLimitMs(), BootSession::kAckGiveUpMs);
}

// A trailer that arrives after the next frame has gone out lands in its reply; a read then
// comes broken, which ends the fast rule too (the block is read again).
void TestBootSession::brokenDataReplyAfterAFastAcknowledgement()
{
    ScriptedLink link;
    QVERIFY(link.open(QStringLiteral("COM3"), LineSettings{}));
    BootSession session(link);
    session.setFastAcknowledgement(true);
    link.expect(ScriptedLink::writeFrame(kAddress, kBlock),
                Pieces{{ScriptedLink::ack(), 20}, {"\r\n", 25}});
    const QByteArray reply = ScriptedLink::dataReply(kBlock);
    // 258 characters wait, the trailer's two among them, before the checksum has come.
    link.expect(ScriptedLink::readFrame(kAddress),
                Pieces{{reply.left(200), 10}, {reply.mid(200, 56), 20}, {reply.mid(256), 30}});
    QVERIFY(session.writeBlock(0, kAddress,
                               reinterpret_cast<const std::uint8_t *>(kBlock.constData())));
    QVERIFY(!session.readBlock(0, kAddress));
    QCOMPARE(session.lastProblem(), ReplyProblem::BadReply);
    QVERIFY(session.fellBack());
    QCOMPARE(session.fastFallback().address, kAddress);
}

QTEST_GUILESS_MAIN(TestBootSession)
#include "tst_bootsession.moc"
