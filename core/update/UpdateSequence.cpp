#include "update/UpdateSequence.h"

#include "backup/Backup.h"
#include "bootloader/FrameProtocol.h"
#include "bootloader/MemoryText.h"
#include "platform/SaveFile.h"
#include "update/ReadBack.h"
#include "update/UpdateLog.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace
{
constexpr int kMaxPercent = 100;
constexpr double kBytesPerKiB = 1024.0;
constexpr qint64 kMsPerSecond = 1000;
constexpr int kSecondsPerMinute = 60;
using MemoryText::kAddressDigits;
using MemoryText::kWordDigits;
const QString kSeparator = QStringLiteral(" \u00B7 "); // " · " between the bar's figures

QString hex(qint64 value, int digits)
{
    return MemoryText::hex(value, digits);
}

// A path that names a folder (or anything but a file) counts as missing.
bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

using MemoryText::regionName;

std::uint32_t regionSize(std::uint8_t region)
{
    return MemoryText::regionSpan(region).size();
}

std::uint32_t regionStart(std::uint8_t region)
{
    return MemoryText::regionSpan(region).first;
}
// The reason of an image that is not there, as its phase shows it.
QString notFoundReason(std::uint8_t region, const QString &path)
{
    const bool folder = QFileInfo(path).isDir();
    if (region == BootLoader::FirmwareRegion)
        return folder ? QStringLiteral("Firmware image not found: %1 is a folder, not a file.")
                            .arg(path)
                      : QStringLiteral("Firmware image not found: %1")
                            .arg(path.isEmpty() ? QStringLiteral("(no path given)") : path);
    return folder ? QStringLiteral("Project file not found: %1 is a folder, not a file.").arg(path)
                  : QStringLiteral("Project file not found: %1").arg(path);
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
        return refuse(Load::NotFound, notFoundReason(region, path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(Load::Unusable,
                      QStringLiteral("Cannot read %1: %2. Check that it exists and may be read.")
                          .arg(path, file.errorString()));
    const qint64 size = file.size();
    const QString tooLarge =
        UpdateReasons::startFailure(BootLoader::kFileTooLong, region, path, size, true);
    if (size > kMaxLoadedImageBytes)
        return refuse(Load::Unusable, tooLarge);
    // One more byte than expected shows a file that grew while it was read.
    const QByteArray bytes = file.read(kMaxLoadedImageBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() != size)
        return refuse(Load::Unusable, QStringLiteral("Cannot read %1: %2 (%3 of %4 bytes read).")
                                          .arg(path, file.errorString())
                                          .arg(bytes.size())
                                          .arg(size));
    image->bytes = bytes;
    image->sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    if (size > static_cast<qint64>(regionSize(region)))
        return refuse(Load::TooLarge, tooLarge); // the bytes stay: the record names the file
    image->load = Load::Read;
}

UpdateRequest withImagesLoaded(UpdateRequest request)
{
    loadImages(&request);
    return request;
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

UpdateSequence::UpdateSequence(UpdateHost &host, UpdateRequest request)
    : m_host(host), m_request(withImagesLoaded(std::move(request)))
{
}

UpdateSequence::~UpdateSequence() = default;

int UpdateSequence::progressPercent(std::uint32_t start, std::uint32_t end, std::uint32_t current)
{
    // Unsigned 32-bit distances, as the worker's addresses are.
    const std::uint32_t done = current - start;
    const std::uint32_t total = end - start;
    if (done == 0 || total == 0)
        return 0;
    const double percent = static_cast<double>(done) / total * kMaxPercent;
    // The last block carries the address past the end: a full bar, not an ignored value.
    return static_cast<int>(std::min(percent, static_cast<double>(kMaxPercent)));
}

int UpdateSequence::exitCode() const
{
    switch (m_result) {
    case Result::Succeeded:
        return UpdateExit::kSucceeded;
    case Result::Failed:
        return UpdateExit::kFailed;
    case Result::NotRun:
    case Result::Running:
    case Result::Stopped:
        break;
    }
    return UpdateExit::kStopped;
}

QString UpdateSequence::progressText(const QString &phase, int percent, qint64 doneBytes,
                                     qint64 totalBytes, qint64 elapsedMs)
{
    QString text = QStringLiteral("%1 %2 %").arg(phase).arg(percent);
    if (doneBytes <= 0 || elapsedMs <= 0)
        return text;
    const double bytesPerSecond = static_cast<double>(doneBytes) * kMsPerSecond / elapsedMs;
    text += kSeparator + QStringLiteral("%1 KiB/s").arg(bytesPerSecond / kBytesPerKiB, 0, 'f', 1);
    const qint64 left = std::max<qint64>(0, totalBytes - doneBytes);
    const auto seconds = static_cast<qint64>(static_cast<double>(left) / bytesPerSecond + 0.5);
    text += kSeparator + QStringLiteral("%1:%2 left")
                             .arg(seconds / kSecondsPerMinute)
                             .arg(seconds % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
    return text;
}

QStringList UpdateSequence::statusLines() const
{
    return {StatusCaption::line(StatusCaption::kInit, statusText(m_init).text),
            StatusCaption::line(StatusCaption::kFirmware, statusText(m_firmware).text),
            StatusCaption::line(StatusCaption::kProject, statusText(m_project).text)};
}

void UpdateSequence::RunAutoUpdate()
{
    if (m_result != Result::NotRun)
        return; // runs once per program run
    m_result = Result::Running;
    QStringList jobs;
    const std::pair<bool, const QString &> requested[] = {
        {m_request.jobs.writeFirmware, UpdaterCommand::kFirmwareWrite},
        {m_request.jobs.readFirmware, UpdaterCommand::kFirmwareRead},
        {m_request.jobs.writeProject, UpdaterCommand::kProjectWrite},
        {m_request.jobs.readProject, UpdaterCommand::kProjectRead}};
    for (const auto &[asked, keyword] : requested) {
        if (asked)
            jobs << keyword;
    }
    const QString service = serviceDescription();
    if (!service.isEmpty())
        log(service);
    if (m_request.hasUpdateWork())
        log(QStringLiteral("Update on %1: %2; firmware image \"%3\"; project folder \"%4\"")
                .arg(m_request.portName, jobs.join(QLatin1Char(' ')), m_request.firmwarePath,
                     m_request.projectFolder));

    Flow flow = runSteps();
    m_inTransfer = false;
    m_host.setProgressText(QString());
    if (flow == Flow::Stop && workVerified()) {
        // Only a pause was left (before the project phase that is not asked for, or before
        // the end): the device holds what was asked, verified.
        log(QStringLiteral("Stop asked after the device was written and verified: the update "
                           "is complete"));
        flow = Flow::End;
    }
    if (flow == Flow::Stop) {
        stopWorker();
        removeReadBackFiles();
        m_result = Result::Stopped;
        QString why = m_writeStarted
                          ? QStringLiteral("Stopped before the update was complete; the read-back "
                                           "files were deleted. Run the update again to complete "
                                           "the device.")
                          : kStoppedBeforeBegin;
        if (m_backupAsked && !m_backupKept)
            why += QStringLiteral(" No backup was kept: what the stopped backup had made was "
                                  "removed.");
        setReason(why);
        tellUndeleted();
        log(QStringLiteral("Outcome: stopped, exit code %1").arg(exitCode()));
        return;
    }
    removeReadBackFiles();
    m_host.stopProgressTimer();
    const bool firmwareOk = !m_request.jobs.writeFirmware || m_firmware == FirmwareStatus::Ok;
    const bool projectOk = !m_request.jobs.writeProject || m_project == ProjectStatus::Ok;
    m_result = m_init == InitStatus::Ok && firmwareOk && projectOk && !m_serviceFailed
                   ? Result::Succeeded
                   : Result::Failed;
    if (m_result == Result::Failed && m_reason.isEmpty())
        setReason(QStringLiteral("The update did not end well."));
    tellUndeleted();
    log(QStringLiteral("Outcome: %1; exit code %2")
            .arg(statusLines().join(QStringLiteral(", ")))
            .arg(exitCode()));
}

UpdateSequence::Flow UpdateSequence::runSteps()
{
    m_init = InitStatus::Waiting;
    m_firmware = m_request.jobs.writeFirmware ? FirmwareStatus::Waiting : FirmwareStatus::NotUsed;
    m_project = m_request.jobs.writeProject ? ProjectStatus::Waiting : ProjectStatus::NotUsed;
    showCodes();
    if (imageTooLarge())
        return Flow::End;

    InitWorker();
    if (m_host.stopRequested())
        return Flow::Stop;
    if (m_worker && !waitUntilOpenTried())
        return Flow::Stop;
    if (m_worker && !m_worker->openTried()) {
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        setReason(QStringLiteral("The port %1 did not open within %2 s. Check the port and its "
                                 "driver, and try again.")
                      .arg(m_request.portName)
                      .arg(UpdateTiming::kPortOpenLimit / kMsPerSecond));
        return Flow::End;
    }
    if (!m_worker) {
        // No worker could be made: nothing can reach the device.
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        setReason(QStringLiteral("The port %1 cannot be used: no connection to it could be set "
                                 "up.")
                      .arg(m_request.portName));
        return Flow::End;
    }
    CheckProtection();
    if (m_host.stopRequested())
        return Flow::Stop;

    if (m_worker->portOpened() == 0) {
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        const QString why = m_worker->portError();
        setReason(why.isEmpty()
                      ? QStringLiteral("The port %1 cannot be opened.").arg(m_request.portName)
                      : why);
        return Flow::End;
    }
    log(QStringLiteral("Port %1 opened").arg(m_request.portName));
    const BootLoader::ProtectionReply reply = m_worker->protectionReply();
    if (reply != BootLoader::ProtectionReply::Good) {
        // Only a word read from the device may say "PROTECTION"; no answer is no device.
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        setReason(UpdateReasons::protectionFailure(reply, m_request.portName));
        return Flow::End;
    }
    const std::int32_t word = m_worker->protectionWord();
    log(QStringLiteral("Protection word %1")
            .arg(hex(static_cast<std::uint32_t>(word), kWordDigits)));
    if (!m_protectionOK) {
        m_init = InitStatus::Protection;
        m_firmware = FirmwareStatus::Protection;
        m_project = ProjectStatus::Protection;
        showCodes();
        setReason(QStringLiteral("The device is protected (protection word %1); nothing was "
                                 "written.")
                      .arg(hex(static_cast<std::uint32_t>(word), kWordDigits)));
        return Flow::End;
    }
    m_init = InitStatus::Ok;
    showCodes();
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    if (m_request.readSettings)
        return settingsPhase();
    if (!m_request.backupFolder.isEmpty()) {
        // Nothing is written unless the backup is whole.
        const Flow backup = backupPhase();
        if (backup != Flow::Go)
            return backup;
        if (!m_request.hasUpdateWork())
            return Flow::End;
    }

    if (m_request.jobs.writeFirmware && firmwarePhase() == Flow::Stop)
        return Flow::Stop;

    // Made also when the firmware phase was skipped.
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    // A firmware phase that did not end well skips the project phase; a compare, which
    // writes nothing, compares the project all the same.
    if (!m_request.compare && m_firmware != FirmwareStatus::NotUsed &&
        m_firmware != FirmwareStatus::Ok) {
        if (!pause(UpdateTiming::kPause))
            return Flow::Stop;
        m_worker->Finish();
        return Flow::End;
    }

    if (m_request.jobs.writeProject && projectPhase() == Flow::Stop)
        return Flow::Stop;

    // A read-back that differs leaves the worker as it is, as it always has.
    if (m_project == ProjectStatus::Ok || m_project == ProjectStatus::FileNotFound ||
        m_project == ProjectStatus::Error) {
        if (!pause(UpdateTiming::kPause))
            return Flow::Stop;
        m_worker->Finish();
    }
    return Flow::End;
}

bool UpdateSequence::imageTooLarge()
{
    const bool firmware =
        m_request.jobs.writeFirmware && m_request.firmwareImage.load == LoadedImage::Load::TooLarge;
    const bool project =
        m_request.jobs.writeProject && m_request.projectImage.load == LoadedImage::Load::TooLarge;
    if (!firmware && !project)
        return false;
    QStringList why;
    if (firmware) {
        m_firmware = FirmwareStatus::Error;
        why << m_request.firmwareImage.reason;
    }
    if (project) {
        m_project = ProjectStatus::Error;
        why << m_request.projectImage.reason;
    }
    showCodes();
    setReason(why.join(QLatin1Char('\n')) +
              QStringLiteral("\nThe port was not opened; nothing was written."));
    return true;
}

bool UpdateSequence::workVerified() const
{
    if (!m_request.hasUpdateWork() || m_init != InitStatus::Ok || m_serviceFailed ||
        (m_backupAsked && !m_backupKept))
        return false;
    // A restore reads back all it writes; a compare "writes" what it reads and compares.
    const UpdateOptions &jobs = m_request.jobs;
    const bool firmwareDone =
        !jobs.writeFirmware || (m_firmware == FirmwareStatus::Ok && jobs.readFirmware);
    const bool projectDone =
        !jobs.writeProject || (m_project == ProjectStatus::Ok && jobs.readProject);
    return firmwareDone && projectDone;
}

UpdateSequence::Flow UpdateSequence::firmwarePhase()
{
    const LoadedImage &image = m_request.firmwareImage;
    if (m_request.restoreFolder.isEmpty() && image.load == LoadedImage::Load::NotFound) {
        m_firmware = FirmwareStatus::FileNotFound;
        showCodes();
        setReason(image.reason);
        return Flow::Go;
    }
    return runPhase(BootLoader::FirmwareRegion, m_request.firmwarePath, m_request.jobs.readFirmware,
                    &m_firmware, &m_firmwareSize);
}

UpdateSequence::Flow UpdateSequence::projectPhase()
{
    m_host.setProgress(0);
    m_host.startProgressTimer();
    const LoadedImage &image = m_request.projectImage;
    if (m_request.restoreFolder.isEmpty() && image.load == LoadedImage::Load::NotFound) {
        m_project = ProjectStatus::FileNotFound;
        showCodes();
        setReason(image.reason);
        return Flow::Go;
    }
    return runPhase(BootLoader::ProjectRegion, m_request.projectImagePath(),
                    m_request.jobs.readProject, &m_project, &m_projectSize);
}

const LoadedImage &UpdateSequence::loadedImage(std::uint8_t region) const
{
    return region == BootLoader::FirmwareRegion ? m_request.firmwareImage : m_request.projectImage;
}

template <typename Status>
bool UpdateSequence::takeImage(std::uint8_t region, QByteArray *image, Status *code)
{
    const auto failed = [&](const QString &why) {
        *code = Status::Error;
        showCodes();
        setReason(why);
        return false;
    };
    if (!m_request.restoreFolder.isEmpty()) {
        // Read and checked against the manifest before the port was opened.
        *image = region == BootLoader::FirmwareRegion ? m_request.restoreFirmware.bytes
                                                      : m_request.restoreProject.bytes;
        // A backup's regions are never empty: none here means the backup was never read.
        if (image->isEmpty())
            return failed(
                QStringLiteral("The backup in %1 was not read and checked before the "
                               "port was opened, so its %2 is not written.")
                    .arg(QDir::toNativeSeparators(m_request.restoreFolder), regionName(region)));
        return true;
    }
    // Read once before the port was opened (the constructor saw to it): these bytes are
    // written, and the device is compared with them.
    const LoadedImage &loaded = loadedImage(region);
    if (loaded.load != LoadedImage::Load::Read)
        return failed(loaded.reason);
    *image = loaded.bytes;
    return true;
}

template <typename Status>
UpdateSequence::TransferEnd UpdateSequence::followTransfer(const QString &phase, Status *code,
                                                           Status during)
{
    beginTransfer(phase);
    *code = during;
    showCodes();
    m_host.startProgressTimer();
    const TransferEnd end = WaitForTransfer();
    endTransferLog(end);
    return end;
}

template <typename Status>
UpdateSequence::Flow UpdateSequence::runPhase(std::uint8_t region, const QString &filePath,
                                              bool readBack, Status *code, std::int32_t *size)
{
    const QString name = regionName(region);
    QByteArray image;
    if (!takeImage(region, &image, code))
        return Flow::Go;
    if (m_request.compare) {
        // Nothing is written: the file says how much of the region is read and compared.
        *size = static_cast<std::int32_t>(image.size());
        if (image.isEmpty()) {
            // An empty file would compare equal with any device: nothing was compared.
            *code = Status::Error;
            showCodes();
            setReason(QStringLiteral("Nothing to compare: %1 is empty. Give the image that was "
                                     "written.")
                          .arg(filePath));
            return Flow::Go;
        }
        return verifyPhase(region, filePath, image, code);
    }

    m_worker->setTransferData(image);
    std::int32_t written = 0;
    const std::int32_t started = m_worker->StartProgramWrite(region, written);
    if (started != BootLoader::kStarted) {
        *code = Status::Error;
        showCodes();
        setReason(UpdateReasons::startFailure(started, region, filePath, image.size(), true));
        return Flow::Go;
    }
    *size = written;
    m_writeStarted = true;
    log(QStringLiteral("Writing %1: \"%2\", %3 bytes to %4")
            .arg(name, filePath)
            .arg(written)
            .arg(hex(regionStart(region), kAddressDigits)));
    // A transfer from here on: the window asks before it is broken off.
    const TransferEnd end =
        followTransfer(QStringLiteral("Writing %1").arg(name), code, Status::Writing);
    if (transferWentWrong(end, true, code))
        return end == TransferEnd::Stopped ? Flow::Stop : Flow::Go;
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    // An empty firmware image (a broken copy) keeps the status texts and the exit code of a
    // good run, but never passes without a word.
    if (*size == 0 && region == BootLoader::FirmwareRegion)
        setReason(
            QStringLiteral("The firmware image %1 is empty: nothing was written.").arg(filePath));
    // Length 0 would read the whole region: an empty file has nothing to read back.
    if (!readBack || *size == 0) {
        *code = Status::Ok;
        showCodes();
        return Flow::Go;
    }
    return verifyPhase(region, filePath, image, code);
}

template <typename Status>
bool UpdateSequence::transferWentWrong(TransferEnd end, bool writing, Status *code)
{
    // A transfer that cannot start, fails or never ends shows "Error" and ends the phase:
    // nothing is read back and the line never shows "OK".
    if (end == TransferEnd::Stopped)
        return true;
    if (end != TransferEnd::Done) {
        *code = Status::Error;
        showCodes();
        QString why = transferFailureReason(end, writing);
        if (writing && !m_request.restoreFolder.isEmpty())
            why += QLatin1Char(' ') + restoreBrokenOff();
        setReason(why);
        return true;
    }
    return false;
}

QString UpdateSequence::restoreBrokenOff() const
{
    // The firmware goes first; a project phase runs only after the firmware was verified.
    const bool firmware = m_firmware != FirmwareStatus::Ok;
    const QString folder = QDir::toNativeSeparators(m_request.restoreFolder);
    return firmware ? QStringLiteral("The device now holds a firmware region partly overwritten "
                                     "from the backup, and its project region untouched: it "
                                     "will not start. Run the restore from %1 again.")
                          .arg(folder)
                    : QStringLiteral("The device now holds the backup's firmware (verified) and a "
                                     "project region partly overwritten from the backup. Run the "
                                     "restore from %1 again.")
                          .arg(folder);
}

QString UpdateSequence::keepReadBack(std::uint8_t region, const QString &filePath,
                                     const QByteArray &device, QString *error)
{
    const QDateTime now = m_host.currentDateTime();
    const QString wantedName = region == BootLoader::FirmwareRegion
                                   ? ReadBack::firmwareName(filePath, now)
                                   : ReadBack::projectName(m_request.projectFolder, now);
    // Made here, exclusively: another run on the same folder may want the same name now.
    // From here on the run writes and deletes only the file it made.
    QString createError;
    const QString name = ReadBack::createFile(wantedName, &createError);
    if (name.isEmpty()) {
        *error = createError + QStringLiteral(". Check that the folder exists and may be written.");
        return QString();
    }
    m_readBackFiles.append(name);
    QFile file(name);
    QString why;
    const auto writeFailed = [&] {
        *error = QStringLiteral("Cannot write the read-back file %1: %2. Make room on the disk "
                                "and run the update again.")
                     .arg(name, why.isEmpty() ? file.errorString() : why);
        file.close();
        if (!deleteReadBack(name))
            *error +=
                QStringLiteral(" It could not be deleted either: delete %1 by hand.").arg(name);
        m_readBackFiles.removeAll(name);
        return QString();
    };
    // Checked to the close: a full disk is the file's reason, never a device difference.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
        !writeWhole(file, device, &why))
        return writeFailed();
    file.close();
    if (file.error() != QFileDevice::NoError)
        return writeFailed();
    return name;
}

template <typename Status>
UpdateSequence::Flow UpdateSequence::verifyPhase(std::uint8_t region, const QString &filePath,
                                                 const QByteArray &image, Status *code)
{
    const QString name = regionName(region);
    const bool restore = !m_request.restoreFolder.isEmpty();
    // A compare and a restore write nothing beside their inputs; an update keeps its dated
    // read-back beside the image.
    const bool keepFile = !m_request.compare && !restore;
    const QString reading =
        m_request.compare ? QStringLiteral("Comparing") : QStringLiteral("Reading back");
    m_host.setProgress(0);
    const std::int32_t size = static_cast<std::int32_t>(image.size());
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

    // Compared in memory, over the image's length (the device is read in whole blocks).
    const QByteArray device = m_worker->transferData();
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
            setReason(QStringLiteral("Verify of the %1 failed: the device does not hold the "
                                     "SHA-256 that the backup's manifest gives.")
                          .arg(name));
            return Flow::Go;
        }
    }
    QString keptAs;
    if (keepFile) {
        QString fileError;
        keptAs = keepReadBack(region, filePath, device, &fileError);
        if (keptAs.isEmpty()) {
            // The device may well hold the image: the file is what failed, and says so.
            *code = equal ? Status::Error : Status::ErrorAfterRead;
            showCodes();
            setReason(equal ? fileError + QStringLiteral(" The device holds the %1 (verified in "
                                                         "memory).")
                                              .arg(name)
                            : QStringLiteral("Verify failed at %1 (%2 bytes differ); the "
                                             "read-back could not be kept: %3")
                                  .arg(hex(regionStart(region) + comparison.firstDifference,
                                           kAddressDigits))
                                  .arg(comparison.differing)
                                  .arg(fileError));
            return Flow::Go;
        }
    }
    if (equal) {
        if (keepFile && deleteReadBack(keptAs))
            m_readBackFiles.removeAll(keptAs);
        *code = Status::Ok;
        log(QStringLiteral("Verify %1: equal").arg(name));
    } else {
        *code = Status::ErrorAfterRead;
        QString why =
            QStringLiteral("Verify failed at %1: device %2, file %3 (%4 bytes differ).")
                .arg(hex(regionStart(region) + comparison.firstDifference, kAddressDigits),
                     comparison.deviceByte < 0 ? QStringLiteral("--")
                                               : MemoryText::byte(comparison.deviceByte),
                     MemoryText::byte(comparison.fileByte))
                .arg(comparison.differing);
        if (keepFile) {
            // Kept, so that there is something to look at.
            m_readBackFiles.removeAll(keptAs);
            why += QStringLiteral(" The read-back is kept as %1").arg(keptAs);
        }
        setReason(why);
    }
    showCodes();
    return Flow::Go;
}

QString UpdateSequence::transferFailureReason(TransferEnd end, bool writing) const
{
    UpdateReasons::TransferFailure failure;
    failure.end = end;
    failure.port = m_request.portName;
    failure.writing = writing;
    if (m_worker) {
        failure.problem = m_worker->transferProblem();
        failure.block = m_worker->currentAddress();
        failure.lostReplies = m_worker->lostReplies();
        failure.refusal = m_worker->lastRefusal();
        failure.portReason = m_worker->transferError();
    }
    return UpdateReasons::transferFailure(failure);
}

void UpdateSequence::ShowStatus(InitStatus init, FirmwareStatus firmware, ProjectStatus project)
{
    m_host.showStatus(statusText(init), statusText(firmware), statusText(project));
}

void UpdateSequence::showCodes()
{
    ShowStatus(m_init, m_firmware, m_project);
}

void UpdateSequence::InitWorker()
{
    if (m_worker)
        return; // one worker per run
    // The worker opens the port as the first act of its thread.
    m_worker = m_host.createWorker(m_request.portName);
}

bool UpdateSequence::waitUntilOpenTried()
{
    // The worker says when its open has been tried; the limit only guards against an open
    // that never returns.
    const qint64 deadline = m_host.monotonicMilliseconds() + UpdateTiming::kPortOpenLimit;
    while (!m_worker->openTried() && m_host.monotonicMilliseconds() < deadline) {
        m_host.block(UpdateTiming::kPortOpenPoll);
        if (m_host.stopRequested())
            return false;
    }
    return true;
}

void UpdateSequence::CheckProtection()
{
    m_worker->StartProtectionRead(); // a busy worker keeps its state: checked below
    // The worker bounds its own wait for the reply; the word is taken once its read is over.
    const qint64 deadline = m_host.monotonicMilliseconds() + UpdateTiming::kProtectionWaitLimit;
    do {
        m_host.block(UpdateTiming::kProtectionPoll);
        if (m_host.stopRequested())
            return;
    } while (m_worker->workerState() != BootLoader::State::Idle &&
             m_host.monotonicMilliseconds() < deadline);
    const std::int32_t word = m_worker->protectionWord();
    m_protectionAnswered = m_worker->workerState() == BootLoader::State::Idle &&
                           m_worker->protectionReply() == BootLoader::ProtectionReply::Good;
    m_protectionWord = static_cast<std::uint32_t>(word);
    m_protectionOK = m_protectionAnswered && (word == 0 || word == kAcceptedProtectionValue);
}

void UpdateSequence::beginTransfer(const QString &phase)
{
    m_phase = phase;
    m_phaseClock.start();
    m_inTransfer = true;
    m_host.setProgressText(progressText(phase, 0, 0, 0, 0));
}

void UpdateSequence::endTransferLog(TransferEnd end)
{
    m_inTransfer = false;
    logRetries();
    const qint64 ms = m_phaseClock.elapsed();
    const qint64 bytes =
        m_worker
            ? static_cast<qint64>(std::min(m_worker->currentAddress(), m_worker->endAddress() + 1) -
                                  m_worker->startAddress())
            : 0;
    const double seconds = static_cast<double>(ms) / kMsPerSecond;
    const QString figures =
        QStringLiteral("%1 bytes in %2 s (%3 KiB/s)")
            .arg(bytes)
            .arg(seconds, 0, 'f', 2)
            .arg(seconds > 0 ? static_cast<double>(bytes) / kBytesPerKiB / seconds : 0.0, 0, 'f',
                 1);
    const char *how = end == TransferEnd::Done       ? "done"
                      : end == TransferEnd::Stopped  ? "stopped"
                      : end == TransferEnd::TimedOut ? "timed out"
                                                     : "failed";
    log(QStringLiteral("%1 %2: %3").arg(m_phase, QLatin1String(how), figures));
    m_host.setProgressText(QString());
}

UpdateSequence::TransferEnd UpdateSequence::WaitForTransfer()
{
    // The worker says when the transfer is over; the progress timer only draws.
    const qint64 deadline = m_host.monotonicMilliseconds() + UpdateTiming::kTransferTimeLimit;
    do {
        m_host.pumpEvents(UpdateTiming::kPumpStep);
        if (m_host.stopRequested())
            return TransferEnd::Stopped;
        if (m_host.monotonicMilliseconds() >= deadline) {
            m_host.stopProgressTimer();
            return TransferEnd::TimedOut;
        }
    } while (m_worker->workerState() != BootLoader::State::Idle);
    m_host.stopProgressTimer();
    T_AutoTimer(); // the whole transfer on the bar
    return m_worker->transferFailed() != 0 ? TransferEnd::Failed : TransferEnd::Done;
}

void UpdateSequence::T_AutoTimer()
{
    if (!m_worker)
        return;
    const std::uint32_t start = m_worker->startAddress();
    const std::uint32_t end = m_worker->endAddress();
    const std::uint32_t current = m_worker->currentAddress();
    const int percent = progressPercent(start, end, current);
    m_host.setProgress(percent);
    if (!m_inTransfer)
        return;
    logRetries();
    const std::int32_t failed = m_worker->failedAttempts();
    if (failed > 0) {
        m_host.setProgressText(QStringLiteral("%1 %2 %").arg(m_phase).arg(percent) + kSeparator +
                               QStringLiteral("block %1, attempt %2 of %3")
                                   .arg(hex(current, kAddressDigits))
                                   .arg(std::min(failed + 1, BootLoader::kMaxAttempts))
                                   .arg(BootLoader::kMaxAttempts));
        return;
    }
    const qint64 total = static_cast<qint64>(end - start) + 1;
    const qint64 done = std::min<qint64>(static_cast<qint64>(current - start), total);
    m_host.setProgressText(progressText(m_phase, percent, done, total, m_phaseClock.elapsed()));
}

void UpdateSequence::logRetries()
{
    if (!m_worker)
        return;
    for (const BootLoader::Retry &retry : m_worker->takeRetries()) {
        log(QStringLiteral("Retry: block %1, attempt %2 of %3 failed: %4")
                .arg(hex(retry.address, kAddressDigits))
                .arg(retry.attempt)
                .arg(BootLoader::kMaxAttempts)
                .arg(UpdateReasons::replyProblem(retry.problem)));
    }
}

bool UpdateSequence::pause(int milliseconds)
{
    if (m_host.stopRequested())
        return false;
    m_host.block(milliseconds);
    return !m_host.stopRequested();
}

void UpdateSequence::stopWorker()
{
    m_host.stopProgressTimer();
    m_portWasOpened = portWasOpened();
    // Stops the worker's thread and closes the port and any transfer file.
    m_worker.reset();
}

void UpdateSequence::removeReadBackFiles()
{
    for (const QString &name : std::as_const(m_readBackFiles))
        deleteReadBack(name);
    m_readBackFiles.clear();
}

bool UpdateSequence::deleteReadBack(const QString &name)
{
    QFile file(name);
    if (file.remove() || !QFileInfo::exists(name))
        return true;
    const QString note = QStringLiteral("The read-back file %1 could not be deleted (%2): delete "
                                        "it by hand.")
                             .arg(name, file.errorString());
    log(QStringLiteral("Warning: ") + note);
    if (!m_undeleted.contains(note))
        m_undeleted << note;
    return false;
}

void UpdateSequence::tellUndeleted()
{
    if (m_undeleted.isEmpty())
        return;
    // Said after the run's own reason, which it never replaces: the device is not the trouble.
    const QString notes = m_undeleted.join(QLatin1Char(' '));
    m_reason = m_reason.isEmpty() ? notes : m_reason + QLatin1Char(' ') + notes;
    m_host.showReason(m_reason);
}

void UpdateSequence::setReason(const QString &reason)
{
    // A compare goes on after a difference: each difference keeps its line.
    m_reason =
        m_request.compare && !m_reason.isEmpty() ? m_reason + QLatin1Char('\n') + reason : reason;
    m_host.showReason(m_reason);
    log(QStringLiteral("Reason: ") + reason);
}

void UpdateSequence::log(const QString &text)
{
    if (m_log)
        m_log->write(text);
}

// The service phases (UpdateServicePhases.cpp) follow their transfers the same way.
template UpdateSequence::TransferEnd
UpdateSequence::followTransfer<FirmwareStatus>(const QString &, FirmwareStatus *, FirmwareStatus);
template UpdateSequence::TransferEnd
UpdateSequence::followTransfer<ProjectStatus>(const QString &, ProjectStatus *, ProjectStatus);
template bool UpdateSequence::transferWentWrong<ProjectStatus>(TransferEnd, bool, ProjectStatus *);
