/*
 * Checks moving, scaling, turning and mirroring of geometries, and then the list of names the
 * geometry package offers. The transforms return new geometries, and results are compared through
 * bounds, vertex order and winding. Most cases use an off-origin rectangle, so that a turn or
 * scaling about the wrong point shows up in the bounds.
 */
#include "geometry/transform.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "geometry/geometry.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using namespace transform;

// A rectangle away from the origin, 4 x 2, centred at (3, 2).
Geometry rect() { return Geometry::box(1, 1, 5, 3); }

TEST(PlanarTransform, TranslateMovesEveryCoordinate) {
    Geometry holed = Geometry::polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {1, 2}, {2, 2}, {2, 1}}});
    Geometry moved = translate(holed, 10, -5);
    // Rings given with four points come back with five, the first repeated at the end. The hole
    // moves by the same offset as the outer ring.
    EXPECT_EQ(moved.exterior(), (CoordList{{10, -5}, {14, -5}, {14, -1}, {10, -1}, {10, -5}}));
    EXPECT_EQ(moved.interiors()[0], (CoordList{{11, -4}, {11, -3}, {12, -3}, {12, -4}, {11, -4}}));
    EXPECT_EQ(holed.bounds(), (Bounds{0, 0, 4, 4}));  // the argument is untouched
}

TEST(PlanarTransform, ScaleAboutTheCentre) {
    struct Case {
        const char* name;
        double x_factor;
        std::optional<double> y_factor;
        Bounds expected;
    };
    // A missing y factor takes the x factor. The half sizes 2 and 1 about (3, 2) double to 4 and
    // 2, giving -1 to 7 and 0 to 4. A factor of 0 flattens the box onto its centre line instead of
    // failing.
    const Case cases[] = {
        {"uniform", 2.0, std::nullopt, {-1, 0, 7, 4}},
        {"x only", 2.0, 1.0, {-1, 1, 7, 3}},
        {"flatten x", 0.0, 1.0, {3, 1, 3, 3}},
        {"negative y", 1.0, -1.0, {1, 1, 5, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scale(rect(), c.x_factor, c.y_factor).bounds(), c.expected);
    }
    // About the corner (1, 1) that corner stays put; about (0, 0) every coordinate simply doubles.
    EXPECT_EQ(scale(rect(), 2.0, 2.0, Coord{1, 1}).bounds(), (Bounds{1, 1, 9, 5}));
    EXPECT_EQ(scale(rect(), 2.0, 2.0, Origin(0, 0)).bounds(), (Bounds{2, 2, 10, 6}));
}

TEST(PlanarTransform, RotateAQuarterTurnKeepsTheCentre) {
    Geometry turned = rotate(rect(), 90);
    EXPECT_EQ(turned.bounds(), (Bounds{2, 0, 4, 4}));
    // Counter-clockwise about (3, 2): the first corner (1, 1) goes to (4, 0).
    EXPECT_EQ(turned.exterior()[0], (Coord{4, 0}));
    EXPECT_EQ(rotate(Geometry::point(1, 0), 90, Coord{0, 0}).point_coord(), (Coord{0, 1}));
    // About the centroid of an L, which differs from its box centre.
    Geometry l_shape = Geometry::polygon({{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}});
    const Coord c = l_shape.centroid().point_coord();
    // The centroid is near (1.36, 1.36) and the box centre is (2, 2). A half turn keeps only the
    // point it turns about, so the two results must differ.
    Geometry spun = rotate(l_shape, 180, "centroid");
    const Coord c2 = spun.centroid().point_coord();
    EXPECT_NEAR(c2.x, c.x, 1e-12);
    EXPECT_NEAR(c2.y, c.y, 1e-12);
    EXPECT_FALSE(spun.equals(rotate(l_shape, 180, "center")));
}

TEST(PlanarTransform, MirrorsKeepTheBoxAndReverseWinding) {
    Geometry tri = Geometry::polygon({{0, 0}, {4, 0}, {0, 2}});
    ASSERT_TRUE(tri.exterior_ring().is_ccw());
    for (auto mirror : {&mirror_x, &mirror_y}) {
        // A reflection turns a counter-clockwise ring clockwise, and doing it twice restores the
        // vertices within rounding.
        Geometry m = mirror(tri);
        EXPECT_EQ(m.bounds(), tri.bounds());
        EXPECT_FALSE(m.exterior_ring().is_ccw());
        EXPECT_FALSE(m.equals(tri));
        EXPECT_TRUE(mirror(m).equals_exact(tri, 1e-12));
    }
    // mirror_x flips y about the box centre, so (0, 0) goes to (0, 2); mirror_y flips x, giving
    // (4, 0).
    EXPECT_EQ(mirror_x(tri).exterior()[0], (Coord{0, 2}));
    EXPECT_EQ(mirror_y(tri).exterior()[0], (Coord{4, 0}));
}

TEST(PlanarTransform, EmptyStaysEmptyAndBadOriginIsAnError) {
    Geometry empty = Geometry::empty(GeometryType::Polygon);
    EXPECT_TRUE(rotate(empty, 30).is_empty());
    EXPECT_TRUE(scale(empty, 2).is_empty());
    EXPECT_TRUE(mirror_x(empty).is_empty());
    EXPECT_TRUE(translate(empty, 1, 1).is_empty());
    EXPECT_THROW(rotate(rect(), 10, "middle"), ValueError);
    // Origin names are case-sensitive: "center" is accepted above, "Center" is not.
    EXPECT_THROW(Origin("Center"), ValueError);
}

TEST(GeometryPackage, OffersEightNamesInOrder) {
    EXPECT_EQ(GEOMETRY_PACKAGE_NAMES.size(), 8u);
    EXPECT_EQ(GEOMETRY_PACKAGE_NAMES.front(), "offset_polygon");
    EXPECT_EQ(GEOMETRY_PACKAGE_NAMES.back(), "scale");
    for (auto hidden : {"union_polygons", "mirror_x", "mirror_y"}) {
        EXPECT_EQ(std::find(GEOMETRY_PACKAGE_NAMES.begin(), GEOMETRY_PACKAGE_NAMES.end(), hidden),
                  GEOMETRY_PACKAGE_NAMES.end());
    }
    // The package header alone reaches every offered function.
    Geometry sq = Geometry::box(0, 0, 4, 4);
    EXPECT_TRUE(offset_polygon(sq, 1.0));
    EXPECT_FALSE(buffer_polygon(sq, 1.0).is_empty());
    EXPECT_TRUE(difference_polygons(sq, Geometry::box(0, 0, 1, 1)));
    EXPECT_FALSE(compute_medial_axis_voronoi(sq, 0.5).is_empty());
    EXPECT_FALSE(compute_medial_axis_distance_transform(sq, 0.5).empty());
    EXPECT_EQ(transform::translate(sq, 1, 0).bounds().minx, 1.0);
    EXPECT_EQ(transform::rotate(sq, 90).bounds(), sq.bounds());
    EXPECT_EQ(transform::scale(sq, 0.5).bounds(), (Bounds{1, 1, 3, 3}));
}

}  // namespace
}  // namespace ormavex
