#include "backup/Backup.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "bootloader/BootWorker.h"
#include "platform/Paths.h"
#include "platform/SaveFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>
#include <utility>

const std::vector<std::uint8_t> &Backup::regions()
{
    static const std::vector<std::uint8_t> all{BootLoader::FirmwareRegion,
                                               BootLoader::ProjectRegion};
    return all;
}

// Any index other than the firmware region gets the project file name.
QString Backup::fileName(std::uint8_t region)
{
    return region == BootLoader::FirmwareRegion ? kFirmwareFileName : kProjectFileName;
}

QString Backup::regionName(std::uint8_t region)
{
    return MemoryMap::regionName(region);
}

Backup::Backup(QString folder) : m_folder(std::move(folder)) {}

Backup::~Backup()
{
    discard();
}

QString Backup::path(const QString &name) const
{
    return QDir(m_folder).filePath(name);
}

// A folder that already exists is accepted as it is and not recorded, so discard() leaves it in
// place.
bool Backup::create(QString *error)
{
    const QFileInfo info(m_folder);
    if (info.isDir())
        return true;
    if (info.exists()) {
        if (error)
            *error = QStringLiteral("Cannot make the backup folder %1: it is a file.")
                         .arg(nativePath(m_folder));
        return false;
    }
    // The missing levels, outermost first; each one made here is removed again by discard().
    QStringList missing;
    QString level = QDir::cleanPath(info.absoluteFilePath());
    // Climbs to the first level that exists. With only /a present, /a/b/c gives the list /a/b,
    // /a/b/c.
    while (!QFileInfo::exists(level)) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).path();
        // A root is its own parent; without this break a root that does not exist would keep the
        // loop running forever.
        if (parent == level)
            break;
        level = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        std::error_code code;
        // Returns false without an error code when the directory is already there, which tells a
        // folder made by someone else from a real failure.
        const bool made =
            std::filesystem::create_directory(std::filesystem::path(folder.toStdU16String()), code);
        if (code) {
            if (error)
                *error = QStringLiteral("Cannot make the backup folder %1: %2.")
                             .arg(nativePath(m_folder), QString::fromLocal8Bit(code.message()));
            // Takes back the outer levels that were already made before this one failed.
            discard();
            return false;
        }
        if (made) // else another run made it a moment ago: not ours to remove
            m_madeFolders.append(folder);
    }
    return true;
}

// Claims the file name by creating an empty file, which is closed again on return. A second
// reserve() of the same region fails, because its file then exists.
bool Backup::reserve(std::uint8_t region, QString *filePath, QString *error)
{
    const QString name = path(fileName(region));
    QFile file(name);
    // NewOnly: a file that another run made a moment ago is never taken over.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (error)
            *error = QFileInfo::exists(name)
                         ? QStringLiteral("%1 already exists (another backup into the same "
                                          "folder?); it is not replaced.")
                               .arg(nativePath(name))
                         : QStringLiteral("Cannot create %1: %2")
                               .arg(nativePath(name), file.errorString());
        return false;
    }
    // Recorded only after the file was created here, so discard() cannot delete a file that was
    // there before.
    m_made.append(name);
    m_reserved.push_back(region);
    *filePath = name;
    return true;
}

bool Backup::store(std::uint8_t region, const QByteArray &bytes, QString *error)
{
    const QString filePath = path(fileName(region));
    if (!m_made.contains(filePath)) {
        if (error)
            *error =
                QStringLiteral("%1 was not reserved by this backup.").arg(nativePath(filePath));
        return false;
    }
    // Checked to the close: a full disk is this file's reason, never the device's.
    QString reason;
    if (writeNewFile(filePath, bytes, NewFileMode::Reserved, &reason) != NewFileResult::Written) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(nativePath(filePath), reason);
        return false;
    }
    m_stored[region] = bytes;
    return true;
}

bool Backup::commit(const BackupManifest &about, QString *error)
{
    BackupManifest manifest = about;
    manifest.regions.clear();
    for (const std::uint8_t index : m_reserved) {
        const MemoryMap::RegionSpan device = MemoryMap::regionSpan(index);
        const QString filePath = path(fileName(index));
        QByteArray bytes;
        if (const auto stored = m_stored.find(index); stored != m_stored.end()) {
            bytes = stored->second;
        } else {
            QFile file(filePath);
            if (!file.open(QIODevice::ReadOnly)) {
                if (error)
                    *error = QStringLiteral("Cannot read %1: %2")
                                 .arg(nativePath(filePath), file.errorString());
                return false;
            }
            bytes = file.read(static_cast<qint64>(device.size()) + 1);
        }
        const qint64 size = bytes.size();
        if (size != device.size()) {
            if (error)
                *error = QStringLiteral("%1 holds %2 of the %3 bytes of the %4 region.")
                             .arg(nativePath(filePath))
                             .arg(size)
                             .arg(device.size())
                             .arg(regionName(index));
            return false;
        }
        BackupManifest::Region region;
        region.name = regionName(index);
        region.file = fileName(index);
        region.firstAddress = device.first;
        region.size = size;
        region.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        manifest.regions.push_back(region);
    }

    const QString manifestPath = path(kManifestName);
    QString reason;
    const NewFileResult written =
        writeNewFile(manifestPath, manifest.toJson(), NewFileMode::Exclusive, &reason);
    if (written != NewFileResult::NotCreated)
        m_made.append(manifestPath);
    if (written != NewFileResult::Written) {
        if (error)
            *error = (written == NewFileResult::NotCreated ? QStringLiteral("Cannot create %1: %2")
                                                           : QStringLiteral("Cannot write %1: %2"))
                         .arg(nativePath(manifestPath), reason);
        return false;
    }
    m_manifest = std::move(manifest);
    m_committed = true;
    return true;
}

void Backup::discard()
{
    if (m_committed)
        return;
    // Files go before folders, because rmdir() removes only empty directories.
    for (const QString &name : std::as_const(m_made))
        QFile::remove(name);
    // With the lists emptied, a later call finds nothing to do, as when the destructor follows a
    // failed create().
    m_made.clear();
    m_reserved.clear();
    m_stored.clear();
    // The deepest first, each only when nothing else came into it meanwhile.
    while (!m_madeFolders.isEmpty()) {
        // The list runs from outermost to deepest, so the last entry is the deepest. If it cannot
        // be removed, its parents are not empty either and the loop ends.
        if (!QDir().rmdir(m_madeFolders.takeLast()))
            break;
    }
    m_madeFolders.clear();
}
