// The core's small words: hexadecimal, time and port texts, the region names, the version.

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "base/PortText.h"
#include "base/TimeText.h"
#include "base/Version.h"

#include <QRegularExpression>
#include <QtTest>

class TestBaseText : public QObject
{
    Q_OBJECT
private slots:
    void hex();
    void isoTime_data();
    void isoTime();
    void durations();
    void names();
};

void TestBaseText::hex()
{
    QCOMPARE(HexText::address(0x4000), QStringLiteral("0x004000"));
    QCOMPARE(HexText::address(0x27FFF), QStringLiteral("0x027FFF"));
    QCOMPARE(HexText::word(0xABC), QStringLiteral("0x00000ABC"));
    QCOMPARE(HexText::word(0x5AA55AA5), QStringLiteral("0x5AA55AA5"));
    QCOMPARE(HexText::word(0xFFFFFFFF), QStringLiteral("0xFFFFFFFF"));
    QCOMPARE(HexText::byte(0x0A), QStringLiteral("0A"));
    QCOMPARE(HexText::byte(0xFF), QStringLiteral("FF"));
    QCOMPARE(HexText::hex(0x3F000, 6), QStringLiteral("0x03F000"));
}

void TestBaseText::isoTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("milliseconds");
    QTest::addColumn<QString>("text");
    const QDate day(2027, 1, 2);
    const QTime moment(13, 5, 0, 123);
    // UTC is written as +00:00, never "Z": one form for every record.
    QTest::newRow("UTC") << QDateTime(day, moment, Qt::UTC) << true
                         << "2027-01-02T13:05:00.123+00:00";
    QTest::newRow("east") << QDateTime(day, moment, Qt::OffsetFromUTC, 3600) << true
                          << "2027-01-02T13:05:00.123+01:00";
    QTest::newRow("west, half hour")
        << QDateTime(day, moment, Qt::OffsetFromUTC, -(5 * 3600 + 1800)) << false
        << "2027-01-02T13:05:00-05:30";
    QTest::newRow("invalid") << QDateTime() << true << "";
}

void TestBaseText::isoTime()
{
    QFETCH(QDateTime, time);
    QFETCH(bool, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(TimeText::isoTime(time, milliseconds), text);
    if (time.isValid()) // read back as the manifest's reader does
        QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs),
                 milliseconds ? time : time.addMSecs(-time.time().msec()));
}

void TestBaseText::durations()
{
    QCOMPARE(TimeText::minutesSeconds(0), QStringLiteral("0:00"));
    QCOMPARE(TimeText::minutesSeconds(7), QStringLiteral("0:07"));
    QCOMPARE(TimeText::minutesSeconds(750), QStringLiteral("12:30"));
    QCOMPARE(TimeText::minutesSeconds(-3), QStringLiteral("0:00"));
    QCOMPARE(TimeText::clock(0), QStringLiteral("0:00:00"));
    QCOMPARE(TimeText::clock(7999), QStringLiteral("0:00:07"));
    QCOMPARE(TimeText::clock(3723000), QStringLiteral("1:02:03"));
    QCOMPARE(TimeText::seconds(5000), QStringLiteral("5"));
    QCOMPARE(TimeText::seconds(2500), QStringLiteral("2.5"));
    QCOMPARE(TimeText::seconds(250), QStringLiteral("0.25"));
}

void TestBaseText::names()
{
    QCOMPARE(portText(QStringLiteral("COM3"), QStringLiteral("USB Serial Port")),
             QStringLiteral("COM3 \u2014 USB Serial Port"));
    QCOMPARE(portText(QStringLiteral("/dev/ttyS0"), QString()), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(MemoryMap::regionName(MemoryMap::FirmwareRegion), QStringLiteral("firmware"));
    QCOMPARE(MemoryMap::regionName(MemoryMap::ProjectRegion), QStringLiteral("project"));
    QCOMPARE(MemoryMap::regionSpan(7).first, MemoryMap::kFirmwareSpan.first);
    QCOMPARE(MemoryMap::kFirmwareSpan.size(), 131072u);
    QCOMPARE(MemoryMap::kProjectSpan.size(), 16384u);
    // The project's version as the top CMakeLists.txt gives it: digits, a point, digits.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(ProgramVersion::kText).hasMatch(),
        qPrintable(ProgramVersion::kText));
}

QTEST_GUILESS_MAIN(TestBaseText)
#include "tst_basetext.moc"
