#include "geometry/strip_offset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "../support/clipper_one_pass.h"
#include "platform/parallel.h"

namespace ormavex {
namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

constexpr double SCALE = 1000000.0;  // Clipper units per millimetre

/// A closed wavy ring around (cx, cy) of mean radius r (mm), counter-clockwise
/// unless `hole`.
Path wavy_ring(double cx, double cy, double r, double wave, int lobes, int points, bool hole) {
    Path ring;
    for (int i = 0; i < points; ++i) {
        const double a = 2 * std::numbers::pi * i / points;
        const double rr = r + wave * std::sin(lobes * a);
        ring.emplace_back(static_cast<cInt>((cx + rr * std::cos(a)) * SCALE),
                          static_cast<cInt>((cy + rr * std::sin(a)) * SCALE));
    }
    if (hole) std::reverse(ring.begin(), ring.end());
    return ring;
}

/// A wavy plate 200 mm across with 20 x 20 wavy holes 7 mm apart: one region of
/// about 27,000 points, like a pocket united from many overlapping shapes.
Paths perforated_plate() {
    Paths region{wavy_ring(75, 75, 102, 3, 9, 3000, false)};
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            region.push_back(wavy_ring(8.5 + 7 * i, 8.5 + 7 * j, 2.4, 0.3 + 0.02 * ((i + j) % 5), 5, 60, true));
    return region;
}

/// The engine's offset with round joins and a non-zero union, in one pass.
Paths one_pass(const Paths& paths, double distance) {
    return clipper_test::one_pass_offset(paths, distance, 0.005 / 2.25 * SCALE);
}

/// Area (mm²) of the region where exactly one of `a` and `b` lies.
double difference_area(const Paths& a, const Paths& b) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(a, ClipperLib::ptSubject, true);
    clipper.AddPaths(b, ClipperLib::ptClip, true);
    Paths x;
    clipper.Execute(ClipperLib::ctXor, x, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    double area = 0;
    for (const Path& p : x) area += ClipperLib::Area(p);
    return std::fabs(area) / (SCALE * SCALE);
}

double point_to_segment(IntPoint p, IntPoint a, IntPoint b) {
    const double px = static_cast<double>(p.X), py = static_cast<double>(p.Y);
    const double ax = static_cast<double>(a.X), ay = static_cast<double>(a.Y);
    const double dx = static_cast<double>(b.X) - ax, dy = static_cast<double>(b.Y) - ay;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

/// Greatest distance (mm) from a vertex of `from` to the nearest edge of `to`,
/// searched in 1 mm cells; vertices with no edge within a cell count as far.
double directed_hausdorff(const Paths& from, const Paths& to) {
    const double cell = SCALE;
    std::map<std::pair<long, long>, std::vector<std::pair<IntPoint, IntPoint>>> cells;
    for (const Path& ring : to)
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const IntPoint a = ring[i], b = ring[(i + 1) % ring.size()];
            const long x0 = static_cast<long>(std::floor(std::min(a.X, b.X) / cell)) - 1;
            const long x1 = static_cast<long>(std::floor(std::max(a.X, b.X) / cell)) + 1;
            const long y0 = static_cast<long>(std::floor(std::min(a.Y, b.Y) / cell)) - 1;
            const long y1 = static_cast<long>(std::floor(std::max(a.Y, b.Y) / cell)) + 1;
            for (long x = x0; x <= x1; ++x)
                for (long y = y0; y <= y1; ++y) cells[{x, y}].emplace_back(a, b);
        }
    double worst = 0;
    for (const Path& ring : from)
        for (const IntPoint& p : ring) {
            const auto found = cells.find({static_cast<long>(std::floor(p.X / cell)), static_cast<long>(std::floor(p.Y / cell))});
            double nearest = 1e9;
            if (found != cells.end())
                for (const auto& [a, b] : found->second) nearest = std::min(nearest, point_to_segment(p, a, b) / SCALE);
            worst = std::max(worst, nearest);
        }
    return worst;
}

/// `made` holds as many rings and holes as `exact`, and the same region
/// within a micrometre (and 1e-4 mm² all told).
void expect_same_rings_within_a_micrometre(const Paths& exact, const Paths& made) {
    ASSERT_FALSE(exact.empty());
    EXPECT_EQ(made.size(), exact.size());
    const auto holes = [](const Paths& paths) {
        std::size_t n = 0;
        for (const Path& p : paths) n += ClipperLib::Orientation(p) ? 0 : 1;
        return n;
    };
    EXPECT_EQ(holes(made), holes(exact));
    EXPECT_LE(difference_area(exact, made), 1e-4);
    EXPECT_LE(directed_hausdorff(exact, made), 0.001);
    EXPECT_LE(directed_hausdorff(made, exact), 0.001);
}

struct StripCase {
    const char* name;
    double distance_mm;
    std::size_t strips;
};

class StripOffset : public ::testing::TestWithParam<StripCase> {};

// The strip route is used where one pass is too slow; its rings must be the
// one-pass rings, with no seam, sliver or false edge left at the cuts.
TEST_P(StripOffset, MatchesTheOnePassOffsetWithinAMicrometre) {
    const StripCase& row = GetParam();
    const Paths region = perforated_plate();
    const double distance = row.distance_mm * SCALE;
    const Paths exact = one_pass(region, distance);
    const Paths strips =
        offset_by_strips(region, distance, row.strips, [&](const Paths& part) { return one_pass(part, distance); });
    expect_same_rings_within_a_micrometre(exact, strips);
}

INSTANTIATE_TEST_SUITE_P(Table, StripOffset,
                         ::testing::Values(
                             // Holes grow into each other across the cuts.
                             StripCase{"shrink_merging_holes", -1.61, 16},
                             StripCase{"shrink_by_less_than_the_gaps", -0.5, 7},
                             // Holes shrink; the margin is wider than some strips.
                             StripCase{"grow", 1.2, 32},
                             StripCase{"shrink_deeper_than_a_strip", -6.0, 24}),
                         [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

TEST(StripOffset, OneStripIsTheOnePassOffset) {
    const Paths region = perforated_plate();
    const Paths exact = one_pass(region, -1.0 * SCALE);
    EXPECT_EQ(offset_by_strips(region, -1.0 * SCALE, 1, [&](const Paths& part) { return one_pass(part, -1.0 * SCALE); }),
              exact);
}

/// A 200 x 120 mm sheet crossed by `bands` wavy slots 190 mm long, each one
/// hole ring of about 800 points: rings that span every strip, as the layers
/// of a relief do between its ridges.
Paths slotted_sheet(int bands) {
    Paths region{{IntPoint(0, 0), IntPoint(static_cast<cInt>(200 * SCALE), 0),
                  IntPoint(static_cast<cInt>(200 * SCALE), static_cast<cInt>(120 * SCALE)),
                  IntPoint(0, static_cast<cInt>(120 * SCALE))}};
    for (int b = 0; b < bands; ++b) {
        const double y = 8.0 + 104.0 * b / std::max(1, bands - 1);
        Path slot;
        for (int i = 0; i <= 400; ++i) {
            const double x = 5.0 + 190.0 * i / 400;
            slot.emplace_back(static_cast<cInt>(x * SCALE),
                              static_cast<cInt>((y + 1.1 + 2.0 * std::sin(0.31 * x + b)) * SCALE));
        }
        for (int i = 400; i >= 0; --i) {
            const double x = 5.0 + 190.0 * i / 400;
            slot.emplace_back(static_cast<cInt>(x * SCALE),
                              static_cast<cInt>((y - 1.1 + 2.0 * std::sin(0.31 * x + b) - 0.6 * std::cos(0.23 * x)) * SCALE));
        }
        // Along the top edge to the right, back along the bottom: clockwise, a hole.
        region.push_back(std::move(slot));
    }
    return region;
}

struct SeamCase {
    const char* name;
    Paths (*region)();
    /// Shrink (negative) or growth of the local operation, mm; with
    /// `repaired` it is followed by the repair's growth and shrink.
    double distance_mm;
    bool repaired;
    std::size_t strips;
};

Paths plate() { return perforated_plate(); }
Paths five_slots() { return slotted_sheet(5); }
Paths twenty_slots() { return slotted_sheet(20); }

/// The local operation of a case on `paths`.
Paths seam_case_operation(const SeamCase& row, const Paths& paths) {
    Paths out = one_pass(paths, row.distance_mm * SCALE);
    if (row.repaired) out = one_pass(one_pass(out, 0.0001 * SCALE), -0.0001 * SCALE);
    return out;
}

class StripsJoinedAtSeams : public ::testing::TestWithParam<SeamCase> {};

// Only the rings at the seams are joined, and none of the whole-width sweeps
// is made: the region must still be the one-pass region, with every ring
// closed across the seams, no seam, sliver or false edge left at the cuts,
// and the same rings whatever the number of threads.
TEST_P(StripsJoinedAtSeams, HoldTheOnePassRegionWithinAMicrometre) {
    const SeamCase& row = GetParam();
    const Paths region = row.region();
    const Paths exact = seam_case_operation(row, region);
    const double reach = (std::fabs(row.distance_mm) + 0.0003) * SCALE;
    // The largest list the operation is given: the strips' parts, never the
    // whole region (as a fall-back to one pass would give it).
    std::atomic<std::size_t> largest{0};
    const auto operation = [&](const Paths& part) {
        std::size_t points = 0;
        for (const Path& p : part) points += p.size();
        for (std::size_t seen = largest.load(); points > seen && !largest.compare_exchange_weak(seen, points);) {
        }
        return seam_case_operation(row, part);
    };
    const Paths joined = apply_by_strips_joined_at_seams(region, reach, 16.0, row.strips, operation);
    std::size_t region_points = 0;
    for (const Path& p : region) region_points += p.size();
    EXPECT_LT(largest.load(), region_points * 3 / 4) << "the region went through the operation whole";
    expect_same_rings_within_a_micrometre(exact, joined);
    // No ring crosses itself or another: their union is the rings themselves.
    ClipperLib::Clipper clipper;
    clipper.AddPaths(joined, ClipperLib::ptSubject, true);
    Paths united;
    clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    EXPECT_EQ(united.size(), joined.size());
    EXPECT_LE(difference_area(united, joined), 1e-6);
    Paths one_by_one;
    {
        const ScopedSequential sequential;
        one_by_one = apply_by_strips_joined_at_seams(region, reach, 16.0, row.strips, operation);
    }
    EXPECT_EQ(one_by_one, joined);
}

INSTANTIATE_TEST_SUITE_P(Table, StripsJoinedAtSeams,
                         ::testing::Values(
                             // Holes grow into each other across the cuts.
                             SeamCase{"plate_holes_merging", plate, -1.61, false, 16},
                             SeamCase{"plate_repaired_level", plate, -1.27, true, 7},
                             // Rings that cross every seam, twice each.
                             SeamCase{"slots_shrunk", five_slots, -0.8, false, 12},
                             SeamCase{"slots_repaired_level", twenty_slots, -1.5875, true, 20},
                             SeamCase{"slots_grown", twenty_slots, 0.4, false, 9},
                             // Slots 5.5 mm apart merge into one another.
                             SeamCase{"slots_merging", twenty_slots, -3.0, true, 30}),
                         [](const ::testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

TEST(StripsJoinedAtSeams, OneStripIsTheOperationItself) {
    const Paths region = perforated_plate();
    const auto operation = [](const Paths& part) { return one_pass(part, -1.0 * SCALE); };
    EXPECT_EQ(apply_by_strips_joined_at_seams(region, 1.0 * SCALE, 16.0, 1, operation), operation(region));
}

struct SweepCase {
    const char* name;
    Paths paths;
    std::size_t pairs;
};

class SweepPairs : public ::testing::TestWithParam<SweepCase> {};

// Every edge counts the scanbeams between its ends, and at least one.
TEST_P(SweepPairs, CountsTheScanbeamsEachEdgeSpans) {
    EXPECT_EQ(sweep_pairs(GetParam().paths), GetParam().pairs) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SweepPairs,
    ::testing::Values(
        SweepCase{"nothing", {}, 0},
        // Two level edges and two upright edges over the one scanbeam.
        SweepCase{"square", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, 4},
        // The second square's corners split the band: each upright edge of
        // either square spans two of the three scanbeams.
        SweepCase{"staggered squares", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{20, 5}, {30, 5}, {30, 15}, {20, 15}}}, 12},
        // A tall sliver beside a ladder of four short squares: its two long
        // edges span all eight scanbeams, the short ones one each.
        SweepCase{"sliver beside short squares",
                  {{{0, 0}, {1, 0}, {1, 80}, {0, 80}},
                   {{5, 10}, {6, 10}, {6, 20}, {5, 20}},
                   {{5, 30}, {6, 30}, {6, 40}, {5, 40}},
                   {{5, 50}, {6, 50}, {6, 60}, {5, 60}},
                   {{5, 70}, {6, 70}, {6, 80}, {5, 80}}},
                  2 * 8 + 2 + 4 * 4},
        // A path's closing edge counts too.
        SweepCase{"triangle", {{{0, 0}, {4, 10}, {8, 5}}}, 2 + 1 + 1}),
    [](const ::testing::TestParamInfo<SweepCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
}  // namespace ormavex
