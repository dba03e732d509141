/*
 * Reads and writes the small XML document that holds the communication settings. Reading goes from
 * a path or device through a size-limited buffer into parse(), which keeps the texts in a hash;
 * text() and value() then look them up by name, so a load has to succeed before they can.
 * loadCommSettings does this for the entries of kCommElements, and pargenXml walks the same table
 * to write them. Both writers check the texts first and differ in what they do with a file already
 * there: saveCommSettings replaces it, createCommSettings refuses. Failures come back as false,
 * with a message if the caller passed a place for one.
 */
#include "project/CommSettings.h"

#include "platform/Paths.h"
#include "project/IntegerText.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace
{

constexpr qint64 kReadChunk = 64 * 1024;
constexpr char16_t kFirstPrintable = u' ';
constexpr char16_t kLastPrintable = u'~';

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// True for characters from the blank to the tilde, both included, so a tab, a line break or an
// accented letter fails. An empty text passes.
bool isPrintableAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < kFirstPrintable || c.unicode() > kLastPrintable)
            return false;
    }
    return true;
}

// Looks at characters only, not at numbers or ranges: "abc" or "999" passes as a device ID. It
// stops at the first bad field in table order and names that one.
bool checkAscii(const CommSettings &settings, QString *error)
{
    for (const CommElement &element : kCommElements) {
        if (!isPrintableAscii(settings.*element.field)) {
            if (error)
                *error = QStringLiteral("Error!! The value of %1 is not plain ASCII text; "
                                        "nothing was saved.")
                             .arg(QLatin1String(element.name));
            return false;
        }
    }
    return true;
}

} // namespace

QString cannotCreateFileMessage(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
}

bool pargenExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool PargenDocument::load(const QString &path, QString *error)
{
    // Cleared before the file is opened, so a failed load does not leave an earlier document's
    // texts to be read.
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Error!! Cannot open file %1. %2")
                         .arg(quoted(nativePath(path)), file.errorString());
        return false;
    }
    return load(file, nativePath(path), error);
}

bool PargenDocument::load(QIODevice &device, const QString &name, QString *error)
{
    clear();
    m_name = name;
    // One byte more than allowed tells a file at the limit from a larger one. Reading by
    // what the device says it has avoids a buffer of the full limit for every small file.
    QByteArray bytes;
    // The loop still runs at exactly kMaxPargenBytes (1048576): room is then 1, and one more byte
    // makes the size 1048577, which the check below refuses.
    while (bytes.size() <= kMaxPargenBytes) {
        const qint64 room = kMaxPargenBytes + 1 - bytes.size();
        const qint64 available = device.bytesAvailable();
        // A device that reports nothing available is still asked for up to kReadChunk bytes; only
        // an empty read ends the loop.
        const QByteArray chunk =
            device.read(std::min(room, available > 0 ? available : kReadChunk));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (bytes.size() > kMaxPargenBytes) {
        if (error)
            *error =
                QStringLiteral("Error!! %1 is larger than %2 bytes: it is not a settings file.")
                    .arg(quoted(m_name))
                    .arg(kMaxPargenBytes);
        return false;
    }
    return parse(bytes, error);
}

void PargenDocument::clear()
{
    m_firstNode.clear();
    m_rootIsParGen = false;
    m_texts.clear();
    m_loaded = false;
}

bool PargenDocument::parse(const QByteArray &bytes, QString *error)
{
    // One pass of the stream reader, which never fetches anything from outside. A document
    // type is refused before its entities could be used, nesting is bounded before it costs
    // anything, and only the texts of Par_Gen's children are kept.
    const QString root = QLatin1String(kParGenRoot);
    QXmlStreamReader reader(bytes);
    // Results are gathered in locals and moved to the members at the very end, so each early
    // return leaves the document cleared and not loaded.
    QHash<QString, QString> texts;
    int depth = 0;
    QString *collecting = nullptr; // the text of the child being read, when it is the first
    QString firstNode;
    bool rootIsParGen = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartDocument:
            // A declaration counts as the first top-level node. With firstNode filled here, the
            // root element is no longer first, rootIsParGen stays false and text() refuses the
            // document. The version is empty when there is no declaration.
            if (!reader.documentVersion().isEmpty())
                firstNode = QStringLiteral("found an XML declaration");
            break;
        case QXmlStreamReader::DTD:
            if (error)
                *error = QStringLiteral("Error!! %1 holds a document type declaration (line %2), "
                                        "which a settings file may not have.")
                             .arg(quoted(m_name))
                             .arg(reader.lineNumber());
            return false;
        case QXmlStreamReader::Comment:
            // A comment ahead of the root takes the first place in the same way. After the root,
            // firstNode is already set and a comment changes nothing.
            if (depth == 0 && firstNode.isEmpty())
                firstNode = QStringLiteral("found a comment");
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (depth == 0 && firstNode.isEmpty())
                firstNode = QStringLiteral("found the processing instruction %1")
                                .arg(reader.processingInstructionTarget());
            break;
        case QXmlStreamReader::StartElement:
            // The root is depth 1, so 32 levels pass and the start of the 33rd is refused.
            if (++depth > kMaxPargenDepth) {
                if (error)
                    *error = QStringLiteral("Error!! %1 nests elements deeper than %2 levels "
                                            "(line %3), which a settings file does not.")
                                 .arg(quoted(m_name))
                                 .arg(kMaxPargenDepth)
                                 .arg(reader.lineNumber());
                return false;
            }
            if (depth == 1 && firstNode.isEmpty()) {
                firstNode = QStringLiteral("found the element %1").arg(reader.qualifiedName());
                rootIsParGen = reader.qualifiedName() == root;
            } else if (depth == 2 && rootIsParGen) {
                const QString name = reader.qualifiedName().toString();
                // Indexing the hash creates an empty entry, which is how an element without text
                // still counts as present. The pointer stays valid while it is used, because the
                // next insertion happens only at the next child, where it is set anew. A repeated
                // name gets null, so its text is dropped.
                collecting = texts.contains(name) ? nullptr : &texts[name];
            }
            break;
        case QXmlStreamReader::EndElement:
            // Collecting ends only when the child itself closes, not an element nested in it:
            // <PROFI_ID>1<x>2</x>3</PROFI_ID> gives "123".
            if (--depth < 2)
                collecting = nullptr;
            break;
        case QXmlStreamReader::Characters:
            // Appended, because the reader may deliver one element's text in several pieces.
            if (collecting)
                collecting->append(reader.text());
            break;
        default:
            break;
        }
    }
    // atEnd() also turns true on an error, so leaving the loop does not yet mean that the document
    // was read to its end.
    if (reader.hasError()) {
        if (error)
            *error = QStringLiteral("Error!! %1 is not well-formed XML: %2 (line %3, column %4).")
                         .arg(quoted(m_name), reader.errorString())
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber());
        return false;
    }
    m_texts = std::move(texts);
    m_firstNode = firstNode;
    m_rootIsParGen = rootIsParGen;
    m_loaded = true;
    return true;
}

bool PargenDocument::text(const char *name, QString *text, QString *error) const
{
    // A well-formed document with another first node loads successfully; the wrong root is
    // reported only here, at the first lookup.
    if (!m_loaded || !m_rootIsParGen) {
        if (error)
            *error =
                QStringLiteral("Error!! The first top-level node of %1 is not the element "
                               "%2 (%3).")
                    .arg(quoted(m_name), QLatin1String(kParGenRoot),
                         m_firstNode.isEmpty() ? QStringLiteral("there is none") : m_firstNode);
        return false;
    }
    const auto found = m_texts.constFind(QLatin1String(name));
    if (found == m_texts.cend()) {
        if (error)
            *error = QStringLiteral("Error!! The element %1 is missing in %2.")
                         .arg(QLatin1String(name), quoted(m_name));
        return false;
    }
    // A null text turns the call into a test for the element's presence.
    if (text)
        *text = *found;
    return true;
}

bool PargenDocument::value(const char *name, std::int32_t *value, QString *error) const
{
    QString elementText;
    // The conversion runs only when the element was found, so the message about a missing element
    // is not overwritten.
    return text(name, &elementText, error) && readIntegerText(elementText, value, error);
}

bool loadCommSettings(const QString &path, CommSettings *settings, QString *error)
{
    PargenDocument document;
    if (!document.load(path, error))
        return false;
    // Filled as a local copy, so the caller's settings stay untouched when a later element is
    // missing.
    CommSettings loaded;
    for (const CommElement &element : kCommElements) {
        if (!document.text(element.name, &(loaded.*element.field), error))
            return false;
    }
    if (settings)
        *settings = loaded;
    return true;
}

QByteArray pargenXml(const CommSettings &settings)
{
    QDomDocument document;
    QDomElement root = document.createElement(QLatin1String(kParGenRoot));
    document.appendChild(root);
    for (const CommElement &element : kCommElements) {
        QDomElement child = document.createElement(QLatin1String(element.name));
        // A text node lets the writer escape characters such as "<" and "&", which the ASCII check
        // lets through.
        child.appendChild(document.createTextNode(settings.*element.field));
        root.appendChild(child);
    }
    return document.toByteArray(-1); // -1: no whitespace at all
}

bool saveCommSettings(const CommSettings &settings, const QString &path, QString *error)
{
    // Checked before anything is written, so a refused text leaves the file at path alone.
    if (!checkAscii(settings, error))
        return false;
    QString reason;
    if (!saveWholeFile(path, pargenXml(settings), &reason)) {
        if (error)
            *error = cannotCreateFileMessage(nativePath(path), reason);
        return false;
    }
    return true;
}

bool createCommSettings(const CommSettings &settings, const QString &path, QString *error)
{
    if (!checkAscii(settings, error))
        return false;
    const QByteArray bytes = pargenXml(settings);
    // Exclusive: an existing file, also one made by another program a moment ago, stays.
    QString reason;
    const NewFileResult result = writeNewFile(path, bytes, NewFileMode::Exclusive, &reason);
    if (result == NewFileResult::Written)
        return true;
    // This look at the path only chooses the wording; the exclusive creation has already decided.
    // The file found here is not ours and must stay, so removal belongs to the NotWritten case
    // alone. Other failures keep the reason writeNewFile gave.
    if (result == NewFileResult::NotCreated && QFileInfo::exists(path))
        reason = QStringLiteral("The file already exists.");
    else if (result == NewFileResult::NotWritten)
        QFile::remove(path); // only the file made here
    if (error)
        *error = cannotCreateFileMessage(nativePath(path), reason);
    return false;
}
