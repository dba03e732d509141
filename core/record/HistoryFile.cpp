/*
 * Turns runs into CSV lines and back, and adds them to a file that several processes share. An
 * entry goes through fields() and formatLine() to appendLocked(), which writes it at the end and
 * cuts a failed write back; append() holds a HistoryLock around that. Reading runs the other way:
 * parseRecords() splits the bytes, isHeader() judges the first record, and unguard() takes off the
 * apostrophe that formatField() put on. The order of columns(), fields() and the target table in
 * read() is one shared contract, so the three must change together.
 */
#include "record/HistoryFile.h"

#include "command/UpdaterCommand.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <algorithm>
#include <iterator>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace
{
const QByteArray kByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
constexpr char kSeparator = ',';
constexpr char kQuote = '"';
// Put before a text that a spreadsheet would otherwise run as a formula.
constexpr QChar kFormulaGuard = QLatin1Char('\'');
const QString kLockSuffix = QStringLiteral(".lock");
constexpr int kLockPollMs = 5;
constexpr int kMsPerSecond = 1000;

// QLockFile's own wait doubles its sleep up to seconds, so one waiting run could starve
// while others come and go; a short even poll takes turns fairly.
bool takeLock(QLockFile &lock)
{
    QElapsedTimer waited;
    waited.start();
    // Only LockFailedError, another holder, is worth waiting for; other errors end the loop at
    // once. The time is checked after a failed try, so the lock is tried at least once.
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError ||
            waited.elapsed() >= HistoryFile::kLockWaitMs)
            return false;
        QThread::msleep(kLockPollMs);
    }
    return true;
}

// What stands at path when it is neither missing nor a regular file ("a folder", "a FIFO",
// ...); empty otherwise. A link counts as what it leads to.
QString notAFile(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone counts as missing.
    if (!info.exists() || info.isFile())
        return QString();
    if (info.isDir())
        return QStringLiteral("a folder");
#ifdef Q_OS_UNIX
    struct stat status {
    };
    // stat() follows links as QFileInfo does, so both judge the same target. If it fails, the
    // general answer at the end is given.
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        if (S_ISFIFO(status.st_mode))
            return QStringLiteral("a FIFO");
        if (S_ISSOCK(status.st_mode))
            return QStringLiteral("a socket");
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
            return QStringLiteral("a device");
    }
#endif
    return QStringLiteral("something other than a file");
}

bool looksLikeFormula(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    return first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') ||
           first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
}

// A formula, or a guarded text that would read back as one: guarded (once more).
bool needsGuard(const QString &text)
{
    if (looksLikeFormula(text))
        return true;
    // Looks behind each leading apostrophe in turn. "'=A1" needs a guard because "=A1" does, and
    // is written as "''=A1"; "'tis" needs none because "tis" does not.
    return text.size() > 1 && text.front() == kFormulaGuard && needsGuard(text.mid(1));
}

QByteArray formatField(const QString &field)
{
    // The guard goes on before the quoting, so that it lands inside the quotes: =A,B becomes
    // "'=A,B".
    const QString text = needsGuard(field) ? kFormulaGuard + field : field;
    QByteArray bytes = text.toUtf8();
    // A byte search is enough in UTF-8: the bytes of a multi-byte character are all 0x80 or above
    // and cannot look like a comma or a quote.
    const bool quoted = bytes.contains(kSeparator) || bytes.contains(kQuote) ||
                        bytes.contains('\n') || bytes.contains('\r') ||
                        (!bytes.isEmpty() && (bytes.front() == ' ' || bytes.back() == ' '));
    if (!quoted)
        return bytes;
    // Inner quotes are doubled before the outer ones go on, or the outer ones would be doubled
    // too: say "hi" becomes "say ""hi""".
    bytes.replace(QByteArray(1, kQuote), QByteArray(2, kQuote));
    return kQuote + bytes + kQuote;
}

// Undoes the guard of formatField() exactly, one apostrophe at most, by asking the same question
// about the rest of the text. "'-5" gives "-5", while "'tis" stays as it is. If the two sides used
// different tests, some texts would not survive a round trip.
QString unguard(const QString &field)
{
    if (field.size() > 1 && field.front() == kFormulaGuard && needsGuard(field.mid(1)))
        return field.mid(1);
    return field;
}

// Splits bytes into records of fields. False with *error at the first malformed record.
bool parseRecords(const QByteArray &bytes, std::vector<QStringList> *records, QString *error)
{
    QStringList record;
    QByteArray field;
    bool inQuotes = false;
    // Stays set after the closing quote until the field ends. It marks a quoted empty field at the
    // end of the bytes as a field, and shows that no more text may follow.
    bool wasQuoted = false;
    int line = 1;
    // The line on which the current record began; it falls behind line while a quoted field spans
    // several lines.
    int recordLine = 1;
    const auto endField = [&] {
        // Decoded only when the field is complete, so a multi-byte character is never cut apart.
        record << QString::fromUtf8(field);
        field.clear();
        wasQuoted = false;
    };
    const auto endRecord = [&] {
        endField();
        records->push_back(record);
        record.clear();
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (inQuotes) {
            if (c == kQuote) {
                // Two quotes in a row inside a quoted field stand for one, and the second is
                // skipped; a single one closes the field. So "a""b" reads as a"b.
                if (i + 1 < bytes.size() && bytes.at(i + 1) == kQuote) {
                    field += kQuote;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                if (c == '\n')
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == kQuote) {
            // A quote may open a field only at its very start: ab"c is refused.
            if (!field.isEmpty() || wasQuoted) {
                *error = QStringLiteral("line %1: a quote inside an unquoted field").arg(line);
                return false;
            }
            inQuotes = true;
            wasQuoted = true;
        } else if (c == kSeparator) {
            endField();
        } else if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n') {
            // CRLF: the LF ends the record.
        } else if (c == '\n') {
            // A bare LF ends a record as well as CRLF does. An empty line becomes a record with
            // one empty field, which read() passes over.
            endRecord();
            recordLine = ++line;
        } else {
            // After the closing quote only a comma or a line end may come, so "a"b is refused, and
            // so is a blank there.
            if (wasQuoted) {
                *error = QStringLiteral("line %1: text after a quoted field").arg(line);
                return false;
            }
            // A carriage return with no line feed after it also arrives here and is kept as text.
            field += c;
        }
    }
    // By now line has run on to the end of the bytes, so the message names where the unfinished
    // record began. That record is not added; those before it stay in records.
    if (inQuotes) {
        *error = QStringLiteral("line %1: a quoted field is not closed").arg(recordLine);
        return false;
    }
    // Takes in a last record that has no line end. After a final line end all three tests are
    // false, so no empty record is added; after a last "a," the record is not empty and gets its
    // empty second field.
    if (!field.isEmpty() || wasQuoted || !record.isEmpty())
        endRecord();
    return true;
}
} // namespace

bool HistoryEntry::operator==(const HistoryEntry &other) const
{
    // Equality rests on fields(): a member left out there would not count in a comparison.
    return HistoryFile::fields(*this) == HistoryFile::fields(other);
}

QStringList HistoryFile::columns()
{
    // A new name belongs at the end: isHeader() compares by position, so a name put in between
    // would make the headers of existing files fail. The first 19, up to "label", are
    // kFirstColumnCount.
    return {QStringLiteral("start"),
            QStringLiteral("end"),
            QStringLiteral("version"),
            QStringLiteral("port"),
            QStringLiteral("job"),
            UpdaterCommand::kFirmwareWrite,
            UpdaterCommand::kFirmwareRead,
            UpdaterCommand::kProjectWrite,
            UpdaterCommand::kProjectRead,
            QStringLiteral("firmware"),
            QStringLiteral("firmware size"),
            QStringLiteral("firmware SHA-256"),
            QStringLiteral("bank.bin SHA-256"),
            QStringLiteral("protection word"),
            QStringLiteral("result"),
            QStringLiteral("exit code"),
            QStringLiteral("reason"),
            QStringLiteral("backup folder"),
            QStringLiteral("label"),
            QStringLiteral("blocks written"),
            QStringLiteral("blocks already right"),
            QStringLiteral("run id")};
}

namespace
{
// The header of a history made by this program or an older or newer one: the first
// history's columns, then the later ones as far as it names them; beyond the columns known
// here, anything.
bool isHeader(const QStringList &record)
{
    const QStringList known = HistoryFile::columns();
    if (record.size() < HistoryFile::kFirstColumnCount)
        return false;
    // Only the columns both sides have are compared. With 22 known, a header of 19 is checked on
    // all its 19 names, and one of 25 on its first 22.
    const qsizetype shared = std::min(record.size(), known.size());
    return record.mid(0, shared) == known.mid(0, shared);
}
} // namespace

QStringList HistoryFile::fields(const HistoryEntry &entry)
{
    // By position, one value for each name in columns(); a swap here would put values under the
    // wrong header without any error.
    return {entry.start,
            entry.end,
            entry.version,
            entry.port,
            entry.job,
            entry.firmwareWrite,
            entry.firmwareRead,
            entry.projectWrite,
            entry.projectRead,
            entry.firmware,
            entry.firmwareSize,
            entry.firmwareSha256,
            entry.projectSha256,
            entry.protectionWord,
            entry.result,
            entry.exitCode,
            entry.reason,
            entry.backupFolder,
            entry.label,
            entry.blocksWritten,
            entry.blocksAlreadyRight,
            entry.runId};
}

QByteArray HistoryFile::formatLine(const QStringList &fields)
{
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += kSeparator;
        // The header goes through the same formatting as the runs. An empty field adds no bytes,
        // so its place shows only by the commas.
        line += formatField(fields.at(i));
    }
    return line;
}

HistoryLock::HistoryLock(const QString &historyPath)
    : m_historyPath(historyPath), m_lock(historyPath + kLockSuffix)
{
    // Whoever holds the lock should be done within this time, as another run may then take the
    // lock file for an abandoned one. At 30 s against a wait of 10 s, a run that begins to wait on
    // a fresh lock gives up before that lock becomes stale.
    m_lock.setStaleLockTime(HistoryFile::kStaleLockMs);
}

bool HistoryLock::take(QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Something other than a file in either place would be taken for a lock that another run
    // holds, or for a missing file: named as what it is.
    const QString lockPath = m_historyPath + kLockSuffix;
    if (const QString what = notAFile(m_historyPath); !what.isEmpty())
        return fail(QStringLiteral("%1 is in its place; the history must be a file").arg(what));
    if (const QString what = notAFile(lockPath); !what.isEmpty())
        return fail(QStringLiteral("%1 is in the place of its lock file %2; remove it")
                        .arg(what, QDir::toNativeSeparators(lockPath)));
    if (takeLock(m_lock))
        return true;
    // The error left by the last try decides the text. For LockFailedError the wait is shown in
    // whole seconds: 10000 / 1000 gives 10.
    switch (m_lock.error()) {
    case QLockFile::LockFailedError:
        return fail(QStringLiteral("another run has held it for more than %1 s")
                        .arg(HistoryFile::kLockWaitMs / kMsPerSecond));
    case QLockFile::PermissionError:
        return fail(QStringLiteral("no permission to write in its folder"));
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    return fail(QStringLiteral("its lock file cannot be made"));
}

bool HistoryFile::append(const QString &path, const HistoryEntry &entry, QString *error)
{
    // A local object, so the lock is held until appendLocked() has returned and its file is
    // closed, on success and failure alike.
    HistoryLock lock(path);
    QString why;
    if (!lock.take(&why)) {
        if (error)
            *error = QStringLiteral("Cannot add the run to the history %1: %2")
                         .arg(QDir::toNativeSeparators(path), why);
        return false;
    }
    return appendLocked(path, entry, error);
}

bool HistoryFile::appendLocked(const QString &path, const HistoryEntry &entry, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Cannot add the run to the history %1: %2")
                         .arg(QDir::toNativeSeparators(path), why);
        return false;
    };
    QFile file(path);
    // Unbuffered: a failed write is seen here, and nothing is left to go out at close.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) // made when missing
        return fail(file.errorString());
    // The place to write and the cut-back after a failure both rest on this size. Another writer
    // in between could be overwritten or cut off, which is why the caller must hold the lock.
    const qint64 oldSize = file.size();
    QByteArray bytes;
    // The header goes out together with the first run. If that write fails, the file is cut back
    // to zero bytes and the next run writes the header again.
    if (oldSize == 0)
        bytes = kByteOrderMark + formatLine(columns()) + kLineEnd;
    bytes += formatLine(fields(entry)) + kLineEnd;
    // A file that a crashed writer left without its last line end gets one first, so that
    // this line starts on its own.
    if (oldSize > 0 && file.seek(oldSize - 1)) {
        char last = 0;
        if (file.getChar(&last) && last != '\n')
            bytes.prepend(kLineEnd);
    }
    // Looking at the last byte moved the position, so it is set explicitly to the old end.
    if (!file.seek(oldSize))
        return fail(file.errorString());
    QString why;
    if (!writeWhole(file, bytes, &why)) {
        // Whatever part of the line got out is taken back: no half line for the next run.
        if (file.size() != oldSize && !file.resize(oldSize))
            return fail(why + QStringLiteral("; a part of the line is left at the file's end "
                                             "(it could not be cut back: %1)")
                                  .arg(file.errorString()));
        return fail(why);
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    return true;
}

bool HistoryFile::read(const QByteArray &bytes, std::vector<HistoryEntry> *entries, QString *error)
{
    // Cleared first, so that after a failure too the list holds only entries from these bytes.
    entries->clear();
    const QByteArray body =
        bytes.startsWith(kByteOrderMark) ? bytes.mid(kByteOrderMark.size()) : bytes;
    std::vector<QStringList> records;
    QString why;
    // A malformed record does not end the read here: the records before it are still turned into
    // entries, and the result and its cause are given at the end.
    const bool whole = parseRecords(body, &records, &why);
    const QStringList header = columns();
    if (records.empty()) {
        if (!whole && error)
            *error = why;
        return whole; // an empty file holds no runs
    }
    if (!isHeader(records.front())) {
        if (error)
            *error = QStringLiteral("line 1: not the history's header (%1)")
                         .arg(header.mid(0, kFirstColumnCount).join(QLatin1Char(',')));
        return false;
    }
    for (std::size_t i = 1; i < records.size(); ++i) {
        const QStringList &record = records[i];
        // Skipped lines still count in the record number of later messages, since that number
        // comes from i.
        if (record.size() == 1 && record.front().isEmpty())
            continue; // an empty line
        if (record.size() < kFirstColumnCount) {
            if (error)
                *error = QStringLiteral("record %1: %2 fields, expected at least %3")
                             .arg(i + 1)
                             .arg(record.size())
                             .arg(kFirstColumnCount);
            return false;
        }
        QStringList f;
        // Stops at the shorter of the two: a line of 19 fields leaves the last three members
        // empty, and one of 25 loses its last three.
        for (qsizetype k = 0; k < record.size() && k < header.size(); ++k)
            f << unguard(record.at(k));
        HistoryEntry entry;
        QString *const targets[] = {&entry.start,
                                    &entry.end,
                                    &entry.version,
                                    &entry.port,
                                    &entry.job,
                                    &entry.firmwareWrite,
                                    &entry.firmwareRead,
                                    &entry.projectWrite,
                                    &entry.projectRead,
                                    &entry.firmware,
                                    &entry.firmwareSize,
                                    &entry.firmwareSha256,
                                    &entry.projectSha256,
                                    &entry.protectionWord,
                                    &entry.result,
                                    &entry.exitCode,
                                    &entry.reason,
                                    &entry.backupFolder,
                                    &entry.label,
                                    &entry.blocksWritten,
                                    &entry.blocksAlreadyRight,
                                    &entry.runId};
        // Checks only the count, and only in builds with assertions; the order must be kept by
        // hand. The loop below relies on the count, as f can be as long as the header.
        Q_ASSERT(qsizetype(std::size(targets)) == header.size()); // one for every column
        for (qsizetype k = 0; k < f.size(); ++k)
            *targets[k] = f.at(k);
        entries->push_back(entry);
    }
    if (!whole && error)
        *error = why;
    return whole;
}
