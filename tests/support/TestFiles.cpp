/*
 * Reads and writes whole files for the tests and builds their inputs, pseudo-random bytes and
 * settings documents, which come out the same in each run.
 */
#include "TestFiles.h"

#include <QFile>

#include <array>

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray testPattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32, so the bytes depend on the seed alone; seed 0 starts
    // from state 1 and gives 0xC6 as its first byte.
    quint32 state = static_cast<quint32>(seed) * 2654435761u + 1;
    for (char &byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

QByteArray pargenDocument(const QList<QByteArray> &texts)
{
    static const std::array<const char *, 6> names = {"PROFI_ID",     "PROFI_BAUD",  "PROFI_NB_IN",
                                                      "PROFI_NB_OUT", "DNET_DEV_ID", "DNET_BAUD"};
    QByteArray xml = "<Par_Gen>";
    // Texts beyond the six names are dropped, and an empty list gives just the outer element.
    for (qsizetype i = 0; i < texts.size() && i < qsizetype(names.size()); ++i)
        xml += QByteArray("<") + names[i] + '>' + texts.at(i) + "</" + names[i] + '>';
    return xml + "</Par_Gen>";
}

const QByteArray kDefaultPargen =
    "<Par_Gen><PROFI_ID>20</PROFI_ID><PROFI_BAUD>10</PROFI_BAUD><PROFI_NB_IN>20</PROFI_NB_IN>"
    "<PROFI_NB_OUT>20</PROFI_NB_OUT><DNET_DEV_ID>10</DNET_DEV_ID><DNET_BAUD>2</DNET_BAUD>"
    "</Par_Gen>";
