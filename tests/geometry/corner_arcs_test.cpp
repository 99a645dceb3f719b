#include "geometry/corner_arcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace ormavex;

namespace {

double seg_dist(Coord p, Coord a, Coord b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

/// A cutter centre coming along y = -1, round the corner (0, 0) at radius 1 in
/// `steps` chords, and leaving along x = -1 (a square corner of kept material).
CoordList round_a_corner(int steps) {
    CoordList path{{5, -1}};
    for (int i = 0; i <= steps; ++i) {
        const double a = -std::numbers::pi / 2 - i * (std::numbers::pi / 2) / steps;
        path.push_back({std::cos(a), std::sin(a)});
    }
    path.push_back({-1, 5});
    return path;
}

}  // namespace

TEST(CornerArcs, ArcRoundACornerIsRedrawnOutsideItWithFewerPoints) {
    const CoordList path = round_a_corner(24);
    const CornerIndex corners({{0, 0}, {10, 10}}, 1.0);
    const CoordList out = circumscribe_corner_arcs(path, corners, 1.0, 1e-9, nullptr);
    // Three chords of 30 degrees between the arc's two ends.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out.front(), path.front());
    EXPECT_EQ(out[1], path[1]);
    EXPECT_EQ(out[out.size() - 2], path[path.size() - 2]);
    EXPECT_EQ(out.back(), path.back());
    // Never nearer the corner than the radius, never farther from the arc than 3.6 % of it.
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GE(seg_dist({0, 0}, out[i - 1], out[i]), 1.0 - 1e-12) << i;
    for (std::size_t i = 1; i + 1 < out.size(); ++i)
        EXPECT_LE(std::hypot(out[i].x, out[i].y), 1.0 / std::cos(std::numbers::pi / 12) + 1e-12) << i;
}

TEST(CornerArcs, OtherStretchesStayAsTheyAre) {
    const CoordList path = round_a_corner(24);
    // No corner at the arc's centre, another radius, or a refused point: nothing changes.
    EXPECT_EQ(circumscribe_corner_arcs(path, CornerIndex({{0.5, 0}}, 1.0), 1.0, 1e-9, nullptr), path);
    EXPECT_EQ(circumscribe_corner_arcs(path, CornerIndex({{0, 0}}, 1.0), 1.2, 1e-9, nullptr), path);
    EXPECT_EQ(circumscribe_corner_arcs(path, CornerIndex({{0, 0}}, 1.0), 1.0, 1e-9, [](Coord) { return false; }), path);
    // An arc already as coarse as the redrawn one would be keeps its points.
    const CoordList coarse = round_a_corner(3);
    EXPECT_EQ(circumscribe_corner_arcs(coarse, CornerIndex({{0, 0}}, 1.0), 1.0, 1e-9, nullptr), coarse);
}

TEST(CornerArcs, AlongAWallRoundAnIslandTheNewPathStaysOutside) {
    // Clockwise round a disc of radius 3 (the wall on the right), 0.1 mm apart.
    CoordList ring;
    const int n = 188;
    for (int i = 0; i <= n; ++i) {
        const double a = -2 * std::numbers::pi * (i % n) / n;
        ring.push_back({3 * std::cos(a), 3 * std::sin(a)});
    }
    const CoordList out = thin_along_wall(ring, 0.002, 0.01, nullptr);
    EXPECT_LT(out.size(), ring.size() / 2);
    EXPECT_EQ(out.front(), ring.front());
    EXPECT_EQ(out.back(), ring.back());
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_GE(seg_dist({0, 0}, out[i - 1], out[i]), 3.0 - 0.002) << i;
        EXPECT_LE(std::hypot(out[i].x, out[i].y), 3.0 + 0.01 + 1e-9) << i;
    }
}

namespace {

TEST(CornerIndex, CrowdedCellsFindTheSameCornerAsAScanInOrder) {
    // A zigzag outline of 40,000 corners 0.001 mm apart puts thousands in one
    // cell; each search still returns the first corner at the distance in the
    // order of the cells, then of the corners as given.
    const double cell = 1.5, radius = 1.5, match = 0.0015;
    CoordList corners;
    for (int i = 0; i < 40000; ++i) {
        const double a = 2 * std::numbers::pi * i / 40000;
        const double r = 6.0 + 0.05 * std::sin(i * 0.7);
        corners.push_back({r * std::cos(a), r * std::sin(a)});
    }
    const CornerIndex index(corners, cell);
    auto scan = [&](Coord p) -> const Coord* {
        const long long reach = static_cast<long long>(std::ceil((radius + match) / cell));
        const long long pi = static_cast<long long>(std::floor(p.x / cell)), pj = static_cast<long long>(std::floor(p.y / cell));
        for (long long i = pi - reach; i <= pi + reach; ++i)
            for (long long j = pj - reach; j <= pj + reach; ++j)
                for (const Coord& c : corners)
                    if (std::floor(c.x / cell) == i && std::floor(c.y / cell) == j &&
                        std::fabs(std::hypot(p.x - c.x, p.y - c.y) - radius) <= match)
                        return &c;
        return nullptr;
    };
    int found = 0;
    for (int k = 0; k < 300; ++k) {
        // Points on a circle 1.5 mm out, and some off it where nothing matches.
        const double a = 2 * std::numbers::pi * k / 300, r = (k % 5 == 0 ? 8.0 : 7.55) + 0.0001 * (k % 7);
        const Coord p{r * std::cos(a), r * std::sin(a)};
        const Coord* want = scan(p);
        const Coord* got = index.at_distance(p, radius, match);
        ASSERT_EQ(got == nullptr, want == nullptr) << k;
        if (!want) continue;
        ++found;
        EXPECT_EQ(got->x, want->x) << k;
        EXPECT_EQ(got->y, want->y) << k;
    }
    EXPECT_GT(found, 100);
}

TEST(CornerIndex, CornersAtTheEdgeOfTheMatchAreTakenExactlyAsTheDistanceSays) {
    // Corners a few units in the last place either side of radius - match and
    // radius + match, along an axis and along diagonals, each alone in its
    // index and once in a crowded cell: found exactly when the measured
    // distance lies within `match` of `radius`.
    struct Case {
        double radius, match;
    };
    const Case cases[] = {{0.5, 0.001}, {1.0, 0.0015}, {0.05, 0.05}, {0.01, 0.02}, {3.0, 1e-6}};
    const double directions[] = {0.0, std::numbers::pi / 4, 1.0, 2.5, -2.0};
    const Coord p{12.345, -6.789};
    int tried = 0, matched = 0;
    for (const Case& c : cases) {
        for (const double edge : {c.radius - c.match, c.radius + c.match}) {
            if (!(edge > 0)) continue;
            for (const double a : directions) {
                double d = edge;
                for (int k = 0; k < 4; ++k) d = std::nextafter(d, 0.0);
                for (int k = 0; k < 9; ++k, d = std::nextafter(d, 10.0)) {
                    const Coord corner{p.x + d * std::cos(a), p.y + d * std::sin(a)};
                    const bool want = std::fabs(std::hypot(p.x - corner.x, p.y - corner.y) - c.radius) <= c.match;
                    // Others just beyond the corner, none at a matching distance.
                    CoordList crowd;
                    for (int i = 0; i < 100; ++i) {
                        const double beyond = d + 2 * c.match + 1e-4 + i * 1e-7;
                        crowd.push_back({p.x + beyond * std::cos(a), p.y + beyond * std::sin(a)});
                    }
                    crowd.push_back(corner);
                    for (const CoordList& corners : {CoordList{corner}, crowd}) {
                        const CornerIndex index(corners, c.radius);
                        const Coord* got = index.at_distance(p, c.radius, c.match);
                        EXPECT_EQ(got != nullptr, want) << c.radius << " " << c.match << " " << d << " " << a;
                        if (got) {
                            EXPECT_EQ(got->x, corner.x);
                            EXPECT_EQ(got->y, corner.y);
                        }
                    }
                    ++tried;
                    if (want) ++matched;
                }
            }
        }
    }
    // Both sides of every edge are tried.
    EXPECT_GT(matched, tried / 4);
    EXPECT_LT(matched, tried * 3 / 4);
}

}  // namespace
