/*
 * Pins the numbers that ball-nose, V-shaped and flat cutters must give for stepover, radius, depth
 * and width, and the kernels that describe the first two as grids of heights. A kernel is centred
 * on the tool axis: the middle cell is the tip at 0, other cells hold how far the cutting surface
 * lies above it, and infinity marks cells outside the tool. Rows follow the y step and columns the
 * x step. Expected values are worked out from the geometry, many of them compared exactly, so
 * reordering the arithmetic can break a test. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "tools/tools.h"
#include "utils/errors.h"

using namespace ormavex;

namespace {

/// A ball-nose mill of `diameter` with its stepover and scallop height set.
BallNoseMill ball_with(double diameter, std::optional<double> stepover, std::optional<double> scallop_height) {
    BallNoseMill ball(diameter);
    ball.stepover = stepover;
    ball.scallop_height = scallop_height;
    return ball;
}
constexpr float INF = std::numeric_limits<float>::infinity();

// Counts infinities of either sign but not NaN, so a kernel spoiled by NaN would show up as a
// wrong count or a failed cell comparison instead.
int count_infinite(const ToolKernel& k) {
    int n = 0;
    for (float v : k.values) n += std::isinf(v) ? 1 : 0;
    return n;
}

// Compares mirrored cells exactly, which also works for infinities, since equal infinities compare
// equal; a NaN cell would fail. ASSERT_EQ needs a function returning void and leaves only this
// helper, so the calling test carries on after a failure.
void expect_symmetric(const ToolKernel& k) {
    for (int r = 0; r < k.rows; ++r)
        for (int c = 0; c < k.cols; ++c) {
            ASSERT_EQ(k.at(r, c), k.at(k.rows - 1 - r, c)) << r << "," << c;
            ASSERT_EQ(k.at(r, c), k.at(r, k.cols - 1 - c)) << r << "," << c;
        }
}
}  // namespace

TEST(BallNoseMill, StepoverPrecedence) {
    struct Case {
        std::optional<double> stepover, scallop;
        double expected;
    };
    // The stepover for a scallop height h on radius R is 2 * sqrt(2Rh - h²): with R = 3 and h =
    // 0.01 that is 2 * sqrt(0.06 - 0.0001), about 0.489. With neither value set, it falls back to
    // 0.4 of the diameter. The rows with 0 separate an absent value from a zero one, which a plain
    // truth test would confuse.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 6.0 * 0.4},
        {std::nullopt, 0.01, 2 * std::sqrt(0.06 - 0.0001)},
        {1.0, 0.01, 2 * std::sqrt(0.06 - 0.0001)},  // the scallop height wins
        {std::nullopt, 3.0, 0.0},                   // at the radius: 0, not the diameter
        {std::nullopt, 5.0, 0.0},
        {std::nullopt, 0.0, 0.0},  // present although 0
        {0.0, std::nullopt, 0.0},  // present although 0
        {1.25, std::nullopt, 1.25},
    };
    for (const auto& c : cases) {
        const BallNoseMill tool = ball_with(6.0, c.stepover, c.scallop);
        EXPECT_DOUBLE_EQ(tool.get_stepover(), c.expected);
    }
    EXPECT_NEAR((ball_with(6.0, std::nullopt, 0.01).get_stepover()), 0.4894895, 1e-7);
    EXPECT_EQ(BallNoseMill{6.0}.get_radius(), 3.0);
}

TEST(BallNoseMill, ScallopHeightAndItsInverse) {
    BallNoseMill tool{6.0};
    // The height left between passes is R - sqrt(R² - (s/2)²): 3 - sqrt(9 - 0.36) for a stepover
    // of 1.2. From the full diameter upwards the passes no longer overlap, so the result stays at
    // the radius.
    EXPECT_NEAR(tool.calculate_scallop_height(1.2), 3 - std::sqrt(8.64), 1e-15);
    EXPECT_NEAR(tool.calculate_scallop_height(1.2), 0.0606123, 1e-7);
    EXPECT_EQ(tool.calculate_scallop_height(6.0), 3.0);
    EXPECT_EQ(tool.calculate_scallop_height(10.0), 3.0);
    // The round trip stops short of 6.0 because it cannot be undone there: a stepover of 6 gives a
    // height of 3, and a height at the radius gives back 0.
    for (double s : {0.1, 0.5, 1.2, 2.4, 5.9}) {
        EXPECT_NEAR(tool.calculate_stepover_for_scallop(tool.calculate_scallop_height(s)), s, 1e-9) << s;
    }
}

TEST(BallNoseMill, ImpossibleRootsAndBadDiametersAreValueErrors) {
    BallNoseMill tool{6.0};
    EXPECT_THROW(tool.calculate_stepover_for_scallop(-0.1), ValueError);
    EXPECT_THROW((ball_with(6.0, std::nullopt, -0.1).get_stepover()), ValueError);
    // A negative stepover is refused only once the root becomes impossible: -7 gives 9 - 12.25 <
    // 0, while -6 gives exactly 0 under the root and so returns the radius.
    EXPECT_THROW(tool.calculate_scallop_height(-7.0), ValueError);
    EXPECT_EQ(tool.calculate_scallop_height(-6.0), 3.0);
    // With no stepover or scallop height set, the diameter is the only source of the result, so
    // zero, negative, NaN and infinite values must all be refused here.
    for (double d : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(BallNoseMill{d}.get_stepover(), ValueError) << d;
    // An explicit stepover or scallop height does not look at the diameter.
    EXPECT_EQ((ball_with(0.0, 0.5, std::nullopt).get_stepover()), 0.5);
}

TEST(BallNoseMill, ContactCircleAtTheTopSurface) {
    struct Case {
        double radius, depth, expected;
    };
    // The contact circle is sqrt(R² - (R - depth)²), so radius 3 at depth 1 gives sqrt(9 - 4).
    // Deeper than the radius, the ball is at its widest and the result stays at R; at or above the
    // surface there is no contact and it is 0.
    const std::vector<Case> cases = {
        {3, 1, std::sqrt(5.0)}, {3, 3, 3}, {3, 4, 3}, {3, 0, 0.0}, {3, -1, 0.0}, {2, 0.5, std::sqrt(1.75)},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ball_contact_radius(c.radius, c.depth), c.expected);
    EXPECT_NEAR(ball_contact_radius(3, 1), 2.2360679, 1e-7);
    // A ball without a positive radius is refused whatever the depth.
    for (double r : {0.0, -1.0})
        for (double depth : {1.0, -1.0}) {
            // A try block is used instead of EXPECT_THROW so that the message can be checked too.
            // Depth -1 is included because it would otherwise return 0 early: the radius has to be
            // tested before the depth.
            try {
                ball_contact_radius(r, depth);
                ADD_FAILURE() << "no ValueError for radius " << r << ", depth " << depth;
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "Ball-nose radius must be greater than zero");
            }
        }
}

TEST(BallNoseMill, TextForm) {
    EXPECT_EQ(BallNoseMill{6.0}.str(), "球头刀 Ø6.0mm");
    EXPECT_EQ(BallNoseMill{3.175}.str(), "球头刀 Ø3.175mm");
}

TEST(BallNoseMill, RecordDefaultsAndEquality) {
    BallNoseMill a{6.0};
    EXPECT_EQ(a.flute_count, 2);
    EXPECT_EQ(a.flute_length, 20.0);
    EXPECT_EQ(a.total_length, 50.0);
    EXPECT_EQ(a.shank_diameter, 3.175);
    EXPECT_EQ(a.feed_rate, 800);
    EXPECT_EQ(a.plunge_rate, 100);
    EXPECT_EQ(a.spindle_speed, 12000);
    EXPECT_FALSE(a.stepover.has_value());
    EXPECT_FALSE(a.scallop_height.has_value());
    BallNoseMill b = a;
    EXPECT_EQ(a, b);
    // An empty scallop height and a height of 0 are different tools, in line with the stepover
    // rule that a present 0 is used.
    b.scallop_height = 0.0;
    EXPECT_NE(a, b);
    // The catalogue data counts too.
    BallNoseMill c = a;
    c.feed_rate = 900;
    EXPECT_NE(a, c);
}

TEST(BallNoseMill, KernelWorkedExample) {
    // The radius is 1 and ceil(1 / 0.5) = 2 cells fit on each side of the centre, hence 2 * 2 + 1
    // = 5. A cell at distance d from the axis holds 1 - sqrt(1 - d²): d = 0.5 gives axis, d² = 0.5
    // gives diag, and d = 1 lies exactly on the rim, still finite at 1.
    ToolKernel k = BallNoseMill{2.0}.get_compensation_kernel(0.5, 0.5);
    ASSERT_EQ(k.rows, 5);
    ASSERT_EQ(k.cols, 5);
    EXPECT_EQ(k.at(2, 2), 0.0f);
    const float axis = static_cast<float>(1 - std::sqrt(0.75));
    const float diag = static_cast<float>(1 - std::sqrt(0.5));
    EXPECT_NEAR(axis, 0.1339746f, 1e-7);
    EXPECT_NEAR(diag, 0.2928932f, 1e-7);
    for (auto [r, c] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) EXPECT_EQ(k.at(r, c), axis);
    for (auto [r, c] : {std::pair{1, 1}, {1, 3}, {3, 1}, {3, 3}}) EXPECT_EQ(k.at(r, c), diag);
    for (auto [r, c] : {std::pair{0, 2}, {4, 2}, {2, 0}, {2, 4}}) EXPECT_EQ(k.at(r, c), 1.0f);
    // Of the 25 cells, the centre and three rings of four are within the radius, which leaves 12.
    // The loop below visits the same 12, the corners twice.
    EXPECT_EQ(count_infinite(k), 12);
    for (int i : {0, 4}) {
        for (int j : {0, 1, 3, 4}) {
            EXPECT_EQ(k.at(i, j), INF);
            EXPECT_EQ(k.at(j, i), INF);
        }
    }
    // max_depth plays no part.
    EXPECT_EQ(BallNoseMill{2.0}.get_compensation_kernel(0.5, 0.5, 7.0).values, k.values);
}

TEST(BallNoseMill, KernelSizesAndTinyBalls) {
    // Unequal steps show which one drives which dimension: 3 / 0.1 = 30 gives 61 columns and 3 /
    // 0.2 = 15 gives 31 rows. Cells on the axes at exactly the radius must stay finite despite
    // rounding.
    ToolKernel k = BallNoseMill{6.0}.get_compensation_kernel(0.1, 0.2);
    ASSERT_EQ(k.rows, 31);
    ASSERT_EQ(k.cols, 61);
    EXPECT_EQ(k.at(15, 30), 0.0f);
    for (auto [r, c] : {std::pair{0, 0}, {0, 60}, {30, 0}, {30, 60}}) EXPECT_EQ(k.at(r, c), INF);
    for (auto [r, c] : {std::pair{15, 0}, {15, 60}, {0, 30}, {30, 30}}) EXPECT_EQ(k.at(r, c), 3.0f);
    expect_symmetric(k);
    // R = 3.0 and a step of 0.1: the ceiling of the computed quotient is 30.
    EXPECT_EQ(BallNoseMill{6.0}.get_compensation_kernel(0.1, 0.1).rows, 61);

    // A radius of 0.01, zero or below collapses to a single cell at height 0. The y step of 0
    // raises no error here, so this shortcut has to come before the step checks.
    for (double d : {0.02, 0.0, -4.0}) {
        ToolKernel one = BallNoseMill{d}.get_compensation_kernel(0.001, 0.0);
        EXPECT_EQ(one.rows, 1);
        EXPECT_EQ(one.cols, 1);
        EXPECT_EQ(one.values[0], 0.0f);
    }
    // Just above that limit, a radius of 0.0101 is treated as a real ball again.
    ToolKernel full = BallNoseMill{0.0202}.get_compensation_kernel(0.005, 0.005);
    EXPECT_EQ(full.rows, 7);  // ceil(0.0101 / 0.005) = 3
    for (float v : full.values) EXPECT_TRUE(std::isinf(v) || v >= 0.0f);
}

TEST(BallNoseMill, KernelStepErrors) {
    BallNoseMill tool{6.0};
    // A step of exactly 0 is reported as a division by zero, while a negative or NaN step is a bad
    // value. The step of 1e-300 is positive but would need about 3e300 cells per side, so the size
    // must be checked before the grid is built.
    EXPECT_THROW(tool.get_compensation_kernel(0.0, 0.1), ZeroDivisionError);
    EXPECT_THROW(tool.get_compensation_kernel(0.1, 0.0), ZeroDivisionError);
    EXPECT_THROW(tool.get_compensation_kernel(-0.1, 0.1), ValueError);
    EXPECT_THROW(tool.get_compensation_kernel(std::nan(""), 0.1), ValueError);
    EXPECT_THROW(tool.get_compensation_kernel(1e-300, 1e-300), ValueError);
    EXPECT_THROW(BallNoseMill{std::numeric_limits<double>::infinity()}.get_compensation_kernel(1, 1), ValueError);
    EXPECT_THROW(BallNoseMill{std::nan("")}.get_compensation_kernel(1, 1), ValueError);
}

TEST(VBit, RecordDefaultsAndTextForm) {
    // The angle remembers whether it was given as an integer or a real. That changes only the
    // text, 90° against 90.0°; the two bits still compare equal.
    VBit bit{.angle = Number::integer(90)};
    EXPECT_EQ(bit.tip_diameter, 0.0);
    EXPECT_EQ(bit.max_diameter, 10.0);
    EXPECT_FALSE(bit.stepover.has_value());
    EXPECT_EQ(bit.feed_rate, 600);
    EXPECT_EQ(bit.plunge_rate, 200);
    EXPECT_EQ(bit.spindle_speed, 12000);
    EXPECT_EQ(bit.get_stepover(), 0.05);
    EXPECT_EQ(bit.get_radius(), 0.0);
    EXPECT_EQ(bit.diameter(), 10.0);
    EXPECT_EQ(bit.str(), "V刀 90°");
    EXPECT_EQ((VBit{.angle = Number::real(90.0)}.str()), "V刀 90.0°");
    EXPECT_EQ((VBit{.angle = Number::real(22.5)}.str()), "V刀 22.5°");
    EXPECT_EQ(bit, (VBit{.angle = Number::real(90.0)}));
    EXPECT_NE(bit, (VBit{.angle = Number::real(90.0), .stepover = 0.1}));
}

TEST(VBit, HalfAngleTangent) {
    struct Case { double angle, tan; };
    // The tangent is taken of half the full angle, so 60 uses tan 30°. The comparison is exact,
    // and for 90 the double result is one step below 1, which explains the odd last digits in the
    // depth and width tests.
    for (const Case& c : {Case{90, 0.9999999999999999}, Case{60, 0.5773502691896257}, Case{30, 0.2679491924311227}})
        EXPECT_EQ(VBit{.angle = Number::real(c.angle)}.get_half_angle_tan(), c.tan) << c.angle;
}

TEST(VBit, DepthAndWidth) {
    // The two methods measure differently. The depth takes a distance from the axis: (1.0 - 0.1) /
    // tan 30° = 1.5588, and anything within the tip radius of 0.1 gives 0. The width is the full
    // one: 0.2 + 2 * 1.0 * tan 30° = 1.3547. Feeding one result into the other therefore needs a
    // factor of two.
    VBit sixty{.angle = Number::integer(60), .tip_diameter = 0.2};
    EXPECT_EQ(sixty.calculate_depth(1.0), 1.5588457268119897);
    EXPECT_EQ(sixty.calculate_depth(0.1), 0.0);
    EXPECT_EQ(sixty.calculate_depth(0.05), 0.0);
    EXPECT_EQ(sixty.calculate_width_at_depth(1.0), 1.3547005383792514);
    EXPECT_EQ(sixty.calculate_width_at_depth(0.0), 0.2);
    VBit sharp{.angle = Number::integer(90)};
    EXPECT_EQ(sharp.calculate_width_at_depth(1.0), 1.9999999999999998);
    EXPECT_EQ(sharp.calculate_depth(2.0), 2.0000000000000004);
    EXPECT_THROW((VBit{.angle = Number::integer(0)}.calculate_depth(1.0)), ZeroDivisionError);
}

TEST(VBit, Stepover) {
    struct Case { std::optional<double> stepover; double tip; double expected; };
    // Without an explicit stepover, half the tip width is used, 0.3 giving 0.15; a sharp bit has
    // no tip and uses 0.05 instead. The second row shows that an explicit 0 is kept even though
    // the tip would give 0.2.
    for (const Case& c : {Case{0.15, 0.0, 0.15}, Case{0.0, 0.4, 0.0}, Case{std::nullopt, 0.3, 0.15},
                          Case{std::nullopt, 0.1, 0.05}}) {
        VBit bit{.angle = Number::integer(60), .tip_diameter = c.tip, .stepover = c.stepover};
        EXPECT_EQ(bit.get_stepover(), c.expected);
    }
    EXPECT_THROW((VBit{.angle = Number::integer(60), .tip_diameter = std::nan("")}.get_stepover()), ValueError);
}

TEST(VBit, KernelOfASharpNinetyDegreeBit) {
    // At depth 1 a 90° cone reaches 1 mm, or 2 cells. Each height is the distance divided by the
    // tangent, so the corner at 1.414 mm lies beyond that reach yet stays finite: only half the
    // maximum diameter, 5 mm here, turns cells infinite.
    ToolKernel k = VBit{.angle = Number::integer(90)}.get_compensation_kernel(0.5, 0.5, 1.0);
    ASSERT_EQ(k.rows, 5);
    ASSERT_EQ(k.cols, 5);
    EXPECT_EQ(count_infinite(k), 0);
    EXPECT_EQ(k.at(2, 2), 0.0f);
    EXPECT_EQ(k.at(2, 3), 0.5f);
    EXPECT_EQ(k.at(2, 4), 1.0f);
    EXPECT_EQ(k.at(0, 2), 1.0f);
    EXPECT_EQ(k.at(1, 1), 0.70710677f);
    EXPECT_EQ(k.at(0, 1), 1.118034f);
    EXPECT_EQ(k.at(1, 4), 1.118034f);
    EXPECT_EQ(k.at(0, 0), 1.4142135f);
    EXPECT_EQ(k.at(4, 4), 1.4142135f);
    expect_symmetric(k);
}

TEST(VBit, KernelCutOffBeyondTheNominalDiameter) {
    // Depth 5 would reach 5 mm, but half the maximum diameter caps it at 1 mm, again giving 2
    // cells per side.
    ToolKernel k = VBit{.angle = Number::integer(90), .max_diameter = 2.0}.get_compensation_kernel(0.5, 0.5, 5.0);
    ASSERT_EQ(k.rows, 5);
    EXPECT_EQ(count_infinite(k), 12);
    for (auto [r, c] : {std::pair{0, 2}, {4, 2}, {2, 0}, {2, 4}}) EXPECT_EQ(k.at(r, c), 1.0f);
}

TEST(VBit, KernelCellsBeyondTheEffectiveRadiusKeepTheirConeHeight) {
    // At depth 0 only the flat tip of radius 0.1 counts, which is one cell per side. The corners
    // are 0.1414 from the axis, so they hold (0.1414 - 0.1) / tan 30° = 0.0717.
    ToolKernel k = VBit{.angle = Number::integer(60), .tip_diameter = 0.2, .max_diameter = 6}
                       .get_compensation_kernel(0.1, 0.1, 0.0);
    ASSERT_EQ(k.rows, 3);
    ASSERT_EQ(k.cols, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(k.at(1, i), 0.0f);
        EXPECT_EQ(k.at(i, 1), 0.0f);
    }
    for (auto [r, c] : {std::pair{0, 0}, {0, 2}, {2, 0}, {2, 2}}) EXPECT_NEAR(k.at(r, c), 0.071743891f, 1e-8);
    ToolKernel one = VBit{.angle = Number::integer(90)}.get_compensation_kernel(0.1, 0.1, 0.0);
    EXPECT_EQ(one.rows, 1);
    EXPECT_EQ(one.values[0], 0.0f);
}

TEST(VBit, KernelSizes) {
    struct Case { double angle, tip, max_d, sx, sy, depth; int rows, cols; };
    // The first row has 1 / 0.5 = 2 cells across and 1 / 0.25 = 4 down, hence 5 columns and 9
    // rows. In the last row the cone would reach about 2.73 mm, but the bit's radius of 1.5875
    // limits it, and ceil(31.75) = 32 gives 65.
    const Case cases[] = {
        {90, 0.0, 10.0, 0.5, 0.25, 1.0, 9, 5},
        {90, 0.0, 10.0, 0.001, 0.001, 1.0, 1001, 1001},  // 500 cells each way at most
        {30, 0.1, 3.175, 0.05, 0.05, 10.0, 65, 65},
    };
    for (const auto& c : cases) {
        VBit bit{.angle = Number::real(c.angle), .tip_diameter = c.tip, .max_diameter = c.max_d};
        ToolKernel k = bit.get_compensation_kernel(c.sx, c.sy, c.depth);
        EXPECT_EQ(k.rows, c.rows) << c.angle;
        EXPECT_EQ(k.cols, c.cols) << c.angle;
    }
    ToolKernel limited = VBit{.angle = Number::integer(90)}.get_compensation_kernel(0.001, 0.001, 1.0);
    EXPECT_NEAR(limited.at(500, 1000), 0.5f, 1e-6);  // reaches only 0.5 mm from the axis
    EXPECT_EQ(count_infinite(limited), 0);
    ToolKernel thirty = VBit{.angle = Number::integer(30), .tip_diameter = 0.1, .max_diameter = 3.175}
                            .get_compensation_kernel(0.05, 0.05, 10.0);
    for (auto [r, c] : {std::pair{0, 0}, {0, 64}, {64, 0}, {64, 64}}) EXPECT_EQ(thirty.at(r, c), INF);
    expect_symmetric(thirty);
}

TEST(VBit, KernelErrors) {
    VBit bit{.angle = Number::integer(90)};
    EXPECT_THROW(bit.get_compensation_kernel(0.0, 0.1, 1.0), ZeroDivisionError);
    EXPECT_THROW(bit.get_compensation_kernel(0.1, 0.1, -5.0), ValueError);
    // With a tip radius of 0.1 the grid is 3x3 and its corners fall on the cone, where the zero
    // tangent becomes a divisor.
    EXPECT_THROW((VBit{.angle = Number::integer(0), .tip_diameter = 0.2}.get_compensation_kernel(0.1, 0.1, 1.0)),
                 ZeroDivisionError);
    // A zero angle on a sharp bit gives a one-cell kernel: no cell lies on the cone.
    EXPECT_EQ((VBit{.angle = Number::integer(0)}.get_compensation_kernel(0.1, 0.1, 1.0).values.size()), 1u);
    EXPECT_THROW((VBit{.angle = Number::integer(90), .tip_diameter = std::nan("")}.get_compensation_kernel(0.1, 0.1, 1.0)),
                 ValueError);
    // Depth and diameter are both infinite, so neither bounds the reach and no finite grid size
    // exists.
    EXPECT_THROW((VBit{.angle = Number::integer(90), .max_diameter = std::numeric_limits<double>::infinity()}
                      .get_compensation_kernel(0.1, 0.1, std::numeric_limits<double>::infinity())),
                 ValueError);
}

TEST(FlatEndMill, StepoverRadiusAndText) {
    struct Case { double diameter, ratio, stepover, radius; };
    // The stepover is diameter times ratio, with no cap on the ratio: 1.5 gives 9, wider than the
    // tool. Products such as 6 * 0.4 are not exact in binary, so they are compared within a few
    // units in the last place.
    for (const Case& c : {Case{6.0, 0.4, 2.4, 3.0}, Case{6.0, 0.5, 3.0, 3.0}, Case{6.0, 0.0, 0.0, 3.0},
                          Case{6.0, 1.5, 9.0, 3.0}, Case{3.175, 0.4, 1.27, 1.5875}}) {
        FlatEndMill tool(c.diameter);
        tool.stepover_ratio = c.ratio;
        EXPECT_DOUBLE_EQ(tool.get_stepover(), c.stepover);
        EXPECT_EQ(tool.get_radius(), c.radius);
    }
    EXPECT_EQ(FlatEndMill{6.0}.str(), "平底刀 Ø6.0mm");
    EXPECT_EQ(FlatEndMill{3.175}.str(), "平底刀 Ø3.175mm");
    FlatEndMill d{6.0};
    EXPECT_EQ(d.feed_rate, 800);
    EXPECT_EQ(d.plunge_rate, 100);
    EXPECT_EQ(d.stepover_ratio, 0.4);
    for (double bad : {0.0, -1.0, std::nan("")}) EXPECT_THROW(FlatEndMill{bad}.get_stepover(), ValueError);
}
