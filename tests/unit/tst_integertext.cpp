/*
 * Checks the conversion of text to a signed 32-bit number in two layers: parseIntegerText, which
 * gives an empty optional for refused text, and readIntegerText, which reports through its return
 * value, an output number and a message. Qt Test runs each test slot once for every row that the
 * slot of the same name with _data has filled in. As the rows show, accepted text is leading
 * blanks, an optional sign, an optional hex prefix and then digits up to the very end.
 */
#include "project/IntegerText.h"

#include <QtTest>

#include <optional>

// Test columns travel in a QVariant, which needs the optional declared as a metatype, at global
// scope and before its first use.
Q_DECLARE_METATYPE(std::optional<std::int32_t>)

class TestIntegerText : public QObject
{
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void readerError_data();
    void readerError();
};

void TestIntegerText::parses_data()
{
    using Value = std::optional<std::int32_t>;
    QTest::addColumn<QString>("text");
    QTest::addColumn<Value>("expected");
    const Value none;

    QTest::newRow("decimal") << "20" << Value(20);
    QTest::newRow("leading zero") << "020" << Value(20);
    QTest::newRow("many leading zeros") << "000000000000000000000020" << Value(20);
    QTest::newRow("leading blanks") << "   7" << Value(7);
    QTest::newRow("plus") << "+5" << Value(5);
    QTest::newRow("minus") << "-1" << Value(-1);
    QTest::newRow("blanks then sign") << "  -12" << Value(-12);
    QTest::newRow("dollar hex") << "$14" << Value(20);
    QTest::newRow("x hex") << "x1f" << Value(31);
    QTest::newRow("X hex") << "XFF" << Value(255);
    QTest::newRow("0x hex") << "0x7a" << Value(122);
    QTest::newRow("0X hex") << "0X7A" << Value(122);
    QTest::newRow("signed hex") << "-$10" << Value(-16);
    QTest::newRow("blank sign hex") << " +0x10" << Value(16);
    QTest::newRow("zero") << "0" << Value(0);
    QTest::newRow("largest") << "2147483647" << Value(2147483647);
    // The literal 2147483648 alone does not fit an int, so the smallest value is written as a
    // subtraction.
    QTest::newRow("smallest") << "-2147483648" << Value(-2147483647 - 1);
    QTest::newRow("largest hex") << "$7FFFFFFF" << Value(2147483647);
    QTest::newRow("smallest hex") << "-$80000000" << Value(-2147483647 - 1);

    QTest::newRow("empty") << "" << none;
    QTest::newRow("blanks only") << "   " << none;
    QTest::newRow("sign only") << "-" << none;
    QTest::newRow("prefix only") << "$" << none;
    QTest::newRow("0x only") << "0x" << none;
    QTest::newRow("sign and prefix only") << "-0X" << none;
    QTest::newRow("hex digits without prefix") << "7a" << none;
    QTest::newRow("letters") << "abc" << none;
    QTest::newRow("trailing blank") << "20 " << none;
    QTest::newRow("trailing letter") << "20h" << none;
    QTest::newRow("blank after sign") << "- 5" << none;
    QTest::newRow("two signs") << "--5" << none;
    QTest::newRow("two prefixes") << "$0x5" << none;
    // Of all white space, the plain blank alone may lead; skipping by QChar::isSpace or trimmed
    // would break this row and the next two.
    QTest::newRow("leading tab") << "\t5" << none;
    QTest::newRow("leading newline") << "\n5" << none;
    QTest::newRow("leading no-break space") << QStringLiteral("\u00A05") << none;
    QTest::newRow("decimal point") << "1.0" << none;
    QTest::newRow("one past largest") << "2147483648" << none;
    QTest::newRow("one below smallest") << "-2147483649" << none;
    QTest::newRow("hex one past largest") << "$80000000" << none;
    // Hex digits are a magnitude and not a bit pattern: $FFFFFFFF is 4294967295 and out of range,
    // not -1.
    QTest::newRow("all ones hex") << "$FFFFFFFF" << none;
    QTest::newRow("very long number") << QString(400, QLatin1Char('9')) << none;
    // Unicode counts these characters as digits, and so does QChar::isDigit; the parser has to
    // insist on ASCII.
    QTest::newRow("fullwidth digits") << QStringLiteral("\uFF12\uFF10") << none;
    QTest::newRow("arabic-indic digit") << QStringLiteral("\u0663") << none;
    // The literal is split because \0 followed by 0 would be read as one octal escape; the length
    // 3 keeps the text from ending at the NUL.
    QTest::newRow("embedded nul") << QString::fromLatin1("2\0"
                                                         "0",
                                                         3)
                                  << none;
    QTest::newRow("hex letter past f") << "$1g" << none;
}

void TestIntegerText::parses()
{
    QFETCH(QString, text);
    QFETCH(std::optional<std::int32_t>, expected);
    QCOMPARE(parseIntegerText(text), expected);
}

void TestIntegerText::readerError_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("letters") << "7a"
                             << "'7a' is not a valid integer value";
    QTest::newRow("empty") << ""
                           << "'' is not a valid integer value";
    QTest::newRow("percent sign kept") << "%1"
                                       << "'%1' is not a valid integer value";
    QTest::newRow("long text cut short") << QString(10 * 1024 * 1024, QLatin1Char('A'))
                                         << "'" + QString(kMaxQuotedTextLength, QLatin1Char('A')) +
                                                "...' is not a valid integer value";
}

void TestIntegerText::readerError()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    // The marker 42 shows that a failed read leaves the output number untouched.
    std::int32_t value = 42;
    QString error;
    QVERIFY(!readIntegerText(text, &value, &error));
    QCOMPARE(error, message);
    QCOMPARE(value, 42);

    QVERIFY(readIntegerText(QStringLiteral(" $14"), &value, &error));
    QCOMPARE(value, 20);
}

QTEST_GUILESS_MAIN(TestIntegerText)
#include "tst_integertext.moc"
