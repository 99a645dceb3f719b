// Hole merging: small drawing elements cut out of the larger shapes that hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>

#include "commands/toolpath/toolpath.h"

using namespace ormavex;

namespace {

Geometry square(double x, double y, double side) { return Geometry::box(x, y, x + side, y + side); }

Geometry circle(double cx, double cy, double area) {
    return Geometry::point(cx, cy).buffer(std::sqrt(area / M_PI));
}

}  // namespace

TEST(HoleMerging, AtMostOneShapeComesBackUnchanged) {
    std::vector<Geometry> none;
    EXPECT_TRUE(merge_holes_into_main_geometries(none).empty());
    std::vector<Geometry> one = {square(0, 0, 1)};
    EXPECT_EQ(merge_holes_into_main_geometries(one), (std::vector<std::size_t>{0}));
}

TEST(HoleMerging, NoSmallShapeKeepsTheInputOrder) {
    std::vector<Geometry> g = {square(0, 0, 10), square(50, 0, 20), square(100, 0, 10)};
    EXPECT_EQ(merge_holes_into_main_geometries(g), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_DOUBLE_EQ(g[0].area(), 100.0);  // exactly at the threshold: a main shape
}

TEST(HoleMerging, OnlySmallShapesComeBackByDescendingArea) {
    std::vector<Geometry> g = {square(0, 0, 2), square(50, 0, 5), square(100, 0, 3), square(200, 0, 5)};
    EXPECT_EQ(merge_holes_into_main_geometries(g), (std::vector<std::size_t>{1, 3, 2, 0}));
}

TEST(HoleMerging, CircleInsideSquareBecomesItsHole) {
    std::vector<Geometry> g = {circle(10, 10, 20), square(0, 0, 20)};
    const auto order = merge_holes_into_main_geometries(g);
    ASSERT_EQ(order, (std::vector<std::size_t>{1}));
    EXPECT_EQ(g[1].type(), GeometryType::Polygon);
    EXPECT_EQ(g[1].num_interiors(), 1);
    EXPECT_NEAR(g[1].area(), 400.0 - circle(10, 10, 20).area(), 1e-9);
}

TEST(HoleMerging, FarAwaySmallShapeStaysButListFollowsArea) {
    std::vector<Geometry> g = {square(500, 500, std::sqrt(50.0)), square(0, 0, std::sqrt(150.0))};
    EXPECT_EQ(merge_holes_into_main_geometries(g), (std::vector<std::size_t>{1, 0}));
    EXPECT_NEAR(g[1].area(), 150.0, 1e-9);
}

TEST(HoleMerging, HoleGoesToTheLargestShapeThatHoldsIt) {
    // A 50 mm square inside a 100 mm square, a 2 mm square inside both.
    std::vector<Geometry> g = {square(40, 40, 2), square(20, 20, 50), square(0, 0, 100)};
    const auto order = merge_holes_into_main_geometries(g);
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 1}));
    EXPECT_NEAR(g[2].area(), 10000.0 - 4.0, 1e-9);
    EXPECT_NEAR(g[1].area(), 2500.0, 1e-9);
}

TEST(HoleMerging, IslandInsideMergedHoleStaysItsOwnEntity) {
    // 60 mm² hole in a 400 mm² square, 10 mm² island inside the hole.
    const double hole_side = std::sqrt(60.0);
    const double island_side = std::sqrt(10.0);
    std::vector<Geometry> g = {square(10 - island_side / 2, 10 - island_side / 2, island_side),
                               square(10 - hole_side / 2, 10 - hole_side / 2, hole_side), square(0, 0, 20)};
    const auto order = merge_holes_into_main_geometries(g);
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 0}));
    EXPECT_NEAR(g[2].area(), 340.0, 1e-9);
}

TEST(HoleMerging, OverlapRulesForShapesHalfOutside) {
    // Small shape straddling the edge of a shape more than a hundred times larger: cut as a notch.
    // Its centroid lies on the big shape's edge, so only the area rule takes it.
    std::vector<Geometry> big = {square(95.5, 40, 9), square(0, 0, 100)};
    EXPECT_EQ(merge_holes_into_main_geometries(big), (std::vector<std::size_t>{1}));
    EXPECT_NEAR(big[1].area(), 10000.0 - 40.5, 1e-9);

    // Same small shape against a shape less than a hundred times its size, centroid outside: stays.
    std::vector<Geometry> smaller = {square(19, 0, 8), square(0, 0, 20)};  // 64 vs 400, centroid x = 23
    EXPECT_EQ(merge_holes_into_main_geometries(smaller), (std::vector<std::size_t>{1, 0}));
    EXPECT_NEAR(smaller[1].area(), 400.0, 1e-9);

    // Centroid inside the larger shape: cut out as well.
    std::vector<Geometry> centroid_inside = {square(14, 0, 8), square(0, 0, 20)};  // centroid x = 18
    EXPECT_EQ(merge_holes_into_main_geometries(centroid_inside), (std::vector<std::size_t>{1}));
    EXPECT_NEAR(centroid_inside[1].area(), 400.0 - 48.0, 1e-9);
}

TEST(HoleMerging, LineInsideShapeStaysItsOwnEntity) {
    // An engraving line inside a panel is no hole: it keeps its own cut.
    std::vector<Geometry> g = {square(0, 0, 20), Geometry::line_string({{5, 5}, {15, 15}})};
    EXPECT_EQ(merge_holes_into_main_geometries(g), (std::vector<std::size_t>{0, 1}));
    EXPECT_NEAR(g[0].area(), 400.0, 1e-9);
    std::vector<Geometry> multi = {Geometry::from_wkt("MULTILINESTRING ((5 5, 15 5), (5 10, 15 10))"), square(0, 0, 20)};
    EXPECT_EQ(merge_holes_into_main_geometries(multi), (std::vector<std::size_t>{1, 0}));
    EXPECT_NEAR(multi[1].area(), 400.0, 1e-9);
}

TEST(HoleMerging, APairingTheCallerRefusesIsNotMerged) {
    // Two small shapes inside a square: the caller accepts only the second as its hole.
    std::vector<Geometry> g = {square(0, 0, 20), square(2, 2, 5), square(12, 12, 4)};
    auto only_last = [](std::size_t hole, std::size_t main) { return hole == 2 && main == 0; };
    EXPECT_EQ(merge_holes_into_main_geometries(g, 100.0, only_last), (std::vector<std::size_t>{0, 1}));
    EXPECT_NEAR(g[0].area(), 400.0 - 16.0, 1e-9);
    EXPECT_NEAR(g[1].area(), 25.0, 1e-9);
}

TEST(HoleMerging, HoleTouchingTheOutlineFromInsideIsMerged) {
    std::vector<Geometry> g = {square(0, 0, 20), square(0, 5, 5)};
    EXPECT_EQ(merge_holes_into_main_geometries(g), (std::vector<std::size_t>{0}));
    EXPECT_NEAR(g[0].area(), 375.0, 1e-9);
    EXPECT_TRUE(g[0].is_valid());
}

TEST(HoleMerging, MultiPolygonMainUsesItsLargestPartForTheCentroidTest) {
    // The small shape overlaps the big part's edge with its centroid inside; the
    // main multi-polygon is under a hundred times its area.
    Geometry main_shape = Geometry::multi_polygon({square(0, 0, 20), square(100, 100, 1)});
    std::vector<Geometry> g = {square(16, 5, 6), main_shape};  // centroid x = 19 inside the 20 mm square
    EXPECT_EQ(merge_holes_into_main_geometries(g), (std::vector<std::size_t>{1}));
    EXPECT_NEAR(g[1].area(), 401.0 - 24.0, 1e-9);
}

namespace {

/// A drawing-like set of shapes: overlapping main shapes (a grid of squares, a
/// ring, a shape of two parts, a thin strip whose ends small shapes cut off) and
/// hundreds of small shapes among them, many nested two or three deep, many in
/// the overlaps of two to four main shapes, some straddling their edges, a few
/// lines, and areas that tie.
std::vector<Geometry> crowded_drawing() {
    std::vector<Geometry> g;
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 10; ++col) {
            const int k = row * 10 + col;
            g.push_back(square(col * 24.0, row * 24.0, 28.0 + 3.0 * ((k * 5) % 4)));
        }
    g.push_back(Geometry::polygon({{100, 60}, {160, 60}, {160, 120}, {100, 120}},
                                  {{{110, 70}, {150, 70}, {150, 110}, {110, 110}}}));
    g.push_back(Geometry::multi_polygon({square(-20, 100, 30), square(-20, 135, 8)}));
    g.push_back(Geometry::box(0, -3, 250, -2.6));

    std::uint32_t state = 12345;
    auto unit = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    auto centred_square = [](double cx, double cy, double area) {
        const double half = std::sqrt(area) / 2;
        return Geometry::box(cx - half, cy - half, cx + half, cy + half);
    };
    for (int i = 0; i < 360; ++i) {
        const double x = -10 + 270 * unit();
        const double y = -10 + 220 * unit();
        const double area = std::round(4 + 90 * unit());  // whole numbers: ties among the squares
        switch (i % 6) {
            case 0: g.push_back(centred_square(x, y, area)); break;
            case 1: g.push_back(circle(x, y, area)); break;
            case 2:  // a hole inside a hole
                g.push_back(centred_square(x, y, 40 + area / 2));
                g.push_back(circle(x, y, 3 + area / 10));
                break;
            case 3:  // a hole inside a hole inside a hole
                g.push_back(centred_square(x, y, 80));
                g.push_back(centred_square(x, y, 30));
                g.push_back(centred_square(x, y, 5));
                break;
            case 4: g.push_back(centred_square(x, y, 2 + area / 4)); break;
            case 5:
                if (i % 30 == 5) g.push_back(Geometry::line_string({{x, y}, {x + 8, y + 3}}));
                else g.push_back(centred_square(x, y, area));
                break;
        }
    }
    // Small shapes over the strip's ends: each cut shortens the strip's box,
    // which the shapes after it are tested against.
    for (double end : {0.0, 250.0}) {
        g.push_back(centred_square(end, -2.8, 1.0));
        g.push_back(centred_square(end + (end == 0.0 ? 0.45 : -0.45), -2.8, 0.5));
        g.push_back(centred_square(end + (end == 0.0 ? 0.6 : -0.6), -2.8, 0.04));
    }
    return g;
}

/// The walk done plainly, one hole after the other: the result the merging
/// must give however its work is split.
std::vector<std::size_t> merge_one_by_one(std::vector<Geometry>& g, double threshold,
                                          const std::function<bool(std::size_t, std::size_t)>& may_hold) {
    std::vector<std::size_t> by_area(g.size());
    std::iota(by_area.begin(), by_area.end(), std::size_t{0});
    std::stable_sort(by_area.begin(), by_area.end(),
                     [&](std::size_t a, std::size_t b) { return g[a].area() > g[b].area(); });
    std::vector<std::size_t> mains, holes, kept;
    for (std::size_t k : by_area) (g[k].area() < threshold ? holes : mains).push_back(k);
    for (std::size_t h : holes) {
        const Geometry& hole = g[h];
        bool merged = false;
        if (hole.type() != GeometryType::LineString && hole.type() != GeometryType::MultiLineString) {
            for (std::size_t m : mains) {
                if (!hole.bounds().meets(g[m].bounds())) continue;
                if (may_hold && !may_hold(h, m)) continue;
                Geometry largest = g[m];
                if (g[m].type() == GeometryType::MultiPolygon) {
                    for (const Geometry& part : g[m].parts())
                        if (largest.type() == GeometryType::MultiPolygon || part.area() > largest.area()) largest = part;
                }
                const bool inside = g[m].contains(hole) || g[m].covers(hole) || largest.contains(hole.centroid()) ||
                                    (g[m].intersects(hole) && hole.area() < 0.01 * g[m].area());
                if (!inside) continue;
                Geometry cut = g[m].difference(hole);
                if (cut.is_valid() && !cut.is_empty()) {
                    g[m] = std::move(cut);
                    merged = true;
                    break;
                }
            }
        }
        if (!merged) kept.push_back(h);
    }
    mains.insert(mains.end(), kept.begin(), kept.end());
    return mains;
}

}  // namespace

TEST(HoleMerging, CrowdedDrawingGivesTheResultOfTheWalkOneByOne) {
    struct Case {
        const char* name;
        std::function<bool(std::size_t, std::size_t)> may_hold;
    };
    const std::vector<Case> cases = {
        {"every pairing", {}},
        {"the caller refuses some pairings", [](std::size_t hole, std::size_t main) { return (hole + main) % 3 != 0; }},
        {"the caller refuses the first main shapes", [](std::size_t, std::size_t main) { return main >= 4; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Geometry> drawing = crowded_drawing();
        std::vector<Geometry> expected = drawing;
        const std::vector<std::size_t> expected_order = merge_one_by_one(expected, 100.0, c.may_hold);
        // The case is worth its name: many holes are merged, many stay.
        const std::size_t merged = drawing.size() - expected_order.size();
        EXPECT_GT(merged, 100u);
        EXPECT_GT(expected_order.size(), 100u);

        for (int run = 0; run < 3; ++run) {
            std::vector<Geometry> g = drawing;
            ASSERT_EQ(merge_holes_into_main_geometries(g, 100.0, c.may_hold), expected_order);
            for (std::size_t k = 0; k < g.size(); ++k)
                ASSERT_TRUE(g[k].equals_exact(expected[k], 0.0)) << "shape " << k << ": " << g[k] << " instead of " << expected[k];
        }
    }
}
