// Backups of a device as files: made only in new folders and new files, a manifest written
// last, and a backup checked against its manifest before anything is restored; the requests
// the service options make, refused before a port is opened.

#include "FileSizeLimit.h"
#include "ServiceRequest.h"
#include "TestFiles.h"
#include "UpdaterOptions.h"
#include "backup/Backup.h"
#include "backup/BackupCheck.h"
#include "bootloader/BootWorker.h"
#include "bootloader/FrameProtocol.h"
#include "command/UpdaterCommand.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <functional>

namespace
{
// Both constants are subscripts into MemoryMap::kRegions as well as region numbers for Backup, so
// they must keep matching the order of that table.
constexpr std::uint8_t kFirmware = BootLoader::FirmwareRegion;
constexpr std::uint8_t kProject = BootLoader::ProjectRegion;

// The size comes from the memory map, not from a literal, but the expected messages below spell it
// out: 131072 bytes for the firmware and 16384 for the project. A changed map needs those texts
// changed too.
qint64 regionSize(std::uint8_t region)
{
    return MemoryMap::kRegions[region].size();
}

// Fixed values make the manifest's text predictable, so manifestRoundTrip can compare it
// literally. The region list is left out: after commit() the stored manifest holds two entries,
// although none are set here.
BackupManifest about()
{
    BackupManifest manifest;
    manifest.program = QStringLiteral("Ser_52813_Update");
    manifest.version = QStringLiteral("1.002");
    manifest.port = QStringLiteral("/dev/ttyUSB0");
    // This is 09:07:02.045 at an offset of 3600 seconds, written as +01:00. The 45 milliseconds
    // and the offset that is not zero make a loss of either one visible after a round trip.
    manifest.started = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2, 45), Qt::OffsetFromUTC, 3600);
    manifest.protectionWord = 0x5AA55AA5;
    return manifest;
}

// Makes a whole backup in folder as the sequence does: both files reserved, filled with what
// the worker would read, committed.
bool makeBackup(const QString &folder, QString *error)
{
    // The early returns need no cleanup, because a Backup destroyed without a commit removes what
    // it made. After a successful commit the files outlive this object, and the callers depend on
    // that.
    Backup backup(folder);
    if (!backup.create(error))
        return false;
    // The region number plus one is the pattern's seed, so the two files hold different bytes. The
    // sizes must be exact, as commit() refuses a region file that is short.
    for (const std::uint8_t region : Backup::regions()) {
        QString path;
        if (!backup.reserve(region, &path, error) ||
            !writeFile(path, testPattern(static_cast<int>(regionSize(region)), region + 1)))
            return false;
    }
    // The commit has to follow the loop, since it checks that the region files are complete and
    // records their hashes in the manifest.
    return backup.commit(about(), error);
}

QString manifestPath(const QString &folder)
{
    return QDir(folder).filePath(Backup::kManifestName);
}

// One way to spoil a whole backup.
using Damage = std::function<void(const QString &folder)>;

// Flips the lowest bit of one byte, so the byte is sure to differ while the file keeps its length;
// that leaves the hash as the way to notice it. A failed QVERIFY returns from this helper alone,
// and the calling test carries on with the failure recorded.
void changeByte(const QString &path, qint64 offset)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.seek(offset);
    char byte = 0;
    file.getChar(&byte);
    // Reading the byte moved the position on by one, so without a second seek the changed byte
    // would land on its neighbour.
    file.seek(offset);
    file.putChar(static_cast<char>(byte ^ 1));
}

// Replaces each occurrence of a text in the stored manifest and leaves the region files as they
// are. The check before it matters: if the text were not found, the backup would stay whole and
// the row would test nothing.
void editManifest(const QString &folder, const QByteArray &from, const QByteArray &to)
{
    QByteArray json = readAll(manifestPath(folder));
    QVERIFY(json.contains(from));
    json.replace(from, to);
    QVERIFY(writeFile(manifestPath(folder), json));
}
} // namespace

// Lets QtTest carry a std::function in a table column and hand it back through QFETCH.
Q_DECLARE_METATYPE(Damage)

class TestBackup : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs these slots in the order of declaration. A slot whose name ends in _data fills
    // the table for the slot of the same name without that ending, so the two must be renamed
    // together.
    void commitWritesTheManifestLast();
    void manifestRoundTrip();
    void checksBackup_data();
    void checksBackup();
    void checksNewFolder_data();
    void checksNewFolder();
    void checksNewFolderPlace_data();
    void checksNewFolderPlace();
    void makesAndRemovesOnlyItsOwnFiles();
    void incompleteRegionKeepsNothing();
    void serviceRequests_data();
    void serviceRequests();
    void folderThatCannotBeMade();
    void fullDiskWhileStoring();
};

// Reads a finished backup back from disk and compares it with the memory map and the real file
// contents. The folder lies two levels below the temporary one, so create() has to make the parent
// as well.
void TestBackup::commitWritesTheManifestLast()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("new/backup"));
    QString error;
    QVERIFY2(makeBackup(folder, &error), qPrintable(error));
    // QDir sorts the names, so the list is alphabetical and says nothing about the order in which
    // the files were written.
    QCOMPARE(QDir(folder).entryList(QDir::Files),
             (QStringList{"firmware.bin", "manifest.json", "project.bin"}));

    BackupManifest manifest;
    QVERIFY2(BackupManifest::fromJson(readAll(manifestPath(folder)), &manifest, &error),
             qPrintable(error));
    // The loop below runs over the entries found, so a manifest with one entry missing would pass
    // it; the count is therefore checked first.
    QCOMPARE(manifest.regions.size(), std::size_t{2});
    for (std::size_t i = 0; i < manifest.regions.size(); ++i) {
        // Entry number i must describe region number i of Backup::regions(), so the order of the
        // manifest's entries is part of what is tested.
        const std::uint8_t region = Backup::regions().at(i);
        const BackupManifest::Region &entry = manifest.regions.at(i);
        QCOMPARE(entry.name, Backup::regionName(region));
        QCOMPARE(entry.file, Backup::fileName(region));
        QCOMPARE(entry.firstAddress, MemoryMap::kRegions[region].first);
        QCOMPARE(entry.size, regionSize(region));
        // The hash is computed again from the file the entry names, which ties the manifest to the
        // bytes on disk and not to the pattern they came from.
        QCOMPARE(entry.sha256, QCryptographicHash::hash(readAll(QDir(folder).filePath(entry.file)),
                                                        QCryptographicHash::Sha256));
    }
    QVERIFY2(BackupCheck::checkBackup(folder, &error), qPrintable(error));
}

// Works on manifest text alone, with no folder. The literal texts are checked besides the round
// trip, because a change made to toJson() and fromJson() alike would pass the round trip and still
// make stored backups unreadable.
void TestBackup::manifestRoundTrip()
{
    BackupManifest written = about();
    // The region starts at 0x4000 and has 131072 (0x20000) bytes, so it ends where the project
    // region begins, at 0x24000. The address is expected with six digits, as 0x004000. The 32 hash
    // bytes are the length of a SHA-256, 64 digits in the file.
    written.regions.push_back({QStringLiteral("firmware"), QStringLiteral("firmware.bin"), 0x04000,
                               131072, QByteArray(32, '\xAB')});
    const QByteArray json = written.toJson();
    QVERIFY2(json.contains("\"started\": \"2024-03-05T09:07:02.045+01:00\""), json.constData());
    QVERIFY2(json.contains("\"first_address\": \"0x004000\""), json.constData());
    QVERIFY2(json.contains("\"protection_word\": \"0x5AA55AA5\""), json.constData());

    BackupManifest read;
    QString error;
    QVERIFY2(BackupManifest::fromJson(json, &read, &error), qPrintable(error));
    QCOMPARE(read.program, written.program);
    QCOMPARE(read.version, written.version);
    QCOMPARE(read.port, written.port);
    QCOMPARE(read.started, written.started);
    QCOMPARE(read.protectionWord, written.protectionWord);
    QCOMPARE(read.regions.size(), std::size_t{1});
    QCOMPARE(read.regions.front().firstAddress, 0x04000u);
    QCOMPARE(read.regions.front().size, qint64{131072});
    QCOMPARE(read.regions.front().sha256, written.regions.front().sha256);

    // UTC as every record writes it, and the "Z" of the manifests older versions made: both
    // are read, so an old backup still restores.
    BackupManifest utc = written;
    // The same instant as in about(): 09:07:02.045 at +01:00 is 08:07:02.045 in UTC. QDateTime
    // compares instants, so both texts below must read back equal to written.started although
    // their offsets differ.
    utc.started = QDateTime(QDate(2024, 3, 5), QTime(8, 7, 2, 45), Qt::UTC);
    QVERIFY2(utc.toJson().contains("\"started\": \"2024-03-05T08:07:02.045+00:00\""),
             utc.toJson().constData());
    QByteArray old = utc.toJson();
    old.replace("2024-03-05T08:07:02.045+00:00", "2024-03-05T08:07:02.045Z");
    for (const QByteArray &text : {utc.toJson(), old}) {
        QVERIFY2(BackupManifest::fromJson(text, &read, &error), qPrintable(error));
        QCOMPARE(read.started, written.started);
    }
}

// Each row spoils a whole backup in one way and names a part of the reason expected. Texts with
// sizes or addresses in them depend on the memory map.
void TestBackup::checksBackup_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("error"); // a part of the reason; empty: the backup is whole

    // The rows capture this lambda by value because their damage runs later, in checksBackup(),
    // when this function has returned.
    const auto file = [](const QString &folder, const QString &name) {
        return QDir(folder).filePath(name);
    };
    QTest::newRow("whole") << Damage([](const QString &) {}) << "";
    QTest::newRow("one byte changed in the firmware")
        << Damage([file](const QString &f) { changeByte(file(f, "firmware.bin"), 70000); })
        << "The backup's firmware.bin does not match the SHA-256 in its manifest";
    // The last byte of the project is at offset 16383. A hash that stopped short of the end of the
    // file would miss this change.
    QTest::newRow("last byte changed in the project") << Damage([file](const QString &f) {
        changeByte(file(f, "project.bin"), regionSize(kProject) - 1);
    }) << "The backup's project.bin does not match the SHA-256 in its manifest";
    // One byte less than 131072 leaves 131071. The hash would not match either, but the expected
    // reason is the length, which tells the user more.
    QTest::newRow("file cut short") << Damage([file](const QString &f) {
        QFile::resize(file(f, "firmware.bin"), regionSize(kFirmware) - 1);
    }) << "The backup's firmware.bin has 131071 bytes, its manifest says 131072";
    QTest::newRow("file missing") << Damage([file](const QString &f) {
        QFile::remove(file(f, "project.bin"));
    }) << "The backup's project.bin is missing";
    QTest::newRow("no manifest") << Damage([file](const QString &f) {
        QFile::remove(manifestPath(f));
    }) << "holds no manifest.json: it is no backup, or one that did not finish.";
    // A hundred bytes end in the middle of the JSON object, so it is never closed and the parser
    // has to refuse it.
    QTest::newRow("manifest cut short")
        << Damage([file](const QString &f) { QFile::resize(manifestPath(f), 100); })
        << "cannot be used: not JSON";
    // Moves the project region's address from 0x024000 to 0x028000 in the manifest only. The files
    // and their hashes still agree, so the refusal must come from comparing the entry with the
    // device's memory map.
    QTest::newRow("manifest of another memory map")
        << Damage([](const QString &f) { editManifest(f, "\"0x024000\"", "\"0x028000\""); })
        << "gives the project region at 0x028000 with 16384 bytes; the device's project region "
           "is 0x024000 with 16384 bytes.";
    // The real firmware.bin is still in place and whole. The name alone is refused, so a manifest
    // cannot lead the restore to a file outside the backup's folder.
    QTest::newRow("manifest names another file") << Damage([](const QString &f) {
        editManifest(f, "\"firmware.bin\"", "\"../firmware.bin\"");
    }) << "names ../firmware.bin for the firmware region, not firmware.bin.";
    QTest::newRow("hash not 64 digits") << Damage([](const QString &f) {
        QByteArray json = readAll(manifestPath(f));
        // The searched text is 11 characters long, so the position is that of the first hash
        // digit. Removing two digits leaves 62 of 64. The search finds the first entry, which is
        // why the expected reason names the firmware region.
        const qsizetype at = json.indexOf("\"sha256\": \"") + 11;
        json.remove(at, 2);
        QVERIFY(writeFile(manifestPath(f), json));
    }) << "the firmware region has no SHA-256 of 64 hexadecimal digits";
    QTest::newRow("folder missing")
        << Damage([](const QString &f) { QDir(f).removeRecursively(); }) << "does not exist.";
    // Mended: the first of the two entries was restored, the second ignored.
    QTest::newRow("a region named twice") << Damage([](const QString &f) {
        QByteArray json = readAll(manifestPath(f));
        // The first brace after the "regions" key opens the first entry. An entry holds no nested
        // object, so the next closing brace ends it.
        const qsizetype first = json.indexOf('{', json.indexOf("\"regions\""));
        const qsizetype end = json.indexOf('}', first) + 1;
        // The copy goes in right behind the original with a comma before it, which keeps the JSON
        // valid: the list becomes firmware, firmware, project.
        json.insert(end, ',' + json.mid(first, end - first));
        QVERIFY(writeFile(manifestPath(f), json));
    }) << "cannot be used: the firmware region is named twice.";
}

void TestBackup::checksBackup()
{
    QFETCH(Damage, damage);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("backup"));
    QString why;
    QVERIFY2(makeBackup(folder, &why), qPrintable(why));
    damage(folder);
    // An empty expected text means the check must accept the backup; otherwise it must refuse it,
    // and the reason is looked at as well.
    QCOMPARE(BackupCheck::checkBackup(folder, &why), error.isEmpty());
    if (!error.isEmpty()) {
        QVERIFY2(why.contains(error), qPrintable(why));
        // Each refusal has to end by telling the user that the device is untouched, whatever the
        // cause before it.
        QVERIFY2(why.endsWith(QStringLiteral("Nothing was written.")), qPrintable(why));
    }
}

void TestBackup::checksNewFolder_data()
{
    QTest::addColumn<QStringList>("files"); // made in the folder first; "-": no folder at all
    QTest::addColumn<bool>("isFile");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing") << QStringList{"-"} << false << "";
    QTest::newRow("empty") << QStringList() << false << "";
    // An existing folder with foreign files is accepted; the names that block a new backup are
    // those a backup itself uses.
    QTest::newRow("other files") << QStringList{"notes.txt"} << false << "";
    // The file made for this row holds just "x", so the refusal goes by the file's name and not by
    // whether it is a usable manifest.
    QTest::newRow("a backup") << QStringList{"manifest.json"} << false
                              << "already holds a backup (manifest.json); a backup is never "
                                 "overwritten. Name a new folder.";
    QTest::newRow("an incomplete backup")
        << QStringList{"firmware.bin"} << false
        << "already holds firmware.bin (an incomplete backup, or another file)";
    QTest::newRow("project.bin alone")
        << QStringList{"project.bin"} << false << "already holds project.bin";
    QTest::newRow("a file") << QStringList() << true << "is a file. Name a new folder.";
}

void TestBackup::checksNewFolder()
{
    QFETCH(QStringList, files);
    QFETCH(bool, isFile);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("backup"));
    // Three starting states: a plain file at the folder's path, nothing there for "-", or a real
    // folder with the listed files in it.
    if (isFile)
        QVERIFY(writeFile(folder, "x"));
    else if (files != QStringList{"-"})
        QVERIFY(QDir().mkpath(folder));
    for (const QString &name : files) {
        // Without this test the "-" row would try to write a file of that name into a folder that
        // was not made.
        if (name != QLatin1String("-"))
            QVERIFY(writeFile(QDir(folder).filePath(name), "x"));
    }
    QString why;
    QCOMPARE(BackupCheck::checkNewFolder(folder, &why), error.isEmpty());
    // Accepted rows have an empty expected text, which every string contains, so this line checks
    // the refused rows.
    QVERIFY2(why.contains(error), qPrintable(why));
}

void TestBackup::checksNewFolderPlace_data()
{
    QTest::addColumn<QString>("name");   // the backup folder, in a temporary folder
    QTest::addColumn<QString>("linkTo"); // made a link to this first; empty: none
    QTest::addColumn<QString>("error");  // a part of the reason; empty: accepted

    // Mended: each of these passed the check, and the backup failed once the port was open.
    QTest::newRow("a link to nothing") << "backup"
                                       << "gone"
                                       << "is a link to %1, which does not exist. Name another "
                                          "folder.";
    // The limit belongs to the file system, so the expected text stops before the number.
    QTest::newRow("a name too long") << QString(300, QLatin1Char('n')) << ""
                                     << "is too long for the system (300 characters, at most ";
    // The whole name is 260 characters with "new/", but the reason must count the one part that is
    // too long, 256. Its parent does not exist yet, so the check cannot leave this to the system
    // by looking into the parent.
    QTest::newRow("a name too long, a level below")
        << QStringLiteral("new/") + QString(256, QLatin1Char('n')) << ""
        << "is too long for the system (256 characters";
    // The link leads to the temporary folder itself, which exists, so a link as such is no reason
    // to refuse.
    QTest::newRow("a link to a folder") << "backup"
                                        << "."
                                        << "";
}

void TestBackup::checksNewFolderPlace()
{
    QFETCH(QString, name);
    QFETCH(QString, linkTo);
    QFETCH(QString, error);
#ifndef Q_OS_UNIX
    if (!linkTo.isEmpty())
        QSKIP("links need POSIX here");
#endif
    QTemporaryDir dir;
    const QString folder = dir.filePath(name);
    const QString target = dir.filePath(linkTo);
    if (!linkTo.isEmpty())
        QVERIFY(QFile::link(target, folder));
    QString why;
    QCOMPARE(BackupCheck::checkNewFolder(folder, &why), error.isEmpty());
    // The placeholder is filled in only where the text has one, because QString::arg() prints a
    // warning when there is none to replace.
    QVERIFY2(
        why.contains(error.contains(QLatin1String("%1")) ? error.arg(nativePath(target)) : error),
        qPrintable(why));
    // The check must leave no trace: for the row below "new" it may look for the parent folder but
    // not make it.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
}

// Two runs into one folder: the second cannot take the first one's files, and each removes
// only what it made.
void TestBackup::makesAndRemovesOnlyItsOwnFiles()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("made/here"));
    QString path, error;
    {
        Backup first(folder);
        QVERIFY2(first.create(&error), qPrintable(error));
        QVERIFY2(first.reserve(kFirmware, &path, &error), qPrintable(error));
        QVERIFY(writeFile(path, "first run's data"));

        // Creating a backup in a folder that already exists succeeds, even with the first run's
        // file in it. The conflict shows when the same region is reserved.
        Backup second(folder);
        QVERIFY(second.create(&error));
        QString other;
        QVERIFY(!second.reserve(kFirmware, &other, &error));
        QVERIFY2(error.contains(QStringLiteral("already exists (another backup into the same "
                                               "folder?); it is not replaced.")),
                 qPrintable(error));
        // A refused reservation leaves the object usable; it can still take a file that nobody
        // else holds.
        QVERIFY2(second.reserve(kProject, &other, &error), qPrintable(error));
        // This removes project.bin, which the second run made, and must leave firmware.bin and the
        // shared folder to the first. At the end of the block the second object is destroyed
        // before the first, so the first finds the folder free to remove.
        second.discard();
        QCOMPARE(readAll(path), QByteArray("first run's data"));
        QVERIFY(!QFile::exists(other));
    } // the first one, not committed, goes too: and so does every folder it made, the
      // parent "made" included (it was left behind before)
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("made"))));
    // The removal of parents has to stop at the first folder that was there before the backup.
    QVERIFY(QFileInfo::exists(dir.path()));

    // A folder that something else came into stays, with that file.
    {
        // The block before removed the folder, so this backup makes it again. It is not committed
        // either, so its firmware.bin goes at the end of the block, but the foreign file keeps the
        // folder and its parent.
        Backup backup(folder);
        QVERIFY(backup.create(&error));
        QVERIFY(backup.reserve(kFirmware, &path, &error));
        QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("notes.txt")), "x"));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
}

void TestBackup::incompleteRegionKeepsNothing()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("backup"));
    QString path, error;
    Backup backup(folder);
    QVERIFY(backup.create(&error));
    QVERIFY(backup.reserve(kFirmware, &path, &error));
    // The firmware is filled completely, so the project is the sole cause for the commit to fail.
    QVERIFY(writeFile(path, testPattern(static_cast<int>(regionSize(kFirmware)), 1)));
    QVERIFY(backup.reserve(kProject, &path, &error));
    QVERIFY(writeFile(path, testPattern(1280, 2))); // ten blocks of 128
    // A failed commit writes no manifest but leaves the files for now; discard() then takes them
    // and the folder away.
    QVERIFY(!backup.commit(about(), &error));
    QVERIFY2(error.endsWith(QStringLiteral("holds 1280 of the 16384 bytes of the project "
                                           "region.")),
             qPrintable(error));
    QVERIFY(!QFile::exists(manifestPath(folder)));
    backup.discard();
    QVERIFY(!QFileInfo::exists(folder));
}

// Rows with exit code 3 are refused, and their empty columns for jobs and paths are not compared.
// Each row goes through the option parser first, so the arguments must be well formed even where
// the request is refused.
void TestBackup::serviceRequests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("jobs"); // FW FR PW PR as requested, then b, r, c or s
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("projectImage");
    QTest::addColumn<QString>("reason");

    // Paths built from the restore folder are expected with the platform's separator, while a
    // project folder given by the user keeps its own slash, as in bin/bank.bin.
    const QString sep = QDir::separator();
    // The order is port, write and read firmware, write and read project, firmware file, project
    // folder; NO switches a job off.
    const QStringList seven{"COM1", "FW", "NO", "PW", "NO", "fw.sim", "bin/"};
    QTest::newRow("plain update") << seven << 0 << "FW PW"
                                  << "fw.sim"
                                  << "bin/bank.bin"
                                  << "";
    // With the port alone there is no project folder, so projectImagePath() gives the bare file
    // name.
    QTest::newRow("backup alone") << QStringList{"--backup", "@new", "COM1"} << 0 << "b"
                                  << ""
                                  << "bank.bin"
                                  << "";
    QTest::newRow("backup before an update")
        << QStringList{"--backup", "@new"} + seven << 0 << "FW PW b"
        << "fw.sim"
        << "bin/bank.bin"
        << "";
    // Reading back without writing is no update, and asking for a backup does not make it one.
    QTest::newRow("backup, but nothing to update")
        << QStringList{"--backup", "@new", "COM1", "NO", "FR", "NO", "PR", "a", "b/"} << 3 << ""
        << ""
        << ""
        << "Error!!! No update must do into device.";
    QTest::newRow("backup over a backup") << QStringList{"--backup", "@whole", "COM1"} << 3 << ""
                                          << ""
                                          << ""
                                          << "already holds a backup (manifest.json)";
    // The folder is looked at before the port opens, and the refusal gives the cause.
    QTest::newRow("backup below a file")
        << QStringList{"--backup", "@whole/manifest.json/new", "COM1"} << 3 << ""
        << ""
        << ""
        << "Cannot make the backup folder @whole/manifest.json/new: @whole/manifest.json is a "
           "file.";
    // A restore writes both regions and reads both back, with nothing to switch on or off.
    QTest::newRow("restore") << QStringList{"--restore", "@whole", "COM1"} << 0 << "FW FR PW PR"
                             << "@whole" + sep + "firmware.bin"
                             << "@whole" + sep + "project.bin"
                             << "";
    QTest::newRow("restore, folder with a trailing separator")
        << QStringList{"--restore", "@whole/", "COM1"} << 0 << "FW FR PW PR"
        << "@whole" + sep + "firmware.bin"
        << "@whole" + sep + "project.bin"
        << "";
    QTest::newRow("restore from no backup") << QStringList{"--restore", "@new", "COM1"} << 3 << ""
                                            << ""
                                            << ""
                                            << "does not exist. Nothing was written.";
    // Naming FW and PW is enough: the comparison switches on the matching read jobs itself, so FW
    // brings FR and PW brings PR.
    QTest::newRow("compare reads back what it names")
        << QStringList{"--compare"} + seven << 0 << "FW FR PW PR c"
        << "fw.sim"
        << "bin/bank.bin"
        << "";
    // The lower-case pw counts as PW. The firmware path is still passed on although no firmware
    // job was asked for.
    QTest::newRow("compare only the project")
        << QStringList{"--compare", "COM1", "NO", "NO", "pw", "NO", "a", "b/"} << 0 << "PW PR c"
        << "a"
        << "b/bank.bin"
        << "";
    QTest::newRow("compare nothing")
        << QStringList{"--compare", "COM1", "NO", "FR", "NO", "PR", "a", "b/"} << 3 << ""
        << ""
        << ""
        << "Nothing to compare: give FW, PW or both.";
    QTest::newRow("read settings") << QStringList{"--read-settings", "COM1"} << 0 << "s"
                                   << ""
                                   << "bank.bin"
                                   << "";
    QTest::newRow("read settings into a new file")
        << QStringList{"--read-settings", "--pargen", "@new", "COM1"} << 0 << "s"
        << ""
        << "bank.bin"
        << "";
    QTest::newRow("read settings over a file")
        << QStringList{"--read-settings", "--pargen", "@whole/manifest.json", "COM1"} << 3 << ""
        << ""
        << ""
        << "manifest.json already exists; it is not replaced. Name a new file.";
    QTest::newRow("read settings into no folder")
        << QStringList{"--read-settings", "--pargen", "@new/pargen.xml", "COM1"} << 3 << ""
        << ""
        << ""
        << "pargen.xml does not exist.";
}

void TestBackup::serviceRequests()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, jobs);
    QFETCH(QString, firmware);
    QFETCH(QString, projectImage);
    QFETCH(QString, reason);
    // "@whole" is a whole backup, "@new" a folder that does not exist yet.
    QTemporaryDir dir;
    const QString whole = dir.filePath(QStringLiteral("whole"));
    QString error;
    QVERIFY2(makeBackup(whole, &error), qPrintable(error));
    // Takes the text by value and puts the real paths in. The same function serves the arguments
    // and the expected texts, so both name the same temporary folder.
    const auto place = [&](QString text) {
        return text.replace(QLatin1String("@whole"), whole)
            .replace(QLatin1String("@new"), dir.filePath(QStringLiteral("new")));
    };
    for (QString &argument : arguments)
        argument = place(argument);

    const UpdaterOptions options = parseUpdaterOptions(arguments);
    QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
    UpdateRequest request;
    QString why;
    QCOMPARE(serviceRequest(options, &request, &why), exitCode);
    // The whole reason is converted because messages show paths in the system's form. On systems
    // that use the slash this changes nothing.
    QVERIFY2(why.contains(QDir::toNativeSeparators(place(reason))), qPrintable(why));
    if (exitCode != UpdateExit::kSucceeded)
        return;
    QStringList asked;
    // The order of this array is the order of the words in the jobs column, so a new flag needs
    // its place in both.
    const std::pair<bool, const char *> flags[] = {
        {request.jobs.writeFirmware, "FW"},
        {request.jobs.readFirmware, "FR"},
        {request.jobs.writeProject, "PW"},
        {request.jobs.readProject, "PR"},
        {!request.backupFolder.isEmpty(), "b"},
        {request.compare, "c"},
        {request.readSettings, "s"},
    };
    for (const auto &[set, name] : flags) {
        if (set)
            asked << QLatin1String(name);
    }
    QCOMPARE(asked.join(QLatin1Char(' ')), jobs);
    QCOMPARE(request.portName, QStringLiteral("COM1"));
    QCOMPARE(request.firmwarePath, place(firmware));
    QCOMPARE(request.projectImagePath(), place(projectImage));
    if (!request.restoreFolder.isEmpty()) {
        // What the restore writes is what the check looked at: the bytes it read, with the
        // manifest's hashes (mended: the files were read again to be written).
        QCOMPARE(request.restoreFirmware.bytes, readAll(whole + "/firmware.bin"));
        QCOMPARE(request.restoreProject.bytes, readAll(whole + "/project.bin"));
        QCOMPARE(
            request.restoreFirmware.sha256,
            QCryptographicHash::hash(request.restoreFirmware.bytes, QCryptographicHash::Sha256));
        QCOMPARE(
            request.restoreProject.sha256,
            QCryptographicHash::hash(request.restoreProject.bytes, QCryptographicHash::Sha256));
    } else {
        // A request that restores nothing must not carry bytes to write.
        QVERIFY(request.restoreFirmware.bytes.isEmpty());
    }
}

// A folder that cannot be made: the check before the port opens and the making itself give
// the system's words (not "Cannot make the backup folder X." alone), and leave nothing behind.
void TestBackup::folderThatCannotBeMade()
{
#ifndef Q_OS_LINUX
    QSKIP("needs /proc, where nothing can be made, even by root");
#else
    // The folder lies three levels below /proc, and the reason has to name /proc, the nearest
    // folder that exists and the one that refuses.
    const QString folder = QStringLiteral("/proc/gateway-backup-test/a/b");
    QString why;
    QVERIFY(!BackupCheck::checkNewFolder(folder, &why));
    QVERIFY2(why.startsWith(QStringLiteral("Cannot make the backup folder %1: ").arg(folder)) &&
                 why.contains(QLatin1String("(in /proc)")),
             qPrintable(why));
    // Goes past the check on purpose, as the folder could also become impossible to make between
    // the check and the making.
    Backup backup(folder);
    QVERIFY(!backup.create(&why));
    // The fixed words take 32 characters, 30 before the folder's name and 2 for the colon and
    // space after it. A longer text therefore has a cause behind the colon.
    QVERIFY2(why.startsWith(QStringLiteral("Cannot make the backup folder %1: ").arg(folder)) &&
                 why.size() > folder.size() + 32,
             qPrintable(why));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/gateway-backup-test")));
#endif
}

// A full disk while saving project.bin is the file's own reason (not "holds 8192 of the
// 16384 bytes"), and the backup keeps nothing.
void TestBackup::fullDiskWhileStoring()
{
#ifndef Q_OS_UNIX
    QSKIP("a file size limit that makes writes fail needs setrlimit (POSIX)");
#else
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("new/backup"));
    QString path, error;
    {
        Backup backup(folder);
        QVERIFY2(backup.create(&error), qPrintable(error));
        QVERIFY2(backup.reserve(kProject, &path, &error), qPrintable(error));
        // The limit is half of the project's 16384 bytes, so the write fails partway. It is set
        // after the file is reserved, and as the later object it is lifted before the backup's
        // destructor cleans up.
        const FileSizeLimit diskFull(8192);
        QVERIFY(!backup.store(kProject, testPattern(static_cast<int>(regionSize(kProject)), 3),
                              &error));
    }
    QVERIFY2(error.startsWith(QStringLiteral("Cannot write %1: ").arg(nativePath(path))),
             qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("holds")), qPrintable(error));
    // Mended: a write that went in part said "Unknown error".
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    // The uncommitted backup has been destroyed by now, and must have taken the half-written file
    // and both folders with it.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
#endif
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
