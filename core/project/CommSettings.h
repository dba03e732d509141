#pragma once

#include "platform/SaveFile.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class QIODevice;

// The six communication parameters of a project as pargen.xml holds them: texts, each read
// as a signed 32-bit integer by the integer text rule (IntegerText.h). The two baud rates are
// positions in the dialog's lists, -1 for none. The defaults are the dialog's.
struct CommSettings {
    QString PROFI_ID = QStringLiteral("20");     // PROFIBUS device address, 1 to 125
    QString PROFI_BAUD = QStringLiteral("10");   // PROFIBUS list position, 10 = auto baud rate
    QString PROFI_NB_IN = QStringLiteral("20");  // PROFIBUS input bytes, 0 to 244
    QString PROFI_NB_OUT = QStringLiteral("20"); // PROFIBUS output bytes, 0 to 244
    QString DNET_DEV_ID = QStringLiteral("10");  // DeviceNet device ID, 0 to 63
    QString DNET_BAUD = QStringLiteral("2");     // DeviceNet list position, 2 = 500K
};

// An element of the document and the field that holds its text.
struct CommElement {
    const char *name;
    QString CommSettings::*field;
};

// The root element and its six children in the order the writer puts them.
inline constexpr char kParGenRoot[] = "Par_Gen";
inline constexpr std::array<CommElement, 6> kCommElements{{
    {"PROFI_ID", &CommSettings::PROFI_ID},
    {"PROFI_BAUD", &CommSettings::PROFI_BAUD},
    {"PROFI_NB_IN", &CommSettings::PROFI_NB_IN},
    {"PROFI_NB_OUT", &CommSettings::PROFI_NB_OUT},
    {"DNET_DEV_ID", &CommSettings::DNET_DEV_ID},
    {"DNET_BAUD", &CommSettings::DNET_BAUD},
}};

// A written document is about 170 bytes. Anything beyond this limit is refused unread, so a
// huge file cannot stall the program.
constexpr qint64 kMaxPargenBytes = 1024 * 1024;
// Par_Gen and its children are two levels; deeper nesting is refused before the document
// tree is built.
constexpr int kMaxPargenDepth = 32;

// True when path names a regular file (a folder of that name does not count).
bool pargenExists(const QString &path);

// A loaded pargen.xml. Loading refuses a file that is too large, not well-formed, nested
// too deeply or carries a document type declaration (so no entity is ever expanded and no
// other file is read). The values are looked up by name among the children of the first
// top-level node, which must be the element Par_Gen; the first child element of a name
// counts, the order of the children does not matter, and an element's text is all the
// character data inside it, blanks included.
class PargenDocument
{
public:
    // Loads the file at path; false with a message naming the file when it cannot be read.
    bool load(const QString &path, QString *error);
    // The same from an open device; name stands for it in messages.
    bool load(QIODevice &device, const QString &name, QString *error);
    // Forgets the loaded document.
    void clear();
    bool isLoaded() const { return m_loaded; }

    // The text of the element; false with a message naming what is missing (the element,
    // or a Par_Gen root). An element without text gives the empty text.
    bool text(const char *name, QString *text, QString *error) const;
    // The element's text read by the integer text rule; a text that is not an integer gives
    // the reader's "'...' is not a valid integer value".
    bool value(const char *name, std::int32_t *value, QString *error) const;

private:
    bool parse(const QByteArray &bytes, QString *error);

    QString m_name;      // the file, for messages
    QString m_firstNode; // what the first top-level node is, for messages
    bool m_rootIsParGen = false;
    QHash<QString, QString> m_texts; // Par_Gen's child elements by name: the first one's text
    bool m_loaded = false;
};

// Reads the six texts of the document at path as every reader of it does (PargenDocument).
// False with the reader's message when the file cannot be read or a setting is missing.
bool loadCommSettings(const QString &path, CommSettings *settings, QString *error);

// The document bytes for settings: root Par_Gen and the six children in their order, one
// text each, no declaration and no whitespace between elements.
QByteArray pargenXml(const CommSettings &settings);

// Writes the document to path as a whole: the old file is replaced only once the new one is
// complete, and stays exactly as it was when the save fails. Texts must be ASCII. Returns
// false with "Cannot create file "<path>". <reason>" on failure.
bool saveCommSettings(const CommSettings &settings, const QString &path, QString *error);

// The same document in a new file: never replaces anything at path (the file is created
// exclusively), and a write that fails removes the file again. Returns false with
// "Cannot create file "<path>". <reason>" on failure.
bool createCommSettings(const CommSettings &settings, const QString &path, QString *error);

// "Cannot create file "<path>". <reason>": the message of a file that could not be written.
QString cannotCreateFileMessage(const QString &path, const QString &reason);
