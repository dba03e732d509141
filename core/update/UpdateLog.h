#pragma once

#include "command/UpdaterCommand.h"

#include <QFile>
#include <QString>

#include <functional>
#include <utility>

// The updater's log: one timestamped line per event of a run, appended to a text file, so
// that a failed update leaves something to look at and to send to support.
//
//     2026-12-16 05:20:31.042  Port /dev/ttyUSB0 opened
//
// Each line is written through at once, so the log survives a crash or a kill. A log that
// cannot be written never stops the update.
class UpdateLog
{
public:
    // The cap of the default log: a log that has reached it is moved aside to the same name
    // + kOldSuffix (replacing the one before) when a run opens it, and a new one is begun.
    static constexpr qint64 kDefaultCapBytes = 1024 * 1024;
    static inline const QString kOldSuffix = QStringLiteral(".1");
    static inline const QString kDefaultFileName =
        UpdaterCommand::kUpdaterBaseName + QStringLiteral(".log");

    UpdateLog() = default;
    UpdateLog(const UpdateLog &) = delete;
    UpdateLog &operator=(const UpdateLog &) = delete;

    // Opens path for appending, making its folder when needed. capBytes > 0 first moves a
    // log of that size or more aside (see kDefaultCapBytes); nothing is ever cut out of a
    // log in place. False with *error.
    bool open(const QString &path, qint64 capBytes = 0, QString *error = nullptr);
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_path; }

    // Appends "date time  text"; text with line breaks gives one line per part. A write that
    // fails (a full disk) is told once to the failure notice, with the file and the system's
    // cause; the run goes on, and later lines are still tried.
    void write(const QString &text);
    // Where a failed write is told; none: it is only remembered (writeFailed()).
    void setFailureNotice(std::function<void(const QString &why)> notice)
    {
        m_failureNotice = std::move(notice);
    }
    bool writeFailed() const { return m_writeFailed; }

    // The default log's path: the platform's application-data folder (on Linux
    // ~/.local/share/<program>, on Windows %APPDATA%\<program>) + kDefaultFileName.
    static QString defaultPath();

private:
    QFile m_file;
    std::function<void(const QString &)> m_failureNotice;
    bool m_writeFailed = false;
    QString m_path; // as opened (on Windows the file is opened by its handle, without a name)
};
