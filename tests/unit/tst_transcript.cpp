// One whole update, FW FR PW PR, of a small firmware image and a parameter image through the
// real worker and its session, on a scripted device: every frame sent and every reply is
// compared with the committed transcript in data/update_transcript.txt, so that any change
// of the protocol shows in review as a change of that file. The same update with --fast and
// --changed-only, on a device that already holds the firmware's first block, is compared
// with data/update_transcript_fast.txt, each line after its virtual time (the fast rule has
// no quiet wait after an acknowledgement). To write them anew after a change that is meant:
// GATEWAY_WRITE_TRANSCRIPT=1 unit_transcript.

#include "ScriptedLink.h"
#include "TestFiles.h"
#include "bootloader/FrameProtocol.h"
#include "bootloader/Tarm_SER.h"
#include "update/HeadlessHost.h"
#include "update/UpdateSequence.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

const QString kDataDir = QStringLiteral(GATEWAY_SOURCE_DIR "/tests/unit/data/");

// The sequence's fixed pauses cost nothing here: the transcript is about the frames.
class QuickHost final : public HeadlessHost
{
public:
    using HeadlessHost::HeadlessHost;
    void block(int) override {}
};

// A device that stores what is written and answers reads from its memory (erased: FF).
ScriptedLink::Responder device(const std::shared_ptr<QByteArray> &memory)
{
    return [memory](const QByteArray &frame) -> QList<ScriptedLink::Piece> {
        const quint32 address = frame.mid(2, 6).toUInt(nullptr, 16);
        if (frame.mid(8, 2) == "03")
            return {{ScriptedLink::dataReply(memory->mid(address, 128)), 0}};
        memory->replace(address, 128, QByteArray::fromHex(frame.mid(14, 256)));
        return {{ScriptedLink::ack(), 0}};
    };
}

} // namespace

class TestTranscript : public QObject
{
    Q_OBJECT
private slots:
    void wholeUpdate_data();
    void wholeUpdate();
};

void TestTranscript::wholeUpdate_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("faster"); // --fast --changed-only, a timed transcript
    QTest::newRow("standard") << QStringLiteral("update_transcript.txt") << false;
    QTest::newRow("fast, only what differs")
        << QStringLiteral("update_transcript_fast.txt") << true;
}

void TestTranscript::wholeUpdate()
{
    QFETCH(QString, file);
    QFETCH(bool, faster);
    const QString kTranscript = kDataDir + file;
    QTemporaryDir dir;
    const QString firmwarePath = dir.filePath(QStringLiteral("sim52813.sim"));
    const QString projectFolder = dir.path() + QLatin1Char('/');
    const QByteArray firmware = testPattern(300, 5); // three blocks, the last one padded
    const QByteArray bank = QByteArray::fromHex("05020a00201000000001");
    QVERIFY(writeFile(firmwarePath, firmware));
    QVERIFY(writeFile(projectFolder + QStringLiteral("bank.bin"), bank));

    auto link = std::make_shared<ScriptedLink>();
    auto memory = std::make_shared<QByteArray>(0x40000, '\xFF');
    memory->replace(MemoryMap::kProtectionAddress, 4, QByteArray(4, '\0'));
    if (faster)
        memory->replace(MemoryMap::kFirmwareSpan.first, 128, firmware.left(128));
    link->setResponder(device(memory));
    QuickHost host([link](const QString &portName) -> std::unique_ptr<BootWorker> {
        auto worker = std::make_unique<Tarm_SER>(ScriptedLink::factory(link));
        worker->PortName = portName;
        worker->Start();
        return worker;
    });
    UpdateRequest request = parseUpdateParameters(
        {QStringLiteral("COM3"), QStringLiteral("FW"), QStringLiteral("FR"), QStringLiteral("PW"),
         QStringLiteral("PR"), firmwarePath, projectFolder});
    request.fastAcknowledgement = request.changedOnly = faster;
    UpdateSequence sequence(host, request);
    host.setSequence(&sequence);
    sequence.RunAutoUpdate();
    QCOMPARE(host.lines(), (QStringList{"OK", "OK", "OK"}));
    QCOMPARE(sequence.exitCode(), 0);

    const QStringList lines = faster ? link->timedTranscript() : link->transcript();
    const QString got = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    if (qEnvironmentVariableIsSet("GATEWAY_WRITE_TRANSCRIPT"))
        QVERIFY(writeFile(kTranscript, got.toLatin1()));
    // Line ends as a checkout may have made them.
    const QString committed = QString::fromLatin1(readAll(kTranscript)).remove(QLatin1Char('\r'));
    QVERIFY2(!committed.isEmpty(), qPrintable(kTranscript));
    const QStringList want = committed.split(QLatin1Char('\n'));
    const QStringList have = got.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < std::min(want.size(), have.size()); ++i)
        QVERIFY2(have[i] == want[i],
                 qPrintable(QStringLiteral("line %1:\n  committed %2\n  sent      %3")
                                .arg(i + 1)
                                .arg(want[i], have[i])));
    QCOMPARE(have.size(), want.size());
}

QTEST_MAIN(TestTranscript)
#include "tst_transcript.moc"
