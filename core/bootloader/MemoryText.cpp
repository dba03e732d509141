#include "bootloader/MemoryText.h"

#include "bootloader/BootWorker.h"

namespace MemoryText
{

QString hex(qint64 value, int digits)
{
    // Only the digits go through toUpper, so the prefix keeps its small x.
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString address(std::uint32_t address)
{
    return hex(address, kAddressDigits);
}

QString byte(int value)
{
    // The width is a minimum: 0x1FF would give three digits.
    return QStringLiteral("%1").arg(value, kByteDigits, 16, QLatin1Char('0')).toUpper();
}

FrameProtocol::RegionSpan regionSpan(std::uint8_t region)
{
    return FrameProtocol::kRegions[region < FrameProtocol::kRegionCount ? region : 0];
}

QString regionName(std::uint8_t region)
{
    return region == BootLoader::FirmwareRegion ? QStringLiteral("firmware")
                                                : QStringLiteral("project");
}

} // namespace MemoryText
