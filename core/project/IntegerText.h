#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The one syntax by which every text of the settings document is read as a number:
// leading blanks (spaces only; a tab is not a blank), an optional "+" or "-", then either
// decimal digits or hexadecimal digits after one of "$", "x", "X", "0x", "0X". Nothing may
// follow the digits, and the value (sign applied) must fit a signed 32-bit integer, so
// "$7FFFFFFF" and "-$80000000" are integers but "$FFFFFFFF" is not. Digits are ASCII only.
std::optional<std::int32_t> parseIntegerText(const QString &text);

// The reader's error for a text that is not an integer: "'<text>' is not a valid integer
// value". A text longer than kMaxQuotedTextLength is cut short with "..." so that a huge
// element cannot flood the error box.
QString invalidIntegerMessage(const QString &text);

constexpr int kMaxQuotedTextLength = 64;

// parseIntegerText() for a reader: false with invalidIntegerMessage() when text is not an
// integer.
bool readIntegerText(const QString &text, std::int32_t *value, QString *error);
