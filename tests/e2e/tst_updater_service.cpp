// The updater's service commands, run as a technician or a script would run them, against the
// simulated gateway with its memory preloaded: a backup equals the device and is never
// overwritten, a backup that cannot finish leaves nothing to restore and lets nothing be
// written, a restore puts the backup back (verified), a compare writes nothing, and the
// device's settings come back as the six values the project would hold.

#include "ProgramRun.h"
#include "SimGateway.h"
#include "TestFiles.h"
#include "command/ProjectLayout.h"
#include "project/CommSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Runs the updater's backup, restore, compare and settings commands against a simulated device
// whose memory is known byte for byte. Device makes the contents and turns them into load options
// for SimGateway; the updater then runs to its end, and its output is compared with those
// contents. Stopping the simulator yields the final memory, after which the counts of read and
// write frames show what the updater really did to the device. The counts are exact: one frame for
// the protection word and one for each block, so a superfluous read or a stray write is noticed.
constexpr int kRunTimeoutMs = 120000;
constexpr quint32 kFirmwareStart = 0x04000;
// Follows the firmware without a gap: 0x04000 plus 131072 bytes (0x20000) is 0x24000.
constexpr quint32 kProjectStart = 0x24000;
constexpr int kFirmwareSize = 131072;
constexpr int kProjectSize = 16384;
constexpr int kBlock = 128;
constexpr int kRegionBlocks = (kFirmwareSize + kProjectSize) / kBlock; // 1152
constexpr int kProtectionRead = 1;                                     // frames
// The device stops answering after the protection read and this many blocks of the backup.
constexpr int kBlocksBeforeSilence = 300;
// Ten bytes, so the bank takes a single block when it is read back; compare() counts on that.
const QByteArray kBank = QByteArray::fromHex("04000000140A14140A02");

QString updaterProgram()
{
    return QStringLiteral(GATEWAY_PROGRAM_DIR "/Ser_52813_Update");
}

using Finished = ProgramRun;

Finished runUpdater(const QStringList &arguments)
{
    return runProgram(updaterProgram(), arguments, kRunTimeoutMs);
}

// Empty pieces are dropped, so the newline at the end adds no entry and the last three elements
// are the final status lines.
QStringList lines(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// A device's contents in files, for --load, and the folder for the run's own files.
struct Device {
    // The folder holds the preloaded contents and also the backups, logs and images of the test,
    // and it is deleted with the Device.
    QTemporaryDir dir;
    QByteArray firmware, project;

    // The project gets the next seed, so that the two regions hold different patterns and a mix-up
    // between them is noticed.
    Device(int seed)
        : firmware(testPattern(kFirmwareSize, seed)), project(testPattern(kProjectSize, seed + 1))
    {
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    // The simulator's options that load both regions.
    QStringList loads()
    {
        // The files are written when this is called, from the arrays as they stand. A test that
        // wants other contents has to change firmware or project first, as compare() does; later
        // changes do not reach the simulator.
        writeFile(path(QStringLiteral("device-firmware")), firmware);
        writeFile(path(QStringLiteral("device-project")), project);
        return SimGateway::loadOption(kFirmwareStart, path(QStringLiteral("device-firmware"))) +
               SimGateway::loadOption(kProjectStart, path(QStringLiteral("device-project")));
    }
};

} // namespace

class TestUpdaterService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void backupEqualsTheDevice();
    void backupThatCannotFinish_data();
    void backupThatCannotFinish();
    void restorePutsTheBackupBack();
    void restoreBrokenOff_data();
    void restoreBrokenOff();
    void compare_data();
    void compare();
    void readSettings_data();
    void readSettings();
    void readSettingsIntoPargen();
};

void TestUpdaterService::initTestCase()
{
    // A skip or a failure here keeps the other tests from running, so they need not check for the
    // program again.
    QString reason;
    if (!SimGateway::canOpenPseudoTerminal(&reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(QFile::exists(updaterProgram()), "Ser_52813_Update is not built");
}

// Takes a full backup, compares files and manifest with the known contents, then tries the same
// folder again. Both runs use one simulator, so its frame counts at the end cover the refused
// attempt too.
void TestUpdaterService::backupEqualsTheDevice()
{
    Device device(21);
    SimGateway sim;
    QVERIFY2(sim.start(device.loads()), qPrintable(sim.error()));
    // Neither "backups" nor "first" exists yet; the updater has to make both.
    const QString folder = device.path(QStringLiteral("backups/first"));
    const QString log = device.path(QStringLiteral("backup.log"));

    const Finished run =
        runUpdater({"--console", "--log", log, "--backup", folder, sim.portName()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(lines(run.out).mid(lines(run.out).size() - 3),
             (QStringList{"INIT: OK", "FIRMWARE: OK", "PROJECT: OK"}));
    QCOMPARE(readAll(QDir(folder).filePath("firmware.bin")), device.firmware);
    QCOMPARE(readAll(QDir(folder).filePath("project.bin")), device.project);

    const QJsonObject manifest =
        QJsonDocument::fromJson(readAll(QDir(folder).filePath("manifest.json"))).object();
    QCOMPARE(manifest.value("port").toString(), sim.portName());
    QCOMPARE(manifest.value("protection_word").toString(), QStringLiteral("0x00000000"));
    QVERIFY(
        QDateTime::fromString(manifest.value("started").toString(), Qt::ISODateWithMs).isValid());
    const QJsonArray regions = manifest.value("regions").toArray();
    QCOMPARE(regions.size(), 2);
    // Index 0 is the firmware and index 1 the project, in line with the addresses below and the
    // order of the regions in the manifest.
    const QList<QByteArray> contents{device.firmware, device.project};
    const QStringList addresses{"0x004000", "0x024000"};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject region = regions.at(i).toObject();
        QCOMPARE(region.value("first_address").toString(), addresses.at(i));
        QCOMPARE(region.value("size").toInteger(), contents.at(i).size());
        QCOMPARE(region.value("sha256").toString().toLatin1(),
                 QCryptographicHash::hash(contents.at(i), QCryptographicHash::Sha256).toHex());
    }
    // Each read phase is in the record, as a write phase would be.
    const QByteArray record = readAll(log);
    QVERIFY2(record.contains("Backing up firmware done: 131072 bytes") &&
                 record.contains("Backing up project done: 16384 bytes"),
             record.constData());

    // A second backup into the same folder is refused before the port is opened.
    const Finished again = runUpdater({"--console", "--backup", folder, sim.portName()});
    // Exit code 3 stands for a run refused before the device is touched, in contrast to 1 for one
    // that failed at the device. No status line is printed in that case.
    QCOMPARE(again.exitCode, 3);
    QVERIFY2(again.err.contains("already holds a backup (manifest.json); a backup is never "
                                "overwritten."),
             qPrintable(again.err));
    QVERIFY2(again.out.isEmpty(), qPrintable(again.out));
    // The refusal must also leave the files of the first backup as they were.
    QCOMPARE(readAll(QDir(folder).filePath("firmware.bin")), device.firmware);

    const QByteArray memory = sim.stop();
    // An empty result means that the simulator did not hand over its memory, so this is checked
    // before the frame counts are used.
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    QCOMPARE(sim.writeFrames(), 0);
    // One frame for the protection word and 1152 for the blocks make 1153. Had the second run
    // opened the port and read anything, the number would be higher.
    QCOMPARE(sim.readFrames(), kProtectionRead + kRegionBlocks); // the first run's alone
}

// With update parameters behind --backup, the backup comes first and the writing would follow it.
// The second row checks that a failed backup keeps the update from starting.
void TestUpdaterService::backupThatCannotFinish_data()
{
    QTest::addColumn<QString>("jobs"); // the update's parameters behind --backup; empty: none
    QTest::newRow("alone") << "";
    QTest::newRow("before an update") << "FW FR PW PR";
}

void TestUpdaterService::backupThatCannotFinish()
{
    QFETCH(QString, jobs);
    Device device(31);
    // The image and the bank are made for both rows, though just the second one names them on the
    // command line.
    QVERIFY(writeFile(device.path("image.sim"), testPattern(4096, 5)));
    QVERIFY(QDir(device.dir.path()).mkpath("bin"));
    QVERIFY(writeFile(device.path("bin/bank.bin"), kBank));
    SimGateway sim;
    // The device answers 301 frames: the protection word and the blocks 0 to 299. The next block,
    // number 300, starts at 0x4000 + 300 * 128 = 0xD600, which is the address expected in the
    // error message.
    QVERIFY2(sim.start(device.loads() +
                       QStringList{"--stop-after",
                                   QString::number(kProtectionRead + kBlocksBeforeSilence)}),
             qPrintable(sim.error()));
    const QString folder = device.path(QStringLiteral("backup"));
    QStringList arguments{"--console", "--backup", folder, sim.portName()};
    if (!jobs.isEmpty())
        arguments += jobs.split(u' ') +
                     QStringList{device.path("image.sim"), device.path("bin") + QLatin1Char('/')};

    const Finished run = runUpdater(arguments);
    // The port was opened and the device answered at first, so this is a failure (1) and not a
    // refusal (3).
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("The backup into " + folder +
                              " failed, so nothing was written to "
                              "the device and no backup was kept: No valid data for block "
                              "0x00D600"),
             qPrintable(run.err));
    // The project line tells the two rows apart: a backup alone ends with "Not Used", while the
    // update that was to follow leaves the project waiting.
    QCOMPARE(lines(run.out).mid(lines(run.out).size() - 3),
             (QStringList{"INIT: OK", "FIRMWARE: Error",
                          jobs.isEmpty() ? "PROJECT: Not Used" : "PROJECT: Waiting..."}));
    // Nothing to restore: the folder the run made went with its files.
    QVERIFY(!QFileInfo::exists(folder));

    const QByteArray memory = sim.stop();
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    // Holds for the second row as well, where writing had been asked for.
    QCOMPARE(sim.writeFrames(), 0);
    QCOMPARE(memory.mid(kFirmwareStart, kFirmwareSize), device.firmware);
}

// Backs up one device, restores the backup to another that holds different data, and looks at the
// second device's memory. A damaged copy is then offered to a third simulator and has to be
// refused.
void TestUpdaterService::restorePutsTheBackupBack()
{
    Device original(41);
    const QString folder = original.path(QStringLiteral("backup"));
    {
        // The inner scope ends the first simulator before the second one starts; what is left of
        // the first device is the backup folder.
        SimGateway sim;
        QVERIFY2(sim.start(original.loads()), qPrintable(sim.error()));
        const Finished run = runUpdater({"--console", "--backup", folder, sim.portName()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    }

    // Another device, holding other data. The backup is archived read-only: a restore needs
    // to read it and writes nothing into it (mended: it wrote its read-back files there, and
    // half-restored a device from a folder that refused them).
    Device other(42);
    SimGateway sim;
    QVERIFY2(sim.start(other.loads()), qPrintable(sim.error()));
    // Listed before the restore. The comparison afterwards finds an added file even when the tests
    // run as a user whom the missing write permission does not stop.
    const QStringList archived = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY(QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const Finished run = runUpdater({"--console", "--restore", folder, sim.portName()});
    // The write permission is given back before the results are judged. Otherwise a failed check
    // would return early and leave a folder whose contents the temporary directory could not
    // delete.
    QVERIFY(QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), archived);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(lines(run.out).mid(lines(run.out).size() - 3),
             (QStringList{"INIT: OK", "FIRMWARE: OK", "PROJECT: OK"}));
    // The status lines of an update, with both read-backs.
    QVERIFY2(run.out.contains("FIRMWARE: Write in Progress...") &&
                 run.out.contains("FIRMWARE: Read in Progress...") &&
                 run.out.contains("PROJECT: Read in Progress..."),
             qPrintable(run.out));
    QVERIFY(QDir(folder).entryList({"*.b79"}).isEmpty());
    const QByteArray memory = sim.stop();
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    QCOMPARE(memory.mid(kFirmwareStart, kFirmwareSize), original.firmware);
    QCOMPARE(memory.mid(kProjectStart, kProjectSize), original.project);
    // Each of the 1152 blocks is written once and read back once; the protection word makes the
    // reads 1153.
    QCOMPARE(sim.writeFrames(), kRegionBlocks);
    QCOMPARE(sim.readFrames(), kProtectionRead + kRegionBlocks);

    // One changed byte in a copy of the backup: refused before the port is opened.
    const QString damaged = original.path(QStringLiteral("damaged"));
    QVERIFY(QDir().mkpath(damaged));
    for (const char *name : {"firmware.bin", "project.bin", "manifest.json"})
        QVERIFY(QFile::copy(QDir(folder).filePath(name), QDir(damaged).filePath(name)));
    QByteArray project = original.project;
    // The exclusive or flips one bit, so the byte is certain to change whatever the pattern holds
    // there. The size stays the same, which leaves the digest to reveal the damage.
    project[1000] = static_cast<char>(project.at(1000) ^ 0x10);
    QVERIFY(writeFile(QDir(damaged).filePath("project.bin"), project));
    SimGateway untouched;
    QVERIFY2(untouched.start(other.loads()), qPrintable(untouched.error()));
    const Finished refused = runUpdater({"--console", "--restore", damaged, untouched.portName()});
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.err.contains("The backup's project.bin does not match the SHA-256 in its "
                                  "manifest"),
             qPrintable(refused.err));
    QVERIFY2(!untouched.stop().isEmpty(), qPrintable(untouched.error()));
    // Not even the protection word was read. Neither count can be negative, so a sum of zero means
    // that both are zero.
    QCOMPARE(untouched.readFrames() + untouched.writeFrames(), 0);
}

void TestUpdaterService::restoreBrokenOff_data()
{
    QTest::addColumn<bool>("inFirmware"); // the device gives up in the firmware's write (else
                                          // in the project's, after the firmware's verify)
    QTest::addColumn<int>("stored");      // blocks of that write it stores before it gives up
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QString>("holds"); // the end of the reason; FOLDER: the backup's

    // Mended: each said only which block the device did not take.
    QTest::newRow("in the firmware")
        << true << 200 << QStringList{"INIT: OK", "FIRMWARE: Error", "PROJECT: Waiting..."}
        << "The device now holds a firmware region partly overwritten from the backup, and its "
           "project region untouched: it will not start. Run the restore from FOLDER again.";
    QTest::newRow("in the project")
        << false << 20 << QStringList{"INIT: OK", "FIRMWARE: OK", "PROJECT: Error"}
        << "The device now holds the backup's firmware (verified) and a project region partly "
           "overwritten from the backup. Run the restore from FOLDER again.";
}

// A restore that the device breaks off says what the device now holds, as the device's
// memory shows it, and that the restore must be run again. The device refuses every block
// from one on (a boot loader that has given up), which ends the write within a second.
void TestUpdaterService::restoreBrokenOff()
{
    QFETCH(bool, inFirmware);
    QFETCH(int, stored);
    QFETCH(QStringList, status);
    QFETCH(QString, holds);
    Device original(51);
    const QString folder = original.path(QStringLiteral("backup"));
    {
        SimGateway sim;
        QVERIFY2(sim.start(original.loads()), qPrintable(sim.error()));
        const Finished run = runUpdater({"--console", "--backup", folder, sim.portName()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    }
    Device other(52);
    SimGateway sim;
    // The protection read, then the firmware's write and read-back before the project's write.
    constexpr int kFirmwareBlocks = kFirmwareSize / kBlock;
    const int frames = kProtectionRead + (inFirmware ? 0 : 2 * kFirmwareBlocks) + stored;
    QVERIFY2(sim.start(other.loads() + QStringList{"--refuse-after", QString::number(frames)}),
             qPrintable(sim.error()));
    const Finished run = runUpdater({"--console", "--restore", folder, sim.portName()});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(lines(run.out).mid(lines(run.out).size() - 3), status);
    QVERIFY2(run.err.contains("The boot loader refused block "), qPrintable(run.err));
    QVERIFY2(run.err.trimmed().endsWith(
                 QString(holds).replace("FOLDER", QDir::toNativeSeparators(folder))),
             qPrintable(run.err));

    const QByteArray memory = sim.stop();
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    const int firmwareBack = inFirmware ? stored * kBlock : kFirmwareSize;
    const int projectBack = inFirmware ? 0 : stored * kBlock;
    QCOMPARE(memory.mid(kFirmwareStart, firmwareBack), original.firmware.left(firmwareBack));
    QCOMPARE(memory.mid(kFirmwareStart + firmwareBack, kFirmwareSize - firmwareBack),
             other.firmware.mid(firmwareBack));
    QCOMPARE(memory.mid(kProjectStart, projectBack), original.project.left(projectBack));
    QCOMPARE(memory.mid(kProjectStart + projectBack, kProjectSize - projectBack),
             other.project.mid(projectBack));
}

// The messages give device addresses, that is 0x4000 plus the offset: 0x1234 becomes 0x5234, and
// 19999 (0x4E1F) becomes 0x8E1F. The last row reaches the final block, of which just 32 bytes
// belong to the image, because 156 * 128 is 19968.
void TestUpdaterService::compare_data()
{
    QTest::addColumn<int>("changedAt"); // offset in the device's firmware; -1: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    QTest::newRow("equal") << -1 << 0 << "";
    QTest::newRow("one byte changed on the device")
        << 0x1234 << 1 << "Verify failed at 0x005234: device ";
    QTest::newRow("the image's last byte changed on the device")
        << 19999 << 1 << "Verify failed at 0x008E1F: device ";
}

void TestUpdaterService::compare()
{
    QFETCH(int, changedAt);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    Device device(51);
    const QByteArray image = testPattern(20000, 52);
    QVERIFY(writeFile(device.path("image.sim"), image));
    QVERIFY(QDir(device.dir.path()).mkpath("bin"));
    QVERIFY(writeFile(device.path("bin/bank.bin"), kBank));
    // The device starts out equal to the files. Behind the image and the bank the regions keep
    // their pattern, which must not count as a difference, as the files say nothing about it.
    device.firmware.replace(0, image.size(), image);
    device.project.replace(0, kBank.size(), kBank);
    // Has to come before loads(), which writes the arrays into the files that the simulator reads.
    if (changedAt >= 0)
        device.firmware[changedAt] = static_cast<char>(device.firmware.at(changedAt) ^ 0x40);
    SimGateway sim;
    QVERIFY2(sim.start(device.loads()), qPrintable(sim.error()));

    // Lists the project folder and its bin folder together, so a file left in either one shows up
    // in the comparison.
    const auto inputFolders = [&] {
        return QDir(device.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) +
               QDir(device.path("bin")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    // Taken after loads() has written its two files and before the updater starts, so any
    // difference later comes from the run.
    const QStringList before = inputFolders();
    // FR and PR are not needed: a compare reads back what FW and PW name.
    const Finished run =
        runUpdater({"--console", "--compare", sim.portName(), "FW", "NO", "PW", "NO",
                    device.path("image.sim"), device.path("bin") + QLatin1Char('/')});
    QCOMPARE(run.exitCode, exitCode);
    // A difference in the firmware does not end the compare: the project is still read and
    // reported as OK.
    QCOMPARE(lines(run.out).mid(lines(run.out).size() - 3),
             (QStringList{"INIT: OK", exitCode == 0 ? "FIRMWARE: OK" : "FIRMWARE: Error After Read",
                          "PROJECT: OK"}));
    if (error.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
    QVERIFY2(!run.out.contains("Write in Progress"), qPrintable(run.out));
    // Nothing beside its inputs, not even after a difference (mended: the read-back stayed);
    // the one new file is the project's history (the parent of bin/), the record of every
    // device, kept for a compare too.
    QStringList after = inputFolders();
    // removeOne() returns false when the entry is missing, so the history is required here and not
    // just tolerated.
    QVERIFY2(after.removeOne(QStringLiteral("history.csv")), qPrintable(after.join(' ')));
    QCOMPARE(after, before);

    const QByteArray memory = sim.stop();
    QVERIFY2(!memory.isEmpty(), qPrintable(sim.error()));
    QCOMPARE(sim.writeFrames(), 0);
    // Rounds up to whole blocks: 20000 bytes are 156 full blocks and a part of one more, so 157.
    const int imageBlocks = (image.size() + kBlock - 1) / kBlock;
    // One frame for the protection word, 157 for the image and one for the bank, 159 in all. The
    // rest of the two regions is not read.
    QCOMPARE(sim.readFrames(), kProtectionRead + imageBlocks + 1);
}

void TestUpdaterService::readSettings_data()
{
    QTest::addColumn<QByteArray>("block"); // at the start of the project region; empty: erased
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("error");

    // Fills the ten bytes of a row up to a whole block of 128.
    const QByteArray zeros(118, '\0');
    // The four header bytes are followed by one byte for each setting, in the order of the printed
    // lines: 7D is 125, 0A is 10, F4 is 244 twice, 3F is 63 and 02 is 2.
    QTest::newRow("high corners of the dialog")
        << QByteArray::fromHex("040000007D0AF4F43F02") + zeros << 0
        << QStringList{"PROFI_ID=125",
                       "PROFI_BAUD=10",
                       "PROFI_NB_IN=244",
                       "PROFI_NB_OUT=244",
                       "DNET_DEV_ID=63",
                       "DNET_BAUD=2",
                       "PROFIBUS: device ID 125, baud rate Auto Baudrate, input bytes 244, output "
                       "bytes 244",
                       "DeviceNet: device ID 63, baud rate 500K"}
        << "";
    QTest::newRow("low corners of the dialog")
        << QByteArray::fromHex("04000000010000000000") + zeros << 0
        << QStringList{"PROFI_ID=1",
                       "PROFI_BAUD=0",
                       "PROFI_NB_IN=0",
                       "PROFI_NB_OUT=0",
                       "DNET_DEV_ID=0",
                       "DNET_BAUD=0",
                       "PROFIBUS: device ID 1, baud rate 9600, input bytes 0, output bytes 0",
                       "DeviceNet: device ID 0, baud rate 125K"}
        << "";
    // Differs from the row above in one byte, the device ID, which is 0 here and 1 there. That
    // alone turns valid settings into an image without any.
    QTest::newRow("4-byte image") << QByteArray::fromHex("04000000") + zeros + QByteArray(6, '\0')
                                  << 1 << QStringList()
                                  << "the device's parameter image holds no communication "
                                     "settings";
    // An empty block means that nothing is loaded, so the region keeps the erased state of the
    // simulator and the header reads as 0xFFFFFFFF.
    QTest::newRow("erased region") << QByteArray() << 1 << QStringList()
                                   << "the device holds no parameter image (header word "
                                      "0xFFFFFFFF)";
    // The settings behind the header are those of the first row, so the header alone is the reason
    // for the refusal. Its bytes 05 00 00 00 are shown as 0x00000005, lowest byte first.
    QTest::newRow("wrong header") << QByteArray::fromHex("050000007D0AF4F43F02") + zeros << 1
                                  << QStringList()
                                  << "the device holds no parameter image (header word "
                                     "0x00000005)";
}

void TestUpdaterService::readSettings()
{
    QFETCH(QByteArray, block);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QStringList options;
    if (!block.isEmpty()) {
        QVERIFY(writeFile(dir.filePath("block"), block));
        options = SimGateway::loadOption(kProjectStart, dir.filePath("block"));
    }
    SimGateway sim;
    QVERIFY2(sim.start(options), qPrintable(sim.error()));
    const Finished run = runUpdater({"--console", "--read-settings", sim.portName()});
    QCOMPARE(run.exitCode, exitCode);
    // Standard output holds the settings and nothing else.
    QCOMPARE(lines(run.out), out);
    if (error.isEmpty())
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
    QVERIFY2(!sim.stop().isEmpty(), qPrintable(sim.error()));
    QCOMPARE(sim.writeFrames(), 0);
    // The protection word and the first block of the project region are enough, also in the rows
    // that end with an error.
    QCOMPARE(sim.readFrames(), kProtectionRead + 1);
}

// The file that --pargen writes reads back, with the project's own reader, to the six values
// printed; an existing file is never replaced.
void TestUpdaterService::readSettingsIntoPargen()
{
    QTemporaryDir dir;
    // Just ten bytes are loaded, without the zeros of the table above. They are 33, 10, 32, 48, 7
    // and 2 behind the header, six values that differ from each other except where a mix-up would
    // still show in the names.
    QVERIFY(writeFile(dir.filePath("block"), QByteArray::fromHex("04000000210A20300702")));
    SimGateway sim;
    QVERIFY2(sim.start(SimGateway::loadOption(kProjectStart, dir.filePath("block"))),
             qPrintable(sim.error()));
    const QString pargen = dir.filePath(ProjectLayout::kPargenFileName);
    const Finished run =
        runUpdater({"--console", "--read-settings", "--pargen", pargen, sim.portName()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The first six lines are the name and value pairs; the two summaries in words that follow
    // them are left out.
    const QStringList printed = lines(run.out).mid(0, 6);
    QCOMPARE(printed, (QStringList{"PROFI_ID=33", "PROFI_BAUD=10", "PROFI_NB_IN=32",
                                   "PROFI_NB_OUT=48", "DNET_DEV_ID=7", "DNET_BAUD=2"}));

    PargenDocument document;
    QString error;
    QVERIFY2(document.load(pargen, &error), qPrintable(error));
    QStringList read;
    // The lists are compared in order, so kCommElements has to name the settings in the order in
    // which the updater prints them.
    for (const CommElement &element : kCommElements) {
        std::int32_t value = 0;
        QVERIFY2(document.value(element.name, &value, &error), qPrintable(error));
        read << QStringLiteral("%1=%2").arg(QLatin1String(element.name)).arg(value);
    }
    QCOMPARE(read, printed);
    const QByteArray written = readAll(pargen);
    // The two baud rates are not set, so the defaults of CommSettings have to produce the same
    // text as the 10 and 2 read from the device, or the byte comparison fails.
    CommSettings settings;
    settings.PROFI_ID = "33";
    settings.PROFI_NB_IN = "32";
    settings.PROFI_NB_OUT = "48";
    settings.DNET_DEV_ID = "7";
    QCOMPARE(written, pargenXml(settings)); // byte for byte as the dialog saves it

    const Finished again =
        runUpdater({"--console", "--read-settings", "--pargen", pargen, sim.portName()});
    // Refused with 3, like a second backup into the same folder, and the file is compared again to
    // show that its bytes are untouched.
    QCOMPARE(again.exitCode, 3);
    QVERIFY2(again.err.contains("already exists; it is not replaced"), qPrintable(again.err));
    QCOMPARE(readAll(pargen), written);
}

QTEST_GUILESS_MAIN(TestUpdaterService)
#include "tst_updater_service.moc"
