// Contour rings, rough coverage, rest areas and the area roughing paths sweep.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <numbers>

#include "pocket_regions_test_support.h"
#include "utils/number_text.h"

namespace ormavex::pocket {
namespace {

using namespace ormavex::pocket::testing;

// ---------------------------------------------------------------- contour rings

TEST(PocketContourRings, OneClosedRingPerBoundaryAboveTheMinimumArea) {
    EXPECT_TRUE(extract_contour_rings({}).empty());

    ClipperPath two_points = {{0, 0}, {1000000, 0}};
    const ClipperPaths region = {square_path(0, 0, 10), hole_path(4, 4, 6, 6), two_points,
                                 square_path(20, 0, 0.01), square_path(30, 0, 0.0099)};
    const Rings rings = extract_contour_rings(region);
    ASSERT_EQ(rings.size(), 3u);
    for (const auto& r : rings) {
        EXPECT_GE(r.size(), 4u);
        EXPECT_EQ(r.front(), r.back());
    }
    EXPECT_EQ(rings[0], (Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    EXPECT_EQ(rings[1], (Ring{{4, 4}, {4, 6}, {6, 6}, {6, 4}, {4, 4}}));  // the hole keeps its direction
    EXPECT_EQ(rings[2].front(), (Coord{20, 0}));                          // exactly 0.0001 mm² is kept
}

// ---------------------------------------------------------------- rough coverage and rest area

TEST(PocketRoughCoverage, SquareCoverageHasRoundedCornersAndFourRestFragments) {
    LogCapture log;
    const ClipperPaths square = {square_path(0, 0, 10)};
    const ClipperPaths coverage = compute_rough_coverage(square, 1.01, 0.01);
    ASSERT_EQ(coverage.size(), 1u);
    const double corner_loss = 1.0 - std::numbers::pi / 4.0;  // per corner, effective radius 1
    // chords of the rounded corners lie inside the true arcs: a little less than ideal
    EXPECT_LT(compute_paths_area(coverage), 100.0 - 4 * corner_loss);
    EXPECT_GT(compute_paths_area(coverage), 100.0 - 4 * corner_loss - 0.03);
    EXPECT_TRUE(log.contains("   [粗刀覆盖] 粗刀半径=1.010mm, epsilon=0.010mm, 有效半径=1.000mm"));
    EXPECT_TRUE(log.contains("   [粗刀覆盖] 最终覆盖面积=" + format_fixed(compute_paths_area(coverage), 2) + "mm²"));
    EXPECT_TRUE(log.any_starts_with("   [粗刀覆盖] 最终覆盖面积=99.1"));

    log.clear();
    const ClipperPaths rest = compute_rest_area(square, 1.01, 0.5, 0.01);
    ASSERT_EQ(rest.size(), 4u);
    for (const auto& fragment : rest) EXPECT_NEAR(absolute_path_area(fragment) / 1e12, corner_loss, 0.008);
    EXPECT_TRUE(log.contains("   [残料计算] 原始区域面积: 100.00 mm²"));
    EXPECT_TRUE(log.any_starts_with("   [残料计算] 粗刀覆盖面积: 99.1"));
    EXPECT_TRUE(log.any_starts_with("   [残料计算] 差集后残料面积: 0.8"));
    EXPECT_TRUE(log.any_starts_with("   [残料计算] 拓扑修复后面积: 0.8"));
    EXPECT_TRUE(log.contains("   [残料计算] 最终保留 4/4 个残料片段"));
    int kept_lines = 0;
    for (const auto& m : log.messages(LogLevel::DEBUG)) {
        if (m.rfind("   [残料计算] 残料片段 ", 0) == 0 && m.find(" mm² - 保留") != std::string::npos) ++kept_lines;
    }
    EXPECT_EQ(kept_lines, 4);
    EXPECT_TRUE(log.contains("   [残料计算] 残料片段 1: " + format_fixed(absolute_path_area(rest[0]) / 1e12, 3) +
                             " mm² - 保留"));

    // the finishing radius plays no part
    EXPECT_EQ(compute_rest_area(square, 1.01, 3.0, 0.01), rest);
}

TEST(PocketRoughCoverage, NarrowRegionIsAllRest) {
    LogCapture log;
    const ClipperPaths strip = {rect_path(0, 0, 30, 1.5)};
    EXPECT_TRUE(compute_rough_coverage(strip, 1.0, 0.01).empty());
    EXPECT_TRUE(log.contains("   [粗刀覆盖] 向内缩0.990mm后为空"));
    log.clear();
    EXPECT_EQ(compute_rest_area(strip, 1.0, 0.5), strip);
    EXPECT_TRUE(log.contains("   [残料计算] 粗刀无法进入，整个区域都是残料"));
}

TEST(PocketRoughCoverage, EpsilonAboveRadiusClosesInsteadOfOpening) {
    LogCapture log;
    const ClipperPaths square = {square_path(0, 0, 10)};
    // grows by 1 and shrinks by 1: the square comes back and leaves no rest
    const ClipperPaths closing = compute_rough_coverage(square, 1.0, 2.0);
    EXPECT_NEAR(compute_paths_area(closing), 100.0, 0.01);
    EXPECT_TRUE(log.contains("   [粗刀覆盖] 粗刀半径=1.000mm, epsilon=2.000mm, 有效半径=-1.000mm"));
    // only the hair-thin corner chips of the polygonal arcs stay as rest
    const ClipperPaths chips = compute_rest_area(square, 1.0, 0.5, 2.0);
    EXPECT_LT(compute_paths_area(chips), 0.001);
}

TEST(PocketRoughCoverage, NoRestWorthCuttingWhenTheCoverageIsTheRegion) {
    LogCapture log;
    // an effective radius of zero leaves the region as its own coverage, but for
    // the repair's hair-thin corner chips, which all fall below the minimum area
    const ClipperPaths square = {square_path(0, 0, 10)};
    EXPECT_TRUE(compute_rest_area(square, 0.01, 0.5, 0.01).empty());
    EXPECT_TRUE(log.contains("   [残料计算] 最终保留 0/4 个残料片段"));
    EXPECT_TRUE(log.contains("   [残料计算] 残料片段 4: 0.000 mm² - 过滤（< 0.0001 mm²）"));
}

TEST(PocketRoughCoverage, TinyFragmentIsDroppedWithALine) {
    LogCapture log;
    // a separate 0.01 mm square (0.0001 mm²) is too small for the rough cutter and
    // becomes a rest fragment of exactly the minimum area, which is dropped
    const ClipperPaths region = {square_path(0, 0, 10), square_path(20, 0, 0.01)};
    const ClipperPaths rest = compute_rest_area(region, 1.01, 0.5);
    EXPECT_EQ(rest.size(), 4u);
    for (const auto& fragment : rest) EXPECT_GT(absolute_path_area(fragment) / 1e12, 0.1);
    bool dropped = false;
    for (const auto& m : log.messages(LogLevel::DEBUG)) {
        if (m.rfind("   [残料计算] 残料片段 ", 0) == 0 && m.find(": 0.000 mm² - 过滤（< 0.0001 mm²）") != std::string::npos)
            dropped = true;
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(log.contains("   [残料计算] 最终保留 4/5 个残料片段"));
}

// ---------------------------------------------------------------- actual rough coverage

Ring closed_square_ring(double side) { return {{0, 0}, {side, 0}, {side, side}, {0, side}, {0, 0}}; }

TEST(PocketActualCoverage, EmptyOrUnusableInputCoversNothing) {
    LogCapture log;
    EXPECT_TRUE(compute_actual_rough_coverage(Rings{}, 3.0).empty());
    EXPECT_TRUE(log.contains("[实际覆盖] 粗加工路径为空"));

    log.clear();
    const Rings unusable = {{{1, 1}}, {{0, 0}, {5, 0}, {0, 0}}, {{0, 0}, {0.004, 0}}};
    EXPECT_TRUE(compute_actual_rough_coverage(unusable, 3.0).empty());
    EXPECT_TRUE(log.contains("[实际覆盖] 转换后无有效路径"));

    log.clear();
    std::vector<PathPoints> separators = {{PATH_SEPARATOR, PATH_SEPARATOR}, {tool_marker(0)}};
    EXPECT_TRUE(compute_actual_rough_coverage(separators, 3.0).empty());
    EXPECT_TRUE(log.contains("[实际覆盖] 转换后无有效路径"));
}

TEST(PocketActualCoverage, ClosedRingCoversItsInteriorAndOpenPathABand) {
    LogCapture log;
    const double full = 100.0 + 4 * 10 * 3 + std::numbers::pi * 9;
    const ClipperPaths closed = compute_actual_rough_coverage(Rings{closed_square_ring(10)}, 3.0);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_LT(compute_paths_area(closed), full);
    EXPECT_GT(compute_paths_area(closed), full - 0.1);
    EXPECT_TRUE(log.any_starts_with("[实际覆盖] 粗加工实际覆盖面积: 248.2"));
    EXPECT_TRUE(log.lines().back().message.ends_with(" mm²（1条路径）"));

    const double stadium = 60.0 + std::numbers::pi * 9;
    const ClipperPaths open = compute_actual_rough_coverage(Rings{{{0, 0}, {10, 0}}}, 3.0);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_LT(compute_paths_area(open), stadium);
    EXPECT_GT(compute_paths_area(open), stadium - 0.1);
}

TEST(PocketActualCoverage, ClosingDistanceDecidesBetweenRingAndPolyline) {
    const Ring nearly_closed = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0.005, 0}};
    const Ring open_end = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0.006, 0}};
    const double as_ring = compute_paths_area(compute_actual_rough_coverage(Rings{nearly_closed}, 1.0));
    const double as_line = compute_paths_area(compute_actual_rough_coverage(Rings{open_end}, 1.0));
    // the ring covers its 8 x 8 core too; the polyline leaves it (a hole adds its area, so
    // compare the covered area through a difference with the square)
    EXPECT_NEAR(as_ring, 100.0 + 40.0 + std::numbers::pi, 0.05);
    const ClipperPaths uncovered =
        clipper_difference({square_path(0, 0, 10)}, compute_actual_rough_coverage(Rings{open_end}, 1.0));
    EXPECT_NEAR(compute_paths_area(uncovered), 64.0, 0.05);
    EXPECT_GT(as_line, as_ring);  // outer ring plus the 8 x 8 hole
}

TEST(PocketActualCoverage, PathPointsReadXYAndSkipSeparatorsWithoutSplitting) {
    LogCapture log;
    PathPoints tagged = {{0, 0, -1, 0}, {10, 0, -1, 0}, tool_marker(0), {10, 10, -2, 0}, {0, 10, -2, 0},
                         {0, 0, -2, 0}};
    const ClipperPaths from_points = compute_actual_rough_coverage(std::vector<PathPoints>{tagged}, 3.0);
    const ClipperPaths from_ring = compute_actual_rough_coverage(Rings{closed_square_ring(10)}, 3.0);
    EXPECT_EQ(from_points, from_ring);

    log.clear();
    const std::vector<PathPoints> runs = {tagged, {PATH_SEPARATOR}, {{50, 50, 0}}};
    compute_actual_rough_coverage(runs, 3.0);
    EXPECT_TRUE(log.lines().back().message.ends_with(" mm²（3条路径）"));
}

TEST(PocketActualCoverage, SeveralPathsAreUnited) {
    const Rings rings = {closed_square_ring(10), {{5, 5}, {30, 5}}};
    const ClipperPaths coverage = compute_actual_rough_coverage(rings, 1.0);
    ASSERT_EQ(coverage.size(), 1u);
    // the square grown by 1 plus the part of the band beyond it
    EXPECT_NEAR(compute_paths_area(coverage), 140.0 + std::numbers::pi + 2 * 19 + std::numbers::pi / 2, 0.1);
}

// A ring around an island runs clockwise (a hole of its level). The cutter on
// it clears one radius to either side, so the island itself, and a counter cut
// into the island that the rough cutter never entered, stay uncovered and are
// left to the finishing tool; the outer ring still covers the level up to the
// island's band.
TEST(PocketActualCoverage, RingAroundAnIslandLeavesTheIslandAndItsCounterUncovered) {
    // a 60 x 40 pocket, a 20 x 20 island at (20, 10), a 4 mm wide counter in the island
    const ClipperPaths region = {rect_path(0, 0, 60, 40), hole_path(20, 10, 40, 30), rect_path(28, 14, 32, 26)};
    // the rough cutter (radius 3) on one level: 3 mm inside the wall, 3 mm around the island
    const Rings rough = {{{3, 3}, {57, 3}, {57, 37}, {3, 37}, {3, 3}},
                         {{17, 7}, {17, 33}, {43, 33}, {43, 7}, {17, 7}}};
    const ClipperPaths coverage = compute_actual_rough_coverage(rough, 3.0);
    const auto covered = [&](double x, double y) {
        int winding = 0;
        for (const auto& path : coverage) {
            const int inside = ClipperLib::PointInPolygon(ClipperLib::IntPoint(static_cast<ClipperLib::cInt>(x * CLIPPER_SCALE), static_cast<ClipperLib::cInt>(y * CLIPPER_SCALE)), path);
            if (inside != 0) winding += ClipperLib::Orientation(path) ? 1 : -1;
        }
        return winding != 0;
    };
    const struct {
        double x, y;
        bool expected;
        const char* where;
    } probes[] = {
        {1, 20, true, "between the wall and the outer ring"},
        {10, 20, true, "between the outer ring and the island ring"},
        {18, 20, true, "beside the island, within reach of the island ring"},
        {22, 20, false, "inside the island"},
        {30, 20, false, "in the counter"},
        {50, 35, true, "a corner of the pocket within reach"},
    };
    for (const auto& probe : probes) EXPECT_EQ(covered(probe.x, probe.y), probe.expected) << probe.where;

    // the counter is rest material for the finishing tool
    const ClipperPaths rest = compute_rest_area_from_actual(region, rough, 3.0, 1.0);
    double counter_rest = 0.0;
    for (const auto& f : rest) {
        const bool in_counter = std::all_of(f.begin(), f.end(), [](const ClipperLib::IntPoint& p) {
            return p.X >= 27990000 && p.X <= 32010000 && p.Y >= 13990000 && p.Y <= 26010000;
        });
        if (in_counter)
            counter_rest += absolute_path_area(f) / 1e12;
    }
    EXPECT_NEAR(counter_rest, 4.0 * 12.0, 0.01);

    // a lone outer ring still covers its whole interior grown by the radius
    EXPECT_NEAR(compute_paths_area(compute_actual_rough_coverage(Rings{closed_square_ring(10)}, 3.0)),
                100.0 + 4 * 10 * 3 + std::numbers::pi * 9, 0.1);
}

TEST(PocketActualCoverage, RestFromActualRings) {
    LogCapture log;
    const ClipperPaths region = {square_path(0, 0, 10)};
    // a ring 1 mm inside the wall with a 1 mm cutter leaves the four corners
    const Rings rough = {{{1, 1}, {9, 1}, {9, 9}, {1, 9}, {1, 1}}};
    const ClipperPaths rest = compute_rest_area_from_actual(region, rough, 1.0, 0.5);
    ASSERT_EQ(rest.size(), 4u);
    for (const auto& f : rest) EXPECT_NEAR(absolute_path_area(f) / 1e12, 1.0 - std::numbers::pi / 4, 0.008);
    EXPECT_TRUE(log.contains("   [残料计算-实际] 原始区域面积: 100.00 mm²"));
    EXPECT_TRUE(log.any_starts_with("   [残料计算-实际] 粗加工实际覆盖面积: 99.1"));
    EXPECT_TRUE(log.any_starts_with("   [残料计算-实际] 差集后残料面积: 0.8"));
    EXPECT_TRUE(log.contains("   [残料计算-实际] 最终保留 4/4 个残料片段"));
    EXPECT_FALSE(log.any_starts_with("   [残料计算-实际] 拓扑修复后"));
    EXPECT_EQ(compute_rest_area_from_actual(region, rough, 1.0, 2.0), rest);

    log.clear();
    EXPECT_EQ(compute_rest_area_from_actual(region, Rings{}, 1.0, 0.5), region);
    EXPECT_TRUE(log.contains("   [残料计算-实际] 粗加工无实际覆盖，整个区域都是残料"));

    log.clear();
    EXPECT_TRUE(compute_rest_area_from_actual(region, {closed_square_ring(10)}, 1.0, 0.5).empty());
    EXPECT_TRUE(log.contains("   [残料计算-实际] 差集后无残料"));
}

}  // namespace
}  // namespace ormavex::pocket
