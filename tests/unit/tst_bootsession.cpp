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

QTEST_GUILESS_MAIN(TestBootSession)
#include "tst_bootsession.moc"
