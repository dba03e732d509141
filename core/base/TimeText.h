#pragma once

#include <QDateTime>
#include <QString>

// How the programs write times and durations.
namespace TimeText
{
constexpr int kMsPerSecond = 1000;
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;

// The one format of every record (the backup manifest, the events, the history): ISO 8601
// with the local offset always written out, also for UTC: "2026-03-05T09:07:02+01:00", with
// milliseconds "2026-03-05T09:07:02.045+01:00". An invalid time gives an empty text. Readers
// take it with QDateTime::fromString(text, Qt::ISODateWithMs), which also takes the older
// "…Z" form.
QString isoTime(const QDateTime &time, bool withMilliseconds = false);
// A duration in whole seconds as minutes and seconds: "0:07", "12:30" (negative: "0:00").
QString minutesSeconds(qint64 seconds);
// A duration in milliseconds as hours, minutes and seconds, cut to the second: "0:00:07",
// "1:02:03" (negative: "0:00:00").
QString clock(qint64 ms);
// A duration in milliseconds as seconds with up to three significant digits: 5000 "5",
// 2500 "2.5", 250 "0.25".
QString seconds(qint64 ms);
} // namespace TimeText
