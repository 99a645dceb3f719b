/*
 * Checks two-tool ball-nose carving and the separate ball-groove generator. The carving toolpath
 * runs a pocket once, caches the combined tagged path, and each getter filters it by tool and
 * depth into roughing, semi-finishing or finishing. Some tests plant a cache by hand to probe the
 * splitting rules, while others compare the real run with an equally configured pocket toolpath.
 * The groove tests follow lines directly, without pocket or cache.
 */
#include "toolpaths/carving/vector_ball_nose_carving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "carving_test_support.h"
#include "toolpaths/pocket/pocket.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using carving_test::separator_count;
using carving_test::value_error_text;

// Takes any rectangle, not just squares, and repeats the first corner to close the ring.
CoordList square_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Leaving ball_stepover empty makes the ball use the shared stepover ratio, as a later test
// confirms. A value is a distance, not a ratio, so it may not exceed the ball diameter.
VectorBallNoseParams make_params(double flat = 3.0, double ball = 4.0, double depth = 2.0, double per_pass = 1.0,
                                 double ratio = 0.4, std::optional<double> ball_stepover = std::nullopt) {
    // Designated initialisers must follow the order in which the struct declares its fields.
    return VectorBallNoseParams{.flat_tool_diameter = flat,
                                .ball_tool_diameter = ball,
                                .target_depth = depth,
                                .depth_per_pass = per_pass,
                                .stepover_ratio = ratio,
                                .ball_stepover = ball_stepover};
}

// ---- construction -------------------------------------------------------------------

TEST(VectorBallNoseConstruction, ChecksInOrder) {
    const Geometry square = Geometry::polygon(square_ring(0, 0, 20, 20));
    struct Case {
        Geometry geometry;
        VectorBallNoseParams params;
        const char* message;
    };
    // The all-zero parameters with an empty polygon still report the geometry, so that check comes
    // first. A line also counts as empty here, since it has no area to pocket. With a 4 mm ball, a
    // stepover of 4.5 is refused.
    const std::vector<Case> cases = {
        {Geometry(), make_params(), "Ball-nose SVG geometry is empty"},
        {Geometry::line_string({{0, 0}, {5, 5}}), make_params(), "Ball-nose SVG geometry is empty"},
        {Geometry::empty(GeometryType::Polygon), make_params(0, 0, 0, 0), "Ball-nose SVG geometry is empty"},
        {square, make_params(0.0), "Tool diameters must be greater than zero"},
        {square, make_params(3.0, -4.0), "Tool diameters must be greater than zero"},
        {square, make_params(3, 4, 0.0), "Ball-nose depth and depth-per-pass must be greater than zero"},
        {square, make_params(3, 4, 2, -1.0), "Ball-nose depth and depth-per-pass must be greater than zero"},
        {square, make_params(3, 4, 2, 1, 0.4, 0.0), "Ball-nose stepover must be greater than zero when provided"},
        {square, make_params(3, 4, 2, 1, 0.4, 4.5), "Ball-nose stepover cannot exceed the tool diameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Building the object is enough to raise the error; no path has to be requested.
        EXPECT_EQ(value_error_text([&] { VectorBallNoseCarvingToolpath(c.geometry, c.params); }), c.message);
    }
    // Equal to the diameter, and a zero stepover ratio, are accepted.
    EXPECT_NO_THROW(VectorBallNoseCarvingToolpath(square, make_params(3, 4, 2, 1, 0.0, 4.0)));
}

TEST(VectorBallNoseConstruction, KeepsFieldsAndComputesNothing) {
    VectorBallNoseCarvingToolpath tp(Geometry::polygon(square_ring(0, 0, 20, 20)), make_params(3, 5));
    // The radius comes from the 5 mm ball, not from the 3 mm flat tool.
    EXPECT_DOUBLE_EQ(tp.tool_radius, 2.5);
    EXPECT_FALSE(tp._combined_path_cache.has_value());
    ASSERT_TRUE(tp.settings);
    EXPECT_EQ(*tp.settings, GCodeSettings());
    EXPECT_EQ(tp.params, make_params(3, 5));
    // The floor path is empty and must not trigger the pocket run, so the cache is checked again
    // after the call.
    EXPECT_TRUE(tp.generate_floor_finishing_path().empty());
    EXPECT_FALSE(tp._combined_path_cache.has_value());
}

// ---- splitting the combined path ---------------------------------------------------

/// A toolpath whose combined list is set by the test.
VectorBallNoseCarvingToolpath with_combined(PathPoints combined, double depth = 2.0) {
    VectorBallNoseCarvingToolpath tp(Geometry::polygon(square_ring(0, 0, 20, 20)), make_params(3, 4, depth));
    // With the cache already filled, the getters split this list instead of running the pocket, so
    // the square passed above has no influence on the result. Only the target depth still matters,
    // as the border between semi-finishing and finishing.
    tp._combined_path_cache = std::move(combined);
    return tp;
}

TEST(VectorBallNoseSplit, RunsEndAtMarkersAndRejectedPoints) {
    auto tp = with_combined({
        {0, 0, -1, 0}, {1, 0, -1, 0}, tool_marker(1),
        {2, 0, -1, 1}, {3, 0, -1, 1}, tool_marker(1),  // a marker splits one tool's stretch
        {4, 0, -1, 1}, {9, 9, -1, 0}, {5, 0, -1, 1},   // so does a rejected point
        tool_marker(2), {6, 0, -2, 2}, {7, 0, -2, 1}, {8, 0, -2.0000005, 2}, {8, 1, -2.000002, 2},
    });
    // The lone tool 0 point at (9,9) sits between ball points, so it becomes a run of its own here
    // and at the same time breaks the ball's run between x = 4 and x = 5.
    const PathPoints rough = tp.generate_roughing_path();
    EXPECT_EQ(rough, (PathPoints{{0, 0, -1}, {1, 0, -1}, PATH_SEPARATOR, {9, 9, -1}}));
    const PathPoints semi = tp.generate_ball_semifinishing_path();
    EXPECT_EQ(semi, (PathPoints{{2, 0, -1}, {3, 0, -1}, PATH_SEPARATOR, {4, 0, -1}, PATH_SEPARATOR, {5, 0, -1}}));
    // Tags 1 and 2 both reach the finishing list, so depth separates the two ball stages, not the
    // tag. The point at -2.0000005 is 5e-07 too deep and is kept; the one at -2.000002 is 2e-06
    // too deep and is dropped.
    const PathPoints finish = tp.generate_finishing_path();
    // Within EPSILON of the final depth belongs to the finishing; farther below to no list.
    EXPECT_EQ(finish, (PathPoints{{6, 0, -2}, {7, 0, -2}, {8, 0, -2.0000005}}));
    for (const PathPoints* list : {&rough, &semi, &finish}) {
        for (const Point3& p : *list) EXPECT_FALSE(p.is_tagged());
    }
    EXPECT_TRUE(tp._extract({}).empty());
}

TEST(VectorBallNoseSplit, UntaggedPointsAreNeverTaken) {
    // Without a tool tag a point has no stage, even where its depth alone would fit one, as the
    // points at -2 would fit the finishing.
    auto tp = with_combined({{0, 0, -1}, {1, 0, -2}, PATH_SEPARATOR, {2, 0, -2}});
    EXPECT_TRUE(tp.generate_roughing_path().empty());
    EXPECT_TRUE(tp.generate_ball_semifinishing_path().empty());
    EXPECT_TRUE(tp.generate_finishing_path().empty());
}

TEST(VectorBallNoseSplit, DepthBoundaryBelongsToTheFinishing) {
    const double eps = VectorBallNoseCarvingToolpath::EPSILON;
    // The marker keeps the two points in separate stretches. One EPSILON above the target still
    // counts as final depth, two no longer do.
    auto tp = with_combined({{0, 0, -2.0 + eps, 1}, tool_marker(1), {1, 0, -2.0 + 2 * eps, 1}});
    EXPECT_EQ(tp.generate_finishing_path(), (PathPoints{{0, 0, -2.0 + eps}}));
    EXPECT_EQ(tp.generate_ball_semifinishing_path(), (PathPoints{{1, 0, -2.0 + 2 * eps}}));
}

// ---- the pocket run -----------------------------------------------------------------

TEST(VectorBallNosePocketRun, SplitsTheTwoToolBallNosePocket) {
    const Geometry square = Geometry::polygon(square_ring(0, 0, 30, 20));
    VectorBallNoseCarvingToolpath tp(square, make_params(3.0, 4.0, 2.0, 1.0, 0.4, 1.0));
    // Finishing is requested first on purpose: any getter has to fill the cache, not just the
    // roughing one that is cut first.
    const PathPoints finishing = tp.generate_finishing_path();
    ASSERT_TRUE(tp._combined_path_cache.has_value());
    // A copy, so the comparisons below do not depend on the cached list staying in place.
    const PathPoints combined = *tp._combined_path_cache;

    // Sets up by hand the pocket that the toolpath should configure internally, so the combined
    // paths must match point for point.
    PocketParams p(3.0, 2.0);
    p.depth_per_pass = 1.0;
    p.stepover_ratio = 0.4;
    p.enable_tool_switching = true;
    p.rough_tool_diameter = 3.0;
    p.finish_tool_diameter = 4.0;
    p.finish_tool_type = "ball_nose";
    p.finish_stepover_ratio = 0.25;  // ball stepover 1.0 of a 4 mm ball
    PocketToolpath pocket(square, p);
    EXPECT_EQ(combined, pocket.generate_path());

    const PathPoints rough = tp.generate_roughing_path();
    const PathPoints semi = tp.generate_ball_semifinishing_path();
    ASSERT_FALSE(rough.empty());
    ASSERT_FALSE(semi.empty());
    ASSERT_FALSE(finishing.empty());
    std::set<double> rough_z, semi_z, finish_z;
    for (const Point3& p3 : rough) if (!p3.is_separator()) rough_z.insert(p3.z);
    for (const Point3& p3 : semi) if (!p3.is_separator()) semi_z.insert(p3.z);
    for (const Point3& p3 : finishing) if (!p3.is_separator()) finish_z.insert(p3.z);
    // The flat tool cuts both layers. The ball's pass at -1 is semi-finishing, and only its pass
    // at -2 counts as finishing.
    EXPECT_EQ(rough_z, (std::set<double>{-1.0, -2.0}));
    EXPECT_EQ(semi_z, (std::set<double>{-1.0}));
    EXPECT_EQ(finish_z, (std::set<double>{-2.0}));

    // Every tagged point of the pocket lands in exactly one list.
    std::size_t tagged = 0;
    // Tool markers count as separators, so this leaves just the cutting points of the combined
    // path.
    for (const Point3& p3 : combined) tagged += !p3.is_separator();
    auto points = [](const PathPoints& l) { return l.size() - separator_count(l); };
    // Separators are taken out first, because each list adds its own between runs and their number
    // need not match the pocket's.
    EXPECT_EQ(points(rough) + points(semi) + points(finishing), tagged);

    // Later calls reuse the one pocket run, in any order.
    EXPECT_EQ(tp.generate_roughing_path(), rough);
    EXPECT_EQ(tp.generate_finishing_path(), finishing);
}

TEST(VectorBallNosePocketRun, WithoutBallStepoverTheRatioIsShared) {
    const Geometry square = Geometry::polygon(square_ring(0, 0, 16, 16));
    VectorBallNoseCarvingToolpath tp(square, make_params(3.0, 4.0, 1.0, 1.0, 0.5));
    // depth_per_pass keeps its default here, so the match relies on that default producing the
    // same layers as the 1.0 given to the toolpath.
    PocketParams p(3.0, 1.0);
    p.stepover_ratio = 0.5;
    p.enable_tool_switching = true;
    p.rough_tool_diameter = 3.0;
    p.finish_tool_diameter = 4.0;
    p.finish_tool_type = "ball_nose";
    // With no ball stepover set, the finishing ratio must equal the roughing ratio of 0.5. For the
    // 4 mm ball that means 2 mm between passes, against 1.5 mm for the 3 mm flat tool.
    p.finish_stepover_ratio = 0.5;
    PocketToolpath pocket(square, p);
    EXPECT_EQ(tp._combined_path(), pocket.generate_path());
}

TEST(VectorBallNosePocketRun, CallOrderDoesNotChangeTheLists) {
    const Geometry square = Geometry::polygon(square_ring(0, 0, 18, 12));
    // Two objects are needed because the first getter fills the cache; on a single one, the second
    // round would merely reread it.
    VectorBallNoseCarvingToolpath forward(square, make_params(3.0, 4.0, 2.0, 1.0, 0.5));
    VectorBallNoseCarvingToolpath backward(square, make_params(3.0, 4.0, 2.0, 1.0, 0.5));
    const PathPoints r1 = forward.generate_roughing_path();
    const PathPoints s1 = forward.generate_ball_semifinishing_path();
    const PathPoints f1 = forward.generate_finishing_path();
    const PathPoints f2 = backward.generate_finishing_path();
    const PathPoints s2 = backward.generate_ball_semifinishing_path();
    const PathPoints r2 = backward.generate_roughing_path();
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(f1, f2);
    EXPECT_FALSE(f1.empty());
}

TEST(VectorBallNosePocketRun, BottomLayerShortOfTheTargetGoesToSemiFinishing) {
    // The pocket's layers stop within 1e-05 of the depth: its bottom layer lies
    // at -1.0, more than EPSILON above the target -1.000005.
    const Geometry square = Geometry::polygon(square_ring(0, 0, 16, 16));
    VectorBallNoseCarvingToolpath tp(square, make_params(3.0, 4.0, 1.000005, 1.0, 0.5));
    // The gap of 5e-06 is inside the pocket's tolerance but outside EPSILON, so no point reaches
    // final depth and the finishing list stays empty without an error.
    EXPECT_TRUE(tp.generate_finishing_path().empty());
    const PathPoints semi = tp.generate_ball_semifinishing_path();
    ASSERT_FALSE(semi.empty());
    for (const Point3& p : semi) {
        if (!p.is_separator()) {
            EXPECT_EQ(p.z, -1.0);
        }
    }
}

TEST(VectorBallNosePocketRun, PocketErrorsPassOutAndLeaveNoCache) {
    // Far too many layers for the pocket toolpath.
    VectorBallNoseCarvingToolpath tp(Geometry::polygon(square_ring(0, 0, 10, 10)),
                                     make_params(3.0, 4.0, 1000.0, 0.001, 0.5));
    // 1000 mm in steps of 0.001 means a million layers. The constructor accepts these values, so
    // the refusal comes only when a path is first requested.
    EXPECT_THROW(tp.generate_roughing_path(), ValueError);
    EXPECT_FALSE(tp._combined_path_cache.has_value());
    // A failed run must not be remembered as an empty path. The next getter starts the pocket
    // again and meets the same error.
    EXPECT_THROW(tp.generate_finishing_path(), ValueError);
}

// ---- ball grooves -------------------------------------------------------------------

const Geometry LINE_A = Geometry::line_string({{0, 0}, {10, 0}});
const Geometry LINE_B = Geometry::line_string({{0, 5}, {10, 5}, {10, 9}});

std::vector<double> run_zs(const PathPoints& path) {
    std::vector<double> zs;
    // Takes z from the first point of each run only, and keeps it negative, unlike a depth.
    for (const PathPoints& run : split_runs(path)) zs.push_back(run.front().z);
    return zs;
}

TEST(BallGroove, PassDepthsAccumulate) {
    struct Case {
        double target, step;
        std::vector<double> zs;
    };
    // Depths add up step by step and stop at the target. For 0.3 the third sum would be
    // 0.30000000000000004, yet the pass must lie at exactly -0.3. For 3.000002 the 2e-06 left
    // after three passes is enough to need a fourth.
    const std::vector<Case> cases = {
        {3.0, 1.0, {-1, -2, -3}},
        {2.5, 1.0, {-1, -2, -2.5}},
        {0.5, 1.0, {-0.5}},
        {3.000002, 1.0, {-1, -2, -3, -3.000002}},
        {1.0, 1.0, {-1}},
        {0.3, 0.1, {-0.1, -0.2, -0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(run_zs(generate_ball_groove_path(LINE_A, c.target, c.step)), c.zs);
    }
}

TEST(BallGroove, LinesDepthMajorSameDirection) {
    const PathPoints path = generate_ball_groove_path(Geometry::multi_line_string({LINE_A, LINE_B}), 2.0, 1.0);
    // All lines are cut at one depth before the next begins, and LINE_B keeps its drawn direction
    // on both passes.
    const PathPoints expected = {{0, 0, -1}, {10, 0, -1}, PATH_SEPARATOR, {0, 5, -1}, {10, 5, -1}, {10, 9, -1},
                                 PATH_SEPARATOR, {0, 0, -2}, {10, 0, -2}, PATH_SEPARATOR, {0, 5, -2},
                                 {10, 5, -2}, {10, 9, -2}};
    EXPECT_EQ(path, expected);
}

TEST(BallGroove, ThreeLinesTwoIntermediateDepths) {
    const Geometry c = Geometry::line_string({{20, 0}, {25, 5}});
    const PathPoints path = generate_ball_groove_path(Geometry::multi_line_string({LINE_A, LINE_B, c}), 2.5, 1.0);
    // Depths 1, 2 and 2.5 times three lines give nine runs, so eight separators stand between them
    // and none at either end.
    EXPECT_EQ(split_runs(path).size(), 9u);
    EXPECT_EQ(separator_count(path), 8u);
    EXPECT_FALSE(path.front().is_separator());
    EXPECT_FALSE(path.back().is_separator());
}

TEST(BallGroove, ClosedLineIsFollowedNotInset) {
    const Geometry loop = Geometry::line_string({{0, 0}, {4, 0}, {4, 4}, {0, 0}});
    const PathPoints path = generate_ball_groove_path(loop, 1.0, 1.0);
    // Unlike the V-groove, a loop gets no inset: the drawn coordinates come back as they are, with
    // the repeated start closing the cut.
    EXPECT_EQ(path, (PathPoints{{0, 0, -1}, {4, 0, -1}, {4, 4, -1}, {0, 0, -1}}));
}

TEST(BallGroove, ErrorsAndEmptyInput) {
    // Depth and step are both invalid in these calls, so the empty result shows that the emptiness
    // test runs before them.
    EXPECT_TRUE(generate_ball_groove_path(Geometry(), -1.0, 0.0).empty());
    EXPECT_TRUE(generate_ball_groove_path(Geometry::empty(GeometryType::LineString), -1.0, -1.0).empty());
    const char* depth_text = "Ball-groove depth and depth-per-pass must be greater than zero";
    EXPECT_EQ(value_error_text([] { generate_ball_groove_path(LINE_A, 0.0, 1.0); }), depth_text);
    EXPECT_EQ(value_error_text([] { generate_ball_groove_path(LINE_A, 1.0, -1.0); }), depth_text);
    const char* kind_text = "Ball groove requires an open LineString or MultiLineString";
    // Depth and step are valid here, so the kind of geometry is the only thing left to refuse.
    EXPECT_EQ(value_error_text([] {
                  generate_ball_groove_path(Geometry::polygon(square_ring(0, 0, 5, 5)), 1.0, 1.0);
              }),
              kind_text);
    EXPECT_EQ(value_error_text([] { generate_ball_groove_path(Geometry::point(0, 0), 1.0, 1.0); }), kind_text);
    // A line that carries its own z is refused as well, although it is a LineString; the z of a
    // groove comes from its passes.
    EXPECT_THROW(generate_ball_groove_path(Geometry::line_string_z({{0, 0, 1}, {5, 0, 1}}), 1.0, 1.0), ValueError);
}

}  // namespace
}  // namespace ormavex
