// Tab ranges on traced paths and the moves that cross them at zero power.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "toolpaths/laser/generator.h"

using namespace ormavex;
using G = LaserGCodeGenerator;

namespace {

/// A closed regular polygon of `n` sides of length `side`, first point repeated.
CoordList regular_polygon(int n, double side) {
    const double radius = side / (2.0 * std::sin(std::numbers::pi / n));
    CoordList ring;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n;
        ring.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    ring.push_back(ring.front());
    return ring;
}

void expect_ranges_near(const std::vector<TabRange>& actual, const std::vector<TabRange>& expected,
                        double tolerance = 1e-9) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        EXPECT_NEAR(actual[k].first, expected[k].first, tolerance) << k;
        EXPECT_NEAR(actual[k].second, expected[k].second, tolerance) << k;
    }
}

Coord at_angle(Coord from, double degrees, double length) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {from.x + length * std::cos(a), from.y + length * std::sin(a)};
}

}  // namespace

TEST(LaserTraceTabRanges, OpenPathsKeepTabsClearOfTheirEndsAndCorners) {
    struct Case {
        const char* name;
        CoordList path;
        TabDefinition tabs;
        std::vector<TabRange> expected;
    };
    const Case cases[] = {
        {"one tab in the middle", {{0, 0}, {100, 0}}, {200, 4}, {{48, 52}}},
        {"count capped by whole tab lengths", {{0, 0}, {100, 0}}, {10, 30}, {{35, 65}}},
        {"ends touch: no room", {{0, 0}, {6, 0}}, {1000, 4}, {}},
        {"safe stretch shorter than the tab", {{0, 0}, {6.1, 0}}, {1000, 4}, {{1.05, 5.05}}},
        // Two tabs 4 apart from the phase 359.5 * 4 / 720 touch and merge.
        {"two touching tabs merge", {{0, 0}, {14, 0}}, {4, 4}, {{1 + 359.5 * 4 / 720, 9 + 359.5 * 4 / 720}}},
        {"corner splits the path, first stretch wins", {{0, 0}, {50, 0}, {50, 50}}, {1000, 4}, {{23, 27}}},
        {"repeated corner point is no corner", {{0, 0}, {50, 0}, {50, 0}, {50, 50}}, {1000, 4}, {{48, 52}}},
        {"turn of 31 degrees is a corner", {{0, 0}, {50, 0}, at_angle({50, 0}, 31, 50)}, {1000, 4}, {{23, 27}}},
        {"turn of 29 degrees is not", {{0, 0}, {50, 0}, at_angle({50, 0}, 29, 50)}, {1000, 4}, {{48, 52}}},
        {"one point", {{3, 3}}, {10, 2}, {}},
        {"two equal points", {{3, 3}, {3, 3}}, {10, 2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_ranges_near(G::_calculate_trace_tab_ranges(c.path, c.tabs), c.expected);
    }
}

TEST(LaserTraceTabRanges, SeveralTabsOnAStraightPathAreEvenlySpaced) {
    // Safe stretch (3, 97): four tabs 23.5 apart, shifted by a phase just under 11.75.
    const auto ranges = G::_calculate_trace_tab_ranges({{0, 0}, {100, 0}}, {30, 4});
    ASSERT_EQ(ranges.size(), 4u);
    const double phase = ranges[0].first + 2.0 - 3.0;
    EXPECT_GT(phase, 11.7);
    EXPECT_LT(phase, 11.75);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(ranges[k].first, 3 + phase + 23.5 * static_cast<double>(k) - 2, 1e-9);
        EXPECT_NEAR(ranges[k].second - ranges[k].first, 4.0, 1e-9);
    }
}

TEST(LaserTraceTabRanges, TabOverTheFirstPointOfASquareSplitsInTwo) {
    const CoordList square = {{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 0}};
    const auto ranges = G::_calculate_trace_tab_ranges(square, {6, 2});
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_EQ(ranges.front().first, 0.0);
    EXPECT_EQ(ranges.back().second, 40.0);
    // The split tab is centred within 0.005 of the first point.
    EXPECT_NEAR(ranges.front().second + (40.0 - ranges.back().first), 2.0, 1e-9);
    EXPECT_NEAR(ranges.front().second, 1.0, 0.005);
    // The others keep 1 mm from the corners at 5, 15, 25 and 35.
    for (std::size_t k = 1; k + 1 < ranges.size(); ++k) {
        EXPECT_NEAR(ranges[k].second - ranges[k].first, 2.0, 1e-9);
        for (double corner : {5.0, 15.0, 25.0, 35.0}) {
            EXPECT_TRUE(ranges[k].second <= corner - 1.0 + 1e-9 || ranges[k].first >= corner + 1.0 - 1e-9)
                << k << " near corner " << corner;
        }
    }
}

TEST(LaserTraceTabRanges, SquareStartingAtACornerGetsTwoTabsASide) {
    const CoordList square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    const auto ranges = G::_calculate_trace_tab_ranges(square, {50, 4});
    ASSERT_EQ(ranges.size(), 8u);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        EXPECT_NEAR(ranges[k].second - ranges[k].first, 4.0, 1e-9);
        const int side = static_cast<int>(ranges[k].first / 100.0);
        EXPECT_EQ(side, static_cast<int>(k / 2)) << k;
        EXPECT_GE(ranges[k].first, side * 100.0 + 1.0);
        EXPECT_LE(ranges[k].second, side * 100.0 + 99.0);
    }
}

TEST(LaserTraceTabRanges, RoundLoopWithoutCornersSpreadsTabsFromHalfASpacing) {
    expect_ranges_near(G::_calculate_trace_tab_ranges(regular_polygon(20, 5), {25, 2}),
                       {{11.5, 13.5}, {36.5, 38.5}, {61.5, 63.5}, {86.5, 88.5}});
}

TEST(LaserTraceTabRanges, RoundLoopShorterThanTheTabIsCoveredByOneRange) {
    // Length 5, tab 10: one tab at 2.5 whose two pieces merge past the loop's end.
    expect_ranges_near(G::_calculate_trace_tab_ranges(regular_polygon(20, 0.25), {50, 10}), {{0.0, 7.5}});
}

TEST(LaserTraceTabRanges, MaxTabsUsesFloorDivisionOfDoubles) {
    // Tab 0.2 long: the ends block 1.1 each, leaving exactly 1.0 of the 3.2 mm
    // path. 1.0 // 0.2 is 4 (1.0 / 0.2 would give 5, and five touching tabs would
    // merge into one range): four separate tabs, 0.25 apart.
    const auto ranges = G::_calculate_trace_tab_ranges({{0, 0}, {3.2, 0}}, {0.02, 0.2});
    ASSERT_EQ(ranges.size(), 4u);
    for (std::size_t k = 1; k < ranges.size(); ++k)
        EXPECT_NEAR(ranges[k].first - ranges[k - 1].first, 0.25, 1e-9);
}

namespace {

std::vector<std::string> cut_with_tabs(const CoordList& path, const TabDefinition& tabs) {
    std::vector<std::string> lines;
    G::_write_trace_with_tabs(path, tabs, 500, 1200, lines);
    return lines;
}

}  // namespace

TEST(LaserTraceTabCutting, StraightPathCrossesItsTabAtZeroPower) {
    // Tab 10 long on a path of 100: the range (45, 55).
    EXPECT_EQ(cut_with_tabs({{0, 0}, {100, 0}}, {1000, 10}),
              (std::vector<std::string>{"G1 X45.000 Y0.000 S500 F1200", "G1 X55.000 Y0.000 S0 F1200",
                                        "G1 X100.000 Y0.000 S500 F1200"}));
}

TEST(LaserTraceTabCutting, CutsCloserThanATenThousandthMerge) {
    // The vertex at 45.00005 lies within 0.0001 after the tab's start at 45.
    EXPECT_EQ(cut_with_tabs({{0, 0}, {45.00005, 0}, {100, 0}}, {1000, 10}),
              (std::vector<std::string>{"G1 X45.000 Y0.000 S500 F1200", "G1 X55.000 Y0.000 S0 F1200",
                                        "G1 X100.000 Y0.000 S500 F1200"}));
    // Without tabs in reach the path is written at its vertices, all at power.
    EXPECT_EQ(cut_with_tabs({{0, 0}, {2, 0}, {4, 0}}, {1000, 10}),
              (std::vector<std::string>{"G1 X2.000 Y0.000 S500 F1200", "G1 X4.000 Y0.000 S500 F1200"}));
}

TEST(LaserTraceTabCutting, TabCoveringTheWholeLoopBurnsNothing) {
    const auto lines = cut_with_tabs(regular_polygon(20, 0.25), {50, 10});
    ASSERT_EQ(lines.size(), 20u);
    for (const auto& line : lines) EXPECT_NE(line.find(" S0 F1200"), std::string::npos) << line;
}

TEST(LaserTraceTabCutting, TabOverTheFirstPointLeavesBothEndsUnburnt) {
    const CoordList square = {{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 0}};
    const auto lines = cut_with_tabs(square, {6, 2});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.front().find(" S0 "), std::string::npos) << lines.front();
    EXPECT_EQ(lines.back(), "G1 X5.000 Y0.000 S0 F1200");
    // Every tab range gives an unburnt piece; the rest burns at S500.
    std::size_t unburnt = 0;
    for (const auto& line : lines) unburnt += line.find(" S0 ") != std::string::npos;
    EXPECT_EQ(unburnt, 5u);  // four tabs, the split one at both ends
}

TEST(LaserTraceTabCutting, RingClosingWithinATenThousandthStaysOnItsPath) {
    // Tabs are placed on the loop closed at its first point, the moves cut the
    // path as it arrives, 0.00005 shorter: every cut stays on the path and the
    // last move ends at the path's own last point.
    const CoordList ring = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0.00005, 0}};
    const auto lines = cut_with_tabs(ring, {6, 2});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("G1 X0.000 Y0.000 S", 0), 0u) << lines.back();
    std::size_t unburnt = 0;
    for (const auto& line : lines) unburnt += line.find(" S0 ") != std::string::npos;
    EXPECT_GE(unburnt, 4u);
}

TEST(LaserTraceTabCutting, SinglePointPathWritesNoMove) {
    EXPECT_TRUE(cut_with_tabs({{1, 1}}, {10, 2}).empty());
}
