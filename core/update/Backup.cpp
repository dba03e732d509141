/*
 * Makes and checks device backups on disk. Making one runs from create() through reserve() for
 * each region to commit(), which measures and hashes the files and writes the manifest last;
 * m_made and m_madeFolder record what this object created, so that discard() removes nothing else.
 * Checking runs the other way: checkBackup() reads the manifest back through fromJson() and holds
 * it against the device's region table and then against the files. Both ways share the region
 * names, file names, spans and SHA-256 helper, so a change to one of these changes what counts as
 * a valid backup.
 */
#include "Backup.h"

#include "BootWorker.h"
#include "FrameProtocol.h"
#include "Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace
{
constexpr int kAddressDigits = 6;
constexpr int kWordDigits = 8;
// Eight hexadecimal digits hold a full 32-bit word.
constexpr int kHashBytes = 32;
// Files are hashed in pieces of this size, so a region is not held in memory as a whole.
constexpr qint64 kHashChunk = 64 * 1024;
// A manifest is a few hundred bytes; anything much larger is not one.
constexpr qint64 kMaxManifestBytes = 64 * 1024;

// The manifest's keys.
const QString kProgramKey = QStringLiteral("program");
const QString kVersionKey = QStringLiteral("version");
const QString kPortKey = QStringLiteral("port");
const QString kStartedKey = QStringLiteral("started");
const QString kProtectionKey = QStringLiteral("protection_word");
const QString kRegionsKey = QStringLiteral("regions");
const QString kNameKey = QStringLiteral("name");
const QString kFileKey = QStringLiteral("file");
const QString kFirstAddressKey = QStringLiteral("first_address");
const QString kSizeKey = QStringLiteral("size");
const QString kSha256Key = QStringLiteral("sha256");

// Pads with zeros to at least the given digits: 0x4000 with 6 digits becomes "0x004000". Only the
// digits are put in upper case, because fromHex() looks for a small "0x".
QString hex(std::uint32_t value, int digits)
{
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// "0x004000" back to its value; false when it is not that form.
bool fromHex(const QJsonValue &value, std::uint32_t *number)
{
    // A missing value or one that is not a string gives an empty text here, which the prefix test
    // then refuses.
    const QString text = value.toString();
    if (!text.startsWith(QLatin1String("0x")))
        return false;
    bool ok = false;
    const qulonglong parsed = text.mid(2).toULongLong(&ok, 16);
    // The text is parsed as 64 bits so that a value too large for the 32-bit target is refused,
    // not cut: "0x100000000" fails.
    if (!ok || parsed > 0xFFFFFFFFULL)
        return false;
    *number = static_cast<std::uint32_t>(parsed);
    return true;
}

// An index past the table falls back to entry 0, so the array is never read beyond its end.
FrameProtocol::RegionSpan span(std::uint8_t region)
{
    return FrameProtocol::kRegions[region < FrameProtocol::kRegionCount ? region : 0];
}

// The result points into manifest.regions and holds only while that vector lives unchanged. When a
// name occurs twice the first entry counts; null means the manifest does not name the region.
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
    // One byte more than the limit was asked for, so a file of exactly 65536 bytes passes and a
    // larger one shows itself with 65537, without being read to its end.
    if (bytes->size() > limit) {
        *error = QStringLiteral("%1 is larger than %2 bytes: it is no manifest")
                     .arg(nativePath(path))
                     .arg(limit);
        return false;
    }
    return true;
}
} // namespace

// Writes the form that fromJson() reads: addresses and the protection word as "0x" texts, sizes as
// numbers, hashes as hexadecimal digits. A key or format changed here must change there too, or
// existing backups no longer pass checkBackup().
QByteArray BackupManifest::toJson() const
{
    QJsonArray regionArray;
    for (const Region &region : regions) {
        regionArray.append(QJsonObject{
            {kNameKey, region.name},
            {kFileKey, region.file},
            {kFirstAddressKey, hex(region.firstAddress, kAddressDigits)},
            {kSizeKey, region.size},
            {kSha256Key, QString::fromLatin1(region.sha256.toHex())},
        });
    }
    // The local time with its offset, so the manifest says when it was made wherever it is read.
    const QDateTime local = started.toOffsetFromUtc(started.offsetFromUtc());
    const QJsonObject root{
        {kProgramKey, program},
        {kVersionKey, version},
        {kPortKey, port},
        {kStartedKey, local.toString(Qt::ISODateWithMs)},
        {kProtectionKey, hex(protectionWord, kWordDigits)},
        {kRegionsKey, regionArray},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Fills a local manifest and hands it over only at the end, so the caller's one is untouched on
// failure; both pointers may be null. Program, version, port and start time may be missing, since
// checkBackup() does not depend on them. Whether the regions are the right ones for the device is
// not judged here but in checkBackup().
bool BackupManifest::fromJson(const QByteArray &json, BackupManifest *manifest, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull())
        return fail(QStringLiteral("not JSON: %1 at offset %2")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = document.object();
    BackupManifest read;
    read.program = root.value(kProgramKey).toString();
    read.version = root.value(kVersionKey).toString();
    read.port = root.value(kPortKey).toString();
    read.started = QDateTime::fromString(root.value(kStartedKey).toString(), Qt::ISODateWithMs);
    if (!fromHex(root.value(kProtectionKey), &read.protectionWord))
        return fail(
            QStringLiteral("\"%1\" is missing or not a hexadecimal word").arg(kProtectionKey));
    if (!root.value(kRegionsKey).isArray())
        return fail(QStringLiteral("\"%1\" is missing").arg(kRegionsKey));
    for (const QJsonValue &value : root.value(kRegionsKey).toArray()) {
        // An array element that is no object becomes an empty one and is refused below for its
        // missing name.
        const QJsonObject object = value.toObject();
        Region region;
        region.name = object.value(kNameKey).toString();
        region.file = object.value(kFileKey).toString();
        const QByteArray hash = QByteArray::fromHex(object.value(kSha256Key).toString().toLatin1());
        if (region.name.isEmpty() || region.file.isEmpty())
            return fail(QStringLiteral("a region without a name or a file"));
        if (!fromHex(object.value(kFirstAddressKey), &region.firstAddress))
            return fail(QStringLiteral("the %1 region has no hexadecimal \"%2\"")
                            .arg(region.name, kFirstAddressKey));
        if (!object.value(kSizeKey).isDouble())
            return fail(QStringLiteral("the %1 region has no \"%2\"").arg(region.name, kSizeKey));
        // A number that is not whole, such as 1.5, becomes -1, which matches no region's size in
        // checkBackup().
        region.size = object.value(kSizeKey).toInteger(-1);
        // The text's length is checked as well as the decoded size, because QByteArray::fromHex
        // skips characters that are not hexadecimal digits: 64 digits with separators between them
        // would also decode to 32 bytes.
        if (hash.size() != kHashBytes ||
            object.value(kSha256Key).toString().size() != 2 * kHashBytes)
            return fail(QStringLiteral("the %1 region has no SHA-256 of 64 hexadecimal digits")
                            .arg(region.name));
        region.sha256 = hash;
        read.regions.push_back(region);
    }
    if (manifest)
        *manifest = std::move(read);
    return true;
}

// The list is built once and lives until the program ends, so callers may keep the reference. Its
// order also decides which region the checks report first.
const std::vector<std::uint8_t> &Backup::regions()
{
    static const std::vector<std::uint8_t> all{BootLoader::FirmwareRegion,
                                               BootLoader::ProjectRegion};
    return all;
}

// Any index other than FirmwareRegion gives the project file; regionName() divides the indexes in
// the same way, so name and file stay paired.
QString Backup::fileName(std::uint8_t region)
{
    return region == BootLoader::FirmwareRegion ? kFirmwareFileName : kProjectFileName;
}

QString Backup::regionName(std::uint8_t region)
{
    return region == BootLoader::FirmwareRegion ? QStringLiteral("firmware")
                                                : QStringLiteral("project");
}

// Only looks and creates nothing, so another run may still take the folder afterwards; the
// exclusive open in reserve() decides in the end. A missing folder passes, because none of the
// names exists in it.
bool Backup::checkNewFolder(const QString &folder, QString *error)
{
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        if (error)
            *error = QStringLiteral("The backup folder %1 is a file. Name a new folder.")
                         .arg(nativePath(folder));
        return false;
    }
    const QDir dir(folder);
    // Asked before the region files, so that a finished backup is reported as one and not as an
    // incomplete one.
    if (dir.exists(kManifestName)) {
        if (error)
            *error = QStringLiteral("%1 already holds a backup (%2); a backup is never "
                                    "overwritten. Name a new folder.")
                         .arg(nativePath(folder), kManifestName);
        return false;
    }
    for (const std::uint8_t region : regions()) {
        if (dir.exists(fileName(region))) {
            if (error)
                *error = QStringLiteral("%1 already holds %2 (an incomplete backup, or another "
                                        "file); it is not replaced. Name a new folder.")
                             .arg(nativePath(folder), fileName(region));
            return false;
        }
    }
    return true;
}

bool Backup::sha256(const QString &path, QByteArray *hash, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(nativePath(path), file.errorString());
        return false;
    }
    QCryptographicHash hasher(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kHashChunk);
        // No bytes before the end of the file means that the read failed. Without this return the
        // loop would not advance and could run forever.
        if (chunk.isEmpty()) {
            if (error)
                *error =
                    QStringLiteral("cannot read %1: %2").arg(nativePath(path), file.errorString());
            return false;
        }
        hasher.addData(chunk);
    }
    *hash = hasher.result();
    return true;
}

// Goes from cheap to costly checks and stops at the first failure: folder, manifest, then for each
// region its entry, the file's size and last the hash of its content. It only reads, which is why
// each message can end by saying that nothing was written.
bool Backup::checkBackup(const QString &folder, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why + QStringLiteral(" Nothing was written.");
        return false;
    };
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("The backup folder %1 does not exist.").arg(nativePath(folder)));
    const QString manifestPath = dir.filePath(kManifestName);
    if (!QFileInfo(manifestPath).isFile())
        return fail(QStringLiteral("%1 holds no %2: it is no backup, or one that did not "
                                   "finish.")
                        .arg(nativePath(folder), kManifestName));
    QByteArray json;
    QString why;
    BackupManifest manifest;
    // The reading must succeed before the parsing starts; whichever of the two fails has put its
    // reason into why.
    if (!readSmallFile(manifestPath, kMaxManifestBytes, &json, &why) ||
        !BackupManifest::fromJson(json, &manifest, &why))
        return fail(QStringLiteral("The manifest %1 cannot be used: %2.")
                        .arg(nativePath(manifestPath), why));

    for (const std::uint8_t index : regions()) {
        const QString name = regionName(index);
        const BackupManifest::Region *region = findRegion(manifest, name);
        const FrameProtocol::RegionSpan device = span(index);
        if (!region)
            return fail(QStringLiteral("The manifest %1 names no %2 region.")
                            .arg(nativePath(manifestPath), name));
        // The name must be the fixed one before it is joined to the folder, so a manifest that
        // names "../other.bin" cannot lead the check to a file elsewhere.
        if (region->file != fileName(index))
            return fail(QStringLiteral("The manifest %1 names %2 for the %3 region, not %4.")
                            .arg(nativePath(manifestPath), region->file, name, fileName(index)));
        // The entry must match the device exactly. The firmware region from 0x04000 to 0x23FFF has
        // 0x20000 = 131072 bytes, so an entry with 131071 is refused even when its file has that
        // length too.
        if (region->firstAddress != device.first || region->size != device.size())
            return fail(
                QStringLiteral("The manifest %1 gives the %2 region at %3 with %4 bytes; "
                               "the device's %2 region is %5 with %6 bytes.")
                    .arg(nativePath(manifestPath), name, hex(region->firstAddress, kAddressDigits))
                    .arg(region->size)
                    .arg(hex(device.first, kAddressDigits))
                    .arg(device.size()));
        const QString filePath = dir.filePath(region->file);
        const QFileInfo info(filePath);
        if (!info.isFile())
            return fail(QStringLiteral("The backup's %1 is missing: %2.")
                            .arg(region->file, nativePath(filePath)));
        // A truncated file is found by its length alone, before any time goes into hashing it.
        if (info.size() != region->size)
            return fail(QStringLiteral("The backup's %1 has %2 bytes, its manifest says %3: the "
                                       "backup is damaged (%4).")
                            .arg(region->file)
                            .arg(info.size())
                            .arg(region->size)
                            .arg(nativePath(filePath)));
        QByteArray hash;
        if (!sha256(filePath, &hash, &why))
            return fail(
                QStringLiteral("The backup's %1 cannot be checked: %2.").arg(region->file, why));
        if (hash != region->sha256)
            return fail(QStringLiteral("The backup's %1 does not match the SHA-256 in its "
                                       "manifest: the backup is damaged or was changed (%2).")
                            .arg(region->file, nativePath(filePath)));
    }
    return true;
}

Backup::Backup(QString folder) : m_folder(std::move(folder)) {}

// An early return in the caller thus cleans up by itself; after a successful commit() this does
// nothing.
Backup::~Backup()
{
    discard();
}

QString Backup::path(const QString &name) const
{
    return QDir(m_folder).filePath(name);
}

bool Backup::create(QString *error)
{
    const QFileInfo info(m_folder);
    // A folder that was already there is used but not marked as made, so discard() leaves it in
    // place.
    if (info.isDir())
        return true;
    if (info.exists() || !QDir().mkpath(m_folder)) {
        if (error)
            *error = QStringLiteral("Cannot make the backup folder %1.").arg(nativePath(m_folder));
        return false;
    }
    m_madeFolder = true;
    return true;
}

// The file is closed again on return and stays behind empty, holding the name until the region's
// bytes are written to the given path. The region is also noted for commit(), which covers just
// the reserved ones.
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
    // Noted only after the exclusive open succeeded. Noting it earlier would let discard() delete
    // a file that belongs to another run.
    m_made.append(name);
    m_reserved.push_back(region);
    *filePath = name;
    return true;
}

// Takes the general fields from about but builds the regions anew from the files, in the order
// they were reserved. Any writer must have finished with the files by now, since their size and
// hash are taken here. A false return leaves m_committed unset, so discard() or the destructor
// still removes what was made.
bool Backup::commit(const BackupManifest &about, QString *error)
{
    BackupManifest manifest = about;
    manifest.regions.clear();
    for (const std::uint8_t index : m_reserved) {
        const FrameProtocol::RegionSpan device = span(index);
        const QString filePath = path(fileName(index));
        const qint64 size = QFileInfo(filePath).size();
        // A read that broke off leaves a short file, for example 131000 of 131072 bytes; no
        // manifest is written then, and so the folder does not count as a backup.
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
        if (!sha256(filePath, &region.sha256, error))
            return false;
        manifest.regions.push_back(region);
    }

    const QString manifestPath = path(kManifestName);
    QFile file(manifestPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (error)
            *error = QStringLiteral("Cannot create %1: %2")
                         .arg(nativePath(manifestPath), file.errorString());
        return false;
    }
    // Noted before the writing, so a manifest that is only half written is removed by discard() as
    // well.
    m_made.append(manifestPath);
    const QByteArray json = manifest.toJson();
    // write() may only fill QFile's buffer, so a full disk can show first at flush(); both must
    // succeed before the backup counts as committed.
    if (file.write(json) != json.size() || !file.flush()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2")
                         .arg(nativePath(manifestPath), file.errorString());
        return false;
    }
    file.close();
    m_manifest = std::move(manifest);
    // From here on discard() keeps its hands off the files, so this must stay behind the last step
    // that can fail.
    m_committed = true;
    return true;
}

// May be called repeatedly: the lists and the folder mark are cleared, so a second call finds
// nothing to do. The files go before the folder, because rmdir() removes only an empty one.
void Backup::discard()
{
    if (m_committed)
        return;
    for (const QString &name : std::as_const(m_made))
        QFile::remove(name);
    m_made.clear();
    m_reserved.clear();
    if (m_madeFolder) {
        // Only when nothing else came into it meanwhile.
        QDir().rmdir(m_folder);
        m_madeFolder = false;
    }
}
