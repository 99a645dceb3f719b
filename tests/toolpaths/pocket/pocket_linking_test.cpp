/*
 * Feeds hand-made rings and outlines to the steps that put cuts in order: joining rings into
 * continuous groups, ordering regions and paths by nearest start, and assigning holes to outer
 * boundaries. A join runs from the end of the current ring to the nearest vertex of a remaining
 * one. Its length relative to the tool diameter is tested against two limits, and between them an
 * optional zone decides whether the link may be cut. Rings are in millimetres, zones in integer
 * Clipper units.
 */
#include <gtest/gtest.h>

#include "pocket_test_support.h"

namespace ormavex {
namespace {

using pocket::ClipperPath;
using pocket::RegionWithHoles;
using pocket::Rings;
using pocket_test::rect_ring;

// Tool diameter D = 10: links shorter than 15 may be cut, shorter than 1 always.
PocketToolpath linker(double d = 10.0) { return PocketToolpath(Geometry(), PocketParams(d, 1.0)); }

// Scales millimetres by 1e6 and lists the corners counter-clockwise without repeating the first.
// That winding marks an outer boundary; a hole has to be passed through ReversePath first.
ClipperPath clipper_rect(double x0, double y0, double x1, double y1) {
    auto s = [](double v) { return static_cast<ClipperLib::cInt>(v * 1e6); };
    return {{s(x0), s(y0)}, {s(x1), s(y0)}, {s(x1), s(y1)}, {s(x0), s(y1)}};
}

TEST(PocketRingLinking, SingleRingIsOneUnrotatedGroup) {
    const Rings rings{rect_ring(0, 0, 4, 4)};
    EXPECT_EQ(linker()._optimize_and_connect_paths(rings), rings);
}

TEST(PocketRingLinking, NearRingIsEnteredAtItsNearestVertexAndClosedAgain) {
    // Ring A ends at (0, 0); ring B's first point is 5 (0.5 D) away, its vertex (1, 1) nearer.
    const CoordList a = rect_ring(0, 0, 10, 10);
    // From (0, 0) the vertex (1, 1) is about 1.41 away against 5 for the ring's own start. The
    // ring is turned to begin there: its old closing point is dropped and (1, 1) is repeated at
    // the end, so the whole contour is still cut.
    const CoordList b{{5, 0}, {5, 5}, {1, 5}, {1, 1}, {5, 0}};
    const RegionWithHoles zone{clipper_rect(-1, -1, 11, 11), {}};
    const Rings out = linker()._optimize_and_connect_paths({a, b}, &zone);
    ASSERT_EQ(out.size(), 1u);
    CoordList expected = a;
    for (const Coord& c : CoordList{{1, 1}, {5, 0}, {5, 5}, {1, 5}, {1, 1}}) expected.push_back(c);
    EXPECT_EQ(out[0], expected);
}

TEST(PocketRingLinking, LinkLeavingTheSafeZoneIsNotCut) {
    // The link from (0, 0) to (8, 0) is shorter than 15, so distance alone would allow it. It
    // crosses the gap between x = 3 and x = 7, and only the zone test can refuse it.
    const CoordList a{{0, 0}, {2, 0}, {0, 0}};
    const CoordList b{{8, 0}, {8, 2}, {8, 0}};
    // The zone is two pads joined only far away: the straight link runs outside.
    const RegionWithHoles zone{{{-1000000, -1000000}, {3000000, -1000000}, {3000000, 20000000},
                                {7000000, 20000000}, {7000000, -1000000}, {9000000, -1000000},
                                {9000000, 21000000}, {-1000000, 21000000}},
                               {}};
    const auto tp = linker();
    EXPECT_EQ(tp._optimize_and_connect_paths({a, b}, &zone).size(), 2u);
    // Without a zone, or with an empty one, every short link is cut.
    EXPECT_EQ(tp._optimize_and_connect_paths({a, b}).size(), 1u);
    const RegionWithHoles empty_zone{};
    EXPECT_EQ(tp._optimize_and_connect_paths({a, b}, &empty_zone).size(), 1u);
}

TEST(PocketRingLinking, LinkAcrossAHoleIsNotCutEvenWhenItsMidpointIsInside) {
    // The midpoint (5, 0) of the link lies in the zone; the hole sits on the link's first half.
    const CoordList a{{0, 0}, {0, -1}, {0, 0}};
    const CoordList b{{10, 0}, {10, -1}, {10, 0}};
    ClipperPath hole = clipper_rect(2, -1, 3, 1);
    // Reversed so that the hole winds against the outer boundary.
    ClipperLib::ReversePath(hole);
    const RegionWithHoles holed{clipper_rect(-5, -5, 15, 5), {hole}};
    const auto tp = linker();
    EXPECT_EQ(tp._optimize_and_connect_paths({a, b}, &holed).size(), 2u);
    // Same link and outer boundary without the hole, which shows that the hole alone caused the
    // refusal above.
    const RegionWithHoles plain{clipper_rect(-5, -5, 15, 5), {}};
    EXPECT_EQ(tp._optimize_and_connect_paths({a, b}, &plain).size(), 1u);
}

TEST(PocketRingLinking, JoinDistanceLimits) {
    const auto tp = linker();
    const CoordList a{{0, 0}, {0, 1}, {0, 0}};
    // Exactly 1.5 D is not cut.
    EXPECT_EQ(tp._optimize_and_connect_paths({a, CoordList{{15, 0}, {15, 1}, {15, 0}}}).size(), 2u);
    EXPECT_EQ(tp._optimize_and_connect_paths({a, CoordList{{14.9, 0}, {14.9, 1}, {14.9, 0}}}).size(), 1u);
    // Below 0.1 D a link is cut even outside the zone.
    const RegionWithHoles far_zone{clipper_rect(100, 100, 110, 110), {}};
    EXPECT_EQ(tp._optimize_and_connect_paths({a, CoordList{{0.9, 0}, {0.9, 1}, {0.9, 0}}}, &far_zone).size(), 1u);
    // At 1.1 the link is past the 0.1 D limit of 1, so the zone is consulted again and refuses it.
    EXPECT_EQ(tp._optimize_and_connect_paths({a, CoordList{{1.1, 0}, {1.1, 1}, {1.1, 0}}}, &far_zone).size(), 2u);
    // A link along the zone's boundary counts as inside.
    const RegionWithHoles edge_zone{clipper_rect(0, 0, 10, 10), {}};
    EXPECT_EQ(tp._optimize_and_connect_paths({CoordList{{0, 0}, {0, 5}, {0, 0}}, CoordList{{8, 0}, {8, 5}, {8, 0}}},
                                             &edge_zone)
                  .size(),
              1u);
    // With D = 0 nothing is joined.
    const Rings three{a, a, a};
    // The limit 1.5 D becomes 0 and the comparison is strict, so even rings at distance 0 stay
    // apart.
    EXPECT_EQ(linker(0.0)._optimize_and_connect_paths(three).size(), 3u);
}

TEST(PocketRingLinking, GroupsStartWithTheEarliestRemainingRing) {
    const auto tp = linker();
    const CoordList a{{0, 0}, {0, 1}};
    const CoordList b{{100, 0}, {100, 1}};
    // Ring a ends at (0, 1), 5 away from c but about 100 from b. So c is taken out of turn, and b,
    // left over, opens the second group.
    const CoordList c{{5, 1}, {5, 2}};
    const Rings out = tp._optimize_and_connect_paths({a, b, c});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (CoordList{{0, 0}, {0, 1}, {5, 1}, {5, 2}}));
    EXPECT_EQ(out[1], b);
}

TEST(PocketRingLinking, CoincidentCandidateStopsTheScanAndTiesGoToTheEarlier) {
    const auto tp = linker();
    const CoordList a{{0, 0}, {0, 1}};
    // 0.0005 mm away: within the coincidence distance, so the exact match after it is not seen.
    const CoordList near{{0.0005, 1}, {3, 3}};
    const CoordList exact{{0, 1}, {4, 4}};
    const Rings out = tp._optimize_and_connect_paths({a, near, exact});
    ASSERT_EQ(out.size(), 1u);
    // Index 2 is the first point after the two of ring a, so it tells which candidate was chosen.
    EXPECT_EQ(out[0][2], (Coord{0.0005, 1}));
    // Equal distances: the earlier ring wins.
    const CoordList left{{-2, 1}, {-2, 5}};
    // Both candidates start 2 away from (0, 1). This one is passed first, so list order decides.
    const CoordList right{{2, 1}, {2, 5}};
    const Rings tie = tp._optimize_and_connect_paths({a, right, left});
    EXPECT_EQ(tie[0][2], (Coord{2, 1}));
}

TEST(PocketRingLinking, SinglePointRingsJoinWithoutRotation) {
    const auto tp = linker();
    // A single point has no contour to close, so it is appended once with no repeated point.
    const Rings out = tp._optimize_and_connect_paths({CoordList{{0, 0}}, CoordList{{1, 0}}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (CoordList{{0, 0}, {1, 0}}));
}

TEST(PocketRegionOrdering, NearestRegionFirstThenFromItsLastPoint) {
    const auto tp = linker();
    const Rings far{CoordList{{50, 0}, {50, 1}}};
    // The second ring ends at (60, 1), about 10 from far and 30 from middle. Measuring from the
    // first ring's end at (1, 1) would put middle next instead.
    const Rings close{CoordList{{1, 0}, {1, 1}}, CoordList{{60, 0}, {60, 1}}};
    const Rings middle{CoordList{{30, 0}, {30, 1}}};
    // The region with no rings and the one holding just an empty ring are both dropped, so five
    // inputs give three.
    const auto sorted = tp._sort_path_groups({far, close, middle, Rings{}, Rings{CoordList{}}});
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0], close);
    EXPECT_EQ(sorted[1], far);  // measured from (60, 1)
    EXPECT_EQ(sorted[2], middle);
}

TEST(PocketPathOrdering, NearestStartWithoutJoiningAndEmptyPathsLeftOut) {
    const auto tp = linker();
    const CoordList p1{{10, 0}, {20, 0}};
    const CoordList p2{{0, 10}, {0, 20}};
    const CoordList p3{{21, 0}, {30, 0}};
    // p1 ends at (20, 0), 1 away from p3 and about 22 from p2, so p3 moves ahead. Even at that
    // short distance the two remain separate paths.
    const auto out = tp._optimize_path_order({p1, CoordList{}, p2, p3});
    EXPECT_EQ(out, (Rings{p1, p3, p2}));
}

TEST(PocketRegionGrouping, HolesJoinTheSmallestOuterBoundaryThatHoldsThem) {
    ClipperPath big = clipper_rect(0, 0, 100, 100);
    ClipperPath hole = clipper_rect(10, 10, 60, 60);
    ClipperLib::ReversePath(hole);
    ClipperPath island = clipper_rect(20, 20, 50, 50);
    ClipperPath island_hole = clipper_rect(30, 30, 40, 40);
    ClipperLib::ReversePath(island_hole);
    ClipperPath other = clipper_rect(200, 0, 210, 10);
    // Winding separates outer boundaries from holes. The inner hole lies within both big and
    // island, with areas of 10000 and 900 square millimetres, and goes to the smaller. The island
    // becomes a region of its own although it lies inside big, and regions follow the input order
    // of their outer boundaries.
    const auto regions = pocket::group_outer_boundaries_with_holes({big, hole, island, island_hole, other});
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].outer, big);
    EXPECT_EQ(regions[0].holes, (pocket::ClipperPaths{hole}));
    EXPECT_EQ(regions[1].outer, island);
    EXPECT_EQ(regions[1].holes, (pocket::ClipperPaths{island_hole}));
    EXPECT_EQ(regions[2].outer, other);
    EXPECT_TRUE(regions[2].holes.empty());
}

}  // namespace
}  // namespace ormavex
