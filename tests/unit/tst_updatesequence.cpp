/*
 * Runs whole updates, backups, compares and restores against a simulated device and checks what
 * the user sees, what the device was asked and what stays on disk. In most tests a table row gives
 * the jobs and a Setup function, which changes the files, the fake worker or the request before
 * the sequence is made from them; RunAutoUpdate then runs to its end. Afterwards the host holds
 * the status lines shown and the reason, and the worker holds its calls with their times.
 * Transfers are numbered from 0 in the order they start, so with all four jobs 0 and 1 are the
 * firmware's write and read-back, 2 and 3 the project's.
 */
#include "FileSizeLimit.h"
#include "SequenceFixture.h"
#include "TestFiles.h"
#include "backup/Backup.h"
#include "backup/BackupCheck.h"
#include "base/MemoryMap.h"
#include "bootloader/FrameProtocol.h"
#include "command/ProjectLayout.h"
#include "update/ReadBack.h"
#include "update/UpdateLog.h"
#include "update/UpdateSequence.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <vector>

namespace
{
// Two tests expect this sentence: a stop before the first write, and a stopped backup, which has
// not written to the device either.
const QString kStoppedBeforeBeginText =
    QStringLiteral("Stopped before the update began; nothing was written.");
} // namespace

// The slots that run a sequence build their own files, host and worker, so no device memory or
// file is carried from one row to the next.
class TestUpdateSequence : public QObject
{
    Q_OBJECT
private slots:
    void parsesParameters_data();
    void parsesParameters();
    void statusTables_data();
    void statusTables();
    void howTheLinesEnd_data();
    void howTheLinesEnd();
    void faultsOfTheRun_data();
    void faultsOfTheRun();
    void projectStartsOneSecondAfterInit();
    void waitsForTheOpenToBeTried_data();
    void waitsForTheOpenToBeTried();
    void protectionWordWhenReadEnds_data();
    void protectionWordWhenReadEnds();
    void neverEndingTransferGivesUp();
    void transferReasons_data();
    void transferReasons();
    void stopWhileRunning_data();
    void stopWhileRunning();
    void runsTogetherOnOneFolder_data();
    void runsTogetherOnOneFolder();
    void runsOnce();
    void progressDuringTransfer();
    void transferEndsOnTheWorkersState_data();
    void transferEndsOnTheWorkersState();
    void retryShowsOnTheBar();
    void logRecordsTheRun();
    void logIsNeverCutInPlace();
    void serviceRuns_data();
    void serviceRuns();
    void stoppedBackupKeepsNothing_data();
    void stoppedBackupKeepsNothing();
    void fullDiskIsAFileReason_data();
    void fullDiskIsAFileReason();
    void writesTheBytesLoaded_data();
    void writesTheBytesLoaded();
};

void TestUpdateSequence::parsesParameters_data()
{
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("flags"); // FW FR PW PR as 0/1
    QTest::addColumn<bool>("work");

    QTest::newRow("none") << QStringList() << 0 << "0000" << false;
    QTest::newRow("port alone") << QStringList{"COM1"} << 1 << "0000" << false;
    QTest::newRow("all four") << QStringList{"COM1", "FW", "FR", "PW", "PR", "a", "b"} << 7
                              << "1111" << true;
    // Keywords are matched in either case, and the two paths may be absent at this stage: five
    // parameters are enough to find the jobs.
    QTest::newRow("lower case") << QStringList{"COM1", "fw", "fr", "pw", "pr"} << 5 << "1111"
                                << true;
    // A read-back serves to check what was written, so FR without FW is cleared while the
    // project's pair stays: 0011.
    QTest::newRow("FR without FW dropped")
        << QStringList{"COM1", "NO", "FR", "PW", "PR"} << 5 << "0011" << true;
    QTest::newRow("NO FR NO NO is no work")
        << QStringList{"COM1", "NO", "FR", "NO", "NO"} << 5 << "0000" << false;
    QTest::newRow("PR without PW dropped")
        << QStringList{"COM1", "FW", "NO", "NO", "PR"} << 5 << "1000" << true;
    // Each keyword counts only in its own place. PW where FW belongs and FW where FR belongs are
    // both ignored, which leaves no work.
    QTest::newRow("keyword in the wrong place")
        << QStringList{"COM1", "PW", "FW", "NO", "NO"} << 5 << "0000" << false;
    // FW in place 1 is read, the empty text in place 2 ends the list, and PW in place 3 is not
    // reached although it stands in the right place: count 2, flags 1000.
    QTest::newRow("count stops at the first empty")
        << QStringList{"COM1", "FW", "", "PW"} << 2 << "1000" << true;
}

void TestUpdateSequence::parsesParameters()
{
    QFETCH(QStringList, parameters);
    QFETCH(int, count);
    QFETCH(QString, flags);
    QFETCH(bool, work);
    const UpdateRequest request = parseUpdateParameters(parameters);
    QCOMPARE(request.parameterCount, count);
    const UpdateOptions &jobs = request.jobs;
    // Each bool is turned into the digit 0 or 1, which gives the four-digit text of the flags
    // column in the order FW, FR, PW, PR.
    const QString got = QString::number(jobs.writeFirmware) + QString::number(jobs.readFirmware) +
                        QString::number(jobs.writeProject) + QString::number(jobs.readProject);
    QCOMPARE(got, flags);
    QCOMPARE(request.hasWork(), work);
    // value(0) gives an empty text for the empty list, where at(0) would stop the test program.
    QCOMPARE(request.portName, parameters.value(0));
}

void TestUpdateSequence::statusTables_data()
{
    QTest::addColumn<Line>("line");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("rgb");

    const struct {
        int line, code;
        const char *text;
        uint rgb;
    } rows[] = {
        {0, 0, "Waiting...", 0x000000},
        {0, 1, "OK", 0x00FF00},
        {0, 2, "Device Not Found", 0xFF0000},
        {0, 3, "PROTECTION", 0xFF0000},
        {0, 4, "Error", 0x808080},
        {0, -1, "Error", 0x808080},
        {1, 0, "Not Used", 0x808080},
        {1, 1, "Waiting...", 0x000000},
        {1, 2, "OK", 0x00FF00},
        {1, 3, "Write in Progress...", 0x008000},
        {1, 4, "Read in Progress...", 0x0000FF},
        {1, 5, "Error", 0xFF0000},
        {1, 6, "Error After Read", 0xFF0000},
        {1, 7, "File Firmware not found", 0xFF0000},
        {1, 8, "PROTECTION", 0xFF0000},
        {1, 9, "Error", 0x808080},
        {2, 0, "Not Used", 0x808080},
        {2, 1, "Waiting...", 0x000000},
        {2, 2, "OK", 0x00FF00},
        {2, 3, "Write in Progress...", 0x008000},
        {2, 4, "Read in Progress...", 0x0000FF},
        {2, 5, "Error", 0xFF0000},
        {2, 6, "Error After Read", 0xFF0000},
        {2, 7, "File Project not found", 0xFF0000},
        {2, 8, "Erase Memory", 0xFFFF00},
        {2, 9, "PROTECTION", 0xFF0000},
        {2, 10, "Error", 0x808080},
    };
    for (const auto &r : rows) {
        QTest::addRow("line %d code %d", r.line, r.code)
            << static_cast<Line>(r.line) << r.code << QString::fromLatin1(r.text) << r.rgb;
    }
}

void TestUpdateSequence::statusTables()
{
    QFETCH(Line, line);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(uint, rgb);
    // The conversion to the enum picks the overload: the same code means different things on
    // different lines. Code 8, for example, is "PROTECTION" for the firmware and "Erase Memory"
    // for the project.
    const StatusText got = line == Line::Init       ? statusText(static_cast<InitStatus>(code))
                           : line == Line::Firmware ? statusText(static_cast<FirmwareStatus>(code))
                                                    : statusText(static_cast<ProjectStatus>(code));
    QCOMPARE(got.text, text);
    QCOMPARE(got.rgb, rgb);
}

namespace
{
// For rows that need no change. A Setup gets the files, the worker and the request by reference
// and runs before the sequence is made, so it may alter any of them.
const Setup kNothing = [](Files &, FakeBootWorker &, UpdateRequest &) {};
// A word that the device check does not accept, so the run must end before any transfer.
const Setup kProtected = [](Files &, FakeBootWorker &w, UpdateRequest &) { w.protection = 0x1234; };
const Setup kPortClosed = [](Files &, FakeBootWorker &w, UpdateRequest &) { w.opened = 0; };
const Setup kNoFirmware = [](Files &f, FakeBootWorker &, UpdateRequest &) {
    QFile::remove(f.firmwarePath);
};
const Setup kNoBank = [](Files &f, FakeBootWorker &, UpdateRequest &) {
    QFile::remove(f.projectFolder + ProjectLayout::kProjectImageName);
};
// The region is captured by value because the returned function is called long after this one has
// ended. The same holds for the other helpers here that take an argument.
Setup corruptReadBack(BootLoader::Region region)
{
    return [region](Files &, FakeBootWorker &w, UpdateRequest &) { w.corruptReadRegion = region; };
}
// The folder is a plain prefix: without its separator "bank.bin" joins the folder's name.
const Setup kNoSeparator = [](Files &, FakeBootWorker &, UpdateRequest &r) {
    r.projectFolder.chop(1);
};
// The start of a write gives this result, so the transfer never gets under way. A transfer that
// starts and then fails is made with failTransfer instead.
Setup writeResult(std::int32_t result)
{
    return [result](Files &, FakeBootWorker &w, UpdateRequest &) { w.writeResult = result; };
}
Setup readResult(std::int32_t result)
{
    return [result](Files &, FakeBootWorker &w, UpdateRequest &) { w.readResult = result; };
}
// The number counts transfers from 0 across both regions and both directions, so what it hits
// depends on the jobs: number 1 is the firmware's read-back in an update and the project region's
// read in a backup.
Setup failTransfer(int number)
{
    return [number](Files &, FakeBootWorker &w, UpdateRequest &) { w.failTransferNo = number; };
}
// A folder where the file should be counts as a missing file.
const Setup kFirmwareFolder = [](Files &f, FakeBootWorker &, UpdateRequest &) {
    QFile::remove(f.firmwarePath);
    QDir().mkpath(f.firmwarePath);
};
const Setup kBankFolder = [](Files &f, FakeBootWorker &, UpdateRequest &) {
    QFile::remove(f.projectFolder + ProjectLayout::kProjectImageName);
    QDir().mkpath(f.projectFolder + ProjectLayout::kProjectImageName);
};
// The file exists but has no bytes, which must be told apart from a missing file.
const Setup kEmptyFirmware = [](Files &f, FakeBootWorker &, UpdateRequest &) {
    f.write(f.firmwarePath, QByteArray());
};
// The firmware image, bank.bin or both one byte larger than their regions.
Setup tooLarge(bool firmware, bool project)
{
    // One byte over the limit is the smallest size that must be refused: 131073 for the firmware
    // and 16385 for the project. The sizes come from the memory map, so the rows follow it if a
    // region changes, but their texts do not.
    return [firmware, project](Files &f, FakeBootWorker &, UpdateRequest &) {
        if (firmware)
            f.write(f.firmwarePath, QByteArray(int(MemoryMap::kFirmwareSpan.size()) + 1, 'F'));
        if (project)
            f.write(f.projectFolder + ProjectLayout::kProjectImageName,
                    QByteArray(int(MemoryMap::kProjectSpan.size()) + 1, 'P'));
    };
}
} // namespace

void TestUpdateSequence::howTheLinesEnd_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("lines");
    // ms from the status that decides the run to Finish; -1: Finish not called.
    QTest::addColumn<int>("finishAfter");
    QTest::addColumn<Line>("decidingLine");
    QTest::addColumn<QString>("decidingText");
    QTest::addColumn<bool>("firmwareWritten");
    QTest::addColumn<bool>("projectWritten");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason"); // how it begins; a kept read-back is named after it

    const QString all = QStringLiteral("FW FR PW PR");
    const Setup corruptFirmware = corruptReadBack(BootLoader::FirmwareRegion);
    const Setup corruptProject = corruptReadBack(BootLoader::ProjectRegion);
    // All three lines show "PROTECTION", since neither job can go on, and Finish is not called.
    // The word 0x1234 is printed with eight digits.
    QTest::newRow("protection check failed")
        << all << kProtected << QStringList{"PROTECTION", "PROTECTION", "PROTECTION"} << -1
        << Line::Init << "" << false << false << 1
        << "The device is protected (protection word 0x00001234); nothing was written.";
    // Only INIT takes the blame for a port that does not open; the jobs that were never reached
    // keep "Waiting...".
    QTest::newRow("port not open")
        << all << kPortClosed << QStringList{"Device Not Found", "Waiting...", "Waiting..."} << -1
        << Line::Init << "" << false << false << 1 << "COM3 does not exist.";
    // A job that was not asked for shows "Not Used" from the start and is not touched by the
    // failure.
    QTest::newRow("port not open, PW only")
        << "NO NO PW NO" << kPortClosed << QStringList{"Device Not Found", "Not Used", "Waiting..."}
        << -1 << Line::Init << "" << false << false << 1 << "COM3 does not exist.";
    // A firmware failure is followed by Finish 1000 ms later, and the project is not tried: its
    // line stays at "Waiting...".
    QTest::newRow("firmware image missing")
        << all << kNoFirmware << QStringList{"OK", "File Firmware not found", "Waiting..."} << 1000
        << Line::Firmware << "File Firmware not found" << false << false << 1
        << "Firmware image not found: ";
    QTest::newRow("firmware image is a folder")
        << all << kFirmwareFolder << QStringList{"OK", "File Firmware not found", "Waiting..."}
        << 1000 << Line::Firmware << "File Firmware not found" << false << false << 1
        << "Firmware image not found: ";
    // Byte 999 of the image (54) comes back as 55.
    QTest::newRow("firmware read-back differs")
        << all << corruptFirmware << QStringList{"OK", "Error After Read", "Waiting..."} << 1000
        << Line::Firmware << "Error After Read" << true << false << 1
        << "Verify failed at 0x0043E7: device 55, file 54 (1 byte differs). The read-back is "
           "kept as ";
    QTest::newRow("firmware done, no PW")
        << "FW FR NO NO" << kNothing << QStringList{"OK", "OK", "Not Used"} << -1 << Line::Init
        << "" << true << false << 0 << "";
    QTest::newRow("firmware written, no read-back")
        << "FW NO NO NO" << kNothing << QStringList{"OK", "OK", "Not Used"} << -1 << Line::Init
        << "" << true << false << 0 << "";
    // The project phase checks for its file only after the firmware is done, so the firmware is on
    // the device by then. Here Finish comes 500 ms after the status, not 1000.
    QTest::newRow("bank.bin missing")
        << all << kNoBank << QStringList{"OK", "OK", "File Project not found"} << 500
        << Line::Project << "File Project not found" << true << false << 1
        << "Project file not found: ";
    QTest::newRow("bank.bin missing, PW only")
        << "NO NO PW PR" << kNoBank << QStringList{"OK", "Not Used", "File Project not found"}
        << 500 << Line::Project << "File Project not found" << false << false << 1
        << "Project file not found: ";
    QTest::newRow("bank.bin is a folder")
        << all << kBankFolder << QStringList{"OK", "OK", "File Project not found"} << 500
        << Line::Project << "File Project not found" << true << false << 1
        << "Project file not found: ";
    QTest::newRow("project folder without separator")
        << all << kNoSeparator << QStringList{"OK", "OK", "File Project not found"} << 500
        << Line::Project << "File Project not found" << true << false << 1
        << "Project file not found: ";
    // The last byte of bank.bin (01) comes back as 00.
    QTest::newRow("parameter read-back differs")
        << all << corruptProject << QStringList{"OK", "OK", "Error After Read"} << -1 << Line::Init
        << "" << true << true << 1
        << "Verify failed at 0x024009: device 00, file 01 (1 byte differs). The read-back is "
           "kept as ";
    QTest::newRow("all done") << all << kNothing << QStringList{"OK", "OK", "OK"} << 500
                              << Line::Project << "OK" << true << true << 0 << "";
    // FR is given without FW and is dropped, so the firmware line says "Not Used".
    QTest::newRow("project only, with read-back")
        << "NO FR PW PR" << kNothing << QStringList{"OK", "Not Used", "OK"} << 500 << Line::Project
        << "OK" << false << true << 0 << "";
    QTest::newRow("both written, no read-back")
        << "fw no pw no" << kNothing << QStringList{"OK", "OK", "OK"} << 500 << Line::Project
        << "OK" << true << true << 0 << "";
}

void TestUpdateSequence::howTheLinesEnd()
{
    QFETCH(QString, jobs);
    QFETCH(Setup, setup);
    QFETCH(QStringList, lines);
    QFETCH(int, finishAfter);
    QFETCH(Line, decidingLine);
    QFETCH(QString, decidingText);
    QFETCH(bool, firmwareWritten);
    QFETCH(bool, projectWritten);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);

    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    FakeBootWorker &worker = *host.worker;
    UpdateRequest request = requestFor(files, jobs);
    // Before make, because the sequence is built from the request as it then stands.
    setup(files, worker, request);
    UpdateSequence &sequence = run.make(request);
    sequence.RunAutoUpdate();

    QCOMPARE(host.createdFor, QStringLiteral("COM3"));
    QCOMPARE(host.last(), lines);
    // The very first status shown must already have a text on INIT, before the port is touched.
    QCOMPARE(host.shown.front().init.text, QStringLiteral("Waiting..."));
    if (finishAfter < 0) {
        QCOMPARE(worker.count(QStringLiteral("finish")), 0);
    } else {
        QCOMPARE(worker.count(QStringLiteral("finish")), 1);
        // The time is taken from the moment the deciding text was first shown to the call of
        // Finish, both on the fake's clock, so the difference can be compared exactly.
        QCOMPARE(worker.callTime(QStringLiteral("finish")) -
                     host.firstShown(decidingLine, decidingText),
                 qint64(finishAfter));
    }

    QByteArray firmwareExpected = files.firmware;
    // Transfers go in whole blocks, and the last one is filled up with zeros: 1000 bytes need 8
    // blocks of 128, that is 1024 bytes with 24 zeros at the end.
    firmwareExpected.append(QByteArray(8 * kBlock - files.firmware.size(), '\0'));
    // Compared with the flag and not just verified, so that a row without a firmware write also
    // proves that the image did not reach the device.
    QCOMPARE(worker.memory(BootLoader::FirmwareRegion).startsWith(firmwareExpected),
             firmwareWritten);
    QCOMPARE(worker.memory(BootLoader::ProjectRegion).startsWith(files.image), projectWritten);
    // Memory alone could miss a write that left the same bytes behind, so the recorded calls must
    // show none for the region either. Region 0 is the firmware, region 1 the project.
    if (!firmwareWritten)
        QCOMPARE(worker.count(QStringLiteral("write 0")), 0);
    if (!projectWritten)
        QCOMPARE(worker.count(QStringLiteral("write 1")), 0);

    QCOMPARE(sequence.exitCode(), exitCode);
    QVERIFY2(reason.isEmpty() || host.reason.startsWith(reason), qPrintable(host.reason));
    // Together with the line before: a row without a reason demands that the run gives none,
    // instead of letting any text pass.
    QCOMPARE(host.reason.isEmpty(), reason.isEmpty());
    // A read-back that differs is kept and named in the reason; every other one is deleted.
    const QStringList leftovers = files.leftovers();
    if (reason.startsWith(QLatin1String("Verify failed"))) {
        QCOMPARE(leftovers.size(), 1);
        // The reason ends with the path of the kept file, and its last part must be the name of
        // the file that is really there.
        QVERIFY2(host.reason.endsWith(leftovers.first()), qPrintable(host.reason));
    } else {
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));
    }
}

void TestUpdateSequence::faultsOfTheRun_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<Setup>("fault");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("reads"); // read transfers asked for
    QTest::addColumn<int>("finishes");
    QTest::addColumn<bool>("projectTried");
    QTest::addColumn<QString>("reason"); // how it begins; <firmware>: the image's path

    const QString all = QStringLiteral("FW FR PW PR");
    // The start of the write fails: "Error", no read-back, and never "OK".
    QTest::newRow("firmware write refused")
        << all << writeResult(BootLoader::kBadRegion) << QStringList{"OK", "Error", "Waiting..."}
        << 0 << 1 << false << "The firmware transfer could not be started (result -4).";
    QTest::newRow("firmware write refused, no read-back")
        << "FW NO NO NO" << writeResult(BootLoader::kBusy) << QStringList{"OK", "Error", "Not Used"}
        << 0 << 1 << false << "The boot-loader worker was still busy";
    QTest::newRow("project write refused") << "NO NO PW PR" << writeResult(BootLoader::kFileTooLong)
                                           << QStringList{"OK", "Not Used", "Error"} << 0 << 1
                                           << true << "Image larger than the project region (";
    // The read counts as asked for although it did not start, hence 1 in the reads column.
    QTest::newRow("firmware read refused")
        << all << readResult(BootLoader::kBadRegion) << QStringList{"OK", "Error", "Waiting..."}
        << 1 << 1 << false << "The firmware transfer could not be started (result -4).";
    // The worker ends a transfer as failed: "Error", Finish, and the run stops.
    QTest::newRow("firmware write failed")
        << all << failTransfer(0) << QStringList{"OK", "Error", "Waiting..."} << 0 << 1 << false
        << "No acknowledgement for block 0x004";
    QTest::newRow("firmware read failed")
        << all << failTransfer(1) << QStringList{"OK", "Error", "Waiting..."} << 1 << 1 << false
        << "No valid data for block 0x004";
    // Transfers 0 and 1 were the firmware's, so the failure hits the project's write. The firmware
    // keeps its "OK", and the one read counted is its read-back.
    QTest::newRow("project write failed")
        << all << failTransfer(2) << QStringList{"OK", "OK", "Error"} << 1 << 1 << true
        << "No acknowledgement for block 0x024";
    QTest::newRow("project read failed")
        << all << failTransfer(3) << QStringList{"OK", "OK", "Error"} << 2 << 1 << true
        << "No valid data for block 0x024";
    // An empty image has nothing to read back; length 0 would read the whole region.
    // The status texts stay "OK", but never without a word: the reason warns.
    QTest::newRow("empty firmware image")
        << "FW FR NO NO" << kEmptyFirmware << QStringList{"OK", "OK", "Not Used"} << 0 << 0 << false
        << "The firmware image <firmware> is empty: nothing was written.";
    // Mended: the firmware was written and verified, and only then the project phase failed.
    // Known before the port opens, the run ends there now.
    QTest::newRow("bank.bin too large")
        << all << tooLarge(false, true) << QStringList{"Waiting...", "Waiting...", "Error"} << 0
        << 0 << false << "Image larger than the project region (16385 > 16384 bytes): ";
    QTest::newRow("firmware image too large")
        << "FW NO NO NO" << tooLarge(true, false) << QStringList{"Waiting...", "Error", "Not Used"}
        << 0 << 0 << false << "Image larger than the firmware region (131073 > 131072 bytes): ";
    // Both lines show their error, but there is one reason, and the firmware's comes first.
    QTest::newRow("both too large")
        << all << tooLarge(true, true) << QStringList{"Waiting...", "Error", "Error"} << 0 << 0
        << false << "Image larger than the firmware region (131073 > 131072 bytes): ";
    // An empty firmware image does not hold back the project: it is written and read back, which
    // is the one read, and the reason still reports the firmware.
    QTest::newRow("empty firmware image, project written")
        << all << kEmptyFirmware << QStringList{"OK", "OK", "OK"} << 1 << 1 << true
        << "The firmware image <firmware> is empty: nothing was written.";
}

void TestUpdateSequence::faultsOfTheRun()
{
    QFETCH(QString, jobs);
    QFETCH(Setup, fault);
    QFETCH(QStringList, lines);
    QFETCH(int, reads);
    QFETCH(int, finishes);
    QFETCH(bool, projectTried);
    QFETCH(QString, reason);

    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    FakeBootWorker &worker = *host.worker;
    UpdateRequest request = requestFor(files, jobs);
    // The fault may replace files as well as set up the worker, so it has to be in place before
    // the sequence sees either.
    fault(files, worker, request);
    UpdateSequence &sequence = run.make(request);
    sequence.RunAutoUpdate();

    QCOMPARE(host.last(), lines);
    // "Error After Read" belongs to a read-back that was completed and differs. These rows have
    // none for the firmware, so the text must not appear even for a moment, and that is why all
    // statuses are checked and not only the last.
    for (const Shown &s : host.shown) // "OK" never follows a refused or failed write
        QVERIFY(s.firmware.text != QLatin1String("Error After Read"));
    // Recorded calls carry the region and the length, such as "read 0 1000". The bare word counts
    // the reads of both regions.
    QCOMPARE(worker.count(QStringLiteral("read")), reads);
    QCOMPARE(worker.count(QStringLiteral("finish")), finishes);
    QCOMPARE(worker.count(QStringLiteral("write 1")) > 0, projectTried);
    // The list is searched for a line that is exactly "Error". An empty image leaves none, so it
    // ends with exit code 0 despite its reason.
    QCOMPARE(sequence.exitCode(), lines.contains(QStringLiteral("Error")) ? 1 : 0);
    QVERIFY2(files.leftovers().isEmpty(), qPrintable(files.leftovers().join(u' ')));
    // The path lies in a temporary folder and is known only now, so the table holds a mark in its
    // place.
    reason.replace(QStringLiteral("<firmware>"), files.firmwarePath);
    QVERIFY2(reason.isEmpty() || host.reason.startsWith(reason), qPrintable(host.reason));
    QCOMPARE(host.reason.isEmpty(), reason.isEmpty());
    // Only a device check or a transfer asks for the port.
    const bool portAsked = !host.createdFor.isEmpty();
    // startsWith looks at the first element of the list, which is INIT. If it still says
    // "Waiting..." at the end, the run was refused on account of its files, before the port was
    // asked for.
    QCOMPARE(portAsked, !lines.startsWith(QStringLiteral("Waiting...")));
    if (!portAsked)
        QVERIFY2(
            host.reason.endsWith(QStringLiteral("The port was not opened; nothing was written.")),
            qPrintable(host.reason));
}

void TestUpdateSequence::projectStartsOneSecondAfterInit()
{
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("NO NO PW NO")));
    sequence.RunAutoUpdate();

    // Every status shown is checked: the unused line must not pass through "Waiting..." on its
    // way.
    for (const Shown &s : host.shown)
        QCOMPARE(s.firmware.text, QStringLiteral("Not Used"));
    const qint64 initOk = host.firstShown(Line::Init, QStringLiteral("OK"));
    // kNever marks a text that was not shown. Without this check the time difference below would
    // be taken from a moment that does not exist.
    QVERIFY(initOk != kNever);
    // INIT says "OK" at 1210 ms, so the project's write starts at 2210 ms.
    QCOMPARE(host.worker->callTime(QStringLiteral("write 1")) - initOk, qint64(1000));
    // The worker's open took 1200 ms (the fake's default); the check took the protection
    // word as soon as the read was done (10 ms).
    QCOMPARE(host.worker->callTime(QStringLiteral("protection")), qint64(1200));
    QCOMPARE(initOk, qint64(1210));
}

void TestUpdateSequence::waitsForTheOpenToBeTried_data()
{
    QTest::addColumn<qint64>("openDelay");
    QTest::addColumn<qint64>("protectionAt");
    QTest::addColumn<QString>("init");
    // The protection read follows the worker's own open, however long that takes.
    QTest::newRow("quick open") << qint64(0) << qint64(0) << "OK";
    QTest::newRow("open after 250 ms") << qint64(250) << qint64(250) << "OK";
    QTest::newRow("open after 3 s") << qint64(3000) << qint64(3000) << "OK";
    // An open that never returns is taken as not opened at the limit: nothing is asked.
    QTest::newRow("never") << qint64(60000) << kNever << "Device Not Found";
}

void TestUpdateSequence::waitsForTheOpenToBeTried()
{
    QFETCH(qint64, openDelay);
    QFETCH(qint64, protectionAt);
    QFETCH(QString, init);
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    // Set before the run, which asks the worker to open the port at its start.
    host.worker->openDelay = openDelay;
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("NO NO PW NO")));
    sequence.RunAutoUpdate();
    QCOMPARE(host.worker->callTime(QStringLiteral("protection")), protectionAt);
    QCOMPARE(host.last().value(0), init);
}

void TestUpdateSequence::protectionWordWhenReadEnds_data()
{
    using BootLoader::ProtectionReply;
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("delay");
    QTest::addColumn<ProtectionReply>("answer");
    QTest::addColumn<QString>("init");
    QTest::addColumn<QString>("reason"); // how it begins

    // The reasons name the time limit, and a reply that came only in part is not called
    // garbled.
    const QString noAnswer =
        QStringLiteral("No answer from the boot loader on COM3 within 0.5 s: check");
    // Two words let the update go on, zero and kAcceptedProtectionValue; the word in the third row
    // does not, and its reason shows it in full.
    QTest::newRow("zero") << 0 << 10 << ProtectionReply::Good << "OK"
                          << "";
    QTest::newRow("accepted value")
        << int(kAcceptedProtectionValue) << 10 << ProtectionReply::Good << "OK"
        << "";
    QTest::newRow("other word") << 0x5AA55AA4 << 10 << ProtectionReply::Good << "PROTECTION"
                                << "The device is protected (protection word 0x5AA55AA4); "
                                   "nothing was written.";
    // The check waits for the worker's read to end, however long the device takes.
    QTest::newRow("answered late, at 400 ms") << 0 << 400 << ProtectionReply::Good << "OK"
                                              << "";
    QTest::newRow("protected, answered late")
        << 0x1234 << 450 << ProtectionReply::Good << "PROTECTION"
        << "The device is protected";
    // No reply is no device: only a word read from the device says "PROTECTION".
    QTest::newRow("no reply") << 0 << 500 << ProtectionReply::NoReply << "Device Not Found"
                              << noAnswer;
    QTest::newRow("garbled reply") << 0 << 500 << ProtectionReply::BadReply << "Device Not Found"
                                   << "No valid answer from the boot loader on COM3: its reply "
                                      "to the protection read was garbled.";
    QTest::newRow("reply incomplete or late")
        << 0 << 500 << ProtectionReply::Incomplete << "Device Not Found"
        << "The boot loader on COM3 answered the protection read only in part: the rest of its "
           "reply did not come within 0.5 s (incomplete or late).";
    // The worker itself never reports back here, so the limit on waiting for it applies, 3 s
    // instead of 0.5 s. The good answer set for this row is never reached.
    QTest::newRow("read never ends") << 0 << 60000 << ProtectionReply::Good << "Device Not Found"
                                     << "No answer from the boot loader on COM3 within 3 s: check";
}

void TestUpdateSequence::protectionWordWhenReadEnds()
{
    QFETCH(int, word);
    QFETCH(int, delay);
    QFETCH(BootLoader::ProtectionReply, answer);
    QFETCH(QString, init);
    QFETCH(QString, reason);
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    host.worker->protection = word;
    host.worker->protectionDelay = delay;
    host.worker->protectionAnswer = answer;
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("FW NO NO NO")));
    sequence.RunAutoUpdate();
    // The result of the check and the text on INIT have to agree, so one expected text serves for
    // both.
    QCOMPARE(sequence.ProtectionOK(), init == QLatin1String("OK"));
    QCOMPARE(host.last().first(), init);
    // Only a device that passed the check gets a write; in every other row the worker must not
    // have been asked for one.
    QCOMPARE(host.worker->count(QStringLiteral("write")), init == QLatin1String("OK") ? 1 : 0);
    QVERIFY2(reason.isEmpty() || host.reason.startsWith(reason), qPrintable(host.reason));
    // The sequence and the host must give the same reason, as the host is told it and a caller can
    // ask the sequence later.
    QCOMPARE(sequence.reason(), host.reason);
    QCOMPARE(host.reason.isEmpty(), reason.isEmpty());
    QCOMPARE(sequence.exitCode(), init == QLatin1String("OK") ? 0 : 1);
}

void TestUpdateSequence::neverEndingTransferGivesUp()
{
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    // Set on the read-back, so that the firmware is already written and a read-back file may be
    // lying around when the run gives up.
    host.worker->neverEndingTransferNo = 1; // the firmware read-back
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("FW FR PW PR")));
    sequence.RunAutoUpdate();

    QCOMPARE(host.last(), (QStringList{"OK", "Error", "Waiting..."}));
    const qint64 readAt = host.worker->callTime(QStringLiteral("read"));
    const qint64 errorAt = host.firstShown(Line::Firmware, QStringLiteral("Error"));
    // The run gives up no earlier than the limit and less than a second after it, counted from the
    // start of the read. The time passes on the fake's clock, so the test does not take that long.
    QVERIFY(errorAt - readAt >= UpdateTiming::kTransferTimeLimit);
    QVERIFY(errorAt - readAt < UpdateTiming::kTransferTimeLimit + 1000);
    // Even after a transfer that never ended, Finish is sent once and the project is left alone.
    QCOMPARE(host.worker->count(QStringLiteral("finish")), 1);
    QCOMPARE(host.worker->count(QStringLiteral("write 1")), 0);
    // A read-back that was cut off is no evidence of anything, so its file is deleted, unlike that
    // of a completed read-back that differs.
    QVERIFY(files.leftovers().isEmpty());
    QCOMPARE(sequence.exitCode(), UpdateExit::kFailed);
}

void TestUpdateSequence::transferReasons_data()
{
    QTest::addColumn<Setup>("fault");
    QTest::addColumn<QString>("reason"); // a part of it

    // The return type is spelled out so that the rows get a Setup and not a bare lambda. The
    // answer is copied into it, as it is used only when the row runs.
    const auto refused = [](const QByteArray &answer) -> Setup {
        return [answer](Files &, FakeBootWorker &w, UpdateRequest &) {
            w.failTransferNo = 0;
            w.failProblem = BootLoader::TransferProblem::Refused;
            w.refusal = answer;
        };
    };
    // The transfer never ends, and the worker reports how many replies were lost meanwhile. The
    // reason has to bring the two together.
    const auto lostUntilTheLimit = [](int transfer, int lost) -> Setup {
        return [transfer, lost](Files &, FakeBootWorker &w, UpdateRequest &) {
            w.neverEndingTransferNo = transfer;
            w.lost = lost;
        };
    };
    // A boot loader refusing every block is named with its answer, not as a cable fault.
    QTest::newRow("block refused")
        << refused(">> ERR.")
        << "The boot loader refused block 0x004380: it answered \">> ERR.\" instead of "
           "\"O.K.\" (10 attempts).";
    QTest::newRow("refusal with a line end and a control byte")
        << refused("NAK\r\n\x01\"") << "it answered \"NAK\\r\\n\\x01\\\"\" instead of";
    QTest::newRow("long refusal cut")
        << refused(QByteArray(60, 'E')) << "it answered \"" + QString(40, u'E') + "...\" instead";
    // failTransfer alone leaves the kind of problem at the worker's default, which is reported as
    // attempts used up without an acknowledgement.
    QTest::newRow("no acknowledgement") << failTransfer(0) << "No acknowledgement for block 0x004";
    // A frame the port refuses to send is named at once, with the port's words.
    QTest::newRow("port refused a frame") << Setup([](Files &, FakeBootWorker &w, UpdateRequest &) {
        w.failTransferNo = 0;
        w.failProblem = BootLoader::TransferProblem::WriteFailed;
        w.transferErrorText = QStringLiteral("Input/output error");
    }) << "The port COM3 could not send block 0x004380: Input/output error. Check the cable";
    // The time limit is given with its cause.
    QTest::newRow("acknowledgements lost until the time limit")
        << lostUntilTheLimit(0, 57)
        << "The transfer did not end within 10 minutes (at block 0x004080): 57 acknowledgements "
           "of the boot loader were lost. Check the cable and the gateway's power.";
    // Transfer 1 is the read-back. What gets lost there is data and not an acknowledgement, and
    // the text names it so.
    QTest::newRow("data replies lost until the time limit")
        << lostUntilTheLimit(1, 12)
        << "(at block 0x004080): 12 data replies of the boot loader were lost.";
    QTest::newRow("time limit, nothing lost")
        << lostUntilTheLimit(0, 0) << "did not end within 10 minutes (at block 0x004080).";
}

// A firmware transfer that fails says why, in the device's own words where it has some.
void TestUpdateSequence::transferReasons()
{
    QFETCH(Setup, fault);
    QFETCH(QString, reason);
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    UpdateRequest request = requestFor(files, QStringLiteral("FW FR PW PR"));
    fault(files, *host.worker, request);
    UpdateSequence &sequence = run.make(request);
    sequence.RunAutoUpdate();

    QCOMPARE(host.last(), (QStringList{"OK", "Error", "Waiting..."}));
    QCOMPARE(sequence.exitCode(), UpdateExit::kFailed);
    // Searched anywhere in the reason, because some rows give only the part that matters to them.
    QVERIFY2(host.reason.contains(reason), qPrintable(host.reason));
    QVERIFY(files.leftovers().isEmpty());
}

void TestUpdateSequence::stopWhileRunning_data()
{
    QTest::addColumn<qint64>("stopAt");  // ms; kNever: when FIRMWARE shows `during`
    QTest::addColumn<QString>("during"); // the status text on FIRMWARE when the user stops
    QTest::addColumn<QString>("reason"); // how it begins

    const QString incomplete = QStringLiteral("Stopped before the update was complete; ");
    QTest::newRow("write") << kNever << "Write in Progress..." << incomplete;
    QTest::newRow("read-back") << kNever << "Read in Progress..." << incomplete;
    // A stop before anything was written says so, and asks for no second run.
    QTest::newRow("while the port opens") << qint64(600) << "Waiting..." << kStoppedBeforeBeginText;
    // With the fake's default times INIT says "OK" at 1210 ms; a stop at 1400 ms comes after that,
    // in the pause before the first transfer.
    QTest::newRow("after INIT OK, before the write")
        << qint64(1400) << "Waiting..." << kStoppedBeforeBeginText;
}

void TestUpdateSequence::stopWhileRunning()
{
    QFETCH(qint64, stopAt);
    QFETCH(QString, during);
    QFETCH(QString, reason);
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    bool destroyed = false;
    // The worker sets this flag when it is destroyed, which is the only way to see it afterwards,
    // since the sequence gives the worker up.
    host.worker->destroyed = &destroyed;
    host.stopAt = stopAt;
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("FW FR PW PR")));
    // Called again and again while the sequence waits. In the rows without a fixed time it sets
    // the stop the first time FIRMWARE shows the wanted text; the check for kNever keeps that
    // first moment.
    host.onPump = [&] {
        if (host.stopAt == kNever && host.last().value(1) == during)
            host.stopAt = host.now; // the user closed the window and answered Yes
    };
    sequence.RunAutoUpdate();

    // Makes sure that the stop took place; otherwise a text that never appeared would go
    // unnoticed.
    QVERIFY(host.stopAt != kNever);
    QCOMPARE(sequence.result(), UpdateSequence::Result::Stopped);
    QCOMPARE(sequence.exitCode(), UpdateExit::kStopped);
    QVERIFY(destroyed); // thread stopped, port closed
    QVERIFY(!sequence.worker());
    QCOMPARE(host.last().value(1), during); // nothing shown after the stop
    QVERIFY(!host.progressTimerRunning());
    QVERIFY2(files.leftovers().isEmpty(), qPrintable(files.leftovers().join(u' ')));
    QVERIFY2(host.reason.startsWith(reason), qPrintable(host.reason));
    QCOMPARE(sequence.reason(), host.reason);
    // Must simply return: the timer's tick can arrive after the worker is gone, and using it then
    // would be a crash.
    sequence.T_AutoTimer(); // a tick that was already queued finds no worker
}

void TestUpdateSequence::runsTogetherOnOneFolder_data()
{
    QTest::addColumn<QString>("devices"); // one letter per run: g stores well, b a byte wrong
    QTest::addColumn<Line>("during");     // the read-back during which the next run starts

    // Each run reads back into a file of its own, deletes only that, and a damaged gateway
    // is never reported "OK".
    QTest::newRow("two good gateways") << "gg" << Line::Firmware;
    QTest::newRow("the first stores a byte wrong") << "bg" << Line::Firmware;
    QTest::newRow("the second stores a byte wrong") << "gb" << Line::Firmware;
    QTest::newRow("both store a byte wrong") << "bb" << Line::Firmware;
    QTest::newRow("three, the middle one wrong") << "gbg" << Line::Firmware;
    QTest::newRow("project read-backs, the first wrong") << "bg" << Line::Project;
    QTest::newRow("project read-backs, three good") << "ggg" << Line::Project;
}

// Runs on several gateways share one folder, and the clock of the read-back names stands
// still, so every run wants the same name while another run's read-back is under way.
void TestUpdateSequence::runsTogetherOnOneFolder()
{
    QFETCH(QString, devices);
    QFETCH(Line, during);
    Files files;
    files.writeBoth();
    const auto runs = static_cast<std::size_t>(devices.size());
    const bool firmware = during == Line::Firmware;
    // The sequences hold references to their hosts, so the hosts are declared first and destroyed
    // last. Each sits behind a pointer so that its address stays the same while the vectors grow.
    std::vector<std::unique_ptr<FakeHost>> hosts;
    std::vector<std::unique_ptr<UpdateSequence>> sequences;
    for (std::size_t i = 0; i < runs; ++i) {
        hosts.push_back(std::make_unique<FakeHost>());
        FakeHost &host = *hosts.back();
        // All hosts tell the same fixed moment, so a file name made from the clock alone would be
        // the same in every run and one run would overwrite or delete the file of another.
        host.fixedMoment = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2, 45));
        if (devices.at(i) == u'b')
            host.worker->corruptReadRegion =
                firmware ? BootLoader::FirmwareRegion : BootLoader::ProjectRegion;
        sequences.push_back(std::make_unique<UpdateSequence>(
            host, requestFor(files, QStringLiteral("FW FR PW PR"))));
        // The host needs the way back to its sequence, and the sequence can only be made once the
        // host exists.
        host.sequence = sequences.back().get();
    }
    // Run i + 1 runs whole while run i reads back: its read-back file exists meanwhile.
    for (std::size_t i = 0; i + 1 < runs; ++i) {
        FakeHost &host = *hosts[i];
        UpdateSequence &next = *sequences[i + 1];
        // The call nests: with three runs, the first waits inside this function until the second
        // is done, and the second in turn waits for the third. The check for NotRun lets each be
        // started once, although the function is called many times during a read-back.
        host.onPump = [&host, &next, firmware] {
            const QString line = host.last().value(firmware ? 1 : 2);
            if (next.result() == UpdateSequence::Result::NotRun &&
                line == QLatin1String("Read in Progress..."))
                next.RunAutoUpdate();
        };
    }
    // Only the first run is started here; each of the others is started by the one before it.
    sequences.front()->RunAutoUpdate();

    // What a damaged gateway's read-back holds: the image in whole blocks, its last byte off.
    QByteArray damaged = firmware ? files.firmware : files.image;
    const qsizetype length = damaged.size();
    // Rounds up to whole blocks and fills with zeros: 1000 bytes become (1000 + 127) / 128 * 128 =
    // 1024, and the 10 bytes of the project become 128.
    damaged.append(QByteArray((length + kBlock - 1) / kBlock * kBlock - length, '\0'));
    // The device's fault changes the lowest bit of the image's last byte, which lies before the
    // zeros. For the firmware 54 becomes 55.
    damaged[length - 1] = static_cast<char>(damaged[length - 1] ^ 0x01);
    QStringList kept;
    for (std::size_t i = 0; i < runs; ++i) {
        const FakeHost &host = *hosts[i];
        const bool good = devices.at(i) == u'g';
        // A run that was never started would have no reason and no leftover file, so it is ruled
        // out first.
        QVERIFY(sequences[i]->result() != UpdateSequence::Result::NotRun);
        // A firmware difference stops its run before the project; a project difference leaves the
        // firmware's "OK" in place.
        const QStringList expected = good ? QStringList{"OK", "OK", "OK"}
                                     : firmware
                                         ? QStringList{"OK", "Error After Read", "Waiting..."}
                                         : QStringList{"OK", "OK", "Error After Read"};
        QCOMPARE(host.last(), expected);
        QCOMPARE(sequences[i]->exitCode(), good ? 0 : 1);
        if (good) {
            QVERIFY2(host.reason.isEmpty(), qPrintable(host.reason));
            continue;
        }
        // The damaged run names its own read-back, and keeps it with its own bytes.
        const QString prefix = QStringLiteral("The read-back is kept as ");
        QVERIFY2(host.reason.startsWith(QLatin1String("Verify failed at ")) &&
                     host.reason.contains(prefix),
                 qPrintable(host.reason));
        const QString path = host.reason.mid(host.reason.indexOf(prefix) + prefix.size());
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        // The contents prove that the kept file is this run's own: had two runs shared a file, a
        // damaged one could end up holding the good gateway's bytes.
        QCOMPARE(file.readAll(), damaged);
        // Two damaged runs must name two different files.
        QVERIFY(!kept.contains(QFileInfo(path).fileName()));
        kept << QFileInfo(path).fileName();
    }
    // Nothing else is left: every run deleted what it made, and only that.
    QStringList left = files.leftovers();
    left.sort();
    kept.sort();
    QCOMPARE(left, kept);
}

void TestUpdateSequence::runsOnce()
{
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("NO NO PW NO")));
    sequence.RunAutoUpdate();
    const auto shown = host.shown.size();
    sequence.RunAutoUpdate();
    // The second call shows no status at all, and the line below checks that it writes nothing
    // either. A sequence serves for one run; another update needs a new one.
    QCOMPARE(host.shown.size(), shown);
    QCOMPARE(host.worker->count(QStringLiteral("write")), 1);
}

void TestUpdateSequence::progressDuringTransfer()
{
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    // A full second gives the progress timer time for several ticks, so that values between 0 and
    // 100 can be seen.
    host.worker->transferTime = 1000;
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("FW NO NO NO")));
    sequence.RunAutoUpdate();

    QVERIFY(host.progress.size() >= 5);
    // The bar may stand still but must never go back.
    QVERIFY(std::is_sorted(host.progress.begin(), host.progress.end()));
    QCOMPARE(host.progress.back(), 100);
    QVERIFY(std::any_of(host.progress.begin(), host.progress.end(),
                        [](int p) { return p > 0 && p < 100; }));
}

void TestUpdateSequence::transferEndsOnTheWorkersState_data()
{
    // Three kinds of timer: one that works, one that never ticks and one that is stopped as soon
    // as it starts. The transfers must come out the same with all of them.
    QTest::addColumn<FakeHost::Timer>("timer");
    QTest::newRow("progress timer ticks") << FakeHost::Timer::Ticks;
    QTest::newRow("progress timer never ticks") << FakeHost::Timer::NeverTicks;
    QTest::newRow("progress timer stops at once") << FakeHost::Timer::StopsAtOnce;
}

// The progress timer only draws: each transfer ends when the worker is Idle again, neither
// earlier nor later, whatever the timer does.
void TestUpdateSequence::transferEndsOnTheWorkersState()
{
    QFETCH(FakeHost::Timer, timer);
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    host.timer = timer;
    host.worker->transferTime = 350;
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("FW FR PW PR")));
    sequence.RunAutoUpdate();

    QCOMPARE(host.last(), (QStringList{"OK", "OK", "OK"}));
    const FakeBootWorker &worker = *host.worker;
    // What follows a transfer comes after exactly its 350 ms and the fixed pause, on the fake's
    // clock. A sequence that waited for the bar would come later or never.
    const qint64 afterTransfer = worker.transferTime + UpdateTiming::kPause;
    // For each region the read-back is the step that follows the write, so the two start times are
    // that far apart.
    for (const char *region : {"0", "1"}) {
        const qint64 written = worker.callTime(QStringLiteral("write %1").arg(region));
        QCOMPARE(worker.callTime(QStringLiteral("read %1").arg(region)) - written, afterTransfer);
    }
    // After the project's read-back the next step is Finish, by the same rule.
    QCOMPARE(worker.callTime(QStringLiteral("finish")) - worker.callTime(QStringLiteral("read 1")),
             afterTransfer);
    QCOMPARE(host.progress.back(), 100); // the whole transfer on the bar, timer or not
}

void TestUpdateSequence::retryShowsOnTheBar()
{
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    host.worker->transferTime = 1000;
    // Two failed attempts mean that the third is under way, hence "attempt 3 of 10" below.
    host.worker->attempts = 2; // two failed attempts on the block under way
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("FW NO NO NO")));
    sequence.RunAutoUpdate();

    // The bar also shows texts without a retry, so the first one with an attempt in it is looked
    // for.
    const auto retry = std::find_if(host.progressTexts.begin(), host.progressTexts.end(),
                                    [](const QString &t) { return t.contains(u"attempt"); });
    QVERIFY(retry != host.progressTexts.end());
    // The percentage and the last three digits of the block depend on when the timer ticked and
    // are left open. The block must still lie in the firmware's first 0x1000 bytes, as the image
    // has 1000.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^Writing firmware \\d+ % \u00B7 block 0x004[0-9A-F]{3}, "
                                          "attempt 3 of 10$"))
            .match(*retry)
            .hasMatch(),
        qPrintable(*retry));
    // The retry is an event of its own, told with every retry text the bar shows.
    QVERIFY(!host.retries.empty());
    for (const TransferRetry &event : host.retries) {
        QCOMPARE(event.attempt, 3);
        QCOMPARE(event.attemptsAllowed, BootLoader::kMaxAttempts);
        QCOMPARE(event.cause, BootLoader::ReplyProblem::None); // the worker told no failed attempt
        QVERIFY(event.block >= MemoryMap::kFirmwareSpan.first &&
                event.block <= MemoryMap::kFirmwareSpan.last);
    }
    // The first retry text names the first event's block.
    const QString block = QString::number(host.retries.front().block, 16).toUpper();
    QVERIFY2(retry->contains(QStringLiteral("block 0x") + block.rightJustified(6, u'0') + u','),
             qPrintable(*retry));
    // Retries are shown, but a transfer that succeeds in the end still counts as "OK".
    QCOMPARE(host.last(), (QStringList{"OK", "OK", "Not Used"}));
}

void TestUpdateSequence::logRecordsTheRun()
{
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    // Two failed attempts on the same block with different causes: the log has to give each a line
    // of its own, with its number and its cause.
    host.worker->retriesToReport = {{0x4080, 1, BootLoader::ReplyProblem::NoReply},
                                    {0x4080, 2, BootLoader::ReplyProblem::NotAcknowledged}};
    // A difference in the project at the end makes the run write a reason and an exit code other
    // than 0, while the firmware's lines still show success.
    host.worker->corruptReadRegion = BootLoader::ProjectRegion;
    UpdateLog log;
    const QString logPath = files.dir.filePath(QStringLiteral("update.log"));
    QVERIFY(log.open(logPath));
    UpdateSequence &sequence = run.make(requestFor(files, QStringLiteral("FW FR PW PR")));
    // The log is handed over before the run, as the first expected line is written when it starts.
    sequence.setLog(&log);
    sequence.RunAutoUpdate();

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    // Pieces of lines, not whole ones: the time a transfer took changes, so those pieces end just
    // before it.
    const QStringList expected{
        "Update on COM3: FW FR PW PR; firmware image \"" + files.firmwarePath + "\"",
        "Port COM3 opened",
        "Protection word 0x00000000",
        "Writing firmware: \"" + files.firmwarePath + "\", 1000 bytes to 0x004000",
        "Retry: block 0x004080, attempt 1 of 10 failed: no reply",
        "Retry: block 0x004080, attempt 2 of 10 failed: reply without \"O.K.\"",
        "Writing firmware done: 1000 bytes in ",
        "Reading back firmware: 1000 bytes",
        "Verify firmware: equal",
        "Writing project done: 10 bytes in ",
        "Reason: Verify failed at 0x024009",
        "Outcome: INIT: OK, FIRMWARE: OK, PROJECT: Error After Read; exit code 1",
    };
    qsizetype from = 0;
    for (const QString &part : expected) {
        // Each search begins behind the piece found before, so the pieces must come in this order.
        // The same text further up in the log does not count.
        const qsizetype at = text.indexOf(part, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing in order: ") + part + "\n" + text));
        from = at + part.size();
    }
    // Every line starts with its date and time.
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "))
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
}

// Another updater in window mode may be appending to the log: a full log is moved aside whole
// and a new one begun, never cut down in place; what another run writes to its open handle
// is never lost.
void TestUpdateSequence::logIsNeverCutInPlace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("updater.log"));
    constexpr qint64 kCap = 1000;
    UpdateLog other; // a run in window mode, already writing
    QVERIFY(other.open(path, kCap));
    // Each line has 25 characters of date and time and at least 17 of text, so 40 lines go well
    // beyond the 1000 bytes. The log must pass the cap while it is open, because the size is
    // looked at when the next run opens it.
    for (int i = 0; i < 40; ++i)
        other.write(QStringLiteral("other run, line %1").arg(i));
    const QByteArray before = readAll(path);
    QVERIFY(before.size() >= kCap);

    UpdateLog next;
    // This is the step under test: the file is over the cap and another run still holds it open.
    QVERIFY(next.open(path, kCap));
    next.write(QStringLiteral("next run"));
    // Written through the old handle after the change; wherever the file went, this line must be
    // found again.
    other.write(QStringLiteral("other run, after the next one began"));

    const QByteArray old = readAll(path + UpdateLog::kOldSuffix);
    const QByteArray current = readAll(path);
    QVERIFY(current.contains("next run"));
    // Whether a file that is open can be renamed depends on the system, so both outcomes are
    // accepted, each with its own proof that nothing was lost.
    if (QFileInfo::exists(path + UpdateLog::kOldSuffix)) {
        QVERIFY(old.startsWith(before)); // moved whole, nothing cut away
        // The first line of the other run is gone from the new file, so the log was moved and not
        // copied.
        QVERIFY(!current.contains("other run, line 0"));
        // The other run's handle follows the moved file.
        QVERIFY(old.contains("other run, after the next one began"));
    } else {
        // A system that refuses to move an open file: the log grows, nothing is cut.
        QVERIFY(current.startsWith(before));
    }

    // Below the cap nothing moves.
    UpdateLog small;
    QVERIFY(small.open(path, kCap));
    // The moved file is the same as before, so opening a small log did not replace it a second
    // time.
    QCOMPARE(readAll(path + UpdateLog::kOldSuffix), old);
}

namespace
{
// Only the path; nothing is created here. The run has to make the folder itself, and one row puts
// a file in its place to prevent that.
QString backupFolder(const Files &files)
{
    return files.dir.filePath(QStringLiteral("backup"));
}
const Setup kBackup = [](Files &f, FakeBootWorker &, UpdateRequest &r) {
    r.backupFolder = backupFolder(f);
};
// The device's memory is erased (FF): files of FF bytes equal it.
const Setup kCompareErased = [](Files &f, FakeBootWorker &, UpdateRequest &r) {
    f.write(f.firmwarePath, QByteArray(1000, '\xFF'));
    f.write(f.projectFolder + ProjectLayout::kProjectImageName, QByteArray(10, '\xFF'));
    r.compare = true;
    // A compare reads every region that is named by FW or PW, whether or not FR or PR was given.
    // That is why the row with "NO NO PW NO" still reads the project.
    r.jobs.readFirmware = r.jobs.writeFirmware;
    r.jobs.readProject = r.jobs.writeProject;
};
QString restoreFolder(const Files &files)
{
    return files.dir.filePath(QStringLiteral("restore"));
}
// A restore whose backup was checked and read: the bytes in the request are what counts. The
// folder's files are changed afterwards (another program, a second copy being synced), and
// the folder is read-only, as archived backups often are.
const Setup kRestore = [](Files &f, FakeBootWorker &, UpdateRequest &r) {
    const QString folder = restoreFolder(f);
    QDir().mkpath(folder);
    r.restoreFolder = folder;
    r.firmwarePath = QDir(folder).filePath(Backup::kFirmwareFileName);
    r.projectFolder = folder + QLatin1Char('/');
    r.projectImageName = Backup::kProjectFileName;
    // The bytes go into the request together with their SHA-256, as they would after the backup
    // was checked. The two are used separately: the bytes are written, the hash judges the device.
    r.restoreFirmware = {f.firmware,
                         QCryptographicHash::hash(f.firmware, QCryptographicHash::Sha256)};
    r.restoreProject = {f.image, QCryptographicHash::hash(f.image, QCryptographicHash::Sha256)};
    // Every byte in the folder is now an x, so a restore that read its files again would put these
    // on the device and be caught.
    f.write(r.firmwarePath, QByteArray(1000, 'x'));
    f.write(r.projectImagePath(), QByteArray(10, 'x'));
    // Comes last, since nothing could be written into the folder afterwards. The right to execute
    // stays, because a folder cannot be entered without it; serviceRuns gives the right to write
    // back.
    QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
};
} // namespace

// The service jobs on the same device check, worker and lines: which transfers they start,
// in which order, and that a backup that fails is followed by no write.
void TestUpdateSequence::serviceRuns_data()
{
    QTest::addColumn<QString>("jobs"); // the parameters after the port; empty: the port alone
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("calls"); // of the worker, after the protection read
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason"); // how it begins
    QTest::addColumn<bool>("backupKept");

    const QString all = QStringLiteral("FW FR PW PR");
    // The calls read as region and length. Length 0 asks for the whole region, as a backup has no
    // image to take a length from.
    QTest::newRow("backup alone") << "" << kBackup << QStringList{"read 0 0", "read 1 0", "finish"}
                                  << QStringList{"OK", "OK", "OK"} << 0 << "" << true;
    // Both regions are saved before the first write, so the backup holds the device as it was. The
    // update's own reads have the lengths of the images, 1000 and 10.
    QTest::newRow("backup, then the update")
        << all << kBackup << QStringList{"read 0 0", "read 1 0",  "write 0", "read 0 1000",
                                         "write 1",  "read 1 10", "finish"}
        << QStringList{"OK", "OK", "OK"} << 0 << "" << true;
    // The second read of the backup fails. No write follows, although the update was asked for,
    // because there would be no way back to the old state.
    QTest::newRow("backup fails: nothing is written")
        << all << Setup([](Files &f, FakeBootWorker &w, UpdateRequest &r) {
               kBackup(f, w, r);
               w.failTransferNo = 1; // the project region's read
           })
        << QStringList{"read 0 0", "read 1 0"} << QStringList{"OK", "OK", "Error"} << 1
        << "The backup into " << false;
    // A file stands where the folder should be made. The run notices before it reads anything, so
    // no call follows the protection read and both lines show the error.
    QTest::newRow("backup into a folder that cannot be made")
        << "" << Setup([](Files &f, FakeBootWorker &w, UpdateRequest &r) {
               kBackup(f, w, r);
               f.write(backupFolder(f), "a file");
           })
        << QStringList() << QStringList{"OK", "Error", "Error"} << 1 << "The backup into " << false;
    QTest::newRow("compare, equal")
        << all << kCompareErased << QStringList{"read 0 1000", "read 1 10", "finish"}
        << QStringList{"OK", "OK", "OK"} << 0 << "" << false;
    // Byte 500 of the image is changed: 0x4000 + 0x1F4 = 0x0041F4. Unlike an update, a compare
    // goes on to the project, as nothing is written that could depend on the firmware.
    QTest::newRow("compare goes on after a difference")
        << all << Setup([](Files &f, FakeBootWorker &w, UpdateRequest &r) {
               kCompareErased(f, w, r);
               QByteArray firmware(1000, '\xFF');
               firmware[500] = 0;
               f.write(f.firmwarePath, firmware);
           })
        << QStringList{"read 0 1000", "read 1 10", "finish"}
        << QStringList{"OK", "Error After Read", "OK"} << 1
        << "Verify failed at 0x0041F4: device FF, file 00" << false;
    QTest::newRow("compare only the project")
        << "NO NO PW NO" << kCompareErased << QStringList{"read 1 10", "finish"}
        << QStringList{"OK", "Not Used", "OK"} << 0 << "" << false;
    // An empty image or bank.bin compares nothing, so it never compares "OK".
    QTest::newRow("compare with an empty image")
        << all << Setup([](Files &f, FakeBootWorker &w, UpdateRequest &r) {
               kCompareErased(f, w, r);
               f.write(f.firmwarePath, QByteArray());
           })
        << QStringList{"read 1 10", "finish"} << QStringList{"OK", "Error", "OK"} << 1
        << "Nothing to compare: " << false;
    QTest::newRow("compare with an empty bank.bin")
        << all << Setup([](Files &f, FakeBootWorker &w, UpdateRequest &r) {
               kCompareErased(f, w, r);
               f.write(f.projectFolder + ProjectLayout::kProjectImageName, QByteArray());
           })
        << QStringList{"read 0 1000", "finish"} << QStringList{"OK", "OK", "Error"} << 1
        << "Nothing to compare: " << false;
    // A restore writes the bytes that were checked (not what its files hold later),
    // verifies the device against the manifest's SHA-256 and writes nothing into the backup
    // folder.
    QTest::newRow("restore writes the checked bytes")
        << all << kRestore
        << QStringList{"write 0", "read 0 1000", "write 1", "read 1 10", "finish"}
        << QStringList{"OK", "OK", "OK"} << 0 << "" << false;
    // The manifest is right and the device wrong, so the difference can be given by its address.
    // Like an update whose project differs, this ends without Finish.
    QTest::newRow("restore, device differs")
        << all << Setup([](Files &f, FakeBootWorker &w, UpdateRequest &r) {
               kRestore(f, w, r);
               w.corruptReadRegion = BootLoader::ProjectRegion;
           })
        << QStringList{"write 0", "read 0 1000", "write 1", "read 1 10"}
        << QStringList{"OK", "OK", "Error After Read"} << 1 << "Verify failed at 0x024009" << false;
    // Here the device holds exactly the bytes that were sent, and only the expected hash is off by
    // one bit. The run must still fail, which shows that comparing the bytes is not the only
    // check.
    QTest::newRow("restore, device differs from the manifest's SHA-256")
        << all << Setup([](Files &f, FakeBootWorker &w, UpdateRequest &r) {
               kRestore(f, w, r);
               r.restoreProject.sha256[0] = static_cast<char>(r.restoreProject.sha256[0] ^ 1);
           })
        << QStringList{"write 0", "read 0 1000", "write 1", "read 1 10"}
        << QStringList{"OK", "OK", "Error After Read"} << 1
        << "Verify of the project failed: the device does not hold the SHA-256" << false;
    // The files are in the folder, but the request has no bytes for the firmware. The run must not
    // fall back on the files: it sends Finish and writes nothing.
    QTest::newRow("restore without the checked bytes writes nothing")
        << all << Setup([](Files &f, FakeBootWorker &w, UpdateRequest &r) {
               kRestore(f, w, r);
               r.restoreFirmware = {};
           })
        << QStringList{"finish"} << QStringList{"OK", "Error", "Waiting..."} << 1
        << "The backup in " << false;
    // The settings are the first 128 bytes of the project region, one block. The firmware is not
    // involved and its line says "Not Used".
    QTest::newRow("settings read")
        << "" << Setup([](Files &, FakeBootWorker &, UpdateRequest &r) { r.readSettings = true; })
        << QStringList{"read 1 128", "finish"} << QStringList{"OK", "Not Used", "OK"} << 0 << ""
        << false;
}

void TestUpdateSequence::serviceRuns()
{
    QFETCH(QString, jobs);
    QFETCH(Setup, setup);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, lines);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(bool, backupKept);

    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    FakeBootWorker &worker = *host.worker;
    // Empty jobs stand for a command line with the port alone, which asks for no update; the work
    // then comes from the setup.
    UpdateRequest request =
        jobs.isEmpty() ? parseUpdateParameters({QStringLiteral("COM3")}) : requestFor(files, jobs);
    setup(files, worker, request);
    UpdateSequence &sequence = run.make(request);
    sequence.RunAutoUpdate();

    QStringList made;
    for (const FakeBootWorker::Call &call : worker.calls())
        made << call.what;
    // The whole list is compared, so an extra call or a different order fails. The protection read
    // comes first in every service run.
    QCOMPARE(made, QStringList{QStringLiteral("protection")} + calls);
    QCOMPARE(host.last(), lines);
    QCOMPARE(sequence.exitCode(), exitCode);
    QVERIFY2(reason.isEmpty() || host.reason.startsWith(reason), qPrintable(host.reason));
    QCOMPARE(host.reason.isEmpty(), reason.isEmpty());

    const QString manifest = QDir(backupFolder(files)).filePath(Backup::kManifestName);
    // The manifest decides whether a folder counts as a backup, so it may exist only if the backup
    // was completed.
    QCOMPARE(QFileInfo::exists(manifest), backupKept);
    if (backupKept) {
        QString error;
        QVERIFY2(BackupCheck::checkBackup(backupFolder(files), &error), qPrintable(error));
        // The whole region of 0x20000 bytes, all erased. In the row where an update follows, this
        // also proves that the backup was read before the image was written.
        QCOMPARE(readAll(QDir(backupFolder(files)).filePath(Backup::kFirmwareFileName)),
                 QByteArray(0x20000, '\xFF'));
    } else if (!request.backupFolder.isEmpty() && QFileInfo(request.backupFolder).isDir()) {
        QVERIFY(QDir(request.backupFolder).isEmpty());
    }
    if (request.readSettings)
        QCOMPARE(sequence.projectBlock(), QByteArray(kBlock, '\xFF'));
    // A compare writes nothing beside its inputs, even after a difference.
    if (request.compare)
        QVERIFY2(files.leftovers().isEmpty(), qPrintable(files.leftovers().join(u' ')));
    if (!request.restoreFolder.isEmpty()) {
        // The right to write comes back before the checks that can end the test, so that the
        // temporary folder can be removed in any case.
        QFile(request.restoreFolder)
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
        // The list must be exactly the two files of the backup: a read-back kept beside them would
        // show up here, even in the rows where the device differs.
        QCOMPARE(QDir(request.restoreFolder).entryList(QDir::Files),
                 (QStringList{Backup::kFirmwareFileName, Backup::kProjectFileName}));
        if (exitCode == 0) {
            // The device has the bytes of the request and not the x's that the files now hold.
            QVERIFY(worker.memory(BootLoader::FirmwareRegion).startsWith(files.firmware));
            QVERIFY(worker.memory(BootLoader::ProjectRegion).startsWith(files.image));
        }
    }
}

void TestUpdateSequence::stoppedBackupKeepsNothing_data()
{
    QTest::addColumn<QString>("line"); // whose "Read in Progress..." the user stops
    QTest::newRow("during the firmware region") << "firmware";
    QTest::newRow("during the project region") << "project";
}

// A stopped backup says that no backup was kept, and removes the parent folders it made.
void TestUpdateSequence::stoppedBackupKeepsNothing()
{
    QFETCH(QString, line);
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    UpdateRequest request = parseUpdateParameters({QStringLiteral("COM3")});
    // None of the three levels exists yet, so the run has to make all of them and remember which
    // are its own.
    request.backupFolder = files.dir.filePath(QStringLiteral("new/a/b"));
    UpdateSequence &sequence = run.make(request);
    // The place in the list of lines: 0 is INIT, 1 the firmware, 2 the project. In the second row
    // the firmware region has been read completely, and even that is not kept.
    const int column = line == QLatin1String("firmware") ? 1 : 2;
    host.onPump = [&] {
        if (host.stopAt == kNever &&
            host.last().value(column) == QLatin1String("Read in Progress..."))
            host.stopAt = host.now;
    };
    sequence.RunAutoUpdate();
    QCOMPARE(sequence.result(), UpdateSequence::Result::Stopped);
    // A backup only reads, so the stop counts as one before the update began. The sentence about
    // the backup follows in the same reason.
    QVERIFY2(host.reason.startsWith(kStoppedBeforeBeginText), qPrintable(host.reason));
    QVERIFY2(host.reason.contains(QLatin1String("No backup was kept")), qPrintable(host.reason));
    // Looking at the top folder is enough: if it is gone, so are the two below it.
    QVERIFY(!QFileInfo::exists(files.dir.filePath(QStringLiteral("new"))));
}

// A read-back file that the disk does not take whole is the file's reason, never a device
// difference ("device --"), and the line says "Error".
void TestUpdateSequence::fullDiskIsAFileReason_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("reason");
    QTest::newRow("firmware read-back")
        << "FW FR NO NO" << kNothing << QStringList{"OK", "Error", "Not Used"}
        << "Cannot write the read-back file ";
    // Two things go wrong at once. The difference was still found and stays the main message, so
    // the line says "Error After Read"; the file that could not be written is named after it.
    QTest::newRow("firmware read-back that differs")
        << "FW FR NO NO" << corruptReadBack(BootLoader::FirmwareRegion)
        << QStringList{"OK", "Error After Read", "Not Used"}
        << "Verify failed at 0x0043E7 (1 byte differs); the read-back could not be kept: Cannot "
           "write the read-back file ";
}

void TestUpdateSequence::fullDiskIsAFileReason()
{
#ifndef Q_OS_UNIX
    QSKIP("a file size limit that makes writes fail needs setrlimit (POSIX)");
#else
    QFETCH(QString, jobs);
    QFETCH(Setup, setup);
    QFETCH(QStringList, lines);
    QFETCH(QString, reason);
    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    UpdateRequest request = requestFor(files, jobs);
    setup(files, *host.worker, request);
    UpdateSequence &sequence = run.make(request);
    {
        // The limit holds for the whole process, so it is set only after the setup has written its
        // files and is lifted at the closing brace, before the checks and their output.
        const FileSizeLimit diskFull(100); // the read-back is 1024 bytes
        sequence.RunAutoUpdate();
    }
    QCOMPARE(host.last(), lines);
    QCOMPARE(sequence.exitCode(), UpdateExit::kFailed);
    QVERIFY2(host.reason.startsWith(reason), qPrintable(host.reason));
    QVERIFY2(!host.reason.contains(QLatin1String("device --")), qPrintable(host.reason));
    QVERIFY2(files.leftovers().isEmpty(), qPrintable(files.leftovers().join(u' ')));
#endif
}

void TestUpdateSequence::writesTheBytesLoaded_data()
{
    QTest::addColumn<Setup>("afterLoad"); // what happens to the files once they were loaded

    // The new files also have other lengths, 2000 and 20 bytes, so a run that asked for the size
    // again would be caught as well as one that read the contents.
    QTest::newRow("both images rewritten") << Setup([](Files &files, FakeBootWorker &,
                                                       UpdateRequest &) {
        files.write(files.firmwarePath, QByteArray(2000, '\x11'));
        files.write(files.projectFolder + ProjectLayout::kProjectImageName, QByteArray(20, '\x22'));
    });
    QTest::newRow("both images removed")
        << Setup([](Files &files, FakeBootWorker &, UpdateRequest &) {
               QVERIFY(QFile::remove(files.firmwarePath));
               QVERIFY(QFile::remove(files.projectFolder + ProjectLayout::kProjectImageName));
           });
    // Empty files would normally leave a region unwritten with only a warning, so "OK" alone would
    // not prove enough; the test looks at the device's memory too.
    QTest::newRow("both images emptied")
        << Setup([](Files &files, FakeBootWorker &, UpdateRequest &) {
               files.write(files.firmwarePath, QByteArray());
               files.write(files.projectFolder + ProjectLayout::kProjectImageName, QByteArray());
           });
}

// The run works on the bytes read before the port opened: a file changed, emptied or removed
// afterwards does not change what the device gets or what it is compared with.
void TestUpdateSequence::writesTheBytesLoaded()
{
    QFETCH(Setup, afterLoad);

    SequenceRun run;
    Files &files = run.files;
    FakeHost &host = run.host;
    FakeBootWorker &worker = *host.worker;
    UpdateRequest request = requestFor(files, QStringLiteral("FW FR PW PR"));
    // The order matters: the bytes go into the request first, the files are changed next, and only
    // then is the sequence made.
    loadImages(&request);
    afterLoad(files, worker, request);
    UpdateSequence &sequence = run.make(request);
    sequence.RunAutoUpdate();

    // The status lines are asked from the sequence itself here, in the form that puts the name of
    // each line before its text.
    QCOMPARE(sequence.statusLines(),
             (QStringList{QStringLiteral("INIT: OK"), QStringLiteral("FIRMWARE: OK"),
                          QStringLiteral("PROJECT: OK")}));
    // Only as many bytes as the image has are compared, as the transfer fills the last block with
    // zeros.
    QCOMPARE(worker.memory(BootLoader::FirmwareRegion).left(files.firmware.size()), files.firmware);
    QCOMPARE(worker.memory(BootLoader::ProjectRegion).left(files.image.size()), files.image);
    QCOMPARE(sequence.exitCode(), int(UpdateExit::kSucceeded));
}

QTEST_GUILESS_MAIN(TestUpdateSequence)
#include "tst_updatesequence.moc"
