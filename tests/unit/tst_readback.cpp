#include "ReadBack.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestReadBack : public QObject
{
    Q_OBJECT
private slots:
    void dateTimeDigits_data();
    void dateTimeDigits();
    void folderPart_data();
    void folderPart();
    void names();
    void compareFiles_data();
    void compareFiles();
};

void TestReadBack::dateTimeDigits_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("digits");
    QTest::newRow("no padding") << QDateTime(QDate(2024, 3, 5), QTime(9, 7, 2, 45))
                                << "20243597245";
    QTest::newRow("midnight") << QDateTime(QDate(2024, 12, 31), QTime(0, 0, 0, 0))
                              << "202412310000";
    QTest::newRow("all two and three digits")
        << QDateTime(QDate(2025, 11, 30), QTime(23, 59, 58, 999)) << "20251130235958999";
    // Different moments can give the same digits.
    QTest::newRow("11 January") << QDateTime(QDate(2024, 1, 11), QTime(10, 0, 0, 0))
                                << "202411110000";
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
    const QString windows = QStringLiteral("\\/:");
    QTest::newRow("windows path") << "C:\\Tools\\MASTER\\sim52813.sim" << windows
                                  << "C:\\Tools\\MASTER\\";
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
    const QString sep = ReadBack::kFolderSeparators.left(1);
    const QString folder = sep + "gw" + sep + "MASTER" + sep;
    QCOMPARE(ReadBack::firmwareName(folder + "sim52813.sim", moment),
             folder + "USB20243597245.b79");
    QCOMPARE(ReadBack::firmwareName(QStringLiteral("sim52813.sim"), moment),
             QStringLiteral("USB20243597245.b79"));
    // The project folder is a plain prefix, with or without its trailing separator.
    QCOMPARE(ReadBack::projectName(folder, moment), folder + "ParGen_20243597245.b79");
    QCOMPARE(ReadBack::projectName(QStringLiteral("bin"), moment),
             QStringLiteral("binParGen_20243597245.b79"));
}

void TestReadBack::compareFiles_data()
{
    QTest::addColumn<QByteArray>("reference"); // "<missing>": no such file
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<bool>("equal");

    QByteArray data;
    for (int i = 0; i < 1000; ++i)
        data.append(static_cast<char>(i % 251));
    QByteArray lastDiffers = data;
    lastDiffers[999] = static_cast<char>(lastDiffers[999] + 1);
    QByteArray firstOfSecondStepDiffers = data;
    firstOfSecondStepDiffers[200] = 'x';
    const QByteArray missing("<missing>");

    QTest::newRow("equal") << data << data << true;
    QTest::newRow("equal, not a whole step") << data.left(450) << data.left(450) << true;
    QTest::newRow("last byte differs") << data << lastDiffers << false;
    QTest::newRow("second step differs") << data << firstOfSecondStepDiffers << false;
    QTest::newRow("longer read-back, equal over the reference")
        << data.left(10) << data.left(10) + QByteArray(118, '\0') << true;
    QTest::newRow("read-back one byte short") << data << data.left(999) << false;
    QTest::newRow("read-back empty") << data.left(10) << QByteArray() << false;
    QTest::newRow("empty reference") << QByteArray() << data << true;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("reference missing") << missing << data << false;
    QTest::newRow("read-back missing") << data << missing << false;
    QTest::newRow("both missing") << missing << missing << false;
}

void TestReadBack::compareFiles()
{
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, readBack);
    QFETCH(bool, equal);

    QTemporaryDir dir;
    const QString referencePath = dir.filePath(QStringLiteral("bank.bin"));
    const QString readBackPath = dir.filePath(QStringLiteral("ParGen_2024359724.b79"));
    const auto write = [](const QString &path, const QByteArray &data) {
        if (data == "<missing>")
            return;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    };
    write(referencePath, reference);
    write(readBackPath, readBack);

    QCOMPARE(CompareFiles(referencePath, readBackPath), equal);
    QVERIFY(!QFile::exists(readBackPath));
    QCOMPARE(QFile::exists(referencePath), reference != "<missing>");
}

QTEST_GUILESS_MAIN(TestReadBack)
#include "tst_readback.moc"
