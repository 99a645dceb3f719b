/*
 * Tests tab placement on outlines from the bottom up: interval arithmetic, the phase search,
 * contour measurement, tab ranges, then the layer points that rise over those ranges. Positions
 * are distances along the contour from its first point, and a range is a start and end pair. In
 * interval mode the stretches near corners and open ends are blocked, tab centres are spread
 * evenly over the remaining safe stretches laid end to end, and the centres are then mapped back
 * to the path. Two plain reference searches check the planner's phase choice for exact equality.
 */
#include "toolpaths/outline/outline_tabs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "utils/errors.h"

using namespace ormavex;

namespace {

using Intervals = OutlineTabPlanning::Intervals;
using T = OutlineTabPlanning;

// The size assertion returns from this helper only, so the calling test goes on after a mismatch.
// A tolerance of 0 demands equal values.
void expect_intervals(const Intervals& actual, const Intervals& expected, double tol = 1e-9) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].first, expected[i].first, tol) << "interval " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, tol) << "interval " << i;
    }
}

// Tabs are off by default and a disabled planner gives no ranges, so they are switched on here, on
// a copy of the caller's settings. The depth matters to the layer tests, where the tab top is the
// tab height above the full depth: -5 + 1 = -4.
OutlineTabPlanning planner_with_tabs(TabConfig tabs, double depth = 5.0) {
    tabs.enabled = true;
    OutlineParams p(3.0, depth);
    p.tab_config = tabs;
    return OutlineTabPlanning(p);
}

// ---- interval arithmetic ----------------------------------------------------

TEST(TabIntervalWrap, ClosedContourWrapsAcrossTheFirstPoint) {
    struct Row {
        double center, radius;
        Intervals expected;
    };
    // A range that leaves the loop on one side comes back on the other. Centre 1 with radius 2
    // spans -1 to 3, giving (99, 100) and (0, 3). The wrapped pieces come before the clamped
    // middle one, so the result may be unsorted and overlapping until it is merged, as in the row
    // with radius 60.
    const Row rows[] = {
        {5, 2, {{3, 7}}},
        {1, 2, {{99, 100}, {0.0, 3}}},
        {99, 2, {{0.0, 1}, {97, 100}}},
        {50, 60, {{90, 100}, {0.0, 10}, {0.0, 100}}},
    };
    for (const auto& r : rows) expect_intervals(T::_wrap_interval(r.center, r.radius, 100, true), r.expected);
    expect_intervals(T::_merge_intervals(T::_wrap_interval(50, 60, 100, true)), {{0.0, 100}});
}

// Nothing wraps on an open path; the part beyond an end is cut off.
TEST(TabIntervalWrap, OpenContourClampsAtTheEnds) {
    expect_intervals(T::_wrap_interval(1, 2, 100, false), {{0.0, 3}});
    expect_intervals(T::_wrap_interval(99.5, 2, 100, false), {{97.5, 100}});
    // Clamping leaves only 0.0000001 of this range, too short to keep. A radius or length that
    // isn't positive gives nothing either.
    EXPECT_TRUE(T::_wrap_interval(100.0000002, 0.0000003, 100, false).empty());
    EXPECT_TRUE(T::_wrap_interval(5, 0, 100, true).empty());
    EXPECT_TRUE(T::_wrap_interval(5, 2, 0, false).empty());
    EXPECT_TRUE(T::_wrap_interval(5, -1, 100, false).empty());
}

// Input may come in any order. A gap of 0.0000005 is closed, while one of 0.000002 stays open.
TEST(TabIntervalMerge, JoinsOverlapsAndTinyGaps) {
    expect_intervals(T::_merge_intervals({{5, 8}, {0, 2}, {2.0000005, 3}}), {{0, 3}, {5, 8}}, 0);
    expect_intervals(T::_merge_intervals({{0, 1}, {1.000002, 2}}), {{0, 1}, {1.000002, 2}}, 0);
    expect_intervals(T::_merge_intervals({{0, 1}, {3, 3.0000005}, {5, 6}}), {{0, 1}, {5, 6}}, 0);
    // A vanishing piece never bridges two others.
    expect_intervals(T::_merge_intervals({{0, 1}, {1.0000005, 1.0000009}, {1.0000014, 2}}),
                     {{0, 1}, {1.0000014, 2}}, 0);
    // A range inside another must not pull the end back from 10 to 3.
    expect_intervals(T::_merge_intervals({{0, 10}, {2, 3}}), {{0, 10}}, 0);
    EXPECT_TRUE(T::_merge_intervals({}).empty());
}

// The complement keeps what no blocked range covers. Blocks may overlap or start below zero: (-3,
// 4) and (2, 6) together block up to 6, leaving (6, 8) before the next block and (9, 12) after it.
TEST(TabIntervalInvert, GivesTheSafeComplement) {
    expect_intervals(T::_invert_intervals({}, 50), {{0.0, 50}}, 0);
    expect_intervals(T::_invert_intervals({{0, 5}, {45, 50}}, 50), {{5, 45}}, 0);
    expect_intervals(T::_invert_intervals({{10, 20}}, 20), {{0.0, 10}}, 0);
    EXPECT_TRUE(T::_invert_intervals({{0, 10}}, 10).empty());
    EXPECT_TRUE(T::_invert_intervals({}, 0).empty());
    expect_intervals(T::_invert_intervals({{-3, 4}, {2, 6}, {8, 9}}, 12), {{6, 8}, {9, 12}}, 0);
}

// From 1 to 9 on a loop of 10 the way over the first point is 2, while along a line it is 8.
// Without boundaries the whole length is returned, the value that limits a score least.
TEST(TabIntervalBoundaryDistance, AroundALoopOrAlongALine) {
    EXPECT_EQ(T::_distance_to_nearest_boundary(1, {9}, 10, true), 2);
    EXPECT_EQ(T::_distance_to_nearest_boundary(1, {9}, 10, false), 8);
    EXPECT_EQ(T::_distance_to_nearest_boundary(1, {}, 10, true), 10);
    EXPECT_EQ(T::_distance_to_nearest_boundary(5, {9, 4.5, 0}, 10, false), 0.5);
}

// Two tabs on 90 are 45 apart, and the 720 samples are 0.0625 apart. The ideal phase 7.5 lies
// between samples 7.46875 and 7.53125, which both stay 22.46875 from the joint at 30. The closed
// search takes the one that keeps its tabs farther from position 0; the open search keeps the
// first found. Without joints both return half the spacing.
TEST(TabPhaseSearch, ClosedTieGoesToTheLargerCenteringOpenToTheEarlier) {
    EXPECT_EQ(T::_choose_closed_phase(90, 2, {30}), 7.53125);
    EXPECT_EQ(T::_choose_open_phase(90, 2, {30}), 7.46875);
    EXPECT_EQ(T::_choose_closed_phase(90, 2, {}), 22.5);
    EXPECT_EQ(T::_choose_open_phase(90, 2, {}), 22.5);
}

// The fast nearest-boundary lookup of the searches must agree with the plain
// scan; compare with a search written directly from the plain operation.
double reference_closed_phase(double safe_total, long long count, const std::vector<double>& boundaries) {
    const double spacing = safe_total / count;
    if (boundaries.empty()) return spacing / 2.0;
    // At least 720 samples, or 120 for each tab once there are more than six: nine tabs give 1080.
    // The exact comparison needs the planner to try the same samples.
    const long long samples = std::max<long long>(720, count * 120);
    double best_phase = spacing / 2.0, best_score = -1.0, best_centering = -1.0;
    for (long long idx = 0; idx < samples; ++idx) {
        // Samples sit in the middle of their cells, so neither 0 nor a full spacing is tried.
        const double phase = (idx + 0.5) * spacing / samples;
        // The score is the worst tab's distance to a joint, so it starts huge and shrinks with
        // each tab.
        double score = 1e300, centering = 1e300;
        for (long long i = 0; i < count; ++i) {
            double c = std::fmod(phase + i * spacing, safe_total);
            if (c < 0) c += safe_total;
            score = std::min(score, T::_distance_to_nearest_boundary(c, boundaries, safe_total, true));
            centering = std::min(centering, T::_distance_to_nearest_boundary(c, {0.0}, safe_total, true));
        }
        // A phase must beat the best score by more than 1e-6 to win on score alone. Closer scores
        // count as tied, and the larger distance from position 0 then decides, which keeps
        // rounding noise from choosing the phase.
        if (score > best_score + 1e-6 || (std::fabs(score - best_score) <= 1e-6 && centering > best_centering)) {
            best_phase = phase;
            best_score = score;
            best_centering = centering;
        }
    }
    return best_phase;
}

// The same search for an open path: centres don't wrap and ties have no second measure.
double reference_open_phase(double safe_total, long long count, const std::vector<double>& boundaries) {
    const double spacing = safe_total / count;
    if (boundaries.empty()) return spacing / 2.0;
    const long long samples = std::max<long long>(720, count * 120);
    double best_phase = spacing / 2.0, best_score = -1.0;
    for (long long idx = 0; idx < samples; ++idx) {
        const double phase = (idx + 0.5) * spacing / samples;
        if (phase + (count - 1) * spacing > safe_total + 1e-6) continue;
        double score = 1e300;
        for (long long i = 0; i < count; ++i) {
            score = std::min(score, T::_distance_to_nearest_boundary(phase + i * spacing, boundaries, safe_total, false));
        }
        // The first of several tied phases stays, because a later one must be better by more than
        // 1e-6.
        if (score > best_score + 1e-6) {
            best_phase = phase;
            best_score = score;
        }
    }
    return best_phase;
}

TEST(TabPhaseSearch, AgreesWithTheExhaustiveScan) {
    struct Row {
        double total;
        long long count;
        std::vector<double> boundaries;
    };
    // The rows include crowded joints, joints on both ends, an unsorted list, and counts above six
    // that raise the number of samples.
    const Row rows[] = {
        {270, 7, {92.5, 135.0, 227.5}},
        {100, 3, {10, 11, 12, 80}},
        {57.3, 9, {1.5, 20.25, 33.0, 33.5, 50.0}},
        {12.5, 2, {0.0, 12.5}},
        {40, 4, {39.9, 0.1, 20}},
    };
    for (const auto& r : rows) {
        // Exact equality is intended: a different choice among tied samples is a failure even if
        // its score is as good.
        EXPECT_EQ(T::_choose_closed_phase(r.total, r.count, r.boundaries),
                  reference_closed_phase(r.total, r.count, r.boundaries));
        EXPECT_EQ(T::_choose_open_phase(r.total, r.count, r.boundaries),
                  reference_open_phase(r.total, r.count, r.boundaries));
    }
}

TEST(TabPhaseSearch, AgreesWithTheExhaustiveScanOnManyContours) {
    // Seeded cases: joints on a coarse grid (many tied scores) and anywhere,
    // tab counts from 2 to 12, closed and open searches.
    std::mt19937 rng(20261217);
    // The generator's sequence is fixed by the standard, but the distributions' results are not,
    // so another standard library may test different contours from the same seed.
    std::uniform_int_distribution<int> count_dist(2, 12);
    std::uniform_int_distribution<int> joints_dist(0, 9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        const double total = trial % 3 == 0 ? 120.0 : 5.0 + 200.0 * unit(rng);
        const long long count = count_dist(rng);
        std::vector<double> joints;
        const int n = joints_dist(rng);
        for (int j = 0; j < n; ++j) {
            // Even trials put joints on twelfths of the total, where repeats and ties are likely;
            // odd trials put them anywhere.
            joints.push_back(trial % 2 == 0 ? std::floor(unit(rng) * 12.0) * total / 12.0 : unit(rng) * total);
        }
        ASSERT_EQ(T::_choose_closed_phase(total, count, joints), reference_closed_phase(total, count, joints))
            << "trial " << trial;
        // The open search also gets both ends as joints, so tabs are scored on their distance from
        // the ends too.
        std::vector<double> open_joints = joints;
        open_joints.push_back(0.0);
        open_joints.push_back(total);
        ASSERT_EQ(T::_choose_open_phase(total, count, open_joints), reference_open_phase(total, count, open_joints))
            << "trial " << trial;
    }
}

// Flat positions run over the safe stretches as if joined. Flat 10 is the end of the first stretch
// and maps to 15, not to 20; flat 15 lies 5 into the second and maps to 25.
TEST(TabFlatPositions, MapBackThroughTheSafeIntervals) {
    const Intervals safe = {{5, 15}, {20, 50}};
    const std::vector<double> flat = {0, 10, 15, 40};
    EXPECT_EQ(T::_map_flat_positions_to_path(flat, safe), (std::vector<double>{5, 15, 25, 50}));
    // The caller's list must be left as it was.
    EXPECT_EQ(flat, (std::vector<double>{0, 10, 15, 40}));
    // A position 0.0000005 past a joint still belongs to the stretch before it, and 41 lies beyond
    // the safe total of 40 and is dropped. The result can therefore be shorter than the input.
    EXPECT_EQ(T::_map_flat_positions_to_path({10, 10.0000005, 41}, safe), (std::vector<double>{15, 15}));
    EXPECT_TRUE(T::_map_flat_positions_to_path({1, 2}, {}).empty());
    // A vanishing safe interval is passed over without moving the cursor.
    EXPECT_EQ(T::_map_flat_positions_to_path({12}, {{5, 15}, {16, 16.0000001}, {20, 50}}),
              (std::vector<double>{22}));
}

// ---- contour measurement ----------------------------------------------------

TEST(TabContourMetrics, ClosedWhenEndsMeetWithinATenThousandth) {
    // Equal ends alone don't close a contour; two points enclose nothing. The limit itself,
    // 0.0001, still counts as closed.
    EXPECT_FALSE(T::_is_closed_contour({{0, 0}, {0, 0}}));
    EXPECT_TRUE(T::_is_closed_contour({{0, 0}, {10, 0}, {0.00005, 0}}));
    EXPECT_TRUE(T::_is_closed_contour({{0, 0}, {10, 0}, {0.0001, 0}}));
    EXPECT_FALSE(T::_is_closed_contour({{0, 0}, {10, 0}, {0.00011, 0}}));

    const auto empty = T::_build_contour_metrics({});
    EXPECT_TRUE(empty.points.empty());
    EXPECT_FALSE(empty.is_closed);
    EXPECT_TRUE(empty.work_contour.empty());
    // Even an empty contour has one distance, 0.0.
    EXPECT_EQ(empty.point_dists, std::vector<double>{0.0});
    EXPECT_EQ(empty.total_length, 0.0);

    // The nearly repeated last point is dropped from the points, and the work contour is closed
    // with an exact copy of the first. The length is thus 10 + 10 + the full diagonal, without the
    // 0.00005 gap.
    const auto near_closed = T::_build_contour_metrics({{0, 0}, {10, 0}, {10, 10}, {0.00005, 0}});
    EXPECT_TRUE(near_closed.is_closed);
    ASSERT_EQ(near_closed.points.size(), 3u);
    ASSERT_EQ(near_closed.work_contour.size(), 4u);
    EXPECT_EQ(near_closed.work_contour.back(), (Coord{0, 0}));
    EXPECT_DOUBLE_EQ(near_closed.total_length, 20 + std::sqrt(200.0));
    EXPECT_EQ(near_closed.point_dists.size(), 4u);
}

TEST(TabContourMetrics, LengthAndIndexAtLength) {
    const T::Contour path = {{0, 0}, {10, 0}, {10, 10}};
    EXPECT_EQ(T::_calculate_contour_length(path), 20.0);
    EXPECT_EQ(T::_calculate_contour_length({{3, 4}}), 0.0);
    EXPECT_EQ(T::_find_index_at_length(path, 0), 0);
    EXPECT_EQ(T::_find_index_at_length(path, -3), 0);
    // A length that falls exactly on a vertex belongs to the segment ending there, so 10 gives 0
    // and 10.5 gives 1. Past the end, the index of the last point is returned.
    EXPECT_EQ(T::_find_index_at_length(path, 10), 0);
    EXPECT_EQ(T::_find_index_at_length(path, 10.5), 1);
    EXPECT_EQ(T::_find_index_at_length(path, 25), 2);
    EXPECT_EQ(T::_find_index_at_length({}, 1), -1);
}

// ---- tabs by interval -------------------------------------------------------

struct IntervalCase {
    const char* name;
    T::Contour contour;
    double interval, length;
    Intervals expected;
};

class TabsByInterval : public ::testing::TestWithParam<IntervalCase> {};

// Each case runs twice, through the mode choice and directly, so a wrong choice of mode or wrongly
// passed settings show up too.
TEST_P(TabsByInterval, PlacesRangesClearOfCornersAndEnds) {
    const auto& c = GetParam();
    TabConfig tabs;
    tabs.use_interval = true;
    tabs.interval = c.interval;
    tabs.width = c.length;
    const auto planner = planner_with_tabs(tabs);
    expect_intervals(planner._calculate_tab_segments(c.contour), c.expected);
    expect_intervals(planner._calculate_interval_tab_segments(c.contour, TabDefinition{c.interval, c.length}),
                     c.expected);
}

// Two legs of 20 with the given turn at distance 20, to test either side of the corner limit.
T::Contour turned_path(double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {{0, 0}, {20, 0}, {20 + 20 * std::cos(a), 20 * std::sin(a)}};
}

// Each side is perimeter / sides long. The index is taken modulo the number of sides so that the
// last point equals the first exactly, without a rounding gap.
T::Contour regular_polygon(int sides, double perimeter) {
    const double radius = perimeter / (2 * sides * std::sin(std::numbers::pi / sides));
    T::Contour ring;
    for (int i = 0; i <= sides; ++i) {
        const double a = 2 * std::numbers::pi * (i % sides) / sides;
        ring.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return ring;
}

// A tab of 5 keeps its centre 3.75 from ends and corners. On the line of 30 this leaves (3.75,
// 26.25), so a single tab sits at 15; on 7 nothing is left. With a corner at 20 there are two
// equal safe stretches, and the first takes the tab at 10. A repeated point has no direction, so
// the corner at 10 is missed there and the tab runs across it.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, TabsByInterval,
    ::testing::Values(
        IntervalCase{"open_line_one_tab", {{0, 0}, {30, 0}}, 100, 5, {{12.5, 17.5}}},
        IntervalCase{"open_line_too_short", {{0, 0}, {7, 0}}, 100, 5, {}},
        IntervalCase{"open_corner", {{0, 0}, {20, 0}, {20, 20}}, 100, 5, {{7.5, 12.5}}},
        IntervalCase{"turn_31_degrees_is_a_corner", turned_path(31), 100, 5, {{7.5, 12.5}}},
        IntervalCase{"turn_29_degrees_is_not", turned_path(29), 100, 5, {{17.5, 22.5}}},
        IntervalCase{"repeated_point_hides_a_corner",
                     {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {20, 10}}, 100, 5, {{7.5, 12.5}}},
        IntervalCase{"24gon_tab_longer_than_contour", regular_polygon(24, 2.0), 10, 3, {{0.0, 2.5}}},
        IntervalCase{"24gon_tiny", regular_polygon(24, 0.5), 10, 3, {{-0.75, 1.75}}},
        IntervalCase{"zero_length_tabs", {{0, 0}, {100, 0}}, 10, 0, {}},
        IntervalCase{"negative_length_tabs", {{0, 0}, {100, 0}}, 10, -2, {}},
        IntervalCase{"two_equal_points", {{1, 1}, {1, 1}}, 10, 3, {}},
        IntervalCase{"single_point", {{1, 1}}, 10, 3, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TabsByInterval, OpenTwentyMillimetreLineGetsTwoTabsAtTheSpacing) {
    // Safe (3.75, 16.25), total 12.5, two tabs 6.25 apart. The open search is
    // given the flat ends 0 and 12.5 as joints; the best samples lie either side
    // of 3.125 and tie, so the earlier one (cell 359 of 720) is kept.
    const auto planner = planner_with_tabs(TabConfig{});
    const double phase = T::_choose_open_phase(12.5, 2, {0.0, 12.5});
    // The phase is checked by itself first, so a failure in the search can be told from one in the
    // mapping. Phase 359.5 * 6.25 / 720 is about 3.1207, which puts the first centre near 6.8707.
    EXPECT_EQ(phase, (359 + 0.5) * 6.25 / 720);
    const auto ranges = planner._calculate_interval_tab_segments({{0, 0}, {20, 0}}, TabDefinition{10, 5});
    expect_intervals(ranges, {{3.75 + phase - 2.5, 3.75 + phase + 2.5},
                              {3.75 + phase + 6.25 - 2.5, 3.75 + phase + 6.25 + 2.5}}, 1e-12);
}

// The perimeter is 300 and each of the four corners blocks 7.5, leaving 270. At an interval of 40
// that is 6.75 tabs, rounded up to 7.
TEST(TabsByInterval, ClosedRectangleKeepsEveryTabClearOfTheCorners) {
    const T::Contour rect = {{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}};
    const auto planner = planner_with_tabs(TabConfig{});
    const auto ranges = planner._calculate_interval_tab_segments(rect, TabDefinition{40, 5});
    const double spacing = 270.0 / 7;
    // The joints are running sums of the safe lengths 92.5, 42.5, 92.5 and 42.5; the last sum,
    // 270, is the loop's own length and is left out.
    const double phase = T::_choose_closed_phase(270, 7, {92.5, 135.0, 227.5});
    const Intervals safe = {{3.75, 96.25}, {103.75, 146.25}, {153.75, 246.25}, {253.75, 296.25}};
    std::vector<double> flat;
    for (int i = 0; i < 7; ++i) flat.push_back(std::fmod(phase + i * spacing, 270.0));
    // Ranges come back in path order, so the centres must be sorted before the two are compared by
    // index.
    std::sort(flat.begin(), flat.end());
    const auto centers = T::_map_flat_positions_to_path(flat, safe);
    ASSERT_EQ(ranges.size(), 7u);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_NEAR(ranges[i].second - ranges[i].first, 5.0, 1e-9);
        EXPECT_DOUBLE_EQ(ranges[i].first, centers[i] - 2.5);
        // Corners 0 and 300 are the same point, listed at both ends so plain differences will do.
        // The margin 1.25 is the blocked 3.75 less half a tab.
        for (double corner : {0.0, 100.0, 150.0, 250.0, 300.0}) {
            EXPECT_GE(std::fabs(ranges[i].first - corner), 1.25 - 1e-9);
            EXPECT_GE(std::fabs(ranges[i].second - corner), 1.25 - 1e-9);
            EXPECT_FALSE(ranges[i].first < corner && corner < ranges[i].second);
        }
    }
}

TEST(TabsByInterval, ClosedRectangleSpreadsSevenTabsEvenlyOverTheSafeStretches) {
    // Independent of the planner's own steps: every tab lies inside one of the
    // safe stretches the worked example lists, and laid end to end (safe total
    // 270) the centres are 270 / 7 apart around the loop.
    const T::Contour rect = {{0, 0}, {100, 0}, {100, 50}, {0, 50}, {0, 0}};
    const auto ranges = planner_with_tabs(TabConfig{})._calculate_interval_tab_segments(rect, TabDefinition{40, 5});
    const Intervals safe = {{3.75, 96.25}, {103.75, 146.25}, {153.75, 246.25}, {253.75, 296.25}};
    ASSERT_EQ(ranges.size(), 7u);
    std::vector<double> flat;
    // Turns each centre back into a flat position by adding the lengths of the safe stretches
    // before it. A centre at 110 would be 92.5 + (110 - 103.75) = 98.75.
    for (const auto& [start, end] : ranges) {
        const double center = (start + end) / 2;
        double before = 0.0;
        bool inside = false;
        for (const auto& [s0, s1] : safe) {
            if (s0 - 1e-9 <= center && center <= s1 + 1e-9) {
                flat.push_back(before + center - s0);
                inside = true;
                break;
            }
            before += s1 - s0;
        }
        EXPECT_TRUE(inside) << "tab centre " << center << " outside the safe stretches";
    }
    ASSERT_EQ(flat.size(), 7u);
    for (std::size_t i = 0; i < flat.size(); ++i) {
        // The last gap runs over the first point, so the first position is taken one safe total
        // further on.
        const double next = i + 1 < flat.size() ? flat[i + 1] : flat[0] + 270.0;
        EXPECT_NEAR(next - flat[i], 270.0 / 7, 1e-9);
    }
}

TEST(TabsByInterval, ClosedContourWithoutCornersCentresThePhase) {
    // A 48-gon of perimeter 100 turns by 7.5 degrees at each vertex: no corners,
    // one safe interval, no joints, so the phase is half the spacing.
    const auto ring = regular_polygon(48, 100.0);
    // A closed loop has no ends to keep clear of, so the whole perimeter of 100 is safe. Tabs of
    // 40 spaced 50 apart therefore fit, the first from 5 to 45.
    const auto planner = planner_with_tabs(TabConfig{});
    // interval 25, length 5: four tabs centred at 12.5, 37.5, 62.5, 87.5
    expect_intervals(planner._calculate_interval_tab_segments(ring, TabDefinition{25, 5}),
                     {{10, 15}, {35, 40}, {60, 65}, {85, 90}}, 1e-9);
    // interval 50, length 40: two tabs centred at 25 and 75
    expect_intervals(planner._calculate_interval_tab_segments(ring, TabDefinition{50, 40}), {{5, 45}, {55, 95}}, 1e-9);
    // interval 10 asks for ten tabs, but only three whole lengths of 30 fit
    expect_intervals(planner._calculate_interval_tab_segments(ring, TabDefinition{10, 30}),
                     {{100.0 / 6 - 15, 100.0 / 6 + 15}, {35, 65}, {500.0 / 6 - 15, 500.0 / 6 + 15}}, 1e-9);
}

// Ten million tabs must be refused with an error. A NaN length needs its own refusal, since it
// fails every ordering comparison and a check for lengths of zero or less would let it through.
TEST(TabsByInterval, RefusesAMillionTabs) {
    const auto planner = planner_with_tabs(TabConfig{});
    EXPECT_THROW(planner._calculate_interval_tab_segments({{0, 0}, {1e7, 0}}, TabDefinition{1, 1}), ValueError);
    EXPECT_THROW(planner._calculate_interval_tab_segments(
                     {{0, 0}, {100, 0}}, TabDefinition{10, std::numeric_limits<double>::quiet_NaN()}),
                 ValueError);
}

// ---- tabs by count ----------------------------------------------------------

const T::Contour SQUARE = {{0, 0}, {25, 0}, {25, 25}, {0, 25}, {0, 0}};
const T::Contour LINE10 = {{0, 0}, {10, 0}};

// Count mode ignores corners. Four tabs on a perimeter of 100 are centred at 0, 25, 50 and 75 with
// the default width 3, and the half before the first point is cut off, not wrapped to 98.5.
TEST(TabsByCount, EvenlySpreadFromTheFirstPoint) {
    const auto planner = planner_with_tabs(TabConfig{});
    expect_intervals(planner._calculate_tab_segments(SQUARE), {{0, 1.5}, {23.5, 26.5}, {48.5, 51.5}, {73.5, 76.5}}, 0);
}

// Positions are fractions of the length, so 0.5 on a line of 10 is centred at 5, and the count of
// 9 is ignored.
TEST(TabsByCount, PositionsOverrideTheCountUnchanged) {
    TabConfig tabs;
    tabs.positions = {0.5};
    tabs.width = 4.0;
    tabs.count = 9;
    expect_intervals(planner_with_tabs(tabs)._calculate_tab_segments(LINE10), {{3.0, 7.0}}, 0);
    // Fractions outside 0 to 1 are kept, in the order given. 1.2 is centred at 12 and its end is
    // clamped to 10 while its start stays at 10.5, a reversed range; -0.1 is centred at -1 and
    // keeps only (0, 0.5).
    tabs.positions = {1.2, -0.1};
    tabs.width = 3.0;
    expect_intervals(planner_with_tabs(tabs)._calculate_tab_segments(LINE10), {{10.5, 10}, {0, 0.5}}, 1e-12);
}

TEST(TabsByCount, ModeChoiceAndEmptyCases) {
    TabConfig tabs;
    tabs.use_interval = true;
    tabs.interval = 0.0;
    // interval 0 falls back to count mode
    EXPECT_EQ(planner_with_tabs(tabs)._calculate_tab_segments(SQUARE).size(), 4u);
    tabs.interval = 5.0;
    const auto planner = planner_with_tabs(tabs);
    // In interval mode the configured width, 3.0 by default, is passed on as the tab length.
    EXPECT_EQ(planner._calculate_tab_segments(SQUARE),
              planner._calculate_interval_tab_segments(SQUARE, TabDefinition{5.0, 3.0}));
    TabConfig none;
    none.count = 0;
    EXPECT_TRUE(planner_with_tabs(none)._calculate_tab_segments(SQUARE).empty());
    none.count = -3;
    EXPECT_TRUE(planner_with_tabs(none)._calculate_tab_segments(SQUARE).empty());
    EXPECT_TRUE(planner_with_tabs(TabConfig{})._calculate_tab_segments({}).empty());
    // Default settings leave tabs off, so the count of 4 has no effect.
    OutlineTabPlanning disabled(OutlineParams(3.0, 5.0));
    EXPECT_TRUE(disabled._calculate_tab_segments(SQUARE).empty());
    TabConfig many;
    many.count = MAX_TABS_PER_CONTOUR + 1;
    // One tab over the limit is refused, not cut down to the limit.
    EXPECT_THROW(planner_with_tabs(many)._calculate_tab_segments(SQUARE), ValueError);
}

// ---- the tabbed layer -------------------------------------------------------

PathPoints pts(std::initializer_list<std::array<double, 3>> list) {
    PathPoints out;
    for (const auto& p : list) out.emplace_back(p[0], p[1], p[2]);
    return out;
}

// Separators are tested directly, because a layer must be one unbroken run of points.
void expect_path(const PathPoints& actual, const PathPoints& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_DOUBLE_EQ(actual[i].x, expected[i].x) << "point " << i;
        EXPECT_DOUBLE_EQ(actual[i].y, expected[i].y) << "point " << i;
        EXPECT_DOUBLE_EQ(actual[i].z, expected[i].z) << "point " << i;
        EXPECT_FALSE(actual[i].separator);
    }
}

// The tab top is -5 + 1 = -4. Each of the seven range edges inside the path adds two points at one
// place, a vertical move, and with the five vertices that makes 19. The corner at distance 25 lies
// inside a tab and stays at -4. The path starts raised but ends at -5, since the first tab isn't
// wrapped over the closing point.
TEST(TabbedLayer, SquareWithFourTabsIsNineteenPoints) {
    const auto planner = planner_with_tabs(TabConfig{}, 5.0);
    const Intervals ranges = {{0, 1.5}, {23.5, 26.5}, {48.5, 51.5}, {73.5, 76.5}};
    expect_path(planner._generate_layer_with_tabs(SQUARE, -5.0, ranges, true),
                pts({{0, 0, -4},     {1.5, 0, -4},    {1.5, 0, -5},   {23.5, 0, -5}, {23.5, 0, -4},
                     {25, 0, -4},    {25, 1.5, -4},   {25, 1.5, -5},  {25, 23.5, -5}, {25, 23.5, -4},
                     {25, 25, -4},   {23.5, 25, -4},  {23.5, 25, -5}, {1.5, 25, -5},  {1.5, 25, -4},
                     {0, 25, -4},    {0, 23.5, -4},   {0, 23.5, -5},  {0, 0, -5}}));
    // Without ranges, or with the last argument false, the layer is the contour itself at one
    // depth.
    const PathPoints flat = pts({{0, 0, -5}, {25, 0, -5}, {25, 25, -5}, {0, 25, -5}, {0, 0, -5}});
    expect_path(planner._generate_layer_with_tabs(SQUARE, -5.0, ranges, false), flat);
    expect_path(planner._generate_layer_with_tabs(SQUARE, -5.0, {}, true), flat);
    EXPECT_TRUE(planner._generate_layer_with_tabs({}, -5.0, ranges, true).empty());
}

TEST(TabbedLayer, LineWithOneTabRisesAndFallsVertically) {
    TabConfig tabs;
    tabs.positions = {0.5};
    tabs.width = 4.0;
    const auto planner = planner_with_tabs(tabs, 3.0);
    const auto ranges = planner._calculate_tab_segments(LINE10);
    expect_path(planner._generate_layer_with_tabs(LINE10, -3.0, ranges, true),
                pts({{0, 0, -3}, {3, 0, -3}, {3, 0, -2}, {7, 0, -2}, {7, 0, -3}, {10, 0, -3}}));
}

// At depth 0.5 a tab 1 high would reach +0.5, so its top is held at 0.
TEST(TabbedLayer, TabTopNeverRisesAboveTheStock) {
    TabConfig tabs;
    tabs.positions = {0.5};
    tabs.width = 4.0;
    const auto planner = planner_with_tabs(tabs, 0.5);
    const auto layer = planner._generate_layer_with_tabs(LINE10, -0.5, {{3, 7}}, true);
    ASSERT_EQ(layer.size(), 6u);
    EXPECT_EQ(layer[2].z, 0.0);
    EXPECT_EQ(layer[3].z, 0.0);
}

// The reversed range (10.5, 10) covers nothing, so the end of the line stays at cutting depth;
// only the first 0.5 is raised.
TEST(TabbedLayer, OutOfRangePositionsLiftOnlyWhatTheyCover) {
    TabConfig tabs;
    tabs.positions = {1.2, -0.1};
    const auto planner = planner_with_tabs(tabs, 3.0);
    const auto ranges = planner._calculate_tab_segments(LINE10);
    expect_path(planner._generate_layer_with_tabs(LINE10, -3.0, ranges, true),
                pts({{0, 0, -2}, {0.5, 0, -2}, {0.5, 0, -3}, {10, 0, -3}}));
}

// The edge at 5.00005 is within 0.0001 of the vertex at 5 and gets no point of its own. The
// stretch from 5 to 10 is judged by its midpoint 7.5, so it rises right at the vertex.
TEST(TabbedLayer, TabEdgeJustPastAVertexMovesOntoTheVertex) {
    const auto planner = planner_with_tabs(TabConfig{}, 3.0);
    expect_path(planner._generate_layer_with_tabs({{0, 0}, {5, 0}, {10, 0}}, -3.0, {{5.00005, 10}}, true),
                pts({{0, 0, -3}, {5, 0, -3}, {5, 0, -2}, {10, 0, -2}}));
}

// The layer is only 0.00005 below the tab top, too little for a lift, so the whole layer keeps its
// own depth. The points at 3 and 7 are still written.
TEST(TabbedLayer, LayerAtTheTabTopMakesNoVerticalMoves) {
    const auto planner = planner_with_tabs(TabConfig{}, 3.0);  // tab top -2
    expect_path(planner._generate_layer_with_tabs(LINE10, -2.00005, {{3, 7}}, true),
                pts({{0, 0, -2.00005}, {3, 0, -2.00005}, {7, 0, -2.00005}, {10, 0, -2.00005}}));
}

TEST(TabbedLayer, MidpointOnARangeEndCountsAsInside) {
    // The range end 0.00008 is merged away (within 0.0001 of the key 0), and the
    // stretch (0, 0.00016) has its midpoint exactly on it: the stretch is a tab.
    const auto planner = planner_with_tabs(TabConfig{}, 3.0);  // tab top -2
    const T::Contour contour = {{0, 0}, {0.00016, 0}, {10, 0}};
    expect_path(planner._generate_layer_with_tabs(contour, -3.0, {{-1, 0.00008}}, true),
                pts({{0, 0, -2}, {0.00016, 0, -2}, {0.00016, 0, -3}, {10, 0, -3}}));
    // Here the range stops just short of the midpoint 0.00008, so the same stretch is cut at full
    // depth.
    expect_path(planner._generate_layer_with_tabs(contour, -3.0, {{-1, 0.0000799}}, true),
                pts({{0, 0, -3}, {0.00016, 0, -3}, {10, 0, -3}}));
}

TEST(TabbedLayer, VeryShortContours) {
    // In the second case both vertices lie within 0.0001 and merge into one place. No stretch is
    // left to be judged, so the point stays at -3 although the range (0, 1) covers it.
    const auto planner = planner_with_tabs(TabConfig{}, 3.0);
    // Shorter than 1e-6: the flat layer.
    expect_path(planner._generate_layer_with_tabs({{0, 0}, {0.0000005, 0}}, -3.0, {{0, 1}}, true),
                pts({{0, 0, -3}, {0.0000005, 0, -3}}));
    // Between 1e-6 and 1e-4 long: one point at the first place and the layer depth.
    expect_path(planner._generate_layer_with_tabs({{0, 0}, {0.00005, 0}}, -3.0, {{0, 1}}, true),
                pts({{0, 0, -3}}));
}

}  // namespace
