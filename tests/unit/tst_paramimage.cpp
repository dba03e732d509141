/*
 * Checks the way of the communication settings from a project's pargen.xml into the parameter
 * image and back out of a device's bytes. BuildParamImage turns the document into an image in
 * memory, WriteParamImage stores that image as bin/bank.bin, and DecodeParamImage reads bytes into
 * a CommSettings. The image is a four-byte header, followed by one byte for each of six settings
 * if there is a document. The tests share only the paths that init sets anew, so none depends on
 * the files of another.
 */
#include "TestFiles.h"
#include "project/CommChoices.h"
#include "project/CommSettings.h"
#include "project/ParamImage.h"

#include "FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// ImageLength decides how much is compared, so an image without settings comes out as 4 bytes and
// stale bytes beyond the length do not count.
QByteArray imageOf(const ParamImage &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.ImageBytes.data()), image.ImageLength);
}

// The texts come in the order of kCommElements, which is therefore the order that the values
// column of decodes_data has to use.
QStringList texts(const CommSettings &settings)
{
    QStringList all;
    for (const CommElement &element : kCommElements)
        all << settings.*element.field;
    return all;
}

} // namespace

class TestParamImage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void builds_data();
    void builds();
    void refuses_data();
    void refuses();
    void shrinksWhenDocumentGoes();
    void writesNothingWithoutBinFolder();
    void failedWriteKeepsOldImage();
    void decodes_data();
    void decodes();
    void roundTripOfEveryDialogValue_data();
    void roundTripOfEveryDialogValue();

private:
    // Owns the project folder on disk: when init replaces the pointer, the former folder is
    // deleted with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_project;
    QString m_bank;
};

// Qt Test calls this before each test and each data row. It makes the bin folder but neither
// pargen.xml nor bank.bin, so a test that needs one of them writes it first.
void TestParamImage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_project = m_dir->filePath(QStringLiteral("Plant2"));
    QVERIFY(QDir().mkpath(m_project + QStringLiteral("/bin")));
    m_bank = m_project + QStringLiteral("/bin/bank.bin");
}

void TestParamImage::builds_data()
{
    QTest::addColumn<QByteArray>("xml"); // empty: no pargen.xml
    QTest::addColumn<QByteArray>("expected");

    // After the header each number is one byte: 20, 10, 20, 20, 10, 2 become 14 0A 14 14 0A 02.
    QTest::newRow("defaults") << pargenDocument({"20", "10", "20", "20", "10", "2"})
                              << QByteArray::fromHex("04000000140A14140A02");
    QTest::newRow("no document") << QByteArray() << QByteArray::fromHex("04000000");
    // A number outside a byte is cut, not refused: 300 is 256 + 44 and leaves 2C, -1 leaves FF and
    // -256 leaves 00.
    QTest::newRow("low eight bits") << pargenDocument({"300", "-1", "$14", "0x7a", " +9", "-256"})
                                    << QByteArray::fromHex("040000002CFF147A0900");
    QTest::newRow("typed forms") << pargenDocument({"007", "X0A", "00", "244", "63", "$FF"})
                                 << QByteArray::fromHex("04000000070A00F43FFF");
    // The image has its own fixed order, whatever the document's, and the first of two equal
    // elements counts: PROFI_ID is 5 and not 6, DNET_BAUD is 1 and not 0. The attribute and the
    // unknown element X are passed over.
    QTest::newRow("first of two, any order")
        << QByteArray("<Par_Gen a=\"1\"><DNET_BAUD>1</DNET_BAUD><PROFI_ID>5</PROFI_ID>"
                      "<PROFI_ID>6</PROFI_ID><PROFI_BAUD>10</PROFI_BAUD><X/>"
                      "<PROFI_NB_IN>1</PROFI_NB_IN><PROFI_NB_OUT>2</PROFI_NB_OUT>"
                      "<DNET_DEV_ID>3</DNET_DEV_ID><DNET_BAUD>0</DNET_BAUD></Par_Gen>")
        << QByteArray::fromHex("04000000050A01020301");
}

void TestParamImage::builds()
{
    QFETCH(QByteArray, xml);
    QFETCH(QByteArray, expected);
    if (!xml.isEmpty())
        QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"), xml));
    // The old content is longer than the 10 bytes of the longest image expected here, so a write
    // that did not cut the file would leave a tail and fail the last comparison.
    QVERIFY(writeFile(m_bank, "an older and longer image"));

    ParamImage image;
    QString error;
    QVERIFY2(BuildParamImage(image, m_project, &error), qPrintable(error));
    QCOMPARE(imageOf(image), expected);
    QVERIFY2(WriteParamImage(image, m_project, &error), qPrintable(error));
    QCOMPARE(readAll(m_bank), expected);
}

void TestParamImage::refuses_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("message");

    QTest::newRow("not an integer") << pargenDocument({"20", "10", "7a", "20", "10", "2"})
                                    << "'7a' is not a valid integer value";
    // An element that is there but empty fails as a number; one that is absent gets a message of
    // its own, as in the row "element missing".
    QTest::newRow("empty element")
        << pargenDocument({"20", "10", "20", "", "10", "2"}) << "'' is not a valid integer value";
    // 4294967296 is 2 to the power of 32. Cutting to eight bits comes after the conversion to 32
    // bits, so this is refused while 300 in builds_data is taken.
    QTest::newRow("too large") << pargenDocument({"20", "10", "20", "20", "10", "4294967296"})
                               << "'4294967296' is not a valid integer value";
    QTest::newRow("element missing") << pargenDocument({"20", "10", "20", "20", "10"})
                                     << "Error!! The element DNET_BAUD is missing in \"%1\".";
    // The declaration itself counts as the first node, so the document is refused although all six
    // elements in it are good.
    QTest::newRow("XML declaration first")
        << "<?xml version=\"1.0\"?>" + pargenDocument({"20", "10", "20", "20", "10", "2"})
        << "Error!! The first top-level node of \"%1\" is not the element Par_Gen (found an XML "
           "declaration).";
    QTest::newRow("not well-formed")
        << QByteArray("<Par_Gen>") << "Error!! \"%1\" is not well-formed XML: ";
    QTest::newRow("document type")
        << "<!DOCTYPE Par_Gen>" + pargenDocument({"20", "10", "20", "20", "10", "2"})
        << "Error!! \"%1\" holds a document type declaration";
}

void TestParamImage::refuses()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, message);
    const QString path = m_project + QStringLiteral("/pargen.xml");
    QVERIFY(writeFile(path, xml));
    ParamImage image;
    QString error;
    QVERIFY(!BuildParamImage(image, m_project, &error));
    // Only the start is compared, because some messages go on with details, such as the XML
    // parser's own words. A row without %1 passes through arg unchanged.
    QVERIFY2(error.startsWith(message.arg(QDir::toNativeSeparators(path))), qPrintable(error));
}

// The same ParamImage serves both builds, so the second has to reset what the first left: the
// length must fall from 4 + 6 = 10 bytes to 4.
void TestParamImage::shrinksWhenDocumentGoes()
{
    const QString path = m_project + QStringLiteral("/pargen.xml");
    QVERIFY(writeFile(path, pargenDocument({"20", "10", "20", "20", "10", "2"})));
    ParamImage image;
    QString error;
    QVERIFY(BuildParamImage(image, m_project, &error));
    QVERIFY(WriteParamImage(image, m_project, &error));
    QCOMPARE(readAll(m_bank).size(), 10);

    QVERIFY(QFile::remove(path));
    QVERIFY(QDir(m_project).mkdir(QStringLiteral("pargen.xml"))); // a folder does not count
    QVERIFY(BuildParamImage(image, m_project, &error));
    QVERIFY(WriteParamImage(image, m_project, &error));
    QCOMPARE(readAll(m_bank), QByteArray::fromHex("04000000"));
}

void TestParamImage::writesNothingWithoutBinFolder()
{
    QVERIFY(QDir(m_project + QStringLiteral("/bin")).removeRecursively());
    ParamImage image;
    QString error;
    QVERIFY(BuildParamImage(image, m_project, &error));
    // Silent: no old image can be there, and the updater reports the missing file.
    QVERIFY(WriteParamImage(image, m_project, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(!QFileInfo::exists(m_project + QStringLiteral("/bin")));
    // The project folder must stay quite empty: the write may neither create bin nor leave a
    // temporary file next to it.
    QCOMPARE(QDir(m_project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestParamImage::failedWriteKeepsOldImage()
{
#ifdef Q_OS_UNIX
    QVERIFY(writeFile(m_project + QStringLiteral("/pargen.xml"),
                      pargenDocument({"20", "10", "20", "20", "10", "2"})));
    QVERIFY(writeFile(m_bank, QByteArray::fromHex("04000000")));
    ParamImage image;
    QString error;
    QVERIFY(BuildParamImage(image, m_project, &error));
    {
        // The limit of 5 lies between the old image's 4 bytes and the 10 bytes of the new one, so
        // the new image cannot be written in full. The inner block ends the limit's life before
        // the checks that follow.
        const FileSizeLimit limit(5);
        QVERIFY(!WriteParamImage(image, m_project, &error));
    }
    // The failure is reported, naming the file, so the update can stop.
    QVERIFY2(
        error.startsWith(
            QStringLiteral("Cannot create file \"%1\". ").arg(QDir::toNativeSeparators(m_bank))),
        qPrintable(error));
    QCOMPARE(readAll(m_bank), QByteArray::fromHex("04000000"));
    // No partial or temporary file may stay behind in bin after the failure.
    QCOMPARE(QDir(m_project + QStringLiteral("/bin")).entryList(QDir::Files),
             QStringList{QStringLiteral("bank.bin")});
#else
    QSKIP("needs a file size limit");
#endif
}

void TestParamImage::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");   // from the start of the device's project region
    QTest::addColumn<QStringList>("values"); // PROFI_ID ... DNET_BAUD; empty: refused
    QTest::addColumn<QString>("error");

    // 10 image bytes and 118 zeros make a block of 128 bytes, the size that the round trip below
    // also uses.
    const QByteArray zeros(118, '\0');
    QTest::newRow("defaults, padded block") << QByteArray::fromHex("04000000140A14140A02") + zeros
                                            << QStringList{"20", "10", "20", "20", "10", "2"} << "";
    QTest::newRow("dialog's low corners") << QByteArray::fromHex("04000000010000000000") + zeros
                                          << QStringList{"1", "0", "0", "0", "0", "0"} << "";
    QTest::newRow("dialog's high corners")
        << QByteArray::fromHex("040000007D0AF4F43F02") + zeros
        << QStringList{"125", "10", "244", "244", "63", "2"} << "";
    QTest::newRow("no entry in either list")
        << QByteArray::fromHex("0400000014FF14140AFF")
        << QStringList{"20", "-1", "20", "20", "10", "-1"} << "";
    // What FF means depends on its place: for the two baud rates, the second and the sixth value,
    // it is -1, no list entry; for the other four it is the number 255. The row also shows that 10
    // bytes are enough without padding.
    QTest::newRow("255 outside the lists is a byte")
        << QByteArray::fromHex("04000000FFFFFFFFFFFF")
        << QStringList{"255", "-1", "255", "255", "255", "-1"} << "";
    // This block differs from "dialog's low corners" in the PROFI_ID byte alone, 00 instead of 01.
    // Six zero values are taken as the padding of an image that ends after its header.
    QTest::newRow("4-byte image, padded with zeros")
        << QByteArray::fromHex("04000000") + QByteArray(124, '\0') << QStringList()
        << "the device's parameter image holds no communication settings";
    QTest::newRow("erased region") << QByteArray(128, '\xFF') << QStringList()
                                   << "the device holds no parameter image (header word "
                                      "0xFFFFFFFF)";
    QTest::newRow("wrong header") << QByteArray::fromHex("0A000000140A14140A02") << QStringList()
                                  << "the device holds no parameter image (header word "
                                     "0x0000000A)";
    QTest::newRow("header word is little-endian")
        << QByteArray::fromHex("00000004140A14140A02") << QStringList()
        << "the device holds no parameter image (header word 0x04000000)";
    // A good header is not enough: the header's 4 bytes and the 6 values must all be there.
    QTest::newRow("short reply") << QByteArray::fromHex("04000000140A14") << QStringList()
                                 << "only 7 bytes of the device's parameter image came (10 "
                                    "expected)";
}

void TestParamImage::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, values);
    QFETCH(QString, error);
    CommSettings settings;
    QString why;
    // An empty error column stands for success, and then the message has to stay empty too. The
    // settings are compared in that case only.
    QCOMPARE(DecodeParamImage(bytes, &settings, &why), error.isEmpty());
    QCOMPARE(why, error);
    if (error.isEmpty())
        QCOMPARE(texts(settings), values);
}

void TestParamImage::roundTripOfEveryDialogValue_data()
{
    QTest::addColumn<int>("element"); // index in kCommElements
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    using namespace CommChoices;
    // A baud rate is stored as its position in the list, so a list of n entries ends at n - 1.
    // Starting at kNoEntry covers the case of no choice as well.
    const auto positions = [](const QStringList &list) { return int(list.size()) - 1; };
    // The numbers 0 to 5 must follow the order of kCommElements; otherwise one setting would be
    // run through the range of another.
    QTest::newRow("PROFI_ID") << 0 << kProfibusId.min << kProfibusId.max;
    QTest::newRow("PROFI_BAUD") << 1 << kNoEntry << positions(kProfibusBaudRates);
    QTest::newRow("PROFI_NB_IN") << 2 << kProfibusBytes.min << kProfibusBytes.max;
    QTest::newRow("PROFI_NB_OUT") << 3 << kProfibusBytes.min << kProfibusBytes.max;
    QTest::newRow("DNET_DEV_ID") << 4 << kDeviceNetId.min << kDeviceNetId.max;
    QTest::newRow("DNET_BAUD") << 5 << kNoEntry << positions(kDeviceNetBaudRates);
}

// What the dialog saves, built into the image the device gets and decoded again, gives the
// same six numbers: every value of one setting, the others at the defaults.
void TestParamImage::roundTripOfEveryDialogValue()
{
    QFETCH(int, element);
    QFETCH(int, first);
    QFETCH(int, last);
    const QString pargen = m_project + QStringLiteral("/pargen.xml");
    for (int value = first; value <= last; ++value) {
        CommSettings saved;
        saved.*kCommElements[element].field = QString::number(value);
        QString error;
        // Each pass saves over the same pargen.xml, so the image built next has to come from this
        // pass's value.
        QVERIFY2(saveCommSettings(saved, pargen, &error), qPrintable(error));
        ParamImage image;
        QVERIFY2(BuildParamImage(image, m_project, &error), qPrintable(error));
        // The device holds a whole block: the image, then zeros.
        QByteArray block = imageOf(image);
        // An image with six settings has 10 bytes, which leaves 118 zeros to add; the image must
        // not be longer than 128 bytes, or the count would be negative.
        block.append(QByteArray(128 - block.size(), '\0'));
        CommSettings decoded;
        // The loop is a single data row to Qt Test, so the message names the value at which it
        // stopped.
        QVERIFY2(DecodeParamImage(block, &decoded, &error),
                 qPrintable(QStringLiteral("%1: %2").arg(value).arg(error)));
        QCOMPARE(texts(decoded), texts(saved));
    }
}

QTEST_GUILESS_MAIN(TestParamImage)
#include "tst_paramimage.moc"
