#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "gsd/GsdFile.h"
#include "platform/SaveFile.h"
#include "project/CommSettings.h"
#include "project/IniFile.h"
#include "project/ParamImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

// Longer than any new content, so a file written in place must be cut to its new length.
const QByteArray kOldContent = ';' + QByteArray(1000, '~');

// The four files the configurator writes, each by its own writer.
enum class Writer { Settings, Pargen, ParamImage, Gsd };

#ifdef Q_OS_UNIX
// Writes the file at folder/name with the writer; true on success.
bool write(Writer writer, const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    switch (writer) {
    case Writer::Settings:
        return IniFile(path).setValue(QStringLiteral("lastproj"), QStringLiteral("projectname"),
                                      QStringLiteral("Plant1"), nullptr);
    case Writer::Pargen:
        return saveCommSettings(CommSettings(), path, nullptr);
    case Writer::ParamImage: {
        // folder is the project's bin folder; without a pargen.xml the image is the header.
        const QString project = QFileInfo(folder).path();
        auto image = std::make_unique<ParamImage>();
        return BuildParamImage(*image, project, nullptr) &&
               WriteParamImage(*image, project, nullptr);
    }
    case Writer::Gsd: {
        GsdCounts counts;
        return WriteGsdFile(counts, folder, path, nullptr);
    }
    }
    return false;
}

// The file the writer leaves where it can replace the old one the usual way: the same old
// file in a writable folder of the same name.
QByteArray writtenNormally(Writer writer, const QString &name)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("bin"));
    QFile old(folder + QLatin1Char('/') + name);
    if (!dir.isValid() || !QDir().mkdir(folder) || !old.open(QIODevice::WriteOnly) ||
        old.write(kOldContent) != kOldContent.size())
        return {};
    old.close();
    return write(writer, folder, name) ? readAll(old.fileName()) : QByteArray();
}

// Writes with every write to a file beyond sizeLimit bytes failing (0: no limit).
bool writeWithin(Writer writer, const QString &folder, const QString &name, rlim_t sizeLimit)
{
    if (sizeLimit == 0)
        return write(writer, folder, name);
    const FileSizeLimit limit(sizeLimit);
    return write(writer, folder, name);
}

// Runs the writer as a user without any special rights, so the folder's missing write
// permission counts (root may write anywhere). True when the writer reported success.
bool writeAsOrdinaryUser(Writer writer, const QString &folder, const QString &name,
                         rlim_t sizeLimit = 0)
{
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0)
        return writeWithin(writer, folder, name, sizeLimit);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        ::_exit(dropped && writeWithin(writer, folder, name, sizeLimit) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
#endif

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestSaveFile : public QObject
{
    Q_OBJECT
private slots:
    void writableFileInReadOnlyFolder_data();
    void writableFileInReadOnlyFolder();
    void failedSaveKeepsOldFile();
    void failedWriteInPlaceKeepsOldBytes_data();
    void failedWriteInPlaceKeepsOldBytes();
    void writeNewFile_data();
    void writeNewFile();
};

void TestSaveFile::writableFileInReadOnlyFolder_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected"); // what the file starts with afterwards

    // The settings file keeps its other lines (here one long comment) and gains the value.
    QTest::newRow("settings file")
        << Writer::Settings << "Rodedadire_KELDRA.ini" << kOldContent + "\n[lastproj]";
    QTest::newRow("pargen.xml") << Writer::Pargen << "pargen.xml" << pargenXml(CommSettings());
    QTest::newRow("bank.bin") << Writer::ParamImage << "bank.bin"
                              << QByteArray::fromHex("04000000");
    QTest::newRow("GSD file") << Writer::Gsd << "gateway.gsd" << QByteArray(";\r\n;****");
}

// No temporary file can be made beside a writable file in a folder that is not writable
// (a settings file made writable in a protected program folder): the save writes the file
// in place instead of failing.
void TestSaveFile::writableFileInReadOnlyFolder()
{
#ifdef Q_OS_UNIX
    QFETCH(Writer, writer);
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QLatin1Char('/') + name;
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(kOldContent);
    }
    constexpr mode_t kEveryoneReadWrite = 0666;
    constexpr mode_t kEveryoneReadEnter = 0555;
    constexpr mode_t kEveryoneEnter = 0755;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), kEveryoneEnter) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), kEveryoneReadWrite) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), kEveryoneReadEnter) == 0);

    const bool written = writeAsOrdinaryUser(writer, folder, name);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), kEveryoneEnter) == 0);
    QVERIFY(written);
    const QByteArray now = readAll(path);
    QVERIFY2(now.startsWith(expected), now.left(40).constData());
    if (writer == Writer::Settings)
        QVERIFY(now.endsWith("projectname=Plant1\n"));
    // Written in place, the file holds exactly what a replacing save writes: the longer old
    // content is cut off, not left behind the new one.
    const QByteArray normal = writtenNormally(writer, name);
    QVERIFY(normal.startsWith(expected));
    QCOMPARE(now.size(), normal.size());
    QCOMPARE(now, normal);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
#else
    QSKIP("needs POSIX permissions");
#endif
}

void TestSaveFile::failedWriteInPlaceKeepsOldBytes_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("sizeLimit"); // bytes; the new content is longer

    // Longer than the old content: the write fails past it.
    QTest::newRow("settings file")
        << Writer::Settings << "Rodedadire_KELDRA.ini" << int(kOldContent.size()) + 10;
    // Shorter than the old content: the write fails inside it.
    QTest::newRow("pargen.xml") << Writer::Pargen << "pargen.xml" << 100;
    QTest::newRow("bank.bin") << Writer::ParamImage << "bank.bin" << 2;
    QTest::newRow("GSD file") << Writer::Gsd << "gateway.gsd" << 100;
}

// A file written in place is not cut first: a write that fails halfway (disk full) puts the
// old content back.
void TestSaveFile::failedWriteInPlaceKeepsOldBytes()
{
#ifdef Q_OS_UNIX
    QFETCH(Writer, writer);
    QFETCH(QString, name);
    QFETCH(int, sizeLimit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QLatin1Char('/') + name;
    QVERIFY(writeFile(path, kOldContent));
    constexpr mode_t kEveryoneReadWrite = 0666;
    constexpr mode_t kEveryoneReadEnter = 0555;
    constexpr mode_t kEveryoneEnter = 0755;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), kEveryoneEnter) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), kEveryoneReadWrite) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), kEveryoneReadEnter) == 0);

    const bool written = writeAsOrdinaryUser(writer, folder, name, rlim_t(sizeLimit));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), kEveryoneEnter) == 0);
    QVERIFY(!written);
    QCOMPARE(readAll(path), kOldContent);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
#else
    QSKIP("needs POSIX permissions and file size limits");
#endif
}

// Where a temporary file can be made, a failure keeps the old file whole.
void TestSaveFile::failedSaveKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("bank.bin"));
    QVERIFY(QDir().mkdir(path)); // a folder where the file should be
    QString reason;
    QVERIFY(!saveWholeFile(path, QByteArray("new"), &reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(QFileInfo(path).isDir());
}

void TestSaveFile::writeNewFile_data()
{
    QTest::addColumn<bool>("exclusive");
    QTest::addColumn<QByteArray>("before"); // the file before; null: none
    QTest::addColumn<int>("sizeLimit");     // bytes a file may hold; 0: no limit
    QTest::addColumn<int>("result");        // NewFileResult
    QTest::addColumn<QByteArray>("after");  // the file after; null: none

    const QByteArray bytes(100, 'n');
    QTest::newRow("new file") << true << QByteArray() << 0 << int(NewFileResult::Written) << bytes;
    QTest::newRow("existing file stays")
        << true << QByteArray("old") << 0 << int(NewFileResult::NotCreated) << QByteArray("old");
    QTest::newRow("reserved file filled")
        << false << QByteArray("") << 0 << int(NewFileResult::Written) << bytes;
#ifdef Q_OS_UNIX
    // The short write is offered once more, so the reason is the system's ("File too
    // large"); the file stays for its maker to remove.
    QTest::newRow("disk full") << true << QByteArray() << 10 << int(NewFileResult::NotWritten)
                               << QByteArray(10, 'n');
#endif
}

void TestSaveFile::writeNewFile()
{
    QFETCH(bool, exclusive);
    QFETCH(QByteArray, before);
    QFETCH(int, sizeLimit);
    QFETCH(int, result);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new.bin"));
    if (!before.isNull())
        writeFile(path, before);
    QString reason;
    NewFileResult written{};
    {
#ifdef Q_OS_UNIX
        std::unique_ptr<FileSizeLimit> limit;
        if (sizeLimit > 0)
            limit = std::make_unique<FileSizeLimit>(sizeLimit);
#else
        Q_UNUSED(sizeLimit); // no row sets one here
#endif
        written =
            ::writeNewFile(path, QByteArray(100, 'n'),
                           exclusive ? NewFileMode::Exclusive : NewFileMode::Reserved, &reason);
    }
    QCOMPARE(int(written), result);
    QCOMPARE(reason.isEmpty(), written == NewFileResult::Written);
    QVERIFY2(!reason.contains(QStringLiteral("Unknown error")), qPrintable(reason));
    QCOMPARE(QFileInfo::exists(path), !after.isNull());
    if (!after.isNull())
        QCOMPARE(readAll(path), after);
}

QTEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
