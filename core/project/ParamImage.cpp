/*
 * Converts communication settings between the project's document, the image's bytes and the
 * decimal texts of CommSettings. BuildParamImage puts a header word in front of one byte per
 * setting, WriteParamImage stores the first ImageLength bytes, and DecodeParamImage turns bytes
 * read back into settings. Building and decoding both walk kCommElements, so its order is the byte
 * order of the image: changing it would assign the bytes of existing images to other settings.
 * Write only after a successful build, since a failed one leaves a length of 4 that would still be
 * written.
 */
#include "project/ParamImage.h"

#include "base/HexText.h"
#include "command/ProjectLayout.h"
#include "platform/Paths.h"
#include "project/CommChoices.h"
#include "project/CommSettings.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>

namespace
{

constexpr std::uint32_t kHeaderWord = ParamImage::kHeaderWord;
constexpr int kHeaderLength = ParamImage::kHeaderLength;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr int kBitsPerByte = 8;
// A list position that BuildParamImage stored for "no entry" (-1, low 8 bits).
constexpr std::uint8_t kNoEntryByte = 0xFF;

// The baud-rate elements hold list positions; the others typed numbers.
bool isListPosition(const CommElement &element)
{
    // Pointers to members are compared, so the test depends on the field an element fills and not
    // on its name.
    return element.field == &CommSettings::PROFI_BAUD || element.field == &CommSettings::DNET_BAUD;
}

} // namespace

std::uint8_t imageByte(std::int32_t value)
{
    // The unsigned conversion is modulo 2^32, so a negative value keeps its low bits: -2 becomes
    // 0xFFFFFFFE, then 254.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & kByteMask);
}

bool BuildParamImage(ParamImage &image, const QString &projectDir, QString *error)
{
    // The header goes in before anything is read: without a document the image is complete
    // at 4 bytes. Bytes past the image keep what an earlier build left; they are not written.
    for (int i = 0; i < kHeaderLength; ++i)
        image.ImageBytes[i] =
            static_cast<std::uint8_t>((kHeaderWord >> (kBitsPerByte * i)) & kByteMask);
    image.ImageLength = kHeaderLength;

    const QString pargenPath = joinPath(projectDir, ProjectLayout::kPargenFileName);
    if (!pargenExists(pargenPath))
        return true;

    PargenDocument document;
    if (!document.load(pargenPath, error))
        return false;
    int position = kHeaderLength;
    for (const CommElement &element : kCommElements) {
        std::int32_t value = 0;
        if (!document.value(element.name, &value, error))
            return false;
        // ImageLength still says 4 here and moves only after the last element, so a failure midway
        // never counts a partial set of settings.
        image.ImageBytes[position++] = imageByte(value);
    }
    image.ImageLength = position;
    return true;
}

bool WriteParamImage(const ParamImage &image, const QString &projectDir, QString *error)
{
    const QString binFolder = joinPath(projectDir, ProjectLayout::kBinFolderName);
    // Deliberately silent: the updater finds no image in the folder it is given and says so.
    if (!QFileInfo(binFolder).isDir())
        return true;
    const QString path = joinPath(binFolder, ProjectLayout::kProjectImageName);
    // Clamping keeps the read inside ImageBytes even when ImageLength is out of range; a negative
    // length becomes 0.
    const qint64 length = std::clamp<qint64>(image.ImageLength, 0, ParamImage::kCapacity);
    QString reason;
    if (!saveWholeFile(path,
                       QByteArray(reinterpret_cast<const char *>(image.ImageBytes.data()), length),
                       &reason)) {
        if (error)
            *error =
                cannotCreateFileMessage(nativePath(QFileInfo(path).absoluteFilePath()), reason);
        return false;
    }
    return true;
}

bool DecodeParamImage(const QByteArray &bytes, CommSettings *settings, QString *error)
{
    const auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (bytes.size() < ParamImage::kSettingsLength)
        return fail(QStringLiteral("only %1 bytes of the device's parameter image came (%2 "
                                   "expected)")
                        .arg(bytes.size())
                        .arg(ParamImage::kSettingsLength));
    const auto byteAt = [&](int i) { return static_cast<std::uint8_t>(bytes.at(i)); };
    // Lowest byte first, as it was built: 04 00 00 00 gives 4, while four FF bytes give 0xFFFFFFFF
    // and are refused.
    std::uint32_t header = 0;
    for (int i = 0; i < kHeaderLength; ++i)
        header |= std::uint32_t{byteAt(i)} << (kBitsPerByte * i);
    if (header != kHeaderWord)
        return fail(QStringLiteral("the device holds no parameter image (header word %1)")
                        .arg(HexText::word(header)));
    bool anySetting = false;
    for (int i = kHeaderLength; i < ParamImage::kSettingsLength; ++i)
        anySetting = anySetting || byteAt(i) != 0;
    if (!anySetting)
        return fail(QStringLiteral("the device's parameter image holds no communication "
                                   "settings"));
    // Filled locally and copied at the end, so *settings changes only on success.
    CommSettings decoded;
    int position = kHeaderLength;
    for (const CommElement &element : kCommElements) {
        const std::uint8_t value = byteAt(position++);
        // A byte of 255 means no entry only for a baud rate; for a typed number it stays "255".
        decoded.*element.field = isListPosition(element) && value == kNoEntryByte
                                     ? QString::number(CommChoices::kNoEntry)
                                     : QString::number(value);
    }
    if (settings)
        *settings = decoded;
    return true;
}
