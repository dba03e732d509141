#pragma once

#include "record/HistoryFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// An input file of a run as the record names it.
struct FileFacts {
    QString name;    // the file's name, without its folder
    qint64 size = 0; // bytes
    QString sha256;  // lower-case hexadecimal
};

// What a run did, as the history and the events tell it. The updater fills it in as the run
// goes; the functions below turn it into a history line and into the start and end events.
struct RunFacts {
    enum class Job { Update, Backup, Restore, Compare, ReadSettings };

    QDateTime start; // local time
    QDateTime end;
    QString version;
    QString port;
    Job job = Job::Update;
    bool firmwareWrite = false;   // FW
    bool firmwareRead = false;    // FR
    bool projectWrite = false;    // PW
    bool projectRead = false;     // PR
    std::vector<FileFacts> files; // the input files, the firmware image first
    bool hasFirmware = false;     // files holds the firmware image (FW, or its compare)
    bool hasProject = false;      // files holds the parameter image
    bool protectionKnown = false; // the device answered its protection read
    std::uint32_t protectionWord = 0;
    int exitCode = 0;
    QStringList statusLines; // "INIT: OK", "FIRMWARE: ...", "PROJECT: ..."
    QString reason;
    QString backupFolder;
    QString label;
    // The blocks the run's changed-only writes wrote and found already right.
    bool blockCountsKnown = false;
    std::int32_t blocksWritten = 0;
    std::int32_t blocksAlreadyRight = 0;
    QString runId; // a UUID without braces, made when the run begins (newRunId())
    // The plant record's part of the end event: "sent" (the database has the run's row),
    // "pending" (it waits in the journal beside the history) or "off" (no plant record, or
    // no history line to record).
    QString recordState = QStringLiteral("off");
    int recordPending = 0; // rows of the history still waiting for the plant record
};

// "update", "backup", "restore", "compare", "read settings".
QString jobName(RunFacts::Job job);
// "OK" (exit code 0), "stopped" (2), "failed" (any other).
QString resultName(int exitCode);
// Name, size and SHA-256 of a file's bytes.
FileFacts fileFacts(const QString &path, const QByteArray &bytes);
// The same from a hash already made (its 32 bytes), so that the bytes are hashed once.
FileFacts fileFacts(const QString &path, qint64 size, const QByteArray &sha256);

HistoryEntry historyEntry(const RunFacts &facts);
// A new random run id (UUID version 4), lower case, without braces.
QString newRunId();
