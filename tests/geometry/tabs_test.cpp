/*
 * Pins down how tab settings pass from JSON attributes to an interval and a length, from those to
 * distance ranges along a path, and on to break points and zone polygons around the line. Parsing
 * has three outcomes to tell apart: a value, no value, and an exception. The later groups pass
 * literal settings straight to the functions, so their results do not depend on the parser.
 * Distances run along the path from its first point, and tab centres lie one interval apart.
 */
#include "geometry/tabs.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "utils/errors.h"

namespace ormavex {
namespace {

using json = nlohmann::ordered_json;

TEST(TabDefinitionParsing, ReadsTheFirstTabObject) {
    struct Case {
        const char* name;
        const char* attrs;
        double interval, length;
    };
    // Numbers may arrive as text, with blanks around them, a leading plus sign or an exponent:
    // "+2.5e1" reads as 25.0. Unknown keys such as "extra" do not matter, and true reads as 1.0.
    const Case cases[] = {
        {"numbers", R"({"tabs": [{"interval": 50, "length": 5}]})", 50.0, 5.0},
        {"strings", R"({"tabs": [{"interval": "50", "length": " 5 "}]})", 50.0, 5.0},
        {"second item ignored", R"({"tabs": [{"interval": 20, "length": 2}, {"interval": 9, "length": 9}]})", 20, 2},
        {"booleans count as 1", R"({"tabs": [{"interval": true, "length": 0.5, "extra": 3}]})", 1.0, 0.5},
        {"decimal text", R"({"tabs": [{"interval": "+2.5e1", "length": ".5"}]})", 25.0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto attrs = json::parse(c.attrs);
        auto tab = parse_tabs_from_attrs(attrs);
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->interval, c.interval);
        EXPECT_EQ(tab->length, c.length);
    }
}

TEST(TabDefinitionParsing, MalformedOrNonPositiveTabsGiveNoValue) {
    // Everything here is answered with an empty result, not an exception: a missing or misshapen
    // list, a missing or null field, and a readable number that is not above zero. false reads as
    // 0, so it fails as non-positive, and "Interval" fails because keys are case-sensitive.
    const char* cases[] = {
        R"({})",
        R"({"interval": 5})",
        R"({"tabs": {"interval": 50, "length": 5}})",
        R"({"tabs": []})",
        R"({"tabs": null})",
        R"({"tabs": [7]})",
        R"({"tabs": [{"interval": 50}]})",
        R"({"tabs": [{"interval": 50, "length": null}]})",
        R"({"tabs": [{"interval": 0, "length": 5}]})",
        R"({"tabs": [{"interval": 50, "length": -2}]})",
        R"({"tabs": [{"interval": false, "length": 5}]})",
        R"({"tabs": [{"Interval": 50, "length": 5}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_tabs_from_attrs(json::parse(text)));
    }
    EXPECT_FALSE(parse_tabs_from_attrs(nullptr));
}

TEST(TabDefinitionParsing, UnreadableNumbersAreErrors) {
    // A try block is used instead of EXPECT_THROW because the message text is checked too. FAIL()
    // leaves the test if the call returns normally.
    try {
        parse_tabs_from_attrs(json::parse(R"({"tabs": [{"interval": "abc", "length": 5}]})"));
        FAIL() << "letters were read as a number";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "could not convert string to float: 'abc'");
    }
    // The exception type depends on what was found: an array or object can never be a number and
    // gives TypeError, while text that does not parse, such as "+-5", gives ValueError.
    EXPECT_THROW(parse_tabs_from_attrs(json::parse(R"({"tabs": [{"interval": [1], "length": 5}]})")), TypeError);
    EXPECT_THROW(parse_tabs_from_attrs(json::parse(R"({"tabs": [{"interval": 5, "length": {}}]})")), TypeError);
    EXPECT_THROW(parse_tabs_from_attrs(json::parse(R"({"tabs": [{"interval": "+-5", "length": 5}]})")), ValueError);
    // Not finite: no tab spacing can be made of it.
    EXPECT_THROW(parse_tabs_from_attrs(json::parse(R"({"tabs": [{"interval": "inf", "length": 5}]})")), ValueError);
    EXPECT_THROW(parse_tabs_from_attrs(json::parse(R"({"tabs": [{"interval": 5, "length": "nan"}]})")), ValueError);
}

TEST(TabRanges, PlacedEveryIntervalStrictlyBelowThePathEnd) {
    // Centres fall at 50, 100, up to 350. The next would be 400, which is not strictly below the
    // path length, so seven remain. Each range reaches half the tab length, 2.5, to both sides.
    const auto ranges = calculate_tab_ranges(400.0, {50.0, 5.0});
    ASSERT_EQ(ranges.size(), 7u);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        EXPECT_EQ(ranges[k], TabRange(50.0 * (k + 1) - 2.5, 50.0 * (k + 1) + 2.5)) << k;
    }
    EXPECT_EQ(ranges.front(), TabRange(47.5, 52.5));
    EXPECT_EQ(ranges.back(), TabRange(347.5, 352.5));

    struct Case {
        const char* name;
        double path_length, interval, length;
        std::vector<TabRange> expected;
    };
    // Only the centre has to lie below the path end; the range is then cut. With a path of 52 the
    // centre 50 counts and 47.5 to 52.5 becomes 47.5 to 52. Zero or negative sizes give an empty
    // list, not an error.
    const Case cases[] = {
        {"cut at the end", 52.0, 50.0, 5.0, {{47.5, 52.0}}},
        {"centre on the end", 50.0, 50.0, 5.0, {}},
        {"tab shorter than 0.01", 100.0, 10.0, 0.009, {}},
        {"zero path", 0.0, 10.0, 1.0, {}},
        {"negative path", -5.0, 10.0, 1.0, {}},
        {"zero interval", 100.0, 0.0, 1.0, {}},
        {"negative length", 100.0, 10.0, -1.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calculate_tab_ranges(c.path_length, {c.interval, c.length}), c.expected);
    }
}

TEST(TabRanges, OverlappingTabsAreCutAtTheStart) {
    // Centres 2, 4, up to 98 make 49 tabs. The first would span -3 to 7 and the second -1 to 9, so
    // both are cut to start at 0; the third, 1 to 11, fits. The last, 93 to 103, is cut at 100.
    const auto ranges = calculate_tab_ranges(100.0, {2.0, 10.0});
    ASSERT_EQ(ranges.size(), 49u);
    EXPECT_EQ(ranges[0], TabRange(0.0, 7.0));
    EXPECT_EQ(ranges[1], TabRange(0.0, 9.0));
    EXPECT_EQ(ranges[2], TabRange(1.0, 11.0));
    EXPECT_GT(ranges[0].second, ranges[1].first);  // neighbours overlap, unmerged
    EXPECT_EQ(ranges.back(), TabRange(93.0, 100.0));
}

TEST(TabRanges, CentresAreARunningSum) {
    // 0.1 added ten times is 0.9999999999999999, still below a path of 1.0, so a
    // tenth tab is placed; ten times 0.1 would not be.
    const auto ranges = calculate_tab_ranges(1.0, {0.1, 0.02});
    ASSERT_EQ(ranges.size(), 10u);
    EXPECT_LT(ranges.back().first, 1.0);
    EXPECT_EQ(ranges.back().second, 1.0);
}

TEST(TabRanges, AbsurdSpacingIsAValueError) {
    // The number of tabs is bounded: a spacing of 1e-4 on 1000 would need about ten million and is
    // refused, while 1e-3 needs about a million and is accepted. Infinite or NaN input throws as
    // well, unlike zero or negative input, which yields no tabs.
    EXPECT_THROW(calculate_tab_ranges(1000.0, {1e-4, 1e-5}), ValueError);
    EXPECT_NO_THROW(calculate_tab_ranges(1000.0, {1e-3, 1e-4}));
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(calculate_tab_ranges(inf, {10.0, 1.0}), ValueError);
    EXPECT_THROW(calculate_tab_ranges(100.0, {inf, 1.0}), ValueError);
    EXPECT_THROW(calculate_tab_ranges(100.0, {10.0, std::nan("")}), ValueError);
}

TEST(TabRanges, DistanceInTabIncludesBothBounds) {
    const std::vector<TabRange> ranges = {{10.0, 12.0}, {20.0, 22.0}};
    EXPECT_TRUE(is_distance_in_tab(10.0, ranges));
    EXPECT_TRUE(is_distance_in_tab(12.0, ranges));
    EXPECT_TRUE(is_distance_in_tab(21.0, ranges));
    EXPECT_FALSE(is_distance_in_tab(15.0, ranges));
    EXPECT_FALSE(is_distance_in_tab(9.999, ranges));
    // With no ranges, no distance is inside a tab.
    EXPECT_FALSE(is_distance_in_tab(10.0, {}));
}

TEST(PathLength, OpenPolylineOfTheGivenPoints) {
    EXPECT_EQ(calculate_path_length(CoordList{{3, 4}}), 0.0);
    EXPECT_EQ(calculate_path_length(CoordList{}), 0.0);
    // The closing side counts only when the first point is repeated at the end: 40 with the
    // repeat, 30 without it. The function does not close the outline itself.
    EXPECT_EQ(calculate_path_length(CoordList{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}), 40.0);
    EXPECT_EQ(calculate_path_length(CoordList{{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 30.0);
    // Further components are ignored.
    EXPECT_EQ(calculate_path_length(std::vector<Coord3>{{0, 0, 5}, {3, 4, -5}}), 5.0);
    EXPECT_EQ(point_distance(Coord{1, 1}, Coord{4, 5}), 5.0);
}

TEST(TabBreaks, VerticesAndClampedRangeEndsAscendWithoutNearRepeats) {
    const CoordList path = {{0, 0}, {3, 0}, {3, 4}};
    const std::vector<double> dists = cumulative_distances(path);
    EXPECT_EQ(dists, (std::vector<double>{0.0, 3.0, 7.0}));
    // A range past the end is clamped to it; an end 0.00005 from a vertex is
    // one break with it; an end repeated by two ranges counts once.
    const std::vector<TabRange> ranges = {{6.5, 9.0}, {2.99995, 4.0}, {4.0, 5.0}};
    for (const BreakMerge merge : {BreakMerge::DifferenceOverGap, BreakMerge::BeyondShiftedPrevious}) {
        // Sorted, the candidates are 0, 2.99995, 3, 4, 4, 5, 6.5, 7 and 7. The vertex at 3 is
        // dropped because it follows 2.99995 by less than the merge distance, so the earlier value
        // survives even when it is a range end and not a vertex.
        EXPECT_EQ(tab_break_distances(dists, ranges, 7.0, merge),
                  (std::vector<double>{0.0, 2.99995, 4.0, 5.0, 6.5, 7.0}));
    }
}

TEST(TabBreaks, TheTwoMergeTestsDifferInTheLastBit) {
    // 0.1 + 0.0001 lies a rounding above the gap when the difference is taken,
    // and not above it when the gap is added to 0.1 instead.
    const double d = 0.1 + TAB_BREAK_MERGE_DISTANCE;
    const std::vector<double> dists = {0.0, 0.1, d, 1.0};
    // The first mode keeps d because d - 0.1 rounds to more than the gap. The second compares d
    // with 0.1 plus the gap, which is d itself, so it is not beyond and is dropped. Swapping the
    // two formulas would change the number of breaks.
    EXPECT_EQ(tab_break_distances(dists, {}, 1.0, BreakMerge::DifferenceOverGap),
              (std::vector<double>{0.0, 0.1, d, 1.0}));
    EXPECT_EQ(tab_break_distances(dists, {}, 1.0, BreakMerge::BeyondShiftedPrevious),
              (std::vector<double>{0.0, 0.1, 1.0}));
}

TEST(TabBreaks, PointAtDistanceInterpolatesWithinItsSegment) {
    // The repeated vertex makes a segment of zero length, with cumulative distances 0, 3, 3 and 7.
    // Distance 3 lands exactly on it and must still give a finite point. Distance 5 is 2 of the 4
    // units into the last side, hence (3, 2); -1 and 9 are clamped to the path ends.
    const CoordList path = {{0, 0}, {3, 0}, {3, 0}, {3, 4}};
    const std::vector<double> dists = cumulative_distances(path);
    const double total = calculate_path_length(path);
    struct Case {
        double d, x, y;
    };
    const Case cases[] = {{-1.0, 0, 0}, {0.0, 0, 0}, {1.5, 1.5, 0}, {3.0, 3, 0}, {5.0, 3, 2}, {7.0, 3, 4}, {9.0, 3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        const Coord p = point_at_distance(path, dists, total, c.d);
        EXPECT_DOUBLE_EQ(p.x, c.x);
        EXPECT_DOUBLE_EQ(p.y, c.y);
    }
}

TEST(TabZones, SquareGetsStraightAndCornerZones) {
    const CoordList square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    const auto zones = generate_tab_exclusion_zones(square, {50.0, 10.0});
    ASSERT_EQ(zones.size(), 7u);
    // Centres at 50, 150, 250 and 350: straight 10 x 2 rectangles.
    const Bounds straight[] = {{45, -1, 55, 1}, {99, 45, 101, 55}, {45, 99, 55, 101}, {-1, 45, 1, 55}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // Sides are 100 long and centres 50 apart, so even indexes are side middles and odd ones
        // are corners.
        const Geometry& zone = zones[static_cast<std::size_t>(2 * k)];
        EXPECT_NEAR(zone.area(), 20.0, 1e-9);
        const Bounds b = zone.bounds();
        EXPECT_NEAR(b.minx, straight[k].minx, 1e-9);
        EXPECT_NEAR(b.miny, straight[k].miny, 1e-9);
        EXPECT_NEAR(b.maxx, straight[k].maxx, 1e-9);
        EXPECT_NEAR(b.maxy, straight[k].maxy, 1e-9);
    }
    // Centres at 100, 200, 300 bend around the corners.
    const Coord corners[] = {{100, 0}, {100, 100}, {0, 100}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Geometry& zone = zones[static_cast<std::size_t>(2 * k + 1)];
        EXPECT_TRUE(zone.contains(Geometry::point(corners[k].x, corners[k].y)));
        // Two 5 x 2 arms that share the inner unit square, with a round outer corner.
        EXPECT_NEAR(zone.area(), 20.0 - 1.0 + M_PI / 4, 0.01);
    }
    // Nothing at the first point.
    for (const auto& zone : zones) EXPECT_FALSE(zone.intersects(Geometry::point(0, 0)));
}

TEST(TabZones, WidthAndDegenerateInput) {
    const CoordList line = {{0, 0}, {100, 0}};
    // The last argument is the reach to each side of the line, not the full width: 10 long by 2 x
    // 3 wide gives 60. The only centre is at 50, since 100 is the path end.
    const auto wide = generate_tab_exclusion_zones(line, {50.0, 10.0}, 3.0);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_NEAR(wide[0].area(), 60.0, 1e-9);
    EXPECT_TRUE(generate_tab_exclusion_zones(CoordList{{0, 0}}, {1.0, 0.5}).empty());
    EXPECT_TRUE(generate_tab_exclusion_zones(CoordList{{0, 0}, {40, 0}}, {50.0, 10.0}).empty());
}

TEST(LineSubstring, KeepsVerticesStrictlyInside) {
    Geometry line = Geometry::line_string({{0, 0}, {10, 0}, {10, 10}});
    // The cut ends are interpolated and the vertex at distance 10 is kept between them. When a cut
    // falls on that vertex, as in the next check, it appears once and not twice. Equal ends
    // collapse to a point, so callers must not assume a line comes back.
    EXPECT_EQ(line_substring(line, 5, 15).coords(), (CoordList{{5, 0}, {10, 0}, {10, 5}}));
    EXPECT_EQ(line_substring(line, 10, 12).coords(), (CoordList{{10, 0}, {10, 2}}));
    EXPECT_EQ(line_substring(line, 2, 2).type(), GeometryType::Point);
}

}  // namespace
}  // namespace ormavex
