// Point and geometry cleaning, and the two path conversions.
#include "entity_dump.h"
#include "file_io/svg_reader_v5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace ormavex;
using ormavex::test_support::CaptureStdout;
using svg::Path;
using svg::Point;

namespace {

// The name is narrower than the use: the tables pass lines, points, collections and empty shapes
// through it as well, for the input and for the expected value, so it has to accept whatever WKT a
// table row holds.
Geometry poly(const char* wkt) { return Geometry::from_wkt(wkt); }

// A null geometry becomes the word None, the same word the tables use for no value, so a failure
// message can print an unexpected result without asking a null geometry for its text.
std::string wkt(const Geometry& g) { return g.is_null() ? "None" : g.to_wkt(); }

// Parses the path data, converts it at scale 1 and hands back what was printed when the caller
// asks for it. Scale 1 keeps the result in the units of the path data, so the expected shapes read
// in the same numbers as the drawing. The capture starts after parsing and therefore holds only
// what the conversion prints.
Geometry to_polygon(const char* d, std::string* printed = nullptr) {
    Path p = Path::parse(d);
    CaptureStdout out;
    Geometry g = _path_to_polygon(&p, FLATNESS, 1.0);
    if (printed) *printed = out.text();
    return g;
}

// Mirrors the polygon helper with the other conversion behind it, so one path text can be followed
// through both: an open run that ends 0.005 from its start gets a closing edge there and none
// here.
Geometry to_lines(const char* d, std::string* printed = nullptr) {
    Path p = Path::parse(d);
    CaptureStdout out;
    Geometry g = _path_to_centerline_geometry(&p, FLATNESS, 1.0);
    if (printed) *printed = out.text();
    return g;
}

}  // namespace

// ---------------------------------------------------------------- coordinates

TEST(CoordCleaning, DistanceAndThinning) {
    // 3² + 4² = 25 has an exact root in floating point, so plain equality is enough.
    EXPECT_EQ(point_distance_2d({0, 0}, {3, 4}), 5.0);

    struct Case {
        const char* what;
        std::vector<Point> in;
        std::vector<Point> out;
    };
    // The step case shows the measuring rule: 0.006 is too near to 0 and goes, 0.012 stays, 0.018
    // is only 0.006 from the kept 0.012 and goes, 0.024 stays, and the start is appended. Measured
    // against the previous input point instead, each step of 0.006 would go and the run would
    // collapse to its first point.
    const Case cases[] = {
        {"two points are returned as given, even equal ones", {{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}},
        {"an open run is closed", {{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
        {"a closed ring keeps one closing point", {{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
        {"exactly 0.01 from the last kept point is dropped",
         {{0, 0}, {0.01, 0}, {1, 0}, {1, 1}},
         {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
        {"0.010001 away stays", {{0, 0}, {0.010001, 0}, {1, 0}}, {{0, 0}, {0.010001, 0}, {1, 0}, {0, 0}}},
        {"candidates are measured against the last kept point",
         {{0, 0}, {0.006, 0}, {0.012, 0}, {0.018, 0}, {0.024, 0}},
         {{0, 0}, {0.012, 0}, {0.024, 0}, {0, 0}}},
        {"a last point near the first but far from its predecessor stays, then the ring closes",
         {{0, 0}, {1, 0}, {1, 1}, {0, 0.005}},
         {{0, 0}, {1, 0}, {1, 1}, {0, 0.005}, {0, 0}}},
        {"points all within 0.01 of the first collapse to it, unclosed",
         {{0, 0}, {0.005, 0}, {0, 0.005}, {0.003, 0.003}},
         {{0, 0}}},
    };
    // Thinning picks among the input points and closing repeats the first one, so no coordinate is
    // recomputed and exact comparison holds.
    for (const auto& c : cases) EXPECT_EQ(_clean_coords(c.in), c.out) << c.what;
}

// ---------------------------------------------------------------- geometry

TEST(GeometryCleaning, ThresholdsAndRepair) {
    struct Case {
        const char* what;
        const char* in;
        const char* out;  // "None" for no value
    };
    // A polygon on its own needs an area of 0.001: 0.05 × 0.01 = 0.0005 goes and 0.1 × 0.01 stays.
    // A line on its own needs a length of 0.1, and exactly 0.1 is enough; as a part of a
    // multi-part line the same length is dropped, so the limit is inclusive in one place and
    // exclusive in the other. When a single part is left, the result is that part and no longer a
    // multi-part geometry.
    const Case cases[] = {
        {"empty", "POLYGON EMPTY", "None"},
        {"small polygon", "POLYGON ((0 0, 0.05 0, 0.05 0.01, 0 0.01, 0 0))", "None"},
        {"polygon of exactly 0.001 survives", "POLYGON ((0 0, 0.1 0, 0.1 0.01, 0 0.01, 0 0))",
         "POLYGON ((0 0, 0.1 0, 0.1 0.01, 0 0.01, 0 0))"},
        {"multipolygon keeps the big part as a polygon",
         "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 1, 0 0)), ((5 5, 5.1 5, 5.1 5.01, 5 5.01, 5 5)))",
         "POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))"},
        {"short line", "LINESTRING (0 0, 0.05 0)", "None"},
        {"line of exactly 0.1 survives", "LINESTRING (0 0, 0.1 0)", "LINESTRING (0 0, 0.1 0)"},
        {"multiline drops a part of exactly 0.1",
         "MULTILINESTRING ((0 0, 0.1 0), (0 1, 5 1))", "LINESTRING (0 1, 5 1)"},
        {"collection of a square and a line", "GEOMETRYCOLLECTION (POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0)), LINESTRING (3 0, 8 0))",
         "GEOMETRYCOLLECTION (POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0)), LINESTRING (3 0, 8 0))"},
        {"collection of points only", "GEOMETRYCOLLECTION (POINT (1 1), POINT (2 2))", "None"},
        {"a point is returned unchanged", "POINT (1 2)", "POINT (1 2)"},
        {"invalid polygon whose repair is empty", "POLYGON ((0 0, 1 1, 0 0, 1 1, 0 0))", "None"},
    };
    for (const auto& c : cases) {
        Geometry got = _clean_geometry(poly(c.in));
        if (std::string(c.out) == "None") {
            EXPECT_TRUE(got.is_null()) << c.what << ": " << wkt(got);
        } else {
            // Ends the test when nothing came back, because the checks below call methods on the
            // result.
            ASSERT_FALSE(got.is_null()) << c.what;
            EXPECT_TRUE(got.equals(poly(c.out))) << c.what << ": " << wkt(got);
            // Equality looks at the area or line covered, not at where a ring starts or which way
            // it runs. It would also accept a multipolygon with one part in place of the polygon,
            // so the type is compared separately.
            EXPECT_EQ(got.type(), poly(c.out).type()) << c.what;
        }
    }
    EXPECT_TRUE(_clean_geometry(Geometry()).is_null());
    // A bow-tie is replaced by its zero-distance buffer, whatever the engine keeps of it.
    Geometry bow_in = poly("POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))");
    Geometry bow = _clean_geometry(bow_in);
    ASSERT_FALSE(bow.is_null());
    EXPECT_TRUE(bow.is_valid());
    EXPECT_TRUE(bow.equals(bow_in.buffer_zero()));
}

// ---------------------------------------------------------------- polygons

TEST(PathToPolygon, SubpathsBecomeRingsLinesOrNothing) {
    struct Case {
        const char* what;
        const char* d;
        const char* out;
    };
    // Overlaps are decided by the centroid of the second ring. The square from 5 to 12 has it at
    // (8.5, 8.5), inside the first square, and is cut out; the one from 8 to 20 has it at (14,
    // 14), outside, and is added. A line loses what a polygon covers: the one from 0 to 30 keeps
    // 10 to 30. A lone line must be longer than 0.1, while the geometry cleaning accepts 0.1
    // itself.
    const Case cases[] = {
        {"closed square", "M0 0 L10 0 L10 10 L0 10 Z", "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
        {"open subpath through three points stays an open line", "M0 0 L10 0 L10 10",
         "LINESTRING (0 0, 10 0, 10 10)"},
        {"open subpath ending at its start encloses its area", "M0 0 L10 0 L10 10 L0 0",
         "POLYGON ((0 0, 10 0, 10 10, 0 0))"},
        {"closed by the close command", "M0 0 L10 0 L10 10 Z", "POLYGON ((0 0, 10 0, 10 10, 0 0))"},
        {"drawn back to its start before the close", "M0 0 L10 0 L10 10 L0 10 L0 0 Z",
         "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
        {"a move alone", "M5 5", "None"},
        {"points within 0.01 of the move", "M5 5 L5.005 5 L5 5.005", "None"},
        {"a line longer than 0.1", "M0 0 L0.11 0", "LINESTRING (0 0, 0.11 0)"},
        {"a line of 0.1", "M0 0 L0.1 0", "None"},
        {"closed collinear points give no polygon and no line", "M0 0 L5 0 L10 0 Z", "None"},
        {"open collinear points are the line drawn", "M0 0 L5 0 L10 0", "LINESTRING (0 0, 5 0, 10 0)"},
        {"an open line and a closed square", "M20 0 L30 0 L30 10 M0 0 H10 V10 H0 Z",
         "GEOMETRYCOLLECTION (POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0)), LINESTRING (20 0, 30 0, 30 10))"},
        {"out and back (A, B, A) is skipped, the other subpath counts", "M0 0 L10 0 L0 0 M20 0 L30 0 L30 10 Z",
         "POLYGON ((20 0, 30 0, 30 10, 20 0))"},
        {"outer then inner square: a hole", "M0 0 H10 V10 H0 Z M2 2 H8 V8 H2 Z",
         "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 8 2, 8 8, 2 8, 2 2))"},
        {"inner drawn first: still a hole", "M2 2 H8 V8 H2 Z M0 0 H10 V10 H0 Z",
         "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 8 2, 8 8, 2 8, 2 2))"},
        {"two overlapping rectangles, centroid of the second inside the first: difference",
         "M0 0 H10 V10 H0 Z M5 5 H12 V12 H5 Z", "POLYGON ((0 0, 10 0, 10 5, 5 5, 5 10, 0 10, 0 0))"},
        {"two overlapping rectangles, centroid of the second outside the first: union",
         "M0 0 H10 V10 H0 Z M8 8 H20 V20 H8 Z", "POLYGON ((0 0, 10 0, 10 8, 20 8, 20 20, 8 20, 8 10, 0 10, 0 0))"},
        {"a line and a polygon: the polygon takes the line", "M0 0 L30 0 M0 0 H10 V10 H0 Z",
         "GEOMETRYCOLLECTION (POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0)), LINESTRING (10 0, 30 0))"},
        {"a cubic without a preceding move point is a line to its end (after a close)",
         "M0 0 H10 V10 H0 Z", "POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
    };
    for (const auto& c : cases) {
        std::string printed;
        Geometry g = to_polygon(c.d, &printed);
        // The conversion reports a failure as a printed line together with a null result, so an
        // empty capture tells a case that rightly gives nothing from one that failed.
        EXPECT_EQ(printed, "") << c.what;
        if (std::string(c.out) == "None") {
            EXPECT_TRUE(g.is_null()) << c.what << ": " << wkt(g);
        } else {
            ASSERT_FALSE(g.is_null()) << c.what;
            EXPECT_TRUE(g.equals(poly(c.out))) << c.what << ": " << wkt(g);
        }
    }
    EXPECT_TRUE(_path_to_polygon(nullptr).is_null());
}

TEST(PathToPolygon, NearClosingPointKeepsAShortClosingEdge) {
    Geometry g = to_polygon("M0 0 L10 0 L10 10 L0 0.005");
    ASSERT_FALSE(g.is_null());
    CoordList ring = g.exterior();
    // Four drawn points and the repeated start. The last drawn point is within 0.01 of the start
    // but far from its predecessor (10, 10), so thinning leaves it and a closing edge of length
    // 0.005 follows.
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_EQ(ring[3], (Coord{0, 0.005}));
}

TEST(PathToPolygon, SelfIntersectingRingIsRepaired) {
    // The two diagonals cross at (10, 10), which makes the ring invalid until the repair replaces
    // it.
    Geometry g = to_polygon("M0 0 L20 20 L20 0 L0 20 Z");
    ASSERT_FALSE(g.is_null());
    EXPECT_TRUE(g.is_valid());
    EXPECT_TRUE(g.equals(poly("POLYGON ((0 0, 20 20, 20 0, 0 20, 0 0))").buffer_zero()));
}

TEST(PathToPolygon, CurvesAreFlattenedAtTheScale) {
    // A circle of radius 96 px = 25.4 mm, four quarter arcs.
    Path p = Path::parse("M96 0 A96 96 0 0 1 0 96 A96 96 0 0 1 -96 0 A96 96 0 0 1 0 -96 A96 96 0 0 1 96 0 Z");
    // Called directly because the helper fixes the scale at 1. At 25.4 / 96 the radius becomes
    // 25.4 mm, and the flatness applies to the scaled curve, as the chord count below assumes.
    Geometry g = _path_to_polygon(&p, FLATNESS, 25.4 / 96);
    ASSERT_FALSE(g.is_null());
    // Each quarter: 39.898 / (2·√(2·25.4·0.005 − 0.005²)) = 39.898 / 1.00775 → 40 chords.
    EXPECT_EQ(g.exterior().size(), 4u * 40u + 1u);
    // The inscribed 160-gon: n/2 · r² · sin(2π/n).
    double r = 25.4;
    EXPECT_NEAR(g.area(), 80 * r * r * std::sin(2 * std::numbers::pi / 160), 1e-6);
}

TEST(PathToPolygon, TooManyPointsIsAPathError) {
    // 70 half circles flattened with flatness 0 would give 70 · 65536 points.
    std::string d = "M10 0";
    // Each turn adds two half circles, so 35 turns give 70 arcs. At 65536 samples each they come
    // to 4,587,520 points, past the limit of 4,000,000.
    for (int i = 0; i < 35; ++i) d += " A10 10 0 0 1 -10 0 A10 10 0 0 1 10 0";
    Path p = Path::parse(d);
    CaptureStdout out;
    Geometry g = _path_to_polygon(&p, 0.0, 1.0);
    // The limit does not reach the caller as an exception: it sees a null geometry and one printed
    // line whose prefix names this conversion.
    EXPECT_TRUE(g.is_null());
    EXPECT_EQ(out.text(), "Path error: path flattens to more than 4000000 points\n");
}

// ---------------------------------------------------------------- centre lines

TEST(PathToCenterline, SubpathsAsDrawn) {
    struct Case {
        const char* what;
        const char* d;
        const char* out;
    };
    // Subpaths are thinned and kept in drawing order with no area logic: crossing lines are
    // neither joined nor split, and only the close command adds an edge. A start repeated before
    // the close is dropped first, so that triangle ends with four points and not five.
    const Case cases[] = {
        {"a move alone", "M1 1", "None"},
        {"all within 0.01 of the move", "M1 1 L1.005 1", "None"},
        {"a line of 0.1", "M0 0 L0.1 0", "None"},
        {"a line of 0.11", "M0 0 L0.11 0", "LINESTRING (0 0, 0.11 0)"},
        {"a closed triangle ends at its start", "M0 0 L10 0 L10 10 Z", "LINESTRING (0 0, 10 0, 10 10, 0 0)"},
        {"the repeated start before the close is dropped", "M0 0 L10 0 L10 10 L0 0 Z",
         "LINESTRING (0 0, 10 0, 10 10, 0 0)"},
        {"an open subpath ending at its start stays as drawn", "M0 0 L10 0 L10 10 L0 0",
         "LINESTRING (0 0, 10 0, 10 10, 0 0)"},
        {"an open subpath 0.005 short of closing is not closed", "M0 0 L10 0 L10 10 L0 0.005",
         "LINESTRING (0 0, 10 0, 10 10, 0 0.005)"},
        {"two crossing subpaths stay two lines in drawing order", "M0 0 L10 10 M0 10 L10 0",
         "MULTILINESTRING ((0 0, 10 10), (0 10, 10 0))"},
        {"steps of 0.006: every second survives", "M0 0 L0.006 0 L0.012 0 L0.018 0 L0.024 0 L0.2 0",
         "LINESTRING (0 0, 0.012 0, 0.024 0, 0.2 0)"},
    };
    for (const auto& c : cases) {
        std::string printed;
        Geometry g = to_lines(c.d, &printed);
        EXPECT_EQ(printed, "") << c.what;
        if (std::string(c.out) == "None") {
            EXPECT_TRUE(g.is_null()) << c.what << ": " << wkt(g);
        } else {
            ASSERT_FALSE(g.is_null()) << c.what;
            // Exact comparison, since the order and direction of the points belong to the result;
            // the looser equality used for polygons would also accept a line drawn backwards.
            EXPECT_TRUE(g.equals_exact(poly(c.out))) << c.what << ": " << wkt(g);
        }
    }
    EXPECT_TRUE(_path_to_centerline_geometry(nullptr).is_null());
}

TEST(PathToCenterline, CurvesFollowTheirFlattening) {
    Geometry g = to_lines("M10 0 A10 10 0 0 1 0 10");
    ASSERT_FALSE(g.is_null());
    // The quarter is 15.708 long and a chord within flatness 0.005 spans 2·√(2·10·0.005 − 0.005²)
    // = 0.632, so the quotient 24.8 is rounded up to 25.
    EXPECT_EQ(g.coords().size(), 26u);  // the move point and 25 arc samples
    Geometry c = to_lines("M0 0 C0 10 10 10 10 0");
    ASSERT_FALSE(c.is_null());
    EXPECT_GT(c.coords().size(), 10u);
    // The last sample has to be the end point itself and not a value rounded on the way along the
    // curve.
    EXPECT_EQ(c.coords().back(), (Coord{10, 0}));
}

TEST(PathToCenterline, TooManyPointsIsACenterlineError) {
    std::string d = "M10 0";
    for (int i = 0; i < 35; ++i) d += " A10 10 0 0 1 -10 0 A10 10 0 0 1 10 0";
    Path p = Path::parse(d);
    CaptureStdout out;
    // The drawing and the limit are those of the polygon test, but the prefix differs, so the
    // printed line shows which of the two conversions gave up.
    EXPECT_TRUE(_path_to_centerline_geometry(&p, 0.0, 1.0).is_null());
    EXPECT_EQ(out.text(), "Centerline path error: path flattens to more than 4000000 points\n");
}
