// SPDX-License-Identifier: MIT
// The value rules: how a text reads under each value type, how a number is written back,
// rounding, and the clamp.
#include "SpinValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Checks how spin values turn from text to number and back, mostly through tables of cases.
// ReadSpinText and WriteSpinText are driven by parameterized suites, one row at a time, and the
// stream operators describe the row when a case fails. A round trip test then joins the two
// directions by feeding each written float text to the reader. RoundHalfEven and ClampSpinValue
// are called directly, with rows kept inside their tests. The tests share no changing state, so
// their order does not matter.
struct TReadCase {
    const char16_t* Text;
    TValueType Type;
    char16_t Separator;
    std::optional<long double> Expected; // nullopt: does not read
};

// gtest finds this operator by argument-dependent lookup and prints a failing row with it, so it
// has to stay in the same namespace as the struct. Without it the row would be shown as raw bytes.
// Narrowing the separator to char is enough for the ASCII separators used in the tables.
std::ostream& operator<<(std::ostream& out, const TReadCase& c) {
    return out << '"' << QString::fromUtf16(c.Text).toStdString() << "\" as type " << c.Type
               << " with separator '" << static_cast<char>(c.Separator) << "'";
}

class ReadSpinTextTest : public testing::TestWithParam<TReadCase> {};

TEST_P(ReadSpinTextTest, ReadsTheValueOrFails) {
    const TReadCase& c = GetParam();
    const auto value = ReadSpinText(QString::fromUtf16(c.Text), c.Type, QChar(c.Separator));
    // Stops the case when only one side holds a number, so the dereferences below run only when
    // both do.
    ASSERT_EQ(value.has_value(), c.Expected.has_value());
    if (value) {
        // The comparison is exact. Expected fractions carry the L suffix because 0.01 as a double
        // is a different number from 0.01L wherever long double is wider.
        EXPECT_EQ(*value, *c.Expected);
    }
}

// The accepted range is that of a signed 32-bit integer: 2147483647 and -2147483648 read, one step
// beyond either fails. Length alone is no reason to fail, since twenty digits with leading zeros
// still read as 42. Blanks are accepted in front but not behind.
INSTANTIATE_TEST_SUITE_P(
    Integer, ReadSpinTextTest,
    testing::Values(TReadCase{u"0", vtInteger, u'.', 0}, TReadCase{u"30", vtInteger, u'.', 30},
                    TReadCase{u"+30", vtInteger, u'.', 30}, TReadCase{u"007", vtInteger, u'.', 7},
                    TReadCase{u"-7", vtInteger, u'.', -7}, TReadCase{u"   12", vtInteger, u'.', 12},
                    TReadCase{u"-0", vtInteger, u'.', 0},
                    TReadCase{u"2147483647", vtInteger, u'.', 2147483647},
                    TReadCase{u"-2147483648", vtInteger, u'.', -2147483648.0L},
                    TReadCase{u"00000000000000000042", vtInteger, u'.', 42},
                    TReadCase{u"", vtInteger, u'.', std::nullopt},
                    TReadCase{u" ", vtInteger, u'.', std::nullopt},
                    TReadCase{u"-", vtInteger, u'.', std::nullopt},
                    TReadCase{u"+", vtInteger, u'.', std::nullopt},
                    TReadCase{u"+-1", vtInteger, u'.', std::nullopt},
                    TReadCase{u"1-2", vtInteger, u'.', std::nullopt},
                    TReadCase{u"12 ", vtInteger, u'.', std::nullopt},
                    TReadCase{u"1.5", vtInteger, u'.', std::nullopt},
                    TReadCase{u"1A", vtInteger, u'.', std::nullopt},
                    TReadCase{u"$1A", vtInteger, u'.', std::nullopt},
                    TReadCase{u"\u0663", vtInteger, u'.',
                              std::nullopt}, // a digit, but not an ASCII one
                    TReadCase{u"2147483648", vtInteger, u'.', std::nullopt},
                    TReadCase{u"-2147483649", vtInteger, u'.', std::nullopt},
                    TReadCase{u"99999999999999999999", vtInteger, u'.', std::nullopt}));

// The digits form a 32-bit pattern that is then taken as signed: 7FFFFFFF is the largest positive
// value, 80000000 gives -2147483648 and FFFFFFFF gives -1. Nine digits read when the extra one is
// a leading zero, but 100000000 needs a 33rd bit and fails. Unlike the integer type, a leading
// blank or a sign fails.
INSTANTIATE_TEST_SUITE_P(
    Hex, ReadSpinTextTest,
    testing::Values(
        TReadCase{u"12", vtHex, u'.', 18}, TReadCase{u"1a", vtHex, u'.', 26},
        TReadCase{u"1A", vtHex, u'.', 26}, TReadCase{u"0", vtHex, u'.', 0},
        TReadCase{u"7FFFFFFF", vtHex, u'.', 2147483647},
        TReadCase{u"80000000", vtHex, u'.', -2147483648.0L},
        TReadCase{u"FFFFFFFF", vtHex, u'.', -1}, TReadCase{u"000000001", vtHex, u'.', 1},
        TReadCase{u"", vtHex, u'.', std::nullopt}, TReadCase{u" 1", vtHex, u'.', std::nullopt},
        TReadCase{u"-1", vtHex, u'.', std::nullopt}, TReadCase{u"+1", vtHex, u'.', std::nullopt},
        TReadCase{u"0x1", vtHex, u'.', std::nullopt}, TReadCase{u"G", vtHex, u'.', std::nullopt},
        TReadCase{u"100000000", vtHex, u'.', std::nullopt}));

// Here blanks are accepted on both sides. Digits may be missing before or after the separator but
// not on both sides, and an exponent needs at least one digit. Only the separator passed in
// counts, so 1.5 fails under a comma. The two ends of the range differ: 1e-5000 reads as zero,
// while 1e5000 fails.
INSTANTIATE_TEST_SUITE_P(
    Float, ReadSpinTextTest,
    testing::Values(
        TReadCase{u"1.5", vtFloat, u'.', 1.5L}, TReadCase{u"-2.70", vtFloat, u'.', -2.7L},
        TReadCase{u"1E3", vtFloat, u'.', 1000}, TReadCase{u"1e-2", vtFloat, u'.', 0.01L},
        TReadCase{u"+1.25E+2", vtFloat, u'.', 125}, TReadCase{u".5", vtFloat, u'.', 0.5L},
        TReadCase{u"5.", vtFloat, u'.', 5}, TReadCase{u"  2.5  ", vtFloat, u'.', 2.5L},
        TReadCase{u"1e-5000", vtFloat, u'.', 0}, // below the extended range: zero
        TReadCase{u"1,5", vtFloat, u',', 1.5L}, TReadCase{u"", vtFloat, u'.', std::nullopt},
        TReadCase{u"-", vtFloat, u'.', std::nullopt}, TReadCase{u".", vtFloat, u'.', std::nullopt},
        TReadCase{u"E3", vtFloat, u'.', std::nullopt},
        TReadCase{u"1E", vtFloat, u'.', std::nullopt},
        TReadCase{u"1E+", vtFloat, u'.', std::nullopt},
        TReadCase{u"1.2.3", vtFloat, u'.', std::nullopt},
        TReadCase{u"1,5", vtFloat, u'.', std::nullopt},
        TReadCase{u"1.5", vtFloat, u',', std::nullopt},
        TReadCase{u"1 000", vtFloat, u'.', std::nullopt},
        TReadCase{u"inf", vtFloat, u'.', std::nullopt},
        TReadCase{u"1e5000", vtFloat, u'.', std::nullopt}));

struct TWriteCase {
    long double Value;
    TValueType Type;
    // Kept as int because an 8-bit unsigned integer would be streamed as a character in the
    // failure text.
    int Decimals;
    char16_t Separator;
    const char16_t* Expected;
};

std::ostream& operator<<(std::ostream& out, const TWriteCase& c) {
    // The cast to double affects only this message; the test passes the long double itself on.
    return out << static_cast<double>(c.Value) << " as type " << c.Type << " with " << c.Decimals
               << " decimals";
}

class WriteSpinTextTest : public testing::TestWithParam<TWriteCase> {};

TEST_P(WriteSpinTextTest, WritesTheText) {
    const TWriteCase& c = GetParam();
    // The narrowing to 8 bits means a row's Decimals must stay within 0 to 255, or another count
    // would be tested than the one printed.
    EXPECT_EQ(
        WriteSpinText(c.Value, c.Type, static_cast<std::uint8_t>(c.Decimals), QChar(c.Separator)),
        QString::fromUtf16(c.Expected));
}

// Each row asks for 2 decimals, yet none is written, since the integer type ignores them. The
// range is wider than the reader's: 2147483648 is written here but does not read back as an
// integer. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through double
// would change its last digit.
INSTANTIATE_TEST_SUITE_P(
    IntegerRoundsHalvesToEven, WriteSpinTextTest,
    testing::Values(
        TWriteCase{2.5L, vtInteger, 2, u'.', u"2"}, TWriteCase{3.5L, vtInteger, 2, u'.', u"4"},
        TWriteCase{-2.5L, vtInteger, 2, u'.', u"-2"}, TWriteCase{-3.5L, vtInteger, 2, u'.', u"-4"},
        TWriteCase{0.5L, vtInteger, 2, u'.', u"0"}, TWriteCase{2.6L, vtInteger, 2, u'.', u"3"},
        TWriteCase{-2.4L, vtInteger, 2, u'.', u"-2"}, TWriteCase{255, vtInteger, 2, u'.', u"255"},
        TWriteCase{2147483648.0L, vtInteger, 2, u'.', u"2147483648"},
        TWriteCase{9007199254740993.0L, vtInteger, 2, u'.', u"9007199254740993"},
        TWriteCase{-9223372036854775807.0L - 1, vtInteger, 2, u'.', u"-9223372036854775808"}));

// Negative values appear in 64-bit two's complement, so -1 becomes sixteen F digits. The value is
// rounded first, as 2.5 gives 2, and no leading zeros are added. The text for 4294967296 is the
// same 100000000 that the reading table refuses.
INSTANTIATE_TEST_SUITE_P(Hex, WriteSpinTextTest,
                         testing::Values(TWriteCase{255, vtHex, 2, u'.', u"FF"},
                                         TWriteCase{26, vtHex, 2, u'.', u"1A"},
                                         TWriteCase{0, vtHex, 2, u'.', u"0"},
                                         TWriteCase{2.5L, vtHex, 2, u'.', u"2"},
                                         TWriteCase{-1, vtHex, 2, u'.', u"FFFFFFFFFFFFFFFF"},
                                         TWriteCase{-2, vtHex, 2, u'.', u"FFFFFFFFFFFFFFFE"},
                                         TWriteCase{4294967296.0L, vtHex, 2, u'.', u"100000000"}));

// Only fifteen significant digits are written and zeros fill the rest: one third with 20 decimals
// gives fifteen threes and five zeros. When the whole part needs more digits than that, the text
// changes to exponent form, as for 1e20. 0.125 and 0.375 are exact in binary, so both are true
// halves and go to the even last digit, 0.12 and 0.38.
INSTANTIATE_TEST_SUITE_P(
    FixedPoint, WriteSpinTextTest,
    testing::Values(
        TWriteCase{5, vtFloat, 2, u'.', u"5.00"}, TWriteCase{-2.7L, vtFloat, 2, u'.', u"-2.70"},
        TWriteCase{1234.5L, vtFloat, 2, u'.', u"1234.50"},
        TWriteCase{0.125L, vtFloat, 2, u'.', u"0.12"}, // an exact half: to even
        TWriteCase{0.375L, vtFloat, 2, u'.', u"0.38"}, TWriteCase{2.5L, vtFloat, 0, u'.', u"2"},
        TWriteCase{3.5L, vtFloat, 0, u'.', u"4"},
        TWriteCase{-0.001L, vtFloat, 2, u'.', u"0.00"}, // no sign on a zero
        TWriteCase{5, vtFloat, 2, u',', u"5,00"},
        TWriteCase{1.0L / 3, vtFloat, 20, u'.', u"0.33333333333333300000"},
        TWriteCase{123456.789L, vtFloat, 12, u'.', u"123456.789000000000"},
        TWriteCase{1e20L, vtFloat, 2, u'.', u"1E20"},
        TWriteCase{-123456789012345678.0L, vtFloat, 2, u'.', u"-1.23456789012346E17"},
        TWriteCase{std::numeric_limits<long double>::infinity(), vtFloat, 2, u'.', u"INF"}));

// 9223372036854775808 is 2^63, one above the largest signed 64-bit value, so it fails although
// -2^63 is written in the integer table. NaN and infinity have no integer form and throw as well,
// whereas the float type writes infinity as INF.
TEST(WriteSpinTextFailures, IntegerTextsOutsideThe64BitRangeFail) {
    const long double cases[] = {1e30L, -1e30L, 9223372036854775808.0L,
                                 std::numeric_limits<long double>::quiet_NaN(),
                                 std::numeric_limits<long double>::infinity()};
    for (const long double value : cases) {
        EXPECT_THROW(WriteSpinText(value, vtInteger, 2, u'.'), EInvalidSpinValue)
            << static_cast<double>(value);
        EXPECT_THROW(WriteSpinText(value, vtHex, 2, u'.'), EInvalidSpinValue)
            << static_cast<double>(value);
    }
}

TEST(SpinTextRoundTrip, EveryWrittenFloatTextReadsBackWithinItsPrecision) {
    const long double values[] = {0, 1, -1, 0.1L, 99.995L, 1e14L, 1e15L, 1e300L, -7.25e-3L};
    for (const long double value : values) {
        const QString text = WriteSpinText(value, vtFloat, 4, u'.');
        const auto back = ReadSpinText(text, vtFloat, u'.');
        ASSERT_TRUE(back.has_value()) << text.toStdString();
        // The tolerance is the larger of two errors. 5e-5 is half a unit of the fourth decimal and
        // rules for small values such as 99.995; the relative 1e-14 allows for the fifteen
        // significant digits and rules for 1e300, where it comes to 1e286.
        EXPECT_NEAR(static_cast<double>(*back), static_cast<double>(value),
                    std::max(5e-5, std::fabs(static_cast<double>(value)) * 1e-14))
            << text.toStdString();
    }
}

// Only an exact half looks at evenness: 1.5 and 2.5 both give 2, while 2.4999 goes down and
// 2.5000001 goes up to 3. The case -0.5 passes for a negative zero too, because it compares equal
// to 0.
TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
    const struct {
        long double Value, Expected;
    } cases[] = {{0.5L, 0},   {1.5L, 2},    {2.5L, 2},       {-0.5L, 0},  {-1.5L, -2},
                 {-2.5L, -2}, {2.4999L, 2}, {2.5000001L, 3}, {-2.6L, -3}, {7, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfEven(c.Value), c.Expected) << static_cast<double>(c.Value);
}

TEST(ClampSpinValueTest, LimitsApplyInOrderAndNotAtAllWhenEqual) {
    const struct {
        long double Min, Max, Value, Expected;
    } cases[] = {
        {0, 0, 1e9L, 1e9L}, // equal limits: no limits
        {0, 0, -1e9L, -1e9L}, {5, 5, 7, 7},     {1, 255, 0, 1},
        {1, 255, 256, 255},   {1, 255, 30, 30}, {1, 255, 1, 1},
        {1, 255, 255, 255},   {10, 5, 7, 10}, // minimum above maximum: below the minimum gives it,
        {10, 5, 12, 5},                       // everything else the maximum
        {10, 5, 10, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClampSpinValue(c.Value, c.Min, c.Max), c.Expected)
            << static_cast<double>(c.Value) << " in " << static_cast<double>(c.Min) << ".."
            << static_cast<double>(c.Max);
}

} // namespace
