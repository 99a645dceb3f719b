/*
 * Holds the fast fixed-point number writer to the general formatter, digit for digit. append_fixed
 * gives the text, fixed_value the number that text stands for, and write_fixed the fast path
 * alone, which fills a caller's buffer. Random values, exact ties, their neighbouring doubles and
 * very long outputs are run through them, because a single differing last digit would make program
 * text and tracked values disagree.
 */
#include "gcode/coordinate_text.h"

#include "utils/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>

namespace ormavex {
namespace {

using gcode_detail::append_fixed;
using gcode_detail::fixed_value;

// The sign is taken off first and put back by negating, so "-0.000" reads back as -0.0 and not as
// plain zero. Text without a number gives zero.
double read_back(const std::string& text) {
    double v = 0.0;
    const bool negative = !text.empty() && text[0] == '-';
    std::from_chars(text.data() + (negative ? 1 : 0), text.data() + text.size(), v);
    return negative ? -v : v;
}

// The fast coordinate text must agree with the general fixed-point formatter on
// every value, ties and near-ties included, and read back to fixed_value.
TEST(CoordinateText, AgreesWithFixedFormatterOnRandomValues) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mm(-2000.0, 2000.0);
    std::uniform_int_distribution<int> decimals(0, 17);
    for (int i = 0; i < 200000; ++i) {
        double v = mm(rng);
        const int d = decimals(rng);
        if (i % 3 == 0) {
            // Values on and next to exact decimal ties: k/2 * 10^-d.
            const double tie = std::round(v * std::pow(10.0, d)) / std::pow(10.0, d) + 0.5 / std::pow(10.0, d);
            // The step runs from -2 to 2, so the value lies on the computed tie or one or two
            // doubles to either side, where a wrong rounding would show.
            const int step = static_cast<int>(i % 5) - 2;
            v = tie;
            for (int s = 0; s < std::abs(step); ++s) v = std::nextafter(v, step > 0 ? INFINITY : -INFINITY);
        }
        std::string fast;
        append_fixed(fast, v, d);
        ASSERT_EQ(fast, format_fixed(v, d)) << v << " at " << d;
        const double back = fixed_value(v, d);
        ASSERT_EQ(back, read_back(fast)) << v << " at " << d;
        // The equality above takes -0.0 and 0.0 as the same, so the sign has to be compared on its
        // own.
        ASSERT_EQ(std::signbit(back), fast[0] == '-') << v << " at " << d;
    }
}

TEST(CoordinateText, ExactTiesGoToEven) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // 0.125 lies midway between 0.12 and 0.13 and goes to the even digit 2, while 0.375 goes up to
    // 0.38. The value 4503599627370497 is 2^52 + 1, where doubles have no fraction bits left, and
    // must come out unchanged.
    for (const Case& c : {Case{0.125, 2, "0.12"}, Case{0.375, 2, "0.38"}, Case{2.5, 0, "2"}, Case{-2.5, 0, "-2"},
                          Case{-0.5, 0, "-0"}, Case{1.5, 0, "2"}, Case{4503599627370497.0, 0, "4503599627370497"},
                          Case{-0.0, 3, "-0.000"}, Case{0.0, 0, "0"}}) {
        std::string text;
        append_fixed(text, c.value, c.decimals);
        EXPECT_EQ(text, c.text) << c.value;
    }
}

TEST(CoordinateText, FastWriterDecidesTiesAndNearTiesItself) {
    // Scan lines every 0.47625 mm lie on or within an ulp of a tie at three
    // decimals; the fast writer decides them from the exact product.
    struct Case {
        double value;
        int decimals;
    };
    const double y = 602 * 0.47625;  // 286.70249999999999
    for (const Case& c : {Case{y, 3}, Case{-y, 3}, Case{std::nextafter(y, 1e9), 3}, Case{0.125, 2}, Case{0.375, 2},
                          Case{2.5, 0}, Case{-0.5, 0}, Case{1.0005, 3}, Case{0.0005, 3}, Case{-0.0005, 3},
                          Case{123456.78125, 4}, Case{0.5e-15, 15}}) {
        char buf[gcode_detail::FIXED_FAST_MAX];
        const char* end = gcode_detail::write_fixed(buf, c.value, c.decimals);
        ASSERT_NE(end, nullptr) << c.value << " at " << c.decimals;
        // The text is the bytes from buf up to the returned end, so no terminating zero is relied
        // on.
        const std::string text(static_cast<const char*>(buf), end);
        EXPECT_EQ(text, format_fixed(c.value, c.decimals)) << c.value << " at " << c.decimals;
        EXPECT_EQ(fixed_value(c.value, c.decimals), read_back(text)) << c.value;
    }
}

}  // namespace
}  // namespace ormavex

namespace ormavex {
namespace {

TEST(CoordinateText, VeryManyDecimalsOnLargeValues) {
    std::string text;
    gcode_detail::append_fixed(text, -1e300, 400);
    // One sign, 301 integer digits, the point and 400 decimals. The check must stop the test on
    // failure, as substr(302) below throws on a shorter text.
    ASSERT_EQ(text.size(), 1u + 301u + 1u + 400u);
    EXPECT_EQ(text.substr(0, 2), "-1");
    EXPECT_EQ(text.substr(302), "." + std::string(400, '0'));
    EXPECT_EQ(gcode_detail::fixed_text(2.5, 300), "2.5" + std::string(299, '0'));
}

}  // namespace
}  // namespace ormavex
