// The tool-switching region helpers and strategy.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pocket_regions_test_support.h"
#include "toolpaths/pocket/tool_switching.h"
#include "utils/errors.h"

namespace ormavex::tool_switching {
namespace {

using pocket::testing::ipath;
using pocket::testing::LogCapture;

/// Counter-clockwise rectangle with the module's own conversion.
ClipperPath rect(double x0, double y0, double x1, double y1) {
    // Corners run counter-clockwise, so the signed area is positive and the ring counts as an
    // outer one. The conversion thins close points, so sides must be longer than 0.1 mm for all
    // four corners to survive.
    return coords_to_clipper_path({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}
// Reversing the point order flips the sign of the area, which turns an outer rectangle into a hole
// without moving a corner.
ClipperPath reversed(ClipperPath p) { return ClipperPath(p.rbegin(), p.rend()); }

Geometry square_geometry(double x0, double y0, double side) {
    return Geometry::box(x0, y0, x0 + side, y0 + side);
}

// ---------------------------------------------------------------- conversions

struct SwitchingCoordsCase {
    // Printed when a case fails. The names hold spaces and dots, which gtest does not accept in a
    // parameter name, so the suite labels its cases by index instead.
    const char* name;
    Ring coords;
    ClipperPath expected;
};

class SwitchingCoordsToPath : public ::testing::TestWithParam<SwitchingCoordsCase> {};

// Compares integer points exactly, so a change in rounding, in the starting point or in the
// handling of the closing point fails a case.
TEST_P(SwitchingCoordsToPath, ThinsAtATenthOfAMillimetre) {
    EXPECT_EQ(coords_to_clipper_path(GetParam().coords), GetParam().expected) << GetParam().name;
}

// Expected points are in millionths of a millimetre: 0.11 mm becomes 110000. The truncation case
// turns -1.5 and 2.9999999 units into -1 and 2, where rounding would give -2 and 3. When a single
// point survives the thinning, the result is an empty path, not a path of one point.
INSTANTIATE_TEST_SUITE_P(
    Table, SwitchingCoordsToPath,
    ::testing::Values(
        SwitchingCoordsCase{"closed square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                            ipath({{0, 0}, {10000000, 0}, {10000000, 10000000}, {0, 10000000}})},
        SwitchingCoordsCase{"point exactly 0.1 away dropped", {{0, 0}, {0.1, 0}, {1, 0}, {1, 1}},
                            ipath({{0, 0}, {1000000, 0}, {1000000, 1000000}})},
        SwitchingCoordsCase{"point 0.11 away kept", {{0, 0}, {0.11, 0}, {1, 0}, {1, 1}},
                            ipath({{0, 0}, {110000, 0}, {1000000, 0}, {1000000, 1000000}})},
        SwitchingCoordsCase{"all within 0.1 of the first", {{0, 0}, {0.05, 0}, {0.05, 0.05}, {0, 0.09}}, {}},
        SwitchingCoordsCase{"truncation", {{-1.5e-6, 2.9999999e-6}, {1, 0}, {1, 1}},
                            ipath({{-1, 2}, {1000000, 0}, {1000000, 1000000}})},
        SwitchingCoordsCase{"open triangle", {{0, 0}, {1, 0}, {0, 1}}, ipath({{0, 0}, {1000000, 0}, {0, 1000000}})},
        SwitchingCoordsCase{"one point after the closing one goes", {{0, 0}, {0, 0}}, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ToolSwitchingConversion, SharedPathOperationsBehaveAsThePocketOnes) {
    // An open path comes back closed, with its first point repeated at the end, unless the second
    // argument is false. A path that is already closed gets no further point, hence four points
    // below and not five.
    EXPECT_EQ(clipper_path_to_coords(ipath({{0, 0}, {1000000, 0}, {0, 1000000}})),
              (Ring{{0, 0}, {1, 0}, {0, 1}, {0, 0}}));
    EXPECT_EQ(clipper_path_to_coords(ipath({{0, 0}, {1000000, 0}, {0, 1000000}}), false).size(), 3u);
    EXPECT_EQ(clipper_path_to_coords(ipath({{0, 0}, {1000000, 0}, {0, 1000000}, {0, 0}})).size(), 4u);
    // Areas are added without their sign: 100 for the outer square plus 4 for the reversed one. A
    // net area would be 96.
    EXPECT_DOUBLE_EQ(compute_paths_area({rect(0, 0, 10, 10), reversed(rect(4, 4, 6, 6))}), 104.0);
    const ClipperPaths subject = {rect(0, 0, 10, 10)};
    // With nothing to subtract, the subject must come back point for point, including its starting
    // corner, since the comparison is on the raw paths.
    EXPECT_EQ(clipper_difference(subject, {}), subject);
    EXPECT_TRUE(clipper_difference({}, subject).empty());
}

TEST(ToolSwitchingConversion, GeometryToPaths) {
    // A null geometry, an empty polygon and a line all yield an empty list. Inside a collection
    // the line is skipped in the same way and the polygon next to it still gives its path.
    EXPECT_TRUE(geometry_to_clipper_paths(Geometry()).empty());
    EXPECT_TRUE(geometry_to_clipper_paths(Geometry::empty(GeometryType::Polygon)).empty());
    EXPECT_TRUE(geometry_to_clipper_paths(Geometry::line_string({{0, 0}, {4, 4}})).empty());
    std::vector<Geometry> parts;
    parts.push_back(square_geometry(0, 0, 5));
    parts.push_back(Geometry::line_string({{0, 0}, {4, 4}}));
    EXPECT_EQ(geometry_to_clipper_paths(Geometry::collection(std::move(parts))).size(), 1u);
    // smaller than the thinning distance: one empty path, not an empty list
    const ClipperPaths tiny = geometry_to_clipper_paths(square_geometry(0, 0, 0.05));
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_TRUE(tiny[0].empty());
}

TEST(ToolSwitchingConversion, PathsToRegionDropsTinyRings) {
    EXPECT_TRUE(clipper_paths_to_geometry({}).is_null());
    // Two points enclose no area, so no ring is formed and the result is null, just as for an
    // empty list.
    EXPECT_TRUE(clipper_paths_to_geometry({ipath({{0, 0}, {5, 5}})}).is_null());
    // 0.009 x 0.1 mm = 0.0009 mm² is dropped; 0.01 x 0.1 mm = 0.001 mm² is kept
    const ClipperPath small = ipath({{0, 0}, {9000, 0}, {9000, 100000}, {0, 100000}});
    // 10000 by 100000 units lies exactly on the limit, which pins the comparison as inclusive.
    const ClipperPath enough = ipath({{0, 0}, {10000, 0}, {10000, 100000}, {0, 100000}});
    EXPECT_TRUE(clipper_paths_to_geometry({small}).is_null());
    const Geometry kept = clipper_paths_to_geometry({enough});
    ASSERT_FALSE(kept.is_null());
    EXPECT_NEAR(kept.area(), 0.001, 1e-12);
}

TEST(ToolSwitchingConversion, RingsAreClassifiedBySignNotContainment) {
    // outer, hole inside it, and a second outer inside the hole: the inner outer is lost
    const Geometry nested = clipper_paths_to_geometry({rect(0, 0, 30, 30), reversed(rect(5, 5, 25, 25)),
                                                      rect(10, 10, 20, 20)});
    ASSERT_FALSE(nested.is_null());
    // The holes are cut from the merged outer rings, so the 10 mm square inside the hole
    // disappears with it. Nesting by containment would give 600 instead of 500.
    EXPECT_NEAR(nested.area(), 900 - 400, 1e-9);

    // only holes: the first, reversed, becomes the outer ring; a disjoint second hole adds nothing
    const Geometry holes_only = clipper_paths_to_geometry({reversed(rect(0, 0, 10, 10)), reversed(rect(50, 0, 60, 10))});
    ASSERT_FALSE(holes_only.is_null());
    EXPECT_NEAR(holes_only.area(), 100, 1e-9);
    EXPECT_EQ(holes_only.type(), GeometryType::Polygon);

    // holes covering every outer ring leave an empty region, not none
    const Geometry covered = clipper_paths_to_geometry({rect(2, 2, 8, 8), reversed(rect(0, 0, 10, 10))});
    // Null and empty are different results here: null means no usable ring was found, empty means
    // that rings were found but nothing was left. Callers have to handle both.
    ASSERT_FALSE(covered.is_null());
    EXPECT_TRUE(covered.is_empty());

    const Geometry two = clipper_paths_to_geometry({rect(0, 0, 10, 10), rect(20, 0, 30, 10)});
    EXPECT_EQ(two.type(), GeometryType::MultiPolygon);
}

// ---------------------------------------------------------------- offsets

TEST(ToolSwitchingOffset, InsetsAndTheirFailures) {
    // Has to exist before the first offset call, because lines are recorded just while it lives.
    // By default it listens to both module loggers, which lets the end of the test check that the
    // pocket module stays silent.
    LogCapture log;
    EXPECT_TRUE(clipper_offset({}, 1.0).empty());
    const ClipperPaths square = {rect(0, 0, 10, 10)};
    // An inset of 1 mm on each side leaves 8 x 8 mm. An inset of 6 mm exceeds the half width of 5
    // mm, so the square vanishes: an empty list from the path function, null from the region
    // function. That is a normal outcome and logs nothing.
    EXPECT_DOUBLE_EQ(compute_paths_area(clipper_offset(square, -1.0)), 64.0);
    EXPECT_TRUE(clipper_offset(square, -6.0).empty());
    EXPECT_TRUE(robust_offset_clipper(square_geometry(0, 0, 10), -6.0).is_null());
    EXPECT_TRUE(log.lines().empty());

    // coordinates at the edge of the engine's range make the offset fail: logged here,
    // silent in the pocket module, the empty list in both
    const long long edge = ClipperLib::hiRange - 10;
    // The rightmost points sit 10 units below the engine's limit, while growing by 1 mm needs
    // 1000000 units, so the result cannot be represented.
    const ClipperPaths huge = {ipath({{edge - 1000000, 0}, {edge, 0}, {edge, 1000000}})};
    EXPECT_TRUE(clipper_offset(huge, 1.0).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].logger, "toolpaths.tool_switching");
    EXPECT_EQ(log.lines()[0].level, LogLevel::DEBUG);
    // Checks the prefix alone, as the rest of the message is the engine's own text.
    EXPECT_EQ(log.lines()[0].message.rfind("Clipper offset failed: ", 0), 0u);
    // Without this the line logged above would still be there and the check on the pocket module
    // would fail.
    log.clear();
    EXPECT_TRUE(pocket::clipper_offset(huge, 1.0).empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(ToolSwitchingOffset, CleaningUsesTwoMicrons) {
    const ClipperPath bumped = coords_to_clipper_path({{0, 0}, {5, 0.0015}, {10, 0}, {10, 10}, {0, 10}});
    // Shows that the conversion itself keeps the bump, so the drop to four points below comes from
    // the cleaning. The bump of 0.0015 mm lies between the tolerances of the two modules and so
    // tells them apart.
    ASSERT_EQ(bumped.size(), 5u);
    EXPECT_EQ(clipper_clean({bumped})[0].size(), 4u);
    EXPECT_EQ(clipper_simplify({bumped})[0].size(), 4u);
    EXPECT_EQ(pocket::clipper_clean({bumped})[0].size(), 5u);  // beyond the pocket module's 0.001 mm
    EXPECT_TRUE(clipper_clean({}).empty());
}

TEST(ToolSwitchingOffset, RegionOffsetIgnoresResolution) {
    const Geometry square = square_geometry(0, 0, 10);
    const Geometry grown = robust_offset_clipper(square, 1.0);
    ASSERT_FALSE(grown.is_null());
    // The grown square is 100 plus four side strips of 10 plus four quarter discs of radius 1,
    // together a full disc. Square corners would give 144, well outside the tolerance, which is
    // there for arcs made of short segments.
    EXPECT_NEAR(grown.area(), 140 + std::numbers::pi, 0.05);
    EXPECT_TRUE(robust_offset(square, 1.0, 4).equals_exact(grown));
    EXPECT_TRUE(robust_offset(square, 1.0).equals_exact(grown));
    EXPECT_TRUE(robust_offset_clipper(Geometry(), 1.0).is_null());
}

TEST(ToolSwitchingOffset, CleanGeometryRepairsByZeroBuffer) {
    EXPECT_TRUE(clean_geometry(Geometry()).is_null());
    // The two diagonals cross at (5, 5), which makes the ring invalid. The test asks for a valid
    // result and leaves open how much of the area survives.
    const Geometry bowtie = Geometry::polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}});
    EXPECT_FALSE(bowtie.is_valid());
    const Geometry repaired = clean_geometry(bowtie);
    EXPECT_TRUE(repaired.is_valid());
}

// ---------------------------------------------------------------- strategy

TEST(ToolSwitchingStrategyRecord, FactoryDefaults) {
    // The arguments are diameters, so the radii are half of them. The default stepover is 0.4 of
    // each diameter, and the effective rough radius is the rough radius less epsilon: 3 - 0.05 =
    // 2.95.
    const ToolSwitchingStrategy s = create_tool_switching_strategy(6.0, 3.0);
    EXPECT_DOUBLE_EQ(s.rough_radius, 3.0);
    EXPECT_DOUBLE_EQ(s.finish_radius, 1.5);
    EXPECT_DOUBLE_EQ(s.rough_stepover, 2.4);
    EXPECT_DOUBLE_EQ(s.finish_stepover, 1.2);
    EXPECT_DOUBLE_EQ(s.effective_rough_radius, 2.95);
    EXPECT_DOUBLE_EQ(s.epsilon, 0.05);
    const ToolSwitchingStrategy t = create_tool_switching_strategy(8.0, 2.0, 0.5, 0.1);
    EXPECT_DOUBLE_EQ(t.rough_stepover, 4.0);
    EXPECT_DOUBLE_EQ(t.finish_stepover, 1.0);
    EXPECT_DOUBLE_EQ(t.effective_rough_radius, 3.9);
}

// Null and empty regions are treated alike: both areas come back null, so a caller can test for a
// missing result in one way.
TEST(ToolSwitchingStrategyAreas, MissingRegion) {
    const ToolSwitchingStrategy s(6, 3);
    EXPECT_TRUE(s.compute_rough_machinable_area(Geometry()).is_null());
    EXPECT_TRUE(s.compute_rest_area(Geometry()).is_null());
    EXPECT_TRUE(s.compute_rough_machinable_area(Geometry::empty(GeometryType::Polygon)).is_null());
    EXPECT_TRUE(s.compute_rest_area(Geometry::empty(GeometryType::Polygon)).is_null());
    EXPECT_TRUE(s.generate_pocket_rings(Geometry(), 3, 2.4).empty());
}

TEST(ToolSwitchingStrategyAreas, SquareOpeningAndCornerRest) {
    const ToolSwitchingStrategy s(6, 3);
    const Geometry square = square_geometry(0, 0, 20);
    // Opening a square with a disc of radius r rounds its corners, and each loses r² - πr²/4. For
    // r = 2.95 that is about 1.87 mm², so roughly 392.5 of the 400 mm² can be machined by the
    // rough tool.
    const double corner = (1 - std::numbers::pi / 4) * 2.95 * 2.95;
    const Geometry rough = s.compute_rough_machinable_area(square);
    ASSERT_FALSE(rough.is_null());
    EXPECT_NEAR(rough.area(), 400 - 4 * corner, 0.1);

    const Geometry rest = s.compute_rest_area(square);
    ASSERT_FALSE(rest.is_null());
    EXPECT_EQ(rest.type(), GeometryType::MultiPolygon);
    EXPECT_EQ(rest.num_geometries(), 4);
    // the second opening by 0.45 mm trims the corner tips: what stays of each corner
    // is about the disc of radius 0.506 that fits between the walls and the arc
    const double inscribed = 2.95 * (std::numbers::sqrt2 - 1) / (std::numbers::sqrt2 + 1);
    EXPECT_LT(rest.area(), 4 * corner);
    EXPECT_GT(rest.area(), 4 * std::numbers::pi * inscribed * inscribed);
    for (const auto& part : rest.parts()) EXPECT_GT(part.area(), 1.5 * 1.5 * 0.1);
}

TEST(ToolSwitchingStrategyAreas, NarrowRegionIsAllRest) {
    const ToolSwitchingStrategy s(6, 3);
    // The strip is 5 mm wide, less than twice 2.95 mm, so the erosion leaves nothing. The rest is
    // then the input region itself, unchanged down to its vertices.
    const Geometry strip = Geometry::box(0, 0, 40, 5);
    EXPECT_TRUE(s.compute_rough_machinable_area(strip).is_null());
    const Geometry rest = s.compute_rest_area(strip);
    ASSERT_FALSE(rest.is_null());
    EXPECT_TRUE(rest.equals_exact(strip));
}

TEST(ToolSwitchingStrategyAreas, TinyErosionGivesNoRoughAreaButStillARest) {
    const ToolSwitchingStrategy s(6, 3);
    // eroded by 2.95 the 5.98 mm square keeps 0.08 x 0.08 mm (0.0064 mm² < 0.01)
    const Geometry square = square_geometry(0, 0, 5.98);
    EXPECT_TRUE(s.compute_rough_machinable_area(square).is_null());
    // A null rough area does not by itself make the whole region rest: the minimum area applies to
    // the rough result, while the rest still subtracts the opened square and leaves its corners.
    const Geometry rest = s.compute_rest_area(square);
    ASSERT_FALSE(rest.is_null());
    EXPECT_EQ(rest.num_geometries(), 4);
    // the same four corners as any square the rough tool opens
    EXPECT_NEAR(rest.area(), s.compute_rest_area(square_geometry(0, 0, 20)).area(), 0.05);
}

TEST(ToolSwitchingStrategyAreas, SliversThinnerThanTheFinishOpeningVanish) {
    // finish radius 10: the opening by 3 mm removes the corner pieces entirely
    const ToolSwitchingStrategy s(6, 20);
    // The largest disc that fits a corner piece has a radius of about 0.5 mm, far below 3 mm. With
    // no piece left the result is null, not an empty geometry.
    EXPECT_TRUE(s.compute_rest_area(square_geometry(0, 0, 20)).is_null());
}

TEST(ToolSwitchingPocketRings, NestedInsetsOutermostFirst) {
    const ToolSwitchingStrategy s(6, 3);
    const Geometry square = square_geometry(0, 0, 20);
    const Rings rings = s.generate_pocket_rings(square, 3.0, 2.4);
    ASSERT_EQ(rings.size(), 3u);
    // Each level adds the stepover to the first inset, which is the tool radius. A fourth would
    // need 10.2 mm, more than the half width of 10 mm, so generation ends after three.
    const double insets[] = {3.0, 5.4, 7.8};
    for (int i = 0; i < 3; ++i) {
        double min_x = 1e9, max_x = -1e9;
        for (const auto& p : rings[i]) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
        }
        EXPECT_NEAR(min_x, insets[i], 1e-3) << i;
        EXPECT_NEAR(max_x, 20 - insets[i], 1e-3) << i;
        EXPECT_EQ(rings[i].front(), rings[i].back());
    }
    // the rings depend on nothing but the region, radius and stepover
    EXPECT_EQ(ToolSwitchingStrategy(2, 1, 0.9, 0.3).generate_pocket_rings(square, 3.0, 2.4), rings);
}

TEST(ToolSwitchingPocketRings, HolesBecomeRingsAndMinimumAreaIsInclusive) {
    const ToolSwitchingStrategy s(6, 3);
    const Geometry frame = Geometry::polygon({{0, 0}, {40, 0}, {40, 40}, {0, 40}}, {{{15, 15}, {15, 25}, {25, 25}, {25, 15}}});
    // The band between outer edge and hole is 15 mm wide. Insets of 3 and 6 mm leave 9 and 3 mm of
    // it, while 9 mm from both sides closes it.
    EXPECT_EQ(s.generate_pocket_rings(frame, 3.0, 3.0).size(), 4u);  // two levels of outer and hole

    // tool radius 1 and stepover 1: minimum area 0.1 mm²; a 2.1 x 3 rectangle insets to
    // 0.1 x 1 exactly, which is kept; a 2.09 wide one is not
    EXPECT_EQ(s.generate_pocket_rings(Geometry::box(0, 0, 2.1, 3), 1.0, 1.0).size(), 1u);
    EXPECT_TRUE(s.generate_pocket_rings(Geometry::box(0, 0, 2.09, 3), 1.0, 1.0).empty());

    // radius 3 and stepover 2.4: minimum 0.72 mm²; a first inset of 0.5 x 1.4 (0.70)
    // ends the generation, one of 0.5 x 1.5 (0.75) gives its ring
    EXPECT_TRUE(s.generate_pocket_rings(Geometry::box(0, 0, 6.5, 7.4), 3.0, 2.4).empty());
    EXPECT_EQ(s.generate_pocket_rings(Geometry::box(0, 0, 6.5, 7.5), 3.0, 2.4).size(), 1u);
}

TEST(ToolSwitchingPocketRings, DeepRegionsAreClearedToTheCentre) {
    const ToolSwitchingStrategy s(3, 1);
    // 1.5 + 1.2 k reaches the centre of a 1300 mm square after about 540 levels
    const Rings rings = s.generate_pocket_rings(square_geometry(0, 0, 1300), 1.5, 1.2);
    // (650 - 1.5) / 1.2 is about 540.4, so the last level has k = 540 and an inset of 649.5 mm. A
    // fixed limit on the number of levels below that would leave the middle uncut and fail here.
    EXPECT_GE(rings.size(), 540u);
    double min_x = 1e9;
    // Rings are ordered from the outside in, so the last one is the innermost, and its left edge
    // must be within 1.3 mm of the centre.
    for (const auto& p : rings.back()) min_x = std::min(min_x, p.x);
    EXPECT_GT(min_x, 650 - 1.3);
}

TEST(ToolSwitchingPocketRings, NonPositiveStepoverIsAValueError) {
    const ToolSwitchingStrategy s(6, 3);
    // With a stepover of zero the inset would never advance, and with a negative one it would move
    // outward, so neither could reach the end of the region. NaN needs its own case because every
    // ordered comparison with it is false, and a plain test for <= 0 would let it through.
    EXPECT_THROW(s.generate_pocket_rings(square_geometry(0, 0, 20), 3.0, 0.0), ValueError);
    EXPECT_THROW(s.generate_pocket_rings(square_geometry(0, 0, 20), 3.0, -1.0), ValueError);
    EXPECT_THROW(s.generate_pocket_rings(square_geometry(0, 0, 20), 3.0, NAN), ValueError);
}

}  // namespace
}  // namespace ormavex::tool_switching
