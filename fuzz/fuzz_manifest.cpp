// A backup's manifest.json as a restore reads it: any bytes, from a damaged or hand-edited
// backup. The parser must answer yes or no with a reason, never crash or hang, and what it
// accepts must survive a write and a second read unchanged.
#include "backup/BackupManifest.h"
// Built into this target as well, so the fuzzer sees its branches even when the core
// library was compiled without coverage instrumentation.
#include "BackupManifest.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    BackupManifest manifest;
    QString error;
    if (!BackupManifest::fromJson(json, &manifest, &error)) {
        if (error.isEmpty())
            std::abort(); // a refusal always says why
        return 0;
    }
    BackupManifest again;
    if (!BackupManifest::fromJson(manifest.toJson(), &again, &error))
        std::abort();
    if (again.regions.size() != manifest.regions.size() ||
        again.protectionWord != manifest.protectionWord || again.port != manifest.port)
        std::abort();
    for (std::size_t i = 0; i < again.regions.size(); ++i) {
        const BackupManifest::Region &a = manifest.regions[i];
        const BackupManifest::Region &b = again.regions[i];
        if (a.name != b.name || a.file != b.file || a.firstAddress != b.firstAddress ||
            a.size != b.size || a.sha256 != b.sha256)
            std::abort();
    }
    return 0;
}
