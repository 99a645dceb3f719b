/*
 * Checks the paths and G-code that an outline toolpath makes from a shape and a set of cutting
 * parameters. Many tests build a Geometry, generate its path and compare it point by point with a
 * hand-made list: layer() puts a contour at one depth, SEP marks a break between cuts, concat()
 * joins the pieces in cutting order, and triples() brings the real path into the same form. Where
 * the contour is offset by the tool radius, the tests look at direction, extents, number of
 * contours or emptiness instead. The last ones cover the preview contour and the splitting of
 * shapes into rings, lines and points.
 */
#include "toolpaths/outline/outline.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "utils/errors.h"

using namespace ormavex;

namespace {

// Drawn counter-clockwise with the first point repeated at the end, so one layer of it is five
// points, not four.
const CoordList SQUARE20 = {{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}};

Geometry square20() { return Geometry::polygon(SQUARE20); }

// The parameter order here differs from that of OutlineParams, which takes the start depth before
// the depth per pass. The offset type is left at its default, for which the tests expect the
// contour itself to be cut, unshifted by the tool.
OutlineParams on_line(double depth, double per_pass = 1.0, double start = 0.0) {
    return OutlineParams(3.175, depth, start, per_pass);
}

/// The points of a path as (x, y, z) triples, separators as NaN triples.
std::vector<std::array<double, 3>> triples(const PathPoints& path) {
    std::vector<std::array<double, 3>> out;
    for (const auto& p : path) {
        if (p.separator) {
            out.push_back({NAN, NAN, NAN});
        } else {
            // An EXPECT is used because the ASSERT macros return without a value and so cannot
            // stand in a function that returns a list.
            EXPECT_EQ(p.tool, -1);
            out.push_back({p.x, p.y, p.z});
        }
    }
    return out;
}

std::vector<std::array<double, 3>> layer(const CoordList& contour, double z) {
    std::vector<std::array<double, 3>> out;
    for (const auto& c : contour) out.push_back({c.x, c.y, z});
    return out;
}

const std::array<double, 3> SEP = {NAN, NAN, NAN};

// Coordinates are compared exactly, without a tolerance, so expected values must be what the
// toolpath computes to the last bit. Zero and negative zero count as equal here. A size mismatch
// ends this helper before it indexes past the shorter list, but the calling test goes on.
void expect_same(const std::vector<std::array<double, 3>>& actual,
                 const std::vector<std::array<double, 3>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            // NaN never equals itself, so a separator has to be recognised with isnan; EXPECT_EQ
            // would fail even on a correct one.
            if (std::isnan(expected[i][k])) {
                EXPECT_TRUE(std::isnan(actual[i][k])) << "point " << i << " should be a separator";
            } else {
                EXPECT_EQ(actual[i][k], expected[i][k]) << "point " << i << " coordinate " << k;
            }
        }
    }
}

std::vector<std::array<double, 3>> concat(std::initializer_list<std::vector<std::array<double, 3>>> parts) {
    std::vector<std::array<double, 3>> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Two passes of 1 mm reach Z-2. The square ends where it began, so the second pass feeds straight
// down at X0 Y0 without lifting. A feed rate is written only where it changes: F100 for the
// plunge, F800 for the first cutting move. The text ends after the bounds without a newline.
TEST(OutlineProgram, TwentyMillimetreSquareTwoMillimetresDeep) {
    OutlineToolpath toolpath(square20(), on_line(2.0));
    EXPECT_EQ(toolpath.generate_gcode(),
              "; OutlineToolpath\n"
              "; mm mode\n"
              "G21\n"
              "; absolute positioning\n"
              "G90\n"
              "; spindle on\n"
              "G0 Z5.0\n"
              "M3 S12000\n"
              "G0 X0.000 Y0.000\n"
              "G1 Z-1.000 F100\n"
              "G1 X20.000 Y0.000 F800\n"
              "G1 X20.000 Y20.000\n"
              "G1 X0.000 Y20.000\n"
              "G1 X0.000 Y0.000\n"
              "G1 X0.000 Y0.000 Z-2.000\n"
              "G1 X20.000 Y0.000\n"
              "G1 X20.000 Y20.000\n"
              "G1 X0.000 Y20.000\n"
              "G1 X0.000 Y0.000\n"
              "G0 Z5.000\n"
              "M5 ; spindle off\n"
              "G0 X0 Y0 ; return to home\n"
              "M30 ; program end\n"
              "; Bounds: 0.000000 0.000000 20.000000 20.000000");
    // The free function must give the same text as the class for equal input.
    EXPECT_EQ(generate_outline_gcode(square20(), on_line(2.0)), toolpath.generate_gcode());
}

// Each ring is taken to full depth before the next one starts. The single separator stands between
// the rings; a closed ring needs none between its own layers.
TEST(OutlinePath, PolygonWithHoleCutsExteriorThenHoleLayerByLayer) {
    const CoordList hole = {{5, 5}, {5, 10}, {10, 10}, {10, 5}, {5, 5}};
    OutlineToolpath toolpath(Geometry::polygon(SQUARE20, {hole}), on_line(2.0));
    expect_same(triples(toolpath.generate_path()),
                concat({layer(SQUARE20, -1), layer(SQUARE20, -2), {SEP}, layer(hole, -1), layer(hole, -2)}));
}

// An open line ends away from its start, so each new layer needs a separator before it. Three
// layers give two separators, with none at the end of the path.
TEST(OutlinePath, OpenLinesLiftBetweenLayers) {
    const CoordList line = {{0, 0}, {10, 0}, {10, 5}};
    OutlineToolpath single(Geometry::line_string(line), on_line(3.0));
    expect_same(triples(single.generate_path()),
                concat({layer(line, -1), {SEP}, layer(line, -2), {SEP}, layer(line, -3)}));

    // Going from the last layer of one line to the first of the next also takes one separator, not
    // two.
    const CoordList second = {{20, 0}, {30, 0}};
    OutlineToolpath multi(
        Geometry::multi_line_string({Geometry::line_string(line), Geometry::line_string(second)}), on_line(2.0));
    expect_same(triples(multi.generate_path()), concat({layer(line, -1), {SEP}, layer(line, -2), {SEP},
                                                        layer(second, -1), {SEP}, layer(second, -2)}));
}

TEST(OutlinePath, ClosedLineStringAndNearlyClosedRingCountAsClosed) {
    // The last point misses the first by 0.0001, yet no separator is expected between the layers.
    // The points come out as given, with the small gap kept rather than snapped shut.
    const CoordList loop = {{0, 0}, {10, 0}, {10, 10}, {0.0001, 0}};
    OutlineToolpath toolpath(Geometry::line_string(loop), on_line(2.0));
    expect_same(triples(toolpath.generate_path()), concat({layer(loop, -1), layer(loop, -2)}));
}

// A separator belongs between two cuts that both have points. One placed merely because a member
// is not the first would leave this path starting with a break.
TEST(OutlinePath, EmptyFirstMemberOfACollectionAddsNoSeparator) {
    const CoordList line = {{0, 0}, {10, 0}};
    OutlineToolpath toolpath(
        Geometry::collection({Geometry::empty(GeometryType::LineString), Geometry::line_string(line)}),
        on_line(1.0));
    expect_same(triples(toolpath.generate_path()), layer(line, -1));
}

// A lone point is not treated as a closed contour: its two layers are parted by a separator
// although x and y do not change.
TEST(OutlinePath, PointGivesOnePointPerLayer) {
    OutlineToolpath toolpath(Geometry::point(3, 4), on_line(2.0));
    expect_same(triples(toolpath.generate_path()), {{3, 4, -1}, SEP, {3, 4, -2}});
}

TEST(OutlinePath, MultiPointOnTheLineHasNoSingleContourAndFails) {
    // Construction must succeed, since it stands outside the EXPECT_THROW; the failure comes only
    // when the path is generated.
    OutlineToolpath toolpath(Geometry::multi_point({Geometry::point(0, 0), Geometry::point(1, 1)}), on_line(1.0));
    EXPECT_THROW(toolpath.generate_path(), Error);
}

TEST(OutlinePath, MillingDirectionTurnsOffsetContoursAroundTheKeptMaterial) {
    // The spindle turns clockwise: climb milling keeps the kept material on the
    // cutter's right. Outside profiles then run clockwise round the part, inside
    // profiles counter-clockwise, and the ring round an island clockwise again;
    // conventional milling is the reverse. The drawn direction plays no part.
    const CoordList cw_square = {{0, 0}, {0, 20}, {20, 20}, {20, 0}, {0, 0}};
    // With the 3.175 mm tool of on_line() the offset is 1.5875 mm. The ring round this island
    // grows to 6.4125..13.5875 while the recess shrinks to 1.5875..18.4125, so the two stay apart
    // and give two contours.
    const CoordList hole = {{8, 8}, {12, 8}, {12, 12}, {8, 12}, {8, 8}};
    const CoordList big_hole = {{5, 5}, {15, 5}, {15, 15}, {5, 15}, {5, 5}};
    struct Case {
        const char* what;
        Geometry shape;
        OffsetType offset;
        OutlineMillingDirection direction;
        std::vector<bool> clockwise;  // per contour, in the order they are cut
    };
    using D = OutlineMillingDirection;
    const Case cases[] = {
        {"outside, climb", square20(), OffsetType::OUTSIDE, D::CLIMB, {true}},
        {"outside, climb, drawn clockwise", Geometry::polygon(cw_square), OffsetType::OUTSIDE, D::CLIMB, {true}},
        {"outside, conventional", square20(), OffsetType::OUTSIDE, D::CONVENTIONAL, {false}},
        {"inside, climb", square20(), OffsetType::INSIDE, D::CLIMB, {false}},
        {"inside, climb, drawn clockwise", Geometry::polygon(cw_square), OffsetType::INSIDE, D::CLIMB, {false}},
        {"inside, conventional", square20(), OffsetType::INSIDE, D::CONVENTIONAL, {true}},
        {"outside of a frame, climb: round the part, then inside its window", Geometry::polygon(SQUARE20, {big_hole}),
         OffsetType::OUTSIDE, D::CLIMB, {true, false}},
        {"inside of a recess with an island, climb", Geometry::polygon(SQUARE20, {hole}), OffsetType::INSIDE, D::CLIMB,
         {false, true}},
        {"inside of a recess with an island, conventional", Geometry::polygon(SQUARE20, {hole}), OffsetType::INSIDE,
         D::CONVENTIONAL, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Depth 1 at 1 per pass is a single layer, so each run of points between separators is one
        // contour and matches one entry of the expected list.
        OutlineParams params = on_line(1.0);
        params.offset_type = c.offset;
        params.milling_direction = c.direction;
        OutlineToolpath toolpath(c.shape, params);
        std::vector<bool> clockwise;
        // Twice the signed area of the current contour by the shoelace formula: positive for
        // counter-clockwise, negative for clockwise. SQUARE20 as drawn would sum to 0 + 400 + 400
        // + 0 = 800.
        double area2 = 0.0;
        const PathPoints path = toolpath.generate_path();
        // The index runs one past the end so that the last contour, which has no separator after
        // it, is recorded too. The size test must come first in the condition below, or path[i]
        // would be read out of range.
        for (std::size_t i = 0; i <= path.size(); ++i) {
            if (i == path.size() || path[i].separator) {
                clockwise.push_back(area2 < 0.0);
                area2 = 0.0;
            } else if (i > 0 && !path[i - 1].separator) {
                // Only neighbouring points of the same contour are summed; a pair that spans a
                // separator would add area belonging to neither.
                area2 += path[i - 1].x * path[i].y - path[i].x * path[i - 1].y;
            }
        }
        EXPECT_EQ(clockwise, c.clockwise);
    }
}

TEST(OutlinePath, OnTheLineEveryDirectionKeepsTheDrawnOrder) {
    // Conventional milling does not turn lines cut on the line round: the square
    // and the tabbed line are cut as drawn, tabs measured from the drawn start.
    OutlineParams params = on_line(1.0);
    params.milling_direction = OutlineMillingDirection::CONVENTIONAL;
    OutlineToolpath toolpath(square20(), params);
    expect_same(triples(toolpath.generate_path()), layer(SQUARE20, -1));

    OutlineParams tabbed = on_line(3.0, 3.0);
    tabbed.milling_direction = OutlineMillingDirection::CONVENTIONAL;
    tabbed.tab_config.enabled = true;
    tabbed.tab_config.positions = {0.25};
    tabbed.tab_config.width = 1.0;
    OutlineToolpath line(Geometry::line_string({{0, 0}, {10, 0}}), tabbed);
    expect_same(triples(line.generate_path()),
                {{0, 0, -3}, {2, 0, -3}, {2, 0, -2}, {3, 0, -2}, {3, 0, -3}, {10, 0, -3}});
}

// Zero depth still cuts one layer of five points. EXPECT_EQ cannot tell -0.0 from 0.0, so the sign
// bit is checked separately.
TEST(OutlinePath, ZeroDepthIsOneLayerAtNegativeZero) {
    OutlineToolpath toolpath(square20(), on_line(0.0));
    const PathPoints path = toolpath.generate_path();
    ASSERT_EQ(path.size(), 5u);
    for (const auto& p : path) {
        EXPECT_EQ(p.z, 0.0);
        EXPECT_TRUE(std::signbit(p.z));
    }
}

// With start depth 2 and 1 mm per pass, the default mode makes its first cut one pass below the
// start, at -3, while "inclusive" also cuts at the start depth itself, -2. Both end at -5.
TEST(OutlinePath, StartDepthModes) {
    OutlineParams legacy = on_line(5.0, 1.0, 2.0);
    OutlineParams inclusive = legacy;
    inclusive.start_depth_mode = "inclusive";
    const CoordList line = {{0, 0}, {10, 0}};
    OutlineToolpath a(Geometry::line_string(line), legacy);
    OutlineToolpath b(Geometry::line_string(line), inclusive);
    expect_same(triples(a.generate_path()),
                concat({layer(line, -3), {SEP}, layer(line, -4), {SEP}, layer(line, -5)}));
    expect_same(triples(b.generate_path()),
                concat({layer(line, -2), {SEP}, layer(line, -3), {SEP}, layer(line, -4), {SEP}, layer(line, -5)}));
}

TEST(OutlinePath, TabsOnlyOnLayersWithinTheTabHeightOfTheBottom) {
    // Depth 10 at 3 per pass: layers -3, -6, -9, -10; tab height 1 puts the tab top at -9.
    OutlineParams params = on_line(10.0, 3.0);
    params.tab_config.enabled = true;
    params.tab_config.count = 1;
    // Half of the 20 mm line is 10, and a width of 4 gives a tab from 8 to 12.
    params.tab_config.positions = {0.5};
    params.tab_config.width = 4.0;
    params.tab_config.height = 1.0;
    const CoordList line = {{0, 0}, {20, 0}};
    OutlineToolpath toolpath(Geometry::line_string(line), params);
    // A tabbed layer holds both tab edges twice, once at cutting depth and once at the tab top,
    // which makes the rise and the drop purely vertical. Only the -10 layer lies below the tab top
    // of -9.
    auto tabbed = [](double z) {
        return std::vector<std::array<double, 3>>{{0, 0, z}, {8, 0, z}, {8, 0, -9}, {12, 0, -9}, {12, 0, z}, {20, 0, z}};
    };
    // The layer at the tab top itself makes no vertical moves; the tab edges
    // still appear as points.
    const std::vector<std::array<double, 3>> at_tab_top = {{0, 0, -9}, {8, 0, -9}, {12, 0, -9}, {20, 0, -9}};
    expect_same(triples(toolpath.generate_path()),
                concat({layer(line, -3), {SEP}, layer(line, -6), {SEP}, at_tab_top, {SEP}, tabbed(-10)}));
}

TEST(OutlinePath, TabHeightReachingTheTopTabsEveryLayer) {
    OutlineParams params = on_line(2.0);
    params.tab_config.enabled = true;
    params.tab_config.positions = {0.5};
    params.tab_config.width = 4.0;
    params.tab_config.height = 2.5;  // tab top clamped to the stock top
    // The tab top would be -2 + 2.5 = 0.5 but is held at 0. Both layers lie below that, so each
    // climbs to 0 between 8 and 12, the -1 layer included.
    OutlineToolpath toolpath(Geometry::line_string({{0, 0}, {20, 0}}), params);
    expect_same(triples(toolpath.generate_path()),
                {{0, 0, -1}, {8, 0, -1}, {8, 0, 0}, {12, 0, 0}, {12, 0, -1}, {20, 0, -1}, SEP,
                 {0, 0, -2}, {8, 0, -2}, {8, 0, 0}, {12, 0, 0}, {12, 0, -2}, {20, 0, -2}});
}

TEST(OutlinePath, TabsWithoutRangesOrDisabledLeaveLayersFlat) {
    const CoordList line = {{0, 0}, {20, 0}};
    OutlineParams no_ranges = on_line(2.0);
    no_ranges.tab_config.enabled = true;
    no_ranges.tab_config.count = 0;
    // A height of 5 on a 2 mm cut brings every layer within reach of tabs, so flat layers here can
    // only come from there being no tab ranges. No tab edge points may appear either.
    no_ranges.tab_config.height = 5.0;
    OutlineToolpath a(Geometry::line_string(line), no_ranges);
    expect_same(triples(a.generate_path()), concat({layer(line, -1), {SEP}, layer(line, -2)}));
    OutlineParams disabled = no_ranges;
    disabled.tab_config.enabled = false;
    // Four tabs are asked for, so the enabled flag alone must keep them out.
    disabled.tab_config.count = 4;
    OutlineToolpath b(Geometry::line_string(line), disabled);
    expect_same(triples(b.generate_path()), concat({layer(line, -1), {SEP}, layer(line, -2)}));
}

TEST(OutlinePath, IntervalTabsOnASquareStayClearOfTheCorners) {
    // Depth 2 in one pass of 2 leaves a single layer at -2, so the path changes height only at the
    // tabs.
    OutlineParams params = on_line(2.0, 2.0);
    params.tab_config.enabled = true;
    params.tab_config.use_interval = true;
    params.tab_config.interval = 40.0;
    params.tab_config.width = 4.0;
    params.tab_config.height = 1.0;
    OutlineToolpath toolpath(square20(), params);
    const PathPoints path = toolpath.generate_path();
    // 80 mm around, clearance 3 mm at each corner: four safe stretches of 14 mm,
    // two tabs; the layer rises to -1 over each.
    int rises = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        // A step from -2 to -1 marks the start of a tab. It must happen without moving in x or y,
        // or the cutter would ramp into the tab.
        if (path[i].z == -1.0 && path[i - 1].z == -2.0) {
            ++rises;
            EXPECT_EQ(path[i].x, path[i - 1].x);
            EXPECT_EQ(path[i].y, path[i - 1].y);
            // never within 3 - 2 = 1 mm of a corner
            const double along_x = std::min(path[i].x, 20 - path[i].x);
            const double along_y = std::min(path[i].y, 20 - path[i].y);
            // On a side of the square one of the two distances is 0, so the larger one is the
            // distance to the nearest corner: (14, 0) gives 6 and 0, hence 6. The small allowance
            // absorbs rounding.
            EXPECT_GE(std::max(along_x, along_y), 1.0 - 1e-9);
        }
    }
    EXPECT_EQ(rises, 2);
}

TEST(OutlineOffset, InsideAndOutsideProfilesAreOffsetByTheToolRadius) {
    struct Row {
        OffsetType type;
        double lo, hi;
    };
    // The 4 mm tool has a radius of 2, so the sides at 0 and 20 move to 2 and 18 inside, and to -2
    // and 22 outside. Only the extremes are compared, which leaves the shape of the corners open.
    for (const Row& row : {Row{OffsetType::INSIDE, 2.0, 18.0}, Row{OffsetType::OUTSIDE, -2.0, 22.0}}) {
        OutlineParams params(4.0, 1.0);
        params.offset_type = row.type;
        OutlineToolpath toolpath(square20(), params);
        EXPECT_EQ(toolpath.tool_radius, 2.0);
        const PathPoints path = toolpath.generate_path();
        ASSERT_FALSE(path.empty());
        double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
        for (const auto& p : path) {
            ASSERT_FALSE(p.separator);
            EXPECT_EQ(p.z, -1.0);
            min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
        }
        EXPECT_NEAR(min_x, row.lo, 1e-3);
        EXPECT_NEAR(max_x, row.hi, 1e-3);
        EXPECT_NEAR(min_y, row.lo, 1e-3);
        EXPECT_NEAR(max_y, row.hi, 1e-3);
        // one closed contour: it ends where it starts
        EXPECT_EQ(path.front().x, path.back().x);
        EXPECT_EQ(path.front().y, path.back().y);
    }
}

// The parts may be cut in either order. Each is recognised by its leftmost x after the 1 mm
// offset: 0 + 1 = 1 for the large box and 40 + 1 = 41 for the small one.
TEST(OutlineOffset, InsideProfileOfAMultiPolygonCutsEveryPart) {
    const Geometry parts = Geometry::multi_polygon(
        {Geometry::box(0, 0, 20, 20), Geometry::box(40, 0, 50, 10)});
    OutlineParams params(2.0, 1.0);
    params.offset_type = OffsetType::INSIDE;
    OutlineToolpath toolpath(parts, params);
    const auto runs = split_runs(toolpath.generate_path());
    ASSERT_EQ(runs.size(), 2u);
    bool small_part = false, large_part = false;
    for (const auto& run : runs) {
        double min_x = 1e9;
        for (const auto& p : run) min_x = std::min(min_x, p.x);
        if (std::fabs(min_x - 1.0) < 1e-3) large_part = true;
        if (std::fabs(min_x - 41.0) < 1e-3) small_part = true;
    }
    EXPECT_TRUE(large_part);
    EXPECT_TRUE(small_part);
}

TEST(OutlineOffset, InsideProfileThatSplitsTheShapeCutsBothRings) {
    // Two 10 mm squares joined by a 1 mm neck: shrinking by 1 mm cuts the neck.
    const Geometry dumbbell = Geometry::polygon(
        {{0, 0}, {10, 0}, {10, 4.5}, {20, 4.5}, {20, 0}, {30, 0}, {30, 10}, {20, 10}, {20, 5.5}, {10, 5.5},
         {10, 10}, {0, 10}, {0, 0}});
    OutlineParams params(2.0, 1.0);
    params.offset_type = OffsetType::INSIDE;
    OutlineToolpath toolpath(dumbbell, params);
    const PathPoints path = toolpath.generate_path();
    // One separator for two rings means a break between them and none left over at either end.
    EXPECT_EQ(std::count_if(path.begin(), path.end(), [](const Point3& p) { return p.separator; }), 1);
    EXPECT_EQ(split_runs(path).size(), 2u);
}

// An open line has no inside or outside, so an offset profile of it is an empty path, not an
// error.
TEST(OutlineOffset, NothingToCutGivesAnEmptyPath) {
    OutlineParams inside(2.0, 1.0);
    inside.offset_type = OffsetType::INSIDE;
    OutlineParams outside = inside;
    outside.offset_type = OffsetType::OUTSIDE;
    const Geometry line = Geometry::line_string({{0, 0}, {10, 0}});
    EXPECT_TRUE(OutlineToolpath(line, inside).generate_path().empty());
    EXPECT_TRUE(OutlineToolpath(line, outside).generate_path().empty());
    // With an offset, a polygon wrapped in a collection is not picked out and cut, unlike members
    // of a collection cut on the line.
    EXPECT_TRUE(OutlineToolpath(Geometry::collection({square20()}), outside).generate_path().empty());
    EXPECT_TRUE(OutlineToolpath(Geometry(), on_line(1.0)).generate_path().empty());
    EXPECT_TRUE(OutlineToolpath(Geometry::empty(GeometryType::Polygon), on_line(1.0)).generate_path().empty());
    // shrinking a 2 mm square by 1.5 mm leaves nothing
    OutlineParams big_tool(3.0, 1.0);
    big_tool.offset_type = OffsetType::INSIDE;
    EXPECT_TRUE(OutlineToolpath(Geometry::box(0, 0, 2, 2), big_tool).generate_path().empty());
    // with nothing to cut, even a refused depth per pass is never looked at
    EXPECT_TRUE(OutlineToolpath(Geometry(), on_line(1.0, 0.0)).generate_path().empty());
}

TEST(OutlinePath, RefusesAZeroDepthPerPass) {
    // The zero is accepted when the toolpath is built and refused only once there is a contour to
    // divide into layers.
    OutlineToolpath toolpath(square20(), on_line(2.0, 0.0));
    EXPECT_THROW(toolpath.generate_path(), ValueError);
}

// Generating must not leave anything in the object that alters the next call, such as layers added
// to an earlier list.
TEST(OutlinePath, GeneratingTwiceGivesEqualLists) {
    OutlineToolpath toolpath(square20(), on_line(3.0));
    EXPECT_EQ(toolpath.generate_path(), toolpath.generate_path());
}

TEST(OutlinePreview, LongestContourWithoutDepths) {
    // This hole has six points against the square's five, though it is far shorter in millimetres.
    // The preview picks it, so the longest contour is the one with the most points.
    const CoordList hole = {{5, 5}, {5, 8}, {6, 9}, {8, 8}, {8, 5}, {5, 5}};
    OutlineToolpath toolpath(Geometry::polygon(SQUARE20, {hole}), on_line(1.0));
    EXPECT_EQ(toolpath.generate_outline_only(), hole);
    OutlineToolpath plain(square20(), on_line(1.0));
    EXPECT_EQ(plain.generate_outline_only(), SQUARE20);
    OutlineParams inside(2.0, 1.0);
    inside.offset_type = OffsetType::INSIDE;
    EXPECT_TRUE(OutlineToolpath(Geometry::line_string({{0, 0}, {1, 0}}), inside).generate_outline_only().empty());
}

TEST(OutlinePreview, ExtractContourOfSingleGeometries) {
    OutlineToolpath toolpath(square20(), on_line(1.0));
    EXPECT_EQ(toolpath._extract_contour(square20()), SQUARE20);
    // The parentheses round CoordList keep the macro from splitting its argument at the commas
    // inside the braces.
    EXPECT_EQ(toolpath._extract_contour(Geometry::line_string({{1, 2}, {3, 4}})), (CoordList{{1, 2}, {3, 4}}));
    EXPECT_EQ(toolpath._extract_contour(Geometry::point(1, 2)), (CoordList{{1, 2}}));
    EXPECT_TRUE(toolpath._extract_contour(Geometry()).empty());
    // Even a multi-polygon with a single member is refused; it is not unwrapped to its only part.
    EXPECT_THROW(toolpath._extract_contour(Geometry::multi_polygon({square20()})), NotImplementedError);
}

// The polygon gives two items, its outer ring and then its hole, the multi-line gives its one line
// and the point stays as it is: 2 + 1 + 1 = 4. Nested members are flattened in the order they were
// given.
TEST(OutlineCollect, RingsAndLinesInOrder) {
    OutlineToolpath toolpath(square20(), on_line(1.0));
    const CoordList hole = {{5, 5}, {5, 10}, {10, 10}, {10, 5}, {5, 5}};
    const auto items = toolpath._collect_all_geometries(Geometry::collection(
        {Geometry::polygon(SQUARE20, {hole}), Geometry::multi_line_string({Geometry::line_string({{0, 0}, {1, 1}})}),
         Geometry::point(7, 7)}));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].coords(), SQUARE20);
    EXPECT_EQ(items[1].coords(), hole);
    EXPECT_EQ(items[2].type(), GeometryType::LineString);
    EXPECT_EQ(items[3].type(), GeometryType::Point);
    EXPECT_TRUE(toolpath._collect_all_geometries(Geometry()).empty());
}

}  // namespace
