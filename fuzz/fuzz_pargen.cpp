// Fuzzes the pargen.xml reader with arbitrary file contents, and checks that whatever it
// reads as six printable texts is written and read back unchanged.
#include "command/ProjectLayout.h"
#include "project/CommSettings.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);

    PargenDocument document;
    QString error;
    if (!document.load(buffer, ProjectLayout::kPargenFileName, &error)) {
        if (error.isEmpty() || document.isLoaded())
            __builtin_trap();
        return 0;
    }

    CommSettings settings;
    bool complete = true;
    for (const CommElement &element : kCommElements) {
        QString text;
        std::int32_t value = 0;
        if (!document.text(element.name, &text, &error)) {
            complete = false;
            continue;
        }
        settings.*element.field = text;
        document.value(element.name, &value, &error);
    }
    if (!complete)
        return 0;

    // The writer refuses what is not printable ASCII; the rest must read back as it was.
    for (const CommElement &element : kCommElements) {
        for (const QChar c : settings.*element.field) {
            if (c.unicode() < u' ' || c.unicode() > u'~')
                return 0;
        }
    }
    QByteArray written = pargenXml(settings);
    QBuffer again(&written);
    again.open(QIODevice::ReadOnly);
    PargenDocument reread;
    if (!reread.load(again, QStringLiteral("written"), &error))
        __builtin_trap();
    for (const CommElement &element : kCommElements) {
        QString text;
        if (!reread.text(element.name, &text, &error) || text != settings.*element.field)
            __builtin_trap();
    }
    return 0;
}
