#include "update/UpdateSequence.h"

#include "backup/Backup.h"
#include "base/HexText.h"
#include "base/MemoryMap.h"
#include "base/Version.h"
#include "bootloader/FrameProtocol.h"

#include <QDir>

// The service phases of the sequence, after the device check: a backup of both regions, and
// the read of the device's settings. They read only; the sequence's order of phases decides
// what follows them.

namespace
{
using MemoryMap::regionName;

QString regionStart(std::uint8_t region)
{
    return HexText::address(MemoryMap::regionSpan(region).first);
}
} // namespace

// The first match wins, so the order of the tests is the precedence: a request with both
// readSettings and a backup folder is described as a settings read. A backup combined with update
// work gets ", then the update" added. The result is empty when none of the four services is asked
// for.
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
    setReason(UpdateReasons::backupFailed(m_request.backupFolder, why));
}

UpdateSequence::Flow UpdateSequence::backupPhase()
{
    const QDateTime started = m_host.currentDateTime();
    m_backupAsked = true;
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
    about.version = ProgramVersion::kText;
    about.port = m_request.portName;
    about.started = started;
    about.protectionWord = static_cast<std::uint32_t>(m_worker->protectionWord());
    if (!backup.commit(about, &why))
        return bothFailed(why);
    m_backupKept = true;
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
    // Claimed before the region is read: another run into the same folder fails at once.
    if (!backup.reserve(region, &path, &why))
        return failed(why);
    m_host.setProgress(0);
    // Length 0: the whole region.
    const std::int32_t started = m_worker->StartProgramRead(region, 0);
    if (started != BootLoader::kStarted)
        return failed(UpdateReasons::startFailure(started, region, path, 0, false));
    log(QStringLiteral("Backing up %1: %2 bytes from %3 into \"%4\"")
            .arg(name)
            .arg(MemoryMap::regionSpan(region).size())
            .arg(regionStart(region), path));
    const TransferEnd end =
        followTransfer(QStringLiteral("Backing up %1").arg(name), code, Status::Reading);
    if (end == TransferEnd::Stopped)
        return Flow::Stop;
    if (end != TransferEnd::Done)
        return failed(transferFailureReason(end, false));
    if (!backup.store(region, m_worker->transferData(), &why))
        return failed(why);
    *code = Status::Ok;
    showCodes();
    return Flow::Go;
}

// Reads one block of kBlockSize bytes from the start of the project region and keeps it in
// m_projectBlock. No file is involved, hence the empty path given to startFailure().
UpdateSequence::Flow UpdateSequence::settingsPhase()
{
    m_host.setProgress(0);
    const std::int32_t started = m_worker->StartProgramRead(
        BootLoader::ProjectRegion, static_cast<std::int32_t>(FrameProtocol::kBlockSize));
    if (started != BootLoader::kStarted) {
        m_project = ProjectStatus::Error;
        showCodes();
        // Set directly and not through backupFailed(), whose text speaks of a backup.
        m_serviceFailed = true;
        setReason(
            UpdateReasons::startFailure(started, BootLoader::ProjectRegion, QString(), 0, false));
        return Flow::End;
    }
    log(QStringLiteral("Reading settings: the block at %1")
            .arg(regionStart(BootLoader::ProjectRegion)));
    const TransferEnd end =
        followTransfer(QStringLiteral("Reading settings"), &m_project, ProjectStatus::Reading);
    if (end == TransferEnd::Stopped)
        return Flow::Stop;
    if (transferWentWrong(end, false, &m_project)) {
        m_serviceFailed = true;
        return Flow::End;
    }
    // The block is taken over before Finish() ends the worker's job.
    m_projectBlock = m_worker->transferData();
    m_project = ProjectStatus::Ok;
    showCodes();
    m_worker->Finish();
    return Flow::Go;
}
