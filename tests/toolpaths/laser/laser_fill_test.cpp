// Zig-zag hatching of laser fill elements and the tab gaps cut into it.
#include <gtest/gtest.h>

#include <cmath>

#include "toolpaths/laser/generator.h"
#include "toolpaths/laser/laser.h"
#include "utils/errors.h"

using namespace ormavex;

namespace {

using Segments = std::vector<FillSegment>;

Geometry rect(double minx, double miny, double maxx, double maxy) {
    return Geometry::polygon({{minx, miny}, {maxx, miny}, {maxx, maxy}, {minx, maxy}, {minx, miny}});
}

void expect_segments_near(const Segments& actual, const Segments& expected, double tolerance = 1e-9) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        EXPECT_NEAR(actual[k].first.x, expected[k].first.x, tolerance) << k;
        EXPECT_NEAR(actual[k].first.y, expected[k].first.y, tolerance) << k;
        EXPECT_NEAR(actual[k].second.x, expected[k].second.x, tolerance) << k;
        EXPECT_NEAR(actual[k].second.y, expected[k].second.y, tolerance) << k;
    }
}

}  // namespace

TEST(LaserFillHatch, RectangleScanLinesFromTheBottomEdgeAlternate) {
    EXPECT_EQ(generate_laser_fill_paths(rect(0, 0, 10, 4), 1.0),
              (Segments{{{0, 0}, {10, 0}}, {{10, 1}, {0, 1}}, {{0, 2}, {10, 2}}, {{10, 3}, {0, 3}}, {{0, 4}, {10, 4}}}));
    EXPECT_EQ(generate_laser_fill_paths(rect(0, 0, 10, 4), 5.0), (Segments{{{0, 0}, {10, 0}}}));
}

TEST(LaserFillHatch, AngleTurnsTheScanDirection) {
    // 90 degrees: vertical lines from the largest X, even ones towards +Y.
    const Segments vertical = generate_laser_fill_paths(rect(0, 0, 10, 4), 1.0, 90.0);
    ASSERT_EQ(vertical.size(), 11u);
    expect_segments_near({vertical.begin(), vertical.begin() + 3},
                         {{{10, 0}, {10, 4}}, {{9, 4}, {9, 0}}, {{8, 0}, {8, 4}}});
    expect_segments_near({vertical.back()}, {{{0, 0}, {0, 4}}});
    // 180 degrees: horizontal again, from the top, even ones towards -X.
    const Segments flipped = generate_laser_fill_paths(rect(0, 0, 10, 4), 1.0, 180.0);
    expect_segments_near(flipped, {{{10, 4}, {0, 4}}, {{0, 3}, {10, 3}}, {{10, 2}, {0, 2}}, {{0, 1}, {10, 1}},
                                   {{10, 0}, {0, 0}}});
    // A full turn rotates there and back: the same hatch within rounding.
    expect_segments_near(generate_laser_fill_paths(rect(0, 0, 10, 4), 1.0, 360.0),
                         generate_laser_fill_paths(rect(0, 0, 10, 4), 1.0, 0.0));
}

TEST(LaserFillHatch, ScanHeightsAccumulateByRepeatedAddition) {
    // 0.1 + 0.1 + 0.1 lies just above 0.3: the fourth line meets nothing.
    const Segments thin = generate_laser_fill_paths(rect(0, 0, 5, 0.3), 0.1);
    ASSERT_EQ(thin.size(), 3u);
    EXPECT_EQ(thin.back().first.y, 0.1 + 0.1);
    // Ten additions of 0.1 stay just below 1.0: the eleventh line is inside.
    const Segments unit = generate_laser_fill_paths(rect(0, 0, 5, 1.0), 0.1);
    ASSERT_EQ(unit.size(), 11u);
    EXPECT_LT(unit.back().first.y, 1.0);
    EXPECT_GT(unit.back().first.y, 0.9999);
}

TEST(LaserFillHatch, HolesSplitScanLinesThatKeepTheirDirection) {
    const Geometry holed = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                                             {{{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}}});
    const Segments hatch = generate_laser_fill_paths(holed, 1.0);
    // Line 4 runs along the hole's lower edge: three pieces, in x order.
    ASSERT_EQ(hatch.size(), 16u);
    EXPECT_EQ(hatch[4], (FillSegment{{0, 4}, {4, 4}}));
    EXPECT_EQ(hatch[5], (FillSegment{{4, 4}, {6, 4}}));
    EXPECT_EQ(hatch[6], (FillSegment{{6, 4}, {10, 4}}));
    // Line 5 crosses the hole: the larger x first, both towards -X.
    EXPECT_EQ(hatch[7], (FillSegment{{10, 5}, {6, 5}}));
    EXPECT_EQ(hatch[8], (FillSegment{{4, 5}, {0, 5}}));
}

TEST(LaserFillHatch, MultiPolygonsAreCrossedTogetherAndAlternationGoesOnAcrossGaps) {
    const Geometry two = Geometry::multi_polygon({rect(5, 0, 8, 2), rect(0, 0, 3, 2), rect(0, 5, 3, 6)});
    EXPECT_EQ(generate_laser_fill_paths(two, 1.0),
              (Segments{{{0, 0}, {3, 0}}, {{5, 0}, {8, 0}},
                        {{8, 1}, {5, 1}}, {{3, 1}, {0, 1}},
                        {{0, 2}, {3, 2}}, {{5, 2}, {8, 2}},
                        // lines 3 and 4 fall into the gap; line 5 is odd
                        {{3, 5}, {0, 5}}, {{0, 6}, {3, 6}}}));
}

TEST(LaserFillHatch, LinesTouchingOnlyInPointsContributeNothing) {
    const Geometry diamond = Geometry::polygon({{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 0}});
    const Segments hatch = generate_laser_fill_paths(diamond, 1.0);
    ASSERT_EQ(hatch.size(), 9u);
    EXPECT_EQ(hatch.front(), (FillSegment{{6, 1}, {4, 1}}));  // line 1 is odd
    // At y = 2 the line meets the top edge (5..6) and the peak (3, 2): a line
    // and a point together give nothing at all.
    const Geometry notch =
        Geometry::polygon({{0, 0}, {6, 0}, {6, 2}, {5, 2}, {4, 1}, {3, 2}, {2, 1}, {0, 1}, {0, 0}});
    ASSERT_EQ(notch.intersection(Geometry::line_string({{-1, 2}, {7, 2}})).type(), GeometryType::GeometryCollection);
    const Segments notched = generate_laser_fill_paths(notch, 1.0);
    ASSERT_FALSE(notched.empty());
    for (const auto& [a, b] : notched) EXPECT_LT(a.y, 2.0);
}

namespace {

/// The hatch built the plain way: each scan line intersected with the shape by
/// the geometry engine, its line pieces ordered by x, odd lines reversed.
Segments hatch_by_intersecting_each_line(const Geometry& shape, double interval) {
    const Bounds b = shape.bounds();
    Segments hatch;
    long index = 0;
    for (double y = b.miny; y <= b.maxy + 1e-09; y += interval, ++index) {
        const Geometry hit = shape.intersection(Geometry::line_string({{b.minx - 1.0, y}, {b.maxx + 1.0, y}}));
        std::vector<Geometry> lines;
        if (hit.type() == GeometryType::LineString) lines.push_back(hit);
        else if (hit.type() == GeometryType::MultiLineString) lines = hit.parts();
        Segments row;
        for (const Geometry& line : lines) {
            const CoordList c = line.coords();
            if (c.size() < 2) continue;
            row.emplace_back(c.front().x < c.back().x ? c.front() : c.back(),
                             c.front().x < c.back().x ? c.back() : c.front());
        }
        std::stable_sort(row.begin(), row.end(), [](const auto& p, const auto& q) { return p.first.x < q.first.x; });
        if (index % 2 == 1) {
            std::reverse(row.begin(), row.end());
            for (auto& [p, q] : row) std::swap(p, q);
        }
        hatch.insert(hatch.end(), row.begin(), row.end());
    }
    return hatch;
}

/// A closed ring around (cx, cy): `points` vertices at radii that wander
/// between `r` and 1.6 `r` (a star-shaped, valid outline).
CoordList wobbly_ring(double cx, double cy, double r, int points, unsigned seed) {
    CoordList ring;
    for (int i = 0; i < points; ++i) {
        const double a = 2 * M_PI * i / points;
        const double rr = r * (1.0 + 0.6 * std::fabs(std::sin(seed * 0.37 + i * (0.1 + 0.013 * seed))));
        ring.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    ring.push_back(ring.front());
    return ring;
}

}  // namespace

TEST(LaserFillHatch, SweepGivesThePiecesOfIntersectingEachLine) {
    // Smooth and jagged outlines, holes, separate parts, and outlines whose
    // vertices lie on scan lines (those lines take the intersection route).
    std::vector<std::pair<Geometry, double>> shapes;
    for (unsigned seed = 1; seed <= 6; ++seed)
        shapes.emplace_back(Geometry::polygon(wobbly_ring(3.0 * seed, -2.0, 10.0 + seed, 200 * seed, seed)),
                            0.173 * seed);
    shapes.emplace_back(Geometry::polygon(wobbly_ring(0, 0, 20, 500, 7), {wobbly_ring(1, 0, 4, 90, 8)}), 0.25);
    shapes.emplace_back(Geometry::multi_polygon({Geometry::polygon(wobbly_ring(0, 0, 5, 60, 9)),
                                                 Geometry::polygon(wobbly_ring(30, 4, 6, 70, 10)),
                                                 rect(-20, -3, -12, 9)}),
                        0.5);
    shapes.emplace_back(Geometry::polygon({{0, 0}, {8, 0}, {8, 2}, {6, 2}, {6, 4}, {8, 4}, {8, 6}, {0, 6}, {0, 0}},
                                          {{{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}}}),
                        0.5);
    for (const auto& [shape, interval] : shapes) {
        ASSERT_TRUE(shape.is_valid());
        const Segments expected = hatch_by_intersecting_each_line(shape, interval);
        ASSERT_GT(expected.size(), 10u);
        expect_segments_near(generate_laser_fill_paths(shape, interval), expected, 1e-9);
    }
}

TEST(LaserFillHatch, EmptyGeometryGivesNothingAtAnyAngle) {
    for (double angle : {0.0, 45.0, 90.0})
        EXPECT_TRUE(generate_laser_fill_paths(Geometry::from_wkt("POLYGON EMPTY"), 1.0, angle).empty());
}

TEST(LaserFillHatch, SpacingThatCannotEndIsRefused) {
    for (double interval : {0.0, -1.0, std::nan("")})
        EXPECT_THROW(generate_laser_fill_paths(rect(0, 0, 10, 4), interval), ValueError) << interval;
    EXPECT_THROW(generate_laser_fill_paths(rect(0, 0, 10, 4), 1e-9), ValueError);
    EXPECT_THROW(generate_laser_fill_paths(rect(0, 1e20, 10, 1e20 + 4e4), 1.0), ValueError);
}

TEST(LaserFillHatch, AngleThatIsNoNumberIsRefused) {
    for (double angle : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_THROW(generate_laser_fill_paths(rect(0, 0, 10, 4), 1.0, angle), ValueError) << angle;
}

// ---- tab gaps ------------------------------------------------------------------------

namespace {

/// A 100 mm square from (0, 0) counter-clockwise with tabs every 150 mm, 10 long:
/// one stretch on the right side at y 45..55, one around the corner (0, 100).
const Geometry& square_100() {
    static const Geometry g = rect(0, 0, 100, 100);
    return g;
}
constexpr TabDefinition TABS{150, 10};

}  // namespace

TEST(LaserFillTabs, SegmentsLoseThePartsInsideTheZones) {
    const Segments in = {
        {{90, 50}, {110, 50}},     // crosses the zone x 99..101 in its middle
        {{99.5, 47}, {100.5, 47}}, // lies inside the zone
        {{10, 50}, {20, 50}},      // far from every zone
        {{50, 52}, {100, 52}},     // ends on the outline inside the stretch
    };
    expect_segments_near(LaserGCodeGenerator::_apply_tabs_to_fill_segments(square_100(), in, TABS),
                         {{{90, 50}, {99, 50}}, {{101, 50}, {110, 50}}, {{10, 50}, {20, 50}}, {{50, 52}, {99, 52}}});
}

TEST(LaserFillTabs, NoZoneMeansTheSegmentsComeBackUnchanged) {
    const Segments in = {{{0, 50}, {100, 50}}, {{100, 60}, {0, 60}}};
    // An interval as long as the outline places no tab.
    EXPECT_EQ(LaserGCodeGenerator::_apply_tabs_to_fill_segments(square_100(), in, {400, 10}), in);
    // A line has neither an exterior nor parts.
    EXPECT_EQ(LaserGCodeGenerator::_apply_tabs_to_fill_segments(Geometry::from_wkt("LINESTRING (0 0, 100 0)"), in,
                                                                TABS),
              in);
    EXPECT_TRUE(LaserGCodeGenerator::_apply_tabs_to_fill_segments(square_100(), {}, TABS).empty());
}

TEST(LaserFillTabs, OnlyTheFirstLargestPartsOutlineGetsGaps) {
    const Geometry two = Geometry::multi_polygon({rect(0, 0, 100, 100), rect(200, 0, 300, 100)});
    const Segments in = {{{90, 50}, {110, 50}}, {{290, 50}, {310, 50}}};
    expect_segments_near(LaserGCodeGenerator::_apply_tabs_to_fill_segments(two, in, TABS),
                         {{{90, 50}, {99, 50}}, {{101, 50}, {110, 50}}, {{290, 50}, {310, 50}}});
    // A larger second part takes the gaps instead.
    const Geometry larger = Geometry::multi_polygon({rect(0, 0, 100, 100), rect(200, 0, 300, 200)});
    const auto clipped = LaserGCodeGenerator::_apply_tabs_to_fill_segments(larger, in, TABS);
    EXPECT_EQ(clipped.front(), in.front());
}

TEST(LaserFillTabs, HolesGetNoGaps) {
    const Geometry holed = Geometry::polygon({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}},
                                             {{{40, 40}, {60, 40}, {60, 60}, {40, 60}, {40, 40}}});
    const Segments in = {{{30, 50}, {45, 50}}, {{55, 45}, {70, 45}}};
    expect_segments_near(LaserGCodeGenerator::_apply_tabs_to_fill_segments(holed, in, TABS), in);
}
