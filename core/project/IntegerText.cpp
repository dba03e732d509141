/*
 * Turns a text into a signed 32-bit number in one pass from left to right: blanks, sign, base
 * prefix, digits. readIntegerText wraps that parse for callers that want a bool and a ready
 * message, and both of its output pointers may be null. Nothing is kept between calls.
 */
#include "project/IntegerText.h"

#include <limits>

namespace
{

constexpr int kDecimalBase = 10;
constexpr int kHexBase = 16;

int digitValue(QChar c, int base)
{
    // Comparing code units with ASCII ranges makes digits of other scripts yield -1, which ends
    // the parse as invalid.
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == kHexBase && u >= u'a' && u <= u'f')
        return u - u'a' + kDecimalBase;
    if (base == kHexBase && u >= u'A' && u <= u'F')
        return u - u'A' + kDecimalBase;
    return -1;
}

} // namespace

std::optional<std::int32_t> parseIntegerText(const QString &text)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && text.at(i) == QLatin1Char(' '))
        ++i;

    bool negative = false;
    if (i < size && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }

    int base = kDecimalBase;
    if (i < size && (text.at(i) == QLatin1Char('$') || text.at(i) == QLatin1Char('x') ||
                     text.at(i) == QLatin1Char('X'))) {
        base = kHexBase;
        ++i;
    } else if (i + 1 < size && text.at(i) == QLatin1Char('0') &&
               (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        // Both characters are skipped, so "0x" alone leaves no digits and is refused, while a
        // plain "0" stays decimal.
        base = kHexBase;
        i += 2;
    }

    if (i == size)
        return std::nullopt; // no digits at all
    // The magnitude may reach 2^31 for a negative value; anything larger is refused as soon
    // as it appears, so a long run of digits cannot overflow.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (; i < size; ++i) {
        const int digit = digitValue(text.at(i), base);
        if (digit < 0)
            return std::nullopt;
        // The check below keeps magnitude at or under 2^31 between rounds, so this product always
        // fits 64 bits. "$FF" gives 15, then 15 * 16 + 15 = 255.
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    // Negating in 64 bits lets 2^31 become -2^31 before the narrowing.
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

QString invalidIntegerMessage(const QString &text)
{
    QString shown = text;
    if (shown.size() > kMaxQuotedTextLength) {
        qsizetype keep = kMaxQuotedTextLength;
        if (shown.at(keep - 1).isHighSurrogate())
            --keep; // never cut a character in half
        shown = shown.left(keep) + QStringLiteral("...");
    }
    return QStringLiteral("'%1' is not a valid integer value").arg(shown);
}

bool readIntegerText(const QString &text, std::int32_t *value, QString *error)
{
    const std::optional<std::int32_t> parsed = parseIntegerText(text);
    if (!parsed) {
        if (error)
            *error = invalidIntegerMessage(text);
        return false;
    }
    // On failure *value keeps what it held.
    if (value)
        *value = *parsed;
    return true;
}
