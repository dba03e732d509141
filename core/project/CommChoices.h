#pragma once

#include "project/CommSettings.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// What the Set Communication dialog offers: the two baud-rate lists, by position, and the
// ranges its OK enforces. The dialog, the description of a device's settings and the tests
// take them from here.
namespace CommChoices
{

// The PROFIBUS list (CB_Pro_Baud); position 10 is the designed and default entry.
inline const QStringList kProfibusBaudRates{
    QStringLiteral("9600"),   QStringLiteral("19200"),        QStringLiteral("45.45K"),
    QStringLiteral("93.75K"), QStringLiteral("187.5K"),       QStringLiteral("500K"),
    QStringLiteral("1.5M"),   QStringLiteral("3.0M"),         QStringLiteral("6.0M"),
    QStringLiteral("12M"),    QStringLiteral("Auto Baudrate")};
// The DeviceNet list (CB_DNET_Baud).
inline const QStringList kDeviceNetBaudRates{QStringLiteral("125K"), QStringLiteral("250K"),
                                             QStringLiteral("500K")};
// The position stored when a list has no entry selected.
constexpr std::int32_t kNoEntry = -1;

// A closed range of typed values, both ends allowed.
struct Range {
    std::int32_t min;
    std::int32_t max;
    constexpr bool contains(std::int32_t value) const { return value >= min && value <= max; }
};
// The ranges of the typed values.
constexpr Range kProfibusId{1, 125};
constexpr Range kProfibusBytes{0, 244}; // PROFI_NB_IN and PROFI_NB_OUT
constexpr Range kDeviceNetId{0, 63};

// A typed setting's range and the name its refusal gives it.
struct RangeRule {
    QString CommSettings::*field;
    Range range;
    const char *name; // "PROFIBUS Device ID"
};
// What OK enforces, in the order it checks them.
inline constexpr std::array<RangeRule, 4> kRangeRules{{
    {&CommSettings::PROFI_ID, kProfibusId, "PROFIBUS Device ID"},
    {&CommSettings::PROFI_NB_IN, kProfibusBytes, "PROFIBUS Byte IN"},
    {&CommSettings::PROFI_NB_OUT, kProfibusBytes, "PROFIBUS Byte OUT"},
    {&CommSettings::DNET_DEV_ID, kDeviceNetId, "DeviceNet Device ID"},
}};

// OK's refusal of a value outside the rule's range, made from the range it states:
// "Error!! The PROFIBUS Device ID must be between 1 and 125. " (with the trailing blank).
QString outOfRangeMessage(const RangeRule &rule);

} // namespace CommChoices

// The settings in plain words, two lines (PROFIBUS, DeviceNet): baud rates by the lists'
// texts ("Auto Baudrate", "500K"), and every value that the dialog would not offer or accept
// marked as such. A text that is not an integer is shown as it is, marked.
QStringList describeCommSettings(const CommSettings &settings);

// A setting's text as the dialog shows it: a baud rate by its list entry, any other setting
// (and a baud rate that is no position of its list) as it is.
QString shownSetting(QString CommSettings::*field, const QString &text);
