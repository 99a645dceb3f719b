/*
 * Checks the tool paths of three ways into the material: a helix, a straight ramp and a vertical
 * drop. Each generate() takes a start point and a final height and returns points from the first
 * to the second. The helix and ramp first derive their number of turns or horizontal run from the
 * final height, and the tests pin those helpers separately. Expected numbers are worked out by
 * hand, and a tolerance of 0.0 demands an exact match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "plunge/plunge.h"
#include "utils/errors.h"
#include "../support/expect_point.h"

using namespace ormavex;

TEST(HelixPlunge, TurnsForADepth) {
    HelixPlunge helix;
    // This is the descent per turn at radius 2 and 3 degrees. Depth 1 therefore takes 1 / 0.6586 =
    // 1.5184 turns, and the sign of the depth does not matter.
    EXPECT_NEAR(2 * std::numbers::pi * 2.0 * std::tan(3.0 * std::numbers::pi / 180), 0.658575578, 1e-9);
    struct Case { double depth, turns; };
    for (const Case& c : {Case{-1.0, 1.518428612}, Case{-3.0, 4.555285835}, Case{3.0, 4.555285835}})
        EXPECT_NEAR(helix.calculate_helix_turns(c.depth), c.turns, 1e-9) << c.depth;
    EXPECT_EQ((HelixPlunge{.helix_radius = 0.0}.calculate_helix_turns(-3.0)), 0.0);
    EXPECT_EQ((HelixPlunge{.helix_angle = 0.0}.calculate_helix_turns(-3.0)), 0.0);
    // Only a zero radius or angle gives zero turns; a negative radius carries its sign into the
    // result.
    EXPECT_LT((HelixPlunge{.helix_radius = -2.0}.calculate_helix_turns(-3.0)), 0.0);
}

TEST(HelixPlunge, DefaultHelixPoints) {
    // The start point is the helix axis, so the path begins 2 to its +X side. Fifty steps give 51
    // points, each (5 + 3) / 50 = 0.16 lower than the one before.
    PathPoints pts = HelixPlunge{}.generate(Point3(10.0, 20.0, 5.0), -3.0);
    ASSERT_EQ(pts.size(), 51u);
    expect_point(pts[0], 12.0, 20.0, 5.0, 0.0);
    EXPECT_NEAR(pts[1].z, 4.84, 1e-12);
    expect_point(pts[50], 8.119458214, 19.319145690, -3.0);
    EXPECT_EQ(pts[50].z, -3.0);
    // The turns come from the final height of -3, not from the drop of 8: 4.5553 turns * 360 / 50
    // steps is about 32.8 degrees.
    double step = std::atan2(pts[1].y - 20.0, pts[1].x - 10.0) * 180 / std::numbers::pi;
    EXPECT_NEAR(step, 32.8, 0.05);  // counter-clockwise seen from +Z
    for (const auto& p : pts) EXPECT_NEAR(std::hypot(p.x - 10.0, p.y - 20.0), 2.0, 1e-12);
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_LT(pts[i].z, pts[i - 1].z);
}

TEST(HelixPlunge, DegenerateRadiusOrAngle) {
    PathPoints on_axis = HelixPlunge{.helix_radius = 0.0, .num_points = 4}.generate(Point3(1.0, 2.0, 5.0), -3.0);
    ASSERT_EQ(on_axis.size(), 5u);
    const double zs[] = {5.0, 3.0, 1.0, -1.0, -3.0};
    for (std::size_t i = 0; i < 5; ++i) expect_point(on_axis[i], 1.0, 2.0, zs[i], 0.0);
    PathPoints flat = HelixPlunge{.helix_angle = 0.0, .num_points = 4}.generate(Point3(1.0, 2.0, 5.0), -3.0);
    for (std::size_t i = 0; i < 5; ++i) expect_point(flat[i], 3.0, 2.0, zs[i], 0.0);
    // In double precision the tangent of 90 degrees is huge but finite, so the turns are tiny yet
    // positive and the path stays at its starting angle.
    PathPoints steep = HelixPlunge{.helix_angle = 90.0}.generate(Point3(1.0, 2.0, 5.0), -3.0);
    EXPECT_GT((HelixPlunge{.helix_angle = 90.0}.calculate_helix_turns(-3.0)), 0.0);
    for (const auto& p : steep) {
        EXPECT_NEAR(p.x, 3.0, 1e-9);
        EXPECT_NEAR(p.y, 2.0, 1e-9);
    }
}

TEST(HelixPlunge, PointCounts) {
    HelixPlunge one{.num_points = 1};
    PathPoints two = one.generate(Point3(0, 0, 5.0), -3.0);
    ASSERT_EQ(two.size(), 2u);
    expect_point(two[0], 2.0, 0.0, 5.0);
    double a = 2 * std::numbers::pi * one.calculate_helix_turns(-3.0);
    expect_point(two[1], 2.0 * std::cos(a), 2.0 * std::sin(a), -3.0);
    // The point count is num_points + 1, so -1 yields an empty path, whereas 0 fails because the
    // steps are divided by it.
    EXPECT_TRUE((HelixPlunge{.num_points = -1}.generate(Point3(0, 0, 5.0), -3.0).empty()));
    EXPECT_THROW((HelixPlunge{.num_points = 0}.generate(Point3(0, 0, 5.0), -3.0)), ZeroDivisionError);
    EXPECT_THROW(HelixPlunge{}.generate(PATH_SEPARATOR, -3.0), ValueError);
}

TEST(HelixPlunge, LastHeightComesFromTheFormula) {
    // The last height is computed, not copied from the argument: 5 + (-0.3 - 5) rounds to this
    // value in double precision. Replacing it with the exact target would change the output.
    EXPECT_EQ(HelixPlunge{}.generate(Point3(0, 0, 5.0), -0.3).back().z, -0.2999999999999998);
    EXPECT_EQ(HelixPlunge{}.generate(Point3(0, 0, 5.0), -2.2).back().z, -2.2);
}

TEST(RampPlunge, Distance) {
    RampPlunge ramp;
    // The run is depth / tan(angle), here 2 / tan(15 degrees) = 7.4641. Angles of 0 or less and of
    // 90 or more give no run at all.
    EXPECT_NEAR(ramp.calculate_ramp_distance(-2.0), 7.464101615, 1e-9);
    EXPECT_EQ(ramp.calculate_ramp_distance(2.0), ramp.calculate_ramp_distance(-2.0));
    for (double angle : {0.0, 90.0, -5.0, 120.0}) EXPECT_EQ(RampPlunge{angle}.calculate_ramp_distance(-2.0), 0.0);
    EXPECT_NEAR(RampPlunge{89.9}.calculate_ramp_distance(2.0), 0.003490662, 1e-9);
}

TEST(RampPlunge, PathAlongADirection) {
    RampPlunge ramp;
    const Point3 start(10.0, 20.0, 5.0);
    struct Case { std::array<double, 2> dir; double x, y; };
    // The direction is scaled to unit length first: (3, 4) has length 5, so x gains 0.6 * 7.4641 =
    // 4.4785 and y gains 0.8 * 7.4641 = 5.9713. A zero direction leaves a vertical drop.
    const Case cases[] = {
        {{1, 0}, 17.464101615, 20.0},
        {{3, 4}, 14.478460969, 25.971281292},
        {{-1, 0}, 2.535898385, 20.0},
        {{0, 0}, 10.0, 20.0},
    };
    for (const auto& c : cases) {
        PathPoints pts = ramp.generate(start, -2.0, c.dir);
        ASSERT_EQ(pts.size(), 2u);
        expect_point(pts[0], 10.0, 20.0, 5.0, 0.0);
        expect_point(pts[1], c.x, c.y, -2.0);
        EXPECT_EQ(pts[1].z, -2.0);
    }
    // Without a direction the ramp runs along +X.
    expect_point(ramp.generate(start, -2.0)[1], 17.464101615, 20.0, -2.0);
    for (double angle : {0.0, 90.0, -5.0, 120.0}) expect_point(RampPlunge{angle}.generate(start, -2.0)[1], 10.0, 20.0, -2.0, 0.0);
}

TEST(VerticalPlunge, StraightDrop) {
    PathPoints pts = VerticalPlunge{}.generate(Point3(3.0, 4.0, 5.0), -1.5);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0], Point3(3.0, 4.0, 5.0));
    EXPECT_EQ(pts[1], Point3(3.0, 4.0, -1.5));
    EXPECT_EQ(VerticalPlunge{}.plunge_rate, 100);
    // Comparing with spelled-out values pins the defaults that the tests above rely on, such as
    // the 15-degree ramp and the 50-step helix.
    EXPECT_EQ((RampPlunge{}), (RampPlunge{15.0, 100}));
    EXPECT_EQ((HelixPlunge{}), (HelixPlunge{2.0, 3.0, 100, 50}));
}
