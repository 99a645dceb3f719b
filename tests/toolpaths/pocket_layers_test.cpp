/*
 * Checks how a pocket toolpath turns its parameters into cutting depths, converts its region and
 * picks a path generator. The parameters are filled in first, because the toolpath is constructed
 * from them. Layer cases pass an empty geometry, since the depths come from the parameters alone.
 * Dispatch cases compare generate_path with the expected generator run on the same object, so a
 * repeated run has to give identical points.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pocket_test_support.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using pocket_test::rect_ring;

struct LayerCase {
    double depth;
    double depth_per_pass;
    double start_depth;
    const char* mode;
    std::vector<double> expected;
};

TEST(PocketLayers, DepthParametersGiveTheLayerTable) {
    // Legacy starts one pass below start_depth, so a start of 2 gives -3 first; inclusive also
    // cuts at the start, -2, but adds no layer at 0 when the start is 0. The mode is
    // case-sensitive, signs are dropped, and a start below the target leaves only the target. An
    // excess of 0.000005 makes no fourth layer.
    const std::vector<LayerCase> cases = {
        {3.0, 1.0, 0.0, "legacy", {-1.0, -2.0, -3.0}},
        {3.0, 1.0, 0.0, "inclusive", {-1.0, -2.0, -3.0}},
        {2.5, 1.0, 0.0, "legacy", {-1.0, -2.0, -2.5}},
        {5.0, 1.0, 2.0, "legacy", {-3.0, -4.0, -5.0}},
        {5.0, 1.0, 2.0, "inclusive", {-2.0, -3.0, -4.0, -5.0}},
        {5.0, 1.0, -2.0, "inclusive", {-2.0, -3.0, -4.0, -5.0}},
        {5.0, 1.0, 2.0, "Inclusive", {-3.0, -4.0, -5.0}},
        {-3.0, -1.0, 0.0, "legacy", {-1.0, -2.0, -3.0}},
        {0.0, 1.0, 0.0, "legacy", {0.0}},
        {3.0, 1.0, 5.0, "legacy", {-3.0}},
        {3.0, 1.0, 5.0, "inclusive", {-3.0}},
        {3.000005, 1.0, 0.0, "legacy", {-1.0, -2.0, -3.0}},
        {1.0, 0.3, 0.0, "legacy", {-0.3, -0.6, -0.8999999999999999, -1.0}},
    };
    for (const LayerCase& c : cases) {
        PocketParams p(6.0, c.depth);
        p.depth_per_pass = c.depth_per_pass;
        p.start_depth = c.start_depth;
        p.start_depth_mode = c.mode;
        PocketToolpath tp(Geometry(), p);
        // The doubles are compared exactly, so the table spells out the rounding of repeated
        // addition: 0.3 + 0.3 + 0.3 is 0.8999999999999999.
        EXPECT_EQ(tp._get_layer_z_values(), c.expected)
            << "depth " << c.depth << " per pass " << c.depth_per_pass << " start " << c.start_depth << " " << c.mode;
    }
}

TEST(PocketLayers, AccumulatedLastLayerIsClampedExactlyToTheTarget) {
    PocketParams p(6.0, 0.3);
    p.depth_per_pass = 0.1;
    // In doubles 0.1 + 0.1 + 0.1 is 0.30000000000000004, just past the target, so the last layer
    // has to be set to the target itself.
    const auto z = PocketToolpath(Geometry(), p)._get_layer_z_values();
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z.back(), -0.3);
}

TEST(PocketLayers, DegenerateDepthParametersAreValueErrorsInsteadOfEndlessLayers) {
    PocketParams zero_step(6.0, 3.0);
    zero_step.depth_per_pass = 0.0;
    // Construction and call share one statement, so the error may come from either.
    EXPECT_THROW(PocketToolpath(Geometry(), zero_step)._get_layer_z_values(), ValueError);
    PocketParams nan_depth(6.0, std::nan(""));
    EXPECT_THROW(PocketToolpath(Geometry(), nan_depth)._get_layer_z_values(), ValueError);
    PocketParams inf_step(6.0, 3.0);
    inf_step.depth_per_pass = INFINITY;
    EXPECT_THROW(PocketToolpath(Geometry(), inf_step)._get_layer_z_values(), ValueError);
    // A fine but reasonable step is still served.
    PocketParams fine(6.0, 1.0);
    fine.depth_per_pass = 0.001;
    // Rounding over a thousand additions must neither lose a layer nor add a sliver at the end.
    EXPECT_EQ(PocketToolpath(Geometry(), fine)._get_layer_z_values().size(), 1000u);
}

TEST(PocketConstruction, RegionIsRepairedAndConvertedOnce) {
    PocketParams p(6.0, 1.0);
    // A bow tie reports itself invalid and is repaired by the zero buffer.
    PocketToolpath bow(Geometry::polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}), p);
    EXPECT_TRUE(bow.geometry.is_valid());
    EXPECT_FALSE(bow.clipper_paths.empty());

    PocketToolpath holed(Geometry::polygon(rect_ring(0, 0, 20, 20), {rect_ring(5, 5, 10, 10)}), p);
    // The outer ring and the hole give one path each, without a repeated closing point. The corner
    // at x = 20 becomes 20000000, a million integer units per unit of length.
    ASSERT_EQ(holed.clipper_paths.size(), 2u);
    EXPECT_EQ(holed.clipper_paths[0].size(), 4u);
    EXPECT_EQ(holed.clipper_paths[1].size(), 4u);
    EXPECT_EQ(holed.clipper_paths[0][1], ClipperLib::IntPoint(20000000, 0));

    std::vector<Geometry> squares;
    squares.push_back(Geometry::box(0, 0, 5, 5));
    squares.push_back(Geometry::box(10, 0, 15, 5));
    PocketToolpath multi(Geometry::multi_polygon(std::move(squares)), p);
    EXPECT_EQ(multi.clipper_paths.size(), 2u);

    PocketToolpath none(Geometry(), p);
    EXPECT_TRUE(none.clipper_paths.empty());
    EXPECT_TRUE(none.generate_path().empty());
    EXPECT_EQ(none.tool_radius, 3.0);
}

TEST(PocketDispatch, StrategyAndToolSwitchingSelectTheFlow) {
    // Parallel lines leave straight scan runs; offset rings are closed. Two tools tag points.
    const Geometry square = Geometry::box(0, 0, 20, 20);
    PocketParams p(6.0, 1.0);
    p.stepover_ratio = 0.5;

    PocketParams lines = p;
    lines.strategy = PocketStrategy::PARALLEL_LINES;
    PocketToolpath parallel(square, lines);
    EXPECT_EQ(parallel.generate_path(), parallel._generate_parallel_single_tool_path());

    PocketParams two = p;
    two.enable_tool_switching = true;
    PocketToolpath offset_two(square, two);
    EXPECT_EQ(offset_two.generate_path(), offset_two._generate_two_tool_path());

    PocketParams lines_two = lines;
    lines_two.enable_tool_switching = true;
    PocketToolpath parallel_two(square, lines_two);
    EXPECT_EQ(parallel_two.generate_path(), parallel_two._generate_parallel_two_tool_path());

    PocketToolpath single(square, p);
    const PathPoints single_points = single.generate_path();
    EXPECT_EQ(single_points, single._generate_single_tool_path());
    // Without this difference the comparisons above could not tell which strategy ran.
    EXPECT_NE(single_points, parallel.generate_path());

    PocketParams other_direction = p;
    other_direction.milling_direction = MillingDirection::CONVENTIONAL;
    other_direction.start_from_center = true;
    // Milling direction and start_from_center leave the points of this flow unchanged.
    EXPECT_EQ(PocketToolpath(square, other_direction).generate_path(), single_points);
}

TEST(PocketDispatch, UnusableToolDiameterIsAValueError) {
    for (double d : {0.0, -6.0, std::nan(""), double(INFINITY)}) {
        PocketParams p(d, 1.0);
        EXPECT_THROW(PocketToolpath(Geometry::box(0, 0, 20, 20), p).generate_path(), ValueError) << d;
    }
    PocketParams two(6.0, 1.0);
    two.enable_tool_switching = true;
    two.finish_tool_diameter = -2.0;
    // The main diameter is usable here, so the finish diameter alone causes the error once tool
    // switching is on.
    EXPECT_THROW(PocketToolpath(Geometry::box(0, 0, 20, 20), two).generate_path(), ValueError);
}

}  // namespace
}  // namespace ormavex
