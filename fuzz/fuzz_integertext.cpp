// Fuzzes the integer text rule against a second, regular-expression reading of the same rule.
#include "project/IntegerText.h"

#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace
{

// Checks the form first, then the size as an unsigned 64-bit magnitude, and applies the sign last.
// "-$80000000" gives 2147483648, exactly the negative limit, and so -2147483648; without the minus
// it is refused.
std::optional<std::int32_t> referenceReading(const QString &text)
{
    // Spaces may only lead. \z is the very end of the text, where $ would also accept a final line
    // break.
    static const QRegularExpression rule(
        QStringLiteral("\\A *([+-]?)(?:(?:\\$|x|X|0x|0X)([0-9A-Fa-f]+)|([0-9]+))\\z"));
    const QRegularExpressionMatch match = rule.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const bool hex = match.capturedLength(2) > 0;
    bool ok = false;
    const qulonglong magnitude =
        (hex ? match.captured(2) : match.captured(3)).toULongLong(&ok, hex ? 16 : 10);
    if (!ok)
        return std::nullopt; // beyond 64 bits
    const bool negative = match.captured(1) == QLatin1String("-");
    const qulonglong limit = negative ? qulonglong(std::numeric_limits<std::int32_t>::max()) + 1
                                      : qulonglong(std::numeric_limits<std::int32_t>::max());
    if (magnitude > limit)
        return std::nullopt;
    // Negated in 64 bits, because 2147483648 doesn't fit in 32.
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<std::int32_t> value = parseIntegerText(text);
    if (value != referenceReading(text))
        __builtin_trap();
    // An accepted value, written in plain decimal, must read back as itself.
    if (value && parseIntegerText(QString::number(*value)) != value)
        __builtin_trap();

    // The variant with an error text must accept and refuse the same inputs, and word each refusal
    // alike.
    QString error;
    std::int32_t read = 0;
    if (readIntegerText(text, &read, &error) != value.has_value())
        __builtin_trap();
    if (!value && !error.endsWith(QLatin1String("' is not a valid integer value")))
        __builtin_trap();
    return 0;
}
