/*
 * Checks V-carving of flat shapes from parameter checks to finished tool paths. The constructor of
 * VectorVCarvingToolpath refuses bad input in a fixed order; accepted input becomes a series of
 * depths, and at a depth the shape is shrunk by half the bit's cutting width there. The outlines
 * of the shrunken shapes, then corner passes on the floor, form the finishing path, and roughing
 * pockets the shape left at the target depth. Ring sizes follow from half width = tip / 2 + depth
 * x tan(angle / 2).
 */
#include "toolpaths/carving/vector_v_carving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "carving_test_support.h"
#include "toolpaths/pocket/pocket.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

CoordList square_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Arguments are positional and not in the struct's field order: target depth comes first, the flat
// tool's diameter seventh. With the defaults the bit cuts 0.1 + 2 x 1 x tan 45 = 2.1 mm wide at
// the target and can reach (6 - 0.1) / 2 = 2.95 mm, so a deeper target needs a larger
// max_diameter.
VectorVCarveParams make_params(double target_depth = 1.0, double depth_per_pass = 1.0, double v_bit_stepover = 5.0,
                               double angle = 90.0, double max_diameter = 6.0, double tip = 0.1,
                               double flat = 3.0, double stepover_ratio = 0.4) {
    return VectorVCarveParams{.flat_tool_diameter = flat,
                              .v_bit_angle = angle,
                              .v_bit_max_diameter = max_diameter,
                              .target_depth = target_depth,
                              .depth_per_pass = depth_per_pass,
                              .stepover_ratio = stepover_ratio,
                              .v_bit_stepover = v_bit_stepover,
                              .tip_diameter = tip};
}

using carving_test::value_error_text;

// ---- reach check -------------------------------------------------------------------

struct ReachCase {
    double angle, tip, max_diameter, depth;
    const char* message;  // nullptr: passes
};

TEST(VBitReachCheck, FirstFailingCheckDecidesTheText) {
    // The limit has a small tolerance: depth 2.9500005 needs 6.000001 mm and passes, while
    // 2.950002 needs 6.000004 mm and fails, although the message rounds that width to 6.000. A tip
    // as wide as the bit is accepted.
    const std::vector<ReachCase> cases = {
        {0.0, 0.1, 6.0, 1.0, "V-bit included angle must be between 0 and 180 degrees"},
        {180.0, 0.1, 6.0, 1.0, "V-bit included angle must be between 0 and 180 degrees"},
        {-10.0, -1.0, 6.0, -1.0, "V-bit included angle must be between 0 and 180 degrees"},
        {179.9, 0.1, 6.0, 1e-6, nullptr},
        {90.0, 0.0, 6.0, 1.0, "V-bit tip diameter must be positive and not exceed its nominal diameter"},
        {90.0, 6.5, 6.0, 1.0, "V-bit tip diameter must be positive and not exceed its nominal diameter"},
        {90.0, 6.0, 6.0, 1e-7, nullptr},
        {90.0, 0.1, 6.0, 0.0, "V-carve target depth must be greater than zero"},
        {90.0, 0.1, 6.0, -2.0, "V-carve target depth must be greater than zero"},
        {90.0, 0.1, 6.0, 5.0,
         "V-bit cannot reach depth 5.000mm: requires 10.100mm cutting width, but nominal diameter is 6.000mm "
         "(maximum safe depth 2.950mm)"},
        {90.0, 0.1, 6.0, 2.95, nullptr},
        {90.0, 0.1, 6.0, 2.9500005, nullptr},
        {90.0, 0.1, 6.0, 2.950002,
         "V-bit cannot reach depth 2.950mm: requires 6.000mm cutting width, but nominal diameter is 6.000mm "
         "(maximum safe depth 2.950mm)"},
        {60.0, 0.1, 3.175, 3.0,
         "V-bit cannot reach depth 3.000mm: requires 3.564mm cutting width, but nominal diameter is 3.175mm "
         "(maximum safe depth 2.663mm)"},
        // Values that are not numbers fail the check they reach instead of slipping through.
        {std::nan(""), 0.1, 6.0, 1.0, "V-bit included angle must be between 0 and 180 degrees"},
        {90.0, std::nan(""), 6.0, 1.0, "V-bit tip diameter must be positive and not exceed its nominal diameter"},
        {90.0, 0.1, 6.0, std::nan(""), "V-carve target depth must be greater than zero"},
    };
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle) + " " + std::to_string(c.tip) + " " + std::to_string(c.depth));
        const std::string got = value_error_text([&] { validate_v_bit_depth(c.angle, c.tip, c.max_diameter, c.depth); });
        EXPECT_EQ(got, c.message ? c.message : "<no ValueError>");
    }
}

// ---- construction ------------------------------------------------------------------

TEST(VectorVCarvingConstruction, RejectsShapesWithoutArea) {
    const std::vector<Geometry> empties = {
        Geometry(), Geometry::empty(GeometryType::Polygon),
        Geometry::line_string({{0, 0}, {10, 0}}), Geometry::point(1, 1)};
    for (const Geometry& g : empties) {
        // Even with every parameter wrong, the geometry is checked first.
        EXPECT_EQ(value_error_text([&] { VectorVCarvingToolpath(g, make_params(-1, -1, -1, 0, 0, 0, 0)); }),
                  "V-carve geometry is empty");
    }
}

// Depth, depth per pass and stepover are checked before the bit's angle: the third row has depth 0
// and angle 0 and reports the depth. A zero target therefore gets this combined text, not the one
// validate_v_bit_depth gives.
TEST(VectorVCarvingConstruction, ChecksRunInOrder) {
    const Geometry square = Geometry::polygon(square_ring(0, 0, 10, 10));
    struct Case {
        VectorVCarveParams params;
        const char* message;
    };
    const std::vector<Case> cases = {
        {make_params(1, 1, 5, 90, 6, 0.1, 0.0), "Tool diameters must be greater than zero"},
        {make_params(1, 1, 5, 90, 0.0, 0.1, 3.0), "Tool diameters must be greater than zero"},
        {make_params(0.0, 1, 5, 0.0), "V-carve depth, depth-per-pass and V-bit stepover must be greater than zero"},
        {make_params(1, 0.0, 5), "V-carve depth, depth-per-pass and V-bit stepover must be greater than zero"},
        {make_params(1, 1, 0.0), "V-carve depth, depth-per-pass and V-bit stepover must be greater than zero"},
        {make_params(1, 1, 5, 180.0), "V-bit included angle must be between 0 and 180 degrees"},
        {make_params(1, 1, 5, 90, 6, 7.0), "V-bit tip diameter must be positive and not exceed its nominal diameter"},
        {make_params(5.0, 1, 5),
         "V-bit cannot reach depth 5.000mm: requires 10.100mm cutting width, but nominal diameter is 6.000mm "
         "(maximum safe depth 2.950mm)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_error_text([&] { VectorVCarvingToolpath(square, c.params); }), c.message);
    }
    // A stepover ratio of 0 is left to the pocket toolpath.
    EXPECT_NO_THROW(VectorVCarvingToolpath(square, make_params(1, 1, 5, 90, 6, 0.1, 3.0, 0.0)));
}

TEST(VectorVCarvingConstruction, KeepsParamsBuildsBitAndDefaultSettings) {
    const VectorVCarveParams p = make_params(1.0, 0.5, 2.0, 60.0, 6.0, 0.2);
    VectorVCarvingToolpath tp(Geometry::polygon(square_ring(0, 0, 10, 10)), p);
    EXPECT_EQ(tp.params, p);
    EXPECT_DOUBLE_EQ(tp.v_bit.angle.value(), 60.0);
    EXPECT_DOUBLE_EQ(tp.v_bit.tip_diameter, 0.2);
    EXPECT_DOUBLE_EQ(tp.v_bit.max_diameter, 6.0);
    ASSERT_TRUE(tp.settings);
    EXPECT_EQ(*tp.settings, GCodeSettings());
    auto mine = std::make_shared<GCodeSettings>();
    mine->feed_rate = 1234;
    VectorVCarvingToolpath with(Geometry::polygon(square_ring(0, 0, 10, 10)), p, mine);
    // Comparing shared pointers compares addresses, so this holds when the toolpath keeps the
    // caller's object and not a copy of it.
    EXPECT_EQ(with.settings, mine);
}

TEST(VectorVCarvingConstruction, RepairsASelfCrossingOutline) {
    // A bow tie: invalid as given, two triangles once repaired.
    const Geometry bow = Geometry::polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}});
    // Guards the premise, since a valid outline would prove nothing. The lobes wind in opposite
    // directions, so their signed areas cancel (-100 + 100 = 0) until the repair separates them.
    ASSERT_FALSE(bow.is_valid());
    VectorVCarvingToolpath tp(bow, make_params());
    EXPECT_TRUE(tp.geometry.is_valid());
    EXPECT_GT(tp.geometry.area(), 0.0);
}

TEST(VectorVCarveParams, DefaultTipAndValueEquality) {
    const VectorVCarveParams a{.flat_tool_diameter = 3, .v_bit_angle = 90, .v_bit_max_diameter = 6,
                               .target_depth = 1, .depth_per_pass = 1, .stepover_ratio = 0.4,
                               .v_bit_stepover = 1};
    EXPECT_DOUBLE_EQ(a.tip_diameter, 0.1);
    VectorVCarveParams b = a;
    EXPECT_EQ(a, b);
    // The two sets differ in the tip alone, 0.1 against 0.2, so equality has to include that
    // field.
    EXPECT_NE(a, make_params(1, 1, 1, 90, 6, 0.2, 3, 0.4));
}

// ---- depths ------------------------------------------------------------------------

TEST(VectorVCarvingDepths, RunningSumsEndExactlyAtTheTarget) {
    const Geometry big = Geometry::polygon(square_ring(0, 0, 100, 100));
    struct Case {
        double angle, stepover, per_pass, target;
        std::vector<double> depths;
    };
    // A step is the smaller of depth_per_pass and stepover / tan(angle / 2), the depth over which
    // the cut grows by one stepover on either side. At 60 degrees with stepover 0.2 that is 0.346,
    // below the pass of 1.0, so the depths run 0.346, 0.693 and then 1.0, since a third full step
    // to 1.039 would overshoot.
    const double inc60 = 0.2 / std::tan(30.0 * (M_PI / 180.0));
    // A target that is a whole number of steps must not add a second final layer: 2.0 gives two
    // depths. In the last row 0.1 + 0.1 + 0.1 comes out just above 0.3, so the end value has to be
    // the target and not the sum.
    const std::vector<Case> cases = {
        {90, 2.0, 1.0, 2.5, {1.0, 2.0, 2.5}},
        {90, 2.0, 1.0, 2.0, {1.0, 2.0}},
        {90, 2.0, 1.0, 0.5, {0.5}},
        {90, 0.5, 1.0, 2.0, {0.5, 1.0, 1.5, 2.0}},
        {60, 0.2, 1.0, 1.0, {inc60, inc60 + inc60, 1.0}},
        {90, 1.0, 0.1, 0.3, {0.1, 0.2, 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        VectorVCarvingToolpath tp(big, make_params(c.target, c.per_pass, c.stepover, c.angle, 20.0));
        const std::vector<double> got = tp._depths();
        ASSERT_EQ(got.size(), c.depths.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.depths[i], 1e-12);
        EXPECT_EQ(got.back(), c.target);  // exactly, not a running sum
    }
}

TEST(VectorVCarvingDepths, RefusesAStepTooSmallToFinish) {
    const Geometry big = Geometry::polygon(square_ring(0, 0, 100, 100));
    // Depth 2.0 in steps of 1e-6 would take two million layers. The constructor accepts such
    // parameters, and the refusal comes when the depths are computed.
    VectorVCarvingToolpath tp(big, make_params(2.0, 1e-6, 5.0, 90, 20.0));
    EXPECT_THROW(tp._depths(), ValueError);
}

// ---- rings -------------------------------------------------------------------------

TEST(VectorVCarvingRings, ExteriorThenHolesMembersInOrder) {
    EXPECT_TRUE(VectorVCarvingToolpath::_rings(Geometry()).empty());
    EXPECT_TRUE(VectorVCarvingToolpath::_rings(Geometry::empty(GeometryType::Polygon)).empty());
    EXPECT_TRUE(VectorVCarvingToolpath::_rings(Geometry::line_string({{0, 0}, {1, 1}})).empty());

    const Geometry o = Geometry::polygon(square_ring(0, 0, 10, 10), {square_ring(3, 3, 7, 7)});
    const Geometry other = Geometry::polygon(square_ring(20, 0, 25, 5));
    // Collections are walked depth first in member order, and a polygon gives its exterior before
    // its holes. The point is passed over, and the polygon that appears twice gives two rings, so
    // duplicates are kept: 2 + 1 + 0 + 1 = 4.
    const Geometry nested = Geometry::collection(
        {Geometry::multi_polygon({o, other}), Geometry::point(1, 2), Geometry::collection({other})});
    const std::vector<CoordList> rings = VectorVCarvingToolpath::_rings(nested);
    ASSERT_EQ(rings.size(), 4u);
    EXPECT_EQ(rings[0], o.exterior());
    EXPECT_EQ(rings[1], o.interiors()[0]);
    EXPECT_EQ(rings[2], other.exterior());
    EXPECT_EQ(rings[3], other.exterior());
}

// ---- finishing and roughing --------------------------------------------------------

double run_extent(const PathPoints& run, bool want_x) {
    double lo = 1e300, hi = -1e300;
    for (const Point3& p : run) {
        lo = std::min(lo, want_x ? p.x : p.y);
        hi = std::max(hi, want_x ? p.x : p.y);
    }
    return hi - lo;
}

/// Every run after the first `rings` lies at `depth` in the corners of a square
/// floor [lo, hi]², within the flat tool's radius of one: the floor passes clear
/// what the round flat tool leaves in the corners.
void expect_corner_floor_passes(const std::vector<PathPoints>& runs, std::size_t rings, double depth, double lo,
                                double hi, double flat_radius) {
    ASSERT_GT(runs.size(), rings) << "no floor passes";
    std::set<int> corners;
    for (std::size_t i = rings; i < runs.size(); ++i)
        for (const Point3& p : runs[i]) {
            EXPECT_EQ(p.z, -depth);
            EXPECT_GE(std::min(p.x, p.y), lo - 1e-9);
            EXPECT_LE(std::max(p.x, p.y), hi + 1e-9);
            // Comparing with the middle picks the nearest corner: with lo 1.05 and hi 8.95 the
            // point (1.2, 8.8) is measured against (1.05, 8.95) and lies 0.21 mm away.
            const double cx = p.x < (lo + hi) / 2 ? lo : hi, cy = p.y < (lo + hi) / 2 ? lo : hi;
            EXPECT_LE(std::hypot(p.x - cx, p.y - cy), flat_radius) << p.x << ", " << p.y;
            // The corner becomes a number from 0 to 3, 1 for high x plus 2 for high y. Four
            // distinct numbers at the end mean that no corner was missed.
            corners.insert((cx == lo ? 0 : 1) + (cy == lo ? 0 : 2));
        }
    EXPECT_EQ(corners.size(), 4u);
}

TEST(VectorVCarvingFinishing, SquareGivesOneInsetRingAtTheTargetThenItsCorners) {
    VectorVCarvingToolpath tp(Geometry::polygon(square_ring(0, 0, 10, 10)), make_params());
    const PathPoints path = tp.generate_finishing_path();
    const std::vector<PathPoints> runs = split_runs(path);
    ASSERT_GE(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 5u);
    for (const Point3& p : path) {
        EXPECT_FALSE(p.is_tagged());
        if (!p.is_separator()) {
            EXPECT_EQ(p.z, -1.0);
        }
    }
    EXPECT_EQ(runs[0].front(), runs[0].back());
    EXPECT_NEAR(run_extent(runs[0], true), 7.9, 1e-9);
    EXPECT_NEAR(run_extent(runs[0], false), 7.9, 1e-9);
    // The 3 mm flat tool leaves the floor's corners; the V-bit's tip takes them.
    expect_corner_floor_passes(runs, 1, 1.0, 1.05, 8.95, 1.5);
    // A round tool of radius 1.5 leaves (1 - pi / 4) x 1.5² = 0.48 mm² in a square corner, 1.93
    // mm² in four, so the limit of 0.05 can be met only if the corner passes really clear the
    // floor.
    EXPECT_LE(tp.floor_left_standing().area(), 0.05);
    EXPECT_EQ(tp.generate_finishing_path(), path);
}

// Shrinking the shape moves the outer outline in and the hole's outline out, so extents go from 20
// to 17.9 and 15.9 but from 4 to 6.1 and 8.1. Runs are ordered by depth, then exterior before
// hole, with the floor passes after the rings.
TEST(VectorVCarvingFinishing, LetterOGivesExteriorAndHoleRunsPerDepth) {
    const Geometry o = Geometry::polygon(square_ring(0, 0, 20, 20), {square_ring(8, 8, 12, 12)});
    VectorVCarvingToolpath tp(o, make_params(2.0, 1.0, 5.0, 90.0, 10.0, 0.1));
    const PathPoints path = tp.generate_finishing_path();
    const std::vector<PathPoints> runs = split_runs(path);
    ASSERT_GE(runs.size(), 4u);
    std::size_t separators = 0;
    for (const Point3& p : path) separators += p.is_separator();
    EXPECT_EQ(separators, runs.size() - 1);
    EXPECT_FALSE(path.front().is_separator());
    EXPECT_FALSE(path.back().is_separator());
    // depth 1: offset 1.05; depth 2: offset 2.05
    EXPECT_EQ(runs[0][0].z, -1.0);
    EXPECT_NEAR(run_extent(runs[0], true), 20 - 2 * 1.05, 1e-9);
    EXPECT_NEAR(run_extent(runs[1], true), 4 + 2 * 1.05, 1e-9);
    // At depth 2 the outer outline lies at 2.05 and the hole's at 8 - 2.05 = 5.95, which leaves a
    // floor 3.9 mm wide for the 3 mm flat tool.
    EXPECT_EQ(runs[2][0].z, -2.0);
    EXPECT_NEAR(run_extent(runs[2], true), 20 - 2 * 2.05, 1e-9);
    EXPECT_NEAR(run_extent(runs[3], true), 4 + 2 * 2.05, 1e-9);
    // Round the hole the floor is wide enough for the flat tool; only the outer
    // corners get floor passes.
    expect_corner_floor_passes(runs, 4, 2.0, 2.05, 17.95, 1.5);
}

TEST(VectorVCarvingFinishing, NarrowShapeLosesTheDeepRingsAndTheRoughing) {
    // 3 mm wide strip; 90 degree bit, depth 2: offsets 1.05 and 2.05.
    VectorVCarvingToolpath tp(Geometry::polygon(square_ring(0, 0, 30, 3)), make_params(2.0, 1.0, 5.0, 90, 10.0));
    // At depth 1 a strip of 3 - 2.1 = 0.9 mm remains; depth 2 would need 4.1 mm, so that layer
    // vanishes. Roughing works from the layer at the target depth and therefore has nothing to
    // clear, even though a shallower ring exists.
    const PathPoints finishing = tp.generate_finishing_path();
    const std::vector<PathPoints> runs = split_runs(finishing);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0].z, -1.0);
    EXPECT_TRUE(tp.generate_roughing_path().empty());

    // Narrower than twice the first offset: nothing at all.
    VectorVCarvingToolpath thin(Geometry::polygon(square_ring(0, 0, 30, 2)), make_params(2.0, 1.0, 5.0, 90, 10.0));
    EXPECT_TRUE(thin.generate_finishing_path().empty());
    EXPECT_TRUE(thin.generate_roughing_path().empty());
}

TEST(VectorVCarvingRoughing, IsTheOneToolPocketOfTheDeepestRing) {
    const auto settings = std::make_shared<GCodeSettings>();
    VectorVCarvingToolpath tp(Geometry::polygon(square_ring(0, 0, 10, 10)), make_params(1.0, 0.5, 5.0, 90, 6.0, 0.1,
                                                                                         2.0, 0.5),
                              settings);
    const PathPoints rough = tp.generate_roughing_path();
    ASSERT_FALSE(rough.empty());

    PocketParams expected_params(2.0, 1.0);
    expected_params.depth_per_pass = 0.5;
    expected_params.stepover_ratio = 0.5;
    // The last V-bit ring's offset, 0.05 + 1 x tan 45 degrees.
    PocketToolpath pocket(tp.geometry.buffer(-tp.v_bit.calculate_width_at_depth(1.0) / 2.0), expected_params, settings);
    // The pocket is built by hand with the same tool, depth, pass, ratio and settings and compared
    // exactly, so roughing has to use the same offset and hand on the same parameters.
    EXPECT_EQ(rough, pocket.generate_path());

    // Every cut stays inside the 7.9 mm square of the last V-bit ring and the
    // layers go down to the target.
    double lowest = 0.0;
    for (const Point3& p : rough) {
        if (p.is_separator()) continue;
        EXPECT_FALSE(p.is_tagged());
        EXPECT_GE(p.x, 1.05 - 1e-9);
        EXPECT_LE(p.x, 8.95 + 1e-9);
        lowest = std::min(lowest, p.z);
    }
    EXPECT_DOUBLE_EQ(lowest, -1.0);
    EXPECT_EQ(tp.generate_roughing_path(), rough);
}

}  // namespace
}  // namespace ormavex
