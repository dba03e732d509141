#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

// What a backup's manifest.json says: where the backup came from, and for each region its
// file, first address, size and SHA-256.
//
//   {
//     "program": "Ser_52813_Update", "version": "1.2.3", "port": "COM3",
//     "started": "2026-12-16T10:20:31.042+01:00", "protection_word": "0x00000000",
//     "regions": [ { "name": "firmware", "file": "firmware.bin",
//                    "first_address": "0x004000", "size": 131072, "sha256": "<64 digits>" },
//                  ... ]
//   }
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

    // A manifest is a few hundred bytes; anything much larger is not one.
    static constexpr qint64 kMaxBytes = 64 * 1024;

    QByteArray toJson() const;
    // False with what is wrong when json is no manifest of this form. Any bytes may come in:
    // nothing in them can make it crash or hang.
    static bool fromJson(const QByteArray &json, BackupManifest *manifest, QString *error);
};
