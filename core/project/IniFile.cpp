#include "project/IniFile.h"

#include "platform/SaveFile.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <optional>
#include <utility>
#include <vector>

namespace
{

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr int kUtf8BomLength = 3;

#ifdef Q_OS_WIN
constexpr char kDefaultNewline[] = "\r\n";
#else
constexpr char kDefaultNewline[] = "\n";
#endif

// One line of the file as byte offsets: [start, contentEnd) is the text without its line
// ending, [contentEnd, end) the line ending itself (empty on a last line without one).
struct Line {
    qsizetype start;
    qsizetype contentEnd;
    qsizetype end;
};

std::vector<Line> splitLines(const QByteArray &data)
{
    std::vector<Line> lines;
    qsizetype start = data.startsWith(kUtf8Bom) ? kUtf8BomLength : 0;
    while (start < data.size()) {
        const qsizetype newline = data.indexOf('\n', start);
        const qsizetype end = newline < 0 ? data.size() : newline + 1;
        qsizetype contentEnd = newline < 0 ? data.size() : newline;
        if (contentEnd > start && data.at(contentEnd - 1) == '\r')
            --contentEnd;
        lines.push_back({start, contentEnd, end});
        start = end;
    }
    return lines;
}

QString lineText(const QByteArray &data, const Line &line)
{
    return QString::fromUtf8(data.constData() + line.start, line.contentEnd - line.start);
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<QString> sectionName(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    const qsizetype nameEnd = close < 0 ? trimmed.size() : close;
    return trimmed.mid(1, nameEnd - 1).trimmed();
}

bool sameName(const QString &a, const QString &b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Where section and key are in the file. Indexes into the line list; -1 when missing.
struct Location {
    int sectionLine = -1;
    int keyLine = -1;
    int lastSectionLine = -1; // last non-blank line of the section (the header at least)
};

Location locate(const QByteArray &data, const std::vector<Line> &lines, const QString &section,
                const QString &key)
{
    Location where;
    bool inSection = false;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const QString text = lineText(data, lines[i]);
        if (const auto name = sectionName(text)) {
            if (inSection)
                break; // only the first matching section counts
            if (sameName(*name, section)) {
                inSection = true;
                where.sectionLine = i;
                where.lastSectionLine = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!text.trimmed().isEmpty())
            where.lastSectionLine = i;
        const qsizetype equals = text.indexOf(QLatin1Char('='));
        if (equals >= 0 && sameName(text.left(equals), key)) {
            where.keyLine = i;
            break;
        }
    }
    return where;
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

bool isQuoted(const QByteArray &text)
{
    return text.size() >= 2 && isQuote(text.front()) && text.back() == text.front();
}

// The value as read: blanks around it removed, then one pair of matching quotes.
QByteArray readValue(const QByteArray &raw)
{
    QByteArray value = raw.trimmed();
    if (isQuoted(value))
        value = value.mid(1, value.size() - 2);
    return value;
}

// The value as written: quoted only where reading would otherwise change it.
QByteArray writtenValue(const QByteArray &value)
{
    if (value != value.trimmed() || isQuoted(value))
        return '"' + value + '"';
    return value;
}

QByteArray newlineOf(const QByteArray &data)
{
    if (data.contains("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (data.contains('\n'))
        return QByteArrayLiteral("\n");
    return QByteArray(kDefaultNewline);
}

// Reads the whole file. A missing file reads as empty; anything else that fails is an error.
bool readFile(const QString &fileName, QByteArray *data, QString *error)
{
    data->clear();
    QFile file(fileName);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString());
        return false;
    }
    if (file.size() > IniFile::kMaxFileBytes) {
        *error = QStringLiteral("Cannot read %1: the file has %2 bytes, at most %3 expected")
                     .arg(fileName)
                     .arg(file.size())
                     .arg(IniFile::kMaxFileBytes);
        return false;
    }
    *data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

IniFile::IniFile(QString fileName) : m_fileName(std::move(fileName)) {}

QString IniFile::value(const QString &section, const QString &key) const
{
    return decodeValue(rawValue(section, key));
}

QString IniFile::decodeValue(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder system(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    text = system.decode(bytes);
    if (!system.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QByteArray IniFile::rawValue(const QString &section, const QString &key) const
{
    QByteArray data;
    QString ignored;
    // An unreadable file counts as a missing one: the caller falls back to the empty text.
    if (!readFile(m_fileName, &data, &ignored))
        return QByteArray();
    const std::vector<Line> lines = splitLines(data);
    const Location where = locate(data, lines, section, key);
    if (where.keyLine < 0)
        return QByteArray();
    const Line &line = lines[where.keyLine];
    const qsizetype equals = data.indexOf('=', line.start);
    return readValue(data.mid(equals + 1, line.contentEnd - equals - 1));
}

bool IniFile::setValue(const QString &section, const QString &key, const QString &value,
                       QString *error) const
{
    return setRawValue(section, key, value.toUtf8(), error);
}

bool IniFile::setRawValue(const QString &section, const QString &key, const QByteArray &value,
                          QString *error) const
{
    for (const QByteArray &part : {section.toUtf8(), key.toUtf8(), value}) {
        if (part.contains('\n') || part.contains('\r')) {
            setError(error, QStringLiteral("Cannot write %1: [%2] %3 must fit on one line")
                                .arg(m_fileName, section, key));
            return false;
        }
    }
    if (key.trimmed().isEmpty() || key.contains(QLatin1Char('='))) {
        setError(error,
                 QStringLiteral("Cannot write %1: \"%2\" is not a key name").arg(m_fileName, key));
        return false;
    }

    QByteArray data;
    QString readError;
    if (!readFile(m_fileName, &data, &readError)) {
        setError(error, readError);
        return false;
    }
    const QByteArray newline = newlineOf(data);
    const std::vector<Line> lines = splitLines(data);
    const Location where = locate(data, lines, section, key);
    const QByteArray keyLine = key.toUtf8() + '=' + writtenValue(value);

    QByteArray result;
    if (where.keyLine >= 0) {
        // Keep the line up to and including "=", and its line ending.
        const Line &line = lines[where.keyLine];
        const qsizetype equals = data.indexOf('=', line.start);
        result = data.left(equals + 1) + writtenValue(value) + data.mid(line.contentEnd);
    } else if (where.sectionLine >= 0) {
        const Line &last = lines[where.lastSectionLine];
        result = data.left(last.end);
        if (last.end == last.contentEnd)
            result += newline; // the section ended the file without a line ending
        result += keyLine + newline + data.mid(last.end);
    } else {
        result = data;
        if (!result.isEmpty() && !result.endsWith('\n'))
            result += newline;
        result += '[' + section.toUtf8() + ']' + newline + keyLine + newline;
    }

    QString reason;
    if (!saveWholeFile(m_fileName, result, &reason)) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(m_fileName, reason));
        return false;
    }
    return true;
}
