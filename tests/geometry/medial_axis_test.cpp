#include "geometry/medial_axis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "utils/errors.h"

namespace ormavex {
namespace {

TEST(MedialAxisRaster, RectangleGridDistancesMeasureToTheNearestSide) {
    // 10 x 5 mm at 0.1 mm: pixels of columns 0..100 and rows 0..50 are set, the
    // 102nd column and 52nd row are clear, and beyond the grid counts as clear.
    const auto points = compute_medial_axis_distance_transform(Geometry::box(0, 0, 10, 5), 0.1);
    ASSERT_FALSE(points.empty());
    bool centre_found = false;
    for (const auto& p : points) {
        const int c = static_cast<int>(std::lround(p.x / 0.1));
        const int r = static_cast<int>(std::lround(p.y / 0.1));
        ASSERT_GE(c, 0);
        ASSERT_LE(c, 100);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 50);
        EXPECT_DOUBLE_EQ(p.x, c * 0.1);
        EXPECT_DOUBLE_EQ(p.y, r * 0.1);
        const int nearest = std::min({r + 1, 51 - r, c + 1, 101 - c});
        EXPECT_DOUBLE_EQ(p.distance, nearest * 0.1) << r << "," << c;
        if (r == 25 && c == 50) centre_found = true;
    }
    EXPECT_TRUE(centre_found);
    // Row-major: y ascending, then x ascending.
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(), [](const MedialPoint& a, const MedialPoint& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    }));
}

TEST(MedialAxisRaster, GridSizeTruncatesTheQuotient) {
    // 0.3 / 0.1 is 2.9999999999999996: the 0.3 mm square covers pixels 0..2.
    const auto points = compute_medial_axis_distance_transform(Geometry::box(0, 0, 0.3, 0.3), 0.1);
    ASSERT_FALSE(points.empty());
    for (const auto& p : points) {
        EXPECT_LE(p.x, 0.2 + 1e-12);
        EXPECT_LE(p.y, 0.2 + 1e-12);
    }
    // Smaller than a pixel: the single set pixel at the corner.
    const auto tiny = compute_medial_axis_distance_transform(Geometry::box(2, 3, 2.05, 3.05), 0.1);
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny[0], (MedialPoint{2.0, 3.0, 0.1}));
}

TEST(MedialAxisRaster, HoleStaysEmpty) {
    Geometry frame = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{3, 3}, {7, 3}, {7, 7}, {3, 7}}});
    const auto points = compute_medial_axis_distance_transform(frame, 0.1);
    ASSERT_FALSE(points.empty());
    for (const auto& p : points) {
        EXPECT_FALSE(p.x > 3.0 && p.x < 7.0 && p.y > 3.0 && p.y < 7.0) << p.x << "," << p.y;
        EXPECT_LE(p.distance, 1.6 + 1e-9);  // half the frame's width, plus a pixel
        EXPECT_GE(p.distance, 0.1);
    }
}

TEST(MedialAxisRaster, EmptyPolygonAndZeroResolutionAreErrors) {
    EXPECT_THROW(compute_medial_axis_distance_transform(Geometry::empty(GeometryType::Polygon)), ValueError);
    EXPECT_THROW(compute_medial_axis_distance_transform(Geometry::box(0, 0, 1, 1), 0.0), ZeroDivisionError);
}

TEST(MedialAxisVoronoi, SamplesAreEvenAlongEachRing) {
    const CoordList samples = boundary_samples(Geometry::box(0, 0, 10, 10), 0.5);
    ASSERT_EQ(samples.size(), 80u);
    EXPECT_EQ(samples[0], (Coord{0, 0}));
    EXPECT_EQ(samples[1], (Coord{0.5, 0}));
    EXPECT_EQ(samples[20], (Coord{10, 0}));
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_NEAR(std::hypot(samples[i].x - samples[i - 1].x, samples[i].y - samples[i - 1].y), 0.5, 1e-9);
    }

    // Perimeter 10.9 with step 1: 10 samples, 1.09 apart.
    const CoordList odd = boundary_samples(Geometry::box(0, 0, 3, 2.45), 1.0);
    ASSERT_EQ(odd.size(), 10u);
    EXPECT_NEAR(odd[1].x, 1.09, 1e-12);

    // Exterior first, then the hole; a hole shorter than the step adds nothing.
    Geometry holed = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{4, 4}, {6, 4}, {6, 6}, {4, 6}}});
    const CoordList with_hole = boundary_samples(holed, 1.0);
    ASSERT_EQ(with_hole.size(), 48u);
    EXPECT_EQ(with_hole[40], (Coord{4, 4}));
    EXPECT_EQ(boundary_samples(holed, 9.0).size(), 4u);

    EXPECT_THROW(boundary_samples(holed, 0.0), ZeroDivisionError);
    EXPECT_TRUE(boundary_samples(holed, -1.0).empty());
}

TEST(MedialAxisVoronoi, SquareAxisRunsThroughTheCentreInside) {
    Geometry sq = Geometry::box(0, 0, 10, 10);
    Geometry axis = compute_medial_axis_voronoi(sq, 0.5);
    ASSERT_FALSE(axis.is_empty());
    EXPECT_TRUE(axis.type() == GeometryType::MultiLineString || axis.type() == GeometryType::LineString);
    EXPECT_TRUE(sq.contains(axis));
    EXPECT_LT(axis.distance(Geometry::point(5, 5)), 0.1);
    // The axis of a square is its two diagonals: near (2, 2) and (8, 2), far from (5, 1).
    EXPECT_LT(axis.distance(Geometry::point(2, 2)), 0.3);
    EXPECT_LT(axis.distance(Geometry::point(8, 2)), 0.3);
    EXPECT_GT(axis.distance(Geometry::point(5, 1)), 2.0);
}

TEST(MedialAxisVoronoi, RidgesAcrossAHoleAreDropped) {
    Geometry holed = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{3, 3}, {7, 3}, {7, 7}, {3, 7}}});
    Geometry axis = compute_medial_axis_voronoi(holed, 0.5);
    ASSERT_FALSE(axis.is_empty());
    EXPECT_TRUE(holed.contains(axis));
    EXPECT_FALSE(axis.intersects(Geometry::box(3, 3, 7, 7)));
    // The frame's centre line at 1.5 from the outside passes (5, 1.5).
    EXPECT_LT(axis.distance(Geometry::point(5, 1.5)), 0.1);
}

TEST(MedialAxisVoronoi, NothingInsideGivesEmptyMultiLineString) {
    // The samples are the triangle's three corners: one finite Voronoi vertex,
    // every ridge reaches infinity.
    Geometry tri = Geometry::polygon({{0, 0}, {4, 0}, {4, 3}});
    Geometry axis = compute_medial_axis_voronoi(tri, 4.0);
    EXPECT_EQ(axis.type(), GeometryType::MultiLineString);
    EXPECT_TRUE(axis.is_empty());
}

TEST(MedialAxisVoronoi, SingleSegmentIsALineString) {
    // Samples (0, 0), (3, 0), (4, 2), (1, 2): two Delaunay triangles, one finite ridge.
    Geometry rect = Geometry::box(0, 0, 4, 2);
    ASSERT_EQ(boundary_samples(rect, 3.0), (CoordList{{0, 0}, {3, 0}, {4, 2}, {1, 2}}));
    Geometry axis = compute_medial_axis_voronoi(rect, 3.0);
    EXPECT_EQ(axis.type(), GeometryType::LineString);
    EXPECT_EQ(axis.num_points(), 2);
}

TEST(MedialAxisVoronoi, TooFewSamplesFailInQhull) {
    EXPECT_THROW(compute_medial_axis_voronoi(Geometry::box(0, 0, 1, 1), 5.0), RuntimeError);
    EXPECT_THROW(compute_medial_axis_voronoi(Geometry::box(0, 0, 1, 1), -1.0), RuntimeError);
    // Two samples are too few for a diagram; the error carries Qhull's message.
    try {
        compute_medial_axis_voronoi(Geometry::box(0, 0, 1, 1), 2.0);
        FAIL() << "a diagram of two points was built";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("QH6214"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace ormavex
