/*
 * Builds the run's events as JSON text and writes them to a C stream. JsonObject joins the members
 * by hand to keep their order, the RunEvents functions fill one object per event, and EventStream
 * stamps the time and sends the result through writeLine(). The stream remembers the last status
 * texts, the time of the last progress line and whether a write has failed, and these decide what
 * still goes out.
 */
#include "record/RunEvents.h"

#include "base/HexText.h"
#include "base/TimeText.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <memory>

namespace
{
constexpr int kHexBase = 16;
// JSON forbids raw control characters below this value inside a string.
constexpr char16_t kFirstPrintable = 0x20;
constexpr int kEscapeDigits = 4;

// Quotes and escapes text for JSON. It goes through UTF-16 units, so both halves of a surrogate
// pair are copied unchanged and become one character again in toUtf8().
QByteArray jsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < kFirstPrintable)
                out += QStringLiteral("\\u%1").arg(c.unicode(), kEscapeDigits, kHexBase,
                                                   QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

// An object whose members keep the order they were added in ("event" and "time" first).
class JsonObject
{
public:
    JsonObject(const char *event, const QDateTime &now)
    {
        add("event", QString::fromLatin1(event));
        add("time", TimeText::isoTime(now, true));
    }
    // For nested objects, such as the entries of "files", which carry no event name or time.
    JsonObject() = default;

    JsonObject &add(const char *key, const QString &value) { return raw(key, jsonString(value)); }
    JsonObject &add(const char *key, qint64 value) { return raw(key, QByteArray::number(value)); }
    JsonObject &add(const char *key, const QStringList &values)
    {
        // An empty list gives "[]", and a comma goes before every element but the first.
        QByteArray array = "[";
        for (qsizetype i = 0; i < values.size(); ++i)
            array += (i > 0 ? "," : "") + jsonString(values.at(i));
        return raw(key, array + ']');
    }
    JsonObject &null(const char *key) { return raw(key, "null"); }
    // Every add() ends here. json is inserted without escaping, so it must already be complete,
    // valid JSON. Keys are not checked for repeats.
    JsonObject &raw(const char *key, const QByteArray &json)
    {
        m_body += (m_body.isEmpty() ? "" : ",") + jsonString(QString::fromLatin1(key)) + ':' + json;
        return *this;
    }
    QByteArray text() const { return '{' + m_body + '}'; }

private:
    QByteArray m_body;
};
} // namespace

namespace RunEvents
{
QStringList statusLineNames()
{
    // EventStream::status() pairs these names with its texts by position, so their order must
    // match the order in which callers pass the texts.
    return {QStringLiteral("INIT"), QStringLiteral("FIRMWARE"), QStringLiteral("PROJECT")};
}

QByteArray start(const RunFacts &facts, const QDateTime &now)
{
    // The array is put together as text and spliced in with raw(); add() would quote it as a
    // string. A run without input files gives "[]".
    QByteArray files = "[";
    for (std::size_t i = 0; i < facts.files.size(); ++i) {
        const FileFacts &file = facts.files[i];
        files += (i > 0 ? "," : "") + JsonObject()
                                          .add("name", file.name)
                                          .add("size", file.size)
                                          .add("sha256", file.sha256)
                                          .text();
    }
    return JsonObject("start", now)
        .add("version", facts.version)
        .add("job", jobName(facts.job))
        .add("port", facts.port)
        .add("label", facts.label)
        .add("runId", facts.runId)
        .raw("files", files + ']')
        .text();
}

QByteArray status(const QString &line, const QString &text, const QDateTime &now)
{
    return JsonObject("status", now).add("line", line).add("text", text).text();
}

QByteArray progress(const QString &phase, const QString &text, int percent, std::uint32_t address,
                    const QDateTime &now)
{
    return JsonObject("progress", now)
        .add("phase", phase)
        .add("text", text)
        .add("percent", percent)
        .add("address", HexText::address(address))
        .text();
}

QByteArray fallback(const QString &phase, const QString &text, std::uint32_t address,
                    const QDateTime &now)
{
    return JsonObject("fallback", now)
        .add("phase", phase)
        .add("text", text)
        .add("address", HexText::address(address))
        .text();
}

QByteArray blocks(const QString &phase, const QString &text, std::int32_t written,
                  std::int32_t alreadyRight, const QDateTime &now)
{
    return JsonObject("blocks", now)
        .add("phase", phase)
        .add("text", text)
        .add("written", written)
        .add("alreadyRight", alreadyRight)
        .text();
}

QByteArray retry(std::uint32_t address, int attempt, int attempts, const QDateTime &now)
{
    return JsonObject("retry", now)
        .add("address", HexText::address(address))
        .add("attempt", attempt)
        .add("attempts", attempts)
        .text();
}

QByteArray end(const RunFacts &facts, qint64 durationMs, const QDateTime &now)
{
    JsonObject object("end", now);
    object.add("exitCode", facts.exitCode)
        .add("result", resultName(facts.exitCode))
        .add("status", facts.statusLines)
        .add("reason", facts.reason)
        .add("durationMs", durationMs);
    // null keeps "the word was never read" apart from a word that was read as zero.
    if (facts.protectionKnown)
        object.add("protectionWord", HexText::word(facts.protectionWord));
    else
        object.null("protectionWord");
    object.add("backupFolder", facts.backupFolder);
    // Both counts are known or unknown together; null again differs from a real count of 0.
    if (facts.blockCountsKnown)
        object.add("blocksWritten", facts.blocksWritten)
            .add("blocksAlreadyRight", facts.blocksAlreadyRight);
    else
        object.null("blocksWritten").null("blocksAlreadyRight");
    return object.add("runId", facts.runId)
        .add("record", facts.recordState)
        .add("recordPending", facts.recordPending)
        .text();
}

QByteArray found(const QString &port, std::uint32_t protectionWord, const QDateTime &now)
{
    return JsonObject("found", now)
        .add("port", port)
        .add("protectionWord", HexText::word(protectionWord))
        .text();
}
} // namespace RunEvents

EventStream::EventStream(std::FILE *out, Clock clock, Now now)
    : m_out(out), m_clock(std::move(clock)), m_now(std::move(now))
{
    // The default clock counts milliseconds from this construction. The lambda shares ownership of
    // the timer, so the timer lives as long as the function or a copy of it, and copies count from
    // the same start.
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTime(); };
}

void EventStream::start(const RunFacts &facts)
{
    writeLine(RunEvents::start(facts, m_now()));
}

void EventStream::status(const QStringList &texts)
{
    const QStringList names = RunEvents::statusLineNames();
    // m_texts is empty before the first call, so every text goes out then. After "a", "b", "c", a
    // call with "a", "x", "c" writes only the FIRMWARE line. Surplus texts or names are ignored.
    for (qsizetype i = 0; i < names.size() && i < texts.size(); ++i) {
        if (i < m_texts.size() && m_texts.at(i) == texts.at(i))
            continue;
        writeLine(RunEvents::status(names.at(i), texts.at(i), m_now()));
    }
    m_texts = texts;
}

bool EventStream::progress(const QString &phase, const QString &text, int percent,
                           std::uint32_t address)
{
    const qint64 now = m_clock();
    // m_anyProgress lets the first event through even when the clock still reads about 0. Calls at
    // 0, 60, 100 and 130 ms write those at 0 and 100.
    if (m_anyProgress && now - m_lastProgressMs < RunEvents::kProgressIntervalMs)
        return false;
    m_anyProgress = true;
    // Moved only for an event that passes; if dropped events moved it too, a steady fast stream
    // would never get another line out.
    m_lastProgressMs = now;
    writeLine(RunEvents::progress(phase, text, percent, address, m_now()));
    // True means the rate limit let the event pass, not that it reached the stream; failed() tells
    // that.
    return true;
}

void EventStream::retry(std::uint32_t address, int attempt, int attempts)
{
    writeLine(RunEvents::retry(address, attempt, attempts, m_now()));
}

void EventStream::end(const RunFacts &facts, qint64 durationMs)
{
    writeLine(RunEvents::end(facts, durationMs, m_now()));
}

void EventStream::found(const QString &port, std::uint32_t protectionWord)
{
    writeLine(RunEvents::found(port, protectionWord, m_now()));
}

bool EventStream::writeLine(const QByteArray &line)
{
    // After a failed write nothing more goes out: a later write that got through in part
    // would leave a broken line behind a reader that came back.
    if (!m_out || m_failed)
        return false;
    // The line end is joined on first so that text and line end go to the stream in one call.
    const QByteArray whole = line + '\n';
    // Cleared so that a value left by an earlier call isn't reported as the cause of this failure.
    errno = 0;
    // fwrite() may only fill the stream's buffer, so a full disk or closed pipe can first show in
    // fflush(). A short count skips the flush.
    const bool ok = std::fwrite(whole.constData(), 1, static_cast<std::size_t>(whole.size()),
                                m_out) == static_cast<std::size_t>(whole.size()) &&
                    std::fflush(m_out) == 0 && !std::ferror(m_out);
    if (!ok && !m_failed) {
        // Saved before anything else runs, since later library calls may change errno. If it is
        // still 0, a general sentence stands in.
        const int cause = errno;
        m_failure = cause != 0 ? QString::fromLocal8Bit(std::strerror(cause))
                               : QStringLiteral("the stream refused the line");
    }
    // Stays set for the life of the object, which keeps m_failure at the first cause.
    m_failed = m_failed || !ok;
    return ok;
}
