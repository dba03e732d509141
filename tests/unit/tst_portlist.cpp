/*
 * Checks how offeredPorts merges the command line's ports with those the system reports. The data
 * rows pass both lists and a platform flag, so the Windows rules can be tested on Linux and the
 * other way round, and the result is compared as text, order included. The last test uses the
 * short form, whose list depends on the machine, and so checks only what must hold on every
 * machine.
 */
#include "serial/PortList.h"

#include <QtTest>

namespace
{
// Flattens each entry to "name|description", or to the bare name when there is no description, so
// one list comparison covers names, descriptions and order.
QStringList shown(const QList<PortEntry> &ports)
{
    QStringList texts;
    for (const PortEntry &port : ports)
        texts << (port.description.isEmpty() ? port.name : port.name + '|' + port.description);
    return texts;
}

QStringList fixedComPorts()
{
    QStringList names;
    for (int number = 1; number <= 10; ++number)
        names << QStringLiteral("COM%1").arg(number);
    return names;
}
} // namespace

class TestPortList : public QObject
{
    Q_OBJECT

private slots:
    void offered_data();
    void offered();
    void systemPortsEachOnce();
};

void TestPortList::offered_data()
{
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<QList<PortEntry>>("reported");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QStringList>("expected");

    const QList<PortEntry> usb = {{"/dev/ttyUSB0", "FT232R USB UART"}, {"/dev/ttyS0", ""}};
    QTest::newRow("Linux: the system's order")
        << QStringList{} << usb << false
        << QStringList{"/dev/ttyUSB0|FT232R USB UART", "/dev/ttyS0"};
    QTest::newRow("command line first, described by the system")
        << QStringList{"/dev/pts/4", "/dev/ttyUSB0"} << usb << false
        << QStringList{"/dev/pts/4", "/dev/ttyUSB0|FT232R USB UART", "/dev/ttyS0"};
    QTest::newRow("command line repeated and empty")
        << QStringList{"/dev/pts/4", "", "/dev/pts/4"} << QList<PortEntry>{} << false
        << QStringList{"/dev/pts/4"};
    QTest::newRow("Linux names are exact")
        << QStringList{"/dev/TTYS0"} << usb << false
        << QStringList{"/dev/TTYS0", "/dev/ttyUSB0|FT232R USB UART", "/dev/ttyS0"};
    // COM3 keeps its fixed place and gains the reported description; mid(3) then supplies COM4 to
    // COM10, and COM12 follows although it was reported first.
    QTest::newRow("Windows: COM1 to COM10 always, then higher ones")
        << QStringList{} << QList<PortEntry>{{"COM12", "USB Serial Port"}, {"COM3", "Bluetooth"}}
        << true
        << (QStringList{"COM1", "COM2", "COM3|Bluetooth"} + fixedComPorts().mid(3) +
            QStringList{"COM12|USB Serial Port"});
    // "com12" keeps the spelling typed but takes COM12's description, and neither it nor COM2 is
    // listed again.
    QTest::newRow("Windows: command line in other case")
        << QStringList{"com12", "COM2"} << QList<PortEntry>{{"COM12", "USB Serial Port"}} << true
        << (QStringList{"com12|USB Serial Port", "COM2", "COM1"} + fixedComPorts().mid(2));
}

void TestPortList::offered()
{
    QFETCH(QStringList, commandLine);
    QFETCH(QList<PortEntry>, reported);
    QFETCH(bool, windows);
    QFETCH(QStringList, expected);
    QCOMPARE(shown(offeredPorts(commandLine, reported, windows)), expected);
}

void TestPortList::systemPortsEachOnce()
{
    const QList<PortEntry> ports = offeredPorts({"/dev/pts/999"});
    // value(0) gives a default entry for an empty list, so that case fails the comparison instead
    // of reading out of range.
    QCOMPARE(ports.value(0).name, QString("/dev/pts/999"));
    QStringList names;
    for (const PortEntry &port : ports)
        names << port.name;
    names.removeDuplicates();
    QCOMPARE(names.size(), ports.size());
}

QTEST_GUILESS_MAIN(TestPortList)
#include "tst_portlist.moc"
