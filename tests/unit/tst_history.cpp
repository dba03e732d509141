/*
 * Checks the CSV history of runs: turning the facts of a run into an entry, appending it as one
 * line, and reading the file back. Tests append to a file in their own temporary folder and then
 * compare either raw bytes, where the format matters, or the entries parsed by HistoryFile::read.
 * The file is shared between runs and program versions, so the tests also cover writers working at
 * once, headers with fewer or more columns, a torn last line and failed writes. The lines already
 * in the file must survive each of these.
 */
#include "FileSizeLimit.h"
#include "record/HistoryFile.h"
#include "record/RunFacts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace
{
// A complete, successful run with fixed values, so that two calls with the same label give equal
// entries. The label tells entries apart in the tests that write several.
HistoryEntry sampleEntry(const QString &label = QStringLiteral("SN-0001"))
{
    RunFacts facts;
    // A fixed offset from UTC keeps the expected text independent of the time zone of the machine
    // that runs the test.
    facts.start = QDateTime(QDate(2026, 3, 5), QTime(9, 7, 2), Qt::OffsetFromUTC, 3600);
    facts.end = facts.start.addSecs(42);
    facts.version = QStringLiteral("Ver. 1.100");
    facts.port = QStringLiteral("/dev/ttyUSB0");
    facts.firmwareWrite = facts.firmwareRead = facts.projectWrite = facts.projectRead = true;
    // The firmware comes first and the parameter image second, and the entry takes its hash
    // columns from this order together with the two flags below.
    facts.files = {{QStringLiteral("sim52813.sim"), 131072, QString(64, QLatin1Char('a'))},
                   {QStringLiteral("bank.bin"), 10, QString(64, QLatin1Char('b'))}};
    facts.hasFirmware = facts.hasProject = true;
    facts.protectionKnown = true;
    facts.protectionWord = 0x5AA55AA5;
    facts.label = label;
    facts.runId = QStringLiteral("0b8e5f0e-6a1e-4f4b-9c55-2f1c3c1a7d01");
    return historyEntry(facts);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void entryFromFacts();
    void firstAppendWritesHeader();
    void roundTrip_data();
    void roundTrip();
    void quotedBytes_data();
    void quotedBytes();
    void readRefuses_data();
    void readRefuses();
    void otherHeadersContinued_data();
    void otherHeadersContinued();
    void eightWritersAtOnce();
    void lineAfterTornEnd();
    void unwritable();
    void notAFile_data();
    void notAFile();
    void fullDiskKeepsFile();
};

void TestHistory::entryFromFacts()
{
    const HistoryEntry entry = sampleEntry();
    QCOMPARE(entry.start, QStringLiteral("2026-03-05T09:07:02+01:00"));
    // 42 seconds after 09:07:02, with the offset of the start time kept.
    QCOMPARE(entry.end, QStringLiteral("2026-03-05T09:07:44+01:00"));
    QCOMPARE(entry.job, QStringLiteral("update"));
    QCOMPARE(entry.firmwareWrite, QStringLiteral("yes"));
    QCOMPARE(entry.firmware, QStringLiteral("sim52813.sim"));
    QCOMPARE(entry.firmwareSize, QStringLiteral("131072"));
    QCOMPARE(entry.projectSha256, QString(64, QLatin1Char('b')));
    QCOMPARE(entry.protectionWord, QStringLiteral("0x5AA55AA5"));
    QCOMPARE(entry.result, QStringLiteral("OK"));
    QCOMPARE(entry.exitCode, QStringLiteral("0"));

    // Without the firmware the parameter image's hash stays in its own column.
    RunFacts projectOnly;
    // The only file is now the parameter image, at index 0. The hasProject flag without
    // hasFirmware is what sends its hash to the project column.
    projectOnly.projectWrite = true;
    projectOnly.hasProject = true;
    projectOnly.files = {{QStringLiteral("bank.bin"), 10, QStringLiteral("cafe")}};
    projectOnly.exitCode = 2;
    // The offset is -19800 seconds, written as -05:30, which checks the sign together with the
    // half hour.
    projectOnly.start =
        QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, -5 * 3600 - 1800);
    const HistoryEntry project = historyEntry(projectOnly);
    QCOMPARE(project.firmware, QString());
    QCOMPARE(project.projectSha256, QStringLiteral("cafe"));
    QCOMPARE(project.protectionWord, QString()); // never read
    // Exit code 2 reads "stopped", while 1 and 3 read "failed".
    QCOMPARE(project.result, QStringLiteral("stopped"));
    QCOMPARE(project.start, QStringLiteral("2026-01-01T00:00:00-05:30"));
    QCOMPARE(project.end, QString());
    QCOMPARE(resultName(1), QStringLiteral("failed"));
    QCOMPARE(resultName(3), QStringLiteral("failed"));
    projectOnly.protectionKnown = true;
    projectOnly.protectionWord = 0xABC;
    // The word is padded to eight digits, so 0xABC becomes 0x00000ABC.
    QCOMPARE(historyEntry(projectOnly).protectionWord, QStringLiteral("0x00000ABC"));
    QCOMPARE(historyEntry(projectOnly).blocksWritten, QString()); // not a changed-only run
    projectOnly.blockCountsKnown = true;
    projectOnly.blocksAlreadyRight = 128;
    // An empty column means the blocks were not counted, and 0 means they were counted and none
    // was written. The flag makes the difference.
    QCOMPARE(historyEntry(projectOnly).blocksWritten, QStringLiteral("0"));
    QCOMPARE(historyEntry(projectOnly).blocksAlreadyRight, QStringLiteral("128"));
}

void TestHistory::firstAppendWritesHeader()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    QString error;
    QVERIFY2(HistoryFile::append(path, sampleEntry(), &error), qPrintable(error));
    QVERIFY2(HistoryFile::append(path, sampleEntry(QStringLiteral("SN-0002")), &error),
             qPrintable(error));
    const QByteArray bytes = readAll(path);
    // The byte order mark comes once, before the header. The column names and their order are
    // spelled out because files already written depend on them.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"
                             "start,end,version,port,job,FW,FR,PW,PR,firmware,firmware size,"
                             "firmware SHA-256,bank.bin SHA-256,protection word,result,exit code,"
                             "reason,backup folder,label,blocks written,blocks already right,"
                             "run id\r\n"));
    QCOMPARE(bytes.count("start,end"), 1);
    // No block counts without --changed-only.
    QVERIFY(bytes.endsWith(",SN-0002,,," + sampleEntry().runId.toLatin1() + "\r\n"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".lock"))); // the lock is gone again
    // The raw bytes are checked above, and this shows that the same bytes parse back to entries
    // equal to those appended.
    std::vector<HistoryEntry> entries;
    QVERIFY2(HistoryFile::read(bytes, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), std::size_t(2));
    QCOMPARE(entries[0], sampleEntry());
    QCOMPARE(entries[1].label, QStringLiteral("SN-0002"));
}

void TestHistory::roundTrip_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << ""
                           << "SN 7";
    QTest::newRow("comma") << "Verify failed at 0x004000, device 12"
                           << "a,b";
    QTest::newRow("quote") << "the file \"bank.bin\" is missing"
                           << "\"";
    QTest::newRow("newline") << "first line\nsecond line"
                             << "x\r\ny";
    QTest::newRow("umlaut") << "Gerät antwortet nicht"
                            << "ä ö ü ß 設備";
    // A leading minus or equals sign would be taken as a formula by a spreadsheet. The guard added
    // on writing has to be gone again after reading.
    QTest::newRow("formula") << "-1 blocks"
                             << "=HYPERLINK(\"http://x\")";
    // Text that starts with an apostrophe of its own must come back with it, not lose it as if it
    // were the guard.
    QTest::newRow("formula-like guard kept") << "'=x"
                                             << "'plain";
    QTest::newRow("blanks at the ends") << " leading"
                                        << "trailing ";
    // Made of nothing but the characters that structure a CSV line, so a slip in quoting would
    // change the number of fields.
    QTest::newRow("only quotes and commas") << "\",\""
                                            << ",,,";
}

void TestHistory::roundTrip()
{
    QFETCH(QString, reason);
    QFETCH(QString, label);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    HistoryEntry entry = sampleEntry(label);
    entry.reason = reason;
    entry.result = QStringLiteral("failed");
    QString error;
    // The entry under test stands between two plain ones. Wrong quoting would spill into the line
    // after it, which the check of the third label catches.
    QVERIFY2(HistoryFile::append(path, sampleEntry(), &error), qPrintable(error));
    QVERIFY2(HistoryFile::append(path, entry, &error), qPrintable(error));
    QVERIFY2(HistoryFile::append(path, sampleEntry(QStringLiteral("after")), &error),
             qPrintable(error));
    std::vector<HistoryEntry> entries;
    QVERIFY2(HistoryFile::read(readAll(path), &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), std::size_t(3));
    QCOMPARE(entries[1].reason, reason);
    QCOMPARE(entries[1].label, label);
    QCOMPARE(entries[1], entry);
    QCOMPARE(entries[2].label, QStringLiteral("after"));
}

void TestHistory::quotedBytes_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("line");
    // An empty field and a blank inside the text need no quotes; a blank at the start does, as the
    // last row shows.
    QTest::newRow("plain") << QStringList{"a", "", "b c"} << QByteArray("a,,b c");
    QTest::newRow("comma") << QStringList{"a,b"} << QByteArray("\"a,b\"");
    // A quote inside a field is doubled and the whole field is quoted, so the text ends in three
    // quotes: two for the character and one that closes the field.
    QTest::newRow("quote doubled") << QStringList{"say \"hi\""} << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("newline") << QStringList{"1\n2"} << QByteArray("\"1\n2\"");
    QTest::newRow("utf-8") << QStringList{"ä"} << QByteArray("\xC3\xA4");
    // Each of the four characters =, @, + and - at the start of a field gets an apostrophe before
    // it, without any quotes around the field.
    QTest::newRow("formula guarded")
        << QStringList{"=1+1", "@SUM(A1)", "+1", "-2"} << QByteArray("'=1+1,'@SUM(A1),'+1,'-2");
    QTest::newRow("blank kept by quotes") << QStringList{" x"} << QByteArray("\" x\"");
}

void TestHistory::quotedBytes()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, line);
    QCOMPARE(HistoryFile::formatLine(fields), line);
}

void TestHistory::readRefuses_data()
{
    // formatLine gives no line end, so the rows add CR LF themselves.
    const QByteArray header = HistoryFile::formatLine(HistoryFile::columns()) + "\r\n";
    const QByteArray good = HistoryFile::formatLine(HistoryFile::fields(sampleEntry())) + "\r\n";
    QTest::addColumn<QByteArray>("bytes");
    // Number of entries that remain in the vector although the read fails: records before the bad
    // one are kept.
    QTest::addColumn<int>("entriesBefore");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a history")
        << QByteArray("a,b,c\r\n") << 0 << "line 1: not the history's header";
    QStringList renamed = HistoryFile::columns();
    // The last column is the run id, so the header differs only beyond the first 19. A known
    // position with another name is refused just the same.
    renamed.last() = QStringLiteral("blocks right");
    QTest::newRow("a later column named otherwise")
        << HistoryFile::formatLine(renamed) + "\r\n" + good << 0
        << "line 1: not the history's header";
    // The first header ever accepted has 19 columns, and 18 leaves out the label.
    QTest::newRow("the first columns cut short")
        << HistoryFile::formatLine(HistoryFile::columns().mid(0, 18)) + "\r\n"
        << 0 << "line 1: not the history's header";
    // The header counts as record 1 and the good entry as record 2.
    QTest::newRow("too few fields") << header + good + "x,y\r\n"
                                    << 1 << "record 3: 2 fields, expected at least 19";
    QTest::newRow("unclosed quote")
        << header + good + "\"open" << 1 << "line 3: a quoted field is not closed";
    QTest::newRow("quote inside field") << header + "ab\"c\r\n"
                                        << 0 << "line 2: a quote inside an unquoted field";
    QTest::newRow("text after quoted field") << header + "\"a\"b\r\n"
                                             << 0 << "line 2: text after a quoted field";
}

void TestHistory::readRefuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, entriesBefore);
    QFETCH(QString, error);
    std::vector<HistoryEntry> entries;
    QString why;
    QVERIFY(!HistoryFile::read(bytes, &entries, &why));
    // Only the start of the message is compared, so a reason may go on after the text in the
    // table.
    QVERIFY2(why.startsWith(error), qPrintable(why));
    QCOMPARE(int(entries.size()), entriesBefore);

    // An empty file and a header alone hold no runs, and are no error.
    QVERIFY(HistoryFile::read(QByteArray(), &entries, &why));
    QVERIFY(entries.empty());
    // This header has no line end, which is accepted as well.
    QVERIFY(HistoryFile::read("\xEF\xBB\xBF" + HistoryFile::formatLine(HistoryFile::columns()),
                              &entries, &why));
    QVERIFY(entries.empty());
}

void TestHistory::otherHeadersContinued_data()
{
    // Histories made by older programs (the first columns only; then with the block columns
    // but before the run id) and one made by a newer one (a column after those known here),
    // each with a line of its own writer.
    const QStringList all = HistoryFile::columns();
    // The index of the run id is also the number of columns before it, 21, so mid(0, beforeRunId)
    // yields the header without the run id.
    const qsizetype beforeRunId = all.indexOf(QStringLiteral("run id"));
    const QStringList first = all.mid(0, HistoryFile::kFirstColumnCount);
    const QStringList firstLine =
        HistoryFile::fields(sampleEntry(QStringLiteral("old"))).mid(0, first.size());
    // The line is cut to 21 fields to match its header. The index first.size() is 19, the column
    // of the blocks written.
    QStringList blocksLine =
        HistoryFile::fields(sampleEntry(QStringLiteral("blocks"))).mid(0, beforeRunId);
    blocksLine.replace(first.size(), QStringLiteral("5"));
    QStringList newerLine = HistoryFile::fields(sampleEntry(QStringLiteral("newer")));
    newerLine.replace(first.size(), QStringLiteral("7"));
    newerLine.replace(first.size() + 1, QStringLiteral("1145"));
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("blocksWritten");
    QTest::addColumn<QString>("runId");
    QTest::newRow("first header") << HistoryFile::formatLine(first)
                                  << HistoryFile::formatLine(firstLine) << "old"
                                  << ""
                                  << "";
    QTest::newRow("header before the run id") << HistoryFile::formatLine(all.mid(0, beforeRunId))
                                              << HistoryFile::formatLine(blocksLine) << "blocks"
                                              << "5"
                                              << "";
    // The header and the line both get one more column at the end, which the reader has to skip.
    // The columns known here keep their places before it.
    QTest::newRow("newer header") << HistoryFile::formatLine(HistoryFile::columns()
                                                             << QStringLiteral("station"))
                                  << HistoryFile::formatLine(newerLine << QStringLiteral("L-17"))
                                  << "newer"
                                  << "7" << sampleEntry().runId;
}

// An older history is continued under its own header, never rewritten: the added line
// carries every column, and every line reads back with what it holds (the run id included).
void TestHistory::otherHeadersContinued()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, line);
    QFETCH(QString, label);
    QFETCH(QString, blocksWritten);
    QFETCH(QString, runId);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    // The file is put together by hand, since append would write the current header.
    const QByteArray before = "\xEF\xBB\xBF" + header + "\r\n" + line + "\r\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    HistoryEntry added = sampleEntry(QStringLiteral("added"));
    added.blocksWritten = QStringLiteral("3");
    added.blocksAlreadyRight = QStringLiteral("1149");
    added.runId = QStringLiteral("5d7c2a10-0c4e-4a8e-8f3e-9b1f2a6c4e21");
    QString error;
    QVERIFY2(HistoryFile::append(path, added, &error), qPrintable(error));

    // Continued, not rewritten: the header and the line before stay byte for byte.
    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith(before));
    // Exactly one line is added, with no second header or byte order mark. It has 22 fields even
    // where the header above it names 19.
    QCOMPARE(bytes.mid(before.size()),
             HistoryFile::formatLine(HistoryFile::fields(added)) + "\r\n");
    std::vector<HistoryEntry> entries;
    QVERIFY2(HistoryFile::read(bytes, &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), std::size_t(2));
    QCOMPARE(entries[0].label, label);
    // For a column that the older header does not have, the entry holds an empty text.
    QCOMPARE(entries[0].blocksWritten, blocksWritten);
    QCOMPARE(entries[0].runId, runId);
    QCOMPARE(entries[1], added);
}

void TestHistory::eightWritersAtOnce()
{
    constexpr int kWriters = 8;
    constexpr int kLinesEach = 40;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    // A long reason with line breaks and quotes, so that an interleaved write would show.
    const QString reason =
        QStringLiteral("Verify failed, \"device\"\n") + QString(600, QLatin1Char('r'));
    std::vector<std::thread> writers;
    // One counter per thread, created in full beforehand, so the threads never write to the same
    // element and the vector does not move.
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The other captures are references, which hold because the threads are
        // joined before this function ends.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLinesEach; ++i) {
                HistoryEntry entry = sampleEntry(QStringLiteral("W%1-%2").arg(w).arg(i));
                entry.reason = reason;
                QString error;
                // Failures are counted and checked after the join, since a QVERIFY here would
                // return from the lambda and not from the test.
                if (!HistoryFile::append(path, entry, &error)) {
                    ++failures[w];
                    qWarning("%s", qPrintable(error));
                }
            }
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    QCOMPARE(failures, std::vector<int>(kWriters, 0));

    const QByteArray bytes = readAll(path);
    // The threads start without a file, so several may try to create it. One byte order mark means
    // that just one of them wrote the header.
    QCOMPARE(bytes.count("\xEF\xBB\xBF"), 1);
    std::vector<HistoryEntry> entries;
    QString error;
    QVERIFY2(HistoryFile::read(bytes, &entries, &error), qPrintable(error));
    QCOMPARE(int(entries.size()), kWriters * kLinesEach);
    QSet<QString> labels;
    for (const HistoryEntry &entry : entries) {
        QCOMPARE(entry.reason, reason);
        labels.insert(entry.label);
    }
    // 320 different labels among 320 entries show that no line was lost and none was written
    // twice.
    QCOMPARE(labels.size(), kWriters * kLinesEach);
}

void TestHistory::lineAfterTornEnd()
{
    // A history whose last line lost its end (a writer killed mid-line on another system):
    // the next run's line starts on its own line, and the torn line shows as one bad record.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    QString error;
    QVERIFY(HistoryFile::append(path, sampleEntry(), &error));
    {
        QFile file(path);
        // Append leaves the first line in place and adds text without a line end, as a writer cut
        // off in the middle would.
        QVERIFY(file.open(QIODevice::Append));
        file.write("2026-03-05T09:07:02+01:00,torn");
    }
    QVERIFY(HistoryFile::append(path, sampleEntry(QStringLiteral("next")), &error));
    const QByteArray bytes = readAll(path);
    // The CR LF after the torn text comes from the next append, which must notice that the file
    // does not end in a line end.
    QVERIFY(bytes.contains(",torn\r\n"));
    QVERIFY(bytes.endsWith(",next,,," + sampleEntry().runId.toLatin1() + "\r\n"));
}

void TestHistory::unwritable()
{
    QTemporaryDir dir;
    // The parent folder does not exist, and append reports this instead of creating it.
    const QString path = dir.filePath(QStringLiteral("missing/history.csv"));
    QString error;
    QVERIFY(!HistoryFile::append(path, sampleEntry(), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot add the run to the history ") +
                              QDir::toNativeSeparators(path) + QStringLiteral(": ")),
             qPrintable(error));
    // A folder in the file's place.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    QVERIFY(
        !HistoryFile::append(dir.filePath(QStringLiteral("folder.csv")), sampleEntry(), &error));
    QVERIFY2(error.endsWith(QStringLiteral("a folder is in its place; the history must be a file")),
             qPrintable(error));
    // A refused append must not leave its lock file behind, or later runs would meet it.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("folder.csv.lock"))));
}

void TestHistory::notAFile_data()
{
    QTest::addColumn<QString>("made");  // what stands in the way: "fifo" or "lock folder"
    QTest::addColumn<QString>("error"); // the end of the reason
    // Mended: a FIFO read "No such file or directory"; a folder in the lock's place read
    // "another run has held it for more than 10 s", after ten seconds.
    QTest::newRow("a FIFO in the file's place")
        << "fifo"
        << "a FIFO is in its place; the history must be a file";
    QTest::newRow("a folder in the lock's place")
        << "lock folder"
        << "a folder is in the place of its lock file %1; remove it";
}

void TestHistory::notAFile()
{
    QFETCH(QString, made);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    const QString lock = path + QStringLiteral(".lock");
    if (made == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        // Opening a FIFO with nobody at the other end can block, so the file's type has to be
        // found out without such an open, or this test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#else
        QSKIP("FIFOs are POSIX");
#endif
    } else {
        QVERIFY(QDir().mkdir(lock));
    }
    QElapsedTimer took;
    took.start();
    QString why;
    QVERIFY(!HistoryFile::append(path, sampleEntry(), &why));
    // The path is filled in only where the text has a place for it, because QString::arg warns
    // when there is none.
    QVERIFY2(why.endsWith(error.contains(QLatin1String("%1"))
                              ? error.arg(QDir::toNativeSeparators(lock))
                              : error),
             qPrintable(why));
    // Half the waiting time leaves room for a slow machine and still tells an immediate refusal
    // from a wait for the lock that ran out.
    QVERIFY2(took.elapsed() < HistoryFile::kLockWaitMs / 2, "said at once, not after the wait");
}

void TestHistory::fullDiskKeepsFile()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a file size limit (setrlimit)");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    QString error;
    QVERIFY(HistoryFile::append(path, sampleEntry(), &error));
    const QByteArray before = readAll(path);
    HistoryEntry big = sampleEntry(QStringLiteral("big"));
    // The line is over 4000 bytes but just 100 more fit under the limit, so the write starts and
    // then fails partway.
    big.reason = QString(4000, QLatin1Char('x'));
    {
        // The limit lasts for this block only, so reading back and the later append are not
        // affected by it.
        FileSizeLimit limit(before.size() + 100);
        QVERIFY(!HistoryFile::append(path, big, &error));
    }
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    // Mended: a line that went out in part said "Unknown error".
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    // The part that did get written has to be cut off again, which leaves the file byte for byte
    // as it was.
    QCOMPARE(readAll(path), before); // no half line left for the next run
    QVERIFY(HistoryFile::append(path, sampleEntry(QStringLiteral("later")), &error));
    std::vector<HistoryEntry> entries;
    QVERIFY(HistoryFile::read(readAll(path), &entries, &error));
    // The first entry and "later" are there and "big" is not. The append after the failure also
    // shows that no lock was left in the way.
    QCOMPARE(entries.size(), std::size_t(2));
#endif
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
