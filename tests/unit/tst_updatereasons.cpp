// The update's reasons as plain functions: what happened in, the words the user reads out.

#include "update/UpdateReasons.h"

#include <QtTest>

using BootLoader::ProtectionReply;
using BootLoader::ReplyProblem;
using BootLoader::TransferProblem;
using UpdateReasons::TransferEnd;
using UpdateReasons::TransferFailure;

// These three declarations make the types known to Qt's meta-type system, because the test tables
// carry them inside a QVariant: addColumn names them as column types and QFETCH takes them out
// again. The macro has to stand at global scope, outside every namespace.
Q_DECLARE_METATYPE(TransferFailure)
Q_DECLARE_METATYPE(ProtectionReply)
Q_DECLARE_METATYPE(ReplyProblem)

namespace
{
// Builds what the rows have in common: port COM3 and block 0x24080, which the expected texts print
// with six hex digits as 0x024080. The refusal, the port's own reason and the count of lost
// replies keep their defaults; a row that needs one of them sets it on its own copy.
TransferFailure failure(TransferEnd end, TransferProblem problem, bool writing)
{
    TransferFailure made;
    made.end = end;
    made.problem = problem;
    made.port = QStringLiteral("COM3");
    made.block = 0x24080;
    made.writing = writing;
    return made;
}
} // namespace

class TestUpdateReasons : public QObject
{
    Q_OBJECT
private slots:
    void transferFailure_data();
    void transferFailure();
    void startFailure_data();
    void startFailure();
    void protectionFailure_data();
    void protectionFailure();
    void replyProblem_data();
    void replyProblem();
    void quotedReply_data();
    void quotedReply();
    void differingBytes_data();
    void differingBytes();
};

void TestUpdateReasons::transferFailure_data()
{
    QTest::addColumn<TransferFailure>("failure");
    QTest::addColumn<QString>("reason");

    TransferFailure refused = failure(TransferEnd::Failed, TransferProblem::Refused, true);
    refused.refusal = "02 NAK.";
    QTest::newRow("refused") << refused
                             << "The boot loader refused block 0x024080: it answered \"02 NAK.\" "
                                "instead of \"O.K.\" (10 attempts). Check that the gateway is in "
                                "its boot loader and that this image is meant for it.";
    // This row and the next differ only in the writing flag. On a write the thing that did not
    // come is an acknowledgement, on a read it is valid data.
    QTest::newRow("no acknowledgement")
        << failure(TransferEnd::Failed, TransferProblem::TooManyAttempts, true)
        << "No acknowledgement for block 0x024080 after 10 attempts. Check the cable and the "
           "gateway's power.";
    QTest::newRow("no valid data")
        << failure(TransferEnd::Failed, TransferProblem::TooManyAttempts, false)
        << "No valid data for block 0x024080 after 10 attempts. Check the cable and the "
           "gateway's power.";
    QTest::newRow("port failed") << failure(TransferEnd::Failed, TransferProblem::PortFailed, false)
                                 << "The port COM3 failed at block 0x024080 (adapter unplugged?).";
    // WriteFailed is given the port's own error text, and the sentence must carry it after the
    // block. PortFailed above is tested without one and names only the port and the block.
    TransferFailure writeFailed = failure(TransferEnd::Failed, TransferProblem::WriteFailed, true);
    writeFailed.portReason = QStringLiteral("Input/output error");
    QTest::newRow("frame not sent")
        << writeFailed
        << "The port COM3 could not send block 0x024080: Input/output error. Check the cable and "
           "the adapter.";
    // A transfer that ran into the time limit has no TransferProblem; its cause is the count of
    // lost replies. With 3 lost on a write the text counts acknowledgements and adds advice, with
    // none lost in the next row it stops after the block.
    TransferFailure lost = failure(TransferEnd::TimedOut, TransferProblem::None, true);
    lost.lostReplies = 3;
    QTest::newRow("time limit, acknowledgements lost")
        << lost
        << "The transfer did not end within 10 minutes (at block 0x024080): 3 acknowledgements of "
           "the boot loader were lost. Check the cable and the gateway's power.";
    QTest::newRow("time limit, nothing lost")
        << failure(TransferEnd::TimedOut, TransferProblem::None, false)
        << "The transfer did not end within 10 minutes (at block 0x024080).";
}

void TestUpdateReasons::transferFailure()
{
    QFETCH(TransferFailure, failure);
    QFETCH(QString, reason);
    // The namespace is needed here: inside the class the bare name would find this slot, which
    // takes no argument.
    QCOMPARE(UpdateReasons::transferFailure(failure), reason);
}

void TestUpdateReasons::startFailure_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("region");
    QTest::addColumn<bool>("writing");
    QTest::addColumn<QString>("reason");
    // The size 16385 is passed in by the test, the limit 16384 is chosen by region 1, the project.
    // This is the one text with the file name and the size in it; the other rows pass them too and
    // must not show them.
    QTest::newRow("too long") << BootLoader::kFileTooLong << 1 << true
                              << "Image larger than the project region (16385 > 16384 bytes): "
                                 "bank.bin";
    QTest::newRow("busy") << BootLoader::kBusy << 0 << true
                          << "The boot-loader worker was still busy; nothing was started.";
    QTest::newRow("bad region") << BootLoader::kBadRegion << 0 << false
                                << "The firmware transfer could not be started (result -4).";
    // A result without a sentence of its own still names the region and the bare number, so the
    // user has something to report.
    QTest::newRow("unknown result")
        << -9 << 1 << true << "The project transfer could not be started (result -9).";
}

void TestUpdateReasons::startFailure()
{
    QFETCH(int, result);
    QFETCH(int, region);
    QFETCH(bool, writing);
    QFETCH(QString, reason);
    QCOMPARE(UpdateReasons::startFailure(result, static_cast<std::uint8_t>(region),
                                         QStringLiteral("bank.bin"), 16385, writing),
             reason);
}

void TestUpdateReasons::protectionFailure_data()
{
    QTest::addColumn<ProtectionReply>("reply");
    QTest::addColumn<QString>("begins");
    QTest::newRow("no reply") << ProtectionReply::NoReply
                              << "No answer from the boot loader on COM3 within 0.5 s";
    // Pending stands for a worker whose read had not ended when the wait was given up, hence 3 s
    // here against 0.5 s for a reply that did not come.
    QTest::newRow("worker did not end")
        << ProtectionReply::Pending << "No answer from the boot loader on COM3 within 3 s";
    QTest::newRow("garbled") << ProtectionReply::BadReply
                             << "No valid answer from the boot loader on COM3: its reply to the "
                                "protection read was garbled.";
    QTest::newRow("in part") << ProtectionReply::Incomplete
                             << "The boot loader on COM3 answered the protection read only in "
                                "part: the rest of its reply did not come within 0.5 s";
}

void TestUpdateReasons::protectionFailure()
{
    QFETCH(ProtectionReply, reply);
    QFETCH(QString, begins);
    const QString reason = UpdateReasons::protectionFailure(reply, QStringLiteral("COM3"));
    // Only the two ends are fixed: the beginning names the cause, the last sentence says that
    // nothing was written. The words between them can change without breaking a row.
    QVERIFY2(reason.startsWith(begins), qPrintable(reason));
    QVERIFY2(reason.endsWith(QLatin1String("Nothing was written.")), qPrintable(reason));
}

void TestUpdateReasons::replyProblem_data()
{
    QTest::addColumn<ReplyProblem>("problem");
    QTest::addColumn<QString>("text");
    // These phrases also end the log's retry lines, as in "attempt 1 of 10 failed: no reply", so
    // they start in lower case and have no full stop.
    QTest::newRow("no reply") << ReplyProblem::NoReply << "no reply";
    QTest::newRow("incomplete") << ReplyProblem::Incomplete << "incomplete reply";
    QTest::newRow("bad") << ReplyProblem::BadReply
                         << "reply with a wrong checksum or not one whole block";
    QTest::newRow("refused") << ReplyProblem::NotAcknowledged << "reply without \"O.K.\"";
    QTest::newRow("port") << ReplyProblem::PortFailed << "the port failed";
    QTest::newRow("not sent") << ReplyProblem::WriteFailed << "the port refused to send the frame";
}

void TestUpdateReasons::replyProblem()
{
    QFETCH(ReplyProblem, problem);
    QFETCH(QString, text);
    QCOMPARE(UpdateReasons::replyProblem(problem), text);
}

void TestUpdateReasons::quotedReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << QByteArray(">> ERR.") << "\">> ERR.\"";
    // A quoted reply stays on one line and shows bytes that cannot be printed: CR, LF, the byte 01
    // and the double quote each come back as an escape.
    QTest::newRow("line end and control byte")
        << QByteArray("NAK\r\n\x01\"") << "\"NAK\\r\\n\\x01\\\"\"";
    // Of the 60 bytes the first 40 are kept, and the three dots stand inside the closing quotation
    // mark.
    QTest::newRow("long, cut") << QByteArray(60, 'E') << "\"" + QString(40, u'E') + "...\"";
    QTest::newRow("empty") << QByteArray() << "\"\"";
}

void TestUpdateReasons::quotedReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, quoted);
    QCOMPARE(UpdateReasons::quotedReply(reply), quoted);
}

void TestUpdateReasons::differingBytes_data()
{
    QTest::addColumn<qint64>("differing");
    QTest::addColumn<QString>("verifyFailed");
    QTest::addColumn<QString>("notKept");
    // The address is the start of the region plus the offset of the first difference: 0x004000 +
    // 0x10 = 0x004010. Both sentences take the count in the same form, with the singular for
    // exactly one byte.
    QTest::newRow("one") << qint64(1)
                         << "Verify failed at 0x004010: device 55, file 54 (1 byte differs)."
                         << "Verify failed at 0x004010 (1 byte differs); the read-back could "
                            "not be kept: disk full";
    QTest::newRow("several") << qint64(300)
                             << "Verify failed at 0x004010: device 55, file 54 (300 bytes "
                                "differ)."
                             << "Verify failed at 0x004010 (300 bytes differ); the read-back "
                                "could not be kept: disk full";
}

// A count agrees with its noun.
void TestUpdateReasons::differingBytes()
{
    QFETCH(qint64, differing);
    QFETCH(QString, verifyFailed);
    QFETCH(QString, notKept);
    // Filled by hand, so no file or device takes part: a read-back that could be opened and whose
    // first difference, at offset 0x10, is 55 where the file has 54.
    ReadBackComparison comparison;
    comparison.opened = true;
    comparison.firstDifference = 0x10;
    comparison.deviceByte = 0x55;
    comparison.fileByte = 0x54;
    comparison.differing = differing;
    QCOMPARE(UpdateReasons::verifyFailed(BootLoader::FirmwareRegion, comparison, QString()),
             verifyFailed);
    QCOMPARE(UpdateReasons::readBackNotKept(BootLoader::FirmwareRegion, comparison,
                                            QStringLiteral("disk full")),
             notKept);
}

// The guiless main creates a QCoreApplication only, so the test runs without a display. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestUpdateReasons)
#include "tst_updatereasons.moc"
