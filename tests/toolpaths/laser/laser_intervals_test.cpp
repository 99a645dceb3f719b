// Loop measures, interval arithmetic and the tab phase search of the laser job.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>

#include "toolpaths/laser/generator.h"

using namespace ormavex;
using G = LaserGCodeGenerator;
using Intervals = std::vector<PathInterval>;

// Feeds small hand-worked inputs to the static helpers of the laser generator and compares the
// results, in most places exactly. A path is first normalised and measured; blocked intervals are
// then wrapped, merged and inverted into safe stretches, and flat positions are mapped onto those.
// The tab phase search is pinned by single cases that settle ties, then compared over random
// inputs with a slow reference written here. The tests share no state, but the helpers build on
// each other: inversion is fed what merging returns, and merging what wrapping returns.
TEST(LaserLoopMetrics, ClosedSquareDropsItsClosingPointAndMeasuresTheClosingSide) {
    const LoopMetrics m = G::_build_loop_metrics({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    EXPECT_TRUE(m.is_closed);
    EXPECT_EQ(m.points, (CoordList{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    EXPECT_EQ(m.work_contour, (CoordList{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    // Four points give five distances, because entry i belongs to work_contour[i] and the closing
    // side from (0, 10) back to (0, 0) adds the last 10. The final entry equals total_length.
    EXPECT_EQ(m.point_dists, (std::vector<double>{0, 10, 20, 30, 40}));
    EXPECT_EQ(m.total_length, 40.0);
}

TEST(LaserLoopMetrics, OpenLineKeepsEveryPoint) {
    const LoopMetrics m = G::_build_loop_metrics({{0, 0}, {3, 4}, {3, 10}});
    EXPECT_FALSE(m.is_closed);
    EXPECT_EQ(m.work_contour, m.points);
    // The sides are 5 (from 3 and 4) and 6, so the sums are whole numbers and can be compared
    // exactly.
    EXPECT_EQ(m.point_dists, (std::vector<double>{0, 5, 11}));
    EXPECT_EQ(m.total_length, 11.0);
}

TEST(LaserLoopMetrics, ClosingTestAllowsOneTenThousandthOfAMillimetre) {
    // The last point lies 0.0001 from the first, which still counts as closed. At 0.0002 below,
    // the path stays open and keeps all four points.
    const CoordList near = {{0, 0}, {10, 0}, {10, 10}, {0.0001, 0}};
    EXPECT_TRUE(G::_is_closed_loop(near));
    const LoopMetrics m = G::_build_loop_metrics(near);
    EXPECT_EQ(m.points.size(), 3u);
    // The closing side runs to the first point itself, not to the dropped copy.
    EXPECT_EQ(m.work_contour.back(), (Coord{0, 0}));

    const CoordList far = {{0, 0}, {10, 0}, {10, 10}, {0.0002, 0}};
    EXPECT_FALSE(G::_is_closed_loop(far));
    EXPECT_EQ(G::_normalize_loop_points(far).first, far);
}

TEST(LaserLoopMetrics, OnlyTheLastOfRepeatedClosingPointsIsDropped) {
    // Normalising takes off one closing point and does not look again, so the result still ends on
    // the first point. The distances are then 0, 10, 20, about 34.14 and about 34.14 again.
    const auto [points, closed] = G::_normalize_loop_points({{0, 0}, {10, 0}, {10, 10}, {0, 0}, {0, 0}});
    EXPECT_TRUE(closed);
    EXPECT_EQ(points, (CoordList{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
    const LoopMetrics m = G::_build_loop_metrics({{0, 0}, {10, 0}, {10, 10}, {0, 0}, {0, 0}});
    // The kept copy adds a side of length 0.
    EXPECT_EQ(m.point_dists.back(), m.point_dists[m.point_dists.size() - 2]);
}

TEST(LaserLoopMetrics, ShortLoops) {
    const Coord a{1, 1}, b{4, 5};
    // Going out and back over one segment is the shortest input treated as closed here: two points
    // remain and the length is 5 + 5 = 10.
    const LoopMetrics aba = G::_build_loop_metrics({a, b, a});
    EXPECT_TRUE(aba.is_closed);
    EXPECT_EQ(aba.points, (CoordList{a, b}));
    EXPECT_EQ(aba.work_contour, (CoordList{a, b, a}));
    EXPECT_EQ(aba.total_length, 10.0);

    // Two equal points coincide as a closing pair would, yet they are too few for a loop and the
    // path counts as open.
    const LoopMetrics aa = G::_build_loop_metrics({a, a});
    EXPECT_FALSE(aa.is_closed);
    EXPECT_EQ(aa.total_length, 0.0);

    const LoopMetrics empty = G::_build_loop_metrics({});
    EXPECT_TRUE(empty.points.empty());
    EXPECT_TRUE(empty.work_contour.empty());
    // Even without points the distance list holds one 0, so its last entry can be read as the
    // length for every input.
    EXPECT_EQ(empty.point_dists, (std::vector<double>{0.0}));
    EXPECT_EQ(empty.total_length, 0.0);

    const LoopMetrics one = G::_build_loop_metrics({a});
    EXPECT_EQ(one.points, (CoordList{a}));
    EXPECT_EQ(one.work_contour, (CoordList{a}));
    EXPECT_FALSE(one.is_closed);
    EXPECT_EQ(one.point_dists, (std::vector<double>{0.0}));
}

TEST(LaserIntervals, WrapIntervalClipsOpenPathsAndWrapsClosedLoops) {
    struct Case {
        double center, radius, total;
        bool closed;
        Intervals expected;
    };
    // An open path clips at its ends, so centre 100 with radius 5 gives 95 to 100. A closed loop
    // shifts the overhang by one turn: centre 2 covers -3 to 7, which becomes 97 to 100 and 0 to
    // 7. With radius 160 the span -110 to 210 is shifted only once, so pieces start at -10 and end
    // at 110, outside the loop. The pieces are neither sorted nor disjoint; merging has to follow.
    const Case cases[] = {
        {0, 5, 100, false, {{0, 5}}},
        {100, 5, 100, false, {{95, 100}}},
        {50, 0, 100, false, {}},
        {50, 5, 0, false, {}},
        {2, 5, 100, true, {{97, 100}, {0, 7}}},
        {98, 5, 100, true, {{0, 3}, {93, 100}}},
        {50, 60, 100, true, {{90, 100}, {0, 10}, {0, 100}}},
        {50, 160, 100, true, {{-10, 100}, {0, 110}, {0, 100}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(G::_wrap_interval(c.center, c.radius, c.total, c.closed), c.expected)
            << c.center << " " << c.radius << " " << c.total << " " << c.closed;
}

TEST(LaserIntervals, WrappedPiecesThatCoverTheLoopLeaveNoSafeStretch) {
    for (double radius : {60.0, 160.0}) {
        // Both radii exceed half the loop, so the pieces overlap into one interval. Inversion must
        // also accept the merged -10 to 110, which sticks out on both sides of 0 to 100.
        const Intervals merged = G::_merge_intervals(G::_wrap_interval(50, radius, 100, true));
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_TRUE(G::_invert_intervals(merged, 100).empty());
    }
    EXPECT_EQ(G::_merge_intervals(G::_wrap_interval(50, 160, 100, true)), (Intervals{{-10, 110}}));
}

TEST(LaserIntervals, MergeSortsJoinsAndDropsEmptyPieces) {
    struct Case {
        Intervals in, expected;
    };
    // Touching pieces join, and so do pieces 5e-07 apart, while a gap of 0.1 stays open. In the
    // second case the end must remain the larger of the two: taking the end of the later piece
    // would shrink 0 to 10 down to 0 to 3. Pieces with no length or with their ends reversed
    // vanish.
    const Case cases[] = {
        {{{5, 7}, {0, 2}, {2, 3}}, {{0, 3}, {5, 7}}},
        {{{0, 10}, {2, 3}}, {{0, 10}}},
        {{{0, 2}, {2 + 5e-07, 4}}, {{0, 4}}},
        {{{0, 2}, {2.1, 4}}, {{0, 2}, {2.1, 4}}},
        {{{3, 3}, {4, 1}}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(G::_merge_intervals(c.in), c.expected);
}

TEST(LaserIntervals, InvertLeavesOnlyStretchesLongerThanTheTolerance) {
    struct Case {
        Intervals blocked;
        double total;
        Intervals expected;
    };
    // Slivers of 5e-07 at the start or the end are dropped, as no usable stretch is left there.
    // Without blocked intervals the whole length is safe, unless that length is 0.
    const Case cases[] = {
        {{{0, 3}, {5, 7}}, 10, {{3, 5}, {7, 10}}},
        {{}, 10, {{0.0, 10}}},
        {{{5e-07, 3}}, 10, {{3, 10}}},
        {{{0, 10 - 5e-07}}, 10, {}},
        {{}, 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(G::_invert_intervals(c.blocked, c.total), c.expected);
}

TEST(LaserIntervals, FlatPositionsMapOntoTheSafeStretches) {
    // The stretches are 2 and 3 long, so flat positions run from 0 to 5. Position 2 falls on the
    // seam and maps to 5, the end of the first stretch, not to 7, the start of the second; 2.5
    // lies 0.5 into the second and gives 7.5.
    const Intervals safe = {{3, 5}, {7, 10}};
    std::deque<double> flat = {0, 1, 2, 2.5, 5, 6};
    EXPECT_EQ(G::_map_flat_positions_to_path(flat, safe), (std::vector<double>{3, 4, 5, 7.5, 10}));
    // A position beyond the safe length is not mapped and stays with the caller.
    EXPECT_EQ(flat, (std::deque<double>{6}));

    // A position just past the seam, within the tolerance, still belongs to the first stretch and
    // is held at its end, 5, rather than 5 + 5e-07.
    std::deque<double> boundary = {2 + 5e-07};
    EXPECT_EQ(G::_map_flat_positions_to_path(boundary, safe), (std::vector<double>{5}));

    // A stretch no longer than the tolerance counts for nothing.
    std::deque<double> again = {0, 1, 2, 2.5, 5};
    EXPECT_EQ(G::_map_flat_positions_to_path(again, {{3, 5}, {6, 6 + 5e-07}, {7, 10}}),
              (std::vector<double>{3, 4, 5, 7.5, 10}));
    EXPECT_TRUE(again.empty());

    std::deque<double> none = {1};
    EXPECT_TRUE(G::_map_flat_positions_to_path(none, {}).empty());
}

TEST(LaserTabPhase, DistanceToTheNearestBoundary) {
    // On a closed loop the shorter way round counts: 10 and 90 are 80 apart directly but 20 across
    // the start point. Without boundaries the full length is returned.
    EXPECT_EQ(G::_distance_to_nearest_boundary(10, {90}, 100, true), 20.0);
    EXPECT_EQ(G::_distance_to_nearest_boundary(10, {90}, 100, false), 80.0);
    EXPECT_EQ(G::_distance_to_nearest_boundary(10, {}, 100, true), 100.0);
    EXPECT_EQ(G::_distance_to_nearest_boundary(10, {}, 100, false), 100.0);
    EXPECT_EQ(G::_distance_to_nearest_boundary(50, {90, 45, 10}, 100, false), 5.0);
}

TEST(LaserTabPhase, ClosedLoopWithoutJointsTakesHalfASpacing) {
    EXPECT_EQ(G::_choose_closed_phase(100, 2, {}), 25.0);
}

// The spacing is 25, and the best phase would be 17.5, which puts the joint at 30 midway between
// two centres. Samples 503 and 504 lie at 17.483 and 17.517, equally far from that on either side.
// Their last centres are 92.483 and 92.517, so 503 stays 7.517 away from the start point and 504
// only 7.483.
TEST(LaserTabPhase, ClosedLoopTieGoesToTheCentreFartherFromTheFirstPoint) {
    // Samples 503 and 504 score alike; 503 keeps its last centre farther from 0.
    EXPECT_EQ(G::_choose_closed_phase(100, 4, {30}), 503.5 * 25 / 720);
}

// Phase 25 would be ideal, but the samples next to it are 24.965 and 25.035. Each leaves one
// centre 24.965 from an end, so the scores are equal, and an open path has no second criterion to
// prefer the later one.
TEST(LaserTabPhase, OpenPathKeepsTheEarlierOfTwoEqualSamples) {
    // The exact middle is never sampled; the sample just before it wins.
    EXPECT_EQ(G::_choose_open_phase(100, 2, {0.0, 100}), 359.5 * 50 / 720);
}

TEST(LaserTabPhase, SampleCountGrowsWithTheTabCountAboveSix) {
    struct Case {
        std::int64_t count;
        double samples;
    };
    for (const Case& c : {Case{6, 720}, Case{7, 840}, Case{10, 1200}}) {
        const double safe_total = 10.0 * static_cast<double>(c.count);
        const double spacing = safe_total / static_cast<double>(c.count);
        for (bool closed : {true, false}) {
            const std::vector<double> joints = closed ? std::vector<double>{3.0, 17.0}
                                                      : std::vector<double>{3.0, 17.0, 0.0, safe_total};
            const double phase = closed ? G::_choose_closed_phase(safe_total, c.count, joints)
                                        : G::_choose_open_phase(safe_total, c.count, joints);
            EXPECT_GT(phase, 0.0);
            EXPECT_LT(phase, spacing);
            // Solves the sample formula (idx + 0.5) * spacing / samples for idx. A whole number
            // shows that the phase lies on the grid of the expected sample count.
            const double step = phase * c.samples / spacing - 0.5;
            EXPECT_NEAR(step, std::round(step), 1e-6) << c.count << " " << closed;
        }
    }
}

namespace {

/// The phase search measured the plain way: every centre of every candidate
/// against every boundary, in the order the rules give.
double phase_by_full_measurement(double safe_total, std::int64_t count, const std::vector<double>& boundaries,
                                 bool closed) {
    const double spacing = safe_total / static_cast<double>(count);
    if (boundaries.empty()) return spacing / 2.0;
    const std::int64_t sample_count = std::max<std::int64_t>(720, count * 120);
    // A starting score of -1 lies below any distance, so the first sample always replaces these
    // defaults.
    double best_phase = spacing / 2.0, best_score = -1.0, best_centering = -1.0;
    for (std::int64_t idx = 0; idx < sample_count; ++idx) {
        // The half step keeps each phase strictly between 0 and one spacing.
        const double phase = (static_cast<double>(idx) + 0.5) * spacing / static_cast<double>(sample_count);
        double score = std::numeric_limits<double>::infinity();
        double centering = std::numeric_limits<double>::infinity();
        for (std::int64_t i = 0; i < count; ++i) {
            double c = phase + static_cast<double>(i) * spacing;
            if (closed) {
                c = std::fmod(c, safe_total);
                if (c < 0.0) c += safe_total;
            }
            for (const double b : boundaries) {
                const double d = std::fabs(c - b);
                score = std::min(score, closed ? std::min(d, safe_total - d) : d);
            }
            if (closed) centering = std::min(centering, std::min(std::fabs(c), safe_total - std::fabs(c)));
        }
        // A later sample must gain more than 1e-06 to win on score. Smaller differences count as a
        // tie, which a closed loop settles by the distance of its centres from the start point and
        // an open path leaves with the earlier sample.
        const bool better = score > best_score + 1e-06;
        const bool tie_won = closed && std::fabs(score - best_score) <= 1e-06 && centering > best_centering;
        if (better || tie_won) {
            best_phase = phase;
            // A tie can store a slightly lower score than before, so the result depends on
            // visiting the samples in ascending order.
            best_score = score;
            best_centering = centering;
        }
    }
    return best_phase;
}

}  // namespace

TEST(LaserTabPhase, SearchChoosesTheSamePhaseAsMeasuringEveryCentre) {
    // The fixed seed repeats the same rounds on every run, so a failure can be reproduced.
    std::mt19937 rng(20261218);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 160; ++round) {
        const double safe_total = round % 5 == 0 ? 100.0 : 1.0 + 499.0 * unit(rng);
        // Counts run from 2 to 31, which covers both the fixed 720 samples and the range above six
        // tabs where the number grows.
        const auto count = static_cast<std::int64_t>(2 + rng() % 30);
        std::vector<double> joints;
        const int joint_count = 1 + static_cast<int>(rng() % 12);
        if (round % 4 == 0) {
            // Joints at equal steps, whose offsets within one spacing coincide
            // (or nearly): many pairs tie and every one must be measured.
            for (int j = 1; j <= joint_count; ++j) joints.push_back(safe_total * j / (joint_count + 1));
        } else {
            // The factors keep random joints off both ends of the path, where the open case adds
            // its own boundaries.
            for (int j = 0; j < joint_count; ++j) joints.push_back(safe_total * (0.001 + 0.998 * unit(rng)));
            std::sort(joints.begin(), joints.end());
        }
        for (const bool closed : {true, false}) {
            std::vector<double> boundaries = joints;
            if (!closed) {
                // The ends go in after the sorted joints, so the open list is not in ascending
                // order and the search must cope with that.
                boundaries.push_back(0.0);
                boundaries.push_back(safe_total);
            }
            const double fast = closed ? G::_choose_closed_phase(safe_total, count, boundaries)
                                       : G::_choose_open_phase(safe_total, count, boundaries);
            // The comparison is exact: the search may skip measurements, but it must pick the same
            // sample and compute its phase to the same value.
            EXPECT_EQ(fast, phase_by_full_measurement(safe_total, count, boundaries, closed))
                << "total " << safe_total << " count " << count << " joints " << joints.size() << " closed "
                << closed;
        }
    }
}
