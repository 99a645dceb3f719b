#include "geometry/notch_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "geometry/geos_geometry.h"
#include "geometry/operations.h"

namespace ormavex {
namespace {

using ClipperLib::IntPoint;
using ClipperLib::Path;

Geometry as_polygon(const Path& path, double scale = 1.0) {
    CoordList ring;
    for (const IntPoint& p : path) ring.push_back({p.X / scale, p.Y / scale});
    ring.push_back(ring.front());
    return Geometry::polygon(ring);
}

/// A 1000-unit square, counter-clockwise, whose top edge carries `count`
/// V-shaped features `width` wide at the edge and `depth` deep: notches into
/// the square (`depth` > 0) or teeth out of it (`depth` < 0).
Path comb(int count, long width, long depth) {
    Path path{{0, 0}, {1000, 0}, {1000, 1000}};
    const long pitch = 1000 / (count + 1);
    for (int k = count; k >= 1; --k) {
        const long x = k * pitch;
        path.push_back({x + width / 2, 1000});
        path.push_back({x, 1000 - depth});
        path.push_back({x - width / 2, 1000});
    }
    path.push_back({0, 1000});
    return path;
}

TEST(NotchFill, BridgesOnlyNarrowNotchesOnTheSideAskedFor) {
    struct Case {
        std::string what;
        Path ring;
        bool fill_right;
        double chord;
        bool bridged;
    };
    const std::vector<Case> cases = {
        {"notches into kept material, grown", comb(9, 10, 300), true, 30.0, true},
        {"notches wider than the chord limit", comb(9, 40, 300), true, 30.0, false},
        {"notches, shrunk: they open away from the cut", comb(9, 10, 300), false, 30.0, false},
        {"teeth, shrunk", comb(9, 10, -300), false, 30.0, true},
        {"teeth, grown: they stay", comb(9, 10, -300), true, 30.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Path out = fill_narrow_notches(c.ring, c.fill_right, c.chord);
        const Geometry before = as_polygon(c.ring), after = as_polygon(out);
        ASSERT_TRUE(after.is_valid());
        if (!c.bridged) {
            EXPECT_EQ(out, c.ring);
            continue;
        }
        // The bridged side only gains (grown) or only loses (shrunk), by the
        // notches' area, and every chord is at most the limit.
        EXPECT_LT(out.size(), c.ring.size());
        EXPECT_TRUE(c.fill_right ? after.covers(before) : before.covers(after));
        EXPECT_NEAR(std::fabs(after.area() - before.area()), 9 * 10 * 300 / 2, 1e-9);
        // Kept points are the ring's own, in order; a side longer than the limit
        // is one of the ring's edges.
        std::size_t at = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            while (at < c.ring.size() && !(c.ring[at] == out[i])) ++at;
            ASSERT_LT(at, c.ring.size()) << "point " << i << " is not the ring's";
            const IntPoint b = out[(i + 1) % out.size()];
            if (std::hypot(double(b.X - out[i].X), double(b.Y - out[i].Y)) > c.chord) {
                EXPECT_EQ(c.ring[(at + 1) % c.ring.size()], b) << "side " << i;
            }
        }
    }
}

TEST(NotchFill, KeepsTheRingWhereABridgeWouldCrossIt) {
    // A slot 10 units wide whose far wall runs back over its mouth: bridging the
    // mouth would cut through the hook, so that stretch stays as drawn.
    const Path hook{{0, 0}, {1000, 0}, {1000, 1000}, {520, 1000}, {520, 900}, {600, 900}, {600, 800},
                    {490, 800}, {490, 1000}, {0, 1000}};
    const Path out = fill_narrow_notches(hook, true, 40.0);
    EXPECT_TRUE(as_polygon(out).is_valid());
    EXPECT_TRUE(as_polygon(out).covers(as_polygon(hook)));
}

TEST(NotchFill, BridgesEvenWhereTheRingTouchesItselfElsewhere) {
    // A zero-width spike on the bottom edge (a ring rounded onto a grid can
    // touch itself like this): the notches far from it are bridged all the same.
    Path ring = comb(9, 10, 300);
    ring.insert(ring.begin() + 1, {{500, 0}, {500, 100}, {500, 0}});
    const Path out = fill_narrow_notches(ring, true, 30.0);
    EXPECT_EQ(out.size(), ring.size() - 9);
    EXPECT_NEAR(as_polygon(out).area() - as_polygon(ring).area(), 9 * 10 * 300 / 2, 1e-9);
}

/// A disc of radius `r` mm whose edge zigzags by 0.05 mm every few of its `n`
/// vertices, on the offsetter's 0.001 mm grid so that no truncation blurs it.
Geometry rippled_disc(double r, int n) {
    CoordList ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n, radius = r + 0.05 * std::sin(i * 0.7);
        ring.push_back({std::nearbyint(radius * std::cos(a) * 1000) / 1000, std::nearbyint(radius * std::sin(a) * 1000) / 1000});
    }
    ring.push_back(ring.front());
    return Geometry::polygon(ring);
}

/// The offsetter's plain result for the same ring, without any bridging.
Geometry plain_offset(const Geometry& polygon, double distance) {
    Path path;
    const CoordList ring = polygon.exterior();
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
        path.push_back({static_cast<ClipperLib::cInt>(std::nearbyint(ring[i].x * 1000)),
                        static_cast<ClipperLib::cInt>(std::nearbyint(ring[i].y * 1000))});
    if (!ClipperLib::Orientation(path)) ClipperLib::ReversePath(path);
    ClipperLib::ClipperOffset offsetter;
    offsetter.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    offsetter.Execute(solution, distance * 1000);
    EXPECT_EQ(solution.size(), 1u);
    return as_polygon(solution.front(), 1000.0);
}

TEST(DenseRingOffset, MovesAwayFromTheShapeByAtMostHalfAMicrometreMore) {
    // 20,000 vertices 0.006 mm apart: the zigzag's notches are bridged before
    // the offset. The result holds the plain offset and lies within 0.0005 mm of
    // it, give or take what each offset loses to the offsetter's grid (points
    // rounded to 0.001 mm: 0.0007 mm) and to its arcs' chords (0.00025 mm).
    constexpr double GRID = 0.0007, ARC = 0.00025;
    const Geometry disc = rippled_disc(20.0, 20000);
    ASSERT_GE(disc.exterior().size(), DENSE_RING_VERTICES);
    const PreparedGeometry drawn(disc.boundary());
    for (double distance : {1.5, -1.5}) {
        SCOPED_TRACE(distance);
        const std::optional<Geometry> bridged = offset_polygon(disc, distance);
        ASSERT_TRUE(bridged);
        ASSERT_EQ(bridged->type(), GeometryType::Polygon);
        const Geometry plain = plain_offset(disc, distance);
        // Fewer points: the bridging did take place.
        EXPECT_LT(bridged->exterior().size(), plain.exterior().size() * 3 / 4);
        // On the far side of the plain offset from the shape, and no nearer the
        // shape than the plain offset comes.
        const Geometry& bigger = distance > 0 ? *bridged : plain;
        const Geometry& smaller = distance > 0 ? plain : *bridged;
        EXPECT_TRUE(bigger.buffer(2 * GRID + ARC).covers(smaller));
        const PreparedGeometry bridged_line(bridged->boundary()), plain_line(plain.boundary());
        double farthest = 0, nearest = 1e9, apart = 0;
        for (const Coord& c : bridged->exterior()) {
            const Geometry p = Geometry::point(c.x, c.y);
            const double d = drawn.distance(p);
            farthest = std::max(farthest, d), nearest = std::min(nearest, d);
            apart = std::max(apart, plain_line.distance(p));
        }
        double plain_nearest = 1e9;
        for (const Coord& c : plain.exterior()) {
            const Geometry p = Geometry::point(c.x, c.y);
            apart = std::max(apart, bridged_line.distance(p));
            plain_nearest = std::min(plain_nearest, drawn.distance(p));
        }
        EXPECT_LE(apart, 0.0005 + 2 * GRID + ARC);
        EXPECT_LE(farthest, 1.5 + 0.0005 + GRID);
        EXPECT_GE(nearest, plain_nearest - GRID);
    }
}

}  // namespace
}  // namespace ormavex
