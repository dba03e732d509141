#pragma once

#include <QString>

// A small INI text file: "[section]" lines, each followed by "key=value" lines.
//
// Section and key names compare without regard to case and surrounding blanks. A value is
// read with its surrounding blanks removed, and one pair of matching quotes (" or ') around
// it is removed as well, so a value written here always reads back exactly.
//
// Values are written in UTF-8. A stored value that is not valid UTF-8 (a name written by an
// 8-bit Windows program) is read in the system's 8-bit code page instead, and rawValue() and
// setRawValue() carry its bytes unchanged, so it can be written back byte for byte.
//
// Writing replaces the value of one key and keeps every other byte of the file: other
// sections, other keys, comments, blank lines and line endings. The file is written to a
// temporary file that then replaces it, so it is never left half written.
class IniFile
{
public:
    // Files larger than this are not read (reads give the empty text, writes fail).
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    explicit IniFile(QString fileName);

    const QString &fileName() const { return m_fileName; }

    // The value of key in section; the empty text when the file, the section or the key is
    // missing or the file cannot be read. The first matching section and key count.
    QString value(const QString &section, const QString &key) const;
    // The same value as the bytes that the file holds for it.
    QByteArray rawValue(const QString &section, const QString &key) const;
    // The text of stored value bytes: UTF-8 when they are valid UTF-8, else the system's
    // 8-bit code page (Latin-1 where that is UTF-8 too, so every byte stays one character).
    static QString decodeValue(const QByteArray &bytes);

    // Sets key in section to value: replaces the value of the first matching key, or adds the
    // key at the end of the section, or adds the section at the end of the file, or creates
    // the file. A value must fit on one line. Returns false with a message when the file
    // cannot be read or written; the file is then unchanged.
    bool setValue(const QString &section, const QString &key, const QString &value,
                  QString *error) const;
    // The same with the value's bytes as they are to stand in the file.
    bool setRawValue(const QString &section, const QString &key, const QByteArray &value,
                     QString *error) const;

private:
    QString m_fileName;
};
