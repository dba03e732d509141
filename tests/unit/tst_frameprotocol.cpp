/*
 * Checks the text frames sent to the bootloader and the decoding of its replies, as plain
 * functions on memory buffers with no device attached. A function ending in _data fills a table,
 * and Qt Test runs the function of the same name once per row. Expected frames are spelled out
 * character by character, while the data replies are built by block128 and checksumOf, which
 * compute the checksum a second time without calling the code under test. The tests share no
 * state, so their order does not matter.
 */
#include "bootloader/FrameProtocol.h"

#include <QtTest>

#include <array>

namespace Frame = FrameProtocol;

class TestFrameProtocol : public QObject
{
    Q_OBJECT
private slots:
    void commandFrame_data();
    void commandFrame();
    void writeFrameOfTheParameterImage();
    void acknowledgement_data();
    void acknowledgement();
    void dataReply_data();
    void dataReply();
    void overlongReplyStaysInsideTheBlock();
};

void TestFrameProtocol::commandFrame_data()
{
    // Qt Test checks the type of a streamed value against its column at run time, so the rows wrap
    // their literals in quint32 and QByteArray; a bare number would arrive as int and a bare
    // string as QString.
    QTest::addColumn<quint32>("address");
    QTest::addColumn<QByteArray>("expected");

    // Each expected frame is 14 hexadecimal characters and a CR. Address 0x04000 stands at the end
    // of the first eight, 00004000; then comes 03, where the write frame below has 02, and the
    // length 0x80 as 0080.
    QTest::newRow("first firmware block") << quint32(0x04000) << QByteArray("00004000030080\r");
    QTest::newRow("protection block") << quint32(0x3F000) << QByteArray("0003F000030080\r");
    QTest::newRow("last firmware block") << quint32(0x23F80) << QByteArray("00023F80030080\r");
}

void TestFrameProtocol::commandFrame()
{
    QFETCH(quint32, address);
    QFETCH(QByteArray, expected);
    std::array<char, Frame::kFrameBufferSize> buffer{};
    const std::size_t size = Frame::buildCommandFrame(buffer.data(), Frame::kProgramMemory, address,
                                                      Frame::kReadBlock, 0x80);
    QCOMPARE(size, Frame::kCommandFrameLength);
    QCOMPARE(QByteArray(buffer.data(), static_cast<qsizetype>(size)), expected);
}

void TestFrameProtocol::writeFrameOfTheParameterImage()
{
    // Ten bytes are given and the remaining 118 are zero, which makes the 236 zero digits in the
    // expected text.
    std::array<std::uint8_t, Frame::kBlockSize> block{0x04, 0x00, 0x00, 0x00, 0x14,
                                                      0x0A, 0x14, 0x14, 0x0A, 0x02};
    std::array<char, Frame::kFrameBufferSize> buffer{};
    const std::size_t size =
        Frame::buildWriteFrame(buffer.data(), Frame::kProgramMemory, MemoryMap::kProjectSpan.first,
                               Frame::kWriteBlock, Frame::kBlockSize, block.data());
    // 14 characters of head, 256 for the 128 data bytes, 2 for the checksum and 1 for the CR make
    // 273.
    QCOMPARE(size, std::size_t{273});
    // The checksum 12 is the XOR of the data bytes alone: 04^14=10, ^0A=1A, ^14=0E, ^14=1A,
    // ^0A=10, ^02=12. The head takes no part in it.
    const QByteArray expected = "00024000020080"
                                "04000000140A14140A02" +
                                QByteArray(236, '0') +
                                "12"
                                "\r";
    QCOMPARE(QByteArray(buffer.data(), static_cast<qsizetype>(size)), expected);
}

void TestFrameProtocol::acknowledgement_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");

    // The mark O.K. counts at offset 3 and nowhere else, so the shortest accepted reply has seven
    // characters. The refused rows move the mark, cut it or change its case one at a time.
    QTest::newRow("mark at offset 3") << QByteArray("xxxO.K.") << true;
    QTest::newRow("anything after the mark") << QByteArray("02 O.K.\r\nmore") << true;
    QTest::newRow("mark at the start") << QByteArray("O.K.xxx") << false;
    QTest::newRow("one character short") << QByteArray("xxO.K.") << false;
    QTest::newRow("mark cut off") << QByteArray("xxxO.K") << false;
    QTest::newRow("lower case") << QByteArray("xxxo.k.") << false;
    QTest::newRow("refusal") << QByteArray("02 NAK.") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestFrameProtocol::acknowledgement()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QCOMPARE(Frame::isAcknowledgement(reply.constData(), static_cast<std::size_t>(reply.size())),
             accepted);
}

static QByteArray block128()
{
    QByteArray block(128, '\0');
    // Seven is odd, so the 128 values modulo 256 are all different and a swapped or shifted byte
    // shows in the comparison. The block starts A5, AC, B3.
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + 0xA5);
    return block;
}

static QByteArray checksumOf(const QByteArray &block)
{
    quint8 sum = 0;
    for (char c : block)
        sum ^= static_cast<quint8>(c);
    // number() writes lower case without leading zeros, so a sum of 5 needs the padding to become
    // 05.
    return QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
}

void TestFrameProtocol::dataReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("checksumMatches");
    QTest::addColumn<int>("byteCount");
    QTest::addColumn<bool>("complete"); // taken by the worker as a block

    const QByteArray block = block128();
    const QByteArray digits = block.toHex().toUpper();
    const QByteArray sum = checksumOf(block);

    QTest::newRow("complete reply") << digits + sum << true << 128 << true;
    QTest::newRow("checksum in lower case") << digits + sum.toLower() << true << 128 << true;
    // The XOR of the first 127 bytes differs from the right one by the last byte, 0x1E, so the
    // digits are valid but the value is wrong.
    QTest::newRow("checksum off") << digits + checksumOf(block.left(127)) << false << 128 << false;
    QTest::newRow("checksum not hexadecimal") << digits + "G0" << false << 128 << false;
    QTest::newRow("trailing CR LF is no checksum") << digits + sum + "\r\n" << true << 128 << true;
    QTest::newRow("separators are skipped")
        << digits.left(100) + " :-" + digits.mid(100) + sum << true << 128 << true;

    // Lower-case data digits are skipped, not decoded: fewer bytes.
    QByteArray lower = digits;
    const int letter = lower.indexOf('A');
    // Guards the write below, since indexOf gives -1 when there is no letter. Here the first byte
    // A5 puts the letter at index 0.
    QVERIFY(letter >= 0);
    lower[letter] = 'a';
    // With one digit skipped 255 data digits are left, which pair up to 127 bytes. The pairs after
    // it are shifted by a digit, so the checksum fails too.
    QTest::newRow("lower-case data digit") << lower + sum << false << 127 << false;
    const QByteArray allLower = digits.toLower();
    int letters = 0;
    for (char c : allLower)
        letters += (c >= 'a' && c <= 'f') ? 1 : 0;
    QTest::newRow("lower-case data digits")
        << allLower + sum << false << (digits.size() - letters) / 2 << false;

    // A short block whose checksum is right is still not a block.
    const QByteArray half = block.left(64);
    QTest::newRow("right checksum, half a block")
        << half.toHex().toUpper() + checksumOf(half) << true << 64 << false;

    QTest::newRow("empty") << QByteArray() << false << 0 << false;
    // The XOR over no bytes is 0, so 00 is a right checksum for empty data; the byte count is what
    // keeps this from being a block.
    QTest::newRow("checksum only") << QByteArray("00") << true << 0 << false;
}

void TestFrameProtocol::dataReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, checksumMatches);
    QFETCH(int, byteCount);
    QFETCH(bool, complete);

    std::array<std::uint8_t, Frame::kBlockSize> block{};
    const Frame::DecodedReply decoded = Frame::decodeDataReply(
        reply.constData(), static_cast<std::size_t>(reply.size()), block.data(), block.size());
    QCOMPARE(decoded.checksumMatches, checksumMatches);
    QCOMPARE(decoded.byteCount, static_cast<std::size_t>(byteCount));
    QVERIFY(!decoded.overflow);
    QCOMPARE(Frame::isCompleteBlock(decoded), complete);
    if (complete) {
        const QByteArray got(reinterpret_cast<const char *>(block.data()), 128);
        QCOMPARE(got, block128());
    }
}

void TestFrameProtocol::overlongReplyStaysInsideTheBlock()
{
    // 321 characters, as many as the worker takes: 159 bytes with a right checksum.
    QByteArray data(159, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i);
    const QByteArray reply = data.toHex().toUpper() + checksumOf(data) + "X";
    QCOMPARE(reply.size(), 321);

    // The 16 extra bytes are a guard zone behind the capacity passed to the decoder. The data runs
    // from 0 to 158, so none of it equals the fill value 0xEE and a stray write would show.
    std::array<std::uint8_t, Frame::kBlockSize + 16> buffer{};
    buffer.fill(0xEE);
    // The length leaves out the final X, so the decoder gets 318 data digits and 2 checksum
    // digits.
    const Frame::DecodedReply decoded =
        Frame::decodeDataReply(reply.constData(), static_cast<std::size_t>(reply.size()) - 1,
                               buffer.data(), Frame::kBlockSize);
    QVERIFY(decoded.checksumMatches);
    QVERIFY(decoded.overflow);
    // The count covers the 31 bytes that did not fit as well, and the checksum is taken over the
    // whole reply; overflow tells the caller that the block holds less than was counted.
    QCOMPARE(decoded.byteCount, std::size_t{159});
    QVERIFY(!Frame::isCompleteBlock(decoded));
    for (std::size_t i = Frame::kBlockSize; i < buffer.size(); ++i)
        QCOMPARE(buffer[i], std::uint8_t{0xEE});
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included after
// it. The guiless main needs no display.
QTEST_GUILESS_MAIN(TestFrameProtocol)
#include "tst_frameprotocol.moc"
