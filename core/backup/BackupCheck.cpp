#include "backup/BackupCheck.h"

#include "backup/Backup.h"
#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "bootloader/BootWorker.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace
{
// The longest file name of the common file systems (ext4, NTFS), where the system cannot say.
constexpr qsizetype kCommonNameMax = 255;

// The result points into manifest.regions, so it is good only while that manifest lives unchanged.
// With two entries of one name the first counts.
const BackupManifest::Region *findRegion(const BackupManifest &manifest, const QString &name)
{
    for (const BackupManifest::Region &region : manifest.regions) {
        if (region.name == name)
            return &region;
    }
    return nullptr;
}

// The file's whole content, for a small file such as the manifest.
bool readSmallFile(const QString &path, qint64 limit, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(nativePath(path), file.errorString());
        return false;
    }
    *bytes = file.read(limit + 1);
    // One byte more than the limit was asked for: with a limit of 65536, a file of exactly that
    // size passes, while a larger one gives 65537 bytes and is refused without being read whole.
    if (bytes->size() > limit) {
        *error = QStringLiteral("%1 is larger than %2 bytes: it is no manifest")
                     .arg(nativePath(path))
                     .arg(limit);
        return false;
    }
    return true;
}

// The longest file name the file system under folder takes, and a name's length as it counts
// it: bytes of the local encoding on POSIX, UTF-16 units on Windows.
qsizetype longestName(const QString &folder)
{
#ifdef Q_OS_UNIX
    const long longest = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<qsizetype>(longest) : kCommonNameMax;
#else
    Q_UNUSED(folder);
    return kCommonNameMax;
#endif
}

qsizetype nameLength(const QString &name)
{
#ifdef Q_OS_UNIX
    return QFile::encodeName(name).size();
#else
    return name.size();
#endif
}

// True when a new backup can be made at folder: the nearest folder that exists on its path
// takes a new file. The probe file goes again at once; its failure gives the system's cause.
bool canMakeIn(const QString &folder, QString *error)
{
    // A link whose target is missing stands in the way as well: it is not followed.
    const auto present = [](const QString &path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    QString existing = QFileInfo(folder).absoluteFilePath();
    QStringList missing; // the names still to be made, outermost first
    while (!present(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        missing.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    const QFileInfo info(existing);
    if (info.isSymLink() && !info.exists()) {
        if (error)
            *error = QStringLiteral("Cannot make the backup folder %1: %2 is a link to %3, which "
                                    "does not exist. Name another folder.")
                         .arg(nativePath(folder), nativePath(existing),
                              nativePath(info.symLinkTarget()));
        return false;
    }
    const qsizetype longest = longestName(existing);
    for (const QString &name : std::as_const(missing)) {
        const qsizetype length = nameLength(name);
        if (length > longest) {
            if (error)
                *error = QStringLiteral("Cannot make the backup folder %1: the name \"%2\" is "
                                        "too long for the system (%3 characters, at most %4). "
                                        "Name a shorter folder.")
                             .arg(nativePath(folder), name)
                             .arg(length)
                             .arg(longest);
            return false;
        }
    }
    if (!info.isDir()) {
        if (error)
            *error = QStringLiteral("Cannot make the backup folder %1: %2 is a file. Name "
                                    "another folder.")
                         .arg(nativePath(folder), nativePath(existing));
        return false;
    }
    QTemporaryFile probe(QDir(existing).filePath(QStringLiteral(".backup-probe-XXXXXX")));
    if (!probe.open()) {
        if (error)
            *error = QStringLiteral("Cannot make the backup folder %1: %2 (in %3). Name a "
                                    "folder that may be written.")
                         .arg(nativePath(folder), probe.errorString(), nativePath(existing));
        return false;
    }
    return true;
}
} // namespace

namespace BackupCheck
{

bool checkNewFolder(const QString &folder, QString *error)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        if (error)
            *error = QStringLiteral("The backup folder %1 is a file. Name a new folder.")
                         .arg(nativePath(folder));
        return false;
    }
    const QDir dir(folder);
    // A folder that does not exist yet holds no such name, so it passes this check and the loop
    // below.
    if (dir.exists(Backup::kManifestName)) {
        if (error)
            *error = QStringLiteral("%1 already holds a backup (%2); a backup is never "
                                    "overwritten. Name a new folder.")
                         .arg(nativePath(folder), Backup::kManifestName);
        return false;
    }
    // The manifest is written last, so an interrupted backup may have left only these files.
    for (const std::uint8_t region : Backup::regions()) {
        if (dir.exists(Backup::fileName(region))) {
            if (error)
                *error = QStringLiteral("%1 already holds %2 (an incomplete backup, or another "
                                        "file); it is not replaced. Name a new folder.")
                             .arg(nativePath(folder), Backup::fileName(region));
            return false;
        }
    }
    // Comes last because it briefly writes to the disk: a folder refused above is left untouched.
    return canMakeIn(folder, error);
}

bool loadBackup(const QString &folder, LoadedImage *firmware, LoadedImage *project, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why + QStringLiteral(" Nothing was written.");
        return false;
    };
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("The backup folder %1 does not exist.").arg(nativePath(folder)));
    const QString manifestPath = dir.filePath(Backup::kManifestName);
    if (!QFileInfo(manifestPath).isFile())
        return fail(QStringLiteral("%1 holds no %2: it is no backup, or one that did not "
                                   "finish.")
                        .arg(nativePath(folder), Backup::kManifestName));
    QByteArray json;
    QString why;
    BackupManifest manifest;
    if (!readSmallFile(manifestPath, BackupManifest::kMaxBytes, &json, &why) ||
        !BackupManifest::fromJson(json, &manifest, &why))
        return fail(QStringLiteral("The manifest %1 cannot be used: %2.")
                        .arg(nativePath(manifestPath), why));

    for (const std::uint8_t index : Backup::regions()) {
        const QString name = Backup::regionName(index);
        const BackupManifest::Region *region = findRegion(manifest, name);
        const MemoryMap::RegionSpan device = MemoryMap::regionSpan(index);
        if (!region)
            return fail(QStringLiteral("The manifest %1 names no %2 region.")
                            .arg(nativePath(manifestPath), name));
        if (region->file != Backup::fileName(index))
            return fail(
                QStringLiteral("The manifest %1 names %2 for the %3 region, not %4.")
                    .arg(nativePath(manifestPath), region->file, name, Backup::fileName(index)));
        if (region->firstAddress != device.first || region->size != device.size())
            return fail(
                QStringLiteral("The manifest %1 gives the %2 region at %3 with %4 bytes; "
                               "the device's %2 region is %5 with %6 bytes.")
                    .arg(nativePath(manifestPath), name, HexText::address(region->firstAddress))
                    .arg(region->size)
                    .arg(HexText::address(device.first))
                    .arg(device.size()));
        const QString filePath = dir.filePath(region->file);
        if (!QFileInfo(filePath).isFile())
            return fail(QStringLiteral("The backup's %1 is missing: %2.")
                            .arg(region->file, nativePath(filePath)));
        // Read once: these very bytes are hashed here and written to the device later.
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("The backup's %1 cannot be checked: cannot read %2: %3.")
                            .arg(region->file, nativePath(filePath), file.errorString()));
        const QByteArray bytes = file.read(device.size() + 1);
        if (file.error() != QFileDevice::NoError)
            return fail(QStringLiteral("The backup's %1 cannot be checked: cannot read %2: %3.")
                            .arg(region->file, nativePath(filePath), file.errorString()));
        if (bytes.size() != region->size)
            return fail(QStringLiteral("The backup's %1 has %2 bytes, its manifest says %3: the "
                                       "backup is damaged (%4).")
                            .arg(region->file)
                            .arg(bytes.size())
                            .arg(region->size)
                            .arg(nativePath(filePath)));
        if (QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) != region->sha256)
            return fail(QStringLiteral("The backup's %1 does not match the SHA-256 in its "
                                       "manifest: the backup is damaged or was changed (%2).")
                            .arg(region->file, nativePath(filePath)));
        LoadedImage *target = index == BootLoader::FirmwareRegion ? firmware : project;
        if (target)
            *target = LoadedImage{bytes, region->sha256};
    }
    return true;
}

bool checkBackup(const QString &folder, QString *error)
{
    // Without targets both files are still read and hashed in full, so this costs as much as a
    // load.
    return loadBackup(folder, nullptr, nullptr, error);
}

} // namespace BackupCheck
