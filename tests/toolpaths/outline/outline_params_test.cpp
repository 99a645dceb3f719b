/*
 * Pins down three things used to cut an outline: the tab height rule, the defaults and equality of
 * the parameter record, and the list of layer depths. The schedule rows feed one parameterised
 * test that builds an OutlineParams from each row and compares the layers exactly. Separate tests
 * take zero depth, rounding and the inputs that must be refused with a ValueError.
 */
#include "toolpaths/outline/outline_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "utils/errors.h"

using namespace ormavex;

namespace {

// The rows fit one rule: the larger of half the tool and 12 % of the depth, kept between 1.2 and
// 3.0, signs ignored. For depth 30 and tool 6, 12 % gives 3.6, which is capped to 3.0. A depth of
// 0.000001 counts as none and gives 1.2, though half of tool 6 would be 3.0.
TEST(SmartTabHeight, FollowsTheDepthAndToolRule) {
    struct Row {
        double depth, tool, expected;
    };
    const Row rows[] = {
        {0, 6, 1.2},      {0.000001, 6, 1.2}, {0.000002, 6, 3.0}, {-5, 3.175, 1.5875}, {5, 3.175, 1.5875},
        {2, 1, 1.2},      {12, 3, 1.5},       {20, 2, 2.4},       {25, 2, 3.0},        {30, 6, 3.0},
        {0.5, 3.175, 1.5875}, {10, -4, 2.0},
    };
    for (const auto& r : rows) {
        EXPECT_DOUBLE_EQ(calculate_smart_tab_height(r.depth, r.tool), r.expected) << r.depth << ", " << r.tool;
    }
    // 12 % of 20 is computed, not looked up: exactly 0.12 * 20.
    EXPECT_EQ(calculate_smart_tab_height(20, 2), 0.12 * 20.0);
}

TEST(OutlineRecords, DefaultsAndDistinctTabLists) {
    OutlineParams a(3.175, 5.0);
    OutlineParams b(3.175, 5.0);
    EXPECT_EQ(a.start_depth, 0.0);
    EXPECT_EQ(a.depth_per_pass, 1.0);
    EXPECT_EQ(a.offset_type, OffsetType::ON);
    EXPECT_EQ(a.milling_direction, OutlineMillingDirection::CLIMB);
    EXPECT_EQ(a.start_depth_mode, "legacy");
    EXPECT_FALSE(a.tab_config.enabled);
    EXPECT_EQ(a.tab_config.width, 3.0);
    EXPECT_EQ(a.tab_config.height, 1.0);
    EXPECT_EQ(a.tab_config.count, 4);
    EXPECT_FALSE(a.tab_config.use_interval);
    EXPECT_EQ(a.tab_config.interval, 0.0);
    EXPECT_EQ(a, b);
    // Growing one record's list must not reach the other record, and equality must look inside the
    // nested tab settings to see the change.
    a.tab_config.positions.push_back(0.5);
    EXPECT_TRUE(b.tab_config.positions.empty());
    EXPECT_NE(a, b);
    EXPECT_STREQ(offset_type_value(OffsetType::INSIDE), "inside");
    EXPECT_STREQ(offset_type_value(OffsetType::ON), "on");
    EXPECT_STREQ(milling_direction_value(OutlineMillingDirection::CONVENTIONAL), "conventional");
}

// Input signs are free, as the row with -6, -2, -1 shows; the expected layers are negative heights
// in cutting order.
struct ScheduleCase {
    double depth, per_pass, start;
    const char* mode;
    std::vector<double> layers;
};

class OutlineLayerSchedule : public ::testing::TestWithParam<ScheduleCase> {};

// The size check must stop the test before the loop indexes both lists. Exact comparison matters
// here, because -2.0999999999999996 and -2.1 are separate layers.
TEST_P(OutlineLayerSchedule, GivesTheLayerDepths) {
    const auto& c = GetParam();
    OutlineParams p(3.0, c.depth, c.start, c.per_pass);
    p.start_depth_mode = c.mode;
    const auto layers = outline_layer_depths(p);
    ASSERT_EQ(layers.size(), c.layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(layers[i], c.layers[i]) << "layer " << i;
}

// With depth 5, step 1 and start 2, "legacy" first cuts one step below the start, at -3, while
// "inclusive" cuts at -2 too. An inclusive start shallower than one step gives way to the step:
// start 0.5 with step 1 begins at -1. The last layer is clamped to the full depth, so 9 + 3
// becomes 10, and a start below the depth leaves one layer at the depth.
INSTANTIATE_TEST_SUITE_P(
    WorkedSchedules, OutlineLayerSchedule,
    ::testing::Values(ScheduleCase{5, 1, 2, "legacy", {-3, -4, -5}},
                      ScheduleCase{5, 1, 2, "inclusive", {-2, -3, -4, -5}},
                      ScheduleCase{3, 1, 0.5, "inclusive", {-1, -2, -3}},
                      ScheduleCase{5, 1, 7, "legacy", {-5}}, ScheduleCase{5, 1, 7, "inclusive", {-5}},
                      ScheduleCase{5, 1, 5, "inclusive", {-5}}, ScheduleCase{5, 1, 5, "legacy", {-5}},
                      ScheduleCase{10, 3, 0, "legacy", {-3, -6, -9, -10}},
                      ScheduleCase{-6, -2, -1, "legacy", {-3, -5, -6}},
                      ScheduleCase{2.1, 0.7, 0, "legacy", {-0.7, -1.4, -2.0999999999999996, -2.1}},
                      // only the exact text "inclusive" moves the start
                      ScheduleCase{5, 1, 2, "Inclusive", {-3, -4, -5}}, ScheduleCase{5, 1, 2, "", {-3, -4, -5}},
                      ScheduleCase{2, 0.5, 0, "inclusive", {-0.5, -1.0, -1.5, -2.0}}));

// Since -0.0 equals 0.0, only the sign bit shows which zero was returned.
TEST(OutlineLayerSchedule, ZeroDepthIsOneLayerAtNegativeZero) {
    const auto layers = outline_layer_depths(OutlineParams(3.0, 0.0));
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0], 0.0);
    EXPECT_TRUE(std::signbit(layers[0]));
}

// Adding 0.7 three times gives 2.0999999999999996, just short of 2.1, so a fourth layer at the
// exact depth follows.
TEST(OutlineLayerSchedule, TwoPointOneAtPointSevenHasTwoLayersARoundingApart) {
    const auto layers = outline_layer_depths(OutlineParams(3.0, 2.1, 0.0, 0.7));
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_NE(layers[2], layers[3]);
    EXPECT_LT(std::fabs(layers[2] - layers[3]), 1e-12);
}

TEST(OutlineLayerSchedule, RefusesDepthPerPassThatWouldNeverFinish) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A step of 1e-7 is finite and positive but would need twenty million layers for a depth of 2,
    // so it is refused like zero and the non-finite values.
    for (double per_pass : {0.0, -0.0, nan, inf, -inf, 1e-7}) {
        EXPECT_THROW(outline_layer_depths(OutlineParams(3.0, 2.0, 0.0, per_pass)), ValueError) << per_pass;
    }
    // The depth and the start must be finite as well, even when the step is usable.
    EXPECT_THROW(outline_layer_depths(OutlineParams(3.0, nan)), ValueError);
    EXPECT_THROW(outline_layer_depths(OutlineParams(3.0, 2.0, inf)), ValueError);
    // A fine but bounded schedule is still built.
    EXPECT_EQ(outline_layer_depths(OutlineParams(3.0, 1.0, 0.0, 1e-5)).size(), 100000u);
    // Nothing to cut needs no layer count at all: one layer, whatever the step.
    EXPECT_EQ(outline_layer_depths(OutlineParams(3.0, 0.0, 0.0, 1e-12)).size(), 1u);
}

}  // namespace
