#include "UpdateSequence.h"

#include "ReadBack.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace
{
constexpr int kMaxPercent = 100;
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

void UpdateSequence::RunAutoUpdate()
{
    if (m_result != Result::NotRun)
        return; // runs once per program run
    m_result = Result::Running;

    const Flow flow = runSteps();
    if (flow == Flow::Stop) {
        stopWorker();
        removeReadBackFiles();
        m_result = Result::Stopped;
        return;
    }
    removeReadBackFiles();
    m_host.stopProgressTimer();
    const bool firmwareOk = !m_request.FW || m_firmware == FirmwareStatus::Ok;
    const bool projectOk = !m_request.PW || m_project == ProjectStatus::Ok;
    m_result =
        m_init == InitStatus::Ok && firmwareOk && projectOk ? Result::Succeeded : Result::Failed;
}

UpdateSequence::Flow UpdateSequence::runSteps()
{
    m_init = InitStatus::Waiting;
    m_firmware = m_request.FW ? FirmwareStatus::Waiting : FirmwareStatus::NotUsed;
    m_project = m_request.PW ? ProjectStatus::Waiting : ProjectStatus::NotUsed;
    showCodes();

    InitWorker();
    if (m_host.stopRequested())
        return Flow::Stop;
    if (!m_worker) {
        // No worker could be made: nothing can reach the device.
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        return Flow::End;
    }
    CheckProtection();
    if (m_host.stopRequested())
        return Flow::Stop;

    if (!m_protectionOK) {
        m_init = InitStatus::Protection;
        m_firmware = FirmwareStatus::Protection;
        m_project = ProjectStatus::Protection;
        showCodes();
        return Flow::End;
    }
    if (m_worker->portOpened() == 0) {
        m_init = InitStatus::DeviceNotFound;
        showCodes();
        return Flow::End;
    }
    m_init = InitStatus::Ok;
    showCodes();
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    if (m_request.FW && firmwarePhase() == Flow::Stop)
        return Flow::Stop;

    // Made also when the firmware phase was skipped.
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    // A firmware phase that did not end well skips the project phase.
    if (m_firmware != FirmwareStatus::NotUsed && m_firmware != FirmwareStatus::Ok) {
        if (!pause(UpdateTiming::kPause))
            return Flow::Stop;
        m_worker->Finish();
        return Flow::End;
    }

    if (m_request.PW && projectPhase() == Flow::Stop)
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
    if (!QFileInfo::exists(m_request.firmwarePath)) {
        m_firmware = FirmwareStatus::FileNotFound;
        showCodes();
        return Flow::Go;
    }
    return runPhase(BootLoader::FirmwareRegion, m_request.firmwarePath, m_request.FR, &m_firmware,
                    &m_firmwareSize);
}

UpdateSequence::Flow UpdateSequence::projectPhase()
{
    m_host.setProgress(0);
    m_host.startProgressTimer();
    const QString imagePath = m_request.projectImagePath();
    if (!QFileInfo::exists(imagePath)) {
        m_project = ProjectStatus::FileNotFound;
        showCodes();
        return Flow::Go;
    }
    return runPhase(BootLoader::ProjectRegion, imagePath, m_request.PR, &m_project, &m_projectSize);
}

template <typename Status>
UpdateSequence::Flow UpdateSequence::runPhase(std::uint8_t region, const QString &filePath,
                                              bool readBack, Status *code, std::int32_t *size)
{
    // A transfer that cannot start, fails or never ends shows "Error" and ends the phase:
    // nothing is read back and the line never shows "OK".
    const auto transferWentWrong = [&](TransferEnd end) {
        if (end == TransferEnd::Stopped)
            return true;
        if (end != TransferEnd::Done) {
            *code = Status::Error;
            showCodes();
            return true;
        }
        return false;
    };

    m_worker->setTransferFileName(filePath);
    std::int32_t written = 0;
    if (m_worker->StartProgramWrite(region, written) != BootLoader::kStarted) {
        *code = Status::Error;
        showCodes();
        return Flow::Go;
    }
    *size = written;
    *code = Status::Writing;
    showCodes();
    m_host.startProgressTimer();
    TransferEnd end = WaitForTransfer();
    if (transferWentWrong(end))
        return end == TransferEnd::Stopped ? Flow::Stop : Flow::Go;
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    // Length 0 would read the whole region: an empty file has nothing to read back.
    if (!readBack || *size == 0) {
        *code = Status::Ok;
        showCodes();
        return Flow::Go;
    }

    m_host.setProgress(0);
    const QDateTime now = m_host.currentDateTime();
    const QString readBackName = region == BootLoader::FirmwareRegion
                                     ? ReadBack::firmwareName(filePath, now)
                                     : ReadBack::projectName(m_request.projectFolder, now);
    m_readBackFiles.append(readBackName);
    m_worker->setTransferFileName(readBackName);
    if (m_worker->StartProgramRead(region, *size) != BootLoader::kStarted) {
        *code = Status::Error;
        showCodes();
        return Flow::Go;
    }
    *code = Status::Reading;
    showCodes();
    m_host.startProgressTimer();
    end = WaitForTransfer();
    if (transferWentWrong(end))
        return end == TransferEnd::Stopped ? Flow::Stop : Flow::Go;
    *code = CompareFiles(filePath, readBackName) ? Status::Ok : Status::ErrorAfterRead;
    showCodes();
    return Flow::Go;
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
    m_worker->StartProtectionRead(); // a busy worker keeps -1 or an old word: checked below
    const qint64 deadline = m_host.monotonicMilliseconds() + UpdateTiming::kProtectionWait;
    do {
        m_host.block(UpdateTiming::kProtectionPoll);
    } while (m_worker->workerState() != BootLoader::State::Idle &&
             m_host.monotonicMilliseconds() < deadline);
    const std::int32_t word = m_worker->protectionWord();
    // A read the device has not answered by the deadline still shows -1 and fails.
    m_protectionOK = word == 0 || word == kAcceptedProtectionValue;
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
    m_host.setProgress(progressPercent(m_worker->startAddress(), m_worker->endAddress(),
                                       m_worker->currentAddress()));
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
