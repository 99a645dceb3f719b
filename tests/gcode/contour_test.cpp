#include "gcode/contour.h"

#include "utils/errors.h"

#include "test_support.h"
#include "../support/gcode_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace ormavex {
namespace {

using testing_lines::split_lines;

// Picks the plunges by their word order: a plunge writes F before Z, while the sides start with X
// and carry F at the end, so the prefix "G1 F" tells them apart.
std::vector<std::string> plunge_lines(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& line : split_lines(text))
        if (line.rfind("G1 F", 0) == 0) out.push_back(line);
    return out;
}

TEST(EdgeContour, ARectangleThinnerThanTheLastDigitHasNoSidesOfNoLength) {
    // A model 0.0004 mm wide and a tool of no width: the two long sides remain,
    // and the first of them carries the feed.
    const std::string text = generate_rectangle_contour(5, 0, 5.0004, 10, 0.0, 2, 2, 800, 300, 5, 3);
    std::string repeats;
    EXPECT_EQ(gcode_test::count_zero_length_moves(gcode_test::read_program(text), &repeats), 0u) << repeats;
    // At three decimals 5 and 5.0004 both read 5.000, so the two short sides end where they start
    // and are left out. F800 must then move to the first side that is written, here the one to
    // Y10.000.
    EXPECT_NE(text.find("G1 F300 Z-2.000\nG1 X5.000 Y10.000 F800\nG1 X5.000 Y0.000\nG0 Z5.000\n"), std::string::npos)
        << text;
}

// Expansion is 4 / 2 = 2, so X runs from 10 - 2 = 8 to 110 + 2 = 112 and Y from 18 to 72. A depth
// of 3 in steps of 2 needs two passes, at -2 and at -3 instead of -4.
TEST(EdgeContour, WorkedExampleByteForByte) {
    const std::string expected =
        "; === Edge Contour Start ===\n"
        "; Tool: 4.00mm, Expand: 2.000mm\n"
        "; Rect: X[8.000 ~ 112.000] Y[18.000 ~ 72.000]\n"
        "; Layers: 2, Total Depth: 3.00mm\n"
        "G0 X8.000 Y18.000\n"
        "G1 F300 Z-2.000\n"
        "G1 X112.000 Y18.000 F800\n"
        "G1 X112.000 Y72.000\n"
        "G1 X8.000 Y72.000\n"
        "G1 X8.000 Y18.000\n"
        "G0 Z5.000\n"
        "G0 X8.000 Y18.000\n"
        "G1 F300 Z-3.000\n"
        "G1 X112.000 Y18.000 F800\n"
        "G1 X112.000 Y72.000\n"
        "G1 X8.000 Y72.000\n"
        "G1 X8.000 Y18.000\n"
        "G0 Z5.000\n"
        "; === Edge Contour End ===";
    const std::string text = generate_rectangle_contour(10, 20, 110, 70, 4, 2, 3, 800, 300, 5.0);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(split_lines(text).size(), 19u);
}

// With an expansion of 1.5 the corners are 8.5, 111.5, 18.5 and 71.5, ties that go to 8, 112, 18
// and 72. The tool, expansion and depth texts keep their own decimals whatever the precision.
TEST(EdgeContour, PrecisionZeroRoundsHalvesToEven) {
    const std::string expected =
        "; === Edge Contour Start ===\n"
        "; Tool: 3.00mm, Expand: 1.500mm\n"
        "; Rect: X[8 ~ 112] Y[18 ~ 72]\n"
        "; Layers: 2, Total Depth: 3.00mm\n"
        "G0 X8 Y18\n"
        "G1 F300 Z-2\n"
        "G1 X112 Y18 F800\n"
        "G1 X112 Y72\n"
        "G1 X8 Y72\n"
        "G1 X8 Y18\n"
        "G0 Z5\n"
        "G0 X8 Y18\n"
        "G1 F300 Z-3\n"
        "G1 X112 Y18 F800\n"
        "G1 X112 Y72\n"
        "G1 X8 Y72\n"
        "G1 X8 Y18\n"
        "G0 Z5\n"
        "; === Edge Contour End ===";
    EXPECT_EQ(generate_rectangle_contour(10, 20, 110, 70, 3, 2, 3, 800, 300, 5.0, 0), expected);
}

TEST(EdgeContour, LayerDepthsTable) {
    struct Case {
        double total;
        double per_pass;
        const char* layers_line;
        std::vector<std::string> plunges;
    };
    // The pass count is the quotient rounded up in doubles. 2.1 / 0.7 comes out just above 3 and
    // gives four passes, the last two both at 2.100, while 0.9 / 0.3 gives exactly 3.
    const std::vector<Case> cases = {
        {3, 1, "; Layers: 3, Total Depth: 3.00mm", {"G1 F300 Z-1.000", "G1 F300 Z-2.000", "G1 F300 Z-3.000"}},
        {2.5, 1, "; Layers: 3, Total Depth: 2.50mm", {"G1 F300 Z-1.000", "G1 F300 Z-2.000", "G1 F300 Z-2.500"}},
        {0.5, 1, "; Layers: 1, Total Depth: 0.50mm", {"G1 F300 Z-0.500"}},
        {2.1, 0.7, "; Layers: 4, Total Depth: 2.10mm",
         {"G1 F300 Z-0.700", "G1 F300 Z-1.400", "G1 F300 Z-2.100", "G1 F300 Z-2.100"}},
        {0.9, 0.3, "; Layers: 3, Total Depth: 0.90mm", {"G1 F300 Z-0.300", "G1 F300 Z-0.600", "G1 F300 Z-0.900"}},
        {1, 5, "; Layers: 1, Total Depth: 1.00mm", {"G1 F300 Z-1.000"}},
    };
    for (const Case& c : cases) {
        const std::string text = generate_rectangle_contour(0, 0, 10, 10, 2, c.per_pass, c.total, 800, 300, 5.0);
        const auto lines = split_lines(text);
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[3], c.layers_line) << c.total << "/" << c.per_pass;
        EXPECT_EQ(plunge_lines(text), c.plunges) << c.total << "/" << c.per_pass;
        // Four head lines and one end line frame the passes, and each pass takes seven lines.
        EXPECT_EQ(lines.size(), 5 + 7 * c.plunges.size());
    }
}

// The double nearest 3.175 lies below it and prints as 3.17, and its half prints as 1.587. The sum
// 10 + 1.5875 lands above the tie and prints as 11.588, so the two ends of a side may differ in
// the last digit.
TEST(EdgeContour, ToolAndExpansionTexts) {
    const auto lines = split_lines(generate_rectangle_contour(0, 0, 10, 10, 3.175, 1, 1, 800, 300, 5.0));
    EXPECT_EQ(lines[1], "; Tool: 3.17mm, Expand: 1.587mm");
    EXPECT_EQ(lines[2], "; Rect: X[-1.587 ~ 11.588] Y[-1.587 ~ 11.588]");
}

TEST(EdgeContour, NegativeZeroKeepsSign) {
    // Expand 0.0003 moves the low corner from 0.0001 to -0.0002.
    const auto lines = split_lines(generate_rectangle_contour(0.0001, 0.0001, 10, 10, 0.0006, 1, 1, 800, 300, 5.0));
    EXPECT_EQ(lines[2], "; Rect: X[-0.000 ~ 10.000] Y[-0.000 ~ 10.000]");
    EXPECT_EQ(lines[4], "G0 X-0.000 Y-0.000");
}

// A depth of zero or less is answered before the step and the precision are looked at, so a step
// of 0 or a precision of -1 raises nothing here.
TEST(EdgeContour, NothingToCutGivesEmptyText) {
    EXPECT_EQ(generate_rectangle_contour(0, 0, 10, 10, 2, 1, 0, 800, 300, 5.0), "");
    EXPECT_EQ(generate_rectangle_contour(0, 0, 10, 10, 2, 1, -2, 800, 300, 5.0), "");
    EXPECT_EQ(generate_rectangle_contour(0, 0, 10, 10, 2, 0, 0, 800, 300, 5.0), "");
    EXPECT_EQ(generate_rectangle_contour(0, 0, 10, 10, 2, 0, -1, 800, 300, 5.0, -1), "");
}

// A step of exactly zero has its own error type. The step 1e-300 is positive and finite, yet 3 /
// 1e-300 passes is far beyond an integer count, so it is refused like the non-finite values.
TEST(EdgeContour, BadStepsAndPrecisionRaise) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(generate_rectangle_contour(0, 0, 10, 10, 2, 0, 3, 800, 300, 5.0), ZeroDivisionError);
    EXPECT_THROW(generate_rectangle_contour(0, 0, 10, 10, 2, -1, 3, 800, 300, 5.0), ValueError);
    EXPECT_THROW(generate_rectangle_contour(0, 0, 10, 10, 2, nan, 3, 800, 300, 5.0), ValueError);
    EXPECT_THROW(generate_rectangle_contour(0, 0, 10, 10, 2, inf, 3, 800, 300, 5.0), ValueError);
    EXPECT_THROW(generate_rectangle_contour(0, 0, 10, 10, 2, 1e-300, 3, 800, 300, 5.0), ValueError);
    EXPECT_THROW(generate_rectangle_contour(0, 0, 10, 10, 2, 1, inf, 800, 300, 5.0), ValueError);
    EXPECT_THROW(generate_rectangle_contour(0, 0, 10, 10, 2, 1, nan, 800, 300, 5.0), ValueError);
    EXPECT_THROW(generate_rectangle_contour(0, 0, 10, 10, 2, 1, 3, 800, 300, 5.0, -1), ValueError);
}

// The bounds are not sorted: the low side is still 10 - 2 = 8 and the high side 0 + 2 = 2, so
// swapped input shrinks the rectangle.
TEST(EdgeContour, SwappedBoundsUsedAsGiven) {
    const auto lines = split_lines(generate_rectangle_contour(10, 10, 0, 0, 4, 1, 1, 800, 300, 5.0));
    EXPECT_EQ(lines[2], "; Rect: X[8.000 ~ 2.000] Y[8.000 ~ 2.000]");
}

}  // namespace
}  // namespace ormavex
