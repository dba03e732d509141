#include "update/ImageLoad.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "update/UpdateReasons.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace
{
// A path that names a folder (or anything but a file) counts as missing.
bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void loadImage(std::uint8_t region, const QString &path, LoadedImage *image)
{
    using Load = LoadedImage::Load;
    if (image->load != Load::NotRead)
        return;
    const auto refuse = [image](Load load, const QString &why) {
        image->load = load;
        image->reason = why;
    };
    if (!isFile(path))
        return refuse(Load::NotFound, UpdateReasons::imageNotFound(region, path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(Load::Unusable, UpdateReasons::imageNotOpened(path, file.errorString()));
    const qint64 size = file.size();
    const QString tooLarge =
        UpdateReasons::startFailure(BootLoader::kFileTooLong, region, path, size, true);
    if (size > kMaxLoadedImageBytes)
        return refuse(Load::Unusable, tooLarge);
    // Read with its size (a read of the limit would reserve the whole limit); one more byte
    // than expected shows a file that grew while it was read.
    const QByteArray bytes = file.read(size + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() != size)
        return refuse(Load::Unusable,
                      UpdateReasons::imageNotRead(path, file.errorString(), bytes.size(), size));
    image->bytes = bytes;
    image->sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    if (size > static_cast<qint64>(MemoryMap::regionSpan(region).size()))
        return refuse(Load::TooLarge, tooLarge); // the bytes stay: the record names the file
    image->load = Load::Read;
}
} // namespace

void loadImages(UpdateRequest *request)
{
    if (!request->restoreFolder.isEmpty() || request->readSettings)
        return;
    if (request->jobs.writeFirmware)
        loadImage(BootLoader::FirmwareRegion, request->firmwarePath, &request->firmwareImage);
    if (request->jobs.writeProject)
        loadImage(BootLoader::ProjectRegion, request->projectImagePath(), &request->projectImage);
}
