// SPDX-License-Identifier: MIT
// The spin field's value: reading and writing through the field, the value type and
// Decimal changes, and stepping at and inside the limits with its events.
#include "SpinEditPro.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <memory>

namespace {

// A field with its events counted.
struct TCountedField {
    TSpinEditPro Field;
    int Changes = 0;
    int TopClicks = 0;
    int BottomClicks = 0;
    QObject* LastSender = nullptr;

    // The limits are set before the handlers, so building the field counts nothing. The C locale
    // fixes the decimal point that the expected texts use.
    TCountedField(long double min, long double max, long double increment = 1) {
        Field.setLocale(QLocale::c());
        Field.SetMinValue(min);
        Field.SetMaxValue(max);
        Field.SetIncrement(increment);
        Field.OnChange = [this](QObject*) { ++Changes; };
        Field.OnTopClick = [this](QObject* sender) {
            ++TopClicks;
            LastSender = sender;
        };
        Field.OnBottomClick = [this](QObject* sender) {
            ++BottomClicks;
            LastSender = sender;
        };
    }

    // The text as if typed: the edit's own change, not the field's.
    void Type(const QString& text) {
        Field.setText(text);
        // setText raises OnChange too, so the count starts again after it.
        Changes = 0;
    }
};

TEST(SpinEditCreation, StartsAsAnUnlimitedIntegerFieldShowingZero) {
    TSpinEditPro field;
    EXPECT_EQ(field.text(), u"0");
    EXPECT_EQ(field.Value(), 0);
    EXPECT_EQ(field.Increment(), 1);
    EXPECT_EQ(field.Decimal(), 2);
    EXPECT_FALSE(field.EditorEnabled());
    EXPECT_TRUE(field.ArrowKeys());
    EXPECT_EQ(field.ButtonKind(), bkStandard);
    EXPECT_EQ(field.ValueType(), vtInteger);
    // A minimum and maximum of 0 mean that there are no limits: writing -5 to such a field shows
    // -5.
    EXPECT_EQ(field.MinValue(), 0);
    EXPECT_EQ(field.MaxValue(), 0);
    EXPECT_EQ(field.Alignment(), taLeftJustify);
    EXPECT_FALSE(field.SuppressChange());
    EXPECT_NE(field.UpDown(), nullptr);
}

struct TAsIntegerReadCase {
    TValueType Type;
    long double Min, Max;
    const char16_t* Text;
    std::int32_t Expected;
};

TEST(SpinEditAsInteger, ReadsTheTextTruncatedAndUnclamped) {
    // Text that does not read as its type falls back to the minimum, which is cut toward zero like
    // a value that was read: 2.7 gives 2 and -0.5 gives 0. Readable text is not held to the
    // limits, so 999 stays 999 under a maximum of 255. Floats beyond 32 bits stop at the nearer
    // end of the range, while hex FFFFFFFF keeps its 32 bits and reads as -1.
    const TAsIntegerReadCase cases[] = {
        {vtInteger, 1, 255, u"999", 999},
        {vtInteger, 1, 255, u"+30", 30},
        {vtInteger, 1, 255, u"0", 0},
        {vtInteger, 100, 10000, u"", 100},
        {vtInteger, 100, 10000, u"-", 100},
        {vtInteger, 100, 10000, u"1-2", 100},
        {vtInteger, 0, 0, u"2147483648", 0}, // beyond 32 bits: does not read back
        {vtInteger, 2.7L, 10, u"x", 2},      // the fallback, truncated
        {vtFloat, 0, 0, u"-2.70", -2},
        {vtFloat, 0, 0, u"2.99", 2},
        {vtFloat, -0.5L, 10, u"", 0},
        {vtFloat, 0, 0, u"1E12", 2147483647},
        {vtFloat, 0, 0, u"-1E12", -2147483647 - 1},
        {vtHex, 0, 0, u"FF", 255},
        {vtHex, 0, 0, u"FFFFFFFF", -1},
    };
    for (const auto& c : cases) {
        TSpinEditPro field;
        field.setLocale(QLocale::c());
        // The type goes first, because changing it later would rewrite the text under test.
        field.SetValueType(c.Type);
        field.SetMinValue(c.Min);
        field.SetMaxValue(c.Max);
        field.setText(QString::fromUtf16(c.Text));
        EXPECT_EQ(field.AsInteger(), c.Expected) << QString::fromUtf16(c.Text).toStdString();
        EXPECT_EQ(field.text(), QString::fromUtf16(c.Text)) << "reading changed the text";
    }
}

TEST(SpinEditAsInteger, WritingClampsAndShowsDecimal) {
    const struct {
        long double Min, Max;
        std::int32_t Value;
        const char16_t* Expected;
    } cases[] = {
        {100, 10000, 0, u"100"},     {100, 10000, 20000, u"10000"},
        {100, 10000, 2500, u"2500"}, {1, 255, 30, u"30"},
        {0, 0, -5, u"-5"},           {0, 0, 2147483647, u"2147483647"},
    };
    for (const auto& c : cases) {
        TSpinEditPro field;
        field.SetMinValue(c.Min);
        field.SetMaxValue(c.Max);
        field.SetAsInteger(c.Value);
        EXPECT_EQ(field.text(), QString::fromUtf16(c.Expected)) << c.Value;
    }
}

TEST(SpinEditValue, WritingClampsRoundsAndRendersByType) {
    // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Hex shows a negative
    // number as 64-bit two's complement, hence the sixteen Fs for -1. 1000 is first held to 300,
    // which is 12C, 256 + 32 + 12. Floats show the field's initial two decimals.
    const struct {
        TValueType Type;
        long double Min, Max, Value;
        const char16_t* Expected;
    } cases[] = {
        {vtInteger, 0, 0, 2.5L, u"2"},
        {vtInteger, 0, 0, 3.5L, u"4"},
        {vtInteger, 0, 0, -2.5L, u"-2"},
        {vtInteger, 0, 0, 1e12L, u"1000000000000"}, // no limits: beyond any bound
        {vtInteger, 1, 255, 256, u"255"},
        {vtHex, 0, 0, -1, u"FFFFFFFFFFFFFFFF"},
        {vtHex, 0, 300, 1000, u"12C"},
        {vtFloat, 0, 0, 5, u"5.00"},
        {vtFloat, 0, 1, 2, u"1.00"},
    };
    for (const auto& c : cases) {
        TSpinEditPro field;
        field.setLocale(QLocale::c());
        field.SetValueType(c.Type);
        field.SetMinValue(c.Min);
        field.SetMaxValue(c.Max);
        field.SetValue(c.Value);
        EXPECT_EQ(field.text(), QString::fromUtf16(c.Expected)) << static_cast<double>(c.Value);
    }
}

TEST(SpinEditValue, FixedPointFollowsTheFieldsLocale) {
    TSpinEditPro field;
    // Writing and reading both use the comma. 1.25 is exact in binary, so the value read back can
    // be compared for equality.
    field.setLocale(QLocale(QLocale::German, QLocale::Germany));
    field.SetValueType(vtFloat);
    field.SetValue(2.5L);
    EXPECT_EQ(field.text(), u"2,50");
    field.setText(QStringLiteral("1,25"));
    EXPECT_EQ(field.Value(), 1.25L);
}

TEST(SpinEditValue, LimitsChangeWithoutTouchingTheText) {
    TSpinEditPro field;
    // Already beyond the maximum set below. The text is brought back into the limits only when a
    // value is written, as a step does.
    field.SetValue(500);
    field.SetMinValue(1);
    field.SetMaxValue(255);
    EXPECT_EQ(field.text(), u"500");
}

TEST(SpinEditValue, WritingTheSameTextRaisesNoChange) {
    TCountedField counted(1, 255);
    counted.Field.SetValue(30);
    counted.Changes = 0;
    counted.Field.SetValue(30);
    // 30.4 rounds to 30, so the text stays the same and no change is raised.
    counted.Field.SetValue(30.4L);
    EXPECT_EQ(counted.Changes, 0);
    counted.Field.SetValue(31);
    EXPECT_EQ(counted.Changes, 1);
}

struct TTypeChangeCase {
    TValueType From;
    const char16_t* Text;
    TValueType To;
    long double Increment;
    const char16_t* ExpectedText;
    long double ExpectedIncrement;
};

TEST(SpinEditValueType, RereadsTheTextUnderTheNewTypeAndRoundsTheIncrement) {
    // A new type reads the existing text by its own rules and writes the value back in its own
    // form; text it cannot read becomes the minimum, 5. For integer and hex the increment is
    // rounded, halves to even, and is at least 1: 0.4 goes to 0 and then 1, 2.5 to 2, 3.5 to 4. A
    // float field keeps 0.4.
    const TTypeChangeCase cases[] = {
        {vtInteger, u"12", vtHex, 1, u"12", 1}, // 12 read as hex is 18, shown as 12
        {vtHex, u"1A", vtInteger, 1, u"5", 1},  // does not read: the minimum
        {vtInteger, u"5", vtFloat, 1, u"5.00", 1},
        {vtFloat, u"2.50", vtInteger, 0.5L, u"5", 1}, // not an integer text: the minimum
        {vtInteger, u"+30", vtFloat, 1, u"30.00", 1},
        {vtInteger, u"7", vtHex, 0.4L, u"7", 1},   // rounds to 0: becomes 1
        {vtFloat, u"7", vtInteger, 2.5L, u"7", 2}, // halves to even
        {vtFloat, u"7", vtHex, 3.5L, u"7", 4},
        {vtInteger, u"7", vtFloat, 0.4L, u"7.00", 0.4L},
    };
    for (const auto& c : cases) {
        TSpinEditPro field;
        field.setLocale(QLocale::c());
        field.SetValueType(c.From);
        field.SetMinValue(5);
        field.SetMaxValue(100);
        // Set after the From type, which could round it; SetIncrement itself takes a fraction even
        // for an integer field.
        field.SetIncrement(c.Increment);
        field.setText(QString::fromUtf16(c.Text));
        field.SetValueType(c.To);
        EXPECT_EQ(field.ValueType(), c.To);
        EXPECT_EQ(field.text(), QString::fromUtf16(c.ExpectedText))
            << QString::fromUtf16(c.Text).toStdString();
        EXPECT_EQ(field.Increment(), c.ExpectedIncrement)
            << QString::fromUtf16(c.Text).toStdString();
    }
}

TEST(SpinEditValueType, SettingTheSameTypeChangesNothing) {
    TSpinEditPro field;
    field.SetIncrement(0.4L);
    field.setText(QStringLiteral("+30"));
    // The field starts as vtInteger, so this is no change. A real one would rewrite +30 and could
    // round the increment.
    field.SetValueType(vtInteger);
    EXPECT_EQ(field.text(), u"+30");
    EXPECT_EQ(field.Increment(), 0.4L);
}

TEST(SpinEditDecimal, ANewDecimalRewritesTheText) {
    TSpinEditPro field;
    field.setLocale(QLocale::c());
    field.SetValueType(vtFloat);
    field.setText(QStringLiteral("1.5"));
    field.SetDecimal(2); // unchanged: the text stays as it is
    EXPECT_EQ(field.text(), u"1.5");
    field.SetDecimal(3);
    EXPECT_EQ(field.text(), u"1.500");
    field.SetDecimal(0);
    EXPECT_EQ(field.text(), u"2"); // 1.5 to even
}

// ExpectChange covers both the OnChange count and the field's modified flag.
struct TStepCase {
    const char* Name;
    TValueType Type;
    long double Min, Max, Increment;
    const char16_t* Text;
    bool Up;
    const char16_t* ExpectedText;
    bool ExpectChange;
};

TEST(SpinEditStep, StepsWithinTheLimitsAndRaisesItsEvents) {
    // A step reads the text, adds or subtracts the increment and holds the sum to the limits, if
    // there are any: 999 + 1 becomes 255. Unreadable text counts as the minimum, so empty text
    // with a minimum of 100 and a step of 100 gives 200. Lowercase ff stepped by 0 is rewritten as
    // FF, which is not reported as a change.
    const TStepCase cases[] = {
        {"at the maximum", vtInteger, 1, 255, 1, u"255", true, u"255", false},
        {"inside", vtInteger, 1, 255, 1, u"30", true, u"31", true},
        {"down inside", vtInteger, 1, 255, 1, u"30", false, u"29", true},
        {"at the minimum", vtInteger, 1, 255, 1, u"1", false, u"1", false},
        {"beyond the maximum", vtInteger, 1, 255, 1, u"999", true, u"255", true},
        {"from a sign", vtInteger, 1, 255, 1, u"+30", true, u"31", true},
        {"from empty", vtInteger, 100, 10000, 100, u"", true, u"200", true},
        {"from a lone minus", vtInteger, 100, 10000, 100, u"-", true, u"200", true},
        {"from 1-2", vtInteger, 100, 10000, 100, u"1-2", true, u"200", true},
        {"no limits", vtInteger, 0, 0, 1, u"2147483647", true, u"2147483648", true},
        {"no limits down", vtInteger, 0, 0, 1, u"0", false, u"-1", true},
        {"hex", vtHex, 0, 0, 1, u"FF", true, u"100", true},
        {"hex, only the case differs", vtHex, 0, 0, 0, u"ff", true, u"FF", false},
        {"fixed-point", vtFloat, 0, 0, 0.25L, u"1.00", true, u"1.25", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCountedField counted(c.Min, c.Max, c.Increment);
        counted.Field.SetValueType(c.Type);
        counted.Field.SetIncrement(c.Increment); // after the type, which rounds it
        counted.Type(QString::fromUtf16(c.Text));
        // Cleared so that the flag checked below tells of the step alone.
        counted.Field.setModified(false);
        if (c.Up)
            counted.Field.StepUp(nullptr);
        else
            counted.Field.StepDown(nullptr);
        EXPECT_EQ(counted.Field.text(), QString::fromUtf16(c.ExpectedText));
        EXPECT_EQ(counted.Changes, c.ExpectChange ? 1 : 0);
        EXPECT_EQ(counted.Field.isModified(), c.ExpectChange);
        // The click event comes whether or not the text changed, from the field.
        EXPECT_EQ(counted.TopClicks, c.Up ? 1 : 0);
        EXPECT_EQ(counted.BottomClicks, c.Up ? 0 : 1);
        EXPECT_EQ(counted.LastSender, &counted.Field);
        EXPECT_FALSE(counted.Field.SuppressChange());
    }
}

TEST(SpinEditStep, AReadOnlyFieldBeepsAndDoesNothingElse) {
    TCountedField counted(1, 255);
    counted.Type(QStringLiteral("30"));
    counted.Field.setReadOnly(true);
    // Created after the setup, so that only the two steps can add to the count, one beep for each.
    TBeepCounter beeps;
    counted.Field.StepUp(nullptr);
    counted.Field.StepDown(nullptr);
    EXPECT_EQ(beeps.Count(), 2);
    EXPECT_EQ(counted.Field.text(), u"30");
    EXPECT_EQ(counted.Changes, 0);
    // Unlike a step stopped at a limit, a refused one raises no click event.
    EXPECT_EQ(counted.TopClicks, 0);
    EXPECT_EQ(counted.BottomClicks, 0);
}

TEST(SpinEditStep, AFailedWritePassesOnAndStillEndsTheSuppression) {
    // With no limits nothing holds back 1 + 1e30, which is far beyond a 64-bit integer, about
    // 9.2e18, so the write throws.
    TCountedField counted(0, 0, 1e30L);
    counted.Type(QStringLiteral("1"));
    EXPECT_THROW(counted.Field.StepUp(nullptr), EInvalidSpinValue);
    // Left on after the exception, the suppression would silence later changes, which the setText
    // at the end checks.
    EXPECT_FALSE(counted.Field.SuppressChange());
    EXPECT_EQ(counted.Field.text(), u"1");
    // The click event comes after the write, so a failed write does not get to it.
    EXPECT_EQ(counted.TopClicks, 0);
    // Changes of the text are reported again.
    counted.Field.setText(QStringLiteral("2"));
    EXPECT_EQ(counted.Changes, 1);
}

TEST(SpinEditStep, UnlimitedStepsPastThe32BitRangeReadTheFallbackNext) {
    TCountedField counted(0, 0);
    counted.Type(QStringLiteral("2147483647"));
    // The write is not held to 32 bits, but reading is: 2147483648 does not fit, so AsInteger and
    // the next step take the fallback 0, and 0 + 1 gives 1.
    counted.Field.StepUp(nullptr);
    EXPECT_EQ(counted.Field.text(), u"2147483648");
    EXPECT_EQ(counted.Field.AsInteger(), 0);
    counted.Field.StepUp(nullptr); // from the fallback 0
    EXPECT_EQ(counted.Field.text(), u"1");
}

} // namespace
