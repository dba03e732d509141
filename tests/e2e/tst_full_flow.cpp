// The whole road without hardware: the configurator's main window creates a project, sets
// the communication values, writes a GSD file and runs "Update Device" through the wizard
// with the real launcher; the real updater then flashes the simulated gateway.

#include "GuiScriptedPrompter.h"
#include "SimGateway.h"
#include "TFBootSer.h"
#include "TFRodedadireeFirmWare.h"
#include "project/CommSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace
{
constexpr int kFirmwareRegionStart = 0x04000;
constexpr int kProjectRegionStart = 0x24000;
constexpr int kFirmwareSize = 131072;
constexpr int kWatchPollMs = 100;
constexpr int kPortTestLimitMs = 10000;
constexpr int kPortTestPollMs = 10;
constexpr int kReadSettingsLimitMs = 30000;
const QString kReadBackSuffix = QStringLiteral(".b79");

#ifdef Q_OS_LINUX
// The flow runs on Linux only (a pseudo-terminal and the process table), where the updater
// has no suffix.
QString updaterName()
{
    return QStringLiteral("Ser_52813_Update");
}

// Process ids of the running programs whose executable is exactly program.
QList<pid_t> processesOf(const QString &program)
{
    QList<pid_t> found;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool isNumber = false;
        const pid_t pid = it.fileName().toInt(&isNumber);
        if (isNumber && QFileInfo(it.filePath() + "/exe").symLinkTarget() == wanted)
            found << pid;
    }
    return found;
}

// The updater never closes its own window: the user does, once the status lines show the
// outcome. This stands in for that user. It watches the project's bin folder from its own
// thread (the configurator's thread is blocked while it waits for the updater) and ends
// the updater once the project's read-back file has been compared and deleted, which is the
// sequence's last step with the device.
class UpdaterCloser
{
public:
    UpdaterCloser(const QString &binDir, const QString &updater) : m_updater(updater)
    {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0)
            ::inotify_add_watch(m_inotify, QFile::encodeName(binDir).constData(), IN_DELETE);
        m_thread = std::thread([this] { run(); });
    }
    ~UpdaterCloser()
    {
        m_stop.store(true);
        m_thread.join();
        if (m_inotify >= 0)
            ::close(m_inotify);
    }
    UpdaterCloser(const UpdaterCloser &) = delete;
    UpdaterCloser &operator=(const UpdaterCloser &) = delete;

    bool ready() const { return m_inotify >= 0; }
    bool sawProjectReadBackDeleted() const { return m_sawDelete.load(); }

private:
    void run()
    {
        while (!m_stop.load() && !m_sawDelete.load()) {
            pollfd watched{m_inotify, POLLIN, 0};
            if (::poll(&watched, 1, kWatchPollMs) <= 0)
                continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t length = ::read(m_inotify, buffer, sizeof(buffer));
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                if (event->len > 0 && QString::fromLocal8Bit(event->name).endsWith(kReadBackSuffix))
                    m_sawDelete.store(true);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (m_sawDelete.load())
            for (const pid_t pid : processesOf(m_updater))
                ::kill(pid, SIGTERM);
    }

    QString m_updater;
    int m_inotify = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sawDelete{false};
    std::thread m_thread;
};

// Ends whatever is left of the updater when the test ends, also after a failure.
struct LeftoverKiller {
    QString program;
    ~LeftoverKiller()
    {
        for (const pid_t pid : processesOf(program))
            ::kill(pid, SIGKILL);
    }
};

QStringList readBackFiles(const QString &dir)
{
    return QDir(dir).entryList({"*" + kReadBackSuffix}, QDir::Files);
}
#endif
// "Connect" tests the port off the window's thread: waits for its end (at most its own limit).
void waitForPortTest(TFBootSer &wizard)
{
    QElapsedTimer clock;
    clock.start();
    while (wizard.testingPort() && clock.elapsed() < kPortTestLimitMs)
        QTest::qWait(kPortTestPollMs);
}

} // namespace

class TestFullFlow : public QObject
{
    Q_OBJECT
private slots:
    void updatesSimulatedGateway();
    void deviceSettingsIntoTheProject();
};

void TestFullFlow::updatesSimulatedGateway()
{
#ifndef Q_OS_LINUX
    QSKIP("needs the simulated gateway on a pseudo-terminal and Linux process tools");
#else
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    const QString builtUpdater = QStringLiteral(GATEWAY_PROGRAM_DIR "/") + updaterName();
    QVERIFY2(QFileInfo::exists(builtUpdater), qPrintable(builtUpdater));

    // The program folder: the updater beside the configurator, as shipped.
    QTemporaryDir dir(QDir::tempPath() + "/full flow-XXXXXX");
    QVERIFY(dir.isValid());
    const QString exeDir = dir.path();
    const QString updater = exeDir + "/" + updaterName();
    QVERIFY(QFile::copy(builtUpdater, updater));
    const LeftoverKiller killer{updater};

    ScriptedPrompter prompter;
    TFRodedadireeFirmWare window(prompter, exeDir);
    SimGateway sim;
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    window.setExtraPorts({sim.portName()});
    window.show();
    const Workspace &workspace = window.workspace();

    // The sample firmware image, as the run command makes it.
    QByteArray firmware(kFirmwareSize, '\0');
    QRandomGenerator::global()->generate(firmware.begin(), firmware.end());
    {
        QFile image(workspace.MasterDir + "/sim52813.sim");
        QVERIFY(image.open(QIODevice::WriteOnly));
        QCOMPARE(image.write(firmware), qint64(kFirmwareSize));
    }

    auto click = [&window](const char *name) {
        auto *button = window.findChild<QPushButton *>(QString::fromLatin1(name));
        QVERIFY2(button, name);
        button->click();
    };

    // Step 1: New project "Plant 2".
    prompter.dialogScripts.push_back([](QDialog &dialog) {
        dialog.findChild<QLineEdit *>("Edit1")->setText("Plant 2");
        dialog.findChild<QPushButton *>("bitbtn1")->click();
        return dialog.result();
    });
    click("New");
    QVERIFY2(prompter.shown.empty(), qPrintable(prompter.texts().join('\n')));
    const QString projectDir = workspace.ProjectsDir + "/Plant 2";
    QCOMPARE(workspace.ProjectDir, projectDir);
    const QString binDir = projectDir + "/bin";
    QVERIFY(QFileInfo(binDir).isDir());

    // Step 2: PROFIBUS address 5, 32 bytes in, 16 out; DeviceNet ID 10 at 500K.
    prompter.dialogScripts.push_back([](QDialog &dialog) {
        dialog.findChild<QLineEdit *>("E_Pro_ID")->setText("5");
        dialog.findChild<QLineEdit *>("E_Pro_IN")->setText("32");
        dialog.findChild<QLineEdit *>("E_Pro_Out")->setText("16");
        dialog.findChild<QLineEdit *>("E_DNET_ID")->setText("10");
        dialog.findChild<QComboBox *>("CB_DNET_Baud")->setCurrentIndex(2);
        dialog.findChild<QPushButton *>("bitbtn1")->click();
        return dialog.result();
    });
    click("btn_Prm_Gen");
    QVERIFY2(prompter.shown.empty(), qPrintable(prompter.texts().join('\n')));
    QVERIFY(QFileInfo::exists(projectDir + "/pargen.xml"));

    // Step 3: the GSD file.
    const QString gsdPath = dir.filePath("Plant 2.gsd");
    prompter.saveAnswers.push_back(gsdPath);
    click("btn_Gds");
    QVERIFY2(prompter.shown.empty(), qPrintable(prompter.texts().join('\n')));
    QVERIFY(QFileInfo(gsdPath).size() > 0);

    // Step 4: Update Device, through the wizard, with all four options ticked.
    UpdaterCloser closer(binDir, updater);
    QVERIFY(closer.ready());
    bool executed = false;
    prompter.dialogScripts.push_back([&](QDialog &wizard) {
        auto *ports = wizard.findChild<QComboBox *>("CB_Com");
        ports->setCurrentIndex(ports->findData(sim.portName()));
        wizard.findChild<QPushButton *>("LbButton1")->click(); // Connect, in the background
        waitForPortTest(static_cast<TFBootSer &>(wizard));
        wizard.findChild<QPushButton *>("LbButton2")->click(); // Next
        if (!wizard.findChild<QWidget *>("Panel1")->isVisible())
            return int(QDialog::Rejected); // the port test failed: the errors tell
        for (const char *option : {"CB_Firm", "CB_RFirm", "CB_Proj", "CB_RProj"})
            wizard.findChild<QCheckBox *>(option)->setChecked(true);
        // Blocks until the updater has ended.
        wizard.findChild<QPushButton *>("LbButton4")->click();
        executed = true;
        return int(QDialog::Rejected);
    });
    click("CreateBin");
    QVERIFY(executed);
    QVERIFY2(prompter.shown.empty(), qPrintable(prompter.texts().join('\n')));
    QVERIFY2(closer.sawProjectReadBackDeleted(), "the updater did not finish the project phase");

    const QByteArray bank = QByteArray::fromHex("04000000050a20100a02");
    QFile bankFile(binDir + "/bank.bin");
    QVERIFY(bankFile.open(QIODevice::ReadOnly));
    QCOMPARE(bankFile.readAll(), bank);

    const QByteArray memory = sim.stop();
    QVERIFY2(memory.size() == SimGateway::kMemorySize, qPrintable(sim.error()));
    QVERIFY(memory.mid(kFirmwareRegionStart, kFirmwareSize) == firmware);
    QCOMPARE(memory.mid(kProjectRegionStart, bank.size()), bank);
    QCOMPARE(readBackFiles(binDir), QStringList());
    QCOMPARE(readBackFiles(workspace.MasterDir), QStringList());
#endif
}

// A gateway whose project files are lost: the wizard reads the settings its parameter image
// holds, makes them the project's (pargen.xml and bank.bin), and the update that follows
// writes the device's own settings back.
void TestFullFlow::deviceSettingsIntoTheProject()
{
#ifndef Q_OS_LINUX
    QSKIP("needs the simulated gateway on a pseudo-terminal and Linux process tools");
#else
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    const QString builtUpdater = QStringLiteral(GATEWAY_PROGRAM_DIR "/") + updaterName();
    QVERIFY2(QFileInfo::exists(builtUpdater), qPrintable(builtUpdater));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString updater = dir.filePath(updaterName());
    QVERIFY(QFile::copy(builtUpdater, updater));
    const LeftoverKiller killer{updater};

    // PROFIBUS address 7 at 500K with 12 bytes in and 8 out; DeviceNet ID 33 at 250K.
    const QByteArray deviceImage = QByteArray::fromHex("0400000007050c082101");
    const QString imageFile = dir.filePath(QStringLiteral("device-image.bin"));
    {
        QFile file(imageFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(deviceImage), qint64(deviceImage.size()));
    }
    SimGateway sim;
    QVERIFY2(sim.start(SimGateway::loadOption(kProjectRegionStart, imageFile)),
             qPrintable(sim.error()));

    ScriptedPrompter prompter;
    TFRodedadireeFirmWare window(prompter, dir.path());
    window.setExtraPorts({sim.portName()});
    window.show();
    const Workspace &workspace = window.workspace();

    // A project with settings of its own (the defaults of Set Communication).
    prompter.dialogScripts.push_back([](QDialog &dialog) {
        dialog.findChild<QLineEdit *>("Edit1")->setText("Found");
        dialog.findChild<QPushButton *>("bitbtn1")->click();
        return dialog.result();
    });
    window.findChild<QPushButton *>("New")->click();
    prompter.dialogScripts.push_back([](QDialog &dialog) {
        dialog.findChild<QPushButton *>("bitbtn1")->click();
        return dialog.result();
    });
    window.findChild<QPushButton *>("btn_Prm_Gen")->click();
    QVERIFY2(prompter.shown.empty(), qPrintable(prompter.texts().join('\n')));
    const QString binDir = workspace.ProjectDir + "/bin";
    QVERIFY(QFileInfo::exists(workspace.PargenPath));

    UpdaterCloser closer(binDir, updater);
    QVERIFY(closer.ready());
    prompter.questionAnswers.push_back(true); // replace the project's pargen.xml
    bool executed = false;
    bool readInTime = false;
    QString deviceState;
    prompter.dialogScripts.push_back([&](QDialog &dialog) {
        auto *wizard = qobject_cast<TFBootSer *>(&dialog);
        auto *ports = wizard->findChild<QComboBox *>("CB_Com");
        ports->setCurrentIndex(ports->findData(sim.portName()));
        wizard->findChild<QPushButton *>("LbButton1")->click(); // Connect, in the background
        waitForPortTest(*wizard);
        wizard->findChild<QPushButton *>("LbButton2")->click(); // Next
        if (!wizard->findChild<QWidget *>("Panel1")->isVisible())
            return int(QDialog::Rejected); // the port test failed: the errors tell
        wizard->findChild<QPushButton *>("ReadSettings")->click();
        // The updater reads in the background; the wizard keeps handling events meanwhile.
        QElapsedTimer clock;
        clock.start();
        while (wizard->readingSettings() && clock.elapsed() < kReadSettingsLimitMs)
            QTest::qWait(kWatchPollMs);
        readInTime = !wizard->readingSettings();
        deviceState = wizard->findChild<QLabel *>("LDeviceState")->text();
        wizard->findChild<QPushButton *>("UseSettings")->click();
        // Only the project this time; the read-back shows what the device got.
        wizard->findChild<QCheckBox *>("CB_Firm")->setChecked(false);
        wizard->findChild<QCheckBox *>("CB_RFirm")->setChecked(false);
        wizard->findChild<QCheckBox *>("CB_Proj")->setChecked(true);
        wizard->findChild<QCheckBox *>("CB_RProj")->setChecked(true);
        wizard->findChild<QPushButton *>("LbButton4")->click(); // blocks until the updater ends
        executed = true;
        return int(QDialog::Rejected);
    });
    window.findChild<QPushButton *>("CreateBin")->click();
    QVERIFY(readInTime);
    QVERIFY(executed);
    // Every one of the six settings differs from the project's defaults.
    QVERIFY2(deviceState.contains(QLatin1String("6")), qPrintable(deviceState));
    QCOMPARE(prompter.shown.size(), std::size_t(1)); // the question, nothing else
    QCOMPARE(prompter.shown.front().kind, ScriptedPrompter::Shown::Question);
    QVERIFY2(closer.sawProjectReadBackDeleted(), "the updater did not finish the project phase");

    CommSettings saved;
    QString error;
    QVERIFY2(loadCommSettings(workspace.PargenPath, &saved, &error), qPrintable(error));
    QCOMPARE((QStringList{saved.PROFI_ID, saved.PROFI_BAUD, saved.PROFI_NB_IN, saved.PROFI_NB_OUT,
                          saved.DNET_DEV_ID, saved.DNET_BAUD}),
             (QStringList{"7", "5", "12", "8", "33", "1"}));
    QFile bank(binDir + "/bank.bin");
    QVERIFY(bank.open(QIODevice::ReadOnly));
    QCOMPARE(bank.readAll(), deviceImage);

    const QByteArray memory = sim.stop();
    QVERIFY2(memory.size() == SimGateway::kMemorySize, qPrintable(sim.error()));
    QCOMPARE(memory.mid(kProjectRegionStart, deviceImage.size()), deviceImage);
    QCOMPARE(sim.writeFrames(), 1); // bank.bin went to the device: one block
    QCOMPARE(readBackFiles(binDir), QStringList());
#endif
}

QTEST_MAIN(TestFullFlow)
#include "tst_full_flow.moc"
