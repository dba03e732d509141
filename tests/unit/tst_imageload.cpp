#include "SequenceFixture.h"
#include "update/ImageLoad.h"

#include <QCryptographicHash>

// The images a run writes or compares, read once before the port is opened.
class TestImageLoad : public QObject
{
    Q_OBJECT
private slots:
    void loadsEachImageOnce_data();
    void loadsEachImageOnce();
};

void TestImageLoad::loadsEachImageOnce_data()
{
    using Load = LoadedImage::Load;
    QTest::addColumn<QString>("jobs");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("firmwareLoad"); // LoadedImage::Load
    QTest::addColumn<int>("projectLoad");
    QTest::addColumn<bool>("firmwareHashed");    // bytes and hash of the whole file kept
    QTest::addColumn<QString>("firmwareReason"); // <firmware>: its path; <bank>: bank.bin's

    const Setup none = [](Files &, FakeBootWorker &, UpdateRequest &) {};
    const int notRead = int(Load::NotRead), read = int(Load::Read);
    QTest::newRow("FW and PW") << "FW FR PW PR" << none << read << read << true << "";
    QTest::newRow("FW alone") << "FW NO NO NO" << none << read << notRead << true << "";
    QTest::newRow("PW alone") << "NO NO PW NO" << none << notRead << read << false << "";
    QTest::newRow("a backup alone needs no image")
        << "NO NO NO NO" << Setup([](Files &files, FakeBootWorker &, UpdateRequest &request) {
               request.backupFolder = files.dir.filePath(QStringLiteral("backup"));
           })
        << notRead << notRead << false << "";
    QTest::newRow("a settings read needs no image")
        << "FW NO PW NO" << Setup([](Files &, FakeBootWorker &, UpdateRequest &request) {
               request.readSettings = true;
           })
        << notRead << notRead << false << "";
    QTest::newRow("a restore writes the backup's bytes")
        << "FW FR PW PR" << Setup([](Files &files, FakeBootWorker &, UpdateRequest &request) {
               request.restoreFolder = files.dir.path();
           })
        << notRead << notRead << false << "";
    QTest::newRow("firmware image missing")
        << "FW FR PW PR" << Setup([](Files &files, FakeBootWorker &, UpdateRequest &) {
               QVERIFY(QFile::remove(files.firmwarePath));
           })
        << int(Load::NotFound) << read << false << "Firmware image not found: <firmware>";
    QTest::newRow("firmware image is a folder")
        << "FW FR PW PR" << Setup([](Files &files, FakeBootWorker &, UpdateRequest &) {
               QVERIFY(QFile::remove(files.firmwarePath));
               QVERIFY(QDir().mkpath(files.firmwarePath));
           })
        << int(Load::NotFound) << read << false
        << "Firmware image not found: <firmware> is a folder, not a file.";
    // Read all the same: the run's record names the file that was refused.
    QTest::newRow("firmware image one byte too large")
        << "FW FR PW PR" << Setup([](Files &files, FakeBootWorker &, UpdateRequest &) {
               files.firmware = QByteArray(int(MemoryMap::kFirmwareSpan.size()) + 1, '\x5A');
               files.write(files.firmwarePath, files.firmware);
           })
        << int(Load::TooLarge) << read << true << "";
    QTest::newRow("bank.bin missing")
        << "FW FR PW PR" << Setup([](Files &files, FakeBootWorker &, UpdateRequest &) {
               QVERIFY(QFile::remove(files.projectFolder + ProjectLayout::kProjectImageName));
           })
        << read << int(Load::NotFound) << true << "";
    QTest::newRow("an image loaded already is not read again")
        << "FW FR PW PR" << Setup([](Files &files, FakeBootWorker &, UpdateRequest &request) {
               files.firmware = "loaded before";
               request.firmwareImage.bytes = files.firmware;
               request.firmwareImage.sha256 =
                   QCryptographicHash::hash(files.firmware, QCryptographicHash::Sha256);
               request.firmwareImage.load = LoadedImage::Load::Read;
           })
        << read << read << true << "";
}

void TestImageLoad::loadsEachImageOnce()
{
    QFETCH(QString, jobs);
    QFETCH(Setup, setup);
    QFETCH(int, firmwareLoad);
    QFETCH(int, projectLoad);
    QFETCH(bool, firmwareHashed);
    QFETCH(QString, firmwareReason);

    Files files;
    files.writeBoth();
    FakeBootWorker worker([] { return qint64(0); });
    UpdateRequest request = requestFor(files, jobs);
    setup(files, worker, request);
    loadImages(&request);

    QCOMPARE(int(request.firmwareImage.load), firmwareLoad);
    QCOMPARE(int(request.projectImage.load), projectLoad);
    QCOMPARE(request.firmwareImage.bytes, firmwareHashed ? files.firmware : QByteArray());
    QCOMPARE(request.firmwareImage.sha256,
             firmwareHashed ? QCryptographicHash::hash(files.firmware, QCryptographicHash::Sha256)
                            : QByteArray());
    // Held with their size: a 10-byte bank.bin reserved 32 MiB of heap.
    QVERIFY(request.projectImage.bytes.capacity() < 2 * request.projectImage.bytes.size() + 4096);
    QVERIFY(request.firmwareImage.bytes.capacity() < 2 * request.firmwareImage.bytes.size() + 4096);
    if (projectLoad == int(LoadedImage::Load::Read)) {
        QCOMPARE(request.projectImage.bytes, files.image);
        QCOMPARE(request.projectImage.sha256,
                 QCryptographicHash::hash(files.image, QCryptographicHash::Sha256));
    }
    // A reason exactly where the image cannot be used.
    QCOMPARE(request.firmwareImage.reason.isEmpty(),
             firmwareLoad == int(LoadedImage::Load::Read) ||
                 firmwareLoad == int(LoadedImage::Load::NotRead));
    firmwareReason.replace(QStringLiteral("<firmware>"), files.firmwarePath);
    if (!firmwareReason.isEmpty())
        QCOMPARE(request.firmwareImage.reason, firmwareReason);
    // Loading twice changes nothing.
    const UpdateRequest once = request;
    loadImages(&request);
    QCOMPARE(request.firmwareImage.bytes, once.firmwareImage.bytes);
    QCOMPARE(int(request.projectImage.load), int(once.projectImage.load));
}

QTEST_GUILESS_MAIN(TestImageLoad)
#include "tst_imageload.moc"
