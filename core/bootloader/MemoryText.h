#pragma once

#include "bootloader/FrameProtocol.h"

#include <QString>

#include <cstdint>

// How the updater writes device addresses, words, bytes and regions in its reasons, its log
// and a backup's manifest: one home for all of them.
namespace MemoryText
{

constexpr int kAddressDigits = 6; // "0x004000"
constexpr int kWordDigits = 8;    // "0x5AA55AA5"
constexpr int kByteDigits = 2;    // "5A"

// "0x" and value in upper-case hexadecimal, zero-padded to digits.
QString hex(qint64 value, int digits);
// A device address: hex(address, kAddressDigits).
QString address(std::uint32_t address);
// Two upper-case hexadecimal digits, no prefix.
QString byte(int value);

// The region by index (BootLoader::Region); an unknown index gives the firmware region.
FrameProtocol::RegionSpan regionSpan(std::uint8_t region);
// "firmware" or "project".
QString regionName(std::uint8_t region);

} // namespace MemoryText
