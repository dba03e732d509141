#include "CommandLineRefusal.h"
#include "FakeBootWorker.h"
#include "GuiScriptedPrompter.h"
#include "ServiceRequest.h"
#include "StopSignals.h"
#include "TFUpdate.h"
#include "UpdaterOptions.h"
#include "backup/Backup.h"
#include "command/ProjectLayout.h"
#include "platform/CommandLine.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace
{

// Upper limit in milliseconds for a whole run. QSignalSpy::wait returns as soon as the signal
// arrives, so a passing test does not spend this time; only a run that never ends does.
constexpr int kRunTimeout = 30000;
// Compared word for word with the text of the error box, so a change of wording in the window must
// be made here too.
const QString kRefusal = QStringLiteral("Error!!! No update must do into device.");

// Makes fake workers on the wall clock and remembers them.
struct Workers {
    // Tells whether a run got as far as asking for a worker: 0 proves that the start timer never
    // fired into an update, 1 that a single worker served all the jobs.
    int made = 0;
    // Not owned: the window receives the worker's unique_ptr, so this pointer is good only as long
    // as that worker lives. Tests that stop a run read what they need from it before the stop.
    FakeBootWorker *last = nullptr;
    QString port;
    // Handed to each new worker, so it must be set before the run begins. Tests that have to catch
    // a transfer in progress raise it from 200 to 800 or 1500, which gives a timer polling every 5
    // or 20 ms many chances to see the state.
    qint64 transferMs = 200;
    // Copied into the worker as the result of opening. With 0 the run ends in "Device Not Found".
    std::int32_t opened = 1;
    // The worker gets this flag's address, so it can still be read after the worker itself is
    // gone. It is how a test sees that a stopped run let go of the worker.
    bool destroyed = false;
    QElapsedTimer clock;

    Workers() { clock.start(); }

    // The returned function captures this object's address, and so does the clock given to the
    // worker. A Workers must therefore stay where it is and outlive the window, which is why the
    // tests declare it before the window: locals are destroyed in reverse order.
    TFUpdate::WorkerFactory factory()
    {
        return [this](const QString &portName) {
            ++made;
            port = portName;
            auto worker = std::make_unique<FakeBootWorker>([this] { return clock.elapsed(); });
            worker->transferTime = transferMs;
            worker->opened = opened;
            worker->destroyed = &destroyed;
            // Taken before the move below, which leaves the local unique_ptr empty.
            last = worker.get();
            return std::unique_ptr<BootWorker>(std::move(worker));
        };
    }
};

// Input files for a run in a temporary directory, which QTemporaryDir removes together with its
// content when the Folder goes out of scope. Declared ahead of the window in each test, so the
// files outlast it.
struct Folder {
    QTemporaryDir dir;
    QString firmware, project;
    Folder()
    {
        firmware = dir.filePath(ProjectLayout::kFirmwareImageName);
        // The trailing slash is part of the value: the project image's path is made by plain
        // concatenation, both here and in the parameter list.
        project = dir.path() + QLatin1Char('/');
        write(firmware, QByteArray(700, 'f'));
        write(project + ProjectLayout::kProjectImageName, QByteArray::fromHex("05020a0020"));
    }
    static void write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(data);
    }
    // Builds the full list of seven parameters: "FW NO PW PR" gives COM4, FW, NO, PW, PR, the
    // firmware file and the project folder. The jobs must be four words parted by single spaces,
    // since split keeps empty parts.
    QStringList parameters(const QString &jobs) const
    {
        return QStringList{QStringLiteral("COM4")} + jobs.split(QLatin1Char(' ')) +
               QStringList{firmware, project};
    }
    // Lists read-back files left directly in the folder; subfolders such as a backup are not
    // searched. Tests expect one while a read-back runs and none after a run that succeeded or was
    // stopped.
    QStringList readBacks() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("*.b79")}, QDir::Files);
    }
};

// A missing label gives a text like "<no LInit>" instead of a null access, so the comparison fails
// with the name of the label that was not found.
QString textOf(const TFUpdate &window, const char *name)
{
    const auto *label = window.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// The three status texts in the order init, firmware, project; the expected lists in the tests
// follow the same order.
QStringList lines(const TFUpdate &window)
{
    return {textOf(window, "LInit"), textOf(window, "LFirm"), textOf(window, "LProj")};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the slot of the same name, which is then called once for each row; each call
// builds its own window, prompter and workers, so rows do not affect one another.
class TestTFUpdate : public QObject
{
    Q_OBJECT
private slots:
    void automaticLayout();
    void controls_data();
    void controls();
    void noParameters();
    void refusal_data();
    void refusal();
    void commandLineRefusal_data();
    void commandLineRefusal();
    void runs_data();
    void runs();
    void closeWhileRunning_data();
    void closeWhileRunning();
    void closeBeforeStart();
    void closeOutsideATransferStopsWithoutAsking();
    void closeAsksOnlyDuringAWrite_data();
    void closeAsksOnlyDuringAWrite();
    void stopSignal_data();
    void stopSignal();
    void accessibleNamesFollowTheText();
    void reasonUnderTheBar();
    void serviceRuns_data();
    void serviceRuns();
};

void TestTFUpdate::automaticLayout()
{
    ScriptedPrompter prompter;
    Workers workers;
    // Five parameters without file paths are enough for the automatic layout, and the lower-case
    // job words must count like upper-case ones. The window is never shown and no event loop runs
    // here, so the timers can be examined before they fire.
    TFUpdate window(prompter, QStringList{"COM1", "fw", "NO", "pw", "NO"}, workers.factory());
    QCOMPARE(window.outcome(), TFUpdate::Outcome::Automatic);
    QCOMPARE(window.windowTitle(), QStringLiteral("SW83461 Serial Update"));
    QCOMPARE(window.size(), QSize(402, 162));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // Asks isHidden and not isVisible: the children of a window that was never shown are all
    // invisible, while isHidden tells only whether the widget itself was hidden.
    QVERIFY(!window.findChild<QWidget *>("Panel_Auto")->isHidden());
    QVERIFY(window.findChild<QWidget *>("Panel_Button")->isHidden());
    QVERIFY(window.request().jobs.writeFirmware && window.request().jobs.writeProject);
    QVERIFY(prompter.shown.empty());

    const auto *start = window.findChild<QTimer *>("T_Avvio_Auto");
    const auto *progress = window.findChild<QTimer *>("T_Auto");
    // The start timer is already armed by the constructor and fires once, after 300 ms; the
    // progress timer exists but must wait for the run. Tests that prove nothing starts therefore
    // wait 400 or 500 ms.
    QVERIFY(start && start->isActive() && start->isSingleShot());
    QCOMPARE(start->interval(), 300);
    QVERIFY(progress && !progress->isActive());
    QCOMPARE(progress->interval(), 100);
    QCOMPARE(workers.made, 0); // not before the start timer
    QCOMPARE(lines(window), (QStringList{"Waiting...", "Waiting...", "Waiting..."}));
    for (const char *name : {"LInit", "LFirm", "LProj"})
        QVERIFY(window.findChild<QLabel *>(name)->font().bold());
    QCOMPARE(window.findChild<QLabel *>("LabelInit")->font().pixelSize(), 11);
    QVERIFY(!window.findChild<QLabel *>("LabelInit")->font().bold());
}

void TestTFUpdate::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("position");
    // A default QSize is -1 by -1 and so not valid, which makes the test skip the size check; the
    // width of such a label depends on the font of the machine.
    QTest::addColumn<QSize>("size"); // empty: sized to its text
    // Compared only where the control is a QLabel, so the empty text in the rows of other controls
    // is not checked.
    QTest::addColumn<QString>("text");
    QTest::newRow("Panel_Auto") << "Panel_Auto" << QPoint(0, 0) << QSize(401, 161) << "";
    QTest::newRow("LabelInit") << "LabelInit" << QPoint(16, 16) << QSize() << "INIT :";
    QTest::newRow("LInit") << "LInit" << QPoint(56, 16) << QSize() << "Waiting...";
    QTest::newRow("LabelFirmware") << "LabelFirmware" << QPoint(16, 48) << QSize() << "FIRMWARE :";
    QTest::newRow("LFirm") << "LFirm" << QPoint(96, 48) << QSize() << "Waiting...";
    QTest::newRow("LabelProject") << "LabelProject" << QPoint(16, 80) << QSize() << "PROJECT :";
    QTest::newRow("LProj") << "LProj" << QPoint(88, 80) << QSize() << "Waiting...";
    QTest::newRow("GPB") << "GPB" << QPoint(16, 120) << QSize(369, 16) << "";
    QTest::newRow("StaticTextVersion")
        << "StaticTextVersion" << QPoint(336, 8) << QSize(64, 17) << "Ver. 1.100";
    QTest::newRow("Panel_Button") << "Panel_Button" << QPoint(0, 8) << QSize(441, 225) << "";
}

void TestTFUpdate::controls()
{
    QFETCH(QString, name);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QFETCH(QString, text);
    ScriptedPrompter prompter;
    Workers workers;
    TFUpdate window(prompter, QStringList{"COM1", "FW"}, workers.factory());
    const auto *control = window.findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->pos(), position);
    if (size.isValid())
        QCOMPARE(control->size(), size);
    if (const auto *label = qobject_cast<const QLabel *>(control))
        QCOMPARE(label->text(), text);
    // Percent scale, at rest before a run.
    if (const auto *bar = qobject_cast<const QProgressBar *>(control)) {
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
    }
}

void TestTFUpdate::noParameters()
{
    ScriptedPrompter prompter;
    Workers workers;
    // No parameters at all is a case of its own, not a refusal: the window opens with the button
    // panel, shows no error box and never starts an update.
    TFUpdate window(prompter, QStringList(), workers.factory());
    window.show();
    QCOMPARE(window.outcome(), TFUpdate::Outcome::NoParameters);
    QCOMPARE(window.size(), QSize(442, 237));
    const auto *panel = window.findChild<QWidget *>("Panel_Button");
    QVERIFY(panel->isVisible());
    // A child widget paints its palette's window colour only with this set; without it the yellow
    // checked below would be in the palette but not on the screen.
    QVERIFY(panel->autoFillBackground());
    QCOMPARE(panel->palette().color(QPalette::Window), QColor(255, 255, 0));
    QVERIFY(!window.findChild<QWidget *>("Panel_Auto")->isVisible());
    QVERIFY(!window.findChild<QTimer *>("T_Avvio_Auto")->isActive());
    QTest::qWait(500); // longer than the start delay
    QCOMPARE(workers.made, 0);
    QVERIFY(prompter.shown.empty());
    QVERIFY(window.close());
    // Closing here ends with 0, since there was no update to break off. closeBeforeStart closes a
    // window that has an update pending and gets the stopped code.
    QCOMPARE(window.exitCode(), 0);
}

void TestTFUpdate::refusal_data()
{
    QTest::addColumn<QStringList>("parameters");
    // One parameter is refused with an error box, whereas an empty list is not. The other rows ask
    // for read-backs without a write, which leaves no job to do, whether the words are in upper or
    // lower case.
    QTest::newRow("port alone") << QStringList{"COM1"};
    QTest::newRow("NO FR NO NO") << QStringList{"COM1", "NO", "FR", "NO", "NO", "a", "b"};
    QTest::newRow("only read-backs") << QStringList{"COM1", "NO", "fr", "NO", "pr"};
}

void TestTFUpdate::refusal()
{
    QFETCH(QStringList, parameters);
    ScriptedPrompter prompter;
    Workers workers;
    TFUpdate window(prompter, parameters, workers.factory());
    QCOMPARE(window.outcome(), TFUpdate::Outcome::Refused);
    QCOMPARE(prompter.errors(), QStringList{kRefusal});
    // The error must be the only thing shown: errors() holds the errors alone, while shown counts
    // questions and other boxes too.
    QCOMPARE(prompter.shown.size(), std::size_t(1));
    QVERIFY(!window.isVisible());
    QVERIFY(!window.findChild<QTimer *>("T_Avvio_Auto")->isActive());
    QCOMPARE(window.exitCode(), UpdateExit::kRefused);
    // Outlasts the 300 ms start delay, so a start timer armed by mistake would have made a worker
    // by now.
    QTest::qWait(400);
    QCOMPARE(workers.made, 0);
}

void TestTFUpdate::commandLineRefusal_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<bool>("box");
    // A complete and valid parameter list. What the rows add to it is what causes the refusal, and
    // --console in front decides that no box is shown.
    const QStringList seven{"COM1", "FW", "FR", "PW", "PR", "fw.sim", "bin/"};
    QTest::newRow("window: a backup after the parameters")
        << seven + QStringList{"--backup", "safe"} << true;
    QTest::newRow("window: an eighth parameter") << seven + QStringList{"safe"} << true;
    QTest::newRow("console: a backup after the parameters")
        << QStringList{"--console"} + seven + QStringList{"--backup", "safe"} << false;
}

// A refused command line is shown as the window shows its other refusals, in an error box,
// where the window would have opened; always on standard error, as one line.
void TestTFUpdate::commandLineRefusal()
{
    QFETCH(QStringList, given);
    QFETCH(bool, box);
    const UpdaterOptions options = parseUpdaterOptions(given);
    QVERIFY(!options.error.isEmpty());
    QCOMPARE(options.refusalInWindow, box);
    ScriptedPrompter prompter;
    // A temporary file stands in for standard error, so the message can be read back; it vanishes
    // when closed.
    std::FILE *err = std::tmpfile();
    QVERIFY(err);
    const int code =
        refuseCommandLine(options.error, err, options.refusalInWindow ? &prompter : nullptr);
    QCOMPARE(code, UpdateExit::kRefused);
    QCOMPARE(prompter.errors(), box ? QStringList{options.error} : QStringList());
    std::rewind(err);
    char line[1024] = {};
    QVERIFY(std::fgets(line, sizeof line, err));
    QCOMPARE(QString::fromLocal8Bit(line),
             QStringLiteral("Ser_52813_Update: %1\n").arg(options.error));
    // A second read must find the end of the file, which proves that the message took a single
    // line.
    QVERIFY(!std::fgets(line, sizeof line, err));
    std::fclose(err);
}

void TestTFUpdate::runs_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<QStringList>("expected");
    // Regions the fake worker saw written, in order: 0 is the firmware and 1 the project. The
    // comparison is of whole lists, so a region written twice or in the wrong order fails.
    QTest::addColumn<QList<int>>("regions");
    QTest::newRow("all four") << "FW FR PW PR" << QStringList{"OK", "OK", "OK"} << QList<int>{0, 1};
    // A read-back without its write is dropped: FR after NO leaves the firmware line at "Not
    // Used", and only region 1 is written.
    QTest::newRow("NO FR PW PR runs only the project")
        << "NO FR PW PR" << QStringList{"OK", "Not Used", "OK"} << QList<int>{1};
    QTest::newRow("lower case") << "fw fr no no" << QStringList{"OK", "OK", "Not Used"}
                                << QList<int>{0};
}

void TestTFUpdate::runs()
{
    QFETCH(QString, jobs);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, regions);
    Folder folder;
    ScriptedPrompter prompter;
    Workers workers;
    TFUpdate window(prompter, folder.parameters(jobs), workers.factory());
    // Created before the event loop turns, so the signal cannot be missed. Its first argument is
    // the run's exit code, read below as at(0).at(0), the first argument of the first emission.
    QSignalSpy finished(&window, &TFUpdate::updateFinished);
    window.show();
    QVERIFY(finished.wait(kRunTimeout));
    QCOMPARE(lines(window), expected);
    QCOMPARE(workers.made, 1);
    QCOMPARE(workers.port, QStringLiteral("COM4"));
    QCOMPARE(workers.last->writtenRegions(), regions);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(window.findChild<QLabel *>("LInit")->palette().color(QPalette::WindowText),
             QColor(0, 255, 0));
    // Read-back files are working files; a successful run removes them.
    QVERIFY(folder.readBacks().isEmpty());
    // The window stays open with its last texts; closing it asks nothing.
    QVERIFY(window.isVisible());
    QVERIFY(window.close());
    QVERIFY(prompter.shown.empty());
    QCOMPARE(window.exitCode(), 0);
}

void TestTFUpdate::closeWhileRunning_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("user stops") << true;
    QTest::newRow("user goes on") << false;
}

void TestTFUpdate::closeWhileRunning()
{
    QFETCH(bool, stop);
    Folder folder;
    ScriptedPrompter prompter;
    prompter.questionAnswers.push_back(stop);
    Workers workers;
    workers.transferMs = 1500;
    TFUpdate window(prompter, folder.parameters(QStringLiteral("FW FR PW PR")), workers.factory());
    QSignalSpy finished(&window, &TFUpdate::updateFinished);
    window.show();

    // Close once the firmware read-back runs, as a user would with the window's close box.
    bool closeTried = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, &window, [&] {
        if (!closeTried && textOf(window, "LFirm") == QLatin1String("Read in Progress...")) {
            closeTried = true;
            // Read into memory: the read-back file is made once the device has been read.
            QVERIFY(folder.readBacks().isEmpty());
            window.close();
        }
    });
    watch.start();
    QVERIFY(finished.wait(kRunTimeout));
    QVERIFY(closeTried);
    QCOMPARE(prompter.shown.size(), std::size_t(1));
    QCOMPARE(prompter.shown.front().kind, ScriptedPrompter::Shown::Question);
    QVERIFY(folder.readBacks().isEmpty());
    if (stop) {
        QCOMPARE(finished.at(0).at(0).toInt(), UpdateExit::kStopped);
        QCOMPARE(lines(window), (QStringList{"OK", "Read in Progress...", "Waiting..."}));
        QVERIFY(workers.destroyed);
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(window.exitCode(), UpdateExit::kStopped);
    } else {
        QCOMPARE(lines(window), (QStringList{"OK", "OK", "OK"}));
        QVERIFY(window.isVisible());
        QCOMPARE(window.exitCode(), 0);
    }
}

void TestTFUpdate::closeBeforeStart()
{
    ScriptedPrompter prompter;
    Workers workers;
    TFUpdate window(prompter, QStringList{"COM1", "FW"}, workers.factory());
    window.show();
    // Closed within the 300 ms start delay. The wait that follows must pass without a worker being
    // made, so closing has to cancel the pending start, and the exit code tells that the update
    // did not take place.
    QVERIFY(window.close());
    QTest::qWait(500);
    QCOMPARE(workers.made, 0);
    QVERIFY(prompter.shown.empty());
    QCOMPARE(window.exitCode(), UpdateExit::kStopped);
}

// A close during the first seconds of a run (no transfer yet) stops at once, without a
// question, with exit code 2 (not 1, and not only at a second close).
void TestTFUpdate::closeOutsideATransferStopsWithoutAsking()
{
    Folder folder;
    ScriptedPrompter prompter;
    Workers workers;
    workers.opened = 0; // the run would end "Device Not Found"
    TFUpdate window(prompter, folder.parameters(QStringLiteral("FW FR PW PR")), workers.factory());
    QSignalSpy finished(&window, &TFUpdate::updateFinished);
    // Closed as soon as the window handles messages again after the worker was made.
    bool closeTried = false;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, &window, [&] {
        // Both conditions are needed: made tells that the run has reached the worker,
        // updateRunning that it has not already ended with the device missing. Without the close
        // the same setup ends with kFailed, as reasonUnderTheBar shows, so kStopped proves that
        // the close took effect.
        if (!closeTried && workers.made == 1 && window.updateRunning()) {
            closeTried = true;
            window.close();
        }
    });
    watch.start();
    window.show();
    QVERIFY(finished.wait(kRunTimeout));
    QVERIFY(closeTried);
    QVERIFY(prompter.shown.empty());
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(finished.at(0).at(0).toInt(), UpdateExit::kStopped);
    QCOMPARE(window.exitCode(), UpdateExit::kStopped);
}

void TestTFUpdate::closeAsksOnlyDuringAWrite_data()
{
    // The table is filled before a test's folder exists, so it holds placeholders that the test
    // replaces with real paths.
    QTest::addColumn<QStringList>("arguments"); // "@new": no folder yet
    QTest::addColumn<QString>("closeAt");       // how the bar's text begins when closed
    QTest::addColumn<bool>("asks");

    const QStringList backup{"--backup", "@new", "COM4",      "FW",      "FR",
                             "PW",       "PR",   "@firmware", "@project"};
    // A backup's reads and a compare write nothing: no question about a write.
    QTest::newRow("a backup's reads") << backup << "Backing up firmware " << false;
    QTest::newRow("a compare") << QStringList{"--compare", "COM4", "FW",        "NO",
                                              "PW",        "NO",   "@firmware", "@project"}
                               << "Comparing firmware " << false;
    // Same arguments as the first row but closed in a later phase: the backup's reads come first,
    // then the writes. The question thus depends on the transfer in progress and not on the kind
    // of job.
    QTest::newRow("the write after a backup") << backup << "Writing firmware " << true;
}

// Closed during a transfer: only a write (or its read-back) asks before it is broken off;
// reads that write nothing stop at once. Either way the run ends stopped, the window closed.
void TestTFUpdate::closeAsksOnlyDuringAWrite()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, closeAt);
    QFETCH(bool, asks);
    Folder folder;
    for (QString &argument : arguments) {
        argument.replace(QLatin1String("@new"), folder.dir.filePath(QStringLiteral("new")))
            .replace(QLatin1String("@firmware"), folder.firmware)
            .replace(QLatin1String("@project"), folder.project);
    }
    UpdateRequest request;
    QString refusal;
    // The arguments go through the real parser and request builder, and 0 means accepted. The
    // window is then built from the finished request instead of a parameter list.
    QCOMPARE(serviceRequest(parseUpdaterOptions(arguments), &request, &refusal), 0);

    ScriptedPrompter prompter;
    // Queued for every row, though used only where a question is expected; the size of
    // prompter.shown tells whether it was asked.
    prompter.questionAnswers.push_back(true);
    Workers workers;
    workers.transferMs = 1500;
    TFUpdate window(prompter, request, workers.factory());
    auto *bar = window.findChild<QProgressBar *>("GPB");
    QSignalSpy finished(&window, &TFUpdate::updateFinished);
    bool closeTried = false;
    QList<int> writtenAtClose; // the worker is gone once the run has released the port
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, &window, [&] {
        // The bar's format may hold a text from earlier while it is not displayed, so visibility
        // is checked as well. Only the beginning is compared, since figures follow the phase.
        if (!closeTried && bar->isTextVisible() && bar->format().startsWith(closeAt)) {
            closeTried = true;
            writtenAtClose = workers.last->writtenRegions();
            window.close();
        }
    });
    watch.start();
    window.show();
    QVERIFY(finished.wait(kRunTimeout));
    QVERIFY(closeTried);
    QCOMPARE(prompter.shown.size(), std::size_t(asks ? 1 : 0));
    if (asks)
        QCOMPARE(prompter.shown.front().kind, ScriptedPrompter::Shown::Question);
    else
        QVERIFY(writtenAtClose.isEmpty());
    QCOMPARE(finished.at(0).at(0).toInt(), UpdateExit::kStopped);
    QVERIFY(workers.destroyed); // stopped without a write after the close, the port released
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(window.exitCode(), UpdateExit::kStopped);
}

void TestTFUpdate::stopSignal_data()
{
    QTest::addColumn<QString>("when"); // before, during, after
    QTest::addColumn<int>("signal");   // sent to the process; 0: requestStop() called directly
    QTest::addColumn<int>("exitCode");
    QTest::newRow("before the update begins") << "before" << 0 << UpdateExit::kStopped;
    QTest::newRow("during a transfer") << "during" << 0 << UpdateExit::kStopped;
    QTest::newRow("after the update has ended") << "after" << 0 << UpdateExit::kSucceeded;
#ifdef Q_OS_UNIX
    // Through the signal handler and its pipe, as the program wires them.
    QTest::newRow("SIGTERM during a transfer") << "during" << int(SIGTERM) << UpdateExit::kStopped;
    // A stop after the run has ended closes the window and keeps the run's 0.
    QTest::newRow("SIGHUP after the update has ended")
        << "after" << int(SIGHUP) << UpdateExit::kSucceeded;
#endif
}

// A stop signal stops without a question and closes the window; exit code 2 when it broke
// the update off, the run's own result when the update had already ended.
void TestTFUpdate::stopSignal()
{
    QFETCH(QString, when);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    Folder folder;
    ScriptedPrompter prompter;
    Workers workers;
    workers.transferMs = 1500;
    TFUpdate window(prompter, folder.parameters(QStringLiteral("FW FR PW PR")), workers.factory());
    // Declared after the window and so destroyed before it, which ends the connection made below
    // while the window still exists.
    StopSignals stops;
    if (signal != 0) {
        // The signal rows use both ways of learning about a stop: a check that the window can call
        // itself, and the stopRequested signal that arrives through the event loop.
        window.setStopCheck([] { return StopSignals::raised(); });
        connect(&stops, &StopSignals::stopRequested, &window, &TFUpdate::requestStop);
    }
    // Sends a real signal to this very process when the row names one, and returns so that
    // requestStop is not called directly as well. On other platforms the direct call is the only
    // way.
    const auto stop = [&] {
#ifdef Q_OS_UNIX
        if (signal != 0) {
            QCOMPARE(::kill(::getpid(), signal), 0);
            return;
        }
#endif
        window.requestStop();
    };
    QSignalSpy finished(&window, &TFUpdate::updateFinished);
    window.show();
    if (when == QLatin1String("before")) {
        stop();
        // Checked at once, without waiting for events: before the update begins, requestStop
        // closes the window within the call.
        QVERIFY(!window.isVisible());
        QTest::qWait(500);
        QCOMPARE(workers.made, 0);
    } else if (when == QLatin1String("during")) {
        // The signal arrives while the firmware is read back.
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, &window, [&] {
            if (textOf(window, "LFirm") == QLatin1String("Read in Progress...")) {
                // Stopped first, so that a later tick cannot ask for a second stop. The text stays
                // at "Read in Progress..." after the stop, so the condition alone would remain
                // true.
                watch.stop();
                stop();
            }
        });
        watch.start();
        QVERIFY(finished.wait(kRunTimeout));
        QCOMPARE(finished.at(0).at(0).toInt(), UpdateExit::kStopped);
        QCOMPARE(textOf(window, "LFirm"), QStringLiteral("Read in Progress..."));
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(workers.destroyed);
    } else {
        QVERIFY(finished.wait(kRunTimeout));
        // The run's own result is already fixed at 0 here; the stop that follows may close the
        // window but must not change that code or the texts.
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        stop();
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(lines(window), (QStringList{"OK", "OK", "OK"}));
    }
    QVERIFY(prompter.shown.empty());
    QCOMPARE(window.exitCode(), exitCode);
    QVERIFY(folder.readBacks().isEmpty());
}

namespace
{
// Gives the name that assistive tools receive, not the widget's own property. A widget without an
// accessible interface yields an empty string, which fails the comparison.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}
} // namespace

// Screen readers and test robots read each status line with its caption and current text.
void TestTFUpdate::accessibleNamesFollowTheText()
{
    Folder folder;
    ScriptedPrompter prompter;
    Workers workers;
    workers.transferMs = 800;
    TFUpdate window(prompter, folder.parameters(QStringLiteral("FW NO PW PR")), workers.factory());
    auto *init = window.findChild<QLabel *>("LInit");
    auto *firmware = window.findChild<QLabel *>("LFirm");
    auto *project = window.findChild<QLabel *>("LProj");
    auto *bar = window.findChild<QProgressBar *>("GPB");
    QCOMPARE(accessibleName(init), QStringLiteral("INIT: Waiting..."));
    QCOMPARE(accessibleName(firmware), QStringLiteral("FIRMWARE: Waiting..."));

    QSignalSpy finished(&window, &TFUpdate::updateFinished);
    // What a screen reader would hear while the update runs.
    QStringList names;
    QStringList barTexts;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, &window, [&] {
        // Stores a name only when it differs from the last one, so the list is the sequence of
        // changes and stays readable when a failure prints it.
        if (names.isEmpty() || names.last() != accessibleName(firmware))
            names << accessibleName(firmware);
        // Takes a text only when the description equals what the bar displays. If the description
        // were not kept up to date, the list would lack the "Writing firmware " entry and the
        // check below would fail.
        if (bar->isTextVisible() && bar->format() == bar->accessibleDescription())
            barTexts << bar->accessibleDescription();
    });
    watch.start();
    window.show();
    QVERIFY(finished.wait(kRunTimeout));
    QVERIFY2(names.contains(QStringLiteral("FIRMWARE: Write in Progress...")),
             qPrintable(names.join(u'|')));
    // The bar's text, with phase and figures, is exposed too.
    QVERIFY2(std::any_of(barTexts.begin(), barTexts.end(),
                         [](const QString &t) { return t.startsWith(u"Writing firmware "); }),
             qPrintable(barTexts.join(u'|')));
    QCOMPARE(accessibleName(init), QStringLiteral("INIT: OK"));
    QCOMPARE(accessibleName(firmware), QStringLiteral("FIRMWARE: OK"));
    QCOMPARE(accessibleName(project), QStringLiteral("PROJECT: OK"));
    // The bar's text belongs to a running transfer and is taken away at the end.
    QVERIFY(!bar->isTextVisible());
}

void TestTFUpdate::reasonUnderTheBar()
{
    Folder folder;
    ScriptedPrompter prompter;
    Workers workers;
    workers.opened = 0;
    TFUpdate window(prompter, folder.parameters(QStringLiteral("FW FR PW PR")), workers.factory());
    auto *reason = window.findChild<QLabel *>("LReason");
    // The label exists from the start but takes no part until there is a reason to show.
    QVERIFY(reason && reason->isHidden());
    QSignalSpy finished(&window, &TFUpdate::updateFinished);
    window.show();
    QVERIFY(finished.wait(kRunTimeout));
    // When the device does not open, the run ends at the first line and the other two are never
    // touched.
    QCOMPARE(lines(window), (QStringList{"Device Not Found", "Waiting...", "Waiting..."}));
    QVERIFY(reason->isVisible());
    QCOMPARE(reason->text(), window.reason());
    QVERIFY(!window.reason().isEmpty());
    QCOMPARE(accessibleName(reason), window.reason());
    QVERIFY(reason->wordWrap());
    // Under the bar, in the window's font, wholly inside the window.
    const auto *bar = window.findChild<QProgressBar *>("GPB");
    QVERIFY(reason->geometry().top() >= bar->geometry().bottom());
    QCOMPARE(reason->font(), window.font());
    QVERIFY(window.rect().contains(reason->geometry()));
    // A long reason wraps and must not widen the window, which keeps the 402 pixels of the
    // automatic layout.
    QCOMPARE(window.width(), 402);
    QCOMPARE(window.exitCode(), UpdateExit::kFailed);
}

void TestTFUpdate::serviceRuns_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@backup": a whole backup, "@new": no folder
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QList<int>>("regions"); // written
    // Each must have appeared at some time on the firmware or project line; the order is not
    // checked, and other names may appear too.
    QTest::addColumn<QStringList>("heard");  // among the status lines' names on the way
    QTest::addColumn<QString>("barText");    // how one of the bar's texts begins

    QTest::newRow("restore, as an update")
        << QStringList{"--restore", "@backup", "COM4"} << QStringList{"OK", "OK", "OK"}
        << QList<int>{0, 1}
        << QStringList{"FIRMWARE: Write in Progress...", "FIRMWARE: Read in Progress...",
                       "PROJECT: Write in Progress...", "PROJECT: Read in Progress..."}
        << "Reading back project ";
    QTest::newRow("backup alone") << QStringList{"--backup", "@new", "COM4"}
                                  << QStringList{"OK", "OK", "OK"} << QList<int>{}
                                  << QStringList{"FIRMWARE: Read in Progress...",
                                                 "PROJECT: Read in Progress..."}
                                  << "Backing up firmware ";
    // The fake device is erased: neither file equals it.
    QTest::newRow("compare") << QStringList{"--compare", "COM4", "FW",        "NO",
                                            "PW",        "NO",   "@firmware", "@project"}
                             << QStringList{"OK", "Error After Read", "Error After Read"}
                             << QList<int>{}
                             << QStringList{"FIRMWARE: Read in Progress...",
                                            "PROJECT: Read in Progress..."}
                             << "Comparing firmware ";
}

// The service jobs in the window: their reads and writes on the same status lines, the
// phase on the bar.
void TestTFUpdate::serviceRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, regions);
    QFETCH(QStringList, heard);
    QFETCH(QString, barText);

    Folder folder;
    // A complete backup is built for each row, though only the restore reads it.
    const QString backup = folder.dir.filePath(QStringLiteral("backup"));
    {
        // The order counts: create the backup, reserve a path for each region and fill that file,
        // then commit. The inner scope ends the Backup object before the request is built from the
        // folder.
        Backup made(backup);
        QString path, error;
        QVERIFY(made.create(&error));
        for (const std::uint8_t region : Backup::regions()) {
            QVERIFY(made.reserve(region, &path, &error));
            // Region 0 gets 0x20000, or 131072 bytes, and the other 0x4000, or 16384 bytes.
            Folder::write(path, QByteArray(static_cast<int>(region == 0 ? 0x20000 : 0x4000), 'b'));
        }
        QVERIFY2(made.commit(BackupManifest(), &error), qPrintable(error));
    }
    for (QString &argument : arguments) {
        argument.replace(QLatin1String("@backup"), backup)
            .replace(QLatin1String("@new"), folder.dir.filePath(QStringLiteral("new")))
            .replace(QLatin1String("@firmware"), folder.firmware)
            .replace(QLatin1String("@project"), folder.project);
    }
    UpdateRequest request;
    QString refusal;
    QCOMPARE(serviceRequest(parseUpdaterOptions(arguments), &request, &refusal), 0);

    ScriptedPrompter prompter;
    Workers workers;
    TFUpdate window(prompter, request, workers.factory());
    auto *bar = window.findChild<QProgressBar *>("GPB");
    QStringList names;
    QStringList barTexts;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, &window, [&] {
        for (const char *name : {"LFirm", "LProj"}) {
            const QString now = accessibleName(window.findChild<QLabel *>(name));
            // Keeps each name once, for both lines together, so the list stays short although the
            // timer fires every 5 ms.
            if (!names.contains(now))
                names << now;
        }
        if (bar->isTextVisible())
            barTexts << bar->format();
    });
    watch.start();
    QSignalSpy finished(&window, &TFUpdate::updateFinished);
    window.show();
    QVERIFY(finished.wait(kRunTimeout));
    QCOMPARE(lines(window), expected);
    // An empty list for the backup and compare rows proves that these jobs wrote nothing to the
    // device.
    QCOMPARE(workers.last->writtenRegions(), regions);
    for (const QString &name : heard)
        QVERIFY2(names.contains(name), qPrintable(names.join(u'|')));
    QVERIFY2(std::any_of(barTexts.begin(), barTexts.end(),
                         [&](const QString &t) { return t.startsWith(barText); }),
             qPrintable(barTexts.join(u'|')));
    // A difference found by the compare counts as a failed run with code 1, although each read
    // itself went through.
    QCOMPARE(window.exitCode(), expected.contains("Error After Read") ? 1 : 0);
    // Read-back files must be gone after a success; after a failure the test accepts them either
    // way.
    QVERIFY(folder.readBacks().isEmpty() || window.exitCode() != 0);
}

// Supplies main with the application object that widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestTFUpdate)
#include "tst_tfupdate.moc"
