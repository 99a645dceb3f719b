// Links between finishing runs checked against the model's triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/mesh_builders.h"
#include "toolpaths/relief/relief_links.h"

using namespace ormavex;

namespace {

BallNoseMill ball_of(double diameter) {
    BallNoseMill b;
    b.diameter = diameter;
    return b;
}

/// Distance from p to the box lo..hi (0 inside).
double box_distance(const Vec3& p, const Vec3& lo, const Vec3& hi) {
    const double dx = std::max({lo.x - p.x, 0.0, p.x - hi.x});
    const double dy = std::max({lo.y - p.y, 0.0, p.y - hi.y});
    const double dz = std::max({lo.z - p.z, 0.0, p.z - hi.z});
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

/// The least distance from the ball's centre to the boxes along the moves
/// from `from` through `via` to `to` (program z + `top` is the mesh z).
double least_clearance(const Point3& from, const PathPoints& via, const Point3& to, double r, double top,
                       const std::vector<std::pair<Vec3, Vec3>>& boxes) {
    std::vector<Point3> way{from};
    way.insert(way.end(), via.begin(), via.end());
    way.push_back(to);
    double least = 1e9;
    for (std::size_t k = 0; k + 1 < way.size(); ++k) {
        for (int s = 0; s <= 200; ++s) {
            const double t = s / 200.0;
            const Vec3 c{way[k].x + (way[k + 1].x - way[k].x) * t, way[k].y + (way[k + 1].y - way[k].y) * t,
                         way[k].z + (way[k + 1].z - way[k].z) * t + top + r};
            for (const auto& [lo, hi] : boxes) least = std::min(least, box_distance(c, lo, hi));
        }
    }
    return least;
}

}  // namespace

TEST(ReliefLinkGuard, StraightWhereTheCutterClearsAndOverWhatStandsInItsWay) {
    // A 2 mm plate over (0, 0)..(30, 20) with a 3 mm high bar across it at
    // y 8..10; the model's top (z 5) is program z 0.
    const std::vector<std::pair<Vec3, Vec3>> boxes = {{{0, 0, 0}, {30, 20, 2}}, {{0, 8, 2}, {30, 10, 5}}};
    std::vector<mesh_test::Triangle> tris;
    for (const auto& [lo, hi] : boxes) mesh_test::add_box(tris, lo, hi);
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    const double r = 1.5, top = 5.0;
    const ReliefLinkGuard guard(mesh, ball_of(2 * r), top);
    const double plate = 2.0 - top;

    struct Case {
        const char* name;
        Point3 from, to;
        bool straight;
    };
    const Case cases[] = {
        {"between two rows on the plate", {30, 2, plate}, {30, 2.5, plate}, true},
        {"down the plate's edge", {30, 0, plate}, {29, 0, plate}, true},
        // The second end is the ball resting on the bar's edge, 0.5 mm off its wall.
        {"up to the bar's edge", {30, 6, plate}, {30, 7.5, std::sqrt(2.0) - 1.5}, false},
        {"diagonally across the bar", {30, 6, plate}, {0, 12, plate}, false},
        {"along the bar's top", {0, 9, 0.0}, {30, 9, 0.0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PathPoints via = guard.link(c.from, c.to);
        EXPECT_EQ(via.empty(), c.straight);
        // Whatever the link became, the ball stays out of the model.
        EXPECT_GE(least_clearance(c.from, via, c.to, r, top, boxes), r - 1e-9);
        for (const auto& p : via) EXPECT_LE(p.z, 0.0 + 1e-12) << "no higher than the bar's top";
    }
    // Across the bar the link climbs where it reaches the bar and comes back
    // down once past it, instead of crossing the whole way at the bar's top.
    const PathPoints across = guard.link({30, 6, plate}, {0, 12, plate});
    ASSERT_GE(across.size(), 4u);
    double highest = -1e9;
    for (const auto& p : across) highest = std::max(highest, p.z);
    EXPECT_NEAR(highest, 0.0, 1e-12);
    EXPECT_NEAR(across.front().z, plate, 1e-12);
    EXPECT_LT(across.front().x, 30.0);
    EXPECT_NEAR(across.back().z, plate, 1e-12);
    EXPECT_GT(across.back().x, 0.0);
}

TEST(ReliefLinkGuard, VBitLinksRiseAboveEverythingWithinTheirReach) {
    std::vector<mesh_test::Triangle> tris;
    mesh_test::add_box(tris, {0, 0, 0}, {20, 20, 2});
    mesh_test::add_box(tris, {9, 9, 2}, {11, 11, 2.5});
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    VBit bit;
    bit.tip_diameter = 0.1;
    bit.max_diameter = 2.0;
    const ReliefLinkGuard guard(mesh, bit, 2.5);
    EXPECT_TRUE(guard.link({2, 2, -0.5}, {2, 3, -0.5}).empty());
    const PathPoints over = guard.link({8.5, 5, -0.5}, {8.5, 15, -0.5});
    ASSERT_FALSE(over.empty());
    double highest = -1e9;
    for (const auto& p : over) highest = std::max(highest, p.z);
    EXPECT_NEAR(highest, 0.0, 1e-12);
    EXPECT_EQ(guard.lifted_links(), 1u);
}

TEST(ReliefLinkGuard, BallRestsOnTheTrueFacetsEdgesAndCorners) {
    // Each model with the ball's centre above (x, y): the tip height at which a
    // 2 mm ball first touches it, worked out by hand.
    struct Case {
        std::string name;
        std::vector<mesh_test::Triangle> tris;
        double x, y, floor, rest;
    };
    const double slope = 0.5;
    std::vector<mesh_test::Triangle> block;
    mesh_test::add_box(block, {0, 0, 0}, {4, 4, 3});
    const Vec3 point{5, 5, 3}, a{4.9, 4.9, 0}, b{5.1, 4.9, 0}, c{5, 5.1, 0};
    const std::vector<mesh_test::Triangle> needle = {{point, a, b}, {point, b, c}, {point, c, a}};
    const Case cases[] = {
        {"level facet", {mesh_test::Triangle{Vec3{0, 0, 2}, Vec3{10, 0, 2}, Vec3{0, 10, 2}}}, 2, 2, -1e9, 2.0},
        // On z = x / 2 the centre stands sqrt(1 + slope^2) above the plane.
        {"sloping facet", {mesh_test::Triangle{Vec3{0, 0, 0}, Vec3{10, 0, 5}, Vec3{0, 10, 0}}}, 3, 3, -1e9,
         slope * 3 + std::sqrt(1 + slope * slope) - 1},
        // Half a millimetre outside the block's top edge.
        {"block edge", block, 4.5, 2, -1e9, 3 + std::sqrt(0.75) - 1},
        // Beside the corner: 0.3 mm off in x and 0.4 mm in y.
        {"block corner", block, 4.3, 4.4, -1e9, 3 + std::sqrt(0.75) - 1},
        // A needle whose point is met 0.6 mm from the axis.
        {"needle point", needle, 5.6, 5, -1e9, 3 + std::sqrt(1 - 0.36) - 1},
        {"out of reach", block, 5.5, 2, -7, -7},
        {"floor above the model", block, 4.5, 2, 3.5, 3.5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const TriangleMesh mesh = TriangleMesh::from_triangles(k.tris);
        const ReliefLinkGuard guard(mesh, ball_of(2.0), 0.0);
        EXPECT_NEAR(guard.rest_height(k.x, k.y, k.floor), k.rest, 1e-9);
    }
}

TEST(ReliefLinkGuard, VBitRestsOnTheTrueFacetsEdgesAndCornersWithItsConeAndTipFlat) {
    // Each model with the bit's axis through (x, y): the tip height at which a
    // V-bit with a 0.1 mm tip flat and a 2 mm cutting diameter first touches
    // it, worked out by hand (the cone rises (d - 0.05) / tan(half angle) at
    // distance d from the axis).
    struct Case {
        std::string name;
        std::vector<mesh_test::Triangle> tris;
        double angle, x, y, floor, rest;
    };
    std::vector<mesh_test::Triangle> block;
    mesh_test::add_box(block, {0, 0, 0}, {4, 4, 3});
    const Vec3 point{5, 5, 3}, a{4.9, 4.9, 0}, b{5.1, 4.9, 0}, c{5, 5.1, 0};
    const std::vector<mesh_test::Triangle> needle = {{point, a, b}, {point, b, c}, {point, c, a}};
    // An upright fin whose top edge climbs 0.5 mm per mm along X.
    const std::vector<mesh_test::Triangle> fin = {{Vec3{0, 0, 0}, Vec3{10, 0, 5}, Vec3{10, 0, 0}}};
    const double tan30 = std::tan(M_PI / 6.0);
    const Case cases[] = {
        {"level facet", block, 90, 2, 2, -1e9, 3.0},
        // z = x / 2 is less steep than the 45 degree flank: it meets the rim of
        // the tip flat on its rising side.
        {"gentle facet", {mesh_test::Triangle{Vec3{0, 0, 0}, Vec3{10, 0, 5}, Vec3{0, 10, 0}}}, 90, 3, 3, -1e9,
         0.5 * 3.05},
        // z = 2x is steeper than the flank: it meets the cone's rim, 1 mm out,
        // kept 0.002 mm further off (a rounded program position may lie that
        // much closer).
        {"steep facet", {mesh_test::Triangle{Vec3{0, 0, 0}, Vec3{10, 0, 20}, Vec3{0, 10, 0}}}, 90, 3, 3, -1e9,
         2.0 * 4.002 - 0.952},
        {"block edge, 90 degrees", block, 90, 4.5, 2, -1e9, 3 - 0.45},
        {"block edge, 60 degrees", block, 60, 4.5, 2, -1e9, 3 - 0.45 / tan30},
        {"block corner", block, 90, 4.3, 4.4, -1e9, 3 - 0.45},
        {"needle point", needle, 90, 5.6, 5, -1e9, 3 - 0.55},
        // Along the fin's edge the height less the cone's rise is highest where
        // the edge climbs as fast as the cone's surface does: 0.5 = (s - 5) / d
        // with d = hypot(0.5, s - 5).
        {"climbing edge", fin, 90, 5, 0.5, -1e9, 0.5 * (5 + 0.5 / std::sqrt(3.0)) - (1 / std::sqrt(3.0) - 0.05)},
        {"out of reach", block, 90, 5.5, 2, -7, -7},
        {"floor above the model", block, 90, 4.5, 2, 3.5, 3.5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const TriangleMesh mesh = TriangleMesh::from_triangles(k.tris);
        VBit bit;
        bit.angle = Number::real(k.angle);
        bit.tip_diameter = 0.1;
        bit.max_diameter = 2.0;
        EXPECT_NEAR(ReliefLinkGuard(mesh, bit, 0.0).rest_height(k.x, k.y, k.floor), k.rest, 1e-9);
    }
}
