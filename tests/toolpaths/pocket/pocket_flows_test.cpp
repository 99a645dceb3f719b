/*
 * Runs complete pocket regions through PocketToolpath and checks the resulting points, which form
 * one flat list of runs split by separator points, each point carrying a depth and a tool tag.
 * Untagged runs have tool -1; with tool switching on, tag 0 is roughing, 1 the finishing contour
 * and 2 the rest material, in that order. The helpers cut the list into runs, filter it by tool or
 * measure it, so that expected insets follow from tool radius and stepover. Several cases instead
 * compare log lines word for word, and there the LogCapture has to exist before the path is
 * generated. The later cases check deferred narrow regions and ring simplification directly on the
 * toolpath object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pocket_test_support.h"
#include "optimize/simplify.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using pocket_test::LogCapture;
using pocket_test::rect_ring;
using pocket_test::PathRun;
using pocket_test::runs_of;

// Starts from an inverted box instead of the first point, so an empty run does not read out of
// range; it comes back with minx above maxx.
Bounds run_bounds(const PathPoints& run) {
    Bounds b{1e300, 1e300, -1e300, -1e300};
    for (const Point3& p : run) {
        b.minx = std::min(b.minx, p.x);
        b.miny = std::min(b.miny, p.y);
        b.maxx = std::max(b.maxx, p.x);
        b.maxy = std::max(b.maxy, p.y);
    }
    return b;
}

/// True when a cut (a point or a straight move between two points of one run)
/// enters the open box.
bool any_cut_enters(const PathPoints& pts, const Geometry& box) {
    // Splitting first keeps the jump from one run's end to the next run's start out of the check,
    // since that move is not a cut.
    for (const PathPoints& run : split_runs(pts)) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            const Point3& a = run[i];
            // The last point is paired with itself, so a run of a single point is still tested;
            // equal ends become a point because a line string of zero length is degenerate.
            const Point3& b = i + 1 < run.size() ? run[i + 1] : run[i];
            const Geometry seg = a.x == b.x && a.y == b.y ? Geometry::point(a.x, a.y)
                                                          : Geometry::line_string(CoordList{{a.x, a.y}, {b.x, b.y}});
            if (box.intersects(seg)) return true;
        }
    }
    return false;
}

// Separators carry a tool tag as well, so they stay in the result. Callers that read coordinates
// skip them, and any_cut_enters relies on them to keep the runs apart.
PathPoints only_tool(const PathPoints& pts, int tool) {
    PathPoints out;
    for (const Point3& p : pts) {
        if (p.tool == tool) out.push_back(p);
    }
    return out;
}

// ------------------------------------------------------------------ single tool

TEST(PocketSingleTool, SquareGivesThreeRingsPerLayerTheFirstOneRadiusInside) {
    // Tool diameter 6 and total depth 2; with 1 mm per pass this makes two layers, at Z-1 and Z-2.
    PocketParams p(6.0, 2.0);
    p.depth_per_pass = 1.0;
    PocketToolpath tp(Geometry::box(0, 0, 20, 20), p);
    const PathPoints pts = tp.generate_path();
    ASSERT_FALSE(pts.empty());
    EXPECT_FALSE(pts.front().separator);
    EXPECT_FALSE(pts.back().separator);
    // Two separators in a row would enclose an empty run.
    for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_FALSE(pts[i].separator && pts[i - 1].separator);

    const std::vector<PathRun> runs = runs_of(pts);
    // Three rings on each of two layers. The runs are ordered by layer, so indices 0 to 2 lie at
    // Z-1 and 3 to 5 at Z-2.
    ASSERT_EQ(runs.size(), 6u);
    std::vector<double> insets;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].tool, -1);
        EXPECT_EQ(runs[i].z, i < 3 ? -1.0 : -2.0);
        const Bounds b = run_bounds(runs[i].points);
        // The ring must sit centred in the 20 mm square, which lets minx alone stand for its inset
        // in the checks below.
        EXPECT_NEAR(b.minx, 20.0 - b.maxx, 1e-6);
        insets.push_back(b.minx);
        // Each ring is closed and cut at one depth.
        EXPECT_EQ(runs[i].points.front(), runs[i].points.back());
        for (const Point3& q : runs[i].points) EXPECT_EQ(q.z, runs[i].z);
    }
    // Same rings in the same order on both layers.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(insets[i], insets[i + 3]);
    // The expected insets are compared in sorted order, so this test does not fix whether the
    // inner or the outer ring is cut first.
    std::vector<double> sorted(insets.begin(), insets.begin() + 3);
    std::sort(sorted.begin(), sorted.end());
    // The first ring lies one radius inside and the next ones follow at 0.4 x 6 = 2.4 mm: 3.0,
    // 5.4, 7.8. A fourth at 10.2 would be past the centre at 10, so the fill ends at three.
    EXPECT_NEAR(sorted[0], 3.0, 1e-6);
    EXPECT_NEAR(sorted[1], 5.4, 1e-6);
    EXPECT_NEAR(sorted[2], 7.8, 1e-6);
}

// The ratio acts as its absolute value limited to 0.01..1.0. Whole paths are compared for exact
// equality, so both ratios of a pair must lead to the same step, not merely a similar one.
TEST(PocketSingleTool, StepoverRatioIsUsedByMagnitudeAndClamped) {
    auto path_with = [](double ratio) {
        PocketParams p(6.0, 1.0);
        p.stepover_ratio = ratio;
        return PocketToolpath(Geometry::box(0, 0, 20, 20), p).generate_path();
    };
    EXPECT_EQ(path_with(-0.4), path_with(0.4));
    EXPECT_EQ(path_with(2.5), path_with(1.0));
    EXPECT_EQ(path_with(0.0), path_with(0.01));
    // Rings one full diameter apart: insets 3 and 9 only.
    EXPECT_EQ(split_runs(path_with(1.0)).size(), 2u);
}

// An island edge is offset outwards by the tool radius: with a 2 mm tool the hole from 8 to 12
// gets a ring from 7 to 13.
TEST(PocketSingleTool, IslandGetsItsOwnRingAndNarrowRegionsNothing) {
    PocketParams p(2.0, 1.0);
    PocketToolpath holed(Geometry::polygon(rect_ring(0, 0, 20, 20), {rect_ring(8, 8, 12, 12)}), p);
    bool island_ring = false;
    for (const PathRun& r : runs_of(holed.generate_path())) {
        const Bounds b = run_bounds(r.points);
        if (std::fabs(b.minx - 7.0) < 1e-6 && std::fabs(b.maxx - 13.0) < 1e-6) island_ring = true;
    }
    EXPECT_TRUE(island_ring);

    PocketParams wide(6.0, 1.0);
    // Half of 5.9 is 2.95, less than the 3 mm radius, so the tool centre has nowhere to go. Too
    // narrow a region gives an empty path, not an error, and so does an empty polygon.
    EXPECT_TRUE(PocketToolpath(Geometry::box(0, 0, 5.9, 40), wide).generate_path().empty());
    EXPECT_TRUE(PocketToolpath(Geometry::empty(GeometryType::Polygon), wide).generate_path().empty());
}

TEST(PocketGcode, ConvenienceFunctionRendersThePocket) {
    const std::string text = generate_pocket_gcode(Geometry::box(0, 0, 20, 20), PocketParams(6.0, 1.0));
    EXPECT_NE(text.find("PocketToolpath"), std::string::npos);
    // X3.000 is the wall at 0 plus the 3 mm radius, in the three decimals of the output.
    EXPECT_NE(text.find("G1 X3.000 Y"), std::string::npos);
}

// ------------------------------------------------------------------ parallel lines

TEST(PocketParallelSingle, SquareGivesFourScanLinesAndOneContour) {
    // With a 3 mm step the contour runs 3 mm inside the walls, while the scan lines end another
    // half step further in, at 3 + 1.5 = 4.5 and 20 - 4.5 = 15.5.
    PocketParams p(6.0, 1.0);
    p.stepover_ratio = 0.5;
    p.strategy = PocketStrategy::PARALLEL_LINES;
    const std::vector<PathRun> runs = runs_of(PocketToolpath(Geometry::box(0, 0, 20, 20), p).generate_path());
    ASSERT_EQ(runs.size(), 2u);
    const PathPoints* raster = nullptr;
    const PathPoints* contour = nullptr;
    // A closed run is taken as the contour and an open one as the raster. If both runs were of the
    // same kind, one pointer would stay null and the next assertion would stop the test. The
    // pointers refer into runs, which must therefore stay a named variable.
    for (const PathRun& r : runs) (r.points.front() == r.points.back() ? contour : raster) = &r.points;
    ASSERT_TRUE(raster && contour);
    const Bounds cb = run_bounds(*contour);
    EXPECT_NEAR(cb.minx, 3.0, 1e-6);
    EXPECT_NEAR(cb.maxy, 17.0, 1e-6);
    // Four scan lines with two ends each, joined into a single polyline rather than four separate
    // runs.
    ASSERT_EQ(raster->size(), 8u);
    std::vector<double> ys;
    for (const Point3& q : *raster) {
        EXPECT_TRUE(std::fabs(q.x - 4.5) < 1e-6 || std::fabs(q.x - 15.5) < 1e-6) << q.x;
        ys.push_back(q.y);
    }
    std::sort(ys.begin(), ys.end());
    // unique compares exactly here, so four values remain only if both ends of a scan line have
    // the very same y.
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    ASSERT_EQ(ys.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(ys[i], 6.0 + 3.0 * i, 1e-6);
}

// The contour inset leaves a strip of 6.5 - 2 x 3 = 0.5 mm. The raster needs another 1.5 mm from
// each side and finds no room, yet the contour is still cut. At 5.5 mm even the contour has no
// room.
TEST(PocketParallelSingle, SlotNarrowerThanOneStepGetsTheContourAlone) {
    PocketParams p(6.0, 2.0);
    p.stepover_ratio = 0.5;
    p.strategy = PocketStrategy::PARALLEL_LINES;
    const std::vector<PathRun> runs = runs_of(PocketToolpath(Geometry::box(0, 0, 6.5, 40), p).generate_path());
    ASSERT_EQ(runs.size(), 2u);  // one contour on each of the two layers
    for (const PathRun& r : runs) EXPECT_EQ(r.points.front(), r.points.back());
    EXPECT_TRUE(PocketToolpath(Geometry::box(0, 0, 5.5, 40), p).generate_path().empty());
}

TEST(PocketParallelSingle, RasterAngleTurnsTheScanLines) {
    PocketParams p(6.0, 1.0);
    p.stepover_ratio = 0.5;
    p.strategy = PocketStrategy::PARALLEL_LINES;
    p.raster_angle = 45.0;
    for (const PathRun& r : runs_of(PocketToolpath(Geometry::box(0, 0, 40, 40), p).generate_path())) {
        // The contour follows the walls whatever the raster angle is, so only the open polyline is
        // measured.
        if (r.points.front() == r.points.back()) continue;
        // The first span of the polyline runs along (cos 45°, sin 45°).
        const Point3& a = r.points[0];
        const Point3& b = r.points[1];
        EXPECT_NEAR(std::fabs(b.x - a.x), std::fabs(b.y - a.y), 1e-6);
    }
}

// ------------------------------------------------------------------ two tools

PocketParams two_tool(double tool, double rough, double finish, double depth) {
    // The first argument is the general tool diameter. The rough and finish diameters are set
    // explicitly beside it and are the ones that the expected insets in these tests follow.
    PocketParams p(tool, depth);
    p.enable_tool_switching = true;
    p.rough_tool_diameter = rough;
    p.finish_tool_diameter = finish;
    return p;
}

/// Checks the group layout: tools never go back, every separator carries the
/// tool of the run after it, the list neither starts nor ends with one.
void expect_tagged_groups(const PathPoints& pts) {
    // An ASSERT in this helper leaves only the helper, so the calling test still goes on to its
    // own checks after a failure.
    ASSERT_FALSE(pts.empty());
    EXPECT_FALSE(pts.front().separator);
    EXPECT_FALSE(pts.back().separator);
    int last_tool = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // The tag -1 of a path without tool switching is refused here; from 0 upwards the tags may
        // only stay equal or rise.
        ASSERT_GE(pts[i].tool, 0) << i;
        EXPECT_GE(pts[i].tool, last_tool) << i;
        last_tool = pts[i].tool;
        if (pts[i].separator) {
            // Has to be an ASSERT, because the two lines below read the point after the separator.
            ASSERT_LT(i + 1, pts.size());
            EXPECT_FALSE(pts[i + 1].separator);
            EXPECT_EQ(pts[i].tool, pts[i + 1].tool) << i;
        }
    }
}

// The rough tool gives insets 3, 5.4 and 7.8 on two layers, six runs in all. The finish tool goes
// round once per layer at its own radius of 1 mm, and no rest group follows.
TEST(PocketTwoTool, SquareWithSmallFinishToolGivesRoughRingsAndTwoContourRings) {
    LogCapture log;
    PocketParams p = two_tool(6.0, 6.0, 2.0, 2.0);
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 20, 20), p).generate_path();
    expect_tagged_groups(pts);
    int contour_runs = 0;
    int rough_runs = 0;
    for (const PathRun& r : runs_of(pts)) {
        if (r.tool == 0) ++rough_runs;
        EXPECT_NE(r.tool, 2);
        if (r.tool != 1) continue;
        ++contour_runs;
        const Bounds b = run_bounds(r.points);
        EXPECT_NEAR(b.minx, 1.0, 1e-4);
        EXPECT_NEAR(b.maxx, 19.0, 1e-4);
    }
    EXPECT_EQ(rough_runs, 6);
    EXPECT_EQ(contour_runs, 2);
    const auto& lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    // The first two lines are checked by position, the others only for being present.
    EXPECT_EQ(lines[0].second, "=== 双刀路径生成 ===");
    EXPECT_EQ(lines[1].second, "粗刀: 6.000mm, 精刀: 2.000mm");
    for (const char* line : {"1. 粗加工路径（递归填充）...", "   原始区域总面积: 400.00 mm²", "   粗加工环数: 3",
                             "2. 精加工轮廓（只走一圈）...", "   精加工轮廓环数: 1", "3. 残料清理路径...",
                             // The corners the rough rings leave lie beyond the finish tool's centre zone.
                             "   无标准残料区域", "   尖角区域太窄，精刀无法进入",
                             "生成加工区域可视化图... (几何体面积: 400.00 mm²)"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

/// A 30 mm square with a 5 mm wide arm that the 8 mm rough tool cannot enter.
Geometry square_with_arm() { return Geometry::box(0, 0, 30, 30).unite(Geometry::box(30, 10, 50, 15)); }

TEST(PocketTwoTool, NarrowArmIsClearedAsRestBehindItsMarker) {
    LogCapture log;
    const PathPoints pts = PocketToolpath(square_with_arm(), two_tool(6.0, 8.0, 3.0, 2.0)).generate_path();
    expect_tagged_groups(pts);
    std::vector<int> marker_tools;
    // Collects just those separators whose tag differs from the point before, which are the group
    // changes. The result {1, 2} means that the path starts with tool 0 and changes to each later
    // tool exactly once, at a separator.
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (pts[i].separator && pts[i].tool != pts[i - 1].tool) marker_tools.push_back(pts[i].tool);
    }
    EXPECT_EQ(marker_tools, (std::vector<int>{1, 2}));
    // The rest runs lie in the arm, inside the finish tool's centre zone.
    const PathPoints rest = only_tool(pts, 2);
    ASSERT_FALSE(rest.empty());
    for (const Point3& q : rest) {
        if (q.separator) continue;
        // The arm spans y 10 to 15, so the centre of the 3 mm finish tool may move between 10 +
        // 1.5 and 15 - 1.5. The x limit of 26 is the square's right side at 30 less the rough
        // radius of 4.
        EXPECT_GE(q.y, 11.5 - 1e-3);
        EXPECT_LE(q.y, 13.5 + 1e-3);
        EXPECT_GE(q.x, 26.0);
    }
    // Only the start of the line is compared, as the area after it depends on the exact shape of
    // the rest region.
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const auto& l) {
        return l.second.rfind("   残料可加工面积(中心域): ", 0) == 0;
    }));
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const auto& l) {
        return l.second.rfind("   残料填充段数（优化后）: ", 0) == 0;
    }));
}

// A 10 mm tool needs 5 mm on each side and the pocket offers 4, so group 0 is missing and the path
// opens with the contour, tag 1. With nothing roughed, the interior falls to the rest group.
TEST(PocketTwoTool, RoughToolTooLargeLeavesTheWholeZoneToTheFinishTool) {
    LogCapture log;
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 8, 40), two_tool(6.0, 10.0, 2.0, 1.0)).generate_path();
    expect_tagged_groups(pts);
    EXPECT_EQ(pts.front().tool, 1);
    EXPECT_TRUE(log.contains("   粗刀无法进入"));
    EXPECT_FALSE(only_tool(pts, 2).empty());
}

// The reverse case: the rough radius of 2 fits the 8 mm width and the finish radius of 5 does not.
// The contour and rest groups drop out while the roughing is kept, with its separators tagged 0
// too.
TEST(PocketTwoTool, FinishToolTooLargeStillRoughs) {
    LogCapture log;
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 8, 40), two_tool(6.0, 4.0, 10.0, 1.0)).generate_path();
    EXPECT_TRUE(log.contains("   精刀无法进入"));
    EXPECT_TRUE(log.contains("   无标准残料区域"));
    ASSERT_FALSE(pts.empty());
    for (const Point3& q : pts) EXPECT_EQ(q.tool, 0);
}

// Two lines are the heading and the diameters; an empty region ends the flow before the first
// numbered step is logged.
TEST(PocketTwoTool, EmptyRegionLogsTheOpeningLinesOnly) {
    LogCapture log;
    EXPECT_TRUE(PocketToolpath(Geometry(), two_tool(6.0, 6.0, 2.0, 1.0)).generate_path().empty());
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(PocketTwoTool, TinyRegionSkipsOnlyTheDiagnostics) {
    LogCapture log;
    // The path itself is not looked at here. The area of 0.9 x 0.9 = 0.81 mm² is below the limit
    // for the visualisation, which the log line reports.
    PocketToolpath(Geometry::box(0, 0, 0.9, 0.9), two_tool(0.2, 0.2, 0.1, 1.0)).generate_path();
    EXPECT_TRUE(log.contains("跳过可视化：几何体面积太小 (0.81 mm²)"));
}

TEST(PocketTwoTool, RestFillAroundAnIslandNeverCrossesIt) {
    // A ring-shaped channel too narrow for the rough tool: the rest area is the
    // finish tool's whole centre zone, an outer boundary with a hole.
    const Geometry channel = Geometry::polygon(rect_ring(0, 0, 30, 30), {rect_ring(10, 10, 20, 20)});
    // Also with the hole drawn against the exterior, as the engine writes it.
    CoordList hole = rect_ring(10, 10, 20, 20);
    // A closed ring starts and ends at the same point, so reversing it changes its direction and
    // keeps it closed.
    std::reverse(hole.begin(), hole.end());
    const Geometry channel_ccw_hole = Geometry::polygon(rect_ring(0, 0, 30, 30), {hole});
    // Where the finish tool's centre would cut into the island, less the chord
    // error of the 0.1 mm ring simplification around its rounded corners.
    const Geometry island_zone = Geometry::box(10, 10, 20, 20).buffer(0.85);
    // The channel is 10 mm wide and the rough radius is 6, so nothing is roughed and the rest fill
    // has to go all the way round the island. The finish radius of 1 exceeds the 0.85 mm zone by
    // 0.15 mm, more than the 0.1 mm simplification tolerance.
    PocketParams offset = two_tool(6.0, 12.0, 2.0, 1.0);
    const PathPoints a = PocketToolpath(channel, offset).generate_path();
    // Without rest runs the crossing check that follows would pass without having tested that
    // fill.
    ASSERT_FALSE(only_tool(a, 2).empty());
    EXPECT_FALSE(any_cut_enters(a, island_zone));

    PocketParams lines = offset;
    lines.strategy = PocketStrategy::PARALLEL_LINES;
    const PathPoints b = PocketToolpath(channel, lines).generate_path();
    ASSERT_FALSE(only_tool(b, 2).empty());
    EXPECT_FALSE(any_cut_enters(b, island_zone));
    // Hole direction must not influence the path at all: the points have to be equal, not merely
    // close.
    EXPECT_EQ(PocketToolpath(channel_ccw_hole, offset).generate_path(), a);
}

TEST(PocketTwoTool, CornerSearchThatCanFindNothingIsSkippedWithoutChangingThePath) {
    // Without a listening log, corner material that surely holds no finish
    // tool position is dropped before its repair and inset; a listening log
    // (it wants the corner area) has the whole search run. Both must give the
    // same path, here with sharp corners and narrow parts that leave corner
    // material in plenty.
    if (get_logger("toolpaths.pocket").enabled_for(LogLevel::INFO))
        GTEST_SKIP() << "an earlier test of this process left a log handler attached";
    // Ten corners alternate between radius 12 and 4 around (15, 15). The index i % 10 makes the
    // eleventh point repeat the first exactly, where cos and sin of a full turn would close the
    // ring only up to rounding.
    CoordList star;
    for (int i = 0; i <= 10; ++i) {
        const double a = std::numbers::pi * (i % 10) / 5.0;
        const double r = i % 2 ? 4.0 : 12.0;
        star.push_back({15.0 + r * std::cos(a), 15.0 + r * std::sin(a)});
    }
    // The star reaches x = 27 at most, so it stays apart from the second shape, which begins at x
    // = 30. That shape's arms are 1.6 mm wide: the 1 mm finish tool fits and the 3 mm rough tool
    // does not.
    const Geometry shape = Geometry::union_all(
        {Geometry::polygon(star),
         Geometry::polygon({{30, 0}, {42, 0}, {42, 1.6}, {31.6, 1.6}, {31.6, 9.2}, {40, 9.2}, {40, 10.8}, {31.6, 10.8},
                            {31.6, 18.4}, {42, 18.4}, {42, 20}, {30, 20}, {30, 0}})});
    const PocketParams p = two_tool(3.0, 3.0, 1.0, 1.0);
    // Has to run before the LogCapture below is created, otherwise both paths would come from the
    // logged variant.
    const PathPoints quiet = PocketToolpath(shape, p).generate_path();
    LogCapture log;
    const PathPoints logged = PocketToolpath(shape, p).generate_path();
    bool corner_searched = false;
    for (const auto& line : log.lines()) corner_searched |= line.second.starts_with("   检测到尖角区域");
    // Confirms that the logged run really went into the corner search; otherwise the comparison
    // would say nothing about skipping it.
    EXPECT_TRUE(corner_searched);
    EXPECT_EQ(quiet, logged);
}

// Same pocket and tools as in the offset flow: the rough radius of 5 does not fit into 8 mm, so
// the path starts with the contour and the rest fill keeps at least the 1 mm finish radius from
// the wall at x = 0.
TEST(PocketParallelTwoTool, RegionTooNarrowForTheRoughToolIsClearedByTheFinishTool) {
    PocketParams p = two_tool(6.0, 10.0, 2.0, 1.0);
    p.strategy = PocketStrategy::PARALLEL_LINES;
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 8, 40), p).generate_path();
    expect_tagged_groups(pts);
    EXPECT_EQ(pts.front().tool, 1);
    // Contour at 1 mm from the walls plus a rest fill inside it.
    const PathPoints rest = only_tool(pts, 2);
    ASSERT_FALSE(rest.empty());
    double min_x = 1e9;
    for (const Point3& q : rest) {
        if (!q.separator) min_x = std::min(min_x, q.x);
    }
    EXPECT_GE(min_x, 1.0 - 1e-6);
}

TEST(PocketParallelTwoTool, LayersRepeatInsideEachGroup) {
    PocketParams p = two_tool(6.0, 6.0, 2.0, 3.0);
    p.strategy = PocketStrategy::PARALLEL_LINES;
    p.stepover_ratio = 0.5;
    LogCapture log;
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 30, 30), p).generate_path();
    expect_tagged_groups(pts);
    EXPECT_TRUE(log.contains("=== 双刀路径生成 (平行线策略) ==="));
    for (int tool : {0, 1}) {
        std::vector<double> zs;
        for (const PathRun& r : runs_of(pts)) {
            // A depth is added only when it differs from the last one. Layers that were
            // interleaved within a group would therefore show up as a longer list such as -1, -2,
            // -1 instead of three values.
            if (r.tool == tool && (zs.empty() || zs.back() != r.z)) zs.push_back(r.z);
        }
        EXPECT_EQ(zs, (std::vector<double>{-1.0, -2.0, -3.0})) << tool;
    }
}

TEST(PocketParallelTwoTool, FinishStepoverDoesNotChangeTheFlatFlow) {
    PocketParams p = two_tool(6.0, 6.0, 2.0, 1.0);
    p.strategy = PocketStrategy::PARALLEL_LINES;
    p.stepover_ratio = 0.5;
    // Kept by value before the parameter changes, so the second path is compared with one
    // generated while the finish ratio was unset.
    const PathPoints plain = PocketToolpath(Geometry::box(0, 0, 30, 30), p).generate_path();
    p.finish_stepover_ratio = 0.2;
    EXPECT_EQ(PocketToolpath(Geometry::box(0, 0, 30, 30), p).generate_path(), plain);
}

// ------------------------------------------------------------------ ball nose

TEST(PocketBallNose, ContactRadiusAndPenetration) {
    // A ball of radius r pressed d deep touches the surface in a circle of radius sqrt(r² - (r -
    // d)²): for r = 3 and d = 1 that is sqrt(9 - 4) = sqrt(5). At d = 0 or above the surface it is
    // 0, and from d = r on it stays at r.
    struct Case { double r, d, expected; };
    for (const Case& c : {Case{3.0, 1.0, std::sqrt(5.0)}, Case{3.0, 0.0, 0.0}, Case{3.0, -0.5, 0.0},
                          Case{3.0, 3.0, 3.0}, Case{3.0, 4.0, 3.0}}) {
        EXPECT_EQ(PocketToolpath::_ball_contact_radius(c.r, c.d), c.expected) << c.r << " " << c.d;
    }
    // A ball without a radius has no contact circle at any depth.
    for (const double r : {0.0, -3.0}) {
        EXPECT_THROW(PocketToolpath::_ball_contact_radius(r, 1.0), ValueError) << r;
        // A negative depth alone would give 0, so this line fixes that the radius is checked
        // before the depth.
        EXPECT_THROW(PocketToolpath::_ball_contact_radius(r, -1.0), ValueError) << r;
    }
    // The sign of the start depth does not matter; both values put the surface at Z-2. A layer at
    // -1.5 is still above it and gives 0, one at -3 is 1 mm below.
    for (double start : {2.0, -2.0}) {
        PocketParams p(6.0, 3.0);
        p.start_depth = start;
        PocketToolpath tp(Geometry(), p);
        EXPECT_EQ(tp._ball_layer_penetration(-1.5), 0.0);
        EXPECT_EQ(tp._ball_layer_penetration(-3.0), 1.0);
    }
}

TEST(PocketBallNose, LayerLogCarriesContactRadiusAndHandOver) {
    LogCapture log;
    PocketParams p = two_tool(6.0, 3.0, 6.0, 1.0);
    p.finish_tool_type = "ball_nose";
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 30, 30), p).generate_path();
    expect_tagged_groups(pts);
    EXPECT_TRUE(log.contains("1. 球刀包络逐层平刀预清 (offset_spiral)..."));
    // At 1 mm depth the 6 mm ball has a contact radius of sqrt(5) = 2.2361. The flat tool's centre
    // keeps its own radius of 1.5 further in, which gives 3.7361.
    EXPECT_TRUE(log.contains("   Z-1.0000: 接触半径=2.2361mm, T1交接中心偏移=3.7361mm"));
    EXPECT_FALSE(log.contains("1. 粗加工路径（递归填充）..."));
}

TEST(PocketBallNose, GroupsHoldTheirLayersBehindMarkersOfTheirOwnTool) {
    PocketParams p = two_tool(6.0, 3.0, 6.0, 2.0);
    p.finish_tool_type = "ball_nose";
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 30, 30), p).generate_path();
    expect_tagged_groups(pts);
    // Contour group: one ring per layer, the ball centre inset by its contact radius.
    std::vector<PathRun> contour;
    for (const PathRun& r : runs_of(pts)) {
        if (r.tool == 1) contour.push_back(r);
    }
    ASSERT_EQ(contour.size(), 2u);
    EXPECT_EQ(contour[0].z, -1.0);
    EXPECT_EQ(contour[1].z, -2.0);
    // The inset grows with depth as the ball gets wider: sqrt(9 - 4) = 2.236 at Z-1 and sqrt(9 -
    // 1) = 2.828 at Z-2. The walls therefore need a contour of their own on each layer, unlike
    // with a flat tool.
    EXPECT_NEAR(run_bounds(contour[0].points).minx, std::sqrt(5.0), 1e-5);
    EXPECT_NEAR(run_bounds(contour[1].points).minx, std::sqrt(8.0), 1e-5);
    // Flat tool stays one flat radius further in.
    double rough_min_x_layer1 = 1e9;
    for (const PathRun& r : runs_of(pts)) {
        if (r.tool == 0 && r.z == -1.0) rough_min_x_layer1 = std::min(rough_min_x_layer1, run_bounds(r.points).minx);
    }
    EXPECT_NEAR(rough_min_x_layer1, std::sqrt(5.0) + 1.5, 1e-5);
    // Parallel-lines roughing hands over to the same flow.
    PocketParams lines = p;
    // For a ball the strategy only selects how the flat tool clears each layer; the log names it
    // in brackets and the heading of the parallel-lines flow must not appear.
    lines.strategy = PocketStrategy::PARALLEL_LINES;
    LogCapture log;
    expect_tagged_groups(PocketToolpath(Geometry::box(0, 0, 30, 30), lines).generate_path());
    EXPECT_TRUE(log.contains("1. 球刀包络逐层平刀预清 (parallel_lines)..."));
    EXPECT_FALSE(log.contains("=== 双刀路径生成 (平行线策略) ==="));
}

TEST(PocketBallNose, PocketTooSmallForTheBallLogsEachEmptyLayer) {
    LogCapture log;
    PocketParams p = two_tool(6.0, 2.0, 6.0, 2.0);
    p.finish_tool_type = "ball_nose";
    // Half the pocket is 2 mm, less than the contact radius of both layers (2.2361 and 2.8284).
    // Each layer is reported by itself, and the path is empty.
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 4, 4), p).generate_path();
    EXPECT_TRUE(log.contains("   Z-1.0000: 球面接触半径 2.2361mm 后无可加工区域"));
    EXPECT_TRUE(log.contains("   Z-2.0000: 球面接触半径 2.8284mm 后无可加工区域"));
    EXPECT_TRUE(pts.empty());
}

// ------------------------------------------------------------------ deferred regions

/// A frame-shaped pocket with a small pocket inside its island.
Geometry frame_with_inner_pocket() {
    // The frame has a solid block from 10 to 30, and the second part is an 8 mm square pocket
    // inside that block, not connected to the frame.
    std::vector<Geometry> parts;
    parts.push_back(Geometry::polygon(rect_ring(0, 0, 40, 40), {rect_ring(10, 10, 30, 30)}));
    parts.push_back(Geometry::box(16, 16, 24, 24));
    return Geometry::multi_polygon(std::move(parts));
}

// The 3 mm inset turns the inner pocket into a square from 19 to 21, area 4. Its width of 2 mm is
// below the step of 0.4 x 6 = 2.4 mm, so it is deferred instead of filled.
TEST(PocketDeferredRegions, IsolatedNarrowInsetIsReportedAndLeftOutOfTheFill) {
    PocketParams p(6.0, 1.0);
    p.skip_isolated_narrow_regions = true;
    PocketToolpath tp(frame_with_inner_pocket(), p);
    // Asked before any path exists, so the answer must not depend on generate_path having run; the
    // same question afterwards must give an equal region.
    const auto before = tp.get_deferred_isolated_regions();
    ASSERT_TRUE(before.has_value());
    EXPECT_NEAR(before->area(), 4.0, 1e-6);
    const Bounds b = before->bounds();
    EXPECT_NEAR(b.minx, 19.0, 1e-6);
    EXPECT_NEAR(b.maxx, 21.0, 1e-6);
    LogCapture log;
    for (const PathRun& r : runs_of(tp.generate_path())) {
        const Bounds rb = run_bounds(r.points);
        EXPECT_FALSE(rb.minx >= 16.0 && rb.maxx <= 24.0 && rb.miny >= 16.0 && rb.maxy <= 24.0);
    }
    EXPECT_TRUE(log.contains("Rectangle Relief: skipped 1 isolated roughing island(s)"));
    const auto after = tp.get_deferred_isolated_regions();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->equals(*before));
}

TEST(PocketDeferredRegions, NothingIsDeferredWithoutTheFlagOrWhenTheStepFits) {
    PocketParams p(6.0, 1.0);
    EXPECT_FALSE(PocketToolpath(frame_with_inner_pocket(), p).get_deferred_isolated_regions().has_value());
    bool inner_cut = false;
    for (const PathRun& r : runs_of(PocketToolpath(frame_with_inner_pocket(), p).generate_path())) {
        // The frame's own rings start at x = 7 or further left, so a run that begins beyond 16 can
        // only belong to the inner pocket.
        inner_cut |= run_bounds(r.points).minx > 16.0;
    }
    EXPECT_TRUE(inner_cut);
    p.skip_isolated_narrow_regions = true;
    p.stepover_ratio = 0.3;  // step 1.8 mm: the 2 mm wide inset is roughed
    EXPECT_FALSE(PocketToolpath(frame_with_inner_pocket(), p).get_deferred_isolated_regions().has_value());
    p.stepover_ratio = 0.4;
    // One plain square has no second region that could lie isolated from its main inset, so the
    // flag has no effect on it.
    EXPECT_FALSE(PocketToolpath(Geometry::box(0, 0, 20, 20), p).get_deferred_isolated_regions().has_value());
}

// ------------------------------------------------------------------ safe-region simplification

TEST(PocketSafeSimplification, UnconstrainedRingsUseTheFixedTolerance) {
    // Neighbouring points of this circle bulge only about 0.0025 mm from their chord, far below
    // the 0.1 mm tolerance, so many can go. Without the constraint the result has to equal a plain
    // simplify_path call.
    PocketToolpath tp(Geometry::box(0, 0, 40, 40), PocketParams(2.0, 1.0));
    PathPoints ring;
    for (int i = 0; i <= 100; ++i) {
        const double a = 2.0 * M_PI * i / 100.0;
        ring.emplace_back(20.0 + 5.0 * std::cos(a), 20.0 + 5.0 * std::sin(a), 0.0);
    }
    EXPECT_EQ(tp._simplify_ring_for_machining(ring), simplify_path(ring, 0.1));
}

TEST(PocketSafeSimplification, ConstrainedRingAroundAConcaveArcIsKeptWhole) {
    // The cutter-centre region is the square minus a disc of radius 5; a ring
    // hugging the disc cannot be thinned without cutting into it.
    const Geometry region = Geometry::box(0, 0, 40, 40).difference(Geometry::point(20, 20).buffer(4.0));
    // The 2 mm tool adds its radius of 1 to the removed disc of 4, which gives the radius of 5
    // that the ring follows.
    PocketParams p(2.0, 1.0);
    p.constrain_paths_to_safe_region = true;
    PocketToolpath tp(region, p);
    PathPoints arc;
    for (int i = 0; i <= 160; ++i) {
        // With 160 steps, leaving out a single point gives a chord that dips about 0.004 mm below
        // its ends, from 5.0005 to roughly 4.997, and so into the forbidden disc. That is why no
        // tolerance can be accepted.
        const double a = 2.0 * M_PI * i / 160.0;
        arc.emplace_back(20.0 + 5.0005 * std::cos(a), 20.0 + 5.0005 * std::sin(a), 0.0);
    }
    // Copies the first point, since the sine of a full turn is not exactly zero in floating point
    // and the ring would otherwise stay open by a rounding error.
    arc.back() = arc.front();
    EXPECT_EQ(tp._simplify_ring_for_machining(arc), arc);
    // Shows that the plain 0.1 mm simplification would have thinned this ring, so its being kept
    // whole is due to the constraint.
    EXPECT_LT(simplify_path(arc, 0.1).size(), arc.size());

    // A ring well inside the region takes the first, coarsest tolerance.
    PathPoints square;
    // The step of 0.25 has an exact binary form, so the loop reaches 37 itself and puts a point on
    // that corner. The points between are collinear and give the simplification something to
    // remove.
    for (double x = 3; x <= 37; x += 0.25) square.emplace_back(x, 3.0, 0.0);
    square.emplace_back(37.0, 37.0, 0.0);
    square.emplace_back(3.0, 37.0, 0.0);
    square.emplace_back(3.0, 3.0, 0.0);
    EXPECT_EQ(tp._simplify_ring_for_machining(square), simplify_path(square, 0.1));
}

TEST(PocketSafeSimplification, ToolWiderThanTheRegionLeavesRingsUnchanged) {
    // The radius of 5 exceeds half the 8 mm width, so there is no centre region to test a
    // simplified ring against. The ring comes back as it was, even with its collinear points along
    // y = 1.
    PocketParams p(10.0, 1.0);
    p.constrain_paths_to_safe_region = true;
    PocketToolpath tp(Geometry::box(0, 0, 8, 8), p);
    PathPoints ring{{1, 1, 0}, {1.1, 1, 0}, {1.2, 1, 0}, {7, 1, 0}, {7, 7, 0}, {1, 1, 0}};
    EXPECT_EQ(tp._simplify_ring_for_machining(ring), ring);
}

}  // namespace
}  // namespace ormavex

namespace ormavex {
namespace {

using pocket_test::LogCapture;

// Leaving finish_stepover at nullopt makes the rest step follow the general stepover; a number,
// zero included, replaces it.
PocketParams two_tools_with(double stepover, std::optional<double> finish_stepover) {
    PocketParams p(6.0, 1.0);
    p.enable_tool_switching = true;
    p.rough_tool_diameter = 8.0;
    p.finish_tool_diameter = 3.0;
    p.stepover_ratio = stepover;
    p.finish_stepover_ratio = finish_stepover;
    return p;
}

TEST(PocketTwoToolSettings, RestStepFollowsTheClampedFinishRatio) {
    // The step is the finish diameter of 3 times the ratio's magnitude limited to 0.01..1.0: -0.3
    // gives 0.900, 2.5 is limited to 3.000. A finish ratio of 0.0 counts as set and is raised to
    // 0.01, giving 0.030, rather than falling back to 0.4.
    struct Case {
        double stepover;
        std::optional<double> finish_stepover;
        const char* step_text;
    };
    const Geometry arm = Geometry::box(0, 0, 30, 30).unite(Geometry::box(30, 10, 50, 15));
    for (const Case& c : {Case{-0.3, std::nullopt, "0.900"}, Case{0.4, 0.0, "0.030"}, Case{2.5, std::nullopt, "3.000"},
                          Case{0.4, 0.2, "0.600"}, Case{0.4, -1.5, "3.000"}}) {
        // Created anew for each case, so a line logged by an earlier case cannot satisfy this one.
        LogCapture log;
        PocketToolpath(arm, two_tools_with(c.stepover, c.finish_stepover)).generate_path();
        EXPECT_TRUE(log.contains(std::string("   [残料填充] 第一次偏移=0.000mm (边缘直切), 步距=") + c.step_text + "mm"))
            << c.stepover << " -> " << c.step_text;
    }
}

TEST(PocketTwoToolSettings, UnsetOrZeroDiametersFallBackToTheToolDiameter) {
    // For diameters zero means the same as unset, unlike the finish ratio, where zero is a value
    // of its own.
    for (std::optional<double> unset : {std::optional<double>{}, std::optional<double>{0.0}}) {
        LogCapture log;
        PocketParams p(6.0, 1.0);
        p.enable_tool_switching = true;
        p.rough_tool_diameter = unset;
        p.finish_tool_diameter = unset;
        PocketToolpath(Geometry::box(0, 0, 20, 20), p).generate_path();
        EXPECT_TRUE(log.contains("粗刀: 6.000mm, 精刀: 6.000mm"));
    }
}

TEST(PocketTwoToolSettings, OnlyTheExactBallNoseTextSelectsTheBallFlow) {
    // Pairs a tool type text with whether it selects the ball flow. Other case, a hyphen or an
    // empty text silently leads to the flat flow rather than to an error.
    struct Case {
        const char* type;
        bool ball;
    };
    for (const Case& c : {Case{"ball_nose", true}, Case{"Ball_Nose", false}, Case{"ball-nose", false},
                          Case{"", false}, Case{"flat", false}}) {
        for (PocketStrategy strategy : {PocketStrategy::OFFSET_SPIRAL, PocketStrategy::PARALLEL_LINES}) {
            LogCapture log;
            PocketParams p(6.0, 1.0);
            p.enable_tool_switching = true;
            p.finish_tool_type = c.type;
            p.strategy = strategy;
            PocketToolpath(Geometry::box(0, 0, 30, 30), p).generate_path();
            const std::string ball_line = std::string("1. 球刀包络逐层平刀预清 (") + pocket_strategy_value(strategy) + ")...";
            EXPECT_EQ(log.contains(ball_line), c.ball) << c.type;
        }
    }
}

// The spacing comes from the rough tool, 0.3 x 10 = 3 mm, and not from the general diameter of 6,
// which would give 1.8 mm.
TEST(PocketParallelTwoTool, RoughRasterSpacingUsesTheStepoverMagnitude) {
    PocketParams p(6.0, 1.0);
    p.enable_tool_switching = true;
    p.strategy = PocketStrategy::PARALLEL_LINES;
    p.rough_tool_diameter = 10.0;
    p.finish_tool_diameter = 2.0;
    p.stepover_ratio = -0.3;
    const PathPoints pts = PocketToolpath(Geometry::box(0, 0, 40, 40), p).generate_path();
    std::vector<double> ys;
    for (const PathPoints& run : split_runs(pts)) {
        if (run.front().tool != 0 || run.front() == run.back()) continue;  // the raster polyline only
        for (const Point3& q : run) ys.push_back(q.y);
    }
    std::sort(ys.begin(), ys.end());
    // Values closer than 1e-9 count as one scan line; an exact comparison could keep both ends of
    // a line apart through rounding and add a gap near zero.
    ys.erase(std::unique(ys.begin(), ys.end(), [](double a, double b) { return std::fabs(a - b) < 1e-9; }), ys.end());
    ASSERT_GE(ys.size(), 3u);
    for (std::size_t i = 1; i < ys.size(); ++i) EXPECT_NEAR(ys[i] - ys[i - 1], 3.0, 1e-6);
}

}  // namespace
}  // namespace ormavex

namespace ormavex {
namespace {

TEST(PocketParallelSingle, StepoverRatioIsUsedByMagnitudeAndClamped) {
    auto path_with = [](double ratio) {
        PocketParams p(6.0, 1.0);
        p.strategy = PocketStrategy::PARALLEL_LINES;
        p.stepover_ratio = ratio;
        return PocketToolpath(Geometry::box(0, 0, 30, 30), p).generate_path();
    };
    EXPECT_EQ(path_with(-0.4), path_with(0.4));
    EXPECT_EQ(path_with(1.5), path_with(1.0));
    EXPECT_EQ(path_with(0.0), path_with(0.01));
    // Guards the equalities above: if the ratio had no influence on the raster, they would hold
    // trivially.
    EXPECT_NE(path_with(0.4), path_with(1.0));
}

TEST(PocketLayerRoughing, RasterInsideTheZoneInsetByTheFlatRadiusThenItsProfile) {
    // Zone coordinates are integers at one million units per millimetre, so this is a 20 mm
    // square. The closing point is not repeated.
    const pocket::ClipperPaths zone{{{0, 0}, {20000000, 0}, {20000000, 20000000}, {0, 20000000}}};
    // The toolpath's own region is empty, because the zone, the flat diameter and the ratio are
    // all passed to the call.
    const PocketToolpath tp(Geometry(), PocketParams(6.0, 1.0));
    const pocket::Rings rings = tp._generate_parallel_layer_roughing_rings(zone, 6.0, 0.5);
    ASSERT_EQ(rings.size(), 2u);
    // Scan lines at y = 6, 9, 12, 15 from x 4.5 to 15.5, then the ring 3 mm inside.
    ASSERT_EQ(rings[0].size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        // Integer division pairs the points: 0 and 1 lie on the first line at y = 6, 6 and 7 on
        // the last at y = 15. The x check accepts either end, so the direction of each line is
        // left open.
        EXPECT_NEAR(rings[0][i].y, 6.0 + 3.0 * static_cast<double>(i / 2), 1e-6);
        EXPECT_TRUE(std::fabs(rings[0][i].x - 4.5) < 1e-6 || std::fabs(rings[0][i].x - 15.5) < 1e-6);
    }
    EXPECT_EQ(rings[1].front(), rings[1].back());
    double min_x = 1e9;
    for (const Coord& c : rings[1]) min_x = std::min(min_x, c.x);
    EXPECT_NEAR(min_x, 3.0, 1e-6);
    // A zone narrower than the flat tool gives nothing.
    const pocket::ClipperPaths slot{{{0, 0}, {5000000, 0}, {5000000, 20000000}, {0, 20000000}}};
    // The slot is 5 mm wide and the 6 mm tool needs 3 mm on each side, so neither a raster nor a
    // profile ring is produced.
    EXPECT_TRUE(tp._generate_parallel_layer_roughing_rings(slot, 6.0, 0.5).empty());
}

}  // namespace
}  // namespace ormavex

namespace ormavex {
namespace {

using pocket_test::rect_ring;

TEST(PocketDeferredRegions, TwoIsolatedPartsComeBackAsOneMultiPolygon) {
    std::vector<Geometry> parts;
    parts.push_back(Geometry::polygon(rect_ring(0, 0, 60, 40), {rect_ring(10, 10, 50, 30)}));
    parts.push_back(Geometry::box(16, 16, 24, 24));
    parts.push_back(Geometry::box(36, 16, 44, 24));
    PocketParams p(6.0, 1.0);
    p.skip_isolated_narrow_regions = true;
    // Each 8 mm pocket shrinks to a 2 x 2 mm square after the 3 mm inset. The frame's own inset is
    // not among the deferred parts, so the total is 2 x 4 = 8 mm².
    const auto deferred = PocketToolpath(Geometry::multi_polygon(std::move(parts)), p).get_deferred_isolated_regions();
    ASSERT_TRUE(deferred.has_value());
    EXPECT_EQ(deferred->type(), GeometryType::MultiPolygon);
    EXPECT_EQ(deferred->num_geometries(), 2);
    EXPECT_NEAR(deferred->area(), 8.0, 1e-6);
}

TEST(PocketDeferredRegions, LargestPartTooNarrowForTheToolDefersEveryInset) {
    std::vector<Geometry> parts;
    // Largest by area, 500 against 144 mm². Its inset is empty, so there is no main region that
    // the others could belong to.
    parts.push_back(Geometry::box(0, 0, 100, 5));      // largest, narrower than the tool
    parts.push_back(Geometry::box(200, 0, 212, 12));   // its inset is 6 mm wide, wider than a step
    PocketParams p(6.0, 1.0);
    p.skip_isolated_narrow_regions = true;
    const auto deferred = PocketToolpath(Geometry::multi_polygon(std::move(parts)), p).get_deferred_isolated_regions();
    ASSERT_TRUE(deferred.has_value());
    // The second box shrinks to 203..209, which is 6 x 6 = 36 mm². At a step of 2.4 mm it would
    // not count as narrow, so it is deferred only because the largest part has no inset.
    EXPECT_NEAR(deferred->area(), 36.0, 1e-6);
    const Bounds b = deferred->bounds();
    EXPECT_NEAR(b.minx, 203.0, 1e-6);
    EXPECT_NEAR(b.maxx, 209.0, 1e-6);
}

}  // namespace
}  // namespace ormavex
