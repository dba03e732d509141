#pragma once

#include "ProjectLayout.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// What a backup's manifest.json says: where the backup came from, and for each region its
// file, first address, size and SHA-256.
struct BackupManifest {
    struct Region {
        QString name; // "firmware" or "project"
        QString file; // the file's name in the backup folder
        std::uint32_t firstAddress = 0;
        qint64 size = 0;   // bytes
        QByteArray sha256; // the 32 bytes of the hash
    };

    QString program; // the updater's name
    QString version; // the project version that made it
    QString port;
    QDateTime started; // local time, written as ISO 8601 with the offset from UTC
    std::uint32_t protectionWord = 0;
    std::vector<Region> regions;

    QByteArray toJson() const;
    // False with what is wrong when json is no manifest of this form.
    static bool fromJson(const QByteArray &json, BackupManifest *manifest, QString *error);
};

// A backup of a device: both program-memory regions as files in one folder, and the manifest
// that describes them, written last:
//
//   DIR/firmware.bin    the firmware region 0x04000-0x23FFF, 131072 bytes
//   DIR/project.bin     the project region 0x24000-0x27FFF, 16384 bytes
//   DIR/manifest.json   only once both files are complete
//
// A folder that holds any of these is never written into, and a backup without its manifest
// is incomplete and never restored. Several updaters may run at once: every file is created
// exclusively, and a backup deletes only what it made itself.
//
// Making one: create(), reserve() each region's file (the worker then reads the region into
// it), commit(). A Backup that is destroyed or discard()ed before commit() removes the files
// it made, and its folder when it made that and nothing else is in it.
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

    // Before the port is opened. True when folder may take a new backup: it is missing, or a
    // folder that holds none of the backup's three files. False with the reason otherwise.
    static bool checkNewFolder(const QString &folder, QString *error);
    // Before the port is opened. True when folder holds a whole backup: a manifest that names
    // both regions at this device's addresses and sizes, and files whose size and SHA-256
    // are those the manifest gives. False with the reason naming the file otherwise.
    static bool checkBackup(const QString &folder, QString *error);

    // The SHA-256 of a file; false with the reason when it cannot be read.
    static bool sha256(const QString &path, QByteArray *hash, QString *error);

    explicit Backup(QString folder);
    ~Backup();
    Backup(const Backup &) = delete;
    Backup &operator=(const Backup &) = delete;

    QString folder() const { return m_folder; }
    // Makes the folder when it is missing; false with the reason when that fails.
    bool create(QString *error);
    // Creates the region's file, empty and exclusively, and gives its path.
    bool reserve(std::uint8_t region, QString *path, QString *error);
    // Checks that every reserved file holds its whole region, hashes them and writes the
    // manifest (exclusively) from about's program, version, port, time and protection word.
    // On failure nothing of the backup is kept.
    bool commit(const BackupManifest &about, QString *error);
    // Removes what this backup made, unless it was committed.
    void discard();

    // The manifest as committed (regions with their hashes).
    const BackupManifest &manifest() const { return m_manifest; }

private:
    QString path(const QString &name) const;

    QString m_folder;
    bool m_madeFolder = false;
    bool m_committed = false;
    QStringList m_made; // the files this backup created
    std::vector<std::uint8_t> m_reserved;
    BackupManifest m_manifest;
};
