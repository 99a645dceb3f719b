/*
 * Pins down the behaviour of the Geometry wrapper around GEOS, from construction, errors and
 * ownership through serialisation, buffers, overlays, predicates and measures to threads and
 * printing. Most tests build small shapes whose areas, bounds or points can be worked out by hand
 * and compare them with the wrapper's answers. Failures inside GEOS and misuse of a value are
 * expected as the project's own exceptions. Operations return new values, so a test can go on
 * using its operands, except after a move.
 */
#include "geometry/geos_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "utils/errors.h"

namespace ormavex {
namespace {

// Takes the lower left corner and the side length, so square(1, 0, 2) spans x from 1 to 3 and y
// from 0 to 2.
Geometry square(double x0, double y0, double size) { return Geometry::box(x0, y0, x0 + size, y0 + size); }

TEST(GeometryConstruction, PolygonWithHoleKeepsRingsAndClosesThem) {
    // Both rings are given open; the wrapper repeats the first point of each, as the five-point
    // rings below show.
    Geometry g = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                                   {{{2, 2}, {2, 4}, {4, 4}, {4, 2}}});
    EXPECT_EQ(g.type(), GeometryType::Polygon);
    EXPECT_STREQ(g.type_name(), "Polygon");
    EXPECT_EQ(g.exterior(), (CoordList{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
    ASSERT_EQ(g.num_interiors(), 1);
    EXPECT_EQ(g.interiors()[0], (CoordList{{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}}));
    // The outer square gives 100 and the 2 x 2 hole takes away 4. The length adds the hole's ring
    // to the outer one, 40 + 8.
    EXPECT_DOUBLE_EQ(g.area(), 96.0);
    EXPECT_DOUBLE_EQ(g.length(), 48.0);
    EXPECT_TRUE(g.is_valid());
    EXPECT_FALSE(g.has_z());
    EXPECT_EQ(g.to_wkt(), "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2))");
}

TEST(GeometryConstruction, AlreadyClosedRingIsNotClosedTwice) {
    Geometry ring = Geometry::linear_ring({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    // The last point already equals the first, so a fifth point would mean the ring had been
    // closed again.
    EXPECT_EQ(ring.num_points(), 4);
    EXPECT_EQ(ring.type(), GeometryType::LinearRing);
    EXPECT_TRUE(ring.is_ccw());
    EXPECT_FALSE(ring.reversed().is_ccw());
}

TEST(GeometryConstruction, CollectionsTakeTheirParts) {
    std::vector<Geometry> parts;
    parts.push_back(square(0, 0, 1));
    parts.push_back(square(5, 0, 2));
    Geometry mp = Geometry::multi_polygon(std::move(parts));
    EXPECT_EQ(mp.type(), GeometryType::MultiPolygon);
    ASSERT_EQ(mp.num_geometries(), 2);
    EXPECT_DOUBLE_EQ(mp.geometry_n(1).area(), 4.0);
    EXPECT_EQ(mp.parts().size(), 2u);
    // The box spans both parts: x from 0 to 5 + 2, and y up to the taller square's 2.
    EXPECT_EQ(mp.bounds(), (Bounds{0, 0, 7, 2}));
    EXPECT_THROW(mp.geometry_n(2), IndexError);

    std::vector<Geometry> mixed;
    mixed.push_back(Geometry::point(1, 2));
    mixed.push_back(Geometry::line_string({{0, 0}, {1, 1}}));
    Geometry gc = Geometry::collection(std::move(mixed));
    EXPECT_EQ(gc.to_wkt(), "GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 1))");

    std::vector<Geometry> wrong;
    wrong.push_back(Geometry::point(0, 0));
    // A multi-polygon takes only polygonal parts, so a point among them must raise an error and
    // not be dropped.
    EXPECT_THROW(Geometry::multi_polygon(std::move(wrong)), ValueError);
}

TEST(GeometryConstruction, EmptyValues) {
    for (auto type : {GeometryType::Point, GeometryType::LineString, GeometryType::Polygon,
                      GeometryType::MultiPolygon, GeometryType::GeometryCollection}) {
        Geometry g = Geometry::empty(type);
        EXPECT_EQ(g.type(), type);
        EXPECT_TRUE(g.is_empty());
        // An empty value has no extent, and its bounds are NaN. NaN never equals itself, so the
        // check needs isnan and not a comparison of bounds.
        EXPECT_TRUE(std::isnan(g.bounds().minx));
    }
    EXPECT_TRUE(Geometry::polygon({}).is_empty());
}

TEST(GeometryConstruction, ThreeDimensionalValuesReportZ) {
    Geometry g = Geometry::polygon_z({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}});
    EXPECT_TRUE(g.has_z());
    Geometry line = Geometry::line_string_z({{0, 0, 1}, {2, 0, 3}});
    // The same line can be read both ways: coords3 keeps the heights, while coords leaves them out
    // without an error.
    EXPECT_EQ(line.coords3(), (std::vector<Coord3>{{0, 0, 1}, {2, 0, 3}}));
    EXPECT_EQ(line.coords(), (CoordList{{0, 0}, {2, 0}}));
}

TEST(GeometryErrors, BadConstructionCarriesGeosMessage) {
    try {
        Geometry::linear_ring({{0, 0}});
        FAIL() << "a one-point ring was accepted";
    } catch (const ValueError& e) {
        // This name comes from the GEOS exception, so finding it shows that the library's message
        // reaches the caller inside the ValueError.
        EXPECT_NE(std::string(e.what()).find("IllegalArgumentException"), std::string::npos) << e.what();
    }
    EXPECT_THROW(Geometry::from_wkt("POLYGON ((0 0, 1"), ValueError);
    // Three bytes end inside the WKB header, which needs one byte for the byte order and four for
    // the type.
    EXPECT_THROW(Geometry::from_wkb(std::vector<std::uint8_t>{1, 2, 3}), ValueError);
}

TEST(GeometryErrors, NullValueIsRejected) {
    Geometry null;
    EXPECT_TRUE(null.is_null());
    EXPECT_FALSE(static_cast<bool>(null));
    EXPECT_THROW(null.area(), ValueError);
    // A null value is refused as an argument too, not only as the object called.
    EXPECT_THROW(square(0, 0, 1).intersects(null), ValueError);
}

TEST(GeometryErrors, WrongAccessorIsValueError) {
    EXPECT_THROW(square(0, 0, 1).coords(), ValueError);
    EXPECT_THROW(Geometry::point(0, 0).exterior(), ValueError);
    EXPECT_THROW(square(0, 0, 1).is_ccw(), ValueError);
}

TEST(GeometryOwnership, CopiesAreIndependentClonesAndMovesEmptyTheSource) {
    Geometry a = square(0, 0, 2);
    Geometry b = a;
    // Different handles with equal shapes show that the copy is a clone, so either value can be
    // changed or destroyed without touching the other.
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a.equals(b));
    Geometry c = std::move(a);
    EXPECT_TRUE(a.is_null());  // NOLINT(bugprone-use-after-move)
    EXPECT_DOUBLE_EQ(c.area(), 4.0);
    // Assigning over b replaces the clone it held, and translate leaves c where it was, as the two
    // bounds show.
    b = c.translate(10, 0);
    EXPECT_EQ(b.bounds(), (Bounds{10, 0, 12, 2}));
    EXPECT_EQ(c.bounds(), (Bounds{0, 0, 2, 2}));
}

TEST(GeometrySerialisation, WkbIsLittleEndianTwoDimensionalAndRoundTrips) {
    Geometry p = Geometry::point(1.0, 2.0);
    const std::vector<std::uint8_t> wkb = p.to_wkb();
    const std::vector<std::uint8_t> expected = {
        0x01, 0x01, 0x00, 0x00, 0x00,                    // little endian, type 1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // 1.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,  // 2.0
    };
    EXPECT_EQ(wkb, expected);
    // Z is dropped on output.
    EXPECT_EQ(Geometry::point(1.0, 2.0, 3.0).to_wkb(), expected);

    Geometry poly = Geometry::polygon({{0, 0}, {3, 0}, {3, 3}}, {});
    Geometry back = Geometry::from_wkb(poly.to_wkb());
    // Unlike equals, which compares the shapes as point sets, equals_exact also needs the same
    // vertices in the same order.
    EXPECT_TRUE(back.equals_exact(poly));
    EXPECT_EQ(Geometry::from_wkt(poly.to_wkt()).to_wkb(), poly.to_wkb());
}

TEST(GeometryValidity, BowTieIsInvalidAndZeroBufferRepairsIt) {
    // The edges cross at (1, 1) and form two triangles of base 2 and height 1, hence the repaired
    // area of 2.
    Geometry bow = Geometry::polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    EXPECT_FALSE(bow.is_valid());
    EXPECT_NE(bow.validity_reason().find("Self-intersection"), std::string::npos);
    Geometry repaired = bow.make_valid();
    EXPECT_TRUE(repaired.is_valid());
    EXPECT_DOUBLE_EQ(repaired.area(), 2.0);
    // Only validity is checked here, because a zero buffer can lose one lobe of a bow tie whose
    // halves wind in opposite directions.
    EXPECT_TRUE(bow.buffer_zero().is_valid());
}

TEST(GeometryBuffer, StylesShapeTheCorners) {
    Geometry sq = square(0, 0, 10);
    const double round = sq.buffer(1.0).area();
    const double mitre = sq.buffer(1.0, {16, CapStyle::Round, JoinStyle::Mitre, 5.0}).area();
    const double bevel = sq.buffer(1.0, {16, CapStyle::Round, JoinStyle::Bevel, 5.0}).area();
    // Sharp corners give a full 12 x 12 square. Each bevel cuts off a triangle with legs of 1,
    // which is 0.5 per corner.
    EXPECT_DOUBLE_EQ(mitre, 144.0);
    EXPECT_DOUBLE_EQ(bevel, 144.0 - 4 * 0.5);
    // The exact area is 100 for the square, 40 for the four side strips and pi for the corners.
    // The arcs are drawn as chords and fall about 0.005 short, hence the tolerance.
    EXPECT_NEAR(round, 140.0 + M_PI, 0.01);
    EXPECT_LT(round, mitre);
    EXPECT_GT(round, bevel);
    // 16 segments per quarter circle: 4 corners of 16 segments + 4 sides, closed.
    EXPECT_EQ(sq.buffer(1.0).num_points(), 4 * 17 + 1);
    // With 4 segments per quarter circle each corner has 5 points, so the ring has 4 * 5 and the
    // closing point, 21.
    EXPECT_EQ(sq.buffer(1.0, {4}).num_points(), 4 * 5 + 1);
}

TEST(GeometryBuffer, LineCapsAndSingleSide) {
    Geometry line = Geometry::line_string({{0, 0}, {10, 0}});
    BufferStyle flat;
    flat.cap = CapStyle::Flat;
    // A flat cap ends at the line's ends, giving 10 x 2. A square cap adds 1 at each end, giving
    // 12 x 2.
    EXPECT_DOUBLE_EQ(line.buffer(1.0, flat).area(), 20.0);
    BufferStyle square_cap;
    square_cap.cap = CapStyle::Square;
    EXPECT_DOUBLE_EQ(line.buffer(1.0, square_cap).area(), 24.0);
    BufferStyle one_side;
    one_side.single_sided = true;
    Geometry left = line.buffer(1.0, one_side);
    EXPECT_DOUBLE_EQ(left.area(), 10.0);
    // A positive distance buffers the left side as seen along the line, which is y from 0 to 1 for
    // a line running towards +x.
    EXPECT_EQ(left.bounds(), (Bounds{0, 0, 10, 1}));
    EXPECT_TRUE(line.buffer(0.0).is_empty());
}

TEST(GeometryOverlay, BooleanOperations) {
    Geometry a = square(0, 0, 2);
    Geometry b = square(1, 0, 2);
    // The squares overlap in a strip 1 wide and 2 high, so the union is 4 + 4 - 2 and each
    // difference is 4 - 2.
    EXPECT_DOUBLE_EQ(a.unite(b).area(), 6.0);
    EXPECT_DOUBLE_EQ(a.intersection(b).area(), 2.0);
    EXPECT_DOUBLE_EQ(a.difference(b).area(), 2.0);
    EXPECT_DOUBLE_EQ(a.sym_difference(b).area(), 4.0);
    EXPECT_TRUE(a.difference(square(-1, -1, 5)).is_empty());

    Geometry joined = Geometry::union_all({square(0, 0, 1), square(3, 0, 1), square(0.5, 0, 1)});
    // The first and third squares merge into a piece 1.5 wide while the second stays apart,
    // leaving two parts with areas 1.5 and 1.
    EXPECT_EQ(joined.type(), GeometryType::MultiPolygon);
    EXPECT_DOUBLE_EQ(joined.area(), 2.5);
    EXPECT_TRUE(Geometry::union_all({}).is_empty());
}

TEST(GeometryPredicates, PlainAndPreparedAgree) {
    Geometry outer = square(0, 0, 10);
    struct Case {
        const char* name;
        Geometry other;
        // Each flag states how outer relates to other. The converse calls below, other within
        // outer and other covered by outer, therefore reuse the contains and covers flags.
        bool intersects, contains, contains_properly, covers, touches, within, disjoint;
    };
    std::vector<Case> cases;
    cases.push_back({"inside", square(2, 2, 2), true, true, true, true, false, false, false});
    // Sharing part of the edge still counts as contained, but not as contained properly, which
    // allows no contact with the boundary.
    cases.push_back({"on edge inside", square(0, 2, 2), true, true, false, true, false, false, false});
    cases.push_back({"touching outside", square(10, 0, 2), true, false, false, false, true, false, false});
    cases.push_back({"crossing", square(8, 8, 4), true, false, false, false, false, false, false});
    cases.push_back({"apart", square(20, 0, 1), false, false, false, false, false, false, true});
    // A point on the boundary is covered but not contained, since contains needs the two interiors
    // to meet.
    cases.push_back({"boundary point", Geometry::point(10, 5), true, false, false, true, true, false, false});
    PreparedGeometry prepared(outer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outer.intersects(c.other), c.intersects);
        EXPECT_EQ(outer.contains(c.other), c.contains);
        EXPECT_EQ(outer.contains_properly(c.other), c.contains_properly);
        EXPECT_EQ(outer.covers(c.other), c.covers);
        EXPECT_EQ(outer.touches(c.other), c.touches);
        EXPECT_EQ(c.other.within(outer), c.contains);
        EXPECT_EQ(c.other.covered_by(outer), c.covers);
        EXPECT_EQ(outer.within(c.other), c.within);
        EXPECT_EQ(outer.disjoint(c.other), c.disjoint);
        EXPECT_EQ(prepared.intersects(c.other), c.intersects);
        EXPECT_EQ(prepared.contains(c.other), c.contains);
        EXPECT_EQ(prepared.contains_properly(c.other), c.contains_properly);
        EXPECT_EQ(prepared.covers(c.other), c.covers);
        EXPECT_EQ(prepared.touches(c.other), c.touches);
        EXPECT_EQ(prepared.disjoint(c.other), c.disjoint);
    }
    PreparedGeometry moved = std::move(prepared);
    EXPECT_TRUE(moved.contains(Geometry::point(5, 5)));
}

TEST(GeometryMeasures, CentroidDistanceAndLinearReferencing) {
    Geometry l_shape = Geometry::polygon({{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}});
    Coord c = l_shape.centroid().point_coord();
    // (4 * (2, 0.5) + 3 * (0.5, 2.5)) / 7
    EXPECT_NEAR(c.x, 9.5 / 7, 1e-12);
    EXPECT_NEAR(c.y, 9.5 / 7, 1e-12);
    EXPECT_TRUE(Geometry::empty(GeometryType::Polygon).centroid().is_empty());

    EXPECT_DOUBLE_EQ(square(0, 0, 1).distance(square(4, 0, 1)), 3.0);
    Geometry line = Geometry::line_string({{0, 0}, {10, 0}, {10, 10}});
    // Of the 15 units, 10 use up the first leg and 5 go up the second. With the flag set, the
    // number is a fraction of the total length 20, so 0.25 means 5.
    EXPECT_EQ(line.interpolate(15).point_coord(), (Coord{10, 5}));
    EXPECT_EQ(line.interpolate(0.25, true).point_coord(), (Coord{5, 0}));
    // The nearest point on the line is (10, 4), which lies 10 + 4 along it, or 14 / 20 as a
    // fraction.
    EXPECT_DOUBLE_EQ(line.project(Geometry::point(12, 4)), 14.0);
    EXPECT_DOUBLE_EQ(line.project(Geometry::point(12, 4), true), 0.7);
    EXPECT_EQ(Geometry::line_string({{0, 0}, {1, 0}, {2, 0}}).simplify(0.1).num_points(), 2);
}

TEST(GeometryMeasures, InscribedCentreStandsWhereTheWidestCircleFits) {
    // A 30 x 10 strip with a square hole in its left third: the widest circle,
    // of radius 5, fits only right of the hole.
    const Geometry strip = Geometry::polygon({{0, 0}, {30, 0}, {30, 10}, {0, 10}},
                                             {{{5, 3}, {10, 3}, {10, 7}, {5, 7}}});
    const Geometry centre = strip.maximum_inscribed_centre(0.01);
    ASSERT_EQ(centre.type(), GeometryType::Point);
    EXPECT_TRUE(strip.contains(centre));
    // The boundary includes the hole's ring, so this distance is the clearance from both the outer
    // edge and the hole.
    EXPECT_GE(strip.boundary().distance(centre), 5.0 - 0.01);
    // A circle of radius 5 fills the strip's full height, so its left side must clear the hole's
    // edge at x = 10.
    EXPECT_GE(centre.point_coord().x, 15.0 - 0.01);
    EXPECT_NEAR(strip.maximum_inscribed_radius(0.01), 5.0, 0.01);
}

TEST(GeometryTransform, TranslateScaleRotate) {
    Geometry sq = square(0, 0, 2);
    EXPECT_EQ(sq.translate(3, -1).bounds(), (Bounds{3, -1, 5, 1}));
    // Distances from (1, 1) are multiplied: x becomes 1 - 2 to 1 + 2 and y becomes 1 - 3 to 1 + 3.
    EXPECT_EQ(sq.scale(2, 3, {1, 1}).bounds(), (Bounds{-1, -2, 3, 4}));
    // A quarter turn about the origin is exact.
    EXPECT_EQ(Geometry::point(1, 0).rotate(90, {0, 0}).point_coord(), (Coord{0, 1}));
    EXPECT_EQ(sq.rotate(180, {1, 1}).bounds(), (Bounds{0, 0, 2, 2}));
    Coord r = Geometry::point(2, 1).rotate(45, {1, 1}).point_coord();
    EXPECT_NEAR(r.x, 1 + std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(r.y, 1 + std::sqrt(0.5), 1e-15);
    Geometry z = Geometry::point(1, 2, 7).translate(1, 1);
    // The move is given in x and y only, and the height must pass through unchanged.
    EXPECT_EQ(z.coords3()[0], (Coord3{2, 3, 7}));
}

TEST(GeometryThreads, EachThreadHasItsOwnContext) {
    double areas[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // run. The array is shared, but each thread writes only its own slot.
        threads.emplace_back([t, &areas] {
            Geometry acc = square(0, 0, 1);
            for (int i = 1; i <= 50; ++i) acc = acc.unite(square(i, 0, 1 + t));
            areas[t] = acc.area();
            // Raising an error in every thread checks that error reporting also works away from
            // the main thread.
            EXPECT_THROW(Geometry::linear_ring({{0, 0}}), ValueError);
        });
    }
    // Joining comes before the areas are read, so that each slot has been written by then.
    for (auto& th : threads) th.join();
    // The squares of side 1 + t from x = 1 to 50 + t, plus the unit square at the origin.
    for (int t = 0; t < 4; ++t) EXPECT_DOUBLE_EQ(areas[t], (50.0 + t) * (1.0 + t) + 1.0) << t;
}

TEST(GeometryText, PrintsForMessages) {
    std::ostringstream out;
    out << Coord{1.5, -2} << ' ' << Bounds{0, 0, 1, 2} << ' ' << Geometry::point(3, 4) << ' ' << Geometry();
    // Coordinates and bounds print whole numbers with ".0", while the WKT of a geometry does not.
    // A null value prints as a marker instead of throwing.
    EXPECT_EQ(out.str(), "(1.5, -2.0) (0.0, 0.0, 1.0, 2.0) POINT (3 4) <null>");
}

TEST(GeometryVersion, ReportsTheLinkedLibrary) {
    auto v = geos_version();
    EXPECT_EQ(v[0], 3);
    // The minor version is a lower bound, so newer 3.x releases pass as well.
    EXPECT_GE(v[1], 8);
}

}  // namespace
}  // namespace ormavex
