#include "platform/CommandLine.h"

namespace
{

constexpr QChar kQuote = QLatin1Char('"');
constexpr ushort kLastSeparatorCode = 32;

bool isSeparator(QChar c)
{
    return c.unicode() <= kLastSeparatorCode;
}

// Reads one parameter starting at pos; returns the position after it.
qsizetype readParameter(const QString &text, qsizetype pos, QString &parameter)
{
    const qsizetype length = text.size();
    parameter.clear();
    for (;;) {
        while (pos < length && isSeparator(text.at(pos)))
            ++pos;
        // Skipping a pair can expose more separators or another pair, so both are tried again: ""
        // "" a yields a.
        if (pos + 1 < length && text.at(pos) == kQuote && text.at(pos + 1) == kQuote)
            pos += 2;
        else
            break;
    }
    while (pos < length && !isSeparator(text.at(pos))) {
        if (text.at(pos) == kQuote) {
            ++pos;
            while (pos < length && text.at(pos) != kQuote)
                parameter.append(text.at(pos++));
            if (pos < length)
                ++pos; // the closing quote
        } else {
            parameter.append(text.at(pos++));
        }
    }
    return pos;
}

} // namespace

QStringList splitParameters(const QString &parameterText)
{
    QStringList parameters;
    QString parameter;
    qsizetype pos = 0;
    for (;;) {
        pos = readParameter(parameterText, pos, parameter);
        // The count ends at the first empty parameter.
        if (parameter.isEmpty())
            break;
        // A non-empty parameter has moved pos forward, so the loop must end.
        parameters.append(parameter);
    }
    return parameters;
}

QStringList parametersOfCommandLine(const QString &commandLine)
{
    QString programName;
    const qsizetype pos = readParameter(commandLine, 0, programName);
    return splitParameters(commandLine.mid(pos));
}

QStringList countedParameters(const QStringList &parameters)
{
    qsizetype count = 0;
    while (count < parameters.size() && !parameters.at(count).isEmpty())
        ++count;
    return parameters.mid(0, count);
}

QStringList programParameters(const QStringList &arguments)
{
    return countedParameters(arguments.mid(1));
}
