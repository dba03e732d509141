#pragma once

#include "backup/BackupManifest.h"
#include "command/ProjectLayout.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

// A backup of a device: both program-memory regions as files in one folder, and the manifest
// that describes them, written last:
//
//   DIR/firmware.bin    the firmware region 0x04000-0x23FFF, 131072 bytes
//   DIR/project.bin     the project region 0x24000-0x27FFF, 16384 bytes
//   DIR/manifest.json   only once both files are complete
//
// A folder that holds any of these is never written into, and a backup without its manifest
// is incomplete and never restored (BackupCheck.h says what is checked before a port opens).
// Several updaters may run at once: every file is created exclusively, and a backup deletes
// only what it made itself.
//
// Making one: create() the folder, reserve() each region's file before its region is read,
// store() the bytes read, commit(). A Backup that is destroyed or discard()ed before commit()
// removes the files it made, and every folder it made (the missing parents included) that
// nothing else came into.
class Backup
{
public:
    static inline const QString kManifestName = ProjectLayout::kBackupManifestName;
    static inline const QString kFirmwareFileName = QStringLiteral("firmware.bin");
    static inline const QString kProjectFileName = QStringLiteral("project.bin");

    // Both regions, by index (BootLoader::Region), in the order they are backed up.
    static const std::vector<std::uint8_t> &regions();
    static QString fileName(std::uint8_t region);   // firmware.bin or project.bin
    static QString regionName(std::uint8_t region); // "firmware" or "project"

    explicit Backup(QString folder);
    ~Backup();
    Backup(const Backup &) = delete;
    Backup &operator=(const Backup &) = delete;

    QString folder() const { return m_folder; }
    // Makes the folder and its missing parents; false with the system's reason when that
    // fails (nothing made is left behind).
    bool create(QString *error);
    // Creates the region's file, empty and exclusively, and gives its path.
    bool reserve(std::uint8_t region, QString *path, QString *error);
    // Writes bytes, the region as read from the device, into its reserved file. False with
    // the file's reason ("No space left on device") when the file does not take them all.
    bool store(std::uint8_t region, const QByteArray &bytes, QString *error);
    // Checks that every reserved region is whole, hashes it (the bytes stored, or else the
    // file as it is) and writes the manifest (exclusively) from about's program, version,
    // port, time and protection word. On failure nothing of the backup is kept.
    bool commit(const BackupManifest &about, QString *error);
    // Removes what this backup made, unless it was committed.
    void discard();
    bool committed() const { return m_committed; }

    // The manifest as committed (regions with their hashes).
    const BackupManifest &manifest() const { return m_manifest; }

private:
    QString path(const QString &name) const;

    QString m_folder;
    QStringList m_madeFolders; // the folders create() made, the deepest last
    bool m_committed = false;
    QStringList m_made; // the files this backup created
    std::vector<std::uint8_t> m_reserved;
    std::map<std::uint8_t, QByteArray> m_stored; // by region
    BackupManifest m_manifest;
};
