/*
 * Turns one line of JSON text into an UpdaterEvent and keeps nothing between calls. A line must
 * first parse as an object and carry a text "event"; failing either returns the event still
 * Invalid, with its other fields at their defaults. After that the same fields are looked up
 * whatever the kind is, so a missing number stays -1 and a missing text is empty.
 */
#include "station/UpdaterEvent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace
{
constexpr int kMinPercent = 0;
constexpr int kMaxPercent = 100;

struct Kinds {
    const char *name;
    UpdaterEvent::Kind kind;
};
constexpr Kinds kKinds[] = {
    {"start", UpdaterEvent::Kind::Start},       {"status", UpdaterEvent::Kind::Status},
    {"progress", UpdaterEvent::Kind::Progress}, {"end", UpdaterEvent::Kind::End},
    {"found", UpdaterEvent::Kind::Found},       {"fallback", UpdaterEvent::Kind::Fallback},
    {"retry", UpdaterEvent::Kind::Retry},
};
} // namespace

UpdaterEvent parseUpdaterEvent(const QByteArray &line)
{
    UpdaterEvent event;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return event;
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(QStringLiteral("event"));
    if (!name.isString())
        return event;
    // Set before the search, so a name that is not in kKinds stays Other and its fields are still
    // read.
    event.kind = UpdaterEvent::Kind::Other;
    for (const Kinds &known : kKinds)
        if (name.toString() == QLatin1String(known.name))
            event.kind = known.kind;

    // toString() gives an empty string for a missing key and for a value that is not text, so a
    // number under "port" reads as empty.
    const auto text = [&object](const char *key) {
        return object.value(QLatin1String(key)).toString();
    };
    event.port = text("port");
    event.label = text("label");
    event.line = text("line");
    event.text = text("text");
    event.phase = text("phase");
    event.address = text("address");
    event.result = text("result");
    event.reason = text("reason");
    event.protectionWord = text("protectionWord");
    event.backupFolder = text("backupFolder");
    event.record = text("record");
    const QJsonValue pending = object.value(QStringLiteral("recordPending"));
    // Zero is kept as a real count; a negative number leaves -1, "not told".
    if (pending.isDouble() && pending.toInt() >= 0)
        event.recordPending = pending.toInt();
    const QJsonValue percent = object.value(QStringLiteral("percent"));
    // 130 becomes 100 and -5 becomes 0, so -1 remains only where no number was given.
    if (percent.isDouble())
        event.percent = std::clamp(percent.toInt(), kMinPercent, kMaxPercent);
    const QJsonValue exitCode = object.value(QStringLiteral("exitCode"));
    if (exitCode.isDouble())
        event.exitCode = exitCode.toInt();
    const QJsonValue duration = object.value(QStringLiteral("durationMs"));
    // Read as a double because toInt() gives 0 for a value beyond int, here about 24.8 days.
    if (duration.isDouble())
        event.durationMs = static_cast<qint64>(duration.toDouble());
    const auto count = [&object](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isDouble() && value.toInt() >= 0 ? value.toInt() : -1;
    };
    event.blocksWritten = count("blocksWritten");
    event.blocksAlreadyRight = count("blocksAlreadyRight");
    const QJsonValue attempt = object.value(QStringLiteral("attempt"));
    // A negative number becomes 0, while a missing one stays -1.
    if (attempt.isDouble())
        event.attempt = std::max(attempt.toInt(), 0);
    const QJsonValue attempts = object.value(QStringLiteral("attempts"));
    if (attempts.isDouble())
        event.attempts = std::max(attempts.toInt(), 0);
    // An entry that is not text adds an empty string, so the later lines keep their positions.
    for (const QJsonValue &status : object.value(QStringLiteral("status")).toArray())
        event.status << status.toString();
    return event;
}
