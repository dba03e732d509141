/*
 * Checks how the communication settings travel between memory, the file pargen.xml and readable
 * text. Settings are written by saveCommSettings, or by createCommSettings where the file must be
 * new, and read back through PargenDocument, which has to load before text or value can find an
 * element. Malformed input comes from memory through a QBuffer, while size limits and failing
 * writes use real files in a temporary folder. The last tests pin the wording of descriptions and
 * range messages.
 */
#include "TestFiles.h"
#include "project/CommChoices.h"
#include "project/CommSettings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "FileSizeLimit.h"

namespace
{

// Gives depth opening tags and then as many closing ones: nested(2) is <a><a></a></a>. The tags
// balance, so depth is the only thing a reader can object to.
QByteArray nested(int depth)
{
    QByteArray bytes;
    // Each level takes 3 bytes for <a> and 4 for </a>. At 100000 levels that makes 700000 bytes,
    // still below the 1048576 byte limit, so size is not what gets the document refused.
    bytes.reserve(depth * 7);
    for (int i = 0; i < depth; ++i)
        bytes += "<a>";
    for (int i = 0; i < depth; ++i)
        bytes += "</a>";
    return bytes;
}

// Each entity from e1 to e9 refers ten times to the one before it, and e0 holds 15 characters.
// Expanding e9 would therefore give 15 times 10 to the power of 9 characters from a document of
// less than a kilobyte.
QByteArray entityBomb()
{
    QByteArray bytes = "<!DOCTYPE Par_Gen [<!ENTITY e0 \"lollollollollol\">";
    for (int i = 1; i < 10; ++i) {
        bytes += "<!ENTITY e" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            bytes += "&e" + QByteArray::number(i - 1) + ';';
        bytes += "\">";
    }
    return bytes + "]><Par_Gen><PROFI_ID>&e9;</PROFI_ID></Par_Gen>";
}

} // namespace

class TestCommSettings : public QObject
{
    Q_OBJECT
private slots:
    void rangeMessages_data();
    void rangeMessages();
    void writesDefaultsExactly();
    void keepsTextsAsTyped();
    void readsByName_data();
    void readsByName();
    void refusesBadDocuments_data();
    void refusesBadDocuments();
    void refusesHugeFileUnread();
    void folderIsNoDocument();
    void saveFailureKeepsOldFile();
    void refusesNonAsciiText();
    void createsOnlyNewFiles();
    void describes_data();
    void describes();
};

void TestCommSettings::writesDefaultsExactly()
{
    QCOMPARE(pargenXml(CommSettings()), kDefaultPargen);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pargen.xml"));
    // The file already exists with a foreign element. Saving must replace it whole, not merge into
    // it, so Other is gone afterwards.
    QVERIFY(writeFile(path, "<Par_Gen><Other/></Par_Gen>"));
    QString error;
    QVERIFY2(saveCommSettings(CommSettings(), path, &error), qPrintable(error));
    QCOMPARE(readAll(path), kDefaultPargen);
}

void TestCommSettings::keepsTextsAsTyped()
{
    // These texts read as numbers but would look different if they were saved as numbers: leading
    // zeros, a $ or 0x prefix, a leading blank and a plus sign.
    CommSettings settings;
    settings.PROFI_ID = QStringLiteral("007");
    settings.PROFI_NB_IN = QStringLiteral("$14");
    settings.PROFI_NB_OUT = QStringLiteral(" +0x10");
    settings.DNET_BAUD = QStringLiteral("-1");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pargen.xml"));
    QString error;
    QVERIFY2(saveCommSettings(settings, path, &error), qPrintable(error));
    QVERIFY(readAll(path).contains("<PROFI_ID>007</PROFI_ID>"));

    PargenDocument document;
    QVERIFY2(document.load(path, &error), qPrintable(error));
    // The table pairs each element name with a pointer to the member that holds its text, so
    // settings.*element.field is the value expected under that name.
    for (const CommElement &element : kCommElements) {
        QString text;
        QVERIFY(document.text(element.name, &text, &error));
        QCOMPARE(text, settings.*element.field);
    }
    // value parses the stored text on demand: $14 is 1 * 16 + 4 = 20, and " +0x10" is 16 once the
    // blank and the sign are passed.
    std::int32_t value = 0;
    QVERIFY(document.value("PROFI_ID", &value, &error));
    QCOMPARE(value, 7);
    QVERIFY(document.value("PROFI_NB_IN", &value, &error));
    QCOMPARE(value, 20);
    QVERIFY(document.value("PROFI_NB_OUT", &value, &error));
    QCOMPARE(value, 16);
}

void TestCommSettings::readsByName_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("text");

    // The elements stand in an unusual order, with attributes and an unknown Comment among them,
    // so a lookup by position would return the wrong text.
    const QByteArray shuffled =
        "<Par_Gen version=\"2\"><DNET_BAUD>1</DNET_BAUD><Comment>x</Comment>"
        "<PROFI_NB_OUT unit=\"byte\">33</PROFI_NB_OUT><DNET_DEV_ID>5</DNET_DEV_ID>"
        "<PROFI_ID>9</PROFI_ID><PROFI_BAUD>3</PROFI_BAUD><PROFI_NB_IN>44</PROFI_NB_IN></Par_Gen>";
    QTest::newRow("other order, attributes") << shuffled << "PROFI_NB_OUT"
                                             << "33";
    QTest::newRow("other order, last element") << shuffled << "PROFI_NB_IN"
                                               << "44";
    // With a duplicate, the first element in document order wins.
    QTest::newRow("first of two counts")
        << QByteArray("<Par_Gen><PROFI_ID>1</PROFI_ID><PROFI_ID>2</PROFI_ID></Par_Gen>")
        << "PROFI_ID"
        << "1";
    // Only direct children of the root count: the PROFI_ID inside X comes first in the text but is
    // passed over, so the answer is 2.
    QTest::newRow("nested same name is no child")
        << QByteArray("<Par_Gen><X><PROFI_ID>1</PROFI_ID></X><PROFI_ID>2</PROFI_ID></Par_Gen>")
        << "PROFI_ID"
        << "2";
    QTest::newRow("whitespace and line ends between")
        << QByteArray("<Par_Gen>\r\n  <PROFI_ID>20</PROFI_ID>\r\n</Par_Gen>\r\n") << "PROFI_ID"
        << "20";
    QTest::newRow("leading blank kept")
        << QByteArray("<Par_Gen><PROFI_ID> 20</PROFI_ID></Par_Gen>") << "PROFI_ID"
        << " 20";
    // A text of blanks alone must not be dropped as if it were layout between elements.
    QTest::newRow("blank text kept")
        << QByteArray("<Par_Gen><PROFI_ID> </PROFI_ID></Par_Gen>") << "PROFI_ID"
        << " ";
    // The comment adds nothing and the CDATA section adds its content, so $, 1 and 4 join into one
    // text.
    QTest::newRow("text around comment and CDATA")
        << QByteArray("<Par_Gen><PROFI_ID>$<!-- x --><![CDATA[1]]>4</PROFI_ID></Par_Gen>")
        << "PROFI_ID"
        << "$14";
    // An element that is present but empty is found with an empty text; only an absent one makes
    // text fail.
    QTest::newRow("empty element") << QByteArray("<Par_Gen><PROFI_ID/></Par_Gen>") << "PROFI_ID"
                                   << "";
    QTest::newRow("character reference")
        << QByteArray("<Par_Gen><PROFI_ID>&#50;0</PROFI_ID></Par_Gen>") << "PROFI_ID"
        << "20";
    // The bytes are the UTF-8 form of U+FF12 and U+FF10, the fullwidth digits 2 and 0. Reading
    // hands them over unchanged, although saving refuses text outside ASCII.
    QTest::newRow("non-ASCII text is read as it is")
        << QByteArray("<Par_Gen><PROFI_ID>\xef\xbc\x92\xef\xbc\x90</PROFI_ID></Par_Gen>")
        << "PROFI_ID" << QStringLiteral("\uFF12\uFF10");
}

void TestCommSettings::readsByName()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, element);
    QFETCH(QString, text);
    // The buffer reads xml in place through the pointer, so xml has to outlive it.
    QBuffer buffer(&xml);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    PargenDocument document;
    QString error;
    QVERIFY2(document.load(buffer, QStringLiteral("pargen.xml"), &error), qPrintable(error));
    QString found;
    QVERIFY2(document.text(element.toLatin1().constData(), &found, &error), qPrintable(error));
    QCOMPARE(found, text);
}

void TestCommSettings::refusesBadDocuments_data()
{
    QTest::addColumn<QByteArray>("xml");
    // Tells which stage must fail: false means load itself refuses the bytes, true means load
    // accepts them and looking up PROFI_ID fails afterwards.
    QTest::addColumn<bool>("loads");
    // A part of the error text, as the check uses contains. Rows for malformed XML stop before the
    // parser's own reason, which may vary.
    QTest::addColumn<QString>("message");

    QTest::newRow("not well-formed") << QByteArray("<Par_Gen><PROFI_ID>20</PROFI_IDX></Par_Gen>")
                                     << false << "Error!! \"pargen.xml\" is not well-formed XML: ";
    QTest::newRow("empty file") << QByteArray() << false
                                << "Error!! \"pargen.xml\" is not well-formed XML: ";
    QTest::newRow("two roots") << QByteArray("<Par_Gen/><Par_Gen/>") << false
                               << "is not well-formed XML";
    QTest::newRow("nested 100000 deep")
        << nested(100000) << false << "nests elements deeper than 32 levels";
    // The message names the declaration and not the size of the text: a document type declaration
    // is refused as such, so it does not matter what its entities would expand to.
    QTest::newRow("entity bomb") << entityBomb() << false << "document type declaration";
    QTest::newRow("external entity")
        << QByteArray("<!DOCTYPE Par_Gen [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"
                      "<Par_Gen><PROFI_ID>&e;</PROFI_ID></Par_Gen>")
        << false << "document type declaration";
    // No document type declaration is present here, so e has no definition and the reference alone
    // makes the document malformed.
    QTest::newRow("undeclared entity") << QByteArray("<Par_Gen><PROFI_ID>&e;</PROFI_ID></Par_Gen>")
                                       << false << "is not well-formed XML";
    // 0x80 is a continuation byte with no lead byte before it, and 0xFF occurs nowhere in UTF-8.
    QTest::newRow("bad UTF-8") << QByteArray("<Par_Gen><PROFI_ID>2\x80\xff</PROFI_ID></Par_Gen>")
                               << false << "is not well-formed XML";
    // The NUL is added as a QByteArray of length 1, because a string literal converted to
    // QByteArray would end at its first NUL.
    QTest::newRow("NUL in text") << QByteArray("<Par_Gen><PROFI_ID>2") + QByteArray(1, '\0') +
                                        "0</PROFI_ID></Par_Gen>"
                                 << false << "is not well-formed XML";
    QTest::newRow("NUL only") << QByteArray(16, '\0') << false << "is not well-formed XML";

    // The document is well-formed, so load succeeds. The lookup then fails because the
    // declaration, not Par_Gen, counts as the first top-level node; a leading comment has the same
    // effect.
    QTest::newRow("XML declaration first")
        << "<?xml version=\"1.0\"?>" + kDefaultPargen << true
        << "Error!! The first top-level node of \"pargen.xml\" is not the element Par_Gen "
           "(found an XML declaration).";
    QTest::newRow("comment first")
        << "<!-- saved -->" + kDefaultPargen << true << "(found a comment)";
    QTest::newRow("other root")
        << QByteArray("<par_gen><PROFI_ID>20</PROFI_ID></par_gen>") << true
        << "Error!! The first top-level node of \"pargen.xml\" is not the element Par_Gen "
           "(found the element par_gen).";
    QTest::newRow("element missing")
        << QByteArray("<Par_Gen><PROFI_BAUD>10</PROFI_BAUD></Par_Gen>") << true
        << "Error!! The element PROFI_ID is missing in \"pargen.xml\".";
    // XML names are case-sensitive, so profi_id does not stand in for PROFI_ID.
    QTest::newRow("name compared by case")
        << QByteArray("<Par_Gen><profi_id>20</profi_id></Par_Gen>") << true
        << "Error!! The element PROFI_ID is missing in \"pargen.xml\".";
}

void TestCommSettings::refusesBadDocuments()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, loads);
    QFETCH(QString, message);
    QBuffer buffer(&xml);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    PargenDocument document;
    QString error;
    QCOMPARE(document.load(buffer, QStringLiteral("pargen.xml"), &error), loads);
    if (loads) {
        // The marker text shows that a failed lookup leaves the caller's string untouched.
        QString text = QStringLiteral("unchanged");
        QVERIFY(!document.text("PROFI_ID", &text, &error));
        QCOMPARE(text, QStringLiteral("unchanged"));
    } else {
        QVERIFY(!document.isLoaded());
        // Both output pointers may be null. Passing null for the error also keeps the message from
        // load in place for the final check.
        QVERIFY(!document.text("PROFI_ID", nullptr, nullptr));
    }
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestCommSettings::refusesHugeFileUnread()
{
    // A 10 MB element text: refused by size, whatever it holds.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pargen.xml"));
    QVERIFY(writeFile(path, "<Par_Gen><PROFI_ID>" + QByteArray(10 * 1024 * 1024, '7') +
                                "</PROFI_ID></Par_Gen>"));
    PargenDocument document;
    QString error;
    QVERIFY(!document.load(path, &error));
    // The path appears in the message with the platform's own separators, so the expected text is
    // converted in the same way.
    QVERIFY2(error.startsWith(QStringLiteral("Error!! \"%1\" is larger than 1048576 bytes")
                                  .arg(QDir::toNativeSeparators(path))),
             qPrintable(error));

    // Just under the limit is read.
    const QByteArray head = "<Par_Gen><PROFI_ID>";
    const QByteArray tail = "</PROFI_ID></Par_Gen>";
    // The sevens fill what the 19 bytes of head and the 21 of tail leave, so the file has exactly
    // kMaxPargenBytes, a size that must still load.
    QVERIFY(writeFile(path,
                      head + QByteArray(kMaxPargenBytes - head.size() - tail.size(), '7') + tail));
    // The same document object that refused the huge file is used again: a failed load does not
    // prevent a later one.
    QVERIFY2(document.load(path, &error), qPrintable(error));
    std::int32_t value = 0;
    // Loading does not check numbers, so the overflow shows only here. The message has to end in
    // dots, which means the huge text is shortened rather than quoted in full.
    QVERIFY(!document.value("PROFI_ID", &value, &error));
    QVERIFY2(error.endsWith(QStringLiteral("...' is not a valid integer value")),
             qPrintable(error));
}

void TestCommSettings::folderIsNoDocument()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("pargen.xml")));
    // A folder with the right name does not count as a document, nor does a missing file or an
    // empty path.
    QVERIFY(!pargenExists(dir.filePath(QStringLiteral("pargen.xml"))));
    QVERIFY(!pargenExists(dir.filePath(QStringLiteral("nothing.xml"))));
    QVERIFY(!pargenExists(QString()));
}

void TestCommSettings::saveFailureKeepsOldFile()
{
    QTemporaryDir dir;
    // The project folder is gone.
    const QString lost = dir.filePath(QStringLiteral("gone/pargen.xml"));
    QString error;
    QVERIFY(!saveCommSettings(CommSettings(), lost, &error));
    QVERIFY2(error.startsWith(
                 QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(lost))),
             qPrintable(error));
    QVERIFY(!QFile::exists(lost));

#ifdef Q_OS_UNIX
    // The disk refuses the write halfway: the old file stays byte for byte.
    const QString path = dir.filePath(QStringLiteral("pargen.xml"));
    const QByteArray old = "<Par_Gen><PROFI_ID>5</PROFI_ID></Par_Gen>";
    QVERIFY(writeFile(path, old));
    // Preset to the unwanted answer, so the check after the block can pass only if
    // saveCommSettings returned false.
    bool saved = true;
    {
        // Even the bare root tags, <Par_Gen></Par_Gen>, take 19 bytes, so the new document cannot
        // fit within 16. The block ends the limit's lifetime before the results are read.
        const FileSizeLimit limit(16);
        saved = saveCommSettings(CommSettings(), path, &error);
    }
    QVERIFY(!saved);
    QVERIFY2(error.startsWith(QStringLiteral("Cannot create file \"")), qPrintable(error));
    QCOMPARE(readAll(path), old);
    // Beside the old file, no partly written second file may be left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("pargen.xml")});
#endif
}

void TestCommSettings::refusesNonAsciiText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pargen.xml"));
    // The tab is an ASCII character but is refused as well, so plain text here leaves out control
    // characters, not just letters such as U+00E9.
    for (const QString &text : {QStringLiteral("\u00E920"), QStringLiteral("2\t0")}) {
        CommSettings settings;
        settings.PROFI_NB_OUT = text;
        QString error;
        QVERIFY(!saveCommSettings(settings, path, &error));
        QCOMPARE(error, QStringLiteral("Error!! The value of PROFI_NB_OUT is not plain ASCII "
                                       "text; nothing was saved."));
        // The refusal must come before a file appears, so a bad value cannot leave a partial
        // document behind.
        QVERIFY(!QFile::exists(path));
    }
}

// The writer for a file that two runs might name alike: the dialog's bytes, and never in place
// of anything; a failed write leaves nothing.
void TestCommSettings::createsOnlyNewFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("device.xml"));
    CommSettings settings;
    settings.PROFI_ID = QStringLiteral("125");
    QString error;
    QVERIFY2(createCommSettings(settings, path, &error), qPrintable(error));
    QCOMPARE(readAll(path), pargenXml(settings));

    // This call brings other settings than the first, so an overwrite would show in the bytes
    // compared below.
    QVERIFY(!createCommSettings(CommSettings(), path, &error));
    QCOMPARE(error, QStringLiteral("Cannot create file \"%1\". The file already exists.")
                        .arg(QDir::toNativeSeparators(path)));
    QCOMPARE(readAll(path), pargenXml(settings));

#ifdef Q_OS_UNIX
    const QString cut = dir.filePath(QStringLiteral("cut.xml"));
    bool created = true;
    {
        const FileSizeLimit limit(16);
        created = createCommSettings(settings, cut, &error);
    }
    QVERIFY(!created);
    QVERIFY2(error.startsWith(QStringLiteral("Cannot create file \"")), qPrintable(error));
    // A leftover partial file would do more than waste space: the next attempt would be refused
    // because the file already exists.
    QVERIFY(!QFile::exists(cut));
#endif
}

void TestCommSettings::describes_data()
{
    QTest::addColumn<QStringList>("values"); // PROFI_ID ... DNET_BAUD
    QTest::addColumn<QStringList>("lines");

    // Baud rates are stored as positions in a list, not as rates: 10 is Auto Baudrate for PROFIBUS
    // and 2 is 500K for DeviceNet.
    QTest::newRow("defaults") << QStringList{"20", "10", "20", "20", "10", "2"}
                              << QStringList{"PROFIBUS: device ID 20, baud rate Auto Baudrate, "
                                             "input bytes 20, output bytes 20",
                                             "DeviceNet: device ID 10, baud rate 500K"};
    QTest::newRow("first entries, low corners")
        << QStringList{"1", "0", "0", "0", "0", "0"}
        << QStringList{"PROFIBUS: device ID 1, baud rate 9600, input bytes 0, output bytes 0",
                       "DeviceNet: device ID 0, baud rate 125K"};
    // Values out of range are described, not refused. Positions 11 and 3 come right after the
    // valid 10 and 2, and 245 and 64 are one above their limits.
    QTest::newRow("outside the dialog's ranges")
        << QStringList{"0", "11", "245", "255", "64", "3"}
        << QStringList{"PROFIBUS: device ID 0 (outside 1 to 125), baud rate position 11 (not in "
                       "the list), input bytes 245 (outside 0 to 244), output bytes 255 "
                       "(outside 0 to 244)",
                       "DeviceNet: device ID 64 (outside 0 to 63), baud rate position 3 (not in "
                       "the list)"};
    // $7D is 7 * 16 + 13 = 125 and so lies within the range. A position of -1 means nothing is
    // selected, which is worded differently from a position missing in the list, and x is quoted
    // as typed.
    QTest::newRow("no entries, typed forms")
        << QStringList{"$7D", "-1", " 7", "x", "63", "-1"}
        << QStringList{"PROFIBUS: device ID 125, baud rate not selected, input bytes 7, output "
                       "bytes \"x\" (not a number)",
                       "DeviceNet: device ID 63, baud rate not selected"};
}

void TestCommSettings::describes()
{
    QFETCH(QStringList, values);
    QFETCH(QStringList, lines);
    CommSettings settings;
    // Values are assigned in the order of kCommElements, so the rows above must list them in that
    // order, with one for each element.
    for (std::size_t i = 0; i < kCommElements.size(); ++i)
        settings.*kCommElements[i].field = values.at(static_cast<qsizetype>(i));
    QCOMPARE(describeCommSettings(settings), lines);
}

void TestCommSettings::rangeMessages_data()
{
    QTest::addColumn<int>("rule"); // position in the order OK checks
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    // The blank at the end of each message is part of the text and is compared too.
    QTest::addColumn<QString>("message"); // the dialog's fixed text

    QTest::newRow("PROFIBUS ID") << 0 << 1 << 125
                                 << "Error!! The PROFIBUS Device ID must be between 1 and 125. ";
    QTest::newRow("PROFIBUS IN") << 1 << 0 << 244
                                 << "Error!! The PROFIBUS Byte IN must be between 0 and 244. ";
    QTest::newRow("PROFIBUS OUT") << 2 << 0 << 244
                                  << "Error!! The PROFIBUS Byte OUT must be between 0 and 244. ";
    QTest::newRow("DeviceNet ID") << 3 << 0 << 63
                                  << "Error!! The DeviceNet Device ID must be between 0 and 63. ";
}

// Each refusal states the range it enforces, in the order OK checks them.
void TestCommSettings::rangeMessages()
{
    QFETCH(int, rule);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(QString, message);
    const CommChoices::RangeRule &checked = CommChoices::kRangeRules.at(std::size_t(rule));
    QCOMPARE(checked.range.min, min);
    QCOMPARE(checked.range.max, max);
    QCOMPARE(CommChoices::outOfRangeMessage(checked), message);
    // Ties the table to the four rows above: a rule added without a row of its own makes this test
    // fail.
    QCOMPARE(CommChoices::kRangeRules.size(), std::size_t(4));
}

QTEST_GUILESS_MAIN(TestCommSettings)
#include "tst_commsettings.moc"
