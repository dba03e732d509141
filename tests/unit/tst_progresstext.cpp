#include "update/ProgressText.h"
#include "update/TransferRetry.h"

#include <QtTest>

// The texts of the progress bar and of the log line that ends a transfer.
class TestProgressText : public QObject
{
    Q_OBJECT
private slots:
    void progressPercent_data();
    void progressPercent();
    void progressText_data();
    void progressText();
    void retryText();
    void figures_data();
    void figures();
};

void TestProgressText::progressPercent_data()
{
    QTest::addColumn<uint>("start");
    QTest::addColumn<uint>("end");
    QTest::addColumn<uint>("current");
    QTest::addColumn<int>("percent");
    QTest::newRow("at the start") << 0x4000u << 0x43E7u << 0x4000u << 0;
    QTest::newRow("one-byte file") << 0x24000u << 0x24000u << 0x24080u << 0;
    QTest::newRow("truncated") << 0x4000u << 0x4000u + 299 << 0x4000u + 128 << 42;
    QTest::newRow("half") << 0x4000u << 0x4000u + 256 << 0x4000u + 128 << 50;
    QTest::newRow("last block past the end") << 0x24000u << 0x24009u << 0x24080u << 100;
    QTest::newRow("exactly the end") << 0x0u << 0x100u << 0x100u << 100;
    QTest::newRow("distance wraps in 32 bits") << 0xFFFFFF80u << 0x7Fu << 0x0u << 50;
}

void TestProgressText::progressPercent()
{
    QFETCH(uint, start);
    QFETCH(uint, end);
    QFETCH(uint, current);
    QFETCH(int, percent);
    QCOMPARE(ProgressText::percent(start, end, current), percent);
}

void TestProgressText::progressText_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing done yet") << 0 << qint64(0) << qint64(131072) << qint64(300)
                                      << QStringLiteral("Writing firmware 0 %");
    // 55050 bytes in 16 s: 3.4 KiB/s, 76022 bytes left take 22 s.
    QTest::newRow("under way") << 42 << qint64(55050) << qint64(131072) << qint64(16000)
                               << QStringLiteral("Writing firmware 42 % \u00B7 3.4 KiB/s \u00B7 "
                                                 "0:22 left");
    QTest::newRow("minutes") << 5 << qint64(6400) << qint64(131072) << qint64(10000)
                             << QStringLiteral("Writing firmware 5 % \u00B7 0.6 KiB/s \u00B7 "
                                               "3:15 left");
    QTest::newRow("done") << 100 << qint64(16384) << qint64(16384) << qint64(4000)
                          << QStringLiteral("Writing firmware 100 % \u00B7 4.0 KiB/s \u00B7 "
                                            "0:00 left");
}

void TestProgressText::progressText()
{
    QFETCH(int, percent);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(
        ProgressText::text(QStringLiteral("Writing firmware"), percent, done, total, elapsedMs),
        text);
}

void TestProgressText::retryText()
{
    TransferRetry retry;
    retry.block = 0x4080;
    retry.attempt = 2;
    retry.attemptsAllowed = 10;
    retry.cause = BootLoader::ReplyProblem::NoReply; // the bar names the block, not the cause
    QCOMPARE(ProgressText::retry(QStringLiteral("Reading back firmware"), 42, retry),
             QStringLiteral("Reading back firmware 42 % \u00B7 block 0x004080, attempt 2 of 10"));
}

void TestProgressText::figures_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("under way") << qint64(4096) << qint64(1250)
                               << QStringLiteral("4096 bytes in 1.25 s (3.2 KiB/s)");
    QTest::newRow("no time passed")
        << qint64(128) << qint64(0) << QStringLiteral("128 bytes in 0.00 s (0.0 KiB/s)");
}

void TestProgressText::figures()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    QCOMPARE(ProgressText::figures(bytes, elapsedMs), text);
}

QTEST_GUILESS_MAIN(TestProgressText)
#include "tst_progresstext.moc"
