#include "project/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

#ifdef Q_OS_WIN
// The line ending expected in a file that IniFile creates from nothing. A file that already has
// line endings keeps its own style instead, as the rows of writesOnlyThatValue show.
const QByteArray kNewline = "\r\n";
#else
const QByteArray kNewline = "\n";
#endif

const QString kSection = QStringLiteral("lastproj");
const QString kKey = QStringLiteral("projectname");

void writeBytes(const QString &fileName, const QByteArray &bytes)
{
    // WriteOnly truncates an existing file, and without the Text flag Windows does not turn \n
    // into \r\n, so the file holds exactly these bytes. The QFile closes when the helper returns,
    // which flushes them before IniFile opens the file.
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &fileName)
{
    QFile file(fileName);
    // A file that cannot be opened gives the same empty array as an empty file. The callers
    // compare with content that is not empty, so a missing file still fails their check.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void readsValue_data();
    void readsValue();
    void missingFileReadsEmpty();

    void writesOnlyThatValue_data();
    void writesOnlyThatValue();
    void createsMissingFile();

    void valueSurvivesRoundTrip_data();
    void valueSurvivesRoundTrip();

    void eightBitValue_data();
    void eightBitValue();

    void refusesValueOnTwoLines();
    void failedWriteKeepsEverything();
    void oversizedFileIsNotTouched();

private:
    // Owns the folder on disk; replacing or destroying it removes the folder with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_fileName;
};

void TestIniFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Just the path is set here. The file does not exist until a test writes it, which the tests
    // for a missing file rely on.
    m_fileName = m_dir->filePath(QStringLiteral("Rodedadire_KELDRA.ini"));
}

void TestIniFile::readsValue_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // Qt Test stores a plain string literal in a row as a QString, so it fits the "expected"
    // column.
    QTest::newRow("plain") << QByteArray("[lastproj]\nprojectname=\\Plant1\n") << "\\Plant1";
    QTest::newRow("empty file") << QByteArray() << QString();
    QTest::newRow("no section") << QByteArray("[other]\nprojectname=x\n") << QString();
    QTest::newRow("no key") << QByteArray("[lastproj]\nname=x\n") << QString();
    // The search has to stop at the next section header, or it would return y from [other].
    QTest::newRow("key of the next section not taken")
        << QByteArray("[lastproj]\nname=x\n[other]\nprojectname=y\n") << QString();
    QTest::newRow("names ignore case")
        << QByteArray("[LastProj]\nPROJECTNAME=Plant1\n") << "Plant1";
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ lastproj ]  \n\t projectname  =  Plant 1  \n") << "Plant 1";
    QTest::newRow("double quotes removed")
        << QByteArray("[lastproj]\nprojectname=\" P 2 \"\n") << " P 2 ";
    QTest::newRow("single quotes removed") << QByteArray("[lastproj]\nprojectname='P3'\n") << "P3";
    // Quotes are removed just as a matching pair; a lone one belongs to the value.
    QTest::newRow("unmatched quote kept") << QByteArray("[lastproj]\nprojectname=\"P4\n") << "\"P4";
    QTest::newRow("equals sign in value") << QByteArray("[lastproj]\nprojectname=a=b\n") << "a=b";
    QTest::newRow("empty value") << QByteArray("[lastproj]\nprojectname=\n") << QString();
    QTest::newRow("first key counts")
        << QByteArray("[lastproj]\nprojectname=one\nprojectname=two\n") << "one";
    // The second [lastproj] does have the key, but the search ends with the first section of that
    // name, so the result is empty rather than two.
    QTest::newRow("first section counts")
        << QByteArray("[lastproj]\nx=1\n[lastproj]\nprojectname=two\n") << QString();
    QTest::newRow("comment is no key") << QByteArray("[lastproj]\n;projectname=x\n") << QString();
    QTest::newRow("CRLF and no final line ending")
        << QByteArray("[a]\r\nb=1\r\n[lastproj]\r\nprojectname=Plant1") << "Plant1";
    // The three mark bytes stand directly before the bracket, so they have to be skipped for the
    // line to count as a section header.
    QTest::newRow("UTF-8 byte order mark")
        << QByteArray("\xEF\xBB\xBF[lastproj]\nprojectname=\xC3\xBC\n") << QStringLiteral("\u00FC");
    // The length 13 is given because the data starts with a zero byte, where a length taken from
    // the literal would stop at 0.
    QTest::newRow("binary junk") << QByteArray("\x00\xFF[\x01\n=\n[\n]=]\n", 13) << QString();
}

void TestIniFile::readsValue()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    writeBytes(m_fileName, content);
    // QString compares null and empty as equal, so the rows with QString() accept either and do
    // not tell a missing key from an empty value.
    QCOMPARE(IniFile(m_fileName).value(kSection, kKey), expected);
}

void TestIniFile::missingFileReadsEmpty()
{
    QCOMPARE(IniFile(m_fileName).value(kSection, kKey), QString());
    // Reading must not create the file as a side effect.
    QVERIFY(!QFile::exists(m_fileName));
}

void TestIniFile::writesOnlyThatValue_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // What lies between the equals sign and the line ending is replaced, blanks included:
    // "ProjectName = Old " becomes "ProjectName =\Plant1". The spelling of the key, the blank
    // before the sign and the trailing blank in "Key = 1 " stay.
    QTest::newRow("replaces value, keeps the rest byte for byte")
        << QByteArray("; settings\r\n[Other]\r\nKey = 1 \r\n\r\n[LASTPROJ]\r\n"
                      "ProjectName = Old \r\nother=2\r\n")
        << "\\Plant1"
        << QByteArray("; settings\r\n[Other]\r\nKey = 1 \r\n\r\n[LASTPROJ]\r\n"
                      "ProjectName =\\Plant1\r\nother=2\r\n");
    QTest::newRow("only the first matching key")
        << QByteArray("[lastproj]\nprojectname=a\nprojectname=b\n") << "c"
        << QByteArray("[lastproj]\nprojectname=c\nprojectname=b\n");
    // The new line goes after foo=1, the last line with content, so the blank line still separates
    // the two sections.
    QTest::newRow("adds key at the end of its section")
        << QByteArray("[lastproj]\nfoo=1\n\n[other]\nb=2\n") << "v"
        << QByteArray("[lastproj]\nfoo=1\nprojectname=v\n\n[other]\nb=2\n");
    // The header has no line ending, so one is added before the key; otherwise both would share a
    // line.
    QTest::newRow("adds key to a section ending the file")
        << QByteArray("[x]\n[lastproj]") << "v" << QByteArray("[x]\n[lastproj]\nprojectname=v\n");
    // The added lines take CRLF from the existing content, whatever the platform.
    QTest::newRow("adds section after a last line without ending")
        << QByteArray("[other]\r\nb=2") << "v"
        << QByteArray("[other]\r\nb=2\r\n[lastproj]\r\nprojectname=v\r\n");
    QTest::newRow("empty value") << QByteArray("[lastproj]\nprojectname=Plant1\n") << QString()
                                 << QByteArray("[lastproj]\nprojectname=\n");
    // Reading strips outer blanks, so a value that has them is written in double quotes.
    QTest::newRow("blanks kept by quoting")
        << QByteArray("[lastproj]\nprojectname=x\n") << " Plant 2 "
        << QByteArray("[lastproj]\nprojectname=\" Plant 2 \"\n");
    QTest::newRow("byte order mark kept")
        << QByteArray("\xEF\xBB\xBF[lastproj]\nprojectname=x\n") << "y"
        << QByteArray("\xEF\xBB\xBF[lastproj]\nprojectname=y\n");
}

void TestIniFile::writesOnlyThatValue()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    writeBytes(m_fileName, before);
    QString error;
    QVERIFY2(IniFile(m_fileName).setValue(kSection, kKey, value, &error), qPrintable(error));
    QCOMPARE(readBytes(m_fileName), after);
    // Nothing but the file itself is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Rodedadire_KELDRA.ini")});
}

void TestIniFile::createsMissingFile()
{
    QString error;
    QVERIFY2(IniFile(m_fileName).setValue(kSection, kKey, QStringLiteral("\\Plant1"), &error),
             qPrintable(error));
    QCOMPARE(readBytes(m_fileName),
             QByteArray("[lastproj]" + kNewline + "projectname=\\Plant1" + kNewline));
}

void TestIniFile::valueSurvivesRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    // Values that the file syntax could swallow or misread: outer blanks and a tab, quotes that
    // reading would strip, and text that looks like a key, a header or a comment.
    for (const char *value : {"", "Plant1", "\\Plant1\\Sub", "/Plant1/Sub", " Plant 2 ", "\t",
                              "\"x\"", "'y'", "\"half", "a=b", "[x]", ";c"})
        QTest::newRow(value) << QString::fromUtf8(value);
    QTest::newRow("non-ASCII") << QStringLiteral("Anlage \u00FC \u20AC");
}

void TestIniFile::valueSurvivesRoundTrip()
{
    QFETCH(QString, value);
    // The same key in a second section shows whether a write or read strays out of [lastproj].
    writeBytes(m_fileName, "[lastproj]\nprojectname=old\n[next]\nprojectname=keep\n");
    const IniFile ini(m_fileName);
    QString error;
    QVERIFY2(ini.setValue(kSection, kKey, value, &error), qPrintable(error));
    QCOMPARE(ini.value(kSection, kKey), value);
    QCOMPARE(ini.value(QStringLiteral("next"), kKey), QStringLiteral("keep"));
}

void TestIniFile::eightBitValue_data()
{
    QTest::addColumn<QByteArray>("stored"); // the value's bytes in the file
    QTest::addColumn<QString>("text");
    // The literal is split before the d because a hex escape takes in all hex digits that follow;
    // \xBCd would be one escape too large for a char.
    QTest::newRow("UTF-8") << QByteArray("Anlage S\xC3\xBC"
                                         "d")
                           << QString::fromUtf8("Anlage Süd");
    // Windows-1252, as an 8-bit Windows program writes it; Latin-1 agrees on these letters.
    QTest::newRow("Windows-1252") << QByteArray("Anlage S\xFC"
                                                "d")
                                  << QString::fromUtf8("Anlage Süd");
    // E9 followed by a blank is no valid UTF-8 sequence, so the 8-bit reading applies. The text
    // loses its quotes but keeps the blanks inside them.
    QTest::newRow("quoted, with blanks")
        << QByteArray("\" caf\xE9 \"") << QString::fromUtf8(" café ");
}

// A value that is not UTF-8 is read as text in the 8-bit code page, and its bytes can be
// written back exactly.
void TestIniFile::eightBitValue()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, text);
    const QByteArray file = "[lastproj]\r\nprojectname=" + stored + "\r\n";
    writeBytes(m_fileName, file);
    const IniFile ini(m_fileName);
    QCOMPARE(ini.value(kSection, kKey), text);
    const QByteArray raw = ini.rawValue(kSection, kKey);
    QString error;
    QVERIFY2(ini.setRawValue(kSection, kKey, raw, &error), qPrintable(error));
    // The comparison covers the whole file, so the raw value has to bring back the quotes and the
    // original encoding as well.
    QCOMPARE(readBytes(m_fileName), file);
}

void TestIniFile::refusesValueOnTwoLines()
{
    const QByteArray before = "[lastproj]\nprojectname=old\n";
    writeBytes(m_fileName, before);
    QString error;
    // Written as it stands, this value would end after a and leave b=c as a separate key on the
    // next line.
    QVERIFY(!IniFile(m_fileName).setValue(kSection, kKey, QStringLiteral("a\nb=c"), &error));
    QVERIFY(error.contains(m_fileName));
    QCOMPARE(readBytes(m_fileName), before);
}

void TestIniFile::failedWriteKeepsEverything()
{
    // The settings path names a folder: neither read nor replaced.
    QVERIFY(QDir().mkdir(m_fileName));
    QString error;
    QVERIFY(!IniFile(m_fileName).setValue(kSection, kKey, QStringLiteral("x"), &error));
    QVERIFY2(error.contains(m_fileName), qPrintable(error));
    QVERIFY(QFileInfo(m_fileName).isDir());

    // The folder of the file is missing.
    const QString nowhere = m_dir->filePath(QStringLiteral("missing/settings.ini"));
    // Emptied so that the check below sees the message of the second call alone.
    error.clear();
    QVERIFY(!IniFile(nowhere).setValue(kSection, kKey, QStringLiteral("x"), &error));
    QVERIFY2(error.contains(nowhere), qPrintable(error));
}

void TestIniFile::oversizedFileIsNotTouched()
{
    QByteArray big = "[lastproj]\nprojectname=x\n";
    // The 25 bytes before the padding put the file over the limit. The semicolons form one comment
    // line, so size is the sole reason to refuse it.
    big.append(QByteArray(IniFile::kMaxFileBytes, ';'));
    writeBytes(m_fileName, big);
    // The key stands at the very start, yet the result is empty: an oversized file is refused
    // whole, not read up to the limit.
    QCOMPARE(IniFile(m_fileName).value(kSection, kKey), QString());
    QString error;
    QVERIFY(!IniFile(m_fileName).setValue(kSection, kKey, QStringLiteral("y"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readBytes(m_fileName), big);
}

// Runs the tests with a QCoreApplication, without a GUI. The moc file is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
