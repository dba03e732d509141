#include "UpdateSequence.h"

#include "Backup.h"
#include "FrameProtocol.h"
#include "ReadBack.h"
#include "UpdateLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <utility>

namespace
{
constexpr int kMaxPercent = 100;
constexpr double kBytesPerKiB = 1024.0;
constexpr qint64 kMsPerSecond = 1000;
constexpr int kSecondsPerMinute = 60;
constexpr int kAddressDigits = 6;
constexpr int kWordDigits = 8;
constexpr int kByteDigits = 2;
const QString kSeparator = QStringLiteral(" \u00B7 "); // " · " between the bar's figures

QString hex(qint64 value, int digits)
{
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString hexByte(int value)
{
    return QStringLiteral("%1").arg(value, kByteDigits, 16, QLatin1Char('0')).toUpper();
}

constexpr qsizetype kMaxQuotedReply = 40; // characters of a device's reply shown in a reason

// A device's reply in double quotes, readable whatever it holds: control characters and
// bytes outside printable ASCII as escapes, a long reply cut.
QString quotedReply(const QByteArray &reply)
{
    constexpr char kFirstPrintable = ' ';
    constexpr char kLastPrintable = '~';
    QString text = QStringLiteral("\"");
    for (const char c : reply.left(kMaxQuotedReply)) {
        if (c == '\r')
            text += QStringLiteral("\\r");
        else if (c == '\n')
            text += QStringLiteral("\\n");
        else if (c == '"' || c == '\\')
            text += QStringLiteral("\\") + QLatin1Char(c);
        else if (c >= kFirstPrintable && c <= kLastPrintable)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x") + hexByte(static_cast<unsigned char>(c));
    }
    if (reply.size() > kMaxQuotedReply)
        text += QStringLiteral("...");
    return text + QLatin1Char('"');
}

QString describeProblem(BootLoader::ReplyProblem problem)
{
    using BootLoader::ReplyProblem;
    switch (problem) {
    case ReplyProblem::NoReply:
        return QStringLiteral("no reply");
    case ReplyProblem::Incomplete:
        return QStringLiteral("incomplete reply");
    case ReplyProblem::BadReply:
        return QStringLiteral("reply with a wrong checksum or not one whole block");
    case ReplyProblem::NotAcknowledged:
        return QStringLiteral("reply without \"O.K.\"");
    case ReplyProblem::PortFailed:
        return QStringLiteral("the port failed");
    case ReplyProblem::None:
        break;
    }
    return QStringLiteral("no problem");
}

// A path that names a folder (or anything but a file) counts as missing.
bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString regionName(std::uint8_t region)
{
    return Backup::regionName(region);
}

std::uint32_t regionSize(std::uint8_t region)
{
    return FrameProtocol::kRegions[region < FrameProtocol::kRegionCount ? region : 0].size();
}

std::uint32_t regionStart(std::uint8_t region)
{
    return FrameProtocol::kRegions[region < FrameProtocol::kRegionCount ? region : 0].first;
}
} // namespace

UpdateSequence::UpdateSequence(UpdateHost &host, UpdateRequest request)
    : m_host(host), m_request(std::move(request))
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
    return {QStringLiteral("INIT: ") + statusText(m_init).text,
            QStringLiteral("FIRMWARE: ") + statusText(m_firmware).text,
            QStringLiteral("PROJECT: ") + statusText(m_project).text};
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

    const Flow flow = runSteps();
    m_inTransfer = false;
    m_host.setProgressText(QString());
    if (flow == Flow::Stop) {
        stopWorker();
        removeReadBackFiles();
        m_result = Result::Stopped;
        setReason(m_writeStarted
                      ? QStringLiteral("Stopped before the update was complete; the read-back "
                                       "files were deleted. Run the update again to complete "
                                       "the device.")
                      : kStoppedBeforeBegin);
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

    InitWorker();
    if (m_host.stopRequested())
        return Flow::Stop;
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
        setReason(protectionFailureReason(reply));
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

UpdateSequence::Flow UpdateSequence::firmwarePhase()
{
    if (!isFile(m_request.firmwarePath)) {
        m_firmware = FirmwareStatus::FileNotFound;
        showCodes();
        setReason(QFileInfo(m_request.firmwarePath).isDir()
                      ? QStringLiteral("Firmware image not found: %1 is a folder, not a file.")
                            .arg(m_request.firmwarePath)
                      : QStringLiteral("Firmware image not found: %1")
                            .arg(m_request.firmwarePath.isEmpty()
                                     ? QStringLiteral("(no path given)")
                                     : m_request.firmwarePath));
        return Flow::Go;
    }
    return runPhase(BootLoader::FirmwareRegion, m_request.firmwarePath, m_request.jobs.readFirmware,
                    &m_firmware, &m_firmwareSize);
}

UpdateSequence::Flow UpdateSequence::projectPhase()
{
    m_host.setProgress(0);
    m_host.startProgressTimer();
    const QString imagePath = m_request.projectImagePath();
    if (!isFile(imagePath)) {
        m_project = ProjectStatus::FileNotFound;
        showCodes();
        setReason(QFileInfo(imagePath).isDir()
                      ? QStringLiteral("Project file not found: %1 is a folder, not a file.")
                            .arg(imagePath)
                      : QStringLiteral("Project file not found: %1").arg(imagePath));
        return Flow::Go;
    }
    return runPhase(BootLoader::ProjectRegion, imagePath, m_request.jobs.readProject, &m_project,
                    &m_projectSize);
}

template <typename Status>
UpdateSequence::Flow UpdateSequence::runPhase(std::uint8_t region, const QString &filePath,
                                              bool readBack, Status *code, std::int32_t *size)
{
    const QString name = regionName(region);
    if (m_request.compare) {
        // Nothing is written: the file says how much of the region is read and compared.
        const qint64 length = QFileInfo(filePath).size();
        if (length > static_cast<qint64>(regionSize(region))) {
            *code = Status::Error;
            showCodes();
            setReason(startFailureReason(BootLoader::kFileTooLong, region, filePath, true));
            return Flow::Go;
        }
        *size = static_cast<std::int32_t>(length);
        if (*size == 0) {
            *code = Status::Ok; // an empty file equals any region
            showCodes();
            return Flow::Go;
        }
        return verifyPhase(region, filePath, code, size);
    }

    m_worker->setTransferFileName(filePath);
    std::int32_t written = 0;
    const std::int32_t started = m_worker->StartProgramWrite(region, written);
    if (started != BootLoader::kStarted) {
        *code = Status::Error;
        showCodes();
        setReason(startFailureReason(started, region, filePath, true));
        return Flow::Go;
    }
    *size = written;
    m_writeStarted = true;
    log(QStringLiteral("Writing %1: \"%2\", %3 bytes to %4")
            .arg(name, filePath)
            .arg(written)
            .arg(hex(regionStart(region), kAddressDigits)));
    // A transfer from here on: the window asks before it is broken off.
    beginTransfer(QStringLiteral("Writing %1").arg(name));
    *code = Status::Writing;
    showCodes();
    m_host.startProgressTimer();
    const TransferEnd end = WaitForTransfer();
    endTransferLog(end);
    if (transferWentWrong(end, filePath, true, code))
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
    return verifyPhase(region, filePath, code, size);
}

template <typename Status>
bool UpdateSequence::transferWentWrong(TransferEnd end, const QString &path, bool writing,
                                       Status *code)
{
    // A transfer that cannot start, fails or never ends shows "Error" and ends the phase:
    // nothing is read back and the line never shows "OK".
    if (end == TransferEnd::Stopped)
        return true;
    if (end != TransferEnd::Done) {
        *code = Status::Error;
        showCodes();
        setReason(transferFailureReason(end, path, writing));
        return true;
    }
    return false;
}

template <typename Status>
UpdateSequence::Flow UpdateSequence::verifyPhase(std::uint8_t region, const QString &filePath,
                                                 Status *code, std::int32_t *size)
{
    const QString name = regionName(region);
    const QString reading =
        m_request.compare ? QStringLiteral("Comparing") : QStringLiteral("Reading back");
    m_host.setProgress(0);
    const QDateTime now = m_host.currentDateTime();
    const QString wantedName = region == BootLoader::FirmwareRegion
                                   ? ReadBack::firmwareName(filePath, now)
                                   : ReadBack::projectName(m_request.projectFolder, now);
    // Made here, exclusively: another run on the same folder may want the same name now.
    // From here on the run compares and deletes only the file it made.
    QString createError;
    const QString readBackName = ReadBack::createFile(wantedName, &createError);
    if (readBackName.isEmpty()) {
        *code = Status::Error;
        showCodes();
        setReason(createError +
                  QStringLiteral(". Check that the folder exists and may be written."));
        return Flow::Go;
    }
    m_readBackFiles.append(readBackName);
    m_worker->setTransferFileName(readBackName);
    const std::int32_t readStarted = m_worker->StartProgramRead(region, *size);
    if (readStarted != BootLoader::kStarted) {
        *code = Status::Error;
        showCodes();
        setReason(startFailureReason(readStarted, region, readBackName, false));
        return Flow::Go;
    }
    log(QStringLiteral("%1 %2: %3 bytes into \"%4\"")
            .arg(reading, name)
            .arg(*size)
            .arg(readBackName));
    beginTransfer(QStringLiteral("%1 %2").arg(reading, name));
    *code = Status::Reading;
    showCodes();
    m_host.startProgressTimer();
    const TransferEnd end = WaitForTransfer();
    endTransferLog(end);
    if (transferWentWrong(end, readBackName, false, code))
        return end == TransferEnd::Stopped ? Flow::Stop : Flow::Go;

    const ReadBackComparison comparison = compareReadBack(filePath, readBackName);
    if (comparison.equal) {
        QFile::remove(readBackName);
        *code = Status::Ok;
        log(QStringLiteral("Verify %1: equal").arg(name));
    } else {
        *code = Status::ErrorAfterRead;
        QString why;
        if (!comparison.error.isEmpty()) {
            QFile::remove(readBackName);
            why = QStringLiteral("Verify of the %1 failed: %2").arg(name, comparison.error);
        } else {
            // Kept, so that there is something to look at.
            m_readBackFiles.removeAll(readBackName);
            why = QStringLiteral("Verify failed at %1: device %2, file %3 (%4 bytes differ). "
                                 "The read-back is kept as %5")
                      .arg(hex(regionStart(region) + comparison.firstDifference, kAddressDigits),
                           comparison.deviceByte < 0 ? QStringLiteral("--")
                                                     : hexByte(comparison.deviceByte),
                           hexByte(comparison.fileByte))
                      .arg(comparison.differing)
                      .arg(readBackName);
        }
        setReason(why);
    }
    showCodes();
    return Flow::Go;
}

QString UpdateSequence::startFailureReason(std::int32_t result, std::uint8_t region,
                                           const QString &filePath, bool writing) const
{
    switch (result) {
    case BootLoader::kFileError:
        return writing ? QStringLiteral("Cannot read %1: check that it exists and may be read.")
                             .arg(filePath)
                       : QStringLiteral("Cannot create the read-back file %1: check that the "
                                        "folder exists and may be written.")
                             .arg(filePath);
    case BootLoader::kFileTooLong:
        return QStringLiteral("Image larger than the %1 region (%2 > %3 bytes): %4")
            .arg(regionName(region))
            .arg(QFileInfo(filePath).size())
            .arg(regionSize(region))
            .arg(filePath);
    case BootLoader::kBusy:
        return QStringLiteral("The boot-loader worker was still busy; nothing was started.");
    default:
        return QStringLiteral("The %1 transfer could not be started (result %2).")
            .arg(regionName(region))
            .arg(result);
    }
}

QString UpdateSequence::protectionFailureReason(BootLoader::ProtectionReply reply) const
{
    const QString limit = QString::number(BootLoader::kDataReplyLimitMs / double(kMsPerSecond));
    switch (reply) {
    case BootLoader::ProtectionReply::BadReply:
        return QStringLiteral("No valid answer from the boot loader on %1: its reply to the "
                              "protection read was garbled. Check the cable and that this is "
                              "the gateway's port. Nothing was written.")
            .arg(m_request.portName);
    case BootLoader::ProtectionReply::Incomplete:
        return QStringLiteral("The boot loader on %1 answered the protection read only in "
                              "part: the rest of its reply did not come within %2 s (incomplete "
                              "or late). Check the cable and the gateway's power. Nothing was "
                              "written.")
            .arg(m_request.portName, limit);
    case BootLoader::ProtectionReply::Pending: // the worker's read did not end in time
    case BootLoader::ProtectionReply::NoReply:
    case BootLoader::ProtectionReply::Good:
        break;
    }
    const QString waited =
        reply == BootLoader::ProtectionReply::Pending
            ? QString::number(UpdateTiming::kProtectionWaitLimit / double(kMsPerSecond))
            : limit;
    return QStringLiteral("No answer from the boot loader on %1 within %2 s: check the "
                          "gateway's power and its boot jumper, and that this is the gateway's "
                          "port. Nothing was written.")
        .arg(m_request.portName, waited);
}

QString UpdateSequence::transferFailureReason(TransferEnd end, const QString &filePath,
                                              bool writing) const
{
    const QString block = hex(m_worker ? m_worker->currentAddress() : 0, kAddressDigits);
    if (end == TransferEnd::TimedOut) {
        const QString timedOut =
            QStringLiteral("The transfer did not end within %1 minutes (at block %2)")
                .arg(UpdateTiming::kTransferTimeLimit / kMsPerSecond / kSecondsPerMinute)
                .arg(block);
        // Replies that come late or never slow a transfer down without failing it: name
        // them as the cause.
        const std::int32_t lost = m_worker->lostReplies();
        if (lost == 0)
            return timedOut + QLatin1Char('.');
        return timedOut + (writing ? QStringLiteral(": %1 acknowledgements of the boot loader "
                                                    "were lost. Check the cable and the "
                                                    "gateway's power.")
                                   : QStringLiteral(": %1 data replies of the boot loader "
                                                    "were lost. Check the cable and the "
                                                    "gateway's power."))
                              .arg(lost);
    }
    switch (m_worker->transferProblem()) {
    case BootLoader::TransferProblem::Refused:
        return QStringLiteral("The boot loader refused block %1: it answered %2 instead of "
                              "\"O.K.\" (%3 attempts). Check that the gateway is in its boot "
                              "loader and that this image is meant for it.")
            .arg(block, quotedReply(m_worker->lastRefusal()))
            .arg(BootLoader::kMaxAttempts);
    case BootLoader::TransferProblem::TooManyAttempts:
        return writing ? QStringLiteral("No acknowledgement for block %1 after %2 attempts. Check "
                                        "the cable and the gateway's power.")
                             .arg(block)
                             .arg(BootLoader::kMaxAttempts)
                       : QStringLiteral("No valid data for block %1 after %2 attempts. Check the "
                                        "cable and the gateway's power.")
                             .arg(block)
                             .arg(BootLoader::kMaxAttempts);
    case BootLoader::TransferProblem::PortFailed:
        return QStringLiteral("The port %1 failed at block %2 (adapter unplugged?).")
            .arg(m_request.portName, block);
    case BootLoader::TransferProblem::FileUnreadable:
        return QStringLiteral("Cannot read %1 during the transfer (at block %2).")
            .arg(filePath, block);
    case BootLoader::TransferProblem::FileUnwritable:
        return QStringLiteral("Cannot write the read-back file %1 (disk full?).").arg(filePath);
    case BootLoader::TransferProblem::None:
        break;
    }
    return QStringLiteral("The transfer failed at block %1.").arg(block);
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
    m_worker = m_host.createWorker(m_request.portName);
    // The worker opens the port as the first act of its thread.
    m_host.block(UpdateTiming::kPortOpenWait);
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
                .arg(describeProblem(retry.problem)));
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
    // Stops the worker's thread and closes the port and any transfer file.
    m_worker.reset();
}

void UpdateSequence::removeReadBackFiles()
{
    for (const QString &name : std::as_const(m_readBackFiles)) {
        if (QFileInfo::exists(name))
            QFile::remove(name);
    }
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

// ---- Service phases ------------------------------------------------------------------------

QString UpdateSequence::serviceDescription() const
{
    if (m_request.readSettings)
        return QStringLiteral("Settings read on %1").arg(m_request.portName);
    if (!m_request.restoreFolder.isEmpty())
        return QStringLiteral("Restore on %1 from the backup in \"%2\"")
            .arg(m_request.portName, m_request.restoreFolder);
    if (m_request.compare)
        return QStringLiteral("Compare on %1: read only, nothing is written")
            .arg(m_request.portName);
    if (!m_request.backupFolder.isEmpty())
        return QStringLiteral("Backup on %1 into \"%2\"%3")
            .arg(m_request.portName, m_request.backupFolder,
                 m_request.hasUpdateWork() ? QStringLiteral(", then the update") : QString());
    return QString();
}

void UpdateSequence::backupFailed(const QString &why)
{
    m_serviceFailed = true;
    setReason(QStringLiteral("The backup into %1 failed, so nothing was written to the device "
                             "and no backup was kept: %2")
                  .arg(QDir::toNativeSeparators(m_request.backupFolder), why));
}

UpdateSequence::Flow UpdateSequence::backupPhase()
{
    const QDateTime started = m_host.currentDateTime();
    // Whatever the backup made goes again unless it is committed.
    Backup backup(m_request.backupFolder);
    const auto bothFailed = [&](const QString &why) {
        m_firmware = FirmwareStatus::Error;
        m_project = ProjectStatus::Error;
        showCodes();
        backupFailed(why);
        return Flow::End;
    };
    QString why;
    if (!backup.create(&why))
        return bothFailed(why);
    if (const Flow flow = backupRegion(backup, BootLoader::FirmwareRegion, &m_firmware);
        flow != Flow::Go)
        return flow;
    if (const Flow flow = backupRegion(backup, BootLoader::ProjectRegion, &m_project);
        flow != Flow::Go)
        return flow;

    BackupManifest about;
    about.program = UpdaterCommand::kUpdaterBaseName;
    about.version = QStringLiteral(GATEWAY_VERSION);
    about.port = m_request.portName;
    about.started = started;
    about.protectionWord = static_cast<std::uint32_t>(m_worker->protectionWord());
    if (!backup.commit(about, &why))
        return bothFailed(why);
    for (const BackupManifest::Region &region : backup.manifest().regions)
        log(QStringLiteral("Backup of the %1: \"%2\", %3 bytes, SHA-256 %4")
                .arg(region.name, QDir(backup.folder()).filePath(region.file))
                .arg(region.size)
                .arg(QString::fromLatin1(region.sha256.toHex())));
    log(QStringLiteral("Backup complete: \"%1\"")
            .arg(QDir(backup.folder()).filePath(Backup::kManifestName)));

    if (!m_request.hasUpdateWork()) {
        m_worker->Finish();
        return Flow::Go;
    }
    // The update's own lines from here.
    m_firmware = m_request.jobs.writeFirmware ? FirmwareStatus::Waiting : FirmwareStatus::NotUsed;
    m_project = m_request.jobs.writeProject ? ProjectStatus::Waiting : ProjectStatus::NotUsed;
    showCodes();
    return Flow::Go;
}

template <typename Status>
UpdateSequence::Flow UpdateSequence::backupRegion(Backup &backup, std::uint8_t region, Status *code)
{
    const auto failed = [&](const QString &why) {
        *code = Status::Error;
        showCodes();
        backupFailed(why);
        return Flow::End;
    };
    const QString name = regionName(region);
    QString path;
    QString why;
    if (!backup.reserve(region, &path, &why))
        return failed(why);
    m_host.setProgress(0);
    m_worker->setTransferFileName(path);
    // Length 0: the whole region.
    const std::int32_t started = m_worker->StartProgramRead(region, 0);
    if (started != BootLoader::kStarted)
        return failed(startFailureReason(started, region, path, false));
    log(QStringLiteral("Backing up %1: %2 bytes from %3 into \"%4\"")
            .arg(name)
            .arg(regionSize(region))
            .arg(hex(regionStart(region), kAddressDigits), path));
    beginTransfer(QStringLiteral("Backing up %1").arg(name));
    *code = Status::Reading;
    showCodes();
    m_host.startProgressTimer();
    const TransferEnd end = WaitForTransfer();
    endTransferLog(end);
    if (end == TransferEnd::Stopped)
        return Flow::Stop;
    if (end != TransferEnd::Done)
        return failed(transferFailureReason(end, path, false));
    *code = Status::Ok;
    showCodes();
    return Flow::Go;
}

UpdateSequence::Flow UpdateSequence::settingsPhase()
{
    const auto failed = [&](const QString &why) {
        m_project = ProjectStatus::Error;
        showCodes();
        m_serviceFailed = true;
        setReason(why);
        return Flow::End;
    };
    // This run's own file, removed with it.
    QTemporaryFile file(QDir(QDir::tempPath())
                            .filePath(UpdaterCommand::kUpdaterBaseName +
                                      QStringLiteral("-settings-XXXXXX") + ReadBack::kExtension));
    if (!file.open())
        return failed(QStringLiteral("Cannot create a temporary file in %1: %2")
                          .arg(QDir::toNativeSeparators(QDir::tempPath()), file.errorString()));
    file.close(); // the worker writes it by name
    m_host.setProgress(0);
    m_worker->setTransferFileName(file.fileName());
    const std::int32_t started = m_worker->StartProgramRead(
        BootLoader::ProjectRegion, static_cast<std::int32_t>(FrameProtocol::kBlockSize));
    if (started != BootLoader::kStarted)
        return failed(
            startFailureReason(started, BootLoader::ProjectRegion, file.fileName(), false));
    log(QStringLiteral("Reading settings: the block at %1")
            .arg(hex(regionStart(BootLoader::ProjectRegion), kAddressDigits)));
    beginTransfer(QStringLiteral("Reading settings"));
    m_project = ProjectStatus::Reading;
    showCodes();
    m_host.startProgressTimer();
    const TransferEnd end = WaitForTransfer();
    endTransferLog(end);
    if (end == TransferEnd::Stopped)
        return Flow::Stop;
    if (transferWentWrong(end, file.fileName(), false, &m_project)) {
        m_serviceFailed = true;
        return Flow::End;
    }
    if (!file.open())
        return failed(
            QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString()));
    m_projectBlock = file.readAll();
    m_project = ProjectStatus::Ok;
    showCodes();
    m_worker->Finish();
    return Flow::Go;
}
