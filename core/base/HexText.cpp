#include "base/HexText.h"

namespace HexText
{
namespace
{
constexpr int kHexBase = 16;
} // namespace

QString digits(qint64 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, kHexBase, QLatin1Char('0')).toUpper();
}

QString hex(qint64 value, int digits)
{
    return QStringLiteral("0x") + HexText::digits(value, digits);
}

QString address(std::uint32_t address)
{
    return hex(address, kAddressDigits);
}

QString word(std::uint32_t word)
{
    return hex(word, kWordDigits);
}

QString byte(int value)
{
    return digits(value, kByteDigits);
}

} // namespace HexText
