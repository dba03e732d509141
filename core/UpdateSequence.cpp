#include "UpdateSequence.h"

#include "ReadBack.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace
{
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kLime = 0x00FF00;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kGray = 0x808080;
constexpr std::uint32_t kGreen = 0x008000;
constexpr std::uint32_t kBlue = 0x0000FF;
constexpr std::uint32_t kYellow = 0xFFFF00;

constexpr int kMaxPercent = 100;

// Parameter positions on the command line, counted from 1.
constexpr int kPortParameter = 1;
constexpr int kFirmwareWriteParameter = 2;
constexpr int kFirmwareReadParameter = 3;
constexpr int kProjectWriteParameter = 4;
constexpr int kProjectReadParameter = 5;
constexpr int kFirmwarePathParameter = 6;
constexpr int kProjectFolderParameter = 7;

QString parameter(const QStringList &parameters, int position)
{
    return parameters.value(position - 1);
}

// Only ASCII letters are upper-cased, so no other character can turn into a keyword.
QString asciiUpper(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return upper;
}

bool isKeyword(const QStringList &parameters, int position, const char *keyword)
{
    return asciiUpper(parameter(parameters, position)) == QLatin1String(keyword);
}

StatusText errorText(std::uint32_t rgb)
{
    return {QStringLiteral("Error"), rgb};
}
} // namespace

QString UpdateRequest::projectImagePath() const
{
    return projectFolder + kProjectImageName;
}

UpdateRequest parseUpdateParameters(const QStringList &parameters)
{
    UpdateRequest request;
    // The count ends at the first empty parameter.
    while (request.parameterCount < parameters.size() &&
           !parameters.at(request.parameterCount).isEmpty())
        ++request.parameterCount;
    const QStringList counted = parameters.mid(0, request.parameterCount);

    request.FW = isKeyword(counted, kFirmwareWriteParameter, "FW");
    request.FR = isKeyword(counted, kFirmwareReadParameter, "FR");
    request.PW = isKeyword(counted, kProjectWriteParameter, "PW");
    request.PR = isKeyword(counted, kProjectReadParameter, "PR");
    request.portName = parameter(counted, kPortParameter);
    request.firmwarePath = parameter(counted, kFirmwarePathParameter);
    request.projectFolder = parameter(counted, kProjectFolderParameter);
    // A read-back alone is no work.
    request.FR = request.FR && request.FW;
    request.PR = request.PR && request.PW;
    return request;
}

StatusText initStatusText(int code)
{
    switch (code) {
    case InitCode::Waiting:
        return {QStringLiteral("Waiting..."), kBlack};
    case InitCode::Ok:
        return {QStringLiteral("OK"), kLime};
    case InitCode::DeviceNotFound:
        return {QStringLiteral("Device Not Found"), kRed};
    case InitCode::Protection:
        return {QStringLiteral("PROTECTION"), kRed};
    default:
        return errorText(kGray);
    }
}

namespace
{
// Codes 0 to 6, shared by the FIRMWARE and the PROJECT line.
bool commonPhaseText(int code, StatusText *text)
{
    switch (code) {
    case PhaseCode::NotUsed:
        *text = {QStringLiteral("Not Used"), kGray};
        return true;
    case PhaseCode::Waiting:
        *text = {QStringLiteral("Waiting..."), kBlack};
        return true;
    case PhaseCode::Ok:
        *text = {QStringLiteral("OK"), kLime};
        return true;
    case PhaseCode::Writing:
        *text = {QStringLiteral("Write in Progress..."), kGreen};
        return true;
    case PhaseCode::Reading:
        *text = {QStringLiteral("Read in Progress..."), kBlue};
        return true;
    case PhaseCode::Error:
        *text = errorText(kRed);
        return true;
    case PhaseCode::ErrorAfterRead:
        *text = {QStringLiteral("Error After Read"), kRed};
        return true;
    default:
        return false;
    }
}
} // namespace

StatusText firmwareStatusText(int code)
{
    StatusText text;
    if (commonPhaseText(code, &text))
        return text;
    switch (code) {
    case PhaseCode::FileNotFound:
        return {QStringLiteral("File Firmware not found"), kRed};
    case PhaseCode::FirmwareProtection:
        return {QStringLiteral("PROTECTION"), kRed};
    default:
        return errorText(kGray);
    }
}

StatusText projectStatusText(int code)
{
    StatusText text;
    if (commonPhaseText(code, &text))
        return text;
    switch (code) {
    case PhaseCode::FileNotFound:
        return {QStringLiteral("File Project not found"), kRed};
    case PhaseCode::ProjectEraseMemory:
        return {QStringLiteral("Erase Memory"), kYellow};
    case PhaseCode::ProjectProtection:
        return {QStringLiteral("PROTECTION"), kRed};
    default:
        return errorText(kGray);
    }
}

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
    const bool firmwareOk = !m_request.FW || m_firmware == PhaseCode::Ok;
    const bool projectOk = !m_request.PW || m_project == PhaseCode::Ok;
    m_result =
        m_init == InitCode::Ok && firmwareOk && projectOk ? Result::Succeeded : Result::Failed;
}

UpdateSequence::Flow UpdateSequence::runSteps()
{
    m_init = InitCode::Waiting;
    m_firmware = m_request.FW ? PhaseCode::Waiting : PhaseCode::NotUsed;
    m_project = m_request.PW ? PhaseCode::Waiting : PhaseCode::NotUsed;
    showCodes();

    InitWorker();
    if (m_host.stopRequested())
        return Flow::Stop;
    if (!m_worker) {
        // No worker could be made: nothing can reach the device.
        m_init = InitCode::DeviceNotFound;
        showCodes();
        return Flow::End;
    }
    CheckProtection();
    if (m_host.stopRequested())
        return Flow::Stop;

    if (!m_protectionOK) {
        m_init = InitCode::Protection;
        m_firmware = PhaseCode::FirmwareProtection;
        m_project = PhaseCode::ProjectProtection;
        showCodes();
        return Flow::End;
    }
    if (m_worker->portOpened() == 0) {
        m_init = InitCode::DeviceNotFound;
        showCodes();
        return Flow::End;
    }
    m_init = InitCode::Ok;
    showCodes();
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    if (m_request.FW && firmwarePhase() == Flow::Stop)
        return Flow::Stop;

    // Made also when the firmware phase was skipped.
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    // A firmware phase that did not end well skips the project phase.
    if (m_firmware != PhaseCode::NotUsed && m_firmware != PhaseCode::Ok) {
        if (!pause(UpdateTiming::kPause))
            return Flow::Stop;
        m_worker->Finish();
        return Flow::End;
    }

    if (m_request.PW && projectPhase() == Flow::Stop)
        return Flow::Stop;

    // A read-back that differs leaves the worker as it is, as it always has.
    if (m_project == PhaseCode::Ok || m_project == PhaseCode::FileNotFound ||
        m_project == PhaseCode::Error) {
        if (!pause(UpdateTiming::kPause))
            return Flow::Stop;
        m_worker->Finish();
    }
    return Flow::End;
}

UpdateSequence::Flow UpdateSequence::firmwarePhase()
{
    if (!QFileInfo::exists(m_request.firmwarePath)) {
        m_firmware = PhaseCode::FileNotFound;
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
        m_project = PhaseCode::FileNotFound;
        showCodes();
        return Flow::Go;
    }
    return runPhase(BootLoader::ProjectRegion, imagePath, m_request.PR, &m_project, &m_projectSize);
}

UpdateSequence::Flow UpdateSequence::runPhase(std::uint8_t region, const QString &filePath,
                                              bool readBack, int *code, std::int32_t *size)
{
    // A transfer that cannot start, fails or never ends shows "Error" and ends the phase:
    // nothing is read back and the line never shows "OK".
    const auto transferWentWrong = [&](TransferEnd end) {
        if (end == TransferEnd::Stopped)
            return true;
        if (end != TransferEnd::Done) {
            *code = PhaseCode::Error;
            showCodes();
            return true;
        }
        return false;
    };

    m_worker->setTransferFileName(filePath);
    std::int32_t written = 0;
    if (m_worker->StartProgramWrite(region, written) != BootLoader::kStarted) {
        *code = PhaseCode::Error;
        showCodes();
        return Flow::Go;
    }
    *size = written;
    *code = PhaseCode::Writing;
    showCodes();
    m_host.startProgressTimer();
    TransferEnd end = WaitForTransfer();
    if (transferWentWrong(end))
        return end == TransferEnd::Stopped ? Flow::Stop : Flow::Go;
    if (!pause(UpdateTiming::kPause))
        return Flow::Stop;

    // Length 0 would read the whole region: an empty file has nothing to read back.
    if (!readBack || *size == 0) {
        *code = PhaseCode::Ok;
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
        *code = PhaseCode::Error;
        showCodes();
        return Flow::Go;
    }
    *code = PhaseCode::Reading;
    showCodes();
    m_host.startProgressTimer();
    end = WaitForTransfer();
    if (transferWentWrong(end))
        return end == TransferEnd::Stopped ? Flow::Stop : Flow::Go;
    *code = CompareFiles(filePath, readBackName) ? PhaseCode::Ok : PhaseCode::ErrorAfterRead;
    showCodes();
    return Flow::Go;
}

void UpdateSequence::ShowStatus(int init, int firmware, int project)
{
    m_host.showStatus(initStatusText(init), firmwareStatusText(firmware),
                      projectStatusText(project));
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
    const qint64 deadline = m_host.monotonicMilliseconds() + UpdateTiming::kTransferTimeLimit;
    do {
        m_host.pumpEvents(UpdateTiming::kPumpStep);
        if (m_host.stopRequested())
            return TransferEnd::Stopped;
        if (m_host.monotonicMilliseconds() >= deadline) {
            m_host.stopProgressTimer();
            return TransferEnd::TimedOut;
        }
    } while (m_host.progressTimerRunning());
    return m_worker->transferFailed() != 0 ? TransferEnd::Failed : TransferEnd::Done;
}

void UpdateSequence::T_AutoTimer()
{
    if (!m_worker) {
        m_host.stopProgressTimer();
        return;
    }
    // The state first: once it reads Idle the addresses are final, so the last tick shows
    // the whole transfer.
    const bool idle = m_worker->workerState() == BootLoader::State::Idle;
    m_host.setProgress(progressPercent(m_worker->startAddress(), m_worker->endAddress(),
                                       m_worker->currentAddress()));
    if (idle)
        m_host.stopProgressTimer();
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
