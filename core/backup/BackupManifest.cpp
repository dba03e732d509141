#include "backup/BackupManifest.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "base/TimeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace
{
using HexText::kAddressDigits;
using HexText::kWordDigits;
constexpr int kHashBytes = 32;
// Parsing is done in 64 bits; this bound makes the cast to 32 bits lossless.
constexpr qulonglong kMaxWord = 0xFFFFFFFFULL;

// The manifest's keys.
const QString kProgramKey = QStringLiteral("program");
const QString kVersionKey = QStringLiteral("version");
const QString kPortKey = QStringLiteral("port");
const QString kStartedKey = QStringLiteral("started");
const QString kProtectionKey = QStringLiteral("protection_word");
const QString kRegionsKey = QStringLiteral("regions");
// The keys from here on belong to each entry of the regions array, those above to the root object.
const QString kNameKey = QStringLiteral("name");
const QString kFileKey = QStringLiteral("file");
const QString kFirstAddressKey = QStringLiteral("first_address");
const QString kSizeKey = QStringLiteral("size");
const QString kSha256Key = QStringLiteral("sha256");

// "0x004000" back to its value; false when it is not that form.
bool fromHex(const QJsonValue &value, std::uint32_t *number)
{
    // Anything but a JSON string gives empty text here and fails the prefix test, so a plain
    // number 16384 is refused.
    const QString text = value.toString();
    if (!text.startsWith(QLatin1String("0x")))
        return false;
    bool ok = false;
    // "0x004000" leaves "004000", which is 16384; a bare "0x" leaves nothing and clears ok.
    // "0x100000000" parses, but is over the bound and refused instead of being cut to 0.
    const qulonglong parsed = text.mid(2).toULongLong(&ok, 16);
    if (!ok || parsed > kMaxWord)
        return false;
    *number = static_cast<std::uint32_t>(parsed);
    return true;
}

} // namespace

QByteArray BackupManifest::toJson() const
{
    QJsonArray regionArray;
    for (const Region &region : regions) {
        regionArray.append(QJsonObject{
            {kNameKey, region.name},
            {kFileKey, region.file},
            {kFirstAddressKey, HexText::hex(region.firstAddress, kAddressDigits)},
            {kSizeKey, region.size},
            {kSha256Key, QString::fromLatin1(region.sha256.toHex())},
        });
    }
    const QJsonObject root{
        {kProgramKey, program},
        {kVersionKey, version},
        {kPortKey, port},
        {kStartedKey, TimeText::isoTime(started, true)},
        {kProtectionKey, HexText::hex(protectionWord, kWordDigits)},
        {kRegionsKey, regionArray},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool BackupManifest::fromJson(const QByteArray &json, BackupManifest *manifest, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (json.size() > kMaxBytes)
        return fail(QStringLiteral("larger than %1 bytes: it is no manifest").arg(kMaxBytes));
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
    // The local offset as every record writes it, or "…Z" as older backups have it.
    read.started = QDateTime::fromString(root.value(kStartedKey).toString(), Qt::ISODateWithMs);
    if (!fromHex(root.value(kProtectionKey), &read.protectionWord))
        return fail(
            QStringLiteral("\"%1\" is missing or not a hexadecimal word").arg(kProtectionKey));
    if (!root.value(kRegionsKey).isArray())
        return fail(QStringLiteral("\"%1\" is missing").arg(kRegionsKey));
    for (const QJsonValue &value : root.value(kRegionsKey).toArray()) {
        const QJsonObject object = value.toObject();
        Region region;
        region.name = object.value(kNameKey).toString();
        region.file = object.value(kFileKey).toString();
        const QByteArray hash = QByteArray::fromHex(object.value(kSha256Key).toString().toLatin1());
        if (region.name.isEmpty() || region.file.isEmpty())
            return fail(QStringLiteral("a region without a name or a file"));
        // Which of two entries would be restored is no question to leave to chance.
        for (const Region &earlier : read.regions) {
            if (earlier.name == region.name)
                return fail(QStringLiteral("the %1 region is named twice").arg(region.name));
        }
        if (!fromHex(object.value(kFirstAddressKey), &region.firstAddress))
            return fail(QStringLiteral("the %1 region has no hexadecimal \"%2\"")
                            .arg(region.name, kFirstAddressKey));
        if (!object.value(kSizeKey).isDouble())
            return fail(QStringLiteral("the %1 region has no \"%2\"").arg(region.name, kSizeKey));
        region.size = object.value(kSizeKey).toInteger(-1);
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
