// SPDX-License-Identifier: MIT
#include "SpinValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Both bounds are exact where long double has a 64-bit significand, so a whole number that passes
// the test against them can be cast to qint64 without overflow.
constexpr long double kInt64Lowest = -9223372036854775808.0L;
constexpr long double kInt64Highest = 9223372036854775807.0L;
// Significant digits a fixed-point text carries; further digits are written as 0.
constexpr int kFloatPrecision = 15;

// Takes ASCII digits alone. QChar::isDigit would also admit digits of other scripts, for which the
// subtraction of '0' and the cast to char elsewhere give wrong results.
bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Gives 0..15, or -1 for any other character, which callers must test before using the result. For
// 'c' it is 2 + 10 = 12.
int HexDigitValue(QChar c) {
    if (IsAsciiDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Skips U+0020 only, so a tab stops it. The result equals text.size() when nothing but blanks is
// left, which ReadFloat uses as its test for the end of the text.
qsizetype SkipBlanks(QStringView text, qsizetype at) {
    while (at < text.size() && text[at] == u' ')
        ++at;
    return at;
}

// Appends a run of ASCII digits to `digits`; returns the position after it.
qsizetype TakeDigits(QStringView text, qsizetype at, std::string& digits) {
    while (at < text.size() && IsAsciiDigit(text[at]))
        digits += static_cast<char>(text[at++].unicode());
    return at;
}

long double Int64Checked(long double value) {
    const long double rounded = RoundHalfEven(value);
    // Written as a negated range test so that NaN, for which both comparisons are false, throws as
    // well.
    if (!(rounded >= kInt64Lowest && rounded <= kInt64Highest))
        throw EInvalidSpinValue();
    return rounded;
}

// 15 significant digits of |value| and its decimal exponent, from "%.14Le".
struct TDecimalDigits {
    std::string Digits; // exactly kFloatPrecision digits
    int Exponent = 0;
};

// For 1234.5 the buffer holds "1.23450000000000e+03", giving Digits "123450000000000" and Exponent
// 3. The magnitude must be finite, because the loop runs until it meets the 'e'; WriteSpinText
// answers NaN and the infinities before coming here.
TDecimalDigits SignificantDigits(long double magnitude) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*Le", kFloatPrecision - 1, magnitude);
    TDecimalDigits result;
    const char* p = buffer;
    for (; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            result.Digits += *p;
    result.Exponent = std::atoi(p + 1);
    return result;
}

// Works on the magnitude and puts the sign back at the end. The decimal exponent picks one of
// three forms: plain fixed-point, fixed-point padded with zeros, or exponent notation.
QString FixedText(long double value, int decimals, QChar decimalSeparator) {
    const bool negative = std::signbit(value);
    const long double magnitude = std::fabs(value);
    std::string text;
    const TDecimalDigits significant = SignificantDigits(magnitude);
    // Exponent + 1 is the count of digits before the separator. 1234.5 with 2 decimals needs 3 + 1
    // + 2 = 6 digits, so printf can round it directly.
    if (significant.Exponent + 1 + decimals <= kFloatPrecision) {
        // Every digit shown is significant: one rounding, at the last decimal.
        const int length = std::snprintf(nullptr, 0, "%.*Lf", decimals, magnitude);
        // The extra byte takes the terminating zero that snprintf writes; the second resize cuts
        // it off again.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::snprintf(text.data(), text.size(), "%.*Lf", decimals, magnitude);
        text.resize(static_cast<std::size_t>(length));
    } else if (significant.Exponent < kFloatPrecision) {
        // More decimals than significant digits: the digits past the 15th are 0.
        std::string digits = significant.Digits;
        // 123456789012.5 with 6 decimals has exponent 11, so pointAt is 12 and 18 digits are
        // wanted. The 15 significant ones get three zeros, and the text becomes
        // "123456789012.500000".
        int pointAt = significant.Exponent + 1; // digits before the separator
        // A number below 1 needs its leading zeros spelled out. 0.00123 with 20 decimals has
        // exponent -3 and pointAt -2, so three zeros go in front: one before the separator and two
        // after it.
        if (pointAt <= 0) {
            digits.insert(0, static_cast<std::size_t>(1 - pointAt), '0');
            pointAt = 1;
        }
        const std::size_t wanted =
            static_cast<std::size_t>(pointAt) + static_cast<std::size_t>(decimals);
        if (digits.size() < wanted)
            digits.append(wanted - digits.size(), '0');
        text = digits.substr(0, static_cast<std::size_t>(pointAt));
        if (decimals > 0)
            text += '.' + digits.substr(static_cast<std::size_t>(pointAt));
    } else {
        // An integer part beyond 15 digits cannot be shown truthfully in fixed-point:
        // 15 significant digits with an exponent, which reads back.
        std::string digits = significant.Digits;
        // Trailing zeros carry nothing in this form: 1.5e20 becomes "1.5E20" and 1e15 becomes
        // "1E15". The first digit stays in any case.
        while (digits.size() > 1 && digits.back() == '0')
            digits.pop_back();
        text = digits.substr(0, 1);
        if (digits.size() > 1)
            text += '.' + digits.substr(1);
        text += 'E' + std::to_string(significant.Exponent);
    }
    // No sign on a number that shows as zero.
    if (negative && text.find_first_of("123456789") != std::string::npos)
        text.insert(0, 1, '-');
    QString result = QString::fromLatin1(text);
    result.replace(u'.', decimalSeparator);
    return result;
}

} // namespace

EInvalidSpinValue::EInvalidSpinValue() : std::runtime_error("Invalid floating point operation") {}

long double RoundHalfEven(long double value) {
    // For an infinity, value - below would be NaN, so non-finite values go back unchanged and the
    // caller deals with them.
    if (!std::isfinite(value))
        return value;
    const long double below = std::floor(value);
    const long double fraction = value - below; // exact in binary floating point
    if (fraction > 0.5L)
        return below + 1;
    if (fraction < 0.5L)
        return below;
    // An exact half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is
    // -3, whose remainder is -1 and not 0, so the result is -2.
    return std::fmod(below, 2.0L) == 0 ? below : below + 1;
}

std::optional<std::int32_t> ReadDecimalInt32(QStringView text) {
    qsizetype at = SkipBlanks(text, 0);
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';
    // Nothing is left to read: the text was empty, all blanks, or a sign alone.
    if (at == text.size())
        return std::nullopt;
    // The limit depends on the sign, so "-2147483648" reads while "2147483648" does not.
    const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
    std::int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (!IsAsciiDigit(text[at]))
            return std::nullopt;
        magnitude = magnitude * 10 + (text[at].unicode() - u'0');
        // Testing after each digit keeps the magnitude small enough that the next multiplication
        // by 10 cannot overflow 64 bits, however long the text is.
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::int32_t> ReadHexInt32(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Leading zeros are harmless, since the value is limited and not the number of digits.
        // "FFFFFFFF" passes and becomes -1.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Checks the text piece by piece, then rebuilds it in the form from_chars takes: a point as
// separator, no plus sign and no blanks. With a comma as separator, ",5e+3" is rebuilt as "0.5e3"
// and reads as 500.
std::optional<long double> ReadFloat(QStringView text, QChar decimalSeparator) {
    qsizetype at = SkipBlanks(text, 0);
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';
    std::string integerDigits;
    std::string fractionDigits;
    at = TakeDigits(text, at, integerDigits);
    if (at < text.size() && text[at] == decimalSeparator)
        at = TakeDigits(text, at + 1, fractionDigits);
    if (integerDigits.empty() && fractionDigits.empty())
        return std::nullopt;
    std::string exponentDigits;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == u'E' || text[at] == u'e')) {
        ++at;
        if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
            negativeExponent = text[at++] == u'-';
        at = TakeDigits(text, at, exponentDigits);
        // An exponent mark must be followed by digits, so "12E" and "12E-" do not read.
        if (exponentDigits.empty())
            return std::nullopt;
    }
    if (SkipBlanks(text, at) != text.size())
        return std::nullopt;

    std::string number = integerDigits.empty() ? std::string("0") : integerDigits;
    if (!fractionDigits.empty())
        number += '.' + fractionDigits;
    if (!exponentDigits.empty())
        number += (negativeExponent ? "e-" : "e") + exponentDigits;
    long double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Too small for the extended range reads as zero; too large does not read.
        if (!negativeExponent)
            return std::nullopt;
        value = 0;
    } else if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The separator matters for vtFloat alone. The integer types pass through a 32-bit result, which
// long double holds exactly.
std::optional<long double> ReadSpinText(QStringView text, TValueType type, QChar decimalSeparator) {
    switch (type) {
    case vtInteger:
        if (const auto value = ReadDecimalInt32(text))
            return *value;
        return std::nullopt;
    case vtHex:
        if (const auto value = ReadHexInt32(text))
            return *value;
        return std::nullopt;
    case vtFloat:
        return ReadFloat(text, decimalSeparator);
    }
    return std::nullopt;
}

QString WriteSpinText(long double value, TValueType type, std::uint8_t decimals,
                      QChar decimalSeparator) {
    switch (type) {
    case vtInteger:
        return QString::number(static_cast<qint64>(Int64Checked(value)));
    case vtHex:
        // The step through qint64 is needed: casting a negative floating value straight to an
        // unsigned type is undefined, while qint64 to quint64 wraps to the two's complement.
        return QString::number(static_cast<quint64>(static_cast<qint64>(Int64Checked(value))), 16)
            .toUpper();
    case vtFloat:
        // NaN and infinities must be answered here, because FixedText relies on a finite number.
        if (std::isnan(value))
            return QStringLiteral("NAN");
        if (std::isinf(value))
            return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
        return FixedText(value, decimals, decimalSeparator);
    }
    return QString();
}

// A NaN value fails every comparison and comes back unchanged.
long double ClampSpinValue(long double value, long double minValue, long double maxValue) {
    if (maxValue == minValue)
        return value;
    if (value < minValue)
        return minValue;
    if (value > maxValue)
        return maxValue;
    return value;
}
