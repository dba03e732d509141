/*
 * Reads an XML settings file into a document that can be queried by element name, and writes
 * settings back in the same shape. A load drops the previous document, bounds the size, scans the
 * bytes once as a stream and only then builds the tree; m_loaded turns true at the very end.
 * Lookups run from value through text to root, so the root element is checked on each lookup.
 * Saving checks the values, builds the bytes in memory and hands them to saveWholeFile, which
 * replaces the target in one step. Error pointers may be null.
 */
#include "CommSettings.h"

#include "IntegerText.h"
#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

namespace
{

constexpr char16_t kFirstPrintable = u' ';
constexpr char16_t kLastPrintable = u'~';

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// What the first top-level node is, for the message that refuses it.
QString describeNode(const QDomNode &node)
{
    if (node.isNull())
        return QStringLiteral("there is none");
    if (node.isElement())
        return QStringLiteral("found the element %1").arg(node.nodeName());
    // QDom presents an XML declaration as a processing instruction with the target xml, hence the
    // split by name.
    if (node.isProcessingInstruction())
        return node.nodeName() == QLatin1String("xml")
                   ? QStringLiteral("found an XML declaration")
                   : QStringLiteral("found the processing instruction %1").arg(node.nodeName());
    if (node.isComment())
        return QStringLiteral("found a comment");
    return QStringLiteral("found a node of type %1").arg(node.nodeType());
}

// Accepts codes 0x20 to 0x7E only, so a tab, a line break, DEL or an accented letter refuses the
// text; an empty text passes.
bool isPrintableAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < kFirstPrintable || c.unicode() > kLastPrintable)
            return false;
    }
    return true;
}

} // namespace

QString cannotCreateFileMessage(const QString &path, const QString &reason)
{
    // Both values go in through one arg call, so a %2 inside the path is kept as it is and not
    // replaced by the reason.
    return QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
}

bool pargenExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool PargenDocument::load(const QString &path, QString *error)
{
    // Done before the open, so a file that cannot be opened leaves no earlier settings readable.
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
    // One byte more than allowed tells a file at the limit from a larger one.
    const QByteArray bytes = device.read(kMaxPargenBytes + 1);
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
    // root refuses an unloaded document, so text and value fail from here until a load succeeds;
    // m_name stays for the messages.
    m_document = QDomDocument();
    m_loaded = false;
}

bool PargenDocument::parse(const QByteArray &bytes, QString *error)
{
    // A first pass with the stream reader refuses what the document tree must never see:
    // a document type (entities, external references) and deep nesting.
    QXmlStreamReader reader(bytes);
    // Counts the elements open at this point; the root is level 1, and an element exactly at
    // kMaxPargenDepth is still accepted.
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            if (error)
                *error = QStringLiteral("Error!! %1 holds a document type declaration (line %2), "
                                        "which a settings file may not have.")
                             .arg(quoted(m_name))
                             .arg(reader.lineNumber());
            return false;
        }
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxPargenDepth) {
            if (error)
                *error = QStringLiteral("Error!! %1 nests elements deeper than %2 levels "
                                        "(line %3), which a settings file does not.")
                             .arg(quoted(m_name))
                             .arg(kMaxPargenDepth)
                             .arg(reader.lineNumber());
            return false;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    // An error also ends the loop above, because atEnd turns true on one, so it has to be told
    // apart from a normal end here.
    if (reader.hasError()) {
        if (error)
            *error = QStringLiteral("Error!! %1 is not well-formed XML: %2 (line %3, column %4).")
                         .arg(quoted(m_name), reader.errorString())
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber());
        return false;
    }

    QString message;
    int line = 0;
    int column = 0;
    if (!m_document.setContent(bytes, false, &message, &line, &column)) {
        if (error)
            *error = QStringLiteral("Error!! %1 is not well-formed XML: %2 (line %3, column %4).")
                         .arg(quoted(m_name), message)
                         .arg(line)
                         .arg(column);
        m_document = QDomDocument();
        return false;
    }
    m_loaded = true;
    return true;
}

// Only the very first node counts: a file that opens with an XML declaration or a comment can load
// and still be refused here, even when the right element follows. After a failed load the node is
// null and the message says there is none.
bool PargenDocument::root(QDomElement *root, QString *error) const
{
    const QDomNode first = m_document.firstChild();
    if (!m_loaded || !first.isElement() || first.nodeName() != QLatin1String(kParGenRoot)) {
        if (error)
            *error = QStringLiteral("Error!! The first top-level node of %1 is not the element "
                                    "%2 (%3).")
                         .arg(quoted(m_name), QLatin1String(kParGenRoot), describeNode(first));
        return false;
    }
    *root = first.toElement();
    return true;
}

bool PargenDocument::text(const char *name, QString *text, QString *error) const
{
    QDomElement parGen;
    if (!root(&parGen, error))
        return false;
    // Looks at direct children only and takes the first of several with the same name.
    const QDomElement element = parGen.firstChildElement(QLatin1String(name));
    if (element.isNull()) {
        if (error)
            *error = QStringLiteral("Error!! The element %1 is missing in %2.")
                         .arg(QLatin1String(name), quoted(m_name));
        return false;
    }
    // A null text makes this a plain test for presence; an element without content succeeds with
    // an empty string.
    if (text)
        *text = element.text();
    return true;
}

bool PargenDocument::value(const char *name, std::int32_t *value, QString *error) const
{
    QString elementText;
    // The conversion runs only if the element was found, so error tells of the step that failed.
    return text(name, &elementText, error) && readIntegerText(elementText, value, error);
}

QByteArray pargenXml(const CommSettings &settings)
{
    QDomDocument document;
    QDomElement root = document.createElement(QLatin1String(kParGenRoot));
    // The root is the first node, with no declaration before it, which is what root() demands when
    // the file is loaded again.
    document.appendChild(root);
    for (const CommElement &element : kCommElements) {
        QDomElement child = document.createElement(QLatin1String(element.name));
        child.appendChild(document.createTextNode(settings.*element.field));
        root.appendChild(child);
    }
    return document.toByteArray(-1); // -1: no whitespace at all
}

bool saveCommSettings(const CommSettings &settings, const QString &path, QString *error)
{
    // All values are checked before the file is touched, so a refused one leaves the saved file as
    // it was.
    for (const CommElement &element : kCommElements) {
        if (!isPrintableAscii(settings.*element.field)) {
            if (error)
                *error = QStringLiteral("Error!! The value of %1 is not plain ASCII text; "
                                        "nothing was saved.")
                             .arg(QLatin1String(element.name));
            return false;
        }
    }
    QString reason;
    if (!saveWholeFile(path, pargenXml(settings), &reason)) {
        if (error)
            *error = cannotCreateFileMessage(nativePath(path), reason);
        return false;
    }
    return true;
}

bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *reason)
{
    // QSaveFile writes to a temporary file and puts it in place of path at commit; until then the
    // old content stays.
    QSaveFile file(path);
    // Unbuffered, so that a short write (disk full, file size limit) shows in write()'s
    // result: a buffered QSaveFile would commit the truncated file without complaint.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        if (reason)
            *reason = written < 0 ? file.errorString()
                                  : QStringLiteral("Only %1 of %2 bytes could be written.")
                                        .arg(written)
                                        .arg(bytes.size());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}
