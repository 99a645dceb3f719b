// Hole merging: small drawing elements cut out of the larger shapes that hold them.
#include <gtest/gtest.h>

#include <cmath>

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
