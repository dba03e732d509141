#include "update/ReadBack.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The slots are found by name through the meta-object, so renaming a test means renaming its _data
// slot too. names() has no rows and runs once.
class TestReadBack : public QObject
{
    Q_OBJECT
private slots:
    void dateTimeDigits_data();
    void dateTimeDigits();
    void folderPart_data();
    void folderPart();
    void names();
    void createFile_data();
    void createFile();
    void compareReadBack_data();
    void compareReadBack();
    void readErrors_data();
    void readErrors();
};

void TestReadBack::dateTimeDigits_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("digits");
    // The parts are year, month, day, hour, minute, second and millisecond, joined without leading
    // zeros: 2024, 3, 5, 9, 7, 2 and 45 give 20243597245. A zero part still gives one digit, as
    // the midnight row shows.
    QTest::newRow("no padding") << QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2, 45))
                                << "20243597245";
    QTest::newRow("midnight") << QDateTime(QDate(2024, 12, 31), QTime(0, 0, 0, 0))
                              << "202412310000";
    QTest::newRow("all two and three digits")
        << QDateTime(QDate(2025, 11, 30), QTime(23, 59, 58, 999)) << "20251130235958999";
    // Different moments can give the same digits.
    QTest::newRow("11 January") << QDateTime(QDate(2024, 1, 11), QTime(10, 0, 0, 0))
                                << "202411110000";
    // Month 1 with day 11 and month 11 with day 1 both join to 111, so the digits can neither be
    // parsed back nor relied on as a unique name. That is why createFile must cope with a name
    // already in use.
    QTest::newRow("1 November") << QDateTime(QDate(2024, 11, 1), QTime(10, 0, 0, 0))
                                << "202411110000";
}

void TestReadBack::dateTimeDigits()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, digits);
    QCOMPARE(ReadBack::dateTimeDigits(moment), digits);
}

void TestReadBack::folderPart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("separators");
    QTest::addColumn<QString>("folder");
    // The separators are an argument, so the Windows rules are tested on any platform. The folder
    // part runs up to and including the last of these characters, whichever it is, and is left as
    // written: a/b\c/d.sim gives a/b\c/.
    const QString windows = QStringLiteral("\\/:");
    QTest::newRow("windows path") << "C:\\Tools\\MASTER\\sim52813.sim" << windows
                                  << "C:\\Tools\\MASTER\\";
    // A colon counts as a separator, so a drive with no slash is kept as the folder. Without it
    // the result would be empty and the drive lost.
    QTest::newRow("drive only") << "C:sim52813.sim" << windows << "C:";
    QTest::newRow("bare name") << "sim52813.sim" << windows << "";
    QTest::newRow("empty") << "" << windows << "";
    QTest::newRow("windows mixed separators") << "a/b\\c/d.sim" << windows << "a/b\\c/";
    QTest::newRow("windows forward slashes")
        << "C:/Tools/MASTER/sim52813.sim" << windows << "C:/Tools/MASTER/";
    QTest::newRow("unix path") << "/opt/gw/MASTER/sim52813.sim"
                               << "/"
                               << "/opt/gw/MASTER/";
    QTest::newRow("unix blanks") << "/my tools/MASTER/sim 1.sim"
                                 << "/"
                                 << "/my tools/MASTER/";
    QTest::newRow("unix bare name") << "sim52813.sim"
                                    << "/"
                                    << "";
}

void TestReadBack::folderPart()
{
    QFETCH(QString, path);
    QFETCH(QString, separators);
    QFETCH(QString, folder);
    QCOMPARE(ReadBack::folderPart(path, separators), folder);
}

void TestReadBack::names()
{
    const QDateTime moment(QDate(2024, 3, 5), QTime(9, 7, 2, 45));
    // Uses the first separator of the platform's own list, because firmwareName is called without
    // a separator argument and splits the path by the platform's rules.
    const QString sep = ReadBack::kFolderSeparators.left(1);
    const QString folder = sep + "gw" + sep + "MASTER" + sep;
    QCOMPARE(ReadBack::firmwareName(folder + "sim52813.sim", moment),
             folder + "USB20243597245.b79");
    // With no folder in the path the folder part is empty, so the result is a bare name too, not
    // one with a separator in front.
    QCOMPARE(ReadBack::firmwareName(QStringLiteral("sim52813.sim"), moment),
             QStringLiteral("USB20243597245.b79"));
    // The project folder is a plain prefix, with or without its trailing separator.
    QCOMPARE(ReadBack::projectName(folder, moment), folder + "ParGen_20243597245.b79");
    // No separator is put in: bin gives binParGen_..., beside the folder and not in it. A caller
    // who wants the file inside must pass the trailing separator.
    QCOMPARE(ReadBack::projectName(QStringLiteral("bin"), moment),
             QStringLiteral("binParGen_20243597245.b79"));
}

void TestReadBack::createFile_data()
{
    QTest::addColumn<QStringList>("taken"); // files already there; "->NAME": a link to nothing
    QTest::addColumn<QString>("name");      // asked for; "missing/...": in no folder
    QTest::addColumn<QString>("created");   // empty: none, with an error

    const QString name = QStringLiteral("USB20243597245.b79");
    QTest::newRow("free") << QStringList() << name << name;
    QTest::newRow("taken") << QStringList{name} << name << "USB20243597245_2.b79";
    QTest::newRow("taken twice") << QStringList{name, "USB20243597245_2.b79"} << name
                                 << "USB20243597245_3.b79";
    QTest::newRow("a gap is used")
        << QStringList{name, "USB20243597245_3.b79"} << name << "USB20243597245_2.b79";
    QTest::newRow("project name") << QStringList{"ParGen_1.b79"} << "ParGen_1.b79"
                                  << "ParGen_1_2.b79";
    // Mended: a name whose open said "File exists" but that was gone a moment later (another
    // run's read-back, equal and deleted; here a link that leads nowhere) failed the run with
    // "Cannot create the read-back file ...: File exists".
    QTest::newRow("taken, yet not there when looked at")
        << QStringList{"->ParGen_1.b79"} << "ParGen_1.b79"
        << "ParGen_1_2.b79";
    QTest::newRow("no folder") << QStringList() << "missing/" + name << "";
    QStringList all{name};
    for (int n = 2; n <= ReadBack::kMaxNameTries; ++n)
        all << QStringLiteral("USB20243597245_%1.b79").arg(n);
    QTest::newRow("every name taken") << all << name << "";
}

// Each run makes its own read-back file; one already there is never reused or emptied.
void TestReadBack::createFile()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, name);
    QFETCH(QString, created);
    QTemporaryDir dir;
    QStringList files;
    for (const QString &other : std::as_const(taken)) {
        if (other.startsWith(QLatin1String("->"))) {
#ifdef Q_OS_WIN
            QSKIP("a link to nothing needs POSIX");
#endif
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(other.mid(2))));
            continue;
        }
        files << other;
        QFile file(dir.filePath(other));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("another run's");
    }
    QString error;
    const QString got = ReadBack::createFile(dir.filePath(name), &error);
    if (created.isEmpty()) {
        QVERIFY(got.isEmpty());
        QVERIFY2(error.startsWith("Cannot create the read-back file " + dir.filePath(name) + ": "),
                 qPrintable(error));
    } else {
        QCOMPARE(got, dir.filePath(created));
        QVERIFY(error.isEmpty());
        QCOMPARE(QFileInfo(got).size(), qint64(0));
    }
    for (const QString &other : std::as_const(files)) {
        QFile file(dir.filePath(other));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("another run's"));
    }
}

namespace
{
// A file whose reads fail from byte failAt on (a disk going bad), or that ends there while
// it claims a larger size (a file cut short by another program).
class FailingReader : public QIODevice
{
public:
    enum class How { ReadError, EndsEarly };
    FailingReader(QByteArray data, qint64 failAt, How how)
        : m_data(std::move(data)), m_failAt(failAt), m_how(how)
    {
        // Unbuffered, so that QIODevice does not read ahead: pos() in readData is then the real
        // offset of the request, and the failure comes at failAt.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // Reports the full size whatever failAt is, which is what makes an early end detectable: 1000
    // bytes promised, 400 delivered.
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (pos() >= m_failAt) {
            if (m_how == How::EndsEarly)
                return 0;
            setErrorString(QStringLiteral("scripted read error"));
            return -1;
        }
        // Bytes before failAt are still delivered, and the next call fails. With failAt 250, a
        // request for 100 bytes at 200 gets 50. The count is bounded by failAt alone, so failAt
        // must not exceed the data size.
        const qint64 count = qMin(maxSize, m_failAt - pos());
        std::copy_n(m_data.constData() + pos(), count, data);
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_failAt;
    How m_how;
};

// Stand-ins for a file that is not there, and for a folder where the file should be.
const QByteArray kMissing("<missing>");
const QByteArray kFolder("<folder>");
} // namespace

void TestReadBack::compareReadBack_data()
{
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<bool>("equal");
    QTest::addColumn<qint64>("firstDifference"); // -1: none
    QTest::addColumn<int>("deviceByte");         // the read-back's byte there; -1: none
    QTest::addColumn<QString>("error");          // how the error begins; empty: none

    QByteArray data;
    // The values repeat every 251 bytes, not every 256, so a block compared at an offset wrong by
    // 256 would not match by chance.
    for (int i = 0; i < 1000; ++i)
        data.append(static_cast<char>(i % 251));
    QByteArray lastDiffers = data;
    lastDiffers[999] = static_cast<char>(lastDiffers[999] + 1);
    QByteArray firstOfSecondStepDiffers = data;
    firstOfSecondStepDiffers[200] = 'x';
    const QString none;
    const QString cannotRead = QStringLiteral("cannot read ");

    QTest::newRow("equal") << data << data << true << qint64(-1) << -1 << none;
    QTest::newRow("equal, not a whole step")
        << data.left(450) << data.left(450) << true << qint64(-1) << -1 << none;
    // Byte 999 is 999 % 251 = 246 in the reference and 247 in the read-back. The cast through
    // uchar keeps 247 from turning into -9 where char is signed.
    QTest::newRow("last byte differs")
        << data << lastDiffers << false << qint64(999) << int(uchar(lastDiffers[999])) << none;
    QTest::newRow("second step differs")
        << data << firstOfSecondStepDiffers << false << qint64(200) << int('x') << none;
    // Only the reference's length counts: 10 equal bytes followed by 118 extra ones are equal. By
    // the same rule an empty reference equals anything that can be read.
    QTest::newRow("longer read-back, equal over the reference")
        << data.left(10) << data.left(10) + QByteArray(118, '\0') << true << qint64(-1) << -1
        << none;
    // The bytes the device did not deliver are differences, with no device byte to show.
    QTest::newRow("read-back one byte short")
        << data << data.left(999) << false << qint64(999) << -1 << none;
    QTest::newRow("read-back short by a step and more")
        << data << data.left(150) << false << qint64(150) << -1 << none;
    QTest::newRow("read-back empty")
        << data.left(10) << QByteArray() << false << qint64(0) << -1 << none;
    QTest::newRow("empty reference") << QByteArray() << data << true << qint64(-1) << -1 << none;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true << qint64(-1) << -1 << none;
    // A file that cannot be read is an error and not a difference, so equal is false while
    // firstDifference and deviceByte stay at -1.
    QTest::newRow("reference missing")
        << kMissing << data << false << qint64(-1) << -1 << cannotRead;
    QTest::newRow("read-back missing")
        << data << kMissing << false << qint64(-1) << -1 << cannotRead;
    QTest::newRow("both missing") << kMissing << kMissing << false << qint64(-1) << -1
                                  << cannotRead;
    QTest::newRow("read-back unreadable: a folder")
        << data << kFolder << false << qint64(-1) << -1 << cannotRead;
}

void TestReadBack::compareReadBack()
{
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, readBack);
    QFETCH(bool, equal);
    QFETCH(qint64, firstDifference);
    QFETCH(int, deviceByte);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString referencePath = dir.filePath(QStringLiteral("bank.bin"));
    const QString readBackPath = dir.filePath(QStringLiteral("ParGen_2024359724.b79"));
    // Turns a column into a file, a folder or nothing. The markers are recognised by their
    // contents, so no row can use those exact bytes as file data. The lambda must return void,
    // because the test macros leave it with a plain return.
    const auto make = [](const QString &path, const QByteArray &data) {
        if (data == kMissing)
            return;
        if (data == kFolder) {
            QVERIFY(QDir().mkpath(path));
            return;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    };
    make(referencePath, reference);
    make(readBackPath, readBack);

    // The leading colons are needed: inside the class the plain name means this test slot, which
    // hides the free function.
    const ReadBackComparison got = ::compareReadBack(referencePath, readBackPath);
    QCOMPARE(got.equal, equal);
    // Every string starts with an empty one, so startsWith alone would let an unexpected error
    // pass in the rows that expect none.
    QVERIFY2(error.isEmpty() ? got.error.isEmpty() : got.error.startsWith(error),
             qPrintable(got.error));
    QCOMPARE(got.firstDifference, firstDifference);
    QCOMPARE(got.deviceByte, deviceByte);
    // The reference has a byte at the difference even where the read-back has run out, so fileByte
    // is checked there as well. With no difference there is no index to look up.
    if (firstDifference >= 0)
        QCOMPARE(got.fileByte, int(uchar(reference.at(firstDifference))));
    // Nothing is deleted: what becomes of the read-back is the caller's decision.
    QCOMPARE(QFileInfo::exists(readBackPath), readBack != kMissing);
    QCOMPARE(QFileInfo::exists(referencePath), reference != kMissing);
}

// Lets the enum be used as a test column. It has to stand at global scope and ahead of the first
// addColumn or QFETCH with this type.
Q_DECLARE_METATYPE(FailingReader::How)

void TestReadBack::readErrors_data()
{
    QTest::addColumn<bool>("referenceFails"); // else the read-back fails
    QTest::addColumn<FailingReader::How>("how");
    QTest::addColumn<qint64>("failAt");
    QTest::addColumn<QString>("error");

    using How = FailingReader::How;
    // The reference failing in mid-comparison is a read error, never the end of the file
    // (which would read as "equal").
    QTest::newRow("reference read error") << true << How::ReadError << qint64(400)
                                          << "cannot read firmware at byte 400: "
                                             "scripted read error";
    // The offset reported is the byte where reading stopped, 250, and not the start of the block
    // being read.
    QTest::newRow("reference read error inside a step")
        << true << How::ReadError << qint64(250) << "cannot read firmware at byte 250: ";
    // No read error is raised here; only the promised size shows that the data is incomplete.
    // Hence the different wording, with both numbers.
    QTest::newRow("reference ends before its size")
        << true << How::EndsEarly << qint64(400) << "firmware ended at byte 400 of 1000";
    QTest::newRow("read-back read error") << false << How::ReadError << qint64(400)
                                          << "cannot read read-back at byte 400: "
                                             "scripted read error";
}

// A file that fails while it is read gives an error and never "equal".
void TestReadBack::readErrors()
{
    QFETCH(bool, referenceFails);
    QFETCH(FailingReader::How, how);
    QFETCH(qint64, failAt);
    QFETCH(QString, error);

    // Both devices hold the same bytes, so no difference can make the result unequal; only the
    // failure can. QBuffer works on this array through the pointer, so the array must outlive it.
    QByteArray data(1000, '\x5A');
    QBuffer good(&data);
    QVERIFY(good.open(QIODevice::ReadOnly));
    FailingReader failing(data, failAt, how);
    // The two classes share only the QIODevice base, so one branch is cast to give the conditional
    // a common type. The device that is not failing delivers its full 1000 bytes.
    QIODevice &reference = referenceFails ? static_cast<QIODevice &>(failing) : good;
    QIODevice &readBack = referenceFails ? static_cast<QIODevice &>(good) : failing;

    const ReadBackComparison got = ::compareReadBack(reference, QStringLiteral("firmware"),
                                                     readBack, QStringLiteral("read-back"));
    QVERIFY(!got.equal);
    QVERIFY2(got.error.startsWith(error), qPrintable(got.error));
}

// Supplies main() with a core application only, so the test runs without a display. The moc
// include below is needed because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReadBack)
#include "tst_readback.moc"
