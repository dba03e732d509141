#include "base/MemoryMap.h"

namespace MemoryMap
{

QString regionName(std::uint8_t region)
{
    return region == FirmwareRegion ? QStringLiteral("firmware") : QStringLiteral("project");
}

} // namespace MemoryMap
