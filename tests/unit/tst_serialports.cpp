/*
 * Opens ports that fail in different ways and checks which PortProblem comes out, then checks the
 * sentence that describes each problem. The failures are real: on Unix a temporary folder, a plain
 * file and a pseudo-terminal stand in for the serial hardware. The sentences are tested apart from
 * that, on fixed values, so they need no port.
 */
#include "PseudoTerminal.h"
#include "serial/SerialPorts.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Leaves the port open on success, so the caller's object goes on holding the device. The Busy
// check depends on that.
PortProblem openAndClassify(QSerialPort &port, const QString &name)
{
    port.setPortName(name);
    if (port.open(QIODevice::ReadWrite))
        return PortProblem::None;
    return classifyOpenError(port);
}

} // namespace

class TestSerialPorts : public QObject
{
    Q_OBJECT

private slots:
    void classifiesFailedOpens();
    void describesEachProblem_data();
    void describesEachProblem();
};

void TestSerialPorts::classifiesFailedOpens()
{
#ifndef Q_OS_UNIX
    QSerialPort missing;
    QCOMPARE(openAndClassify(missing, QStringLiteral("COM231")), PortProblem::NotFound);
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plainFile = dir.filePath(QStringLiteral("notaport"));
    {
        // The block closes the file before it is opened as a port; what remains is an existing
        // path that is no terminal.
        QFile file(plainFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QSerialPort missing;
    QCOMPARE(openAndClassify(missing, dir.filePath(QStringLiteral("ttyGone0"))),
             PortProblem::NotFound);
    QSerialPort file;
    QCOMPARE(openAndClassify(file, plainFile), PortProblem::NotSerial);
    QSerialPort null;
    QCOMPARE(openAndClassify(null, QStringLiteral("/dev/null")), PortProblem::NotSerial);

    PseudoTerminal pty;
    if (!pty.isValid())
        QSKIP(qPrintable(pty.error()));
    QSerialPort first;
    QCOMPARE(openAndClassify(first, pty.slave()), PortProblem::None);
    // first is still open on the same slave here; were it closed or destroyed earlier, this open
    // would not be refused as Busy.
    QSerialPort second;
    QCOMPARE(openAndClassify(second, pty.slave()), PortProblem::Busy);
    QVERIFY(describeOpenError(second, pty.slave())
                .startsWith(pty.slave() + QStringLiteral(" is in use by another program")));
#endif
}

void TestSerialPorts::describesEachProblem_data()
{
    QTest::addColumn<PortProblem>("problem");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << PortProblem::None << QString();
    QTest::newRow("not found") << PortProblem::NotFound << QStringLiteral("COM7 does not exist");
    QTest::newRow("busy") << PortProblem::Busy
                          << QStringLiteral("COM7 is in use by another program");
    QTest::newRow("permission") << PortProblem::PermissionDenied
                                << QStringLiteral("Permission denied on COM7");
    QTest::newRow("not serial") << PortProblem::NotSerial
                                << QStringLiteral("COM7 is not a serial port");
    QTest::newRow("other") << PortProblem::Other
                           << QStringLiteral("COM7 cannot be opened: Input/output error.");
}

void TestSerialPorts::describesEachProblem()
{
    QFETCH(PortProblem, problem);
    QFETCH(QString, expected);
    const QString text =
        describePortProblem(problem, QStringLiteral("COM7"), QStringLiteral("Input/output error"));
    // Every text starts with an empty string, so startsWith() alone would accept any sentence for
    // PortProblem::None.
    if (expected.isEmpty())
        QVERIFY(text.isEmpty());
    else
        QVERIFY2(text.startsWith(expected), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestSerialPorts)
#include "tst_serialports.moc"
