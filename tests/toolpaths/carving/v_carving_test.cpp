/*
 * Exercises V-carving from point ordering up to rendered G-code. The order tests feed hand-made
 * medial points straight to the greedy orderer and compare the result with a list worked out by
 * hand or with a plain quadratic scan. The path tests build a polygon and a bit, generate the
 * path, and check depths against the medial-axis distances, lifts against pixel spacing, and the
 * handling of empty or refused shapes. The last test checks that shared settings reach the G-code
 * text.
 */
#include "toolpaths/carving/v_carving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "carving_test_support.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

// The angle is the full included angle in degrees, so the depth checks below use half of it. A tip
// of zero makes a sharp point, where depth depends on the distance alone.
VBit v_bit(double angle, double tip = 0.0) {
    VBit bit;
    bit.angle = Number::real(angle);
    bit.tip_diameter = tip;
    return bit;
}

// The ring runs counter-clockwise and repeats its first corner at the end, which closes it.
CoordList rect_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// After (-1,0), the squared distances are 4 to (1,0), 5 to (0,2) and 36 to (5,0), so (1,0)
// follows. From there (0,2) at 5 beats (5,0) at 16.
TEST(VCarvingOrder, GreedyNearestFromTheFirstPointEarliestOnTies) {
    const std::vector<MedialPoint> pts = {{0, 0, 9}, {5, 0, 1}, {-1, 0, 2}, {1, 0, 3}, {0, 2, 4}};
    // From (0,0): (-1,0) and (1,0) tie at 1, the earlier in input order, (-1,0), wins.
    const std::vector<MedialPoint> expected = {{0, 0, 9}, {-1, 0, 2}, {1, 0, 3}, {0, 2, 4}, {5, 0, 1}};
    EXPECT_EQ(VCarvingToolpath::_optimize_path_order(pts), expected);
    EXPECT_TRUE(VCarvingToolpath::_optimize_path_order({}).empty());
    const std::vector<MedialPoint> one = {{3, 4, 1}};
    EXPECT_EQ(VCarvingToolpath::_optimize_path_order(one), one);
}

// If the third field counted as a coordinate, (2,0,100) would be much farther from the start than
// (3,0,0) and the order would flip.
TEST(VCarvingOrder, DistanceFieldPlaysNoPart) {
    const std::vector<MedialPoint> pts = {{0, 0, 0}, {3, 0, 0}, {2, 0, 100}};
    const std::vector<MedialPoint> expected = {{0, 0, 0}, {2, 0, 100}, {3, 0, 0}};
    EXPECT_EQ(VCarvingToolpath::_optimize_path_order(pts), expected);
}

/// The greedy order written out plainly: scan every remaining point each step.
std::vector<MedialPoint> reference_order(std::vector<MedialPoint> remaining) {
    // Needs at least one point, because front() on an empty vector is undefined.
    std::vector<MedialPoint> out{remaining.front()};
    remaining.erase(remaining.begin());
    while (!remaining.empty()) {
        std::size_t best = 0;
        double best_d2 = INFINITY;
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            const double dx = remaining[i].x - out.back().x, dy = remaining[i].y - out.back().y;
            // The strict comparison keeps the earliest point on a tie. It is also false for NaN
            // and for an overflowed infinite distance, so if no candidate passes, best stays 0 and
            // the first remaining point is taken.
            if (dx * dx + dy * dy < best_d2) {
                best_d2 = dx * dx + dy * dy;
                best = i;
            }
        }
        out.push_back(remaining[best]);
        // Erasing keeps the rest in input order. Swapping in the last element would be faster but
        // would change which point wins a later tie.
        remaining.erase(remaining.begin() + static_cast<long>(best));
    }
    return out;
}

TEST(VCarvingOrder, LargeSetsMatchTheFullScanTiesIncluded) {
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps, so the sequence is the same on every run. The shift leaves 53
        // bits, and dividing by 2^53 gives a value from 0 up to but not including 1.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    // Lattice points (many exact ties, duplicates too), scattered reals, and
    // clustered blobs far apart.
    std::vector<std::vector<MedialPoint>> sets(4);
    for (int i = 0; i < 1500; ++i) {
        // 40 x 30 lattice cells cannot hold 1500 points without duplicates. The index stored as
        // distance tells coinciding points apart, so a wrong tie choice shows up in the
        // comparison.
        sets[0].push_back({std::floor(next() * 40) * 0.1, std::floor(next() * 30) * 0.1, double(i)});
        sets[1].push_back({next() * 500 - 250, next() * 3, double(i)});
        const double ox = (i % 3) * 1000.0;
        sets[2].push_back({ox + next(), next() * 0.5, double(i)});
        sets[3].push_back({std::floor(next() * 700) * 0.1, 5.0, double(i)});  // on one line
    }
    for (const auto& pts : sets) EXPECT_EQ(VCarvingToolpath::_optimize_path_order(pts), reference_order(pts));
    // Not a number anywhere: still the plain scan's answer.
    std::vector<MedialPoint> odd = {{0, 0, 0}, {NAN, 1, 1}, {2, 0, 2}, {1, 0, 3}};
    const auto got = VCarvingToolpath::_optimize_path_order(odd);
    const auto want = reference_order(odd);
    ASSERT_EQ(got.size(), want.size());
    // NaN never equals itself, so comparing whole points would fail even for the right order. The
    // distance field carries the input index instead; the expected order here is 0, 3, 2, 1.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].distance, want[i].distance);
}

// Squared offsets overflow to infinity long before the coordinates do, so far points tie and input
// order decides. In the first set (-1e308,1) follows the start at distance 1, then (1e308,0) wins
// merely as the first one left.
TEST(VCarvingOrder, SpreadWiderThanTheLargestDoubleMatchesTheFullScan) {
    // The box of these points is infinitely wide in double arithmetic, so the grid
    // falls back to unit cells and the offsets of far points overflow every integer.
    const std::vector<std::vector<MedialPoint>> sets = {
        {{-1e308, 0, 0}, {1e308, 0, 1}, {5, 0, 2}, {1, 0, 3}, {-1e308, 1, 4}, {1e308, -1e308, 5}},
        {{0, 0, 0}, {1.7e308, 1.7e308, 1}, {-1.7e308, -1.7e308, 2}, {2, 2, 3}, {1.7e308, 1.7e308 - 1e292, 4}},
    };
    for (const auto& pts : sets) EXPECT_EQ(VCarvingToolpath::_optimize_path_order(pts), reference_order(pts));
}

TEST(VCarvingPath, DepthOfEachSkeletonPointInGreedyOrder) {
    const Geometry strip = Geometry::polygon(rect_ring(0, 0, 8, 2));
    const VBit bit = v_bit(60.0, 0.2);
    VCarvingToolpath tp(strip, bit, 10.0);
    const PathPoints path = tp.generate_path();

    // The expected skeleton uses a 0.1 pixel. The exact matches below hold only while the toolpath
    // samples the shape with the same size.
    const std::vector<MedialPoint> skeleton = compute_medial_axis_distance_transform(strip, 0.1);
    ASSERT_FALSE(skeleton.empty());
    const std::vector<MedialPoint> ordered = VCarvingToolpath::_optimize_path_order(skeleton);
    std::vector<Point3> cuts;
    for (const Point3& p : path)
        if (!p.is_separator()) cuts.push_back(p);
    ASSERT_EQ(cuts.size(), ordered.size());
    EXPECT_EQ(cuts.front().x, skeleton.front().x);
    EXPECT_EQ(cuts.front().y, skeleton.front().y);
    const double tan30 = std::tan(30.0 * (M_PI / 180.0));
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        EXPECT_EQ(cuts[i].x, ordered[i].x);
        EXPECT_EQ(cuts[i].y, ordered[i].y);
        // The 0.2 tip takes 0.1 off the distance before dividing by the tangent of the half angle:
        // a distance of 1 gives 0.9 / 0.577, about 1.56 deep, well short of the 10 mm cap.
        EXPECT_NEAR(cuts[i].z, -std::max(0.0, ordered[i].distance - 0.1) / tan30, 1e-12);
        EXPECT_FALSE(cuts[i].is_tagged());
    }
    EXPECT_EQ(tp.generate_path(), path);
}

TEST(VCarvingPath, LiftsBetweenPointsThatAreNotNeighbours) {
    // An L shape has branches the greedy walk leaves and re-enters elsewhere.
    const Geometry shape = Geometry::polygon({{0, 0}, {12, 0}, {12, 3}, {3, 3}, {3, 12}, {0, 12}, {0, 0}});
    VCarvingToolpath tp(shape, v_bit(90.0));
    const PathPoints path = tp.generate_path();
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(path.front().is_separator());
    EXPECT_FALSE(path.back().is_separator());
    // Diagonal pixels lie 0.1 x sqrt(2) apart, so the squared limit is 0.02. The small factor
    // absorbs rounding in the coordinates.
    const double limit = 2.0 * 0.1 * 0.1 * (1 + 1e-6);
    std::size_t lifts = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i].is_separator()) {
            ++lifts;
            // Reading the next entry is in range only because a path ends on a cut, as checked
            // above.
            ASSERT_FALSE(path[i + 1].is_separator());
            const double dx = path[i + 1].x - path[i - 1].x, dy = path[i + 1].y - path[i - 1].y;
            EXPECT_GT(dx * dx + dy * dy, limit);
        } else if (!path[i - 1].is_separator()) {
            // Every cut at depth moves to a touching pixel only.
            const double dx = path[i].x - path[i - 1].x, dy = path[i].y - path[i - 1].y;
            EXPECT_LE(dx * dx + dy * dy, limit);
        }
    }
    EXPECT_GT(lifts, 0u);
}

TEST(VCarvingPath, DepthCappedAndZeroInsideTheTip) {
    // 90 degree bit without tip: depth = distance, capped at max_depth.
    const Geometry square = Geometry::polygon(rect_ring(0, 0, 30, 30));
    // The middle of the square is about 15 mm from its sides, so the uncapped depth would exceed
    // 10.
    VCarvingToolpath deep(square, v_bit(90.0), 10.0);
    double lowest = 0.0;
    for (const Point3& p : deep.generate_path())
        if (!p.is_separator()) lowest = std::min(lowest, p.z);
    EXPECT_EQ(lowest, -10.0);

    // A tip wider than the shape: every depth is 0 (printed as -0.0).
    VCarvingToolpath shallow(Geometry::polygon(rect_ring(0, 0, 2, 1)), v_bit(90.0, 4.0), 10.0);
    const PathPoints path = shallow.generate_path();
    ASSERT_FALSE(path.empty());
    for (const Point3& p : path) {
        if (p.is_separator()) continue;
        EXPECT_EQ(p.z, 0.0);
        // Negative zero compares equal to zero, so the check above cannot see the sign; signbit
        // can.
        EXPECT_TRUE(std::signbit(p.z));
    }
}

TEST(VCarvingPath, EmptySkeletonAndErrorsPassThrough) {
    // A hole as large as the outline leaves no pixel to thin.
    const Geometry hollow = Geometry::polygon(rect_ring(0, 0, 5, 5), {rect_ring(0, 0, 5, 5)});
    ASSERT_TRUE(compute_medial_axis_distance_transform(hollow, 0.1).empty());
    // The zero-angle bit would raise an error as soon as one depth was computed, so an empty
    // result also shows that the formula is not reached without points.
    VCarvingToolpath none(hollow, v_bit(0.0));
    EXPECT_TRUE(none.generate_path().empty());
    // A zero angle divides by zero in the bit's depth formula.
    VCarvingToolpath flat(Geometry::polygon(rect_ring(0, 0, 5, 5)), v_bit(0.0));
    EXPECT_THROW(flat.generate_path(), ZeroDivisionError);
    // Not a single polygon: the medial axis refuses it.
    VCarvingToolpath two(Geometry::multi_polygon({Geometry::polygon(rect_ring(0, 0, 5, 5)),
                                                  Geometry::polygon(rect_ring(10, 0, 15, 5))}),
                         v_bit(90.0));
    EXPECT_ANY_THROW(two.generate_path());
}

TEST(VCarvingGcode, RendersThroughTheBaseWithItsSettings) {
    auto settings = std::make_shared<GCodeSettings>();
    settings->feed_rate = 432;
    VCarvingToolpath tp(Geometry::polygon(rect_ring(0, 0, 6, 2)), v_bit(90.0), 10.0, settings);
    // Compares the pointers, so the toolpath must hold the caller's settings object rather than a
    // copy.
    EXPECT_EQ(tp.settings, settings);
    const std::string gcode = tp.generate_gcode();
    EXPECT_NE(gcode.find("VCarvingToolpath"), std::string::npos);
    EXPECT_NE(gcode.find("F432"), std::string::npos);
    EXPECT_EQ(tp.toolpath_name(), "VCarvingToolpath");
}

}  // namespace
}  // namespace ormavex
