/*
 * Checks the GSD file made from the PROFIBUS byte counts in a project's pargen.xml: its exact
 * bytes, its module and slot lists, and what is left after a failure. A typical test writes a
 * pargen.xml, calls WriteGsdFile and compares the file it reads back. init provides a new
 * temporary folder before each test function and each data row, so no test sees another's files.
 * The GsdCounts object belongs to the caller and carries its values from one call to the next, so
 * each test starts with its own.
 */
#include "TestFiles.h"
#include "gsd/GsdFile.h"

#include "FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Number of lines before the first module entry. As a list index it is therefore the first module
// line, and the rest of the file is counted from it.
constexpr int kFixedLines = 189;

QByteArray pargen(const QByteArray &in, const QByteArray &out)
{
    // The third and fourth values are the input and output byte counts; the others stay the same
    // for the whole test class.
    return pargenDocument({"20", "10", in, out, "10", "2"});
}

// The lines of a GSD text; every line must end in CR LF.
QList<QByteArray> linesOf(const QByteArray &text)
{
    // An empty list stands for a text with wrong line ends, so callers notice it through a size
    // check.
    if (!text.endsWith("\r\n"))
        return {};
    // Dropping the last LF keeps split from adding an empty entry at the end: "a\r\nb\r\n" becomes
    // "a\r" and "b\r", and the loop then removes each CR.
    QList<QByteArray> lines = text.chopped(1).split('\n');
    for (QByteArray &line : lines) {
        if (!line.endsWith('\r'))
            return {};
        line.chop(1);
    }
    return lines;
}

} // namespace

class TestGsdFile : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init by its name before each test function and again before each data row; it
    // is not run as a test itself.
    void init();
    void matchesFixtureFor20And20();
    void modules_data();
    void modules();
    void countsSurviveBetweenProjects();
    void malformedDocumentWritesNothing();
    void failedWriteKeepsOldFile();
    void refusesAbsurdCount();

private:
    // Held by pointer so that init can replace it. Destroying the previous QTemporaryDir removes
    // that folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_project;
    QString m_gsd;
};

void TestGsdFile::init()
{
    // The project folder is created empty and the GSD path is just a name, so a test that needs a
    // pargen.xml or an older GSD file has to write it first.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_project = m_dir->filePath(QStringLiteral("Plant2"));
    QVERIFY(QDir().mkpath(m_project));
    m_gsd = m_dir->filePath(QStringLiteral("out.gsd"));
}

void TestGsdFile::matchesFixtureFor20And20()
{
    const QByteArray expected =
        readAll(QStringLiteral(GATEWAY_SOURCE_DIR "/tests/unit/data/gsd_20_20.gsd"));
    // Two modules give 189 + 2*3 + 3 + 1 + 2 + 1 + 4 = 206 lines. This also fails when the fixture
    // has lost its CR LF line ends, for example through a checkout that converts them.
    QCOMPARE(linesOf(expected).size(), 206);
    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"), pargen("20", "20")));
    // An existing file is replaced without a question.
    QVERIFY(writeFile(m_gsd, "old"));
    GsdCounts counts;
    QString error;
    QVERIFY2(WriteGsdFile(counts, m_project, m_gsd, &error), qPrintable(error));
    const QByteArray written = readAll(m_gsd);
    const QList<QByteArray> writtenLines = linesOf(written);
    const QList<QByteArray> expectedLines = linesOf(expected);
    // Going line by line first names the line that differs. The shorter length bounds the loop, so
    // missing or extra lines are left to the comparison of the whole text below.
    for (int i = 0; i < std::min(writtenLines.size(), expectedLines.size()); ++i)
        QVERIFY2(writtenLines.at(i) == expectedLines.at(i),
                 qPrintable(QStringLiteral("line %1: \"%2\"")
                                .arg(i + 1)
                                .arg(QString::fromLatin1(writtenLines.at(i)))));
    QCOMPARE(written, expected);
    for (int i = 2; i <= 20; ++i)
        QCOMPARE(writtenLines.at(i).size(), 85);
    QCOMPARE(counts.GsdInModules, 1);
    QCOMPARE(counts.GsdOutModules, 1);
}

void TestGsdFile::modules_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QList<QByteArray>>("counts"); // lines 153, 155 to 157
    QTest::addColumn<QList<QByteArray>>("modules");

    // The second byte is the module's length minus one: 3F for a full 64 bytes, 07 for 8. The
    // fourth is the module number, printed in decimal here, which agrees with hexadecimal up to 9.
    const auto di = [](int n, const char *ll) {
        return "Module=\"DI  (PORT" + QByteArray::number(n) + ")    \" 0x42,0x" + ll + ",0x00,0x" +
               QByteArray::number(n).rightJustified(2, '0');
    };
    // Output modules differ from input modules by DO and 0x82, and their numbers continue after
    // the last input module.
    const auto dout = [](int n, const char *ll) {
        return "Module=\"DO  (PORT" + QByteArray::number(n) + ")    \" 0x82,0x" + ll + ",0x00,0x" +
               QByteArray::number(n).rightJustified(2, '0');
    };
    using Lines = QList<QByteArray>;
    QTest::newRow("64 in") << QByteArray("64") << QByteArray("0")
                           << Lines{"Max_Module=1", "Max_Input_Len=64", "Max_Output_Len=0",
                                    "Max_Data_Len=64"}
                           << Lines{di(1, "3F")};
    // One byte over a full module opens a second one whose length byte is 00, meaning one byte.
    QTest::newRow("65 in") << QByteArray("65") << QByteArray("0")
                           << Lines{"Max_Module=2", "Max_Input_Len=65", "Max_Output_Len=0",
                                    "Max_Data_Len=65"}
                           << Lines{di(1, "3F"), di(2, "00")};
    // 200 = 3*64 + 8, so three full modules are followed by one of 8 bytes, written as 07.
    QTest::newRow("200 in, 0 out")
        << QByteArray("200") << QByteArray("0")
        << Lines{"Max_Module=4", "Max_Input_Len=200", "Max_Output_Len=0", "Max_Data_Len=200"}
        << Lines{di(1, "3F"), di(2, "3F"), di(3, "3F"), di(4, "07")};
    QTest::newRow("0 in, 20 out") << QByteArray("0") << QByteArray("20")
                                  << Lines{"Max_Module=1", "Max_Input_Len=0", "Max_Output_Len=20",
                                           "Max_Data_Len=20"}
                                  << Lines{dout(1, "13")};
    // 244 = 3*64 + 52, and 52 - 1 is 0x33. Inputs and outputs are split separately, so each
    // direction ends with its own partly filled module.
    QTest::newRow("244 in, 244 out")
        << QByteArray("244") << QByteArray("244")
        << Lines{"Max_Module=8", "Max_Input_Len=244", "Max_Output_Len=244", "Max_Data_Len=488"}
        << Lines{di(1, "3F"),   di(2, "3F"),   di(3, "3F"),   di(4, "33"),
                 dout(5, "3F"), dout(6, "3F"), dout(7, "3F"), dout(8, "33")};
    QTest::newRow("none") << QByteArray("0") << QByteArray("0")
                          << Lines{"Max_Module=0", "Max_Input_Len=0", "Max_Output_Len=0",
                                   "Max_Data_Len=0"}
                          << Lines{};
    // Both $ and 0x mark hexadecimal text, and a leading blank is accepted: $14 is 20 bytes and
    // 0x1 is one.
    QTest::newRow("hex text") << QByteArray("$14") << QByteArray(" 0x1")
                              << Lines{"Max_Module=2", "Max_Input_Len=20", "Max_Output_Len=1",
                                       "Max_Data_Len=21"}
                              << Lines{di(1, "13"), dout(2, "00")};
    QTest::newRow("negative count is no bytes")
        << QByteArray("-5") << QByteArray("1")
        << Lines{"Max_Module=1", "Max_Input_Len=0", "Max_Output_Len=1", "Max_Data_Len=1"}
        << Lines{dout(1, "00")};
    // 1024 bytes fill 16 modules. From the tenth on, the PORT text stays decimal while the last
    // byte is hexadecimal, so these lines are spelled out instead of using di.
    QTest::newRow("module numbers in hex")
        << QByteArray("1024") << QByteArray("0")
        << Lines{"Max_Module=16", "Max_Input_Len=1024", "Max_Output_Len=0", "Max_Data_Len=1024"}
        << Lines{di(1, "3F"),
                 di(2, "3F"),
                 di(3, "3F"),
                 di(4, "3F"),
                 di(5, "3F"),
                 di(6, "3F"),
                 di(7, "3F"),
                 di(8, "3F"),
                 di(9, "3F"),
                 "Module=\"DI  (PORT10)    \" 0x42,0x3F,0x00,0x0A",
                 "Module=\"DI  (PORT11)    \" 0x42,0x3F,0x00,0x0B",
                 "Module=\"DI  (PORT12)    \" 0x42,0x3F,0x00,0x0C",
                 "Module=\"DI  (PORT13)    \" 0x42,0x3F,0x00,0x0D",
                 "Module=\"DI  (PORT14)    \" 0x42,0x3F,0x00,0x0E",
                 "Module=\"DI  (PORT15)    \" 0x42,0x3F,0x00,0x0F",
                 "Module=\"DI  (PORT16)    \" 0x42,0x3F,0x00,0x10"};
}

void TestGsdFile::modules()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QFETCH(QList<QByteArray>, counts);
    QFETCH(QList<QByteArray>, modules);

    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"), pargen(in, out)));
    GsdCounts gsdCounts;
    QString error;
    QVERIFY2(WriteGsdFile(gsdCounts, m_project, m_gsd, &error), qPrintable(error));
    const QList<QByteArray> lines = linesOf(readAll(m_gsd));
    // The terms are three lines per module, three blank lines, SlotDefinition, one line per slot,
    // EndSlotDefinition and four blank lines. Checking the size first keeps the fixed indexes
    // below inside the list.
    QCOMPARE(lines.size(), kFixedLines + 3 * modules.size() + 3 + 1 + modules.size() + 1 + 4);

    QCOMPARE((QList<QByteArray>{lines.at(152), lines.at(154), lines.at(155), lines.at(156)}),
             counts);
    QCOMPARE(lines.at(153), QByteArray("Modul_Offset=1"));
    // Walks through the rest of the file; each comparison moves the index on, so the order of the
    // checks is the order of the lines.
    int at = kFixedLines;
    for (int n = 1; n <= modules.size(); ++n) {
        QCOMPARE(lines.at(at++), modules.at(n - 1));
        QCOMPARE(lines.at(at++), QByteArray::number(n));
        QCOMPARE(lines.at(at++), QByteArray("EndModule"));
    }
    QCOMPARE(lines.mid(at, 4), (QList<QByteArray>{"", "", "", "SlotDefinition"}));
    at += 4;
    for (int s = 1; s <= modules.size(); ++s) {
        const QByteArray n = QByteArray::number(s);
        QCOMPARE(lines.at(at++), "Slot(" + n + ") = \"Slot " + n + "\" " + n + ' ' + n);
    }
    QCOMPARE(lines.mid(at), (QList<QByteArray>{"EndSlotDefinition", "", "", "", ""}));
}

void TestGsdFile::countsSurviveBetweenProjects()
{
    // One object is used for the whole test on purpose, because what is checked is that its values
    // outlive a call and a change of project.
    GsdCounts counts;
    QString error;
    // Nothing read yet: all zero.
    QVERIFY(WriteGsdFile(counts, m_project, m_gsd, &error));
    QVERIFY(readAll(m_gsd).contains("\r\nMax_Module=0\r\n"));

    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"), pargen("200", "20")));
    QVERIFY(WriteGsdFile(counts, m_project, m_gsd, &error));

    // Another project without pargen.xml gets the same counts.
    const QString other = m_dir->filePath(QStringLiteral("Other"));
    QVERIFY(QDir().mkpath(other + QStringLiteral("/pargen.xml"))); // a folder does not count
    QVERIFY(WriteGsdFile(counts, other, m_gsd, &error));
    // 200 input bytes take four modules and 20 output bytes take one, hence five.
    QVERIFY(readAll(m_gsd).contains("\r\nMax_Module=5\r\nModul_Offset=1\r\nMax_Input_Len=200\r\n"
                                    "Max_Output_Len=20\r\nMax_Data_Len=220\r\n"));

    // A bad or missing element keeps its value; the other one is read.
    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"),
                      "<Par_Gen><PROFI_NB_OUT>7a</PROFI_NB_OUT><PROFI_NB_IN>70</PROFI_NB_IN>"
                      "</Par_Gen>"));
    QVERIFY(ReadGsdCounts(counts, m_project, &error));
    // 70 bytes need two modules. The text 7a is not taken as a 7, so the output count stays at the
    // earlier 20.
    QCOMPARE(counts.GsdInBytes, 70);
    QCOMPARE(counts.GsdInModules, 2);
    QCOMPARE(counts.GsdOutBytes, 20);
    QCOMPARE(counts.GsdOutModules, 1);

    // A root other than Par_Gen yields nothing, silently.
    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"),
                      "<?xml version=\"1.0\"?>" + pargen("1", "1")));
    QVERIFY(ReadGsdCounts(counts, m_project, &error));
    QCOMPARE(counts.GsdInBytes, 70);
    QCOMPARE(counts.GsdOutBytes, 20);
}

void TestGsdFile::malformedDocumentWritesNothing()
{
    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"), pargen("64", "64")));
    GsdCounts counts;
    QString error;
    QVERIFY(WriteGsdFile(counts, m_project, m_gsd, &error));
    const QByteArray before = readAll(m_gsd);

    // The text breaks off after a readable input count of 1. The counts still being 64 afterwards
    // shows that a value found before the error is not taken over.
    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"), "<Par_Gen><PROFI_NB_IN>1"));
    QVERIFY(!WriteGsdFile(counts, m_project, m_gsd, &error));
    QVERIFY2(error.contains(QStringLiteral("is not well-formed XML")), qPrintable(error));
    QCOMPARE(readAll(m_gsd), before);
    QCOMPARE(counts.GsdInBytes, 64);
    QCOMPARE(counts.GsdOutModules, 1);

    // Without an older file, the failure must not leave a new one either.
    const QString fresh = m_dir->filePath(QStringLiteral("fresh.gsd"));
    QVERIFY(!WriteGsdFile(counts, m_project, fresh, &error));
    QVERIFY(!QFile::exists(fresh));
}

void TestGsdFile::failedWriteKeepsOldFile()
{
    GsdCounts counts;
    QString error;
    // The folder "gone" does not exist. There is no pargen.xml here, but that is no error, so the
    // failure comes from the target path.
    const QString lost = m_dir->filePath(QStringLiteral("gone/x.gsd"));
    QVERIFY(!WriteGsdFile(counts, m_project, lost, &error));
    QVERIFY2(error.startsWith(
                 QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(lost))),
             qPrintable(error));
    // Something must follow the fixed text, namely the reason for the failure.
    QVERIFY(error.size() > QStringLiteral("Cannot create file \"%1\". ").arg(lost).size());

    // A folder of that name.
    QVERIFY(!WriteGsdFile(counts, m_project, m_project, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot create file \"")), qPrintable(error));

#ifdef Q_OS_UNIX
    QVERIFY(writeFile(m_gsd, "old contents"));
    bool written = true;
    {
        // The inner block confines the limit to this one call, so the checks and their output run
        // without it. Even a file with no modules is far longer than 100 bytes.
        const FileSizeLimit limit(100);
        written = WriteGsdFile(counts, m_project, m_gsd, &error);
    }
    QVERIFY(!written);
    QVERIFY2(
        error.startsWith(
            QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(m_gsd))),
        qPrintable(error));
    QCOMPARE(readAll(m_gsd), QByteArray("old contents"));
#endif
}

void TestGsdFile::refusesAbsurdCount()
{
    // This is the largest 32-bit signed value. It parses as a number, yet at 64 bytes a module it
    // would ask for 33554432 modules, so it has to be refused before anything is written.
    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"), pargen("2147483647", "20")));
    GsdCounts counts;
    QString error;
    QVERIFY(!WriteGsdFile(counts, m_project, m_gsd, &error));
    QCOMPARE(error, QStringLiteral("Error!! A PROFIBUS byte count of 2147483647 is more than "
                                   "65535; no GSD file was written."));
    QVERIFY(!QFile::exists(m_gsd));
}

QTEST_GUILESS_MAIN(TestGsdFile)
#include "tst_gsdfile.moc"
