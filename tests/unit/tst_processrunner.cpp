#include "platform/ConsoleProcess.h"
#include "platform/ProcessRunner.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <csignal>
#endif

using namespace std::chrono_literals;

// Starts copies of a small stand-in program (processrunner_standin.cpp) in place of the
// updater: a native program on Linux, a Windows .exe on Windows.
class TestProcessRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void waitsForTheEndAndPassesParameters();
    void failedStartReturnsAtOnce_data();
    void failedStartReturnsAtOnce();
    void limitLeavesProgramRunning();
    void consoleRun_data();
    void consoleRun();

private:
    QString copyStandIn(const QString &name);
    QTemporaryDir m_dir{QDir::tempPath() + "/runner with blank-XXXXXX"};
};

namespace
{
#ifdef Q_OS_WIN
const QString kProgramSuffix = QStringLiteral(".exe");
#else
const QString kProgramSuffix;
#endif

// The stand-in, started by the limit test, is ended however the test ends.
class ProcessKiller
{
public:
    explicit ProcessKiller(qint64 pid) : m_pid(pid) {}
    ~ProcessKiller()
    {
#ifdef Q_OS_WIN
        if (const HANDLE process =
                OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(m_pid))) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
#else
        ::kill(static_cast<pid_t>(m_pid), SIGKILL);
#endif
    }
    ProcessKiller(const ProcessKiller &) = delete;
    ProcessKiller &operator=(const ProcessKiller &) = delete;

private:
    qint64 m_pid;
};

bool isRunning(qint64 pid)
{
#ifdef Q_OS_WIN
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    DWORD exitCode = 0;
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}
} // namespace

void TestProcessRunner::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo::exists(QStringLiteral(PROCESSRUNNER_STANDIN)), PROCESSRUNNER_STANDIN);
}

// A copy of the stand-in under a name with a blank; its behaviour follows the name.
QString TestProcessRunner::copyStandIn(const QString &name)
{
    const QString path = m_dir.filePath(name + kProgramSuffix);
    if (!QFile::copy(QStringLiteral(PROCESSRUNNER_STANDIN), path))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QDir::toNativeSeparators(path);
}

// The result file is written last, so finding it complete proves that the wait lasted to
// the end; the exit code 3 is ignored.
void TestProcessRunner::waitsForTheEndAndPassesParameters()
{
    const QString program = copyStandIn("fake updater");
    QVERIFY(!program.isEmpty());
    const QString parameters = "/dev/pts/4 FW NO PW PR \"/opt/my tools/MASTER/sim52813.sim\" "
                               "\"/opt/my tools/PROJECTS/Line 3/bin/\"";
    RunLimits limits;
    limits.systemErrorBox = false;
    qint64 pid = 0;
    QCOMPARE(runAndWait(program, parameters, false, limits, &pid), RunResult::Ended);
    QVERIFY(pid > 0);

    QFile args(program + ".args");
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
    QTest::addColumn<QString>("reason"); // the system's, in plain words (Linux)
    QTest::newRow("missing") << m_dir.filePath("no such program") << "No such file or directory";
#ifndef Q_OS_WIN
    // On Windows the system opens a folder in its file manager.
    QTest::newRow("folder") << m_dir.path() << "Permission denied";
#endif
    QTest::newRow("empty") << QString() << "No program defined";
}

void TestProcessRunner::failedStartReturnsAtOnce()
{
    QFETCH(QString, program);
    QFETCH(QString, reason);
    RunLimits limits; // a generous limit: a wrong answer here would hang the test
    limits.systemErrorBox = false;
    qint64 pid = -1;
    QString startError = QStringLiteral("stale");
    QCOMPARE(runAndWait(program, "COM1 FW FR PW PR", false, limits, &pid, &startError),
             RunResult::StartFailed);
    QCOMPARE(pid, 0);
#ifdef Q_OS_WIN
    QVERIFY2(!startError.isEmpty() && startError != QLatin1String("stale"), qPrintable(startError));
#else
    QCOMPARE(startError, reason);
#endif
    // The form the wizard uses: the reason, and no box of the system's.
    startError.clear();
    QVERIFY(!RunAndWait(program, "COM1 FW FR PW PR", false, &startError));
    QVERIFY(!startError.isEmpty());
}

void TestProcessRunner::limitLeavesProgramRunning()
{
    const QString program = copyStandIn("slow updater");
    QVERIFY(!program.isEmpty());
    RunLimits limits;
    limits.waitLimit = 200ms;
    limits.systemErrorBox = false;
    qint64 pid = 0;
    const RunResult result = runAndWait(program, QString(), false, limits, &pid);
    QVERIFY(pid > 0);
    const ProcessKiller killer(pid);
    QCOMPARE(result, RunResult::StillRunning);
    QVERIFY(isRunning(pid));

#ifdef Q_OS_LINUX
    // Not our child: it must outlive the configurator.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QVERIFY(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    QVERIFY(fields.size() > 1);
    QVERIFY(fields.at(1).toLongLong() != QCoreApplication::applicationPid());
#endif
}

enum class ConsoleCase { Ends, OverTime, Missing };
Q_DECLARE_METATYPE(ConsoleCase)

void TestProcessRunner::consoleRun_data()
{
    QTest::addColumn<ConsoleCase>("run");
    QTest::newRow("ends with its exit code") << ConsoleCase::Ends;
    QTest::newRow("stopped at the time limit") << ConsoleCase::OverTime;
    QTest::newRow("cannot start") << ConsoleCase::Missing;
}

// A console run goes on in the background: start() returns at once, finished() reports the
// end once, and a program over its time is stopped, not left behind.
void TestProcessRunner::consoleRun()
{
    QFETCH(ConsoleCase, run);
    const QString program = run == ConsoleCase::Missing ? m_dir.filePath("no such program")
                            : run == ConsoleCase::Ends  ? copyStandIn("console updater")
                                                        : copyStandIn("slow console updater");
    QVERIFY(!program.isEmpty());
    ConsoleProcess process;
    std::vector<ConsoleProcess::Result> results;
    connect(&process, &ConsoleProcess::finished, this,
            [&results](const ConsoleProcess::Result &result) { results.push_back(result); });
    const auto limit = run == ConsoleCase::OverTime ? 200ms : 60000ms;
    QVERIFY(process.start(program, "--console \"a b\" COM3", limit));
    QVERIFY(!process.start(program, QString(), limit)); // one at a time
    QVERIFY(results.empty());
    const int waitMs = int((limit + ConsoleProcess::kStopGrace).count()) + 10000;
    QTRY_VERIFY_WITH_TIMEOUT(!results.empty(), waitMs);
    QVERIFY(!process.isRunning());
    QTest::qWait(100);
    QCOMPARE(results.size(), std::size_t(1));
    const ConsoleProcess::Result &result = results.front();
    switch (run) {
    case ConsoleCase::Ends: {
        QCOMPARE(result.outcome, ConsoleProcess::Outcome::Ended);
        QCOMPARE(result.exitCode, 3);
        QFile args(program + ".args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"--console", "a b", "COM3"}));
        break;
    }
    case ConsoleCase::OverTime:
        QCOMPARE(result.outcome, ConsoleProcess::Outcome::TimedOut);
        break;
    case ConsoleCase::Missing:
        QCOMPARE(result.outcome, ConsoleProcess::Outcome::StartFailed);
        QVERIFY(!result.startError.isEmpty());
        break;
    }
}

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
