#include "geometry/operations.h"

#include <gtest/gtest.h>

#include <cmath>

#include "utils/errors.h"

namespace ormavex {
namespace {

Geometry square(double x0, double y0, double size) { return Geometry::box(x0, y0, x0 + size, y0 + size); }

/// Vertices of a round corner of Clipper's offsetter at the default arc
/// tolerance of 0.25 units: the steps of a quarter turn plus the closing point.
int round_corner_vertices(double delta_units) {
    const double steps_per_turn = M_PI / std::acos(1.0 - 0.25 / delta_units);
    return static_cast<int>(std::nearbyint(steps_per_turn / 4.0)) + 1;
}

TEST(OffsetPolygon, SquareOutwardGetsRoundCornersInwardStaysSquare) {
    Geometry sq = square(0, 0, 10);
    auto grown = offset_polygon(sq, 1.0);
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->type(), GeometryType::Polygon);
    EXPECT_EQ(round_corner_vertices(1000), 36);
    EXPECT_EQ(static_cast<int>(grown->exterior().size()) - 1, 4 * 36);
    EXPECT_EQ(grown->bounds(), (Bounds{-1, -1, 11, 11}));
    EXPECT_NEAR(grown->area(), 140.0 + M_PI, 0.01);

    auto shrunk = offset_polygon(sq, -1.0);
    ASSERT_TRUE(shrunk);
    ASSERT_EQ(shrunk->type(), GeometryType::Polygon);
    EXPECT_EQ(shrunk->exterior().size(), 5u);
    EXPECT_EQ(shrunk->bounds(), (Bounds{1, 1, 9, 9}));
    EXPECT_DOUBLE_EQ(shrunk->area(), 64.0);
}

TEST(OffsetPolygon, InwardOffsetThatRemovesEverythingHasNoValue) {
    EXPECT_FALSE(offset_polygon(square(0, 0, 10), -6.0));
    EXPECT_FALSE(offset_polygon(square(0, 0, 10), -5.0));
}

TEST(OffsetPolygon, HoleContourComesBackAsItsOwnSolidPolygon) {
    // GEOS overlay order: shell clockwise, hole counter-clockwise.
    Geometry holed = Geometry::polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{{3, 3}, {7, 3}, {7, 7}, {3, 7}}});
    auto result = offset_polygon(holed, 1.0);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->type(), GeometryType::MultiPolygon);
    ASSERT_EQ(result->num_geometries(), 2);
    double areas[2];
    std::size_t vertices[2];
    for (int i = 0; i < 2; ++i) {
        Geometry part = result->geometry_n(i);
        EXPECT_EQ(part.num_interiors(), 0);
        areas[i] = part.area();
        vertices[i] = part.exterior().size() - 1;
    }
    // Round corners on the outline; the hole's corners shrink to plain corners.
    EXPECT_EQ(std::max(vertices[0], vertices[1]), 4u * 36);
    EXPECT_EQ(std::min(vertices[0], vertices[1]), 4u);
    // The grown outline and the hole shrunk to a 2 mm square, in either order.
    const double outline = std::max(areas[0], areas[1]);
    const double hole = std::min(areas[0], areas[1]);
    EXPECT_NEAR(outline, 140.0 + M_PI, 0.01);
    EXPECT_DOUBLE_EQ(hole, 4.0);

    auto closed = offset_polygon(holed, 2.5);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->type(), GeometryType::Polygon);
    EXPECT_EQ(closed->num_interiors(), 0);
}

TEST(OffsetPolygon, CoordinatesAreTruncatedTowardZero) {
    // 1.2349 -> 1234 and -1.2349 -> -1234 thousandths before the offset; a zero
    // offset shows the converted vertices.
    Geometry p = Geometry::polygon({{-1.2349, -1.2349}, {1.2349, -1.2349}, {1.2349, 1.2349}, {-1.2349, 1.2349}});
    auto result = offset_polygon(p, 0.0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bounds(), (Bounds{-1.234, -1.234, 1.234, 1.234}));
}

TEST(OffsetPolygon, NonPolygonalOrEmptyInputHasNoValue) {
    struct Case {
        const char* name;
        Geometry value;
    };
    std::vector<Case> cases;
    cases.push_back({"line", Geometry::line_string({{0, 0}, {5, 5}})});
    cases.push_back({"point", Geometry::point(1, 1)});
    std::vector<Geometry> gc_parts;
    gc_parts.push_back(square(0, 0, 1));
    cases.push_back({"collection", Geometry::collection(std::move(gc_parts))});
    cases.push_back({"empty polygon", Geometry::empty(GeometryType::Polygon)});
    cases.push_back({"empty multi-polygon", Geometry::empty(GeometryType::MultiPolygon)});
    cases.push_back({"null", Geometry()});
    cases.push_back({"polygon with z", Geometry::polygon_z({{0, 0, 1}, {5, 0, 1}, {5, 5, 1}, {0, 5, 1}})});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(offset_polygon(c.value, 1.0));
    }
    EXPECT_FALSE(offset_polygon(std::optional<Geometry>{}, 1.0));
}

TEST(OffsetPolygon, UnconvertibleHoleIsAnError) {
    const double huge = 1e300;
    Geometry p = Geometry::polygon({{0, 0}, {0, 10}, {10, 10}, {10, 0}},
                                   {{{1, 1}, {huge, 1}, {huge, 2}, {1, 2}}});
    EXPECT_THROW(offset_polygon(p, 1.0), ValueError);
    // The same coordinate in the exterior gives no value.
    EXPECT_FALSE(offset_polygon(Geometry::polygon({{0, 0}, {huge, 0}, {huge, 1}}), 1.0));
}

TEST(OffsetPolygon, DumbbellSplitsIntoTwoEnds) {
    // Two 10 mm squares joined by a 1 mm bar; shrinking by 1 mm cuts the bar.
    Geometry dumbbell = square(0, 0, 10).unite(square(20, 0, 10)).unite(Geometry::box(10, 4.5, 20, 5.5));
    auto result = offset_polygon(dumbbell, -1.0);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->type(), GeometryType::MultiPolygon);
    ASSERT_EQ(result->num_geometries(), 2);
    // Two 8 mm squares plus the small rounded stubs where the bar met them.
    EXPECT_GT(result->area(), 128.0);
    EXPECT_LT(result->area(), 128.2);
    EXPECT_EQ(result->geometry_n(0).bounds().height(), 8.0);
    EXPECT_EQ(result->geometry_n(1).bounds().height(), 8.0);
    EXPECT_FALSE(result->intersects(Geometry::point(15, 5)));
    EXPECT_TRUE(result->intersects(Geometry::point(5, 5)));
    EXPECT_TRUE(result->intersects(Geometry::point(25, 5)));
}

TEST(OffsetPolygon, EveryPartOfAMultiPolygonIsOffset) {
    // A compound shape (two letters) is profiled whole; parts that grow into
    // each other merge, whatever the orientation of each part.
    std::vector<Geometry> parts;
    parts.push_back(square(0, 0, 2));                                   // counter-clockwise
    parts.push_back(Geometry::polygon({{5, 0}, {5, 3}, {8, 3}, {8, 0}}));  // clockwise
    Geometry letters = Geometry::multi_polygon(std::move(parts));

    auto apart = offset_polygon(letters, 0.5);
    ASSERT_TRUE(apart);
    ASSERT_EQ(apart->type(), GeometryType::MultiPolygon);
    ASSERT_EQ(apart->num_geometries(), 2);
    EXPECT_TRUE(apart->covers(letters));

    auto inward = offset_polygon(letters, -0.5);
    ASSERT_TRUE(inward);
    EXPECT_DOUBLE_EQ(inward->area(), 1.0 + 4.0);

    auto merged = offset_polygon(letters, 2.0);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->type(), GeometryType::Polygon);
    EXPECT_TRUE(merged->covers(letters));
}

/// A disc of `vertices` points, counter-clockwise.
Geometry disc(double cx, double cy, double r, int vertices) {
    CoordList ring;
    for (int i = 0; i < vertices; ++i) {
        const double a = 2 * M_PI * i / vertices;
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    ring.push_back(ring.front());
    return Geometry::polygon(ring);
}

TEST(OffsetPolygon, LargeShapeOfManyPartsStillMergesTheNeighboursThatMeet) {
    // Twelve dense discs: a close pair whose offsets meet, and ten far apart.
    // The shape is large enough to be offset part group by part group.
    std::vector<Geometry> parts;
    parts.push_back(disc(0, 0, 5, 2000));
    parts.push_back(disc(11.5, 0, 5, 2000));  // 1.5 apart: grown by 1 each, they merge
    for (int k = 0; k < 10; ++k) parts.push_back(disc(40.0 + 20.0 * k, 0, 5, 2000));
    const Geometry shape = Geometry::multi_polygon(parts);

    const auto grown = offset_polygon(shape, 1.0);
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->num_geometries(), 11);
    // The merged pair comes first, then the far discs in drawing order, each
    // exactly as its offset alone.
    EXPECT_TRUE(grown->parts()[0].covers(parts[0]) && grown->parts()[0].covers(parts[1]));
    for (int k = 0; k < 10; ++k) {
        const auto alone = offset_polygon(parts[2 + k], 1.0);
        ASSERT_TRUE(alone);
        EXPECT_EQ(grown->parts()[1 + k].exterior(), alone->exterior()) << k;
    }
    const auto pair = offset_polygon(Geometry::multi_polygon({parts[0], parts[1]}), 1.0);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->type(), GeometryType::Polygon);
    EXPECT_EQ(grown->parts()[0].exterior(), pair->exterior());

    const auto shrunk = offset_polygon(shape, -1.0);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->num_geometries(), 12);
    EXPECT_NEAR(shrunk->area(), 12 * M_PI * 16, 12 * 0.05);
}

TEST(BufferPolygon, RoundBufferWithSixteenSegments) {
    Geometry b = buffer_polygon(square(0, 0, 10), 1.0);
    EXPECT_EQ(b.num_points(), 4 * 17 + 1);
    EXPECT_NEAR(b.area(), 140.0 + M_PI, 0.01);
}

TEST(DifferencePolygons, EmptyDifferenceHasNoValue) {
    EXPECT_FALSE(difference_polygons(square(1, 1, 2), square(0, 0, 5)));
    auto apart = difference_polygons(square(0, 0, 1), square(5, 5, 1));
    ASSERT_TRUE(apart);
    EXPECT_TRUE(apart->equals(square(0, 0, 1)));
    auto cut = difference_polygons(square(0, 0, 2), square(1, 0, 2));
    ASSERT_TRUE(cut);
    EXPECT_DOUBLE_EQ(cut->area(), 2.0);
}

TEST(UnionPolygons, OverlappingJoinDisjointStaySeparate) {
    EXPECT_EQ(union_polygons({square(0, 0, 2), square(1, 1, 2)}).type(), GeometryType::Polygon);
    Geometry apart = union_polygons({square(0, 0, 1), square(3, 3, 1)});
    EXPECT_EQ(apart.type(), GeometryType::MultiPolygon);
    EXPECT_DOUBLE_EQ(apart.area(), 2.0);
    EXPECT_TRUE(union_polygons({}).is_empty());
}

}  // namespace
}  // namespace ormavex
