/*
 * Checks V-groove paths cut along centrelines in passes of growing depth. Open lines must be
 * followed as drawn, while closed ones are inset by the bit's contact radius, which can split a
 * shape into several runs or leave nothing. Most tests call the generator directly and compare
 * points, or split the path into runs and look at their depths. The validation tests pin down the
 * error texts and which check wins when several inputs are bad.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "carving_test_support.h"
#include "toolpaths/carving/vector_v_carving.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using carving_test::separator_count;
using carving_test::value_error_text;

// The ends are far apart, so this line takes the open branch and no inset alters its points.
const Geometry OPEN_LINE = Geometry::line_string({{0, 0}, {10, 0}, {10, 5}});

/// The z of every run, in order.
std::vector<double> run_depths(const PathPoints& path) {
    std::vector<double> zs;
    for (const PathPoints& run : split_runs(path)) {
        // A groove pass is flat, so each point must share the z of its run's start; otherwise the
        // single depth recorded below would not describe the run.
        for (const Point3& p : run) EXPECT_EQ(p.z, run.front().z);
        zs.push_back(-run.front().z);
    }
    return zs;
}

TEST(VGroovePasses, StartStepAndTargetDecideTheDepths) {
    struct Case {
        double target, step, start;
        std::vector<double> depths;
    };
    // Each pass adds one step to the start depth, and the last is cut short at the target: start
    // 0.5 with step 1 gives 1.5, 2.5, then 3 instead of 3.5. A start of -0.5 counts by its size,
    // so the first pass lies at 0.5 + 0.5 = 1.0.
    const std::vector<Case> cases = {
        {3.0, 1.0, 0.0, {1, 2, 3}},
        {3.0, 1.0, 0.5, {1.5, 2.5, 3}},
        {3.5, 1.0, 0.0, {1, 2, 3, 3.5}},
        {3.0, 1.5, 0.0, {1.5, 3}},
        {0.5, 1.0, 0.0, {0.5}},
        {2.0, 0.5, -0.5, {1.0, 1.5, 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + "/" + std::to_string(c.step) + "/" + std::to_string(c.start));
        const PathPoints path = generate_v_groove_path(OPEN_LINE, c.target, c.step, c.start);
        EXPECT_EQ(run_depths(path), c.depths);
    }
}

TEST(VGroovePasses, DepthsAreRunningSumsAndTheLastIsTheTarget) {
    const PathPoints path = generate_v_groove_path(OPEN_LINE, 1.0, 0.1);
    const std::vector<double> depths = run_depths(path);
    // Ten additions of 0.1 give 0.9999999999999999, just short of 1. That remainder must not cause
    // an eleventh pass, and the tenth must land on the target exactly.
    ASSERT_EQ(depths.size(), 10u);
    EXPECT_EQ(depths[2], 0.1 + 0.1 + 0.1);  // 0.30000000000000004
    EXPECT_NE(depths[2], 0.3);
    EXPECT_EQ(depths.back(), 1.0);
}

TEST(VGrooveOpenLine, FollowsTheLineAsDrawnOnEveryPass) {
    const PathPoints path = generate_v_groove_path(OPEN_LINE, 2.0, 1.0);
    // Both passes start at (0,0) and run the same way. The separator keeps the return from (10,5)
    // from being a cut.
    const PathPoints expected = {{0, 0, -1}, {10, 0, -1}, {10, 5, -1}, PATH_SEPARATOR,
                                 {0, 0, -2}, {10, 0, -2}, {10, 5, -2}};
    EXPECT_EQ(path, expected);
}

TEST(VGrooveOpenLine, MultiLineGoesLineByLineWithinEachPass) {
    const Geometry a = Geometry::line_string({{0, 0}, {5, 0}});
    const Geometry b = Geometry::line_string({{0, 10}, {5, 12}});
    const PathPoints path = generate_v_groove_path(Geometry::multi_line_string({a, b}), 2.0, 1.0);
    // Both lines are cut at depth 1 before either goes to depth 2, with a separator at each change
    // of line as well as of depth.
    const PathPoints expected = {{0, 0, -1}, {5, 0, -1}, PATH_SEPARATOR, {0, 10, -1}, {5, 12, -1}, PATH_SEPARATOR,
                                 {0, 0, -2}, {5, 0, -2}, PATH_SEPARATOR, {0, 10, -2}, {5, 12, -2}};
    EXPECT_EQ(path, expected);
}

TEST(VGrooveClosedLine, SquareIsInsetByTheContactRadius) {
    const Geometry square = Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    // A 90 degree bit with no tip touches the surface at a radius of depth x tan 45 degrees, so
    // depth 1 needs an inset of 1.
    const PathPoints path = generate_v_groove_path(square, 1.0, 1.0, 0.0, 90.0, 0.0);
    // Four corners plus the repeated first one. As the points are corners only, each lies 1 mm
    // from both a vertical and a horizontal side, which the two minimum checks below rely on.
    ASSERT_EQ(path.size(), 5u);
    EXPECT_EQ(separator_count(path), 0u);
    EXPECT_EQ(path.front(), path.back());
    for (const Point3& p : path) {
        EXPECT_EQ(p.z, -1.0);
        EXPECT_NEAR(std::min(p.x, 10 - p.x), 1.0, 1e-9);
        EXPECT_NEAR(std::min(p.y, 10 - p.y), 1.0, 1e-9);
    }
}

TEST(VGrooveClosedLine, EndsWithinEpsilonCloseTheLine) {
    const Geometry almost = Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0.000001, 0}});
    const PathPoints closed = generate_v_groove_path(almost, 1.0, 1.0, 0.0, 90.0, 0.0);
    ASSERT_EQ(closed.size(), 5u);
    // Either outcome has five points here, so the count cannot tell them apart. The start at x = 1
    // instead of 0 shows that a gap of 0.000001 still counts as closed.
    EXPECT_NEAR(closed.front().x, 1.0, 1e-9);  // inset, not followed as drawn

    const Geometry open = Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0.000002, 0}});
    const PathPoints followed = generate_v_groove_path(open, 1.0, 1.0, 0.0, 90.0, 0.0);
    // Twice that gap leaves the line open, so the drawn points come back unchanged, including the
    // end that misses the start.
    const PathPoints expected = {{0, 0, -1}, {10, 0, -1}, {10, 10, -1}, {0, 10, -1}, {0.000002, 0, -1}};
    EXPECT_EQ(followed, expected);
}

TEST(VGrooveClosedLine, NeckSplitsTheInsetIntoTwoRuns) {
    // Two 10 x 10 squares joined by a 1 mm wide neck; contact radius 2 at depth 2.
    const Geometry dumbbell = Geometry::line_string({{0, 0}, {10, 0}, {10, 4.5}, {15, 4.5}, {15, 0}, {25, 0},
                                                     {25, 10}, {15, 10}, {15, 5.5}, {10, 5.5}, {10, 10}, {0, 10},
                                                     {0, 0}});
    const PathPoints path = generate_v_groove_path(dumbbell, 2.0, 2.0, 0.0, 90.0, 0.0);
    const std::vector<PathPoints> runs = split_runs(path);
    // An inset of 2 from both sides needs more than 4 mm of width, so the 1 mm neck vanishes and a
    // 6 x 6 square remains in each half.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(separator_count(path), 1u);
    for (const PathPoints& run : runs) {
        // Each run closes on itself, so the lone separator stands between the two loops and not
        // inside one.
        EXPECT_EQ(run.front(), run.back());
        EXPECT_EQ(run.front().z, -2.0);
    }
}

TEST(VGrooveClosedLine, SelfCrossingOutlineKeepsBothLobes) {
    // A figure-of-eight drawn as one closed line: both triangles are grooved.
    const Geometry eight = Geometry::line_string({{0, 0}, {20, 20}, {20, 0}, {0, 20}, {0, 0}});
    const PathPoints path = generate_v_groove_path(eight, 1.0, 1.0, 0.0, 90.0, 0.0);
    const std::vector<PathPoints> runs = split_runs(path);
    ASSERT_EQ(runs.size(), 2u);
    bool left = false, right = false;
    for (const PathPoints& run : runs) {
        // The diagonals cross at x = 10, with one triangle wholly on either side. The mean x
        // therefore names the lobe, even though the closing point is counted twice.
        double sx = 0;
        for (const Point3& p : run) sx += p.x;
        (sx / run.size() < 10 ? left : right) = true;
    }
    EXPECT_TRUE(left);
    EXPECT_TRUE(right);
}

TEST(VGrooveClosedLine, VanishingInsetFailsTheWholeCall) {
    const Geometry small = Geometry::line_string({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}});
    // The 2 mm square has room for an inset below 1 only, while depth 2 at 90 degrees asks for 2.
    EXPECT_EQ(value_error_text([&] { generate_v_groove_path(small, 2.0, 2.0, 0.0, 90.0, 0.0); }),
              "Closed On Path cannot reach depth 2.000mm: the required inward V-bit offset is 2.000mm");
    // The first pass (depth 0.5, offset 0.55) fits; the error of the second ends the call.
    EXPECT_EQ(value_error_text([&] { generate_v_groove_path(small, 1.5, 0.5, 0.0, 90.0, 0.1); }),
              "Closed On Path cannot reach depth 1.000mm: the required inward V-bit offset is 1.050mm");
}

TEST(VGrooveValidation, EmptyGeometryComesBeforeEveryCheck) {
    // The depth of 0 and the angle of 200 would each be refused for a real line, so the empty
    // result shows that neither was looked at.
    EXPECT_TRUE(generate_v_groove_path(Geometry(), 0.0, 1.0, 0.0, 200.0).empty());
    EXPECT_TRUE(generate_v_groove_path(Geometry::empty(GeometryType::LineString), -1.0, -1.0).empty());
}

TEST(VGrooveValidation, ChecksInOrder) {
    const Geometry poly = Geometry::polygon({{0, 0}, {5, 0}, {5, 5}, {0, 0}});
    struct Case {
        Geometry geometry;
        double target, step, start, angle, tip;
        const char* message;
    };
    // The polygon with a zero step fails on its depth, so the kind of geometry is checked later. A
    // start of 2.9999995 is too close to 3 to leave a pass, and -3 is refused because the start
    // counts by its size. Both ends of the angle range are excluded.
    const std::vector<Case> cases = {
        {OPEN_LINE, 0.0, 1.0, 0.0, 60.0, 0.1, "V-groove depth and depth-per-pass must be greater than zero"},
        {OPEN_LINE, -3.0, 1.0, 0.0, 60.0, 0.1, "V-groove depth and depth-per-pass must be greater than zero"},
        {poly, 1.0, 0.0, 0.0, 60.0, 0.1, "V-groove depth and depth-per-pass must be greater than zero"},
        {OPEN_LINE, 3.0, 1.0, 3.0, 60.0, 0.1, "V-groove start depth must be less than target depth"},
        {OPEN_LINE, 3.0, 1.0, 2.9999995, 60.0, 0.1, "V-groove start depth must be less than target depth"},
        {OPEN_LINE, 3.0, 1.0, -3.0, 60.0, 0.1, "V-groove start depth must be less than target depth"},
        {OPEN_LINE, 3.0, 1.0, 0.0, 0.0, 0.1, "V-bit included angle must be between 0 and 180 degrees"},
        {OPEN_LINE, 3.0, 1.0, 0.0, 180.0, 0.1, "V-bit included angle must be between 0 and 180 degrees"},
        {OPEN_LINE, 3.0, 1.0, 0.0, 90.0, -0.1, "V-bit tip diameter must not be negative"},
        {poly, 1.0, 1.0, 0.0, 60.0, 0.1, "On Path V-groove requires a LineString or MultiLineString centreline"},
        {Geometry::point(1, 1), 1.0, 1.0, 0.0, 60.0, 0.1,
         "On Path V-groove requires a LineString or MultiLineString centreline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(value_error_text([&] { generate_v_groove_path(c.geometry, c.target, c.step, c.start, c.angle, c.tip); }),
                  c.message);
    }
    // A tip of exactly 0 is allowed.
    EXPECT_FALSE(generate_v_groove_path(OPEN_LINE, 1.0, 1.0, 0.0, 90.0, 0.0).empty());
}

TEST(VGrooveValidation, DegenerateClosedLinesAreErrors) {
    // Out and back between two points: three coordinates once closed.
    const Geometry out_and_back = Geometry::line_string({{0, 0}, {5, 0}, {0, 0}});
    // Such a line has no area to inset. Only the error type is fixed here, not its text.
    EXPECT_THROW(generate_v_groove_path(out_and_back, 1.0, 1.0), ValueError);
}

TEST(VGrooveDefaults, SixtyDegreeBitWithTenthTip) {
    // Contact radius 0.05 + d x tan 30 degrees: at depth 1 about 0.627 mm.
    const Geometry square = Geometry::line_string({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    // Angle and tip are left out, so the expected inset holds only while the defaults are 60
    // degrees and 0.1.
    const PathPoints path = generate_v_groove_path(square, 1.0, 1.0);
    ASSERT_FALSE(path.empty());
    const double expected = 0.05 + 1.0 * std::tan(30.0 * (M_PI / 180.0));
    for (const Point3& p : path) EXPECT_NEAR(std::min(p.x, 10 - p.x), expected, 1e-9);
}

}  // namespace
}  // namespace ormavex
