// Clipper path conversion, region operations and the outer-boundary partition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geometry/geos_geometry.h"
#include "geometry/strip_offset.h"
#include "pocket_regions_test_support.h"
#include "../../support/clipper_one_pass.h"
#include "utils/errors.h"
#include "utils/logger.h"

namespace ormavex::pocket {
namespace {

using namespace ormavex::pocket::testing;
using ClipperLib::cInt;

// ---------------------------------------------------------------- coords_to_clipper_path

struct CoordsCase {
    const char* name;
    Ring coords;
    ClipperPath expected;
};

class CoordsToClipperPath : public ::testing::TestWithParam<CoordsCase> {};

TEST_P(CoordsToClipperPath, ConvertsThinsAndTruncates) {
    EXPECT_EQ(coords_to_clipper_path(GetParam().coords), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoordsToClipperPath,
    ::testing::Values(
        CoordsCase{"empty", {}, {}},
        CoordsCase{"one point", {{1, 1}}, {}},
        CoordsCase{"two equal points", {{1, 1}, {1, 1}}, {}},
        CoordsCase{"closed unit square loses its closing point",
                   {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}},
                   ipath({{0, 0}, {1000000, 0}, {1000000, 1000000}, {0, 1000000}})},
        CoordsCase{"point exactly 0.005 away is dropped",
                   {{0, 0}, {0.005, 0}, {1, 0}, {1, 1}},
                   ipath({{0, 0}, {1000000, 0}, {1000000, 1000000}})},
        CoordsCase{"point 0.0051 away survives",
                   {{0, 0}, {0.0051, 0}, {1, 0}, {1, 1}},
                   ipath({{0, 0}, {5100, 0}, {1000000, 0}, {1000000, 1000000}})},
        CoordsCase{"thinning measures against the last retained point",
                   {{0, 0}, {0.003, 0}, {0.006, 0}, {0.009, 0}, {0.012, 0}},
                   ipath({{0, 0}, {6000, 0}, {12000, 0}})},
        CoordsCase{"last point near but not equal to the first stays",
                   {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.001, 0}},
                   ipath({{0, 0}, {1000000, 0}, {1000000, 1000000}, {0, 1000000}, {1000, 0}})},
        CoordsCase{"truncation toward zero",
                   {{0.123456789, -0.0000015}, {1, 0}, {1, 1}},
                   ipath({{123456, -1}, {1000000, 0}, {1000000, 1000000}})},
        CoordsCase{"triangle inside 0.005 of its first corner", {{0, 0}, {0.004, 0}, {0, 0.004}}, {}},
        CoordsCase{"only the one closing point is dropped",
                   {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {0, 0}},
                   ipath({{0, 0}, {1000000, 0}, {1000000, 1000000}, {0, 0}})}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PocketCoordinateConversion, NonFiniteCoordinateIsAValueError) {
    // a NaN point is never farther than the thinning distance, so it never reaches the engine
    EXPECT_EQ(coords_to_clipper_path({{0, 0}, {NAN, 0}, {1, 0}, {1, 1}}).size(), 3u);
    EXPECT_TRUE(coords_to_clipper_path({{NAN, 0}, {1, 0}, {1, 1}}).empty());
    EXPECT_THROW(coords_to_clipper_path({{0, 0}, {1, INFINITY}, {1, 1}}), ValueError);
    EXPECT_THROW(coords_to_clipper_path({{0, 0}, {1e15, 0}, {1, 1}}), ValueError);
}

TEST(PocketCoordinateConversion, PathToCoordsClosesOnlyWhenAsked) {
    const ClipperPath p = ipath({{0, 0}, {1000000, 0}, {1000000, 1000000}});
    EXPECT_EQ(clipper_path_to_coords(p), (Ring{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    EXPECT_EQ(clipper_path_to_coords(p, false), (Ring{{0, 0}, {1, 0}, {1, 1}}));
    EXPECT_TRUE(clipper_path_to_coords({}).empty());
    const ClipperPath closed = ipath({{0, 0}, {1000000, 0}, {0, 1000000}, {0, 0}});
    EXPECT_EQ(clipper_path_to_coords(closed).size(), 4u);
    EXPECT_EQ(clipper_path_to_coords(ipath({{1500000, -2500000}, {0, 0}, {1, 1}}), false).front(),
              (Coord{1.5, -2.5}));
}

TEST(PocketCoordinateConversion, AreaSumsRingsWithHolesAdding) {
    EXPECT_EQ(compute_paths_area({}), 0.0);
    EXPECT_EQ(compute_paths_area({ipath({{0, 0}, {1000000, 0}})}), 0.0);
    const ClipperPaths square_with_hole = {square_path(0, 0, 10), hole_path(4, 4, 6, 6)};
    EXPECT_DOUBLE_EQ(compute_paths_area(square_with_hole), 104.0);
    EXPECT_DOUBLE_EQ(absolute_path_area(hole_path(0, 0, 2, 3)), 6e12);
    EXPECT_DOUBLE_EQ(absolute_path_area(rect_path(0, 0, 2, 3)), 6e12);
}

// ---------------------------------------------------------------- geometry_to_clipper_paths

TEST(PocketGeometryConversion, EmptyAndNonAreaValuesGiveNothing) {
    EXPECT_TRUE(geometry_to_clipper_paths(Geometry()).empty());
    EXPECT_TRUE(geometry_to_clipper_paths(Geometry::empty(GeometryType::Polygon)).empty());
    EXPECT_TRUE(geometry_to_clipper_paths(Geometry::line_string({{0, 0}, {5, 5}})).empty());
    EXPECT_TRUE(geometry_to_clipper_paths(Geometry::point(1, 2)).empty());
}

TEST(PocketGeometryConversion, PolygonGivesExteriorThenHolesTurningAgainstIt) {
    // Exterior counter-clockwise, first hole clockwise, second hole (wrongly) counter-clockwise.
    const Geometry poly = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                                            {{{1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}},
                                             {{5, 5}, {7, 5}, {7, 7}, {5, 7}, {5, 5}}});
    const ClipperPaths paths = geometry_to_clipper_paths(poly);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], square_path(0, 0, 10));
    EXPECT_EQ(paths[1], hole_path(1, 1, 3, 3));
    // The second hole is turned round from its start point.
    EXPECT_EQ(paths[2], hole_path(5, 5, 7, 7));
    EXPECT_GT(ClipperLib::Area(paths[0]), 0);
    EXPECT_LT(ClipperLib::Area(paths[1]), 0);
    EXPECT_LT(ClipperLib::Area(paths[2]), 0);
    // Under the non-zero rule both holes cut the region.
    const ClipperPaths repaired = clipper_repair_topology(paths);
    EXPECT_EQ(repaired.size(), 3u);
    EXPECT_NEAR(compute_paths_area(repaired), 100.0 + 4.0 + 4.0, 1e-3);
}

TEST(PocketGeometryConversion, EveryExteriorTurnsLikeTheFirstAndIsInsetAsAnOutline) {
    // A frame with its hole as an overlay leaves it (exterior counter-clockwise)
    // and a square beside it as drawn (clockwise).
    std::vector<Geometry> polys;
    polys.push_back(Geometry::polygon({{0, 0}, {12, 0}, {12, 12}, {0, 12}, {0, 0}},
                                      {{{3, 3}, {3, 9}, {9, 9}, {9, 3}, {3, 3}}}));
    polys.push_back(Geometry::polygon({{17, 0}, {17, 2.6}, {19.6, 2.6}, {19.6, 0}, {17, 0}}));
    const ClipperPaths paths = geometry_to_clipper_paths(Geometry::multi_polygon(polys));
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], square_path(0, 0, 12));
    EXPECT_EQ(paths[1], hole_path(3, 3, 9, 9));
    EXPECT_EQ(paths[2], ipath({{17000000, 0}, {19600000, 0}, {19600000, 2600000}, {17000000, 2600000}}));
    // The square's inset is the 1.6 mm square a 1 mm cutter's centre may visit.
    const ClipperPaths inset = clipper_offset(paths, -0.5);
    ASSERT_EQ(inset.size(), 3u);
    double square_inset = 0;
    for (const ClipperPath& path : inset) {
        cInt min_x = path.front().X;
        for (const auto& q : path) min_x = std::min(min_x, q.X);
        if (min_x > 17000000) square_inset += path_area_mm2(path);
    }
    EXPECT_NEAR(square_inset, 1.6 * 1.6, 1e-6);
}

TEST(PocketGeometryConversion, HoleThatThinsAwayStaysAsEmptyPath) {
    const Geometry poly = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                                            {{{5, 5}, {5, 5.003}, {5.003, 5.003}, {5.003, 5}, {5, 5}}});
    const ClipperPaths paths = geometry_to_clipper_paths(poly);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].size(), 4u);
    EXPECT_TRUE(paths[1].empty());
}

TEST(PocketGeometryConversion, MultiPolygonsAndNestedCollectionsAreOpenedInOrder) {
    std::vector<Geometry> polys;
    polys.push_back(Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{2, 2}, {2, 4}, {4, 4}, {4, 2}}}));
    polys.push_back(Geometry::polygon({{20, 0}, {30, 0}, {30, 10}, {20, 10}}, {{{22, 2}, {22, 4}, {24, 4}, {24, 2}}}));
    const ClipperPaths multi = geometry_to_clipper_paths(Geometry::multi_polygon(polys));
    ASSERT_EQ(multi.size(), 4u);
    EXPECT_EQ(multi[0], square_path(0, 0, 10));
    EXPECT_EQ(multi[1], hole_path(2, 2, 4, 4));
    EXPECT_EQ(multi[2], square_path(20, 0, 10));
    EXPECT_EQ(multi[3], hole_path(22, 2, 24, 4));

    std::vector<Geometry> inner;
    inner.push_back(Geometry::polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    std::vector<Geometry> outer;
    outer.push_back(Geometry::line_string({{0, 0}, {9, 9}}));
    outer.push_back(Geometry::collection(std::move(inner)));
    outer.push_back(Geometry::polygon({{5, 5}, {6, 5}, {6, 6}, {5, 6}}));
    const ClipperPaths coll = geometry_to_clipper_paths(Geometry::collection(std::move(outer)));
    ASSERT_EQ(coll.size(), 2u);
    EXPECT_EQ(coll[0], square_path(0, 0, 1));
    EXPECT_EQ(coll[1], square_path(5, 5, 1));
}

// ---------------------------------------------------------------- offset

/// Greatest distance of a point of `path` from the 10 mm square at the origin
/// grown by `r` with round corners.
double max_deviation_from_rounded_square(const ClipperPath& path, double side, double r) {
    double worst = 0.0;
    for (const auto& p : path) {
        const double x = p.X / CLIPPER_SCALE, y = p.Y / CLIPPER_SCALE;
        const double dx = std::max({0.0 - x, 0.0, x - side});
        const double dy = std::max({0.0 - y, 0.0, y - side});
        worst = std::max(worst, std::fabs(std::hypot(dx, dy) - r));
    }
    return worst;
}

TEST(PocketRegionOffset, GrowsWithRoundCornersAndShrinksSharp) {
    const ClipperPaths square = {square_path(0, 0, 10)};
    const ClipperPaths grown = clipper_offset(square, 1.0);
    ASSERT_EQ(grown.size(), 1u);
    const double area = compute_paths_area(grown);
    EXPECT_LT(area, 140.0 + std::numbers::pi);
    EXPECT_GT(area, 140.0 + std::numbers::pi - 0.05);
    EXPECT_LE(max_deviation_from_rounded_square(grown[0], 10, 1.0), 0.005 + 1e-6);
    EXPECT_GT(grown[0].size(), 12u);  // the corners are drawn as chords

    const ClipperPaths shrunk = clipper_offset(square, -1.0);
    ASSERT_EQ(shrunk.size(), 1u);
    EXPECT_EQ(shrunk[0].size(), 4u);
    EXPECT_DOUBLE_EQ(compute_paths_area(shrunk), 64.0);

    EXPECT_TRUE(clipper_offset(square, -6.0).empty());
    EXPECT_TRUE(clipper_offset({}, 1.0).empty());
    EXPECT_TRUE(clipper_offset({}, -1.0).empty());
}

TEST(PocketRegionOffset, NearbyPartsMergeAndUnusablePathsVanish) {
    const ClipperPaths two = {square_path(0, 0, 10), square_path(11, 0, 10)};
    EXPECT_EQ(clipper_offset(two, 0.6).size(), 1u);
    EXPECT_EQ(clipper_offset(two, 0.4).size(), 2u);

    const ClipperPaths line_only = {ipath({{0, 0}, {1000000, 0}})};
    EXPECT_TRUE(clipper_offset(line_only, 1.0).empty());
    EXPECT_EQ(clipper_repair_topology(line_only), line_only);
}

TEST(PocketRegionOffset, HoleWidensWhenRegionShrinks) {
    const ClipperPaths frame = {square_path(0, 0, 20), hole_path(8, 8, 12, 12)};
    const ClipperPaths inset = clipper_offset(frame, -1.0);
    ASSERT_EQ(inset.size(), 2u);
    // outer 18 x 18 plus a hole of 6 x 6 with rounded corners (just under 36 + ...)
    const double outer = std::max(absolute_path_area(inset[0]), absolute_path_area(inset[1])) / 1e12;
    const double hole = std::min(absolute_path_area(inset[0]), absolute_path_area(inset[1])) / 1e12;
    EXPECT_DOUBLE_EQ(outer, 324.0);
    EXPECT_NEAR(hole, 16 + 16 + std::numbers::pi, 0.05);
}

// ---------------------------------------------------------------- separate groups

TEST(PocketRegionGroups, PathsGoTogetherWhenTheirBoxesComeWithinTheGap) {
    const ClipperPaths paths = {
        square_path(0, 0, 10),      // 0: with 2 through the hole's frame
        square_path(30, 0, 10),     // 1: alone, 20 mm from everything
        square_path(10.4, 0, 10),   // 2: 0.4 mm right of 0
        hole_path(2, 2, 8, 8),      // 3: hole of 0
        ClipperPath{},              // 4: empty, in no group
        square_path(20.9, 0, 5),    // 5: 0.5 mm right of 2, farther than the gap
        square_path(0, 10.3, 10),   // 6: 0.3 mm above 0
    };
    using Groups = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(separate_path_groups(paths, 0.45), (Groups{{0, 2, 3, 6}, {1}, {5}}));
    EXPECT_EQ(separate_path_groups(paths, 0.25), (Groups{{0, 3}, {1}, {2}, {5}, {6}}));
    EXPECT_EQ(separate_path_groups(paths, 10.0), (Groups{{0, 1, 2, 3, 5, 6}}));
    EXPECT_TRUE(separate_path_groups({}, 1.0).empty());
}

namespace {

/// A ring of `points` points around (cx, cy), counter-clockwise, or clockwise
/// (a hole) when `hole`.
ClipperPath circle_path(double cx, double cy, double radius, int points, bool hole = false) {
    Ring ring;
    for (int k = 0; k < points; ++k) {
        const double a = 2.0 * std::numbers::pi * (hole ? -k : k) / points;
        ring.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    return coords_to_clipper_path(ring, 0.0);
}

/// 32 pairs of overlapping discs, each disc with a hole, `points` points a
/// ring. The pairs stand 16 mm apart in rows (3 mm between the larger discs)
/// and 24 mm apart in columns (1.5 mm between a pair and the one above it).
ClipperPaths paired_discs(int points) {
    ClipperPaths region;
    for (int k = 0; k < 32; ++k) {
        const double x = 16.0 * (k % 8), y = 24.0 * (k / 8);
        region.push_back(circle_path(x, y, 5.0, points));
        region.push_back(circle_path(x, y, 2.5, points, true));
        region.push_back(circle_path(x, y + 11.0, 6.5, points));
        region.push_back(circle_path(x, y + 11.0, 2.0, points, true));
    }
    return region;
}

}  // namespace

TEST(PocketRegionOffset, LargeRegionIsOffsetGroupByGroupWithTheSameResult) {
    // Discs of 1,000 points a ring: large enough to be offset per group.
    const ClipperPaths region = paired_discs(1000);
    for (const double distance : {-0.2, -0.0001, 0.0001, 0.9}) {
        SCOPED_TRACE(distance);
        const ClipperPaths offset = clipper_offset(region, distance);
        // Each group offset on its own gives the same paths, group after group.
        ClipperPaths expected;
        for (const auto& group : separate_path_groups(region, std::max(0.0, 2.0 * distance) + 0.001)) {
            ClipperPaths members;
            for (const std::size_t k : group) members.push_back(region[k]);
            for (ClipperPath& path : clipper_offset(members, distance)) expected.push_back(std::move(path));
        }
        EXPECT_EQ(offset, expected);
        // Growth by more than half the 1.5 mm gaps joins each column of pairs
        // into one region; less leaves the 32 pairs apart. No hole closes.
        std::size_t outers = 0, holes = 0;
        for (const ClipperPath& path : offset) {
            if (path_area_mm2(path) < 0.01) continue;
            ++(ClipperLib::Orientation(path) ? outers : holes);
        }
        EXPECT_EQ(outers, distance > 0.75 ? 8u : 32u);
        EXPECT_EQ(holes, 64u);
    }
}

TEST(PocketRegionOffset, ALargeOffsetAskedAgainOrFromManyThreadsAtOnceIsTheOffsetMadeAfresh) {
    // Discs of 400 points a ring, large enough for the kept offsets; a second
    // region differs from the first in one point only.
    const ClipperPaths region = paired_discs(400);
    ClipperPaths nudged = region;
    nudged[5][17].X += 300000;
    const std::vector<double> distances{-0.2, 0.9, -1.0, 0.3, -0.05, 0.05, -2.0, 1.5, -0.6, 0.6};
    // Made afresh: an offset whose failures are logged is never taken from
    // the kept ones.
    Logger& log = get_logger("tests.offset_memo");
    std::vector<ClipperPaths> fresh, fresh_nudged;
    for (const double d : distances) {
        fresh.push_back(detail::offset_paths(region, d, &log));
        fresh_nudged.push_back(detail::offset_paths(nudged, d, &log));
    }
    ASSERT_NE(fresh[0], fresh_nudged[0]);
    // More requests than offsets are kept, from eight threads at once, each
    // starting elsewhere in the list, twice over: half the threads ask for the
    // first region's offsets first, and every distance is asked of both.
    const auto asks_nudged = [&](std::size_t t, std::size_t k) { return (k / distances.size() + t) % 2 == 1; };
    std::vector<std::vector<ClipperPaths>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < 2 * distances.size(); ++k) {
                const std::size_t i = (k + 3 * t) % distances.size();
                got[t].push_back(clipper_offset(asks_nudged(t, k) ? nudged : region, distances[i]));
            }
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < got.size(); ++t)
        for (std::size_t k = 0; k < got[t].size(); ++k) {
            const std::size_t i = (k + 3 * t) % distances.size();
            EXPECT_EQ(got[t][k], asks_nudged(t, k) ? fresh_nudged[i] : fresh[i]) << "thread " << t << " request " << k;
        }
}

// ---------------------------------------------------------------- clean

TEST(PocketRegionClean, DropsNearCollinearPointsAndKeepsEntryCount) {
    EXPECT_TRUE(clipper_clean({}).empty());
    EXPECT_TRUE(clipper_simplify({}).empty());

    const ClipperPath bumped =
        coords_to_clipper_path({{0, 0}, {5, 0.0005}, {10, 0}, {10, 10}, {0, 10}});
    ASSERT_EQ(bumped.size(), 5u);
    const ClipperPath sliver = ipath({{0, 0}, {5000000, 500}, {10000000, 0}});
    const ClipperPaths cleaned = clipper_clean({bumped, sliver});
    ASSERT_EQ(cleaned.size(), 2u);
    EXPECT_EQ(cleaned[0], ipath({{0, 0}, {10000000, 0}, {10000000, 10000000}, {0, 10000000}}));
    EXPECT_TRUE(cleaned[1].empty());
    EXPECT_EQ(clipper_simplify({bumped, sliver}), cleaned);

    // a point 0.002 mm off the side is beyond the cleaning distance and stays
    const ClipperPath kept = coords_to_clipper_path({{0, 0}, {5, 0.002}, {10, 0}, {10, 10}, {0, 10}});
    EXPECT_EQ(clipper_clean({kept})[0].size(), 5u);
}

// ---------------------------------------------------------------- difference and intersection

TEST(PocketRegionBooleans, DifferenceFallbacks) {
    const ClipperPaths region = {square_path(0, 0, 10)};
    EXPECT_EQ(clipper_difference(region, {}), region);
    EXPECT_TRUE(clipper_difference({}, region).empty());
    EXPECT_TRUE(clipper_difference(region, {square_path(-1, -1, 12)}).empty());
    const ClipperPaths line_only = {ipath({{0, 0}, {1000000, 0}})};
    EXPECT_EQ(clipper_difference(line_only, region), line_only);
    // an unusable clip is an engine failure too: the subject comes back unchanged
    EXPECT_EQ(clipper_difference(region, line_only), region);

    const ClipperPaths cut = clipper_difference(region, {rect_path(5, -1, 15, 11)});
    EXPECT_DOUBLE_EQ(compute_paths_area(cut), 50.0);
}

TEST(PocketRegionBooleans, IntersectionLogsOnlyEngineFailures) {
    LogCapture log;
    const ClipperPaths region = {square_path(0, 0, 10)};
    EXPECT_TRUE(clipper_intersection({}, region).empty());
    EXPECT_TRUE(clipper_intersection(region, {}).empty());
    EXPECT_TRUE(clipper_intersection(region, {square_path(20, 0, 5)}).empty());
    EXPECT_TRUE(log.lines().empty());

    EXPECT_DOUBLE_EQ(compute_paths_area(clipper_intersection(region, {square_path(5, 5, 10)})), 25.0);

    const ClipperPaths line_only = {ipath({{0, 0}, {1000000, 0}})};
    EXPECT_TRUE(clipper_intersection(line_only, region).empty());
    const auto errors = log.messages(LogLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Clipper intersection failed: ", 0), 0u);
    EXPECT_GT(errors[0].size(), std::string("Clipper intersection failed: ").size());
}

// ---------------------------------------------------------------- repair

TEST(PocketRegionRepair, MergesOverlapsAndHairlineGaps) {
    EXPECT_TRUE(clipper_repair_topology({}).empty());

    const ClipperPaths overlapping = {square_path(0, 0, 10), square_path(5, 0, 10)};
    const ClipperPaths merged = clipper_repair_topology(overlapping);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_NEAR(compute_paths_area(merged), 150.0, 1e-3);

    const ClipperPaths hairline = {square_path(0, 0, 10), square_path(10.0001, 0, 10)};
    const ClipperPaths joined = clipper_repair_topology(hairline);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_NEAR(compute_paths_area(joined), 200.001, 1e-3);

    const ClipperPaths apart = {square_path(0, 0, 10), square_path(10.001, 0, 10)};
    EXPECT_EQ(clipper_repair_topology(apart).size(), 2u);
}

TEST(PocketRegionRepair, InsetOfTheRepairedRegionIsCalledEmptyOnlyWhenTheEngineFindsNothing) {
    // A thin diagonal strip: its box is large, its area is not.
    const ClipperPath diagonal =
        coords_to_clipper_path({{0, 0}, {0.05, 0}, {10.05, 10}, {10, 10}});
    struct Case {
        const char* what;
        ClipperPaths paths;
        double distance;
        bool surely_empty;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, 0.5, true},
        {"sliver", {rect_path(0, 0, 20, 0.05)}, 0.5, true},
        {"diagonal strip", {diagonal}, 0.5, true},
        {"square narrower than the disk", {square_path(0, 0, 0.95)}, 0.5, true},
        {"square wider than the disk", {square_path(0, 0, 1.2)}, 0.5, false},
        // Each half is 0.6 mm wide; the repair closes the 0.00005 mm slit
        // between them, and the joined square holds the disk.
        {"halves the repair joins", {rect_path(0, 0, 1.2, 0.6), rect_path(0, 0.60005, 1.2, 1.2)}, 0.5, false},
        {"halves kept apart", {rect_path(0, 0, 1.2, 0.6), rect_path(0, 0.61, 1.2, 1.21)}, 0.5, true},
        {"many slivers side by side", {rect_path(0, 0, 5, 0.1), rect_path(0, 0.2, 5, 0.3), rect_path(0, 0.4, 5, 0.5)}, 0.5, true},
        {"distance not positive", {rect_path(0, 0, 20, 0.05)}, 0.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repaired_inset_surely_empty(c.paths, c.distance), c.surely_empty) << c.what;
        // The cases are chosen so that the engine agrees with the answer.
        if (c.distance > 0) {
            EXPECT_EQ(clipper_offset(clipper_repair_topology(c.paths), -c.distance).empty(), c.surely_empty) << c.what;
        }
    }
}

TEST(PocketRegionClearPoint, FoundOnlyWhereTheRegionHoldsTheDisk) {
    ClipperPath reversed = square_path(0, 0, 20);
    std::reverse(reversed.begin(), reversed.end());
    ClipperPaths slivers;
    for (int i = 0; i < 400; ++i) slivers.push_back(rect_path(0.3 * i, 0, 0.3 * i + 0.1, 80));
    struct Case {
        const char* what;
        ClipperPaths paths;
        double clearance;
        bool found;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, 1.0, false},
        {"clearance not positive", {square_path(0, 0, 20)}, 0.0, false},
        {"square holds a disk of 5", {square_path(0, 0, 20)}, 5.0, true},
        {"square holds a disk of 9.9", {square_path(0, 0, 20)}, 9.9, true},
        {"square does not hold a disk of 10.5", {square_path(0, 0, 20)}, 10.5, false},
        {"a clockwise square alone is filled too", {hole_path(0, 0, 20, 20)}, 5.0, true},
        {"a square and its reverse fill nothing", {square_path(0, 0, 20), reversed}, 5.0, false},
        {"ring 2 mm wide does not hold a disk of 1.5", {square_path(0, 0, 20), hole_path(2, 2, 18, 18)}, 1.5, false},
        {"ring 2 mm wide holds a disk of 0.9", {square_path(0, 0, 20), hole_path(2, 2, 18, 18)}, 0.9, true},
        {"strips overlapping into a wide one: their inner edges count",
         {rect_path(0, 0, 20, 1.5), rect_path(0, 1, 20, 2.5), rect_path(0, 2, 20, 3.5)}, 1.6, false},
        {"slivers 0.1 mm wide side by side", slivers, 0.5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(region_holds_clear_point(c.paths, c.clearance), c.found) << c.what;
        // Where a point is found, the engine's inset by a little less keeps something.
        if (c.found) {
            EXPECT_FALSE(clipper_offset(c.paths, -(c.clearance - 0.01)).empty()) << c.what;
        }
    }
}

TEST(PocketRegionClearPoint, LongRegionsWithManyHolesAreFoundWideAndNarrow) {
    // A 600 x 40 mm sheet with 300 slots 1 mm wide and 30 mm long, 2 mm
    // apart: the sheet between the slots is 1 mm wide, but a band 5 mm wide
    // runs along each long side.
    ClipperPaths sheet{rect_path(0, 0, 600, 40)};
    for (int i = 0; i < 300; ++i) sheet.push_back(hole_path(2.0 * i + 0.5, 5, 2.0 * i + 1.5, 35));
    EXPECT_TRUE(region_holds_clear_point(sheet, 2.0));
    EXPECT_FALSE(region_holds_clear_point(sheet, 2.6));
    EXPECT_FALSE(clipper_offset(sheet, -2.4).empty());
    EXPECT_TRUE(clipper_offset(sheet, -2.6).empty());
}

// ---------------------------------------------------------------- point locator

// What the locator must answer: on no path's boundary and inside an odd
// number of paths, by the engine's own test.
bool inside_by_engine(const ClipperPaths& paths, const ClipperLib::IntPoint& p) {
    bool in = false;
    for (const ClipperPath& path : paths) {
        const int where = ClipperLib::PointInPolygon(p, path);
        if (where == -1) return false;
        if (where == 1) in = !in;
    }
    return in;
}

// A rippled disc of `n` points with a notched hole, a comb whose long teeth
// span the whole height (many edges in every band), a small square, and a
// disc whose points repeat heights (flat stretches on the probe heights).
ClipperPaths locator_region(std::size_t n) {
    ClipperPaths paths;
    ClipperPath disc, hole, comb, flat;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double r = 40000.0 + 3000.0 * std::sin(37.0 * a);
        disc.emplace_back(static_cast<cInt>(std::lround(r * std::cos(a))), static_cast<cInt>(std::lround(r * std::sin(a))));
        const double h = 15000.0 + ((i / 8) % 2 ? 2000.0 : 0.0);
        hole.emplace_back(static_cast<cInt>(std::lround(h * std::cos(-a))), static_cast<cInt>(std::lround(h * std::sin(-a))));
    }
    for (cInt t = 0; t < 200; ++t) {
        comb.emplace_back(100000 + 100 * t, 0);
        comb.emplace_back(100000 + 100 * t, 60000);
        comb.emplace_back(100000 + 100 * t + 50, 60000);
        comb.emplace_back(100000 + 100 * t + 50, 0);
    }
    comb.emplace_back(120000, -1000);
    comb.emplace_back(100000, -1000);
    for (cInt t = 0; t < 400; ++t) flat.emplace_back(-100000 + 100 * (t / 2) + (t % 2) * 50, 50000 + 1000 * ((t / 2) % 3));
    for (cInt t = 0; t < 200; ++t) flat.emplace_back(-100000 + 100 * (199 - t), 45000);
    paths.push_back(disc);
    paths.push_back(hole);
    paths.push_back(comb);
    paths.push_back({{-1000, -1000}, {1000, -1000}, {1000, 1000}, {-1000, 1000}});
    paths.push_back(flat);
    return paths;
}

/// Every vertex of the rings, every edge midpoint, and the grid points just
/// beside each vertex: where a point test is most likely to go wrong.
void add_edge_probes(const ClipperPaths& rings, std::vector<ClipperLib::IntPoint>& probes) {
    for (const ClipperPath& path : rings) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            const ClipperLib::IntPoint a = path[i], b = path[(i + 1) % path.size()];
            probes.push_back(a);
            probes.emplace_back((a.X + b.X) / 2, (a.Y + b.Y) / 2);
            for (const cInt d : {-1, 1}) {
                probes.emplace_back(a.X + d, a.Y);
                probes.emplace_back(a.X, a.Y + d);
            }
        }
    }
}

TEST(PocketPointLocator, AnswersLikeTheEngineEverywhere) {
    for (const std::size_t n : {std::size_t{40}, std::size_t{5000}}) {
        const ClipperPaths paths = locator_region(n);
        const PointLocator locator(paths);
        std::vector<ClipperLib::IntPoint> probes;
        // Every vertex, every edge midpoint (on the edge when it is a grid
        // point), points just beside both, and random points over the region.
        add_edge_probes(paths, probes);
        std::mt19937 random(7);
        std::uniform_int_distribution<cInt> x(-110000, 130000), y(-50000, 70000);
        for (int i = 0; i < 40000; ++i) probes.emplace_back(x(random), y(random));
        std::size_t inside = 0, differences = 0;
        for (const ClipperLib::IntPoint& p : probes) {
            const bool expected = inside_by_engine(paths, p);
            inside += expected;
            if (locator.inside(p) != expected && ++differences <= 5)
                ADD_FAILURE() << n << " points: (" << p.X << ", " << p.Y << ") expected " << expected;
        }
        EXPECT_EQ(differences, 0u) << n;
        EXPECT_GT(inside, probes.size() / 10) << n;
        EXPECT_LT(inside, probes.size() - probes.size() / 10) << n;
    }
}

// ---------------------------------------------------------------- partition

struct PartitionCase {
    const char* name;
    ClipperPaths candidates;
    ClipperPaths outer;
    double span;
    ClipperPaths retained;
    ClipperPaths skipped;
};

class OuterBoundaryPartition : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(OuterBoundaryPartition, SplitsCandidates) {
    const auto& c = GetParam();
    const RegionPartition parts = partition_regions_connected_to_outer_boundary(c.candidates, c.outer, 0.002, c.span);
    EXPECT_EQ(parts.retained, c.retained) << c.name;
    EXPECT_EQ(parts.skipped, c.skipped) << c.name;
    EXPECT_EQ(filter_regions_connected_to_outer_boundary(c.candidates, c.outer, 0.002, c.span), c.retained) << c.name;
}

const ClipperPath OUTER = rect_path(0, 0, 100, 100);
const ClipperPath SECOND_OUTER = rect_path(200, 0, 300, 100);
const ClipperPath TWO_POINTS = ipath({{1, 1}, {2, 2}});
const ClipperPath INNER_NARROW = rect_path(40, 40, 41, 60);    // 1 mm wide, 20 long
const ClipperPath INNER_BROAD = rect_path(40, 40, 45, 45);     // 5 x 5
const ClipperPath LEFT_NEAR = rect_path(0.001, 40, 1, 60);     // 0.001 from the left edge
const ClipperPath LEFT_FAR = rect_path(0.003, 40, 1, 60);      // 0.003 from the left edge
const ClipperPath RIGHT_ON = rect_path(50, 40, 99.998, 41);    // right edge at max - tolerance
const ClipperPath SPAN_EXACT = rect_path(40, 40, 42.5, 60);    // narrower extent 2.5

INSTANTIATE_TEST_SUITE_P(
    Table, OuterBoundaryPartition,
    ::testing::Values(
        PartitionCase{"no candidates", {}, {OUTER}, 2.0, {}, {}},
        PartitionCase{"no outer paths: all skipped, short ones too", {INNER_BROAD, TWO_POINTS}, {}, 0.0, {},
                      {INNER_BROAD, TWO_POINTS}},
        PartitionCase{"outer paths without boxes, default span", {INNER_NARROW, TWO_POINTS}, {TWO_POINTS}, 0.0,
                      {INNER_NARROW}, {}},
        PartitionCase{"inside 0.001 of the left edge touches", {LEFT_NEAR}, {OUTER}, 2.0, {LEFT_NEAR}, {}},
        PartitionCase{"inside 0.003 of the left edge does not", {LEFT_FAR}, {OUTER}, 2.0, {}, {LEFT_FAR}},
        PartitionCase{"right edge on max less tolerance touches", {RIGHT_ON}, {OUTER}, 2.0, {RIGHT_ON}, {}},
        PartitionCase{"narrower extent equal to the span is kept", {SPAN_EXACT}, {OUTER}, 2.5, {SPAN_EXACT}, {}},
        PartitionCase{"long thin island is skipped", {INNER_NARROW}, {OUTER}, 2.0, {}, {INNER_NARROW}},
        PartitionCase{"touching one of several boxes is enough", {INNER_NARROW}, {OUTER, SECOND_OUTER}, 2.0,
                      {INNER_NARROW}, {}},
        PartitionCase{"order kept, short candidates dropped",
                      {INNER_NARROW, TWO_POINTS, INNER_BROAD, LEFT_FAR, LEFT_NEAR}, {OUTER}, 2.0,
                      {INNER_BROAD, LEFT_NEAR}, {INNER_NARROW, LEFT_FAR}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PocketRegionPartition, DefaultsAreTheTolerance0002AndSpanZero) {
    const RegionPartition parts = partition_regions_connected_to_outer_boundary({INNER_NARROW, LEFT_FAR}, {OUTER});
    EXPECT_EQ(parts.retained, (ClipperPaths{INNER_NARROW, LEFT_FAR}));
    EXPECT_TRUE(parts.skipped.empty());
}

}  // namespace
TEST(InsetFillLevel, LargeRegionsKeepTheEnginesInsetWhetherNarrowOrWide) {
    // 1,600 slivers 0.1 mm wide (6,400 points): nothing lies 1 mm inside.
    ClipperPaths slivers;
    for (int i = 0; i < 1600; ++i) {
        const cInt x = static_cast<cInt>(i) * 300000;
        slivers.push_back({{x, 0}, {x + 100000, 0}, {x + 100000, 80000000}, {x, 80000000}});
    }
    EXPECT_TRUE(clipper_offset(slivers, -1.0).empty());
    EXPECT_TRUE(inset_fill_level(slivers, 1.0).empty());
    // A disc of 6,000 points with a square hole: the inset is the engine's,
    // ring for ring.
    ClipperPaths disc(1);
    for (int i = 0; i < 6000; ++i) {
        const double a = 2.0 * std::numbers::pi * i / 6000.0;
        disc[0].push_back({static_cast<cInt>(std::llround(20e6 * std::cos(a))), static_cast<cInt>(std::llround(20e6 * std::sin(a)))});
    }
    disc.push_back({{-5000000, -5000000}, {-5000000, 5000000}, {5000000, 5000000}, {5000000, -5000000}});
    ClipperPaths expected = clipper_offset(disc, -1.0);
    expected = clipper_repair_topology(clipper_clean(expected));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(inset_fill_level(disc, 1.0), expected);
}

namespace {

/// The faces of strokes drawn across each other, as the reader resolves them:
/// `slivers` triangles 0.3 mm wide and 50 mm tall side by side, each a little
/// higher than the last so that every corner opens a scanbeam, and beside them
/// ten squares of 4 to 8.5 mm (every path counter-clockwise, none a hole).
/// With `holed`, one more square of 12 mm with a 3 mm hole.
ClipperPaths crossing_stroke_faces(int slivers, bool holed) {
    ClipperPaths faces;
    for (int i = 0; i < slivers; ++i) {
        const cInt x = static_cast<cInt>(i) * 500000, y = static_cast<cInt>(i) * 1000;
        faces.push_back({{x, y}, {x + 300000, y}, {x + 150000, y + 50000000}});
    }
    for (int k = 0; k < 10; ++k) {
        const double x = -20.0 - 10.0 * k, side = 4.0 + 0.5 * k;
        faces.push_back(rect_path(x, 0.37 * k, x + side, 0.37 * k + side));
    }
    if (holed) {
        faces.push_back(rect_path(-140, 1, -128, 13));
        faces.push_back(hole_path(-136, 5, -133, 8));
    }
    return faces;
}

/// The engine's inset of the whole list in one pass, as the offsets make it
/// (round joins, non-zero union).
ClipperPaths one_pass_inset(const ClipperPaths& paths, double buffer) {
    return clipper_test::one_pass_offset(paths, -buffer * CLIPPER_SCALE, ARC_TOLERANCE / 2.25 * CLIPPER_SCALE);
}

/// The rings, each started at its least point, in sorted order: equal when
/// two lists hold the same rings in any order and from any start.
ClipperPaths ring_set(ClipperPaths paths) {
    for (ClipperPath& path : paths) {
        if (path.empty()) continue;
        const auto least = std::min_element(path.begin(), path.end(), [](const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
            return a.X != b.X ? a.X < b.X : a.Y < b.Y;
        });
        std::rotate(path.begin(), least, path.end());
    }
    std::sort(paths.begin(), paths.end(), [](const ClipperPath& a, const ClipperPath& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const ClipperLib::IntPoint& p, const ClipperLib::IntPoint& q) {
            return p.X != q.X ? p.X < q.X : p.Y < q.Y;
        });
    });
    return paths;
}

}  // namespace

class InsetOfCrossingStrokeFaces : public ::testing::TestWithParam<double> {};

// 2,000 slivers make a list whose one-pass sweep is costly; the parts are
// shrunk one by one. The rings are the one-pass rings: the slivers vanish
// under a wide inset and leave thin cores under a narrow one, the squares
// keep theirs until the inset passes their half sides.
TEST_P(InsetOfCrossingStrokeFaces, GivesTheOnePassRings) {
    const double buffer = GetParam();
    const ClipperPaths faces = crossing_stroke_faces(2000, false);
    std::size_t points = 0;
    for (const ClipperPath& path : faces) points += path.size();
    ASSERT_GT(sweep_pairs(faces), 1000 * points);  // the sweep is costly
    const ClipperPaths expected = one_pass_inset(faces, buffer);
    const ClipperPaths got = detail::inset_parts(faces, buffer);
    EXPECT_EQ(ring_set(got), ring_set(expected));
    EXPECT_EQ(got.size(), expected.size());
    // The squares come first in neither list: the parts keep the list's order.
    ASSERT_FALSE(got.empty());
    if (buffer < 0.15) {
        EXPECT_LT(got.front().front().X, 1000000);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InsetOfCrossingStrokeFaces, ::testing::Values(0.1, 1.0, 3.9));

TEST(InsetOfCrossingStrokeFaces, ARegionWithHolesGivesTheOnePassRegion) {
    // A hole: the parts cannot be told apart by their paths alone, and the
    // costly list is shrunk strip by strip, to the one-pass region.
    const ClipperPaths faces = crossing_stroke_faces(2000, true);
    for (const double buffer : {0.1, 1.0}) {
        SCOPED_TRACE(buffer);
        const ClipperPaths expected = one_pass_inset(faces, buffer);
        const ClipperPaths got = detail::inset_parts(faces, buffer);
        EXPECT_EQ(got, clipper_offset(faces, -buffer));
        EXPECT_LE(xor_area_mm2(got, expected), 1e-4);
        std::size_t holes = 0;
        for (const ClipperPath& path : got) holes += ClipperLib::Orientation(path) ? 0 : 1;
        EXPECT_EQ(holes, 1u);
        // The holed square's inset is there.
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const ClipperPath& p) { return p.front().X < -125000000; }));
    }
}

TEST(InsetOfCrossingStrokeFaces, ASmallOrCheapListIsTheOffset) {
    const ClipperPaths few = crossing_stroke_faces(60, false);
    EXPECT_EQ(detail::inset_parts(few, 1.0), clipper_offset(few, -1.0));
    // Growth is no inset.
    EXPECT_EQ(detail::inset_parts(few, -0.2), clipper_offset(few, 0.2));
}

namespace {

/// A star of `tips` points between radii `inner` and `outer` (mm) around (cx, cy).
ClipperPath star_path(double cx, double cy, int tips, double inner, double outer) {
    Ring ring;
    for (int i = 0; i < 2 * tips; ++i) {
        const double a = std::numbers::pi * i / tips;
        const double r = i % 2 ? inner : outer;
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return coords_to_clipper_path(ring);
}

/// A ring of `n` points of radius `r` (mm) around (cx, cy); clockwise with `hole`.
ClipperPath round_path(double cx, double cy, double r, int n, bool hole = false) {
    Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n * (hole ? -1.0 : 1.0);
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return coords_to_clipper_path(ring);
}

}  // namespace

TEST(InsetArea, HoldsTheSamePointsAsTheInset) {
    // The wall zones of the ring simplification are asked only which points
    // they hold: every point, on the rings or beside them by a unit, and
    // points spread over the region, must get the inset's own answer.
    ClipperPath comb = coords_to_clipper_path({{0, 0}, {12, 0}, {12, 1.6}, {1.6, 1.6}, {1.6, 9.2}, {10, 9.2},
                                               {10, 10.8}, {1.6, 10.8}, {1.6, 18.4}, {12, 18.4}, {12, 20}, {0, 20}});
    struct Case {
        const char* what;
        ClipperPaths paths;
    };
    const std::vector<Case> cases = {
        {"star", {star_path(0, 0, 5, 4, 12)}},
        {"comb with teeth about as wide as the cutter", {comb}},
        {"letter O", {round_path(0, 0, 8, 300), round_path(0.5, 0, 6.2, 300, true)}},
        {"square with a hole", {square_path(0, 0, 20), hole_path(5, 5, 15, 15)}},
        {"squares meeting at a corner", {square_path(0, 0, 5), square_path(5, 5, 5)}},
        {"parts apart", {star_path(0, 0, 7, 2, 5), round_path(14, 0, 1.2, 40), rect_path(20, -3, 21.1, 3)}},
    };
    for (const Case& c : cases) {
        for (const double buffer : {0.499, 0.61, 1.0, 2.5}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(buffer));
            const ClipperPaths inset = detail::inset_parts(c.paths, buffer);
            const ClipperPaths area = detail::inset_area(c.paths, buffer);
            const PointLocator by_inset(inset), by_area(area);
            std::vector<ClipperLib::IntPoint> probes;
            add_edge_probes(inset, probes);
            add_edge_probes(area, probes);
            std::mt19937 random(11);
            std::uniform_int_distribution<cInt> x(-13000000, 23000000), y(-13000000, 21000000);
            for (int i = 0; i < 20000; ++i) probes.emplace_back(x(random), y(random));
            std::size_t differences = 0;
            for (const ClipperLib::IntPoint& p : probes) {
                if (by_area.inside(p) != by_inset.inside(p) && ++differences <= 3)
                    ADD_FAILURE() << "(" << p.X << ", " << p.Y << ") inside the inset: " << by_inset.inside(p);
            }
            EXPECT_EQ(differences, 0u);
            EXPECT_LE(xor_area_mm2(area, inset), 0.0);
        }
    }
}

TEST(InsetFillLevel, ALevelTooNarrowForTheStepIsEmptyAndOneThatHoldsItIsTheEngines) {
    // Chains of rings end in a level that the step does not fit; one that it
    // barely fits must still be the engine's inset, repaired.
    struct Case {
        const char* what;
        ClipperPaths paths;
        double buffer;
        bool empty;
    };
    const std::vector<Case> cases = {
        {"strip a little narrower than twice the step", {rect_path(0, 0, 30, 0.78)}, 0.4, true},
        {"strip a little wider than twice the step", {rect_path(0, 0, 30, 0.82)}, 0.4, false},
        {"disc a little smaller than the step", {round_path(0, 0, 0.39, 64)}, 0.4, true},
        {"disc a little larger than the step", {round_path(0, 0, 0.42, 64)}, 0.4, false},
        {"slivers side by side", {rect_path(0, 0, 5, 0.3), rect_path(0, 0.31, 5, 0.61), rect_path(0, 0.62, 5, 0.92)}, 0.4, true},
        {"diagonal strip a little wider than twice the step",
         {coords_to_clipper_path({{0, 0}, {0.6, -0.6}, {20.6, 19.4}, {20, 20}})}, 0.4, false},
        {"corner of strips a little wider than twice the step",
         {coords_to_clipper_path({{0, 0}, {20, 0}, {20, 0.85}, {0.85, 0.85}, {0.85, 20}, {0, 20}})}, 0.4, false},
        {"ring around an island", {round_path(0, 0, 5, 200), round_path(0, 0, 4.3, 200, true)}, 0.4, true},
        {"ring around an island, wider", {round_path(0, 0, 5, 200), round_path(0, 0, 4.1, 200, true)}, 0.4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClipperPaths expected = clipper_offset(c.paths, -c.buffer);
        if (!expected.empty()) expected = clipper_repair_topology(clipper_clean(expected));
        EXPECT_EQ(expected.empty(), c.empty);
        EXPECT_EQ(inset_fill_level(c.paths, c.buffer), expected);
    }
}

}  // namespace ormavex::pocket
