#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// The gateway's program memory (memory selector 00) as the boot loader, the updater, the
// backups and the simulated gateway see it: one home for its addresses and region names.
namespace MemoryMap
{

constexpr std::uint32_t kMemorySize = 0x40000; // bytes behind the selector
struct RegionSpan {
    std::uint32_t first;
    std::uint32_t last;
    constexpr std::uint32_t size() const { return last - first + 1; }
};
constexpr RegionSpan kFirmwareSpan{0x04000, 0x23FFF}; // 131072 bytes, 1024 blocks of 128
constexpr RegionSpan kProjectSpan{0x24000, 0x27FFF};  // 16384 bytes, 128 blocks of 128
constexpr std::uint32_t kProtectionAddress = 0x3F000; // first four bytes: the word

// The regions by index, as the worker and the backups number them.
enum Region : std::uint8_t {
    FirmwareRegion = 0,
    ProjectRegion = 1,
};
constexpr std::size_t kRegionCount = 2;
constexpr RegionSpan kRegions[kRegionCount] = {kFirmwareSpan, kProjectSpan};

// The region by index; an unknown index gives the firmware region.
constexpr RegionSpan regionSpan(std::uint8_t region)
{
    return kRegions[region < kRegionCount ? region : 0];
}
// "firmware" or "project" (any index but FirmwareRegion).
QString regionName(std::uint8_t region);

} // namespace MemoryMap
