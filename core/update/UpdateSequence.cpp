#include "update/UpdateSequence.h"

#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "update/TransferNotes.h"
#include "update/UpdateLog.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace
{
using HexText::kAddressDigits;
using MemoryMap::regionName;

QString hex(qint64 value, int digits)
{
    return HexText::hex(value, digits);
}

std::uint32_t regionStart(std::uint8_t region)
{
    return MemoryMap::regionSpan(region).first;
}

// Takes the request by value and hands it back, so the constructor can load the images inside its
// initializer list and m_request is complete from the start.
UpdateRequest withImagesLoaded(UpdateRequest request)
{
    loadImages(&request);
    return request;
}
} // namespace

// Reads the image files before any worker exists. The host is kept by reference and must outlive
// the sequence.
UpdateSequence::UpdateSequence(UpdateHost &host, UpdateRequest request)
    : m_host(host), m_request(withImagesLoaded(std::move(request)))
{
}

UpdateSequence::~UpdateSequence() = default;

// Before the run has ended this gives the stopped code, so a program that exits early cannot
// report success.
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
    // A changed-only run ends on what it wrote and what was already right.
    m_host.setProgressText(m_blockCountsKnown ? TransferNotes::runBlockCounts(m_blockCounts)
                                              : QString());
    if (m_blockCountsKnown)
        log(QStringLiteral("Blocks: ") + TransferNotes::runBlockCounts(m_blockCounts));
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
        setReason(UpdateReasons::stopped(m_writeStarted, m_backupAsked && !m_backupKept));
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
        setReason(UpdateReasons::kDidNotEndWell);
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

    if (const Flow check = deviceCheck(); check != Flow::Go)
        return check;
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

    // A read-back that differs leaves the worker as it is.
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
    why << UpdateReasons::kPortNotOpened;
    setReason(why.join(QLatin1Char('\n')));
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
    // A missing file has a status of its own, so it is sorted out here. An image that is there but
    // unusable goes on to takeImage, which shows Error. A restore skips the test because its
    // images do not come from these paths.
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
    // Ticks before the transfer begins only draw the bar, since m_inTransfer is still false. If
    // the file is missing, RunAutoUpdate stops the timer at the end of the run.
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
            return failed(UpdateReasons::restoreNotRead(m_request.restoreFolder, region));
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
            setReason(UpdateReasons::nothingToCompare(filePath));
            return Flow::Go;
        }
        return verifyPhase(region, filePath, image, code);
    }
    // Only what differs needs the read-back of what it writes; an empty image has nothing
    // to compare.
    if (m_request.changedOnly && readBack && !image.isEmpty() && m_request.restoreFolder.isEmpty())
        return changedOnlyPhase(region, filePath, image, code, size);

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
        setReason(UpdateReasons::emptyFirmware(filePath));
    // Length 0 would read the whole region: an empty file has nothing to read back.
    if (!readBack || *size == 0) {
        *code = Status::Ok;
        showCodes();
        return Flow::Go;
    }
    return verifyPhase(region, filePath, image, code);
}

template <typename Status>
UpdateSequence::Flow UpdateSequence::changedOnlyPhase(std::uint8_t region, const QString &filePath,
                                                      const QByteArray &image, Status *code,
                                                      std::int32_t *size)
{
    const QString name = regionName(region);
    m_worker->setTransferData(image);
    std::int32_t written = 0;
    const std::int32_t started = m_worker->StartChangedWrite(region, written);
    if (started != BootLoader::kStarted) {
        *code = Status::Error;
        showCodes();
        setReason(UpdateReasons::startFailure(started, region, filePath, image.size(), true));
        return Flow::Go;
    }
    *size = written;
    m_writeStarted = true;
    log(QStringLiteral("Writing %1, only what differs: \"%2\", %3 bytes to %4")
            .arg(name, filePath)
            .arg(written)
            .arg(hex(regionStart(region), kAddressDigits)));
    const TransferEnd end =
        followTransfer(QStringLiteral("Writing %1").arg(name), code, Status::Writing);
    if (transferWentWrong(end, true, code))
        return end == TransferEnd::Stopped ? Flow::Stop : Flow::Go;
    const BootLoader::BlockCounts counts = m_worker->blockCounts();
    m_blockCounts.written += counts.written;
    m_blockCounts.alreadyRight += counts.alreadyRight;
    m_blockCountsKnown = true;
    TransferNotes::Note note;
    note.kind = TransferNotes::Note::Kind::BlockCounts;
    note.phase = QStringLiteral("Writing %1").arg(name);
    note.text = TransferNotes::blockCounts(name, counts);
    note.counts = counts;
    log(QStringLiteral("Blocks of the ") + note.text);
    m_host.transferNote(note);
    // Every block was read from the device, as it is now: that is the read-back.
    const QByteArray device = m_worker->transferData();
    return verifyPhase(region, filePath, image, code, &device);
}

void UpdateSequence::ShowStatus(InitStatus init, FirmwareStatus firmware, ProjectStatus project)
{
    m_host.showStatus(statusText(init), statusText(firmware), statusText(project));
}

// Call it after the codes are set. The host processes pending messages before it returns, so a
// timer tick can run inside this call.
void UpdateSequence::showCodes()
{
    ShowStatus(m_init, m_firmware, m_project);
}

// False means a stop, which callers pass on as Flow::Stop. The first test avoids waiting when a
// stop is already there; the second is needed because block() returns early on one.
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
    const QString note = UpdateReasons::readBackNotDeleted(name, file.errorString());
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

// Outside a compare, a later reason replaces the earlier one. In a compare where firmware and
// project both differ, the user sees two lines.
void UpdateSequence::setReason(const QString &reason)
{
    // A compare goes on after a difference: each difference keeps its line.
    m_reason =
        m_request.compare && !m_reason.isEmpty() ? m_reason + QLatin1Char('\n') + reason : reason;
    m_host.showReason(m_reason);
    // Only the new reason is logged; the earlier ones already have lines of their own.
    log(QStringLiteral("Reason: ") + reason);
}

void UpdateSequence::log(const QString &text)
{
    // A run without a log behaves the same and just writes nothing.
    if (m_log)
        m_log->write(text);
}
