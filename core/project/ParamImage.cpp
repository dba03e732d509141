#include "ParamImage.h"

#include "CommSettings.h"
#include "Paths.h"
#include "ProjectLayout.h"

#include <QByteArray>
#include <QFileInfo>

#include <algorithm>

namespace
{

constexpr std::uint32_t kHeaderWord = 4; // always 4, also in a 10-byte image
constexpr int kHeaderLength = 4;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr int kBitsPerByte = 8;

} // namespace

std::uint8_t imageByte(std::int32_t value)
{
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
