/*
 * Finds the last successful update of a label in a project's history file and words it as time and
 * port.
 */
#include "station/EarlierPass.h"

#include "record/HistoryFile.h"
#include "station/UpdaterEvent.h"

#include <QDateTime>
#include <QFile>

#include <vector>

namespace
{
const QString kPassWords = QStringLiteral("%1 on %2");

// "2026-12-16T10:00:02" becomes "2026-12-16 10:00:02"; a text that does not parse is shown
// unchanged.
QString shownTime(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : iso;
}

QString passInHistory(const QString &historyPath, const QString &label)
{
    QFile file(historyPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    std::vector<HistoryEntry> entries;
    QString error;
    // A malformed line further on leaves the lines before it: they still count.
    HistoryFile::read(file.readAll(), &entries, &error);
    // Walked backwards, so the first match is the last pass in the file. An entry without an end
    // time shows its start.
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry)
        if (entry->label == label && entry->result == UpdaterResult::kOk)
            return kPassWords.arg(shownTime(entry->end.isEmpty() ? entry->start : entry->end),
                                  entry->port);
    return QString();
}
} // namespace

QString earlierPass(const QString &historyPath, const QString &label)
{
    // An empty label would otherwise match entries that have none.
    if (label.isEmpty())
        return QString();
    return passInHistory(historyPath, label);
}
