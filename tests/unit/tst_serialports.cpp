#include "SerialPorts.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

#ifdef Q_OS_UNIX

// The slave side of a fresh pseudo-terminal; the master stays open for the test's lifetime.
class PtyPair
{
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            char name[128] = {};
            if (::ptsname_r(m_master, name, sizeof name) == 0)
                m_slave = QString::fromLocal8Bit(name);
        }
    }
    ~PtyPair()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;
    QString slave() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};
#endif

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

    PtyPair pty;
    if (pty.slave().isEmpty())
        QSKIP("No pseudo-terminal on this machine");
    QSerialPort first;
    QCOMPARE(openAndClassify(first, pty.slave()), PortProblem::None);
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
    if (expected.isEmpty())
        QVERIFY(text.isEmpty());
    else
        QVERIFY2(text.startsWith(expected), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestSerialPorts)
#include "tst_serialports.moc"
