/*
 * Puts the texts of the communication settings into words for people. Two helpers parse a text
 * with parseIntegerText: one holds a typed number against its range, the other uses the number as
 * an index into a baud-rate list. describeCommSettings joins their results into a PROFIBUS line
 * and a DeviceNet line; a bad value stays in its line with a remark in brackets instead of
 * stopping the description. shownSetting does the list lookup for a single field.
 */
#include "project/CommChoices.h"

#include "project/IntegerText.h"

#include <optional>

namespace
{

QString typedValue(const QString &what, const QString &text, CommChoices::Range range)
{
    const std::optional<std::int32_t> value = parseIntegerText(text);
    if (!value)
        return QStringLiteral("%1 \"%2\" (not a number)").arg(what, text);
    // With kProfibusId, "126" gives "device ID 126 (outside 1 to 125)".
    if (!range.contains(*value))
        return QStringLiteral("%1 %2 (outside %3 to %4)")
            .arg(what)
            .arg(*value)
            .arg(range.min)
            .arg(range.max);
    return QStringLiteral("%1 %2").arg(what).arg(*value);
}

QString listValue(const QString &text, const QStringList &list)
{
    const std::optional<std::int32_t> position = parseIntegerText(text);
    if (!position)
        return QStringLiteral("baud rate \"%1\" (not a number)").arg(text);
    // Tested before the bounds, because -1 would otherwise be reported as a position that is not
    // in the list.
    if (*position == CommChoices::kNoEntry)
        return QStringLiteral("baud rate not selected");
    if (*position < 0 || *position >= list.size())
        return QStringLiteral("baud rate position %1 (not in the list)").arg(*position);
    return QStringLiteral("baud rate %1").arg(list.at(*position));
}

} // namespace

QString CommChoices::outOfRangeMessage(const RangeRule &rule)
{
    return QStringLiteral("Error!! The %1 must be between %2 and %3. ")
        .arg(QLatin1String(rule.name))
        .arg(rule.range.min)
        .arg(rule.range.max);
}

QStringList describeCommSettings(const CommSettings &settings)
{
    using namespace CommChoices;
    // The parts go in through one arg() call, so a "%2" inside a setting's own text is not taken
    // for a place marker.
    return {
        QStringLiteral("PROFIBUS: %1, %2, %3, %4")
            .arg(typedValue(QStringLiteral("device ID"), settings.PROFI_ID, kProfibusId),
                 listValue(settings.PROFI_BAUD, kProfibusBaudRates),
                 typedValue(QStringLiteral("input bytes"), settings.PROFI_NB_IN, kProfibusBytes),
                 typedValue(QStringLiteral("output bytes"), settings.PROFI_NB_OUT, kProfibusBytes)),
        QStringLiteral("DeviceNet: %1, %2")
            .arg(typedValue(QStringLiteral("device ID"), settings.DNET_DEV_ID, kDeviceNetId),
                 listValue(settings.DNET_BAUD, kDeviceNetBaudRates))};
}

QString shownSetting(QString CommSettings::*field, const QString &text)
{
    using namespace CommChoices;
    const QStringList *list = field == &CommSettings::PROFI_BAUD  ? &kProfibusBaudRates
                              : field == &CommSettings::DNET_BAUD ? &kDeviceNetBaudRates
                                                                  : nullptr;
    const std::optional<std::int32_t> position = parseIntegerText(text);
    // The list is null for a field that is no baud rate, so it is tested first. DNET_BAUD "2"
    // gives "500K"; "3" equals the list's size and comes back as "3".
    if (list && position && *position >= 0 && *position < list->size())
        return list->at(*position);
    return text;
}
