/*
 * Compares the number helpers' printing, rounding, floor division and parsing with fixed tables of
 * inputs and expected results. Each table row goes through one call, and the row's text or value
 * labels a failure. NaN is checked outside the tables because it never compares equal to itself.
 * The tests share no state, so they may run in any order. Invalid text gives an empty optional,
 * while a zero divisor or an integer too large for 64 bits throws.
 */
#include "utils/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "utils/errors.h"

using namespace ormavex;

// Fixed notation covers 0.0001 up to below 1e16, and values outside that range switch to an
// exponent of at least two digits: 1e15 prints as 1000000000000000.0 but 1e16 as 1e+16. Whole
// values keep a trailing .0, and -0.0 keeps its sign. The digits are the fewest that read back as
// the same double, which is why 0.1 + 0.2 needs seventeen.
TEST(FloatRepr, MatchesShortestRoundTripLayout) {
    struct Case { double v; const char* text; };
    const Case cases[] = {
        {6.0, "6.0"},         {3.175, "3.175"},   {0.1, "0.1"},         {1e-05, "1e-05"},
        {0.0001, "0.0001"},   {-0.0, "-0.0"},     {0.0, "0.0"},         {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},              {123456789.125, "123456789.125"},
        {-2.5, "-2.5"},       {1.5e-07, "1.5e-07"}, {0.1 + 0.2, "0.30000000000000004"},
        {1.7976931348623157e308, "1.7976931348623157e+308"}, {5e-324, "5e-324"},
        {12000.0, "12000.0"}, {-1234.5e20, "-1.2345e+23"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_repr(c.v), c.text) << c.text;
    EXPECT_EQ(float_repr(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(float_repr(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(float_repr(std::nan("")), "nan");
}

// Rounding looks at the stored binary value, not the decimal literal. 2.675 is stored slightly low
// and gives 2.67, while 0.125 and 0.375 are exact ties and go to the even digit, 0.12 and 0.38.
// With zero places there is no decimal point, and a negative value that rounds to zero keeps its
// minus sign.
TEST(FormatFixed, RoundsFromTheExactDouble) {
    struct Case { double v; int n; const char* text; };
    const Case cases[] = {
        {-0.0004, 3, "-0.000"}, {2.675, 2, "2.67"},  {0.125, 2, "0.12"}, {0.375, 2, "0.38"},
        {10.1, 3, "10.100"},    {5.0, 0, "5"},       {1.0005, 3, "1.000"}, {-1.5, 0, "-2"},
        {123.456789, 6, "123.456789"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_fixed(c.v, c.n), c.text) << c.v;
}

TEST(Rounding, HalfToEvenOnTheExactValue) {
    EXPECT_EQ(round_half_even(2.5), 2.0);
    EXPECT_EQ(round_half_even(3.5), 4.0);
    EXPECT_EQ(round_half_even(-2.5), -2.0);
    EXPECT_EQ(round_half_even(2.4999), 2.0);
    EXPECT_EQ(round_to(2.675, 2), 2.67);  // 2.675 is stored below the tie
    EXPECT_EQ(round_to(0.125, 2), 0.12);
    EXPECT_EQ(round_to(1.23456, 3), 1.235);
    // -0.0 compares equal to 0.0, so the sign bit has to be read directly.
    EXPECT_TRUE(std::signbit(round_to(-0.0001, 2)));
}

// The quotient goes down to the next whole number instead of toward zero as in C++. For -7 and 2
// it is -4, which leaves -7 - (-4 * 2) = 1; for 7 and -2 it is also -4, which leaves 7 - 8 = -1.
// Callers can therefore rely on a nonzero remainder having the sign of the divisor.
TEST(IntegerDivision, FloorsAndFollowsTheDivisorSign) {
    EXPECT_EQ(floor_div(std::int64_t{7}, std::int64_t{2}), 3);
    EXPECT_EQ(floor_div(std::int64_t{-7}, std::int64_t{2}), -4);
    EXPECT_EQ(floor_mod(std::int64_t{-7}, std::int64_t{2}), 1);
    EXPECT_EQ(floor_mod(std::int64_t{7}, std::int64_t{-2}), -1);
    EXPECT_EQ(floor_div(-7.5, 2.0), -4.0);
    EXPECT_EQ(floor_mod(-7.5, 2.0), 0.5);
    EXPECT_EQ(floor_mod(7.5, -2.0), -0.5);
    EXPECT_THROW(floor_div(std::int64_t{1}, std::int64_t{0}), ZeroDivisionError);
    // Floating-point operands throw on a zero divisor too, instead of yielding NaN.
    EXPECT_THROW(floor_mod(1.0, 0.0), ZeroDivisionError);
}

TEST(NumberRepr, KeepsItsSourceType) {
    EXPECT_EQ(Number::integer(800).repr(), "800");
    EXPECT_EQ(Number::real(800).repr(), "800.0");
    EXPECT_EQ(Number::real(0.1).value(), 0.1);
}

TEST(NumberRepr, FloatsBeyondAWholeNumberKeepTheirValueAndAZeroWholePart) {
    // The whole part of a float that no 64-bit integer holds is left 0 instead
    // of an undefined conversion (an option of 1e308 reached it).
    struct Case {
        double value;
        // Expected value of the field i, cut toward zero: -2.75 gives -2, where a floor would give
        // -3. 9.2e18 still fits below the 64-bit limit of about 9.22e18.
        std::int64_t whole;
        const char* repr;
    };
    const Case cases[] = {{-2.75, -2, "-2.75"}, {9.2e18, 9200000000000000000, "9.2e+18"}, {1e308, 0, "1e+308"},
                          {-1e308, 0, "-1e+308"}, {std::numeric_limits<double>::infinity(), 0, "inf"}};
    for (const Case& c : cases) {
        const Number n = Number::real(c.value);
        EXPECT_EQ(n.i, c.whole) << c.repr;
        EXPECT_EQ(n.value(), c.value) << c.repr;
        EXPECT_EQ(n.repr(), c.repr);
    }
    const Number nan = Number::real(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.i, 0);
    EXPECT_TRUE(std::isnan(nan.value()));
}

TEST(ErrorKinds, CarryTheirProtocolNames) {
    try {
        throw MissingParameter("x");
    } catch (const UsageError& e) {
        // The object is caught through a reference to UsageError, so the name must come from the
        // thrown type and not from the type in the handler.
        EXPECT_STREQ(e.kind(), "MissingParameter");
    }
    EXPECT_STREQ(ClickException("m").kind(), "ClickException");
    EXPECT_STREQ(ValueError("m").kind(), "ValueError");
}

TEST(FloatText, ReadsNumbersAsEveryReaderOfTheSystemDoes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Underscores are accepted just between digits, and a finite literal too large for a double
    // becomes infinity. The literal with hex escapes is split before the 7 because an escape
    // swallows every hex digit that follows it.
    const Case cases[] = {
        {"2.5", 2.5},          {" \t-3 \n", -3.0},     {"+1e3", 1000.0},     {".5", 0.5},
        {"5.", 5.0},           {"1_000.5", 1000.5},    {"1e1_0", 1e10},      {"\xe3\x80\x80" "7\xc2\xa0", 7.0},
        {"inf", inf},          {"-Infinity", -inf},    {"1e999", inf},       {"", std::nullopt},
        {"   ", std::nullopt}, {"1__0", std::nullopt}, {"_1", std::nullopt}, {"1_", std::nullopt},
        {"+-5", std::nullopt}, {"1e", std::nullopt},   {".", std::nullopt},  {"0x10", std::nullopt},
        {"1 2", std::nullopt}, {"5mm", std::nullopt},  {"nan(1)", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parse_float_text(c.text);
        // Must stop the test on a mismatch: the comparison below dereferences both optionals after
        // testing just one.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
    const auto nan = parse_float_text(" NaN ");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// Two kinds of failure are kept apart: text that is not a whole number returns an empty optional,
// while a well-formed whole number outside the 64-bit range throws ValueError.
TEST(IntText, ReadsWholeNumbersAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"42", 42},
        {" -7\t", -7},
        {"+1_000", 1000},
        {"\xe3\x80\x80" "5", 5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"", std::nullopt},
        {"5.0", std::nullopt},
        {"1e3", std::nullopt},
        {"1__0", std::nullopt},
        {"-", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = parse_int_text(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
    // The first two are one step beyond each end of the range. The ends differ in size, so
    // 9223372036854775808 is refused without a sign but accepted with a minus.
    for (const char* big : {"9223372036854775808", "-9223372036854775809", "99999999999999999999"}) {
        try {
            parse_int_text(big);
            // Reached when the call returns normally, so a missing exception fails the test.
            ADD_FAILURE() << big;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("integer out of range: '") + big + "'");
        }
    }
}
