// The recursive contour-parallel fill.
#include <gtest/gtest.h>

#include <cmath>

#include "pocket_regions_test_support.h"
#include "utils/errors.h"

namespace ormavex::pocket {
namespace {

using namespace ormavex::pocket::testing;

Bounds ring_bounds(const Ring& ring) {
    Bounds b{ring.front().x, ring.front().y, ring.front().x, ring.front().y};
    for (const auto& p : ring) {
        b.minx = std::min(b.minx, p.x);
        b.miny = std::min(b.miny, p.y);
        b.maxx = std::max(b.maxx, p.x);
        b.maxy = std::max(b.maxy, p.y);
    }
    return b;
}

void expect_bounds(const Ring& ring, Bounds expected, double tol, const char* what) {
    const Bounds b = ring_bounds(ring);
    EXPECT_NEAR(b.minx, expected.minx, tol) << what;
    EXPECT_NEAR(b.miny, expected.miny, tol) << what;
    EXPECT_NEAR(b.maxx, expected.maxx, tol) << what;
    EXPECT_NEAR(b.maxy, expected.maxy, tol) << what;
}

void expect_all_closed(const Rings& rings) {
    for (const auto& r : rings) {
        ASSERT_GE(r.size(), 4u);
        EXPECT_EQ(r.front(), r.back());
    }
}

/// A 20 mm square with an arm of the given width and 20 mm length on its right side.
ClipperPaths square_with_arm(double arm_width) {
    const double y0 = 10 - arm_width / 2, y1 = 10 + arm_width / 2;
    return {coords_to_clipper_path({{0, 0}, {20, 0}, {20, y0}, {40, y0}, {40, y1}, {20, y1}, {20, 20}, {0, 20}})};
}

TEST(PocketRecursiveFill, EmptyRegionGivesNoRings) {
    EXPECT_TRUE(buffer_and_collect_geometries_clipper({}, 3, 6, 0.5).empty());
    EXPECT_TRUE(buffer_and_collect_geometries_clipper({square_path(0, 0, 4)}, 3, 6, 0.5).empty());
}

TEST(PocketRecursiveFill, SquareWithOneLevel) {
    LogCapture log;
    const Rings rings = buffer_and_collect_geometries_clipper({square_path(0, 0, 10)}, 3, 6, 0.5);
    ASSERT_EQ(rings.size(), 1u);
    expect_bounds(rings[0], {3, 3, 7, 7}, 1e-4, "level 0");
    expect_all_closed(rings);
    EXPECT_FALSE(log.any_starts_with("  [Diff Fix]"));  // 3 is not above 3.15
}

TEST(PocketRecursiveFill, ArmNarrowerThanTheFirstInsetIsClearedAsAnIsland) {
    LogCapture log;
    const Rings rings = buffer_and_collect_geometries_clipper(square_with_arm(6.4), 4, 6, 0.5);
    ASSERT_EQ(rings.size(), 3u);
    // the levels bulge toward the arm where it leaves the square: 4 mm (then 7 mm)
    // from both of its inner corners at (20, 6.8) and (20, 13.2)
    expect_bounds(rings[0], {7, 7, 20 - std::sqrt(49 - 3.2 * 3.2), 13}, 0.01, "level 1");
    expect_bounds(rings[1], {4, 4, 17.6, 16}, 0.01, "level 0");
    // the tool-centre strip of the arm (0.4 mm wide, ending 3 mm before the arm's
    // end), with the flare where it opens into the square, beyond the grown level 0
    const Bounds strip = ring_bounds(rings[2]);
    EXPECT_NEAR(strip.maxx, 37.0, 1e-3);
    EXPECT_GT(strip.minx, 17.6);
    EXPECT_LT(strip.minx, 20.0);
    EXPECT_GT(strip.miny, 9.3);
    EXPECT_LT(strip.maxy, 10.7);
    int in_arm = 0;
    for (const auto& p : rings[2]) {
        if (p.x > 20.5) {
            ++in_arm;
            EXPECT_NEAR(std::fabs(p.y - 10), 0.2, 1e-3);
        }
    }
    EXPECT_GE(in_arm, 2);
    expect_all_closed(rings);

    const auto debug = log.messages(LogLevel::DEBUG);
    int islands = 0;
    for (const auto& m : debug) {
        if (m.rfind("  [Diff Fix] Found island at depth 0, area=", 0) == 0) {
            ++islands;
            EXPECT_TRUE(m.ends_with(" mm²"));
        }
    }
    EXPECT_EQ(islands, 1);  // the uncovered corners of the tool-centre square stay below 1.8 mm²
}

TEST(PocketRecursiveFill, IslandDetectionNeedsBufferStrictlyAboveTheThreshold) {
    const double threshold = 3.0 * 1.05;
    const Rings at = buffer_and_collect_geometries_clipper(square_with_arm(6.2), threshold, 6, 0.5);
    const Rings above = buffer_and_collect_geometries_clipper(square_with_arm(6.2), 3.16, 6, 0.5);
    ASSERT_EQ(above.size(), at.size() + 1);
    const Bounds strip = ring_bounds(above.back());
    EXPECT_NEAR(strip.maxx, 37.0, 1e-3);
    EXPECT_GT(strip.miny, 9.8);
    EXPECT_LT(strip.maxy, 10.2);
    for (const auto& r : at) EXPECT_LT(ring_bounds(r).maxx, 20.0);
}

TEST(PocketRecursiveFill, HolesGiveRingsAtEveryLevel) {
    const ClipperPaths frame = {square_path(0, 0, 40), hole_path(15, 15, 25, 25)};
    const Rings rings = buffer_and_collect_geometries_clipper(frame, 3, 6, 0.5);
    ASSERT_EQ(rings.size(), 4u);
    // innermost level first; within a level the outer ring and the hole ring
    std::vector<Bounds> level1 = {ring_bounds(rings[0]), ring_bounds(rings[1])};
    std::vector<Bounds> level0 = {ring_bounds(rings[2]), ring_bounds(rings[3])};
    auto has = [](const std::vector<Bounds>& level, double lo, double hi) {
        for (const auto& b : level)
            if (std::fabs(b.minx - lo) < 1e-3 && std::fabs(b.maxx - hi) < 1e-3) return true;
        return false;
    };
    EXPECT_TRUE(has(level1, 6, 34));
    EXPECT_TRUE(has(level1, 9, 31));
    EXPECT_TRUE(has(level0, 3, 37));
    EXPECT_TRUE(has(level0, 12, 28));
    expect_all_closed(rings);
}

TEST(PocketRecursiveFill, PathsBelowTheMinimumAreaAreNotEmitted) {
    // tool 1 mm: the minimum area is 0.0001 mm²; buffer 0 keeps the region as level 0
    const Rings above = buffer_and_collect_geometries_clipper({square_path(0, 0, 0.0101)}, 0, 1, 0.4);
    ASSERT_EQ(above.size(), 1u);
    expect_bounds(above[0], {0, 0, 0.0101, 0.0101}, 1e-4, "tiny square");
    EXPECT_TRUE(buffer_and_collect_geometries_clipper({square_path(0, 0, 0.0099)}, 0, 1, 0.4).empty());
}

TEST(PocketRecursiveFill, NextStepChangesNothing) {
    const ClipperPaths region = square_with_arm(6.4);
    EXPECT_EQ(buffer_and_collect_geometries_clipper(region, 4, 6, 0.5, 0, 7.0),
              buffer_and_collect_geometries_clipper(region, 4, 6, 0.5));
}

TEST(PocketRecursiveFill, NonPositiveToolOrStepoverIsAValueError) {
    const ClipperPaths region = {square_path(0, 0, 10)};
    EXPECT_THROW(buffer_and_collect_geometries_clipper(region, 3, 0, 0.5), ValueError);
    EXPECT_THROW(buffer_and_collect_geometries_clipper(region, 3, -6, 0.5), ValueError);
    EXPECT_THROW(buffer_and_collect_geometries_clipper(region, 3, NAN, 0.5), ValueError);
    EXPECT_THROW(buffer_and_collect_geometries_clipper(region, 3, 6, 0), ValueError);
    EXPECT_THROW(buffer_and_collect_geometries_clipper(region, 3, 6, -0.4), ValueError);
    EXPECT_THROW(buffer_and_collect_geometries_clipper({}, 3, 6, INFINITY), ValueError);
}

TEST(PocketRecursiveFill, StepFinerThanTheIntegerGridIsAValueErrorNotEndlessLevels) {
    // An inset of less than one integer unit leaves the region as it is, so
    // every level would repeat it up to the depth limit.
    const ClipperPaths region = {square_path(0, 0, 10)};
    EXPECT_THROW(buffer_and_collect_geometries_clipper(region, 3, 1e-300, 0.4), ValueError);
    EXPECT_THROW(buffer_and_collect_geometries_clipper(region, 3, 1e-6, 0.5), ValueError);
    EXPECT_THROW(buffer_and_collect_geometries_clipper(region, 3, 6, 1e-7), ValueError);
}

TEST(PocketRecursiveFill, LargeSheetIsClearedToItsCentre) {
    // 650 mm from wall to centre at 1.2 mm steps needs about 540 levels
    const Rings rings = buffer_and_collect_geometries_clipper({square_path(0, 0, 1300)}, 1.5, 3, 0.4);
    EXPECT_GE(rings.size(), 540u);
    const Bounds innermost = ring_bounds(rings.front());
    EXPECT_GT(innermost.minx, 650 - 1.3);
    EXPECT_LT(innermost.maxx, 650 + 1.3);
    expect_bounds(rings.back(), {1.5, 1.5, 1298.5, 1298.5}, 1e-3, "level 0");
}

TEST(PocketRecursiveFill, DepthLimitStopsTheChainAndIsReported) {
    LogCapture log;
    EXPECT_TRUE(buffer_and_collect_geometries_clipper({square_path(0, 0, 10)}, 1, 2, 0.5, MAX_FILL_DEPTH + 1).empty());
    EXPECT_EQ(log.messages(LogLevel::WARNING).size(), 1u);

    log.clear();
    // a region of five levels started at the limit keeps its first level only
    const Rings full = buffer_and_collect_geometries_clipper({square_path(0, 0, 20)}, 1, 2, 1.0);
    ASSERT_EQ(full.size(), 5u);
    const Rings cut = buffer_and_collect_geometries_clipper({square_path(0, 0, 20)}, 1, 2, 1.0, MAX_FILL_DEPTH);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], full.back());
    EXPECT_EQ(log.messages(LogLevel::WARNING).size(), 1u);
}

// ---------------------------------------------------------------- separate parts

/// Twelve discs of 2,000 points in a row, 1 mm apart, radii 4 to 8.5 mm (so
/// their fills have different numbers of levels), every third with a hole:
/// large enough to be filled part by part. Each part's paths come separately.
std::vector<ClipperPaths> separate_discs() {
    std::vector<ClipperPaths> parts;
    double x = 0.0;
    for (int k = 0; k < 12; ++k) {
        const double r = 4.0 + 1.5 * (k % 4);
        x += r;
        ClipperPaths part;
        for (const double radius : {r, k % 3 == 0 ? 1.5 : 0.0}) {
            if (radius == 0.0) continue;
            Ring ring;
            for (int i = 0; i < 2000; ++i) {
                const double a = 2.0 * std::acos(-1.0) * (radius == r ? i : -i) / 2000.0;
                ring.push_back({x + radius * std::cos(a), 0.3 * k + radius * std::sin(a)});
            }
            part.push_back(coords_to_clipper_path(ring, 0.0));
        }
        parts.push_back(part);
        x += r + 1.0;
    }
    return parts;
}

TEST(PocketRecursiveFill, SeparatePartsOfALargeRegionAreFilledEachOnItsOwnInLevelOrder) {
    const std::vector<ClipperPaths> parts = separate_discs();
    ClipperPaths region;
    for (const ClipperPaths& part : parts) region.insert(region.end(), part.begin(), part.end());
    const Rings whole = buffer_and_collect_geometries_clipper(region, 1.0, 2.0, 0.4);

    // Every part's own fill is found in the whole, ring for ring and in its
    // own order; nothing else is.
    std::vector<Rings> own;
    std::size_t total = 0;
    for (const ClipperPaths& part : parts) {
        own.push_back(buffer_and_collect_geometries_clipper(part, 1.0, 2.0, 0.4));
        total += own.back().size();
    }
    ASSERT_EQ(whole.size(), total);
    std::vector<bool> used(whole.size(), false);
    for (std::size_t p = 0; p < own.size(); ++p) {
        std::size_t from = 0;
        for (const Ring& ring : own[p]) {
            std::size_t at = from;
            while (at < whole.size() && (used[at] || whole[at] != ring)) ++at;
            ASSERT_LT(at, whole.size()) << "part " << p << " ring missing or out of order";
            used[at] = true;
            from = at + 1;
        }
    }
    // Level by level across the parts, innermost first: the whole starts with
    // the centre of the first largest disc without a hole (the eighth) and
    // ends with the first level of the last disc.
    EXPECT_EQ(whole.front(), own[7].front());
    EXPECT_EQ(whole.back(), own.back().back());
    EXPECT_GT(own[7].size(), own[0].size() + 4);
}

TEST(PocketRecursiveFill, SeparatePartsReachingTheDepthLimitAreReportedOnce) {
    ClipperPaths region;
    for (const ClipperPaths& part : separate_discs()) region.insert(region.end(), part.begin(), part.end());
    LogCapture log;
    const Rings rings = buffer_and_collect_geometries_clipper(region, 1.0, 2.0, 0.4, MAX_FILL_DEPTH - 1);
    EXPECT_EQ(log.messages(LogLevel::WARNING).size(), 1u);
    EXPECT_GE(rings.size(), 2u * 12u);
}

// ---------------------------------------------------------------- isolated narrow regions

/// A frame pocket (outer 0..100 with a material block 20..80) and, inside the
/// block, a small 8 x 20 pocket that only a 2 mm wide first inset reaches.
ClipperPaths frame_with_inner_pocket() {
    return {square_path(0, 0, 100), hole_path(20, 20, 80, 80), rect_path(40, 40, 48, 60)};
}

bool inside_inner_pocket(const Ring& ring) {
    const Bounds b = ring_bounds(ring);
    return b.minx >= 40 && b.maxx <= 48 && b.miny >= 40 && b.maxy <= 60;
}

TEST(PocketRecursiveFill, IsolatedNarrowRegionsAreLeftOutOnRequest) {
    LogCapture log;
    const ClipperPaths region = frame_with_inner_pocket();
    const Rings all = buffer_and_collect_geometries_clipper(region, 3, 6, 0.4);
    EXPECT_FALSE(log.any_starts_with("Rectangle Relief"));
    const Rings skipped = buffer_and_collect_geometries_clipper(region, 3, 6, 0.4, 0, std::nullopt, true);
    EXPECT_EQ(log.messages(LogLevel::INFO), std::vector<std::string>{"Rectangle Relief: skipped 1 isolated roughing island(s)"});

    Rings expected;
    int inner = 0;
    for (const auto& r : all) {
        if (inside_inner_pocket(r))
            ++inner;
        else
            expected.push_back(r);
    }
    EXPECT_GE(inner, 1);
    EXPECT_EQ(skipped, expected);
}

TEST(PocketRecursiveFill, EmptyOuterInsetSkipsEveryFirstInsetRegion) {
    LogCapture log;
    const ClipperPaths strip = {rect_path(0, 0, 30, 4)};
    EXPECT_FALSE(buffer_and_collect_geometries_clipper(strip, 0, 6, 0.4).empty());
    EXPECT_TRUE(buffer_and_collect_geometries_clipper(strip, 0, 6, 0.4, 0, std::nullopt, true).empty());
    EXPECT_TRUE(log.contains("Rectangle Relief: skipped 1 isolated roughing island(s)"));
}

TEST(PocketRecursiveFill, SkippingAppliesOnlyAtTheTopLevel) {
    LogCapture log;
    // started below the top level, the flag is ignored
    const ClipperPaths region = frame_with_inner_pocket();
    EXPECT_EQ(buffer_and_collect_geometries_clipper(region, 3, 6, 0.4, 1, std::nullopt, true),
              buffer_and_collect_geometries_clipper(region, 3, 6, 0.4, 1));
    EXPECT_FALSE(log.any_starts_with("Rectangle Relief"));
}

}  // namespace
}  // namespace ormavex::pocket

namespace ormavex::pocket {
namespace {

using namespace ormavex::pocket::testing;

TEST(PocketRecursiveFill, FirstOfEqualLargestPathsIsTheOuterBoundary) {
    // Two 40 mm squares of equal area; the first holds a material block with a
    // narrow pocket inside. Measured against the first square's box the narrow
    // pocket is isolated; against the second square's box it reaches past a side.
    const ClipperPath first = square_path(0, 0, 40);
    const ClipperPath block = hole_path(10, 10, 30, 30);
    const ClipperPath narrow = rect_path(18, 12, 26, 28);
    const ClipperPath second = square_path(100, 0, 40);
    LogCapture log;
    buffer_and_collect_geometries_clipper({first, block, narrow, second}, 3, 6, 0.4, 0, std::nullopt, true);
    EXPECT_TRUE(log.contains("Rectangle Relief: skipped 1 isolated roughing island(s)"));
    log.clear();
    buffer_and_collect_geometries_clipper({second, first, block, narrow}, 3, 6, 0.4, 0, std::nullopt, true);
    EXPECT_FALSE(log.any_starts_with("Rectangle Relief"));
}

}  // namespace
}  // namespace ormavex::pocket
