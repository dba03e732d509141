// Takes the documentation's screenshots: drives the configurator's windows through the four steps
// against the simulated gateway, with the updater's window shown in-process, and saves one
// PNG per step. Run by make_screenshots.sh under a virtual X server.

#include "Look.h"
#include "Prompter.h"
#include "StationWindow.h"
#include "TFBootSer.h"
#include "TFRodedadireeFirmWare.h"
#include "TFUpdate.h"
#include "command/ProjectLayout.h"
#include "platform/CommandLine.h"
#include "update/SerialWorker.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Set once in main, before the first picture; save() puts it in front of each file name.
QString g_outDir;

// Handling one event can post others, such as a layout or a repaint, so several passes run. Each
// pass handles what is pending for at most about 50 ms and may return sooner.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// grab() renders the widget itself, not the screen, so a window lying on top doesn't spoil the
// picture. A failed save is reported on stderr and the run goes on.
void save(QWidget &widget, const QString &name)
{
    settle();
    const QString path = g_outDir + "/" + name;
    if (!widget.grab().save(path))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// Lets the event loop run until done() or the limit.
template <typename Done> void waitFor(Done done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // done() is asked first, so a condition already met costs no pass. The caller isn't told
    // whether the condition or the limit ended the wait.
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Searches all levels below parent by object name and type. qFatal ends the program when nothing
// matches, so callers use the result without a null check, and a renamed control stops the run
// here.
template <typename T> T *child(QWidget &parent, const char *name)
{
    T *found = parent.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// Shows our dialogs without a nested event loop and lets a script act in them.
class ShotPrompter final : public Prompter
{
public:
    // One entry for each dialog to come, in the order they open. A script gets the dialog already
    // shown and returns the result code its opener will see.
    std::deque<std::function<int(QDialog &)>> scripts;
    // Must be set before a step that asks for a file name: saveFile() returns it as it stands.
    QString savePath;
    bool questionAnswers = false;

    // Logged instead of shown, since nobody is there to close a message box.
    void message(QWidget *, const QString &text) override
    {
        qWarning("message: %s", qPrintable(text));
    }
    void error(QWidget *, const QString &text) override { qWarning("error: %s", qPrintable(text)); }
    bool question(QWidget *, const QString &, const QString &) override { return questionAnswers; }
    std::optional<QString> browseFolder(QWidget *, const QString &, const QString &,
                                        const QString &) override
    {
        return std::nullopt;
    }
    std::optional<QString> saveFile(QWidget *parent, const QString &initialDir,
                                    const QString &filter, const QString &defaultSuffix) override
    {
        // The very dialog the configurator shows, with the name typed as a user would.
        const std::unique_ptr<QFileDialog> dialog =
            WidgetPrompter::makeSaveDialog(parent, initialDir, filter, defaultSuffix);
        // show() returns at once where exec() would wait for a user, so the dialog can be filled,
        // photographed and hidden from here.
        dialog->show();
        settle();
        // fileNameEdit is the name field inside Qt's own file dialog. Without it the picture is
        // still taken, only with no name typed.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            name->setFocus();
            // Only the field's text drops the suffix: for "Plant2.gsd" the picture shows "Plant2",
            // while the caller gets the full path.
            name->setText(QFileInfo(savePath).completeBaseName());
        }
        save(*dialog, "04-gsd-file.png");
        dialog->hide();
        return savePath;
    }
    // With no script queued, the dialog is shown briefly, hidden and reported as rejected.
    int execDialog(QDialog &dialog) override
    {
        dialog.show();
        settle();
        int result = QDialog::Rejected;
        if (!scripts.empty()) {
            // Taken off the queue before it runs: the wizard's script queues another one and opens
            // a second dialog while still running, and that nested call must find the new script
            // at the front.
            auto script = std::move(scripts.front());
            scripts.pop_front();
            result = script(dialog);
        }
        dialog.hide();
        return result;
    }
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Look::applyApplicationLook(); // as the configurator's main does
    QApplication::setApplicationDisplayName(QStringLiteral("Rizeduri Vaziverezo"));
    const QStringList args = QCoreApplication::arguments();
    // The program's own name counts as the first of the three.
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: make_screenshots SIM_GATEWAY OUTPUT_DIR\n");
        return 2;
    }
    g_outDir = args.at(2);

    QProcess sim;
    sim.start(args.at(1), {QStringLiteral("--baud"), QStringLiteral("115200")});
    // The simulated gateway prints its port's name as its first line, so the first output also
    // tells that the port can be used.
    if (!sim.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the simulated gateway did not start\n");
        return 1;
    }
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();

    // The station's eight ports: quick devices, one storing a byte wrongly, one that answers
    // but never as the boot loader should, one that stops answering during its write (the
    // retries), one at the line's real speed still at work, and an empty port.
    const QString programDir = QFileInfo(args.at(1)).absolutePath();
    // Keeps the processes alive for the whole run. Destroying a QProcess kills its program, so an
    // early return leaves none of them behind.
    std::vector<std::unique_ptr<QProcess>> lineSims;
    QStringList linePorts;
    for (const QStringList &options :
         {QStringList{}, QStringList{"--flip-byte-at", "4081"}, QStringList{"--baud", "115200"},
          QStringList{}, QStringList{"--bad-checksum-every", "1"},
          QStringList{"--stop-after", "700"}, QStringList{}, QStringList{"--dead"}}) {
        auto lineSim = std::make_unique<QProcess>();
        lineSim->start(args.at(1), options);
        if (!lineSim->waitForReadyRead(10000)) {
            std::fprintf(stderr, "the simulated gateway did not start\n");
            return 1;
        }
        linePorts << QString::fromLocal8Bit(lineSim->readLine()).trimmed();
        lineSims.push_back(std::move(lineSim));
    }
    // Declared before the window, so it is destroyed after it; the folder and the project in it
    // are deleted when main returns.
    QTemporaryDir dir(QDir::tempPath() + "/gateway-tools-XXXXXX");
    ShotPrompter prompter;
    const QString exeDir = dir.path() + "/dist";
    QDir().mkpath(exeDir);
    TFRodedadireeFirmWare window(prompter, exeDir);
    window.setExtraPorts(QStringList{port} + linePorts);
    window.show();
    {
        // 131072 random bytes (128 KiB) serve as the firmware image. The window must exist first,
        // because its workspace tells the folder. The inner block closes the file, and so flushes
        // it, before the update reads it.
        QByteArray firmware(131072, '\0');
        QRandomGenerator::global()->generate(firmware.begin(), firmware.end());
        QFile image(window.workspace().MasterDir + "/" + ProjectLayout::kFirmwareImageName);
        if (!image.open(QIODevice::WriteOnly) || image.write(firmware) != firmware.size())
            return 1;
    }
    save(window, "01-main-window.png");

    // Queued before the click below, because click() runs the whole dialog, script included,
    // before it returns. The picture comes before the script's own click on bitbtn1, while the
    // dialog is still open with the typed text.
    prompter.scripts.push_back([](QDialog &dialog) {
        child<QLineEdit>(dialog, "Edit1")->setText("Plant2");
        save(dialog, "02-new-project.png");
        child<QPushButton>(dialog, "bitbtn1")->click();
        return dialog.result();
    });
    child<QPushButton>(window, "New")->click();

    prompter.scripts.push_back([](QDialog &dialog) {
        child<QLineEdit>(dialog, "E_Pro_ID")->setText("5");
        child<QLineEdit>(dialog, "E_Pro_IN")->setText("32");
        child<QLineEdit>(dialog, "E_Pro_Out")->setText("16");
        child<QLineEdit>(dialog, "E_DNET_ID")->setText("10");
        save(dialog, "03-set-communication.png");
        child<QPushButton>(dialog, "bitbtn1")->click();
        return dialog.result();
    });
    child<QPushButton>(window, "btn_Prm_Gen")->click();

    // Read only now, after the New step, so that ProjectDir is that of Plant2.
    prompter.savePath = window.workspace().ProjectDir + "/Plant2.gsd";
    child<QPushButton>(window, "btn_Gds")->click();

    // The updater runs in-process here, so that its window can be photographed too.
    auto *wizard = window.findChild<TFBootSer *>();
    // Stands in for starting the updater as a program: the same parameter text is split and given
    // to a TFUpdate window here. The call returns only after loop ends, so the wizard's click on
    // LbButton4 blocks as long as the update runs.
    wizard->setLauncher([](const QString &, const QString &parameters, bool, QString *) {
        WidgetPrompter updaterPrompter;
        TFUpdate updater(updaterPrompter, splitParameters(parameters), startSerialWorker);
        updater.setWindowTitle(QStringLiteral("SW83461 Serial Update"));
        updater.show();
        QEventLoop loop;
        QObject::connect(&updater, &TFUpdate::updateFinished, &loop, &QEventLoop::quit);
        // Upper limit of 100 s, in case updateFinished never comes; the last picture is then taken
        // anyway.
        QTimer::singleShot(100000, &loop, &QEventLoop::quit);
        // With updater as the context object, the timer's call is dropped if the window is
        // destroyed within 5 s, so the reference can't dangle. Such a quick run gives no 07
        // picture.
        QTimer::singleShot(5000, &updater, [&updater] { save(updater, "07-updater-running.png"); });
        loop.exec();
        save(updater, "08-updater-done.png");
        return true;
    });
    // The captured references stay valid because the click on CreateBin runs this script while
    // main's variables still exist.
    prompter.scripts.push_back([&port, &prompter, &linePorts, &programDir](QDialog &dialog) {
        auto *wizard = static_cast<TFBootSer *>(&dialog);
        auto *ports = child<QComboBox>(dialog, "CB_Com");
        ports->setCurrentIndex(ports->findData(port));
        child<QPushButton>(dialog, "LbButton1")->click(); // Connect: the ready line shows
        // The port test runs in the background after Connect, so the picture has to wait for its
        // end.
        waitFor([wizard] { return !wizard->testingPort(); }, 10000);
        save(dialog, "05-wizard-instructions.png");
        child<QPushButton>(dialog, "LbButton2")->click();
        save(dialog, "06-wizard-options.png");
        child<QPushButton>(dialog, "LbButton4")->click();

        // Queued from inside the wizard's script, after the updater's run, for the dialog that
        // ProductionLine opens.
        prompter.scripts.push_back([&linePorts, &programDir](QDialog &shown) {
            auto &station = static_cast<StationWindow &>(shown);
            station.setProgram(programDir + "/Ser_52813_Update");
            // Ticks the eight simulated lines and unticks the rest, so neither the wizard's
            // gateway nor a real port of this machine takes part.
            for (QCheckBox *box : shown.findChildren<QCheckBox *>("StationPort"))
                box->setChecked(linePorts.contains(box->property("portName").toString()));
            station.startStation();
            // Seven labels for eight ticked ports: Tile0 to Tile6 get one.
            const QStringList labels{"SN-20261216-001", "SN-20261216-002", "SN-20261216-003",
                                     "SN-20261216-004", "SN-20261216-005", "SN-20261216-006",
                                     "SN-20261216-007"};
            for (int i = 0; i < labels.size(); ++i)
                child<QFrame>(shown, qPrintable(QStringLiteral("Tile%1").arg(i)))
                    ->findChild<QLineEdit *>("TileLabel")
                    ->setText(labels.at(i));
            // Verdicts, and the device that stops answering in its retries.
            waitFor(
                [&station, &shown] {
                    // Both conditions must hold in the same check: at least three devices counted
                    // and some tile showing a text like "2 of 10". After 120 s the picture is
                    // taken regardless.
                    bool retrying = false;
                    for (QLabel *state : shown.findChildren<QLabel *>("TileState"))
                        retrying = retrying || state->text().contains(QStringLiteral(" of 10"));
                    return retrying && station.station().counters().total >= 3;
                },
                120000);
            save(shown, "09-station.png");
            station.stopStation();
            return int(QDialog::Rejected);
        });
        child<QPushButton>(dialog, "ProductionLine")->click();
        return int(QDialog::Rejected);
    });
    // Must be set before the click, which returns only after the wizard, the updater and the
    // station have all had their turn.
    prompter.questionAnswers = true; // "stop the running update?" at the end
    child<QPushButton>(window, "CreateBin")->click();

    // Asks each process to end and waits for it, so that no QProcess is destroyed while its
    // program still runs.
    for (auto &lineSim : lineSims) {
        lineSim->terminate();
        lineSim->waitForFinished(10000);
    }
    sim.terminate();
    sim.waitForFinished(10000);
    return 0;
}
