/*
 * Takes apart ODBC connection strings, KEY=VALUE pairs joined by semicolons, and handles the
 * password apart from them. Everything that looks inside a string goes through parse(), which
 * gives upper-case keys, values without their braces and, on request, the place of each pair in
 * the text. check() decides whether a string is accepted and says why not; the lookups only parse,
 * and treat a string that does not parse as one without pairs. The password is read from an
 * environment variable at each use: withPassword() adds it at the end of a string,
 * withoutPassword() hides it in a text.
 */
#include "record/PlantConnection.h"

#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace
{
// Upper case, as parse() gives its keys; a name in lower case here would never match.
const QStringList kPasswordKeys = {QStringLiteral("PWD"), QStringLiteral("PASSWORD")};
const QStringList kSourceKeys = {QStringLiteral("DSN"), QStringLiteral("DRIVER"),
                                 QStringLiteral("FILEDSN")};
const QString kHidden = QStringLiteral("(hidden)");
constexpr QChar kPairSeparator = QLatin1Char(';');
constexpr QChar kAssign = QLatin1Char('=');
constexpr QChar kOpenBrace = QLatin1Char('{');
constexpr QChar kCloseBrace = QLatin1Char('}');
constexpr char16_t kFirstPrintable = 0x20;

using Pairs = std::vector<std::pair<QString, QString>>;

// Where each pair stands in the string: its first character and the one after it.
using Spans = std::vector<std::pair<qsizetype, qsizetype>>;

// The pairs of a connection string, or nothing with *reason when it is not one. A reason
// names a position, never a value.
std::optional<Pairs> parse(const QString &connection, QString *reason, Spans *spans = nullptr)
{
    Pairs pairs;
    qsizetype i = 0;
    const qsizetype size = connection.size();
    const auto refuse = [&](const QString &why) {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    while (i < size) {
        if (connection.at(i) == kPairSeparator) { // empty pairs (";;", a trailing ";")
            ++i;
            continue;
        }
        const qsizetype pairStart = i;
        const qsizetype assign = connection.indexOf(kAssign, i);
        const qsizetype nextSeparator = connection.indexOf(kPairSeparator, i);
        // The next equals sign must come before the next semicolon, or it belongs to a later pair:
        // in "a;B=1" entry 1 is refused. Empty pairs are not counted in the entry number.
        if (assign < 0 || (nextSeparator >= 0 && nextSeparator < assign))
            return refuse(QStringLiteral("entry %1 is not KEY=VALUE").arg(pairs.size() + 1));
        const QString key = connection.mid(i, assign - i).trimmed().toUpper();
        if (key.isEmpty())
            return refuse(QStringLiteral("entry %1 has no key before \"=\"").arg(pairs.size() + 1));
        i = assign + 1;
        QString value;
        // Braces count only directly after the equals sign. Inside them a semicolon is plain text
        // and "}}" stands for one "}", so {a;b}}c} reads as a;b}c.
        if (i < size && connection.at(i) == kOpenBrace) {
            ++i;
            bool closed = false;
            while (i < size) {
                const QChar c = connection.at(i++);
                if (c == kCloseBrace) {
                    if (i < size && connection.at(i) == kCloseBrace) {
                        value += kCloseBrace;
                        ++i;
                        continue;
                    }
                    closed = true;
                    break;
                }
                value += c;
            }
            if (!closed)
                return refuse(
                    QStringLiteral("the value of %1 opens a brace that is not closed").arg(key));
            // Only a semicolon or the end may follow the closing brace; even a blank is refused.
            if (i < size && connection.at(i) != kPairSeparator)
                return refuse(QStringLiteral("text after the braced value of %1").arg(key));
        } else {
            // nextSeparator is used only for unbraced values, since for a braced one it may lie
            // inside the braces. An equals sign in the value is kept: A=b=c gives b=c.
            const qsizetype end = nextSeparator < 0 ? size : nextSeparator;
            value = connection.mid(i, end - i).trimmed();
            i = end;
        }
        pairs.emplace_back(key, value);
        // i now stands on the semicolon or at the end, so the span covers the pair without its
        // separator.
        if (spans)
            spans->emplace_back(pairStart, i);
    }
    return pairs;
}

QString braced(const QString &value)
{
    // The reverse of what parse() does with braces: a}b becomes {a}}b}.
    QString escaped = value;
    escaped.replace(kCloseBrace, QStringLiteral("}}"));
    return kOpenBrace + escaped + kCloseBrace;
}
} // namespace

namespace PlantConnection
{
bool check(const QString &connection, QString *reason)
{
    const auto refuse = [&](const QString &why) {
        if (reason)
            *reason = QStringLiteral("The plant record's connection string is refused: ") + why;
        return false;
    };
    if (connection.trimmed().isEmpty())
        return refuse(QStringLiteral("it is empty (give DSN=NAME or Driver={...};Server=...)"));
    if (connection.size() > kMaximumLength)
        return refuse(QStringLiteral("it is longer than %1 characters").arg(kMaximumLength));
    for (const QChar c : connection) {
        if (c.unicode() < kFirstPrintable)
            return refuse(QStringLiteral("it holds a control character"));
        // The station and the wizard hand it to the updater in double quotes.
        if (c == QLatin1Char('"'))
            return refuse(QStringLiteral("it holds a double quote (\"), which the updater's "
                                         "command line cannot carry"));
    }
    QString why;
    const std::optional<Pairs> pairs = parse(connection, &why);
    if (!pairs)
        return refuse(why);
    bool hasSource = false;
    QStringList seen;
    for (const auto &[key, value] : *pairs) {
        Q_UNUSED(value)
        // Its value is not repeated, not even in part.
        if (kPasswordKeys.contains(key))
            return refuse(QStringLiteral("it holds a password (%1=...). Leave the password to "
                                         "the DSN, or set it in the environment variable %2")
                              .arg(key, kPasswordVariable));
        // Keys are compared in upper case, so "Server" and "SERVER" are the same key. value()
        // returns the first match, so a second one would go unnoticed there.
        if (seen.contains(key))
            return refuse(QStringLiteral("%1 is given twice").arg(key));
        seen << key;
        hasSource = hasSource || kSourceKeys.contains(key);
    }
    if (!hasSource)
        return refuse(QStringLiteral("it names no DSN, Driver or FileDSN"));
    return true;
}

std::vector<std::pair<QString, QString>> parts(const QString &connection)
{
    // An empty list stands both for a string without pairs and for one that does not parse;
    // check() tells them apart.
    return parse(connection, nullptr).value_or(Pairs());
}

QString withoutPasswordParts(const QString &connection)
{
    Spans spans;
    const std::optional<Pairs> pairs = parse(connection, nullptr, &spans);
    if (!pairs)
        return connection;
    QStringList kept; // the other pairs exactly as typed
    for (std::size_t n = 0; n < pairs->size(); ++n) {
        // Spans and pairs run in step, so n finds the typed text of a pair. "DSN=a; PWD=x ;Port=1"
        // becomes "DSN=a;Port=1".
        if (!kPasswordKeys.contains((*pairs)[n].first))
            kept << connection.mid(spans[n].first, spans[n].second - spans[n].first).trimmed();
    }
    // With nothing taken out, the string comes back untouched, with its blanks and empty pairs;
    // only a changed one is joined anew.
    return kept.size() == qsizetype(pairs->size()) ? connection : kept.join(kPairSeparator);
}

QString quoted(const QString &value)
{
    // Braces are needed for whatever parse() would read differently: separators, braces, and outer
    // blanks, which it trims from a plain value. An equals sign needs none, because the key ends
    // at the first one.
    const bool plain = !value.contains(kPairSeparator) && !value.contains(kOpenBrace) &&
                       !value.contains(kCloseBrace) && value.trimmed() == value;
    return plain ? value : braced(value);
}

QStringList keys(const QString &connection)
{
    QStringList names;
    if (const std::optional<Pairs> pairs = parse(connection, nullptr)) {
        for (const auto &pair : *pairs)
            names << pair.first;
    }
    return names;
}

QString value(const QString &connection, const QString &key)
{
    const std::optional<Pairs> pairs = parse(connection, nullptr);
    if (!pairs)
        return QString();
    // Makes the lookup independent of case. An absent key, an empty value and a string that does
    // not parse all give an empty text.
    const QString wanted = key.toUpper();
    for (const auto &[name, text] : *pairs) {
        if (name == wanted)
            return text;
    }
    return QString();
}

QString describe(const QString &connection)
{
    const QString dsn = value(connection, QStringLiteral("DSN"));
    const QString server = value(connection, QStringLiteral("SERVER"));
    const QString port = value(connection, QStringLiteral("PORT"));
    const QString database = value(connection, QStringLiteral("DATABASE"));
    QStringList parts;
    // A port appears only behind a server. "Server=db1;Port=5432;Database=plant" gives "server
    // db1:5432, database plant".
    if (!server.isEmpty())
        parts << QStringLiteral("server %1")
                     .arg(port.isEmpty() ? server : server + QLatin1Char(':') + port);
    if (!database.isEmpty())
        parts << QStringLiteral("database %1").arg(database);
    // Added last but put in front, so the DSN leads the text.
    if (!dsn.isEmpty())
        parts.prepend(QStringLiteral("DSN %1").arg(dsn));
    if (parts.isEmpty())
        parts << QStringLiteral("driver %1").arg(value(connection, QStringLiteral("DRIVER")));
    return parts.join(QStringLiteral(", "));
}

QString password()
{
    // An unset variable and an empty one look the same to the callers: no password.
    return qEnvironmentVariable(qPrintable(kPasswordVariable));
}

QString withPassword(const QString &connection)
{
    const QString secret = password();
    if (secret.isEmpty())
        return connection;
    QString text = connection;
    // The trimmed copy serves only the test; blanks after a last semicolon do not lead to a second
    // one.
    if (!text.trimmed().endsWith(kPairSeparator))
        text += kPairSeparator;
    // Braced in each case, so that a semicolon or brace in the password cannot end the value
    // early: a;b} is sent as {a;b}}}.
    return text + QStringLiteral("PWD=") + braced(secret);
}

QString withoutPassword(const QString &text)
{
    const QString secret = password();
    // Replacing an empty text would put the mark around every character.
    if (secret.isEmpty())
        return text;
    QString cleaned = text;
    cleaned.replace(secret, kHidden);
    return cleaned;
}
} // namespace PlantConnection
