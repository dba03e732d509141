#include "update/UpdateSequence.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "update/ReadBack.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>

// The second half of a phase, and the whole of a compare: the read-back of a region and its
// comparison with the image in memory, and the read-back file an update keeps beside it.

namespace
{
using MemoryMap::regionName;
} // namespace

template <typename Status>
UpdateSequence::Flow UpdateSequence::verifyPhase(std::uint8_t region, const QString &filePath,
                                                 const QByteArray &image, Status *code,
                                                 const QByteArray *deviceBytes)
{
    const QString name = regionName(region);
    const bool restore = !m_request.restoreFolder.isEmpty();
    // A compare and a restore write nothing beside their inputs; an update keeps its dated
    // read-back beside the image.
    const bool keepFile = !m_request.compare && !restore;
    const QString reading =
        m_request.compare ? QStringLiteral("Comparing") : QStringLiteral("Reading back");
    const std::int32_t size = static_cast<std::int32_t>(image.size());
    if (!deviceBytes) {
        m_host.setProgress(0);
        const std::int32_t readStarted = m_worker->StartProgramRead(region, size);
        if (readStarted != BootLoader::kStarted) {
            *code = Status::Error;
            showCodes();
            setReason(UpdateReasons::startFailure(readStarted, region, filePath, size, false));
            return Flow::Go;
        }
        log(QStringLiteral("%1 %2: %3 bytes").arg(reading, name).arg(size));
        const TransferEnd end =
            followTransfer(QStringLiteral("%1 %2").arg(reading, name), code, Status::Reading);
        if (transferWentWrong(end, false, code))
            return end == TransferEnd::Stopped ? Flow::Stop : Flow::Go;
    }

    // Compared in memory, over the image's length (the device is read in whole blocks).
    const QByteArray device = deviceBytes ? *deviceBytes : m_worker->transferData();
    QBuffer imageBuffer;
    imageBuffer.setData(image);
    QBuffer deviceBuffer;
    deviceBuffer.setData(device);
    imageBuffer.open(QIODevice::ReadOnly);
    deviceBuffer.open(QIODevice::ReadOnly);
    const ReadBackComparison comparison =
        compareReadBack(imageBuffer, filePath, deviceBuffer, QStringLiteral("the device"));
    bool equal = comparison.equal;
    if (equal && restore) {
        // The device against the manifest itself, not only against the bytes that were sent.
        const QByteArray wanted = region == BootLoader::FirmwareRegion
                                      ? m_request.restoreFirmware.sha256
                                      : m_request.restoreProject.sha256;
        equal = QCryptographicHash::hash(device.left(size), QCryptographicHash::Sha256) == wanted;
        if (!equal) {
            *code = Status::ErrorAfterRead;
            showCodes();
            setReason(UpdateReasons::manifestMismatch(region));
            return Flow::Go;
        }
    }
    QString keptAs;
    if (keepFile) {
        QString fileError;
        const QDateTime now = m_host.currentDateTime();
        keptAs = ReadBack::keep(region == BootLoader::FirmwareRegion
                                    ? ReadBack::firmwareName(filePath, now)
                                    : ReadBack::projectName(m_request.projectFolder, now),
                                device, &fileError);
        if (keptAs.isEmpty()) {
            // The device may well hold the image: the file is what failed, and says so.
            *code = equal ? Status::Error : Status::ErrorAfterRead;
            showCodes();
            setReason(UpdateReasons::readBackNotKept(region, comparison, fileError));
            return Flow::Go;
        }
        m_readBackFiles.append(keptAs);
    }
    if (equal) {
        if (keepFile && deleteReadBack(keptAs))
            m_readBackFiles.removeAll(keptAs);
        *code = Status::Ok;
        log(QStringLiteral("Verify %1: equal").arg(name));
    } else {
        *code = Status::ErrorAfterRead;
        // Kept, so that there is something to look at.
        m_readBackFiles.removeAll(keptAs);
        setReason(UpdateReasons::verifyFailed(region, comparison, keptAs));
    }
    showCodes();
    return Flow::Go;
}

template UpdateSequence::Flow
UpdateSequence::verifyPhase<FirmwareStatus>(std::uint8_t, const QString &, const QByteArray &,
                                            FirmwareStatus *, const QByteArray *);
template UpdateSequence::Flow
UpdateSequence::verifyPhase<ProjectStatus>(std::uint8_t, const QString &, const QByteArray &,
                                           ProjectStatus *, const QByteArray *);
