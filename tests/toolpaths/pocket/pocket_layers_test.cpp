/*
 * Builds pockets from small parameter sets and shapes and checks three stages: the list of layer
 * heights, the Clipper outlines made at construction, and the points that generate_path returns.
 * The layer tests call the internal helper on an empty Geometry, so no shape can influence the
 * numbers. The strategy test compares generate_path, point by point, with the internal generator
 * that the parameters select. The milling test instead splits the finished path into runs and
 * judges their direction by signed area.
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
    // Compared with exact double equality, so a height must be written just as the running
    // subtraction yields it: three steps of 0.3 land on -0.8999999999999999, not on -0.9.
    std::vector<double> expected;
};

TEST(PocketLayers, DepthParametersGiveTheLayerTable) {
    // Signs are ignored: starts 2.0 and -2.0 give the same layers, and a negative depth and step
    // still cut downwards. Inclusive mode adds a layer at a non-zero start, while legacy begins
    // one step below it. The mode text is case-sensitive, so "Inclusive" gives the legacy table. A
    // start below the target leaves one layer at the target. With 3.000005 the remainder of
    // 0.000005 gets no layer of its own.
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
        EXPECT_EQ(tp._get_layer_z_values(), c.expected)
            << "depth " << c.depth << " per pass " << c.depth_per_pass << " start " << c.start_depth << " " << c.mode;
    }
}

// In doubles, 0.1 added three times gives 0.30000000000000004, slightly past the target. The third
// layer must therefore be set to -0.3 itself, and the rounding must not lead to a fourth.
TEST(PocketLayers, AccumulatedLastLayerIsClampedExactlyToTheTarget) {
    PocketParams p(6.0, 0.3);
    p.depth_per_pass = 0.1;
    const auto z = PocketToolpath(Geometry(), p)._get_layer_z_values();
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z.back(), -0.3);
}

TEST(PocketLayers, DegenerateDepthParametersAreValueErrorsInsteadOfEndlessLayers) {
    // With a zero step the height never gets nearer to the target, and with NaN each ordering
    // comparison is false, so stepping alone cannot be relied on to end. Such values have to be
    // rejected before any layer is made.
    PocketParams zero_step(6.0, 3.0);
    zero_step.depth_per_pass = 0.0;
    EXPECT_THROW(PocketToolpath(Geometry(), zero_step)._get_layer_z_values(), ValueError);
    PocketParams nan_depth(6.0, std::nan(""));
    EXPECT_THROW(PocketToolpath(Geometry(), nan_depth)._get_layer_z_values(), ValueError);
    PocketParams inf_step(6.0, 3.0);
    inf_step.depth_per_pass = INFINITY;
    EXPECT_THROW(PocketToolpath(Geometry(), inf_step)._get_layer_z_values(), ValueError);
    // A fine but reasonable step is still served.
    PocketParams fine(6.0, 1.0);
    fine.depth_per_pass = 0.001;
    // 1.0 / 0.001 gives 1000 layers. The rounding error built up over that many steps must neither
    // lose the last layer nor add a sliver after it.
    EXPECT_EQ(PocketToolpath(Geometry(), fine)._get_layer_z_values().size(), 1000u);
}

TEST(PocketConstruction, RegionIsRepairedAndConvertedOnce) {
    PocketParams p(6.0, 1.0);
    // A bow tie reports itself invalid and is repaired by the zero buffer.
    PocketToolpath bow(Geometry::polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}), p);
    EXPECT_TRUE(bow.geometry.is_valid());
    EXPECT_FALSE(bow.clipper_paths.empty());

    PocketToolpath holed(Geometry::polygon(rect_ring(0, 0, 20, 20), {rect_ring(5, 5, 10, 10)}), p);
    ASSERT_EQ(holed.clipper_paths.size(), 2u);
    // Clipper paths leave out the repeated closing point, so a rectangle has four entries, not
    // five.
    EXPECT_EQ(holed.clipper_paths[0].size(), 4u);
    EXPECT_EQ(holed.clipper_paths[1].size(), 4u);
    // Coordinates are scaled by 1e6 to integers, so x = 20 becomes 20000000. The index also pins
    // the start and winding of the outer ring.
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
    // Guards the equalities above: if both strategies gave the same points, they would hold even
    // with the wrong generator selected.
    EXPECT_NE(single_points, parallel.generate_path());

    PocketParams from_center = p;
    from_center.start_from_center = true;
    EXPECT_EQ(PocketToolpath(square, from_center).generate_path(), single_points);
}

TEST(PocketDispatch, ConventionalMillingRunsEveryRingTheOtherWayRound) {
    // Climb milling with the clockwise spindle keeps the material on the
    // cutter's right: the rings along the walls run counter-clockwise and the
    // rings round the island clockwise. Conventional milling turns every ring
    // round, keeping its start.
    const Geometry recess = Geometry::from_wkt("POLYGON ((0 0, 40 0, 40 30, 0 30, 0 0), (15 10, 25 10, 25 20, 15 20, 15 10))");
    PocketParams climb(4.0, 1.0);
    climb.stepover_ratio = 0.5;
    PocketParams conventional = climb;
    conventional.milling_direction = MillingDirection::CONVENTIONAL;
    // Separator points are dropped, not stored. The list begins with one empty run so that points
    // before the first separator have a place; a separator at the very end leaves an empty run, so
    // check the size before using front().
    auto runs = [](const PathPoints& path) {
        std::vector<PathPoints> out(1);
        for (const Point3& p : path) {
            if (p.separator) out.emplace_back();
            else out.back().push_back(p);
        }
        return out;
    };
    // Shoelace sum, positive for counter-clockwise: the unit square (0,0), (1,0), (1,1), (0,1),
    // (0,0) gives 0 + 1 + 1 + 0 = 2. There is no term from the last point back to the first, so
    // the run must repeat its start.
    auto twice_area = [](const PathPoints& run) {
        double a = 0;
        for (std::size_t i = 1; i < run.size(); ++i) a += run[i - 1].x * run[i].y - run[i].x * run[i - 1].y;
        return a;
    };
    const std::vector<PathPoints> a = runs(PocketToolpath(recess, climb).generate_path());
    const std::vector<PathPoints> b = runs(PocketToolpath(recess, conventional).generate_path());
    ASSERT_EQ(a.size(), b.size());
    // Conventional runs every closed ring backwards from the same start (its
    // simplification may keep other points of it).
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The size test comes first because front() on an empty run is undefined. Only x and y are
        // compared, so height plays no part.
        const bool closed = a[i].size() > 2 && a[i].front().x == a[i].back().x && a[i].front().y == a[i].back().y;
        if (!closed) {
            EXPECT_EQ(b[i], a[i]) << "run " << i;
            continue;
        }
        EXPECT_EQ(b[i].front().x, a[i].front().x) << "ring " << i;
        EXPECT_EQ(b[i].front().y, a[i].front().y) << "ring " << i;
        // A reversed ring has the opposite signed area. The 0.1 percent tolerance allows for the
        // differing points that simplification keeps.
        EXPECT_NEAR(twice_area(b[i]), -twice_area(a[i]), 1e-3 * std::fabs(twice_area(a[i]))) << "ring " << i;
    }
    // Climb: the outermost ring (along the walls) runs counter-clockwise, the
    // innermost ring round the island clockwise.
    std::size_t outer = 0, inner = 0;
    double outer_area = 0, inner_area = 1e300;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double minx = 1e300, maxx = -1e300;
        for (const Point3& p : a[i]) minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        const double area = std::fabs(twice_area(a[i]));
        if (area > outer_area) outer_area = area, outer = i;
        // Rings round the island must reach beyond both its sides, x = 15 and x = 25. Rings along
        // the walls do so too, hence the smallest area is taken; area > 0 discards runs that
        // enclose nothing.
        if (minx < 15 && maxx > 25 && area > 0 && area < inner_area) inner_area = area, inner = i;
    }
    EXPECT_GT(twice_area(a[outer]), 0);
    EXPECT_LT(twice_area(a[inner]), 0);
    EXPECT_NE(outer, inner);
}

TEST(PocketDispatch, UnusableToolDiameterIsAValueError) {
    // Construction and generation share one expression, so the error may come from either. NaN
    // needs its own row because a plain d <= 0 test would let it through.
    for (double d : {0.0, -6.0, std::nan(""), double(INFINITY)}) {
        PocketParams p(d, 1.0);
        EXPECT_THROW(PocketToolpath(Geometry::box(0, 0, 20, 20), p).generate_path(), ValueError) << d;
    }
    PocketParams two(6.0, 1.0);
    two.enable_tool_switching = true;
    // The main diameter of 6.0 is valid, so the error can only come from the finishing tool.
    two.finish_tool_diameter = -2.0;
    EXPECT_THROW(PocketToolpath(Geometry::box(0, 0, 20, 20), two).generate_path(), ValueError);
}

}  // namespace
}  // namespace ormavex
