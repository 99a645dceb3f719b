/*
 * Checks the ordering of cutting runs that shortens the rapid moves between them. Segments are
 * grouped by rounded depth, optionally split into inner and outer, and each group is toured
 * greedily from the start position, a segment being reversed when its end is nearer than its
 * start. Two plain scans written here act as references for the faster searches on long inputs.
 * Tests recognise segments by their cut_type label, which survives reordering and reversal. A list
 * passed as a named variable has the reversals written back into it, so several tests take a copy
 * before the call.
 */
#include "optimize/path_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "utils/errors.h"
#include "utils/number_text.h"

using namespace ormavex;

namespace {

/// A straight run from (x0, y0) to (x1, y1) at height z.
PathSegment run(double x0, double y0, double x1, double y1, double depth = 0.0, bool inner = false, double z = -1.0) {
    PathSegment s;
    s.points = {Point3(x0, y0, z), Point3(x1, y1, z)};
    s.depth = depth;
    s.is_inner = inner;
    // The label records the start as built, so run(10, 0, 2, 0) is "seg10.0,0.0" even after the
    // ordering has reversed it. Tests with repeated starts overwrite it with a unique name.
    s.cut_type = "seg" + float_repr(x0) + "," + float_repr(y0);
    return s;
}

std::vector<std::string> names(const std::vector<PathSegment>& segs) {
    std::vector<std::string> out;
    for (const auto& s : segs) out.push_back(s.cut_type);
    return out;
}

/// The greedy order written out plainly from its rules: scan the remaining list,
/// first strictly smaller distance wins, erase, reverse on a strictly nearer end.
std::vector<std::pair<std::size_t, bool>> reference_order(const std::vector<PathSegment>& segs, PointXY origin) {
    // Holds indexes into segs in input order. The segments themselves stay unchanged, so the
    // result can report the original index together with whether that segment is reversed.
    std::vector<std::size_t> remaining;
    for (std::size_t i = 0; i < segs.size(); ++i) remaining.push_back(i);
    std::vector<std::pair<std::size_t, bool>> out;
    PointXY cur = origin;
    auto dist = [](PointXY a, PointXY b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); };
    while (!remaining.empty()) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t pos = 0;
        for (std::size_t k = 0; k < remaining.size(); ++k) {
            const auto& s = segs[remaining[k]];
            double ds = dist(cur, s.start_xy()), de = dist(cur, s.end_xy());
            // The comparison is written so that NaN behaves as in the tested code: a NaN end
            // leaves the start's distance, and a NaN start makes the whole distance NaN.
            double d = de < ds ? de : ds;
            // The strict test lets the earliest of equal distances win. If nothing compares, as
            // when all distances are NaN, pos stays 0 and the first remaining segment is taken, so
            // the loop still ends.
            if (d < best) {
                best = d;
                pos = k;
            }
        }
        std::size_t i = remaining[pos];
        // Erasing keeps the others in input order. Swapping with the last element would be quicker
        // but would change which segment wins a later tie.
        remaining.erase(remaining.begin() + static_cast<long>(pos));
        const auto& s = segs[i];
        bool rev = dist(cur, s.end_xy()) < dist(cur, s.start_xy());
        out.emplace_back(i, rev);
        // The tour goes on from the end where the tool leaves: the drawn start if the segment was
        // reversed, otherwise its drawn end.
        cur = rev ? s.start_xy() : s.end_xy();
    }
    return out;
}

}  // namespace

TEST(PathSegmentRecord, DefaultsAndDerivedEnds) {
    PathSegment s;
    s.points = {Point3(1, 2, -3), Point3(4, 5, -6)};
    EXPECT_EQ(s.depth, 0.0);
    EXPECT_EQ(s.cut_type, "pocket");
    EXPECT_EQ(s.priority, 0);
    EXPECT_FALSE(s.is_inner);
    EXPECT_FALSE(s.group_id.has_value());
    EXPECT_EQ(s.start_point(), Point3(1, 2, -3));
    EXPECT_EQ(s.end_point(), Point3(4, 5, -6));
    EXPECT_EQ(s.start_xy(), (PointXY{1, 2}));
    EXPECT_EQ(s.end_xy(), (PointXY{4, 5}));

    // A segment without points reports the origin for both ends instead of failing, and the
    // distance code relies on this when it measures an empty segment.
    PathSegment empty{};
    EXPECT_EQ(empty.start_point(), Point3(0, 0, 0));
    EXPECT_EQ(empty.end_point(), Point3(0, 0, 0));
    EXPECT_EQ(empty.start_xy(), (PointXY{0, 0}));
    EXPECT_EQ(empty.end_xy(), (PointXY{0, 0}));

    PathSegment one;
    one.points = {Point3(7, 8, 9)};
    EXPECT_EQ(one.start_xy(), one.end_xy());
    EXPECT_EQ(one.start_point(), one.end_point());
}

TEST(PathSegmentRecord, TaggedPointsKeepTheirToolAndEndsFollowReplacedPoints) {
    PathSegment s;
    s.points = {Point3(1, 2, 3, 2), Point3(5, 6, 7, 2)};
    EXPECT_EQ(s.start_point().tool, 2);
    EXPECT_EQ(s.start_xy(), (PointXY{1, 2}));
    PathPoints original = s.points;
    PointXY old_start = s.start_xy(), old_end = s.end_xy();
    // The ends are read from the points at each call, so replacing the list is enough to reverse a
    // segment; no stored start or end has to be updated with it.
    s.points = PathPoints(original.rbegin(), original.rend());
    EXPECT_EQ(s.start_xy(), old_end);
    EXPECT_EQ(s.end_xy(), old_start);
    EXPECT_EQ(original.front(), Point3(1, 2, 3, 2));
}

TEST(PathSegmentRecord, SeparatorFirstPointHasNoPlanPosition) {
    PathSegment s;
    // A separator has NaN for x and y. The segment's start is then undefined while its end stays
    // usable, which is one way NaN positions reach the ordering.
    s.points = {PATH_SEPARATOR, Point3(1, 1, 1)};
    EXPECT_TRUE(std::isnan(s.start_xy().x));
    EXPECT_TRUE(std::isnan(s.start_xy().y));
    EXPECT_EQ(s.end_xy(), (PointXY{1, 1}));
}

TEST(NearestNeighbourOrdering, DistanceIsPlanarAndReal) {
    EXPECT_EQ(PathOrderOptimizer::_distance_2d({0, 0}, {3, 4}), 5.0);
    EXPECT_EQ(PathOrderOptimizer::_distance_2d({-1, -1}, {2, 3}), 5.0);
}

TEST(NearestNeighbourOrdering, EmptyListsMeasureZero) {
    PathOrderOptimizer opt;
    EXPECT_TRUE(opt._nearest_neighbor_sort({}).empty());
    EXPECT_EQ(opt._find_nearest_segment_index({}, {0, 0}), 0u);
    EXPECT_EQ(opt.calculate_total_rapid_distance({}), 0.0);
    // With nothing to measure, the percentage is given as 0 and not as the NaN that 0 / 0 would
    // produce.
    auto r = calculate_rapid_distance_reduction({}, {});
    EXPECT_EQ(r.original_distance, 0.0);
    EXPECT_EQ(r.optimized_distance, 0.0);
    EXPECT_EQ(r.reduction, 0.0);
    EXPECT_EQ(r.reduction_percent, 0.0);
}

TEST(NearestNeighbourOrdering, SingleSegmentIsNeverReversed) {
    PathOrderOptimizer opt;
    std::vector<PathSegment> in{run(10, 0, 2, 0)};
    // The total includes the way back to the start position: 10 out to (10, 0) and 2 home from (2,
    // 0). Reversing would give 2 + 10, the same sum, so a lone segment gains nothing from it.
    EXPECT_EQ(opt.calculate_total_rapid_distance(in), 12.0);
    auto out = opt._nearest_neighbor_sort(in);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].start_xy(), (PointXY{10, 0}));
}

TEST(NearestNeighbourOrdering, ReversesASegmentReachedByItsEndAndReportsTheSaving) {
    PathOrderOptimizer opt;
    std::vector<PathSegment> in{run(10, 0, 2, 0), run(20, 0, 30, 0)};
    double before = opt.calculate_total_rapid_distance(in);
    // 10 to the first start, 18 from (2, 0) to (20, 0) and 30 home make 58. After the reversal it
    // is 2 + 10 + 30 = 42, and 16 of 58 is about 27.6 percent.
    EXPECT_EQ(before, 58.0);
    PathPoints a_points = in[0].points;
    // The sort reverses segments inside the list it is given, so the original distance has to be
    // measured on this copy. Measuring the sorted list's own input afterwards would show no saving
    // at all.
    const std::vector<PathSegment> drawn = in;
    auto out = opt._nearest_neighbor_sort(in);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].cut_type, in[0].cut_type);
    EXPECT_EQ(out[0].start_xy(), (PointXY{2, 0}));
    EXPECT_EQ(out[0].end_xy(), (PointXY{10, 0}));
    EXPECT_EQ(out[0].points.front(), a_points.back());
    EXPECT_EQ(out[1].start_xy(), (PointXY{20, 0}));
    double after = opt.calculate_total_rapid_distance(out);
    EXPECT_EQ(after, 42.0);
    auto r = calculate_rapid_distance_reduction(drawn, out);
    EXPECT_EQ(r.original_distance, 58.0);
    EXPECT_EQ(r.optimized_distance, 42.0);
    EXPECT_EQ(r.reduction, 16.0);
    EXPECT_DOUBLE_EQ(r.reduction_percent, 27.586206896551722);
    EXPECT_EQ(format_fixed((before - after) / before * 100, 1), "27.6");
    // The report measures what it is given: the same list twice saves nothing.
    auto same = calculate_rapid_distance_reduction(out, out);
    EXPECT_EQ(same.reduction, 0.0);
    EXPECT_EQ(same.reduction_percent, 0.0);
    // The caller's list keeps its order but shows the reversal: A now runs from
    // (2, 0) to (10, 0), so the list measures as the sorted one.
    EXPECT_EQ(in[0].start_xy(), (PointXY{2, 0}));
    EXPECT_EQ(in[1].start_xy(), (PointXY{20, 0}));
    EXPECT_EQ(opt.calculate_total_rapid_distance(in), 42.0);
    auto again = calculate_rapid_distance_reduction(in, out);
    EXPECT_EQ(again.original_distance, 42.0);
    EXPECT_EQ(again.optimized_distance, 42.0);
    EXPECT_EQ(again.reduction, 0.0);
    EXPECT_EQ(again.reduction_percent, 0.0);
}

TEST(PathOrderOptimize, TheCallersListShowsTheReversalsOfTheOrderingInItsOwnOrder) {
    PathOrderOptimizer opt;
    // At depth 1 the second run is reached at (2, 0), reversed, and followed by the run from 20.
    // At depth 2 the tour starts again at the origin, so the third run is entered at (1, 1), and
    // the fourth is then nearer by its start.
    const std::vector<PathSegment> drawn{run(20, 0, 30, 0, 1.0), run(10, 0, 2, 0, 1.0), run(9, 9, 1, 1, 2.0),
                                         run(8, 0, 7, 0, 2.0)};
    std::vector<PathSegment> in = drawn;
    in[2].group_id = 7;
    auto out = opt.optimize(in);
    ASSERT_EQ(out.size(), 4u);
    // The list keeps its order and its carried fields; the two segments the
    // ordering reversed run the other way in it too.
    EXPECT_EQ(in[0].start_xy(), (PointXY{20, 0}));
    EXPECT_EQ(in[1].start_xy(), (PointXY{2, 0}));
    EXPECT_EQ(in[2].start_xy(), (PointXY{1, 1}));
    EXPECT_EQ(in[3].start_xy(), (PointXY{8, 0}));
    EXPECT_EQ(in[2].group_id, std::optional<int>(7));
    EXPECT_EQ(out[2].group_id, std::optional<int>(7));
    // The first segment out is the second one in, and both hold the same reversed points, so the
    // list and the result agree on direction and differ only in order.
    EXPECT_EQ(out[0].points, in[1].points);
    // A list handed over to be consumed gives the same order.
    auto moved = opt.optimize(std::vector<PathSegment>(drawn));
    ASSERT_EQ(moved.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(moved[k].points, out[k].points) << k;
}

TEST(NearestNeighbourOrdering, TiesGoToTheEarlierSegmentWithoutReversal) {
    PathOrderOptimizer opt;
    // Both starts are 5 from the origin, so the input order alone decides who goes first. From the
    // far end of either one, the other's start is nearer than its end, so neither is reversed.
    PathSegment a = run(0, 5, 0, 9), b = run(5, 0, 9, 0);
    EXPECT_EQ(names(opt._nearest_neighbor_sort({a, b})), (std::vector<std::string>{a.cut_type, b.cut_type}));
    EXPECT_EQ(names(opt._nearest_neighbor_sort({b, a})), (std::vector<std::string>{b.cut_type, a.cut_type}));
    for (const auto& s : opt._nearest_neighbor_sort({a, b})) EXPECT_EQ(s.points, (s.cut_type == a.cut_type ? a : b).points);
    EXPECT_EQ(opt._find_nearest_segment_index({a, b}, {0, 0}), 0u);
    EXPECT_EQ(opt._find_nearest_segment_index({b, a}, {0, 0}), 0u);
    // The first segment's nearer end is at (8, 8), about 11.3 away, so the tie at distance 5 is
    // between indexes 1 and 2 and the lower one wins.
    EXPECT_EQ(opt._find_nearest_segment_index({run(9, 9, 8, 8), a, b}, {0, 0}), 1u);
}

TEST(NearestNeighbourOrdering, ClosedRingKeepsItsDirection) {
    PathOrderOptimizer opt;
    PathSegment ring;
    ring.points = {Point3(5, 5, 0), Point3(9, 5, 0), Point3(9, 9, 0), Point3(5, 5, 0)};
    ring.cut_type = "ring";
    auto out = opt._nearest_neighbor_sort({run(50, 50, 60, 60), ring});
    ASSERT_EQ(out[0].cut_type, "ring");
    // Start and end coincide, so the end is never strictly nearer. A reversal on "not farther"
    // would flip the direction of closed rings.
    EXPECT_EQ(out[0].points, ring.points);
}

TEST(NearestNeighbourOrdering, EmptySegmentLiesAtTheOrigin) {
    PathOrderOptimizer opt({1, 1});
    PathSegment empty;
    empty.cut_type = "empty";
    auto out = opt._nearest_neighbor_sort({run(1, 2, 3, 3), empty});
    // (1, 2) is 1 mm from the start position, the empty segment's (0, 0) is sqrt(2).
    EXPECT_EQ(names(out), (std::vector<std::string>{"seg1.0,2.0", "empty"}));
    // The empty segment counts as a visit to (0, 0): sqrt(2) from the start position (1, 1) and
    // the same distance back.
    EXPECT_DOUBLE_EQ(opt.calculate_total_rapid_distance({empty}), 2 * std::sqrt(2.0));
}

TEST(NearestNeighbourOrdering, UndefinedPositionsAreNeverPreferred) {
    PathOrderOptimizer opt;
    double nan = std::numeric_limits<double>::quiet_NaN();
    PathSegment bad = run(nan, 0, 1, 1);
    bad.cut_type = "bad";
    PathSegment good = run(100, 0, 101, 0);
    good.cut_type = "good";
    // The segment's distance is the start's unless the end's is less: a NaN start
    // makes it NaN, which is never less than anything.
    EXPECT_EQ(names(opt._nearest_neighbor_sort({good, bad})), (std::vector<std::string>{"good", "bad"}));
    // A NaN end leaves the start's distance, and the segment is not reversed.
    PathSegment bad_end = run(1, 1, nan, 0);
    bad_end.cut_type = "bad_end";
    // Once bad_end has been cut, the current position has a NaN x, so the distance to good is NaN
    // as well. good still comes out, through the rule that takes the first one left.
    auto ordered = opt._nearest_neighbor_sort({good, bad_end});
    EXPECT_EQ(names(ordered), (std::vector<std::string>{"bad_end", "good"}));
    EXPECT_EQ(ordered[0].start_xy(), (PointXY{1, 1}));
    PathSegment all_bad = run(nan, nan, nan, nan);
    all_bad.cut_type = "all_bad";
    // A NaN distance loses to a finite one even when it stands first in the list. With no finite
    // distance at all, index 0 is returned, so callers always get a usable index for a list that
    // is not empty.
    EXPECT_EQ(opt._find_nearest_segment_index({all_bad, good}, {0, 0}), 1u);
    EXPECT_EQ(opt._find_nearest_segment_index({all_bad}, {0, 0}), 0u);
    auto out = opt._nearest_neighbor_sort({all_bad, good});
    EXPECT_EQ(names(out), (std::vector<std::string>{"good", "all_bad"}));
}

TEST(NearestNeighbourOrdering, LongListsFollowTheGreedyRuleExactly) {
    // Long lists take the indexed search; it must make the same choices as the
    // plain scan, including the ties that integer coordinates make plentiful.
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 12; ++trial) {
        // Sizes run from 50 to 457 segments. A span of 6 puts many ends on the same few positions,
        // while 1000 spreads them out, so dense ties and long searches are both covered.
        int n = 50 + trial * 37;
        int span = trial % 3 == 0 ? 6 : (trial % 3 == 1 ? 40 : 1000);
        std::uniform_int_distribution<int> coord(-span, span);
        std::vector<PathSegment> segs;
        for (int i = 0; i < n; ++i) {
            double x0 = coord(rng), y0 = coord(rng);
            // Every seventh run starts and ends at the same point, which ties its two ends and
            // must leave it unreversed.
            bool closed = i % 7 == 0;
            double x1 = closed ? x0 : coord(rng), y1 = closed ? y0 : coord(rng);
            if (trial >= 8) {  // fractional positions: ties on computed distances only
                x0 += 0.1 * (i % 3);
                y1 -= 0.3;
            }
            PathSegment s = run(x0, y0, x1, y1);
            // Integer starts repeat within a trial, so the label is replaced by the index, which
            // the comparison below needs to be unique.
            s.cut_type = std::to_string(i);
            segs.push_back(s);
        }
        PointXY origin{static_cast<double>(coord(rng)), static_cast<double>(coord(rng))};
        auto expected = reference_order(segs, origin);
        // The sort gets a copy because segs must keep the drawn directions: the expected points
        // further down are taken from it and reversed only where the reference says so.
        auto out = PathOrderOptimizer(origin)._nearest_neighbor_sort(std::vector<PathSegment>(segs));
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t k = 0; k < out.size(); ++k) {
            ASSERT_EQ(out[k].cut_type, std::to_string(expected[k].first)) << "trial " << trial << " step " << k;
            const auto& src = segs[expected[k].first].points;
            PathPoints want = expected[k].second ? PathPoints(src.rbegin(), src.rend()) : src;
            ASSERT_EQ(out[k].points, want) << "trial " << trial << " step " << k;
        }
    }
}

TEST(PathOrderOptimize, EmptyAndSingleLists) {
    PathOrderOptimizer opt;
    // All four flag combinations must accept an empty list.
    for (bool g : {true, false})
        for (bool io : {true, false}) EXPECT_TRUE(opt.optimize({}, g, io).empty());
    auto out = opt.optimize({run(10, 0, 2, 0, 3.0)});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].start_xy(), (PointXY{10, 0}));
}

TEST(PathOrderOptimize, DepthGroupsComeInAscendingKeyOrder) {
    PathOrderOptimizer opt;
    // A lies nearest the origin but has the larger depth, so depth outranks distance. Within depth
    // 1, C at 5 comes before B at 50, although B is listed first.
    PathSegment a = run(1, 0, 2, 0, 2.0), b = run(50, 0, 60, 0, 1.0), c = run(5, 0, 6, 0, 1.0);
    a.cut_type = "A";
    b.cut_type = "B";
    c.cut_type = "C";
    EXPECT_EQ(names(opt.optimize({a, b, c})), (std::vector<std::string>{"C", "B", "A"}));
}

TEST(PathOrderOptimize, EachGroupStartsAgainFromTheStartPosition) {
    PathOrderOptimizer opt;
    // A ends at (110, 0), one unit from C's end. B still comes before C because the second depth
    // group is measured from the start position and not from where the first one stopped.
    PathSegment a = run(100, 0, 110, 0, 1.0), b = run(10, 0, 20, 0, 2.0), c = run(108, 0, 109, 0, 2.0);
    a.cut_type = "A";
    b.cut_type = "B";
    c.cut_type = "C";
    EXPECT_EQ(names(opt.optimize({a, b, c})), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(PathOrderOptimize, InnerContoursFirstThenOuterFromTheStart) {
    PathOrderOptimizer opt;
    // After the inner run the tool is at (51, 0), right beside O2. O1 coming first shows that the
    // outer runs are toured from the start position again.
    PathSegment o1 = run(1, 0, 2, 0), o2 = run(52, 0, 53, 0), in = run(50, 0, 51, 0, 0.0, true);
    o1.cut_type = "O1";
    o2.cut_type = "O2";
    in.cut_type = "I";
    EXPECT_EQ(names(opt.optimize({o1, o2, in})), (std::vector<std::string>{"I", "O1", "O2"}));
    // Without the inner/outer rule it is plain nearest-neighbour order.
    EXPECT_EQ(names(opt.optimize({o1, o2, in}, true, false)), (std::vector<std::string>{"O1", "I", "O2"}));
}

TEST(PathOrderOptimize, DepthKeysRoundToFourDecimalsHalfEven) {
    struct Case { double a, b; bool same; };
    // 1.03125 and 1.09375 are exact in binary, so they are true ties and go to the even digit:
    // 1.0312 and 1.0938. The doubles nearest 1.00005 and 2.00005 lie just above and just below the
    // tie and round accordingly. 0.0 and -0.0 must share one key, or a single level would be split
    // in two.
    const Case cases[] = {
        {1.00005, 1.0001, true}, {2.00005, 2.0, true}, {1.03125, 1.0312, true},
        {1.09375, 1.0938, true}, {0.0, -0.0, true},    {1.0, 1.001, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(depth_group_key(c.a) == depth_group_key(c.b), c.same) << c.a << " " << c.b;
        PathOrderOptimizer opt;
        auto groups = opt._group_by_depth({run(0, 0, 1, 0, c.a), run(2, 0, 3, 0, c.b)});
        EXPECT_EQ(groups.size(), c.same ? 1u : 2u) << c.a << " " << c.b;
    }
}

TEST(PathOrderOptimize, GroupTableKeepsFirstOccurrenceAndInputOrder) {
    PathOrderOptimizer opt;
    // 3.00001 rounds to the key 3.0 and joins the first segment. The table is not sorted by depth:
    // 3.0 stays ahead of 1.0, and putting the groups in ascending order is left to optimize.
    auto groups = opt._group_by_depth({run(0, 0, 1, 0, 3.0), run(1, 0, 1, 0, 1.0), run(2, 0, 1, 0, 3.00001)});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].first, 3.0);
    EXPECT_EQ(names(groups[0].second), (std::vector<std::string>{"seg0.0,0.0", "seg2.0,0.0"}));
    EXPECT_EQ(groups[1].first, 1.0);
}

TEST(PathOrderOptimize, FlagCombinations) {
    PathOrderOptimizer opt;
    // Deep inner near the start, shallow outer far away.
    PathSegment deep_inner = run(1, 0, 2, 0, 5.0, true), shallow_outer = run(30, 0, 31, 0, 1.0),
                shallow_inner = run(40, 0, 41, 0, 1.0, true), deep_outer = run(3, 0, 4, 0, 5.0);
    deep_inner.cut_type = "DI";
    shallow_outer.cut_type = "SO";
    shallow_inner.cut_type = "SI";
    deep_outer.cut_type = "DO";
    // Depth is the outer grouping when both flags are on, so SI and SO at depth 1 come before DI
    // and DO at depth 5. With depth off, inner runs of all depths go first: DI, SI, then DO, SO.
    // With both off, only distance counts, along x = 1, 3, 30 and 40.
    std::vector<PathSegment> in{shallow_outer, deep_outer, deep_inner, shallow_inner};
    // Each call receives its own copy, so no call can hand its reversals on to the next.
    EXPECT_EQ(names(opt.optimize(std::vector<PathSegment>(in), true, true)), (std::vector<std::string>{"SI", "SO", "DI", "DO"}));
    EXPECT_EQ(names(opt.optimize(std::vector<PathSegment>(in), true, false)), (std::vector<std::string>{"SO", "SI", "DI", "DO"}));
    EXPECT_EQ(names(opt.optimize(std::vector<PathSegment>(in), false, true)), (std::vector<std::string>{"DI", "SI", "DO", "SO"}));
    EXPECT_EQ(names(opt.optimize(std::vector<PathSegment>(in), false, false)), (std::vector<std::string>{"DI", "DO", "SO", "SI"}));
}

TEST(PathOrderOptimize, ResultHoldsEverySegmentOnceWithReversedPoints) {
    PathOrderOptimizer opt;
    std::vector<PathSegment> in{run(10, 0, 2, 0, 1.0), run(20, 0, 30, 0, 1.0), run(9, 9, 1, 1, 2.0),
                                run(8, 0, 7, 0, 2.0)};
    auto out = opt.optimize(in);
    ASSERT_EQ(out.size(), in.size());
    // The labels still name the drawn starts, which is why seg10 and seg9 appear here although
    // both now begin at their other end.
    EXPECT_EQ(names(out), (std::vector<std::string>{"seg10.0,0.0", "seg20.0,0.0", "seg9.0,9.0", "seg8.0,0.0"}));
    EXPECT_EQ(out[0].start_xy(), (PointXY{2, 0}));   // reversed
    EXPECT_EQ(out[1].start_xy(), (PointXY{20, 0}));  // kept
    EXPECT_EQ(out[2].start_xy(), (PointXY{1, 1}));   // reversed: its end is nearer the start position
    EXPECT_EQ(out[3].start_xy(), (PointXY{8, 0}));   // from (9, 9) the start (8, 0) is nearer than (7, 0)
    EXPECT_EQ(out[0].depth, 1.0);
}

TEST(OptimizePathOrder, PlainPointLists) {
    EXPECT_TRUE(optimize_path_order({}).empty());
    // Lists without points are dropped, so two of them give an empty result and not two empty
    // entries.
    EXPECT_TRUE(optimize_path_order({{}, {}}).empty());
    PathPoints single{Point3(10, 0, -1), Point3(2, 0, -1)};
    auto one = optimize_path_order({{}, single});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], single);

    // Plain lists carry no depth field, so their height decides: z = -2 goes before z = -1,
    // although shallow starts nearest the origin. Within the lower level, deep is entered at (40,
    // 0) and leaves at (50, 0), next to deep2.
    PathPoints shallow{Point3(1, 0, -1.0), Point3(2, 0, -1.0)};
    PathPoints deep{Point3(50, 0, -2.0), Point3(40, 0, -2.0)};
    PathPoints deep2{Point3(60, 0, -2.0), Point3(70, 0, -2.0)};
    auto out = optimize_path_order({shallow, deep, {}, deep2});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (PathPoints{Point3(40, 0, -2.0), Point3(50, 0, -2.0)}));  // deepest first, reversed
    EXPECT_EQ(out[1], deep2);
    EXPECT_EQ(out[2], shallow);

    // A list that opens with a separator is refused with TypeError instead of being placed
    // somewhere in the order.
    EXPECT_THROW(optimize_path_order({{PATH_SEPARATOR, Point3(1, 1, 1)}, shallow}), TypeError);
}

TEST(PathOrderOptimize, ManyDepthGroupsComeOutContiguousAndAscending) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> depth(0, 60), coord(0, 100);
    std::vector<PathSegment> in;
    for (int i = 0; i < 600; ++i) {
        // Depths on a 0.05 grid, some written with -0.0 and a few with noise below
        // the fourth decimal, so equal keys come from unequal doubles.
        double d = depth(rng) * 0.05 + (i % 5 == 0 ? 0.00002 : 0.0);
        if (d == 0.0 && i % 2) d = -0.0;
        PathSegment s = run(coord(rng), coord(rng), coord(rng), coord(rng), d);
        s.cut_type = std::to_string(i);
        in.push_back(s);
    }
    PathOrderOptimizer opt;
    // Only a copy is ordered, so the input still has its drawn directions when it is grouped and
    // toured again further down.
    auto out = opt.optimize(std::vector<PathSegment>(in));
    ASSERT_EQ(out.size(), in.size());
    std::vector<bool> seen(in.size(), false);
    for (std::size_t k = 0; k < out.size(); ++k) {
        std::size_t i = std::stoul(out[k].cut_type);
        // The sizes already match, so finding no index twice proves that none was lost either.
        ASSERT_FALSE(seen[i]);
        seen[i] = true;
        if (k > 0) {
            ASSERT_LE(depth_group_key(out[k - 1].depth), depth_group_key(out[k].depth));
        }
    }
    // Within each group the order is the greedy order of that group alone.
    auto groups = opt._group_by_depth(in);
    std::size_t pos = 0;
    std::vector<std::pair<double, std::vector<PathSegment>>> sorted(groups.begin(), groups.end());
    // The comparison looks at the key alone, so the segments need no ordering of their own.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, group] : sorted) {
        // Each group is toured from the origin on its own, and pos runs on across the groups. This
        // also shows that they lie one after another in the result without mixing. Only the labels
        // are compared here, not the directions.
        auto expected = reference_order(group, {0, 0});
        for (const auto& [i, rev] : expected) {
            ASSERT_EQ(out[pos].cut_type, group[i].cut_type);
            ++pos;
        }
    }
    EXPECT_EQ(pos, out.size());
}

TEST(PathOrderOptimize, UndefinedDepthsFormTheirOwnGroupsAtTheEnd) {
    PathOrderOptimizer opt;
    double nan = std::numeric_limits<double>::quiet_NaN();
    PathSegment a = run(1, 0, 2, 0, nan), b = run(3, 0, 4, 0, 1.0), c = run(5, 0, 6, 0, nan);
    a.cut_type = "A";
    b.cut_type = "B";
    c.cut_type = "C";
    // NaN equals nothing, itself included, so A and C cannot share a key and each gets its own
    // group. The count is what shows this, since one shared NaN group would give the same final
    // order here.
    EXPECT_EQ(opt._group_by_depth({a, b, c}).size(), 3u);
    EXPECT_EQ(names(opt.optimize({a, b, c})), (std::vector<std::string>{"B", "A", "C"}));
}

TEST(NearestNeighbourOrdering, CoincidentSegmentsKeepTheirInputOrder) {
    // Every segment runs from (5, 5) to (6, 5), so every choice ties and the tour
    // keeps the input order. The directions alternate: after a segment that ends at
    // (6, 5) the next one's end is nearer and it is reversed, ending at (5, 5).
    std::vector<PathSegment> segs;
    for (int i = 0; i < 300; ++i) {
        PathSegment s = run(5, 5, 6, 5);
        s.cut_type = std::to_string(i);
        segs.push_back(s);
    }
    auto out = PathOrderOptimizer()._nearest_neighbor_sort(std::vector<PathSegment>(segs));
    auto expected = reference_order(segs, {0, 0});
    ASSERT_EQ(out.size(), 300u);
    for (std::size_t k = 0; k < out.size(); ++k) {
        // The label must equal the position: each step is a tie among all remaining segments, so a
        // search that does not prefer the lowest index fails at once.
        EXPECT_EQ(out[k].cut_type, std::to_string(k));
        EXPECT_EQ(expected[k].first, k);
        EXPECT_EQ(out[k].start_xy(), (PointXY{k == 0 ? 5.0 : (k % 2 ? 6.0 : 5.0), 5.0})) << k;
    }
}

// ---------------------------------------------------------------- nearest start chain

namespace {

/// The chain by looking at every run left each time.
std::vector<std::size_t> chain_by_scan(const std::vector<PointXY>& starts, const std::vector<PointXY>& ends,
                                       PointXY from) {
    // Runs keep their direction here, unlike in the segment ordering: the chain enters at a start
    // and leaves at the matching end.
    std::vector<std::size_t> order;
    std::vector<bool> taken(starts.size(), false);
    for (std::size_t step = 0; step < starts.size(); ++step) {
        // With no distance that compares, the first run left is taken.
        std::size_t best = 0;
        while (taken[best]) ++best;
        double best_d2 = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < starts.size(); ++k) {
            if (taken[k]) continue;
            // Squared distances are compared, without a root. Rounding in a root could make two
            // different values equal and hand the tie to another index, so the tested function has
            // to agree with this form.
            const double dx = starts[k].x - from.x, dy = starts[k].y - from.y;
            if (dx * dx + dy * dy < best_d2) best_d2 = dx * dx + dy * dy, best = k;
        }
        taken[best] = true;
        order.push_back(best);
        // The next search begins where this run ends, so a run that ends far away moves the whole
        // chain there.
        from = ends[best];
    }
    return order;
}

}  // namespace

TEST(NearestStartChain, FollowsTheScanOverEveryLayout) {
    std::mt19937 random(11);
    struct Layout {
        const char* name;
        std::vector<PointXY> starts, ends;
        PointXY from;
    };
    std::vector<Layout> layouts;
    {
        // Random rings of a large sheet, each ending near its start.
        Layout l{"scattered", {}, {}, {0, 0}};
        std::uniform_real_distribution<double> x(10, 850), step(-3, 3);
        for (int i = 0; i < 3000; ++i) {
            // Values inside braces are evaluated from left to right, so x is drawn before y on
            // every compiler.
            l.starts.push_back({x(random), x(random) * 0.8});
            l.ends.push_back({l.starts.back().x + step(random), l.starts.back().y + step(random)});
        }
        layouts.push_back(l);
    }
    {
        // Starts on a coarse lattice with many repeats: ties everywhere,
        // closed rings end where they start.
        Layout l{"ties", {}, {}, {-40, 7}};
        // 21 x 21 positions hold 1500 starts, so many coincide. The chain begins at y = 7, halfway
        // between the lattice rows 6 and 8, which makes even the first choice a tie.
        std::uniform_int_distribution<int> cell(0, 20);
        for (int i = 0; i < 1500; ++i) {
            l.starts.push_back({2.0 * cell(random), 2.0 * cell(random)});
            l.ends.push_back(l.starts.back());
        }
        layouts.push_back(l);
    }
    {
        // All starts on one line, and a start far from the others.
        Layout l{"line", {}, {}, {1e4, -1e4}};
        // 7919 and 104729 share no factor with 800, so both products run through 0 to 799 once
        // each. Every end therefore lies exactly on some run's start, and distances of zero are
        // common.
        for (int i = 0; i < 800; ++i) {
            l.starts.push_back({0.37 * ((i * 7919) % 800), 5.0});
            l.ends.push_back({0.37 * ((i * 104729) % 800), 5.0});
        }
        // This start stretches the extent of the layout enormously while the rest stay within
        // about 300 units, a hard case for a search that divides space by extent.
        l.starts.push_back({1e6, 1e6});
        l.ends.push_back({-1e6, 3});
        layouts.push_back(l);
    }
    layouts.push_back({"one", {{4, 4}}, {{5, 5}}, {0, 0}});
    layouts.push_back({"none", {}, {}, {0, 0}});
    // From the origin the chain takes index 2, returns to (0, 0) and takes index 0. The NaN start
    // never compares as nearer, so index 1 is left for last but must not be lost.
    layouts.push_back({"not a number", {{1, 1}, {std::nan(""), 0}, {0.5, 0.5}}, {{1, 1}, {2, 2}, {0, 0}}, {0, 0}});
    for (const Layout& l : layouts) {
        EXPECT_EQ(nearest_start_chain(l.starts, l.ends, l.from), chain_by_scan(l.starts, l.ends, l.from)) << l.name;
    }
}
