#include "ProcessRunner.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace std::chrono_literals;

// Starts small shell scripts as stand-ins for the updater.
class TestProcessRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void waitsForTheEndAndPassesParameters();
    void failedStartReturnsAtOnce_data();
    void failedStartReturnsAtOnce();
    void limitLeavesProgramRunning();

private:
    QString writeScript(const QString &name, const QByteArray &body);
    QTemporaryDir m_dir{QDir::tempPath() + "/runner with blank-XXXXXX"};
};

void TestProcessRunner::initTestCase()
{
#ifndef Q_OS_UNIX
    QSKIP("the stand-in programs are shell scripts");
#endif
    QVERIFY(m_dir.isValid());
}

QString TestProcessRunner::writeScript(const QString &name, const QByteArray &body)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The result file is written last, so finding it complete proves that the wait lasted to
// the end; the exit code 3 is ignored.
void TestProcessRunner::waitsForTheEndAndPassesParameters()
{
    const QString script = writeScript("fake updater.sh", "sleep 0.5\n"
                                                          "for a in \"$@\"; do\n"
                                                          "  printf '%s\\n' \"$a\"\n"
                                                          "done > \"$0.args\"\n"
                                                          "exit 3\n");
    QVERIFY(!script.isEmpty());
    const QString parameters = "/dev/pts/4 FW NO PW PR \"/opt/my tools/MASTER/sim52813.sim\" "
                               "\"/opt/my tools/PROJECTS/Line 3/bin/\"";
    qint64 pid = 0;
    QCOMPARE(runAndWait(script, parameters, false, RunLimits(), &pid), RunResult::Ended);
    QVERIFY(pid > 0);

    QFile args(script + ".args");
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList received = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
    const QStringList expected{"/dev/pts/4",
                               "FW",
                               "NO",
                               "PW",
                               "PR",
                               "/opt/my tools/MASTER/sim52813.sim",
                               "/opt/my tools/PROJECTS/Line 3/bin/"};
    QCOMPARE(received, expected);
}

void TestProcessRunner::failedStartReturnsAtOnce_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("missing") << m_dir.filePath("no such program");
    QTest::newRow("folder") << m_dir.path();
    QTest::newRow("empty") << QString();
}

void TestProcessRunner::failedStartReturnsAtOnce()
{
    QFETCH(QString, program);
    qint64 pid = -1;
    // A generous limit: a wrong answer here would hang the test long past its timeout.
    QCOMPARE(runAndWait(program, "COM1 FW FR PW PR", false, RunLimits(), &pid),
             RunResult::StartFailed);
    QCOMPARE(pid, 0);
}

void TestProcessRunner::limitLeavesProgramRunning()
{
#ifdef Q_OS_UNIX
    const QString script = writeScript("slow updater.sh", "exec sleep 120\n");
    QVERIFY(!script.isEmpty());
    RunLimits limits;
    limits.waitLimit = 200ms;
    qint64 pid = 0;
    const RunResult result = runAndWait(script, QString(), false, limits, &pid);
    QVERIFY(pid > 0);
    const auto id = static_cast<pid_t>(pid);
    // Ends the stand-in however the test ends.
    struct KillOnExit {
        pid_t id;
        ~KillOnExit() { ::kill(id, SIGKILL); }
    } const killer{id};
    QCOMPARE(result, RunResult::StillRunning);
    QCOMPARE(::kill(id, 0), 0);

#ifdef Q_OS_LINUX
    // Not our child: it must outlive the configurator.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QVERIFY(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    QVERIFY(fields.size() > 1);
    QVERIFY(fields.at(1).toLongLong() != QCoreApplication::applicationPid());
#endif
#endif
}

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
