// Point reduction of the relief finish: the scan-segment Douglas-Peucker of a
// V-bit, the distance it measures, and the Z-merge and short-segment filters.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../support/std_capture.h"
#include "relief_test_support.h"
#include "utils/errors.h"

using namespace ormavex;
using namespace ormavex::relief_test;

namespace {

PathPoints pts(std::initializer_list<std::array<double, 3>> list) {
    PathPoints out;
    for (const auto& p : list) out.emplace_back(p[0], p[1], p[2]);
    return out;
}

}  // namespace

TEST(ReliefScanSegments, BallNoseSegmentsPassUnchangedAndEmptyOnesVanish) {
    Recorder rec;
    auto ballpath = make_toolpath(rec, ball(3.0));
    auto vpath = make_toolpath(rec, v_bit(90));
    const PathPoints wavy = pts({{0, 0, 0}, {1, 0, 0.001}, {2, 0, 0}, {3, 0, 0.002}, {4, 0, 0}});
    EXPECT_EQ(ballpath->_apply_optimizations(wavy), wavy);
    EXPECT_TRUE(ballpath->_apply_optimizations({}).empty());
    EXPECT_TRUE(vpath->_apply_optimizations({}).empty());
    // A V-bit flattens the same wave: no point leaves its chord by more than 0.005.
    EXPECT_EQ(vpath->_apply_optimizations(wavy), pts({{0, 0, 0}, {4, 0, 0}}));
    // One or two points come back as they are.
    EXPECT_EQ(vpath->_apply_optimizations(pts({{0, 0, 0}})), pts({{0, 0, 0}}));
    EXPECT_EQ(vpath->_apply_optimizations(pts({{0, 0, 0}, {1, 9, 9}})), pts({{0, 0, 0}, {1, 9, 9}}));
}

TEST(ReliefScanSegments, VBitSimplificationByStrategy) {
    struct Case {
        ReliefStrategy strategy;
        PathPoints input;
        PathPoints expected;
    };
    const Case cases[] = {
        // The middle point lies exactly at the tolerance and goes; a little more keeps it.
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {1, 0, 0.005}, {2, 0, 0}}), pts({{0, 0, 0}, {2, 0, 0}})},
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {1, 0, 0.006}, {2, 0, 0}}),
         pts({{0, 0, 0}, {1, 0, 0.006}, {2, 0, 0}})},
        // The X raster measures in X-Z: a departure in y alone is ignored ...
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {1, 5, 0}, {2, 0, 0}}), pts({{0, 0, 0}, {2, 0, 0}})},
        // ... the Y raster in Y-Z: a departure in x alone is ignored ...
        {ReliefStrategy::PARALLEL_Y, pts({{0, 0, 0}, {5, 1, 0}, {0, 2, 0}}), pts({{0, 0, 0}, {0, 2, 0}})},
        // ... but the Y raster sees the y-z departure that the X raster would not.
        {ReliefStrategy::PARALLEL_Y, pts({{0, 0, 0}, {0, 1, 0.01}, {0, 2, 0}}),
         pts({{0, 0, 0}, {0, 1, 0.01}, {0, 2, 0}})},
        // ... and the angled raster measures in space.
        {ReliefStrategy::RASTER_ANGLE, pts({{0, 0, 0}, {1, 5, 0}, {2, 0, 0}}),
         pts({{0, 0, 0}, {1, 5, 0}, {2, 0, 0}})},
        // Of two equally far points the first splits; the rest fall within the tolerance.
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {1, 0, 0}, {2, 0, 0.008}, {3, 0, 0.008}, {4, 0, 0}}),
         pts({{0, 0, 0}, {2, 0, 0.008}, {4, 0, 0}})},
        // Interior points on the chord all go.
        {ReliefStrategy::RASTER_ANGLE, pts({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}), pts({{0, 0, 0}, {3, 3, 3}})},
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto path = make_toolpath(rec, v_bit(60, 0.2), c.strategy);
        EXPECT_EQ(path->_apply_optimizations(c.input), c.expected) << relief_strategy_text(c.strategy);
    }
}

TEST(ReliefScanSegments, DistanceIsMeasuredToTheClosedSegment) {
    struct Case {
        ReliefStrategy strategy;
        Point3 point, start, end;
        double expected;
    };
    const Case cases[] = {
        // Beyond the end the distance is to the end point, not to the line.
        {ReliefStrategy::PARALLEL_X, {4, 0, 4}, {0, 0, 0}, {1, 0, 0}, 5.0},
        // A chord whose ends coincide in X-Z measures to its start.
        {ReliefStrategy::PARALLEL_X, {3, 0, 4}, {0, 0, 0}, {0, 7, 0}, 5.0},
        {ReliefStrategy::PARALLEL_Y, {9, 3, 4}, {0, 0, 0}, {5, 0, 0}, 5.0},
        // Perpendicular foot inside the segment.
        {ReliefStrategy::PARALLEL_Y, {0, 1, 2}, {0, 0, 0}, {0, 2, 0}, 2.0},
        {ReliefStrategy::RASTER_ANGLE, {1, 2, 2}, {0, 0, 0}, {2, 0, 0}, std::sqrt(8.0)},
        {ReliefStrategy::RASTER_ANGLE, {3, 4, 12}, {0, 0, 0}, {0, 0, 0}, 13.0},
        {ReliefStrategy::CONTOUR, {-3, 0, 4}, {0, 0, 0}, {1, 0, 0}, 5.0},
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto path = make_toolpath(rec, v_bit(90), c.strategy);
        EXPECT_DOUBLE_EQ(path->_perpendicular_distance(c.point, c.start, c.end), c.expected)
            << relief_strategy_text(c.strategy);
    }
}

TEST(ReliefScanSegments, DeeplyNestedSplitsKeepEveryPoint) {
    // A zig-zag: every point is a split point, and each split falls next to the
    // start of its range, so the ranges nest as deep as the segment is long.
    Recorder rec;
    auto path = make_toolpath(rec, v_bit(90), ReliefStrategy::PARALLEL_X);
    PathPoints zig;
    for (int i = 0; i < 5000; ++i) zig.emplace_back(i * 0.01, 0, (i % 2) ? 0.0 : -1.0);
    const PathPoints out = path->_douglas_peucker_simplify(zig, 0.005);
    EXPECT_EQ(out.size(), zig.size());
    PathPoints ramp;
    for (int i = 0; i < 200000; ++i) ramp.emplace_back(i * 0.01, 0, -i * 0.001);
    EXPECT_EQ(path->_douglas_peucker_simplify(ramp, 0.005), (PathPoints{ramp.front(), ramp.back()}));
}

TEST(ReliefPointReduction, MergeSimilarZKeepsBothSidesOfAStep) {
    struct Case {
        std::vector<double> heights;
        double tolerance;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {{0.0, 0.5, 1.0}, 0.5, {0, 2}},
        {{0.0, 0.0005, 0.001, 0.0015}, 0.001, {0, 3}},
        {{0.0, 0.3, 0.6, 0.9}, 0.5, {0, 2, 3}},
        {{0, 0, 0, -2, -2, -2}, 0.001, {0, 2, 3, 5}},
    };
    Recorder rec;
    auto path = make_toolpath(rec, ball(3));
    for (const auto& c : cases) {
        PathPoints in;
        for (std::size_t i = 0; i < c.heights.size(); ++i) in.emplace_back(static_cast<double>(i), 7.0, c.heights[i]);
        PathPoints expected;
        for (int k : c.kept) expected.push_back(in[static_cast<std::size_t>(k)]);
        EXPECT_EQ(path->_merge_similar_z_points(in, c.tolerance), expected);
    }
    // The default tolerance is 0.001.
    const PathPoints slow = pts({{0, 0, 0.0}, {1, 0, 0.0005}, {2, 0, 0.001}, {3, 0, 0.0015}});
    EXPECT_EQ(path->_merge_similar_z_points(slow), pts({{0, 0, 0.0}, {3, 0, 0.0015}}));
}

TEST(ReliefPointReduction, RemoveShortSegmentsByStrategy) {
    struct Case {
        ReliefStrategy strategy;
        PathPoints input;
        double min_length;
        std::vector<int> kept;
    };
    const PathPoints steep = pts({{0, 0, 0}, {0.01, 0.5, 0.02}, {1, 1, 0}});
    const Case cases[] = {
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {0.4, 0, 0}, {0.8, 0, 0}, {1.2, 0, 0}, {1.6, 0, 0}}), 1.0,
         {0, 3, 4}},
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), 1.0, {0, 2}},
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {1, 0, 0.05}, {2, 0, 0.05}}), 2.0, {0, 2}},
        // Straight above the last kept point: the rate is 0.5 / 0.0001.
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {0, 0, 0.5}, {3, 0, 0}}), 1.0, {0, 1, 2}},
        // An exact duplicate goes.
        {ReliefStrategy::PARALLEL_X, pts({{0, 0, 0}, {0, 0, 0}, {3, 0, 0}}), 1.0, {0, 2}},
        {ReliefStrategy::PARALLEL_X, steep, 1.0, {0, 1, 2}},
        {ReliefStrategy::PARALLEL_Y, steep, 1.0, {0, 2}},
        {ReliefStrategy::RASTER_ANGLE, steep, 1.0, {0, 2}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto path = make_toolpath(rec, ball(3), c.strategy);
        PathPoints expected;
        for (int k : c.kept) expected.push_back(c.input[static_cast<std::size_t>(k)]);
        EXPECT_EQ(path->_remove_short_segments(c.input, c.min_length), expected) << relief_strategy_text(c.strategy);
    }
}

TEST(ReliefPointReduction, ShortRunsComeBackAndSeparatorsInsideARunAreRefused) {
    Recorder rec;
    auto path = make_toolpath(rec, ball(3));
    for (const PathPoints& run : {PathPoints{}, pts({{1, 2, 3}}), pts({{1, 2, 3}, {4, 5, 6}})}) {
        EXPECT_EQ(path->_merge_similar_z_points(run, 0.0), run);
        EXPECT_EQ(path->_remove_short_segments(run, 100.0), run);
    }
    // Two points are not looked at, a separator among them included.
    const PathPoints with_separator{Point3(0, 0, 0), PATH_SEPARATOR, Point3(1, 0, 0)};
    EXPECT_THROW(path->_merge_similar_z_points(with_separator), TypeError);
    EXPECT_THROW(path->_remove_short_segments(with_separator, 1.0), TypeError);
}
