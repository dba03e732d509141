#pragma once

#include <QString>

#include <cstdint>

// How the programs write device addresses, words and bytes in their reasons, logs, records
// and files: upper-case hexadecimal, zero-padded.
namespace HexText
{

constexpr int kAddressDigits = 6; // "0x004000"
constexpr int kWordDigits = 8;    // "0x5AA55AA5"
constexpr int kByteDigits = 2;    // "5A"

// "0x" and value in upper-case hexadecimal, zero-padded to digits.
QString hex(qint64 value, int digits);
// A device address: "0x004000".
QString address(std::uint32_t address);
// A 32-bit word: "0x5AA55AA5".
QString word(std::uint32_t word);
// Two upper-case hexadecimal digits, no prefix: "5A" (value 0 to 255).
QString byte(int value);
// value's digits alone, upper-case, zero-padded to digits: digits(0xAB, 4) "00AB".
QString digits(qint64 value, int digits);

} // namespace HexText
