/*
 * Checks the points a ball nose toolpath produces on small meshes whose surface heights are easy
 * to work out by hand. The parallel strategy samples rows along x and puts each point one ball
 * radius above the surface found there, while the waterline strategy slices the mesh level by
 * level and returns the contours at their own height. The remaining cases cover strategies that
 * throw, and spacings or mesh sizes that must be refused before a path is built.
 */
#include "toolpaths/carving/ball_nose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "../../support/mesh_builders.h"
#include "carving_test_support.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using mesh_test::add_box;
using mesh_test::box_mesh;
using mesh_test::Triangle;

// An unset stepover and scallop height leave the row spacing to the tool's default, which the
// angle test below relies on.
BallNoseMill ball(double diameter, std::optional<double> stepover = std::nullopt,
                  std::optional<double> scallop = std::nullopt) {
    BallNoseMill tool;
    tool.diameter = diameter;
    tool.stepover = stepover;
    tool.scallop_height = scallop;
    return tool;
}

std::string not_implemented_text(const BallNoseToolpath& tp) {
    try {
        tp.generate_path();
    } catch (const NotImplementedError& e) {
        return e.what();
    }
    // Reached when nothing is thrown; the marker text then shows up in the failed comparison.
    // Exceptions of other types pass through to the test.
    return "<no NotImplementedError>";
}

TEST(FinishingStrategyNames, ValuesAndPrintedForms) {
    EXPECT_STREQ(finishing_strategy_value(FinishingStrategy::PARALLEL), "parallel");
    EXPECT_STREQ(finishing_strategy_value(FinishingStrategy::WATERLINE), "waterline");
    EXPECT_STREQ(finishing_strategy_value(FinishingStrategy::RADIAL), "radial");
    EXPECT_STREQ(finishing_strategy_value(FinishingStrategy::SPIRAL), "spiral");
    EXPECT_EQ(finishing_strategy_repr(FinishingStrategy::WATERLINE), "FinishingStrategy.WATERLINE");
}

TEST(BallNoseFinishing, UnimplementedStrategiesFail) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 10, 5});
    EXPECT_EQ(not_implemented_text(BallNoseToolpath(box, ball(6), FinishingStrategy::RADIAL)),
              "Strategy FinishingStrategy.RADIAL not implemented");
    EXPECT_EQ(not_implemented_text(BallNoseToolpath(box, ball(6), FinishingStrategy::SPIRAL)),
              "Strategy FinishingStrategy.SPIRAL not implemented");
}

TEST(BallNoseParallel, SerpentineRowsOverAFlatTop) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 4, 5});
    BallNoseToolpath tp(box, ball(2.0, 2.0));
    const PathPoints path = tp.generate_path();
    // Samples lie 0.5 apart and a row stops short of its far end: 10 / 0.5 = 20, so even rows run
    // from 0 to 9.5 and odd rows from 10 down to 0.5. The z of 6 is the top at 5 plus the radius
    // of 1.
    ASSERT_EQ(path.size(), 60u);  // rows at y 0, 2 and 4, 20 samples each
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(path[i], Point3(0.5 * i, 0.0, 6.0));           // even row from min x
        EXPECT_EQ(path[20 + i], Point3(10.0 - 0.5 * i, 2.0, 6.0));  // odd row from max x
        EXPECT_EQ(path[40 + i], Point3(0.5 * i, 4.0, 6.0));
    }
    EXPECT_EQ(carving_test::separator_count(path), 0u);
    // A second call on the same object must start afresh, not append to the first path.
    EXPECT_EQ(tp.generate_path(), path);
}

TEST(BallNoseParallel, NarrowAndZeroWidthRows) {
    const TriangleMesh thin = box_mesh({0, 0, 0}, {0.2, 1, 1});
    const PathPoints path = BallNoseToolpath(thin, ball(1.0, 1.0)).generate_path();
    // A width of 0.2 is less than one sample step, yet each row keeps one sample at its starting
    // side: x 0 in the first row, x 0.2 in the reversed second one. The z is the top at 1 plus the
    // radius of 0.5.
    EXPECT_EQ(path, (PathPoints{{0, 0, 1.5}, {0.2, 1, 1.5}}));

    // A vertical sliver with no x extent: no samples at all.
    const TriangleMesh wall = TriangleMesh::from_triangles({{{{0, 0, 0}, {0, 5, 0}, {0, 0, 5}}}});
    EXPECT_TRUE(BallNoseToolpath(wall, ball(1.0, 1.0)).generate_path().empty());
}

TEST(BallNoseParallel, RowsAccumulateTheStepover) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {0.5, 1, 1});
    const PathPoints path = BallNoseToolpath(box, ball(1.0, 0.1)).generate_path();
    std::vector<double> ys;
    for (const Point3& p : path) ys.push_back(p.y);
    // 0.1 added ten times is 0.9999999999999999, still a row; the next passes max y.
    ASSERT_EQ(ys.size(), 11u);
    // Adds 0.1 step by step as the path does, because the comparison is exact: 10 * 0.1 would give
    // 1.0 and not match the last row.
    double y = 0.0;
    for (std::size_t i = 0; i < ys.size(); ++i, y += 0.1) EXPECT_EQ(ys[i], y);
    EXPECT_LT(ys.back(), 1.0);
}

TEST(BallNoseParallel, HighestSurfaceAndGapsBetweenBodies) {
    // A low block beside a tall one with a gap between; a stepover of 10 gives one row.
    std::vector<Triangle> tris;
    // The tops at 1 and 3 plus the radius of 0.5 give the expected heights 1.5 and 3.5; the second
    // block's bottom at -4 must not be picked instead of its top.
    add_box(tris, {0, 0, 0}, {2, 1, 1});
    add_box(tris, {3, 0, -4}, {4, 1, 3});
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    const PathPoints path = BallNoseToolpath(mesh, ball(1.0, 10.0)).generate_path();
    // Samples at 0, 0.5, ..., 3.5; 2.5 lies over the gap and is skipped.
    const PathPoints expected = {{0, 0, 1.5}, {0.5, 0, 1.5}, {1, 0, 1.5}, {1.5, 0, 1.5}, {2, 0, 1.5},
                                 {3, 0, 3.5}, {3.5, 0, 3.5}};
    EXPECT_EQ(path, expected);
}

TEST(BallNoseParallel, SurfacesAboveTheRayStartAreNotFound) {
    const TriangleMesh high = box_mesh({0, 0, 1001}, {2, 1, 1002});
    EXPECT_TRUE(BallNoseToolpath(high, ball(1.0, 0.5)).generate_path().empty());
    EXPECT_FALSE(BallNoseToolpath(high, ball(1.0, 0.5))._calculate_z_at_xy(1, 0.5).has_value());
    const TriangleMesh straddling = box_mesh({0, 0, 990}, {2, 1, 1010});
    // The top at 1010 lies above the ray start, so the bottom face at 990 is the first surface
    // met. The result is the bare surface height: with the radius added it would be 990.5.
    EXPECT_NEAR(*BallNoseToolpath(straddling, ball(1.0))._calculate_z_at_xy(1, 0.5), 990.0, 1e-9);
}

TEST(BallNoseParallel, AngleHasNoEffect) {
    // The sloped face follows z = 5 * (1 - (x + y) / 10), which the loop below uses as its
    // reference.
    const TriangleMesh tet = TriangleMesh::from_triangles({
        {{{0, 0, 0}, {0, 10, 0}, {10, 0, 0}}},
        {{{0, 0, 0}, {10, 0, 0}, {0, 0, 5}}},
        {{{0, 0, 0}, {0, 0, 5}, {0, 10, 0}}},
        {{{10, 0, 0}, {0, 10, 0}, {0, 0, 5}}},
    });
    const PathPoints a = BallNoseToolpath(tet, ball(2.0), FinishingStrategy::PARALLEL, 0.0).generate_path();
    const PathPoints b = BallNoseToolpath(tet, ball(2.0), FinishingStrategy::PARALLEL, 45.0).generate_path();
    // Two empty paths would compare equal and prove nothing.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    // Default stepover 0.4 x diameter; the slope's height is found under each sample.
    for (const Point3& p : a) {
        // At (2, 0.8) the surface is 5 * (1 - 0.28) = 3.6, so the point sits at 4.6. The radius is
        // added straight up, even on the slope.
        const double surface = std::max(0.0, 5.0 * (1 - (p.x + p.y) / 10.0));
        EXPECT_NEAR(p.z, surface + 1.0, 1e-9);
    }
}

TEST(BallNoseParallel, RowSpacingMustAdvance) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 10, 5});
    // A scallop height at the radius gives a stepover of 0.
    EXPECT_THROW(BallNoseToolpath(box, ball(2.0, std::nullopt, 1.0)).generate_path(), ValueError);
    EXPECT_THROW(BallNoseToolpath(box, ball(2.0, -1.0)).generate_path(), ValueError);
    // A positive spacing can be refused as well: 10 mm in steps of 1e-300 would take about 1e301
    // rows.
    EXPECT_THROW(BallNoseToolpath(box, ball(2.0, 1e-300)).generate_path(), ValueError);
}

TEST(BallNoseParallel, MeshTooWideToSampleIsRefusedBeforeCounting) {
    // 1e30 mm across would need more samples per row than any memory holds.
    const TriangleMesh wide = box_mesh({-5e29, 0, 0}, {5e29, 10, 5});
    try {
        // The stepover of 5 is a valid row spacing, so the width alone must cause the error.
        BallNoseToolpath(wide, ball(2.0, 5.0)).generate_path();
        FAIL() << "expected a ValueError";
    } catch (const ValueError& e) {
        // Bad row spacing throws a ValueError too, so the message is checked to tell the two
        // apart.
        EXPECT_NE(std::string(e.what()).find("too wide to sample"), std::string::npos) << e.what();
    }
}

TEST(BallNoseWaterline, LevelsFromTheTopDownAtTheirHeight) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 6, 10});
    const PathPoints path = BallNoseToolpath(box, ball(2.0), FinishingStrategy::WATERLINE).generate_path();
    std::vector<double> levels;
    for (const Point3& p : path) {
        ASSERT_FALSE(p.is_separator());
        // A level is recorded whenever z changes, so one that came back later would be listed
        // twice and break the count below.
        if (levels.empty() || levels.back() != p.z) levels.push_back(p.z);
        // The contour itself: on the box outline, not offset.
        EXPECT_TRUE(std::fabs(p.x) < 1e-12 || std::fabs(p.x - 10) < 1e-12 || std::fabs(p.y) < 1e-12 ||
                    std::fabs(p.y - 6) < 1e-12);
    }
    // 10, 9.5, ..., 0.5; the level at 0 lies on the bottom face and cuts nothing.
    ASSERT_EQ(levels.size(), 20u);
    // Levels carry no radius offset, unlike the parallel rows: the first one is the box top
    // itself, 10.
    for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(levels[i], 10.0 - 0.5 * i);
}

TEST(BallNoseWaterline, LevelsThatMissTheMeshAddNothing) {
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {4, 4, 2});
    // This body starts at 6 while the lower one ends at 2, so no level cuts both and each level
    // holds a single contour.
    add_box(tris, {0, 0, 6}, {2, 2, 10});
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    // The last argument is the step between levels, here 1 instead of the 0.5 that applies by
    // default.
    const PathPoints path = BallNoseToolpath(mesh, ball(2.0), FinishingStrategy::WATERLINE, 0.0, 1.0).generate_path();
    std::set<double> levels;
    for (const Point3& p : path) levels.insert(p.z);
    // 3 to 5 lie in the gap; 6 lies on the upper body's bottom face, 0 on the lower one's.
    EXPECT_EQ(levels, (std::set<double>{1, 2, 7, 8, 9, 10}));
    // Each level's contour comes back to its start.
    std::vector<PathPoints> per_level;
    for (const Point3& p : path) {
        // Starts a new group when z changes. The empty check has to come first, and each new group
        // gets a point at once, so back() is never called on an empty list.
        if (per_level.empty() || per_level.back().back().z != p.z) per_level.emplace_back();
        per_level.back().push_back(p);
    }
    for (const PathPoints& level : per_level) EXPECT_EQ(level.front(), level.back());
}

TEST(BallNoseWaterline, StepMustAdvance) {
    const TriangleMesh box = box_mesh({0, 0, 0}, {10, 10, 5});
    // Every comparison with NaN is false, so a plain test for step <= 0 would let it through; it
    // has to be refused like the zero and negative steps.
    for (double step : {0.0, -0.5, std::nan("")}) {
        EXPECT_THROW(BallNoseToolpath(box, ball(2.0), FinishingStrategy::WATERLINE, 0.0, step).generate_path(),
                     ValueError);
    }
}

}  // namespace
}  // namespace ormavex
