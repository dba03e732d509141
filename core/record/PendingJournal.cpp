/*
 * Keeps plant rows as lines of JSON in a file beside the history until they are taken out by run
 * id. line() and parseLine() are a pair that walks the same plantColumns() list; appendLocked()
 * adds a line at the end, and removeLocked() reads the whole file and writes back what stays.
 * Nothing here takes the lock: the caller must hold the history's lock over each call that touches
 * the file, because a size or content read at the start is relied on until the end.
 */
#include "record/PendingJournal.h"

#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{
constexpr char kLineEnd = '\n';
const QString kRecordVersionKey = QStringLiteral("record_version");

QString failure(const QString &path, const QString &what, const QString &why)
{
    return QStringLiteral("Cannot %1 the plant record's pending rows %2: %3")
        .arg(what, QDir::toNativeSeparators(path), why);
}

QList<QByteArray> lines(const QByteArray &bytes)
{
    // A final line end leaves an empty last piece, which is dropped: "a\nb\n" gives a and b, and
    // empty bytes give no lines. Empty lines further up stay and count as unreadable.
    QList<QByteArray> all = bytes.split(kLineEnd);
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}
} // namespace

namespace PendingJournal
{
QString pathFor(const QString &historyPath)
{
    return historyPath + kSuffix;
}

QByteArray line(const PlantRow &row)
{
    QJsonObject object;
    for (const PlantColumn &column : plantColumns()) {
        if (column.field || column.rowField)
            object.insert(column.name, columnText(row, column));
    }
    object.insert(kRecordVersionKey, row.recordVersion);
    // Compact JSON escapes line breaks inside texts, so a reason that spans lines still takes a
    // single line of the journal.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool parseLine(const QByteArray &line, PlantRow *row)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    PlantRow parsed;
    for (const PlantColumn &column : plantColumns()) {
        // Must be the same test as in line(), or a column that was not written would be demanded
        // here.
        if (!column.field && !column.rowField)
            continue;
        const QJsonValue value = object.value(column.name);
        // A missing key gives an undefined value and is refused too, so each column must be there
        // even when its text is empty.
        if (!value.isString())
            return false;
        setColumnText(&parsed, column, value.toString());
    }
    const QJsonValue version = object.value(kRecordVersionKey);
    if (!version.isDouble())
        return false;
    parsed.recordVersion = version.toInt();
    // Well-formed JSON is not enough; the row must pass this check too. Only then is the caller's
    // row set, so a refused line leaves it untouched.
    if (!checkPlantRow(parsed, nullptr))
        return false;
    *row = parsed;
    return true;
}

Contents parse(const QByteArray &bytes)
{
    Contents contents;
    for (const QByteArray &text : lines(bytes)) {
        PlantRow row;
        if (parseLine(text, &row))
            contents.rows.push_back(row);
        else
            ++contents.unreadable;
    }
    return contents;
}

bool appendLocked(const QString &historyPath, const PlantRow &row, QString *error)
{
    const QString path = pathFor(historyPath);
    const auto fail = [&](const QString &why) {
        if (error)
            *error = failure(path, QStringLiteral("add to"), why);
        return false;
    };
    QFile file(path);
    // Unbuffered: a failed write is seen here, and nothing is left to go out at close.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return fail(file.errorString());
    const qint64 oldSize = file.size();
    QByteArray bytes = line(row) + kLineEnd;
    // A line a crashed writer left without its end is ended first.
    if (oldSize > 0 && file.seek(oldSize - 1)) {
        // Without this the new row would be joined to the torn line and both would be unreadable;
        // now only the torn one is.
        char last = 0;
        if (file.getChar(&last) && last != kLineEnd)
            bytes.prepend(kLineEnd);
    }
    if (!file.seek(oldSize))
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Taken before the file is cut back, since resize() can change the file's error text.
        const QString why = file.errorString();
        file.resize(oldSize);
        return fail(why);
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    return true;
}

bool readLocked(const QString &historyPath, QByteArray *bytes, QString *error)
{
    const QString path = pathFor(historyPath);
    bytes->clear();
    QFile file(path);
    // A missing journal means no pending rows, so it is told apart here from one that cannot be
    // opened.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = failure(path, QStringLiteral("read"), file.errorString());
        return false;
    }
    *bytes = file.readAll();
    // readAll() has no way to report a failure in its result, so a partial read shows only in the
    // file's error state.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = failure(path, QStringLiteral("read"), file.errorString());
        return false;
    }
    return true;
}

bool removeLocked(const QString &historyPath, const QStringList &runIds, QString *error)
{
    if (runIds.isEmpty())
        return true;
    QByteArray bytes;
    if (!readLocked(historyPath, &bytes, error))
        return false;
    QByteArray kept;
    for (const QByteArray &text : lines(bytes)) {
        PlantRow row;
        // Only a line that parses can be matched to a run. The others are copied byte for byte,
        // and each kept line gets a line end, even a last one that lacked it.
        if (parseLine(text, &row) && runIds.contains(row.entry.runId))
            continue;
        kept += text + kLineEnd;
    }
    const QString path = pathFor(historyPath);
    if (kept.isEmpty()) {
        QFile file(path);
        // A journal that never existed also ends up here with nothing kept, and that is a success.
        if (file.exists() && !file.remove()) {
            if (error)
                *error = failure(path, QStringLiteral("remove"), file.errorString());
            return false;
        }
        return true;
    }
    QString why;
    if (!saveWholeFile(path, kept, &why)) {
        if (error)
            *error = failure(path, QStringLiteral("rewrite"), why);
        return false;
    }
    return true;
}
} // namespace PendingJournal
