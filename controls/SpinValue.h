// SPDX-License-Identifier: MIT
#pragma once

// The value rules of the numeric spin field, free of any widget: how a text reads as a
// number under a value type, how a number is written back as text, and the clamp.

#include <QChar>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <stdexcept>

enum TValueType { vtInteger, vtFloat, vtHex };

// Raised when a number cannot be written as an integer text (outside the 64-bit range or
// not a number).
class EInvalidSpinValue : public std::runtime_error {
public:
    EInvalidSpinValue();
};

// Rounds to the nearest integer, halves to the even neighbour, whatever the FPU's mode.
long double RoundHalfEven(long double value);

// The platform's integer conversion: optional leading blanks, an optional sign, then
// decimal digits to the end; nothing else, no overflow of the signed 32-bit range.
std::optional<std::int32_t> ReadDecimalInt32(QStringView text);

// Hexadecimal digits only (either case, at least one), value within 32 bits; values above
// 7FFFFFFF read as the negative two's complement.
std::optional<std::int32_t> ReadHexInt32(QStringView text);

// A floating number: optional blanks, sign, digits with at most one decimal separator
// (at least one digit), an optional exponent (E or e, optional sign, digits), optional
// blanks. Fails on anything else and on overflow of the extended range.
std::optional<long double> ReadFloat(QStringView text, QChar decimalSeparator);

// Reads a text under a value type; nullopt when it does not read.
std::optional<long double> ReadSpinText(QStringView text, TValueType type, QChar decimalSeparator);

// Writes a number as the text of a value type. Integer types round halves to even and
// throw EInvalidSpinValue outside the signed 64-bit range; hex writes negatives as their
// 64-bit two's complement. vtFloat writes fixed-point with exactly `decimals` digits
// after the separator and at most 15 significant digits (further digits are 0).
QString WriteSpinText(long double value, TValueType type, std::uint8_t decimals,
                      QChar decimalSeparator);

// No limits when the two are equal; otherwise below the minimum gives the minimum, else
// above the maximum gives the maximum (tested in this order).
long double ClampSpinValue(long double value, long double minValue, long double maxValue);
