#include "geometry/medial_axis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/grid_ops.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using raster::BinaryGrid;

BinaryGrid grid_of(const std::vector<std::string>& rows) {
    BinaryGrid g{static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), {}};
    for (const auto& row : rows) {
        for (char ch : row) g.cells.push_back(ch == '#' ? 1 : 0);
    }
    return g;
}

std::vector<std::string> rows_of(const BinaryGrid& g) {
    std::vector<std::string> rows;
    for (int r = 0; r < g.rows; ++r) {
        std::string row;
        for (int c = 0; c < g.cols; ++c) row += g.at(r, c) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(DistanceTransform, HandComputedGrids) {
    struct Case {
        const char* name;
        std::vector<std::string> grid;
        std::vector<double> expected;
    };
    const double s2 = std::sqrt(2.0);
    const std::vector<Case> cases = {
        {"single pixel", {"#"}, {1}},
        {"row", {"#####"}, {1, 1, 1, 1, 1}},
        {"block", {"#####", "#####", "#####", "#####", "#####"},
         {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 2, 3, 2, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1}},
        {"clear centre", {"#####", "#####", "##.##", "#####", "#####"},
         {1, 1, 1, 1, 1, 1, s2, 1, s2, 1, 1, 1, 0, 1, 1, 1, s2, 1, s2, 1, 1, 1, 1, 1, 1}},
        {"clear pixels only", {"..", ".."}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = raster::distance_transform(grid_of(c.grid));
        ASSERT_EQ(d.size(), c.expected.size());
        for (std::size_t i = 0; i < d.size(); ++i) EXPECT_DOUBLE_EQ(d[i], c.expected[i]) << i;
    }
}

TEST(DistanceTransform, ExactAgainstExhaustiveSearch) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        BinaryGrid g{3 + trial % 7, 4 + trial % 5, {}};
        for (int i = 0; i < g.rows * g.cols; ++i) g.cells.push_back(rng() % 5 != 0);
        const auto d = raster::distance_transform(g);
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.cols; ++c) {
                double best = 0.0;
                if (g.at(r, c)) {
                    // Nearest clear pixel, the ring beyond the grid included.
                    best = std::numeric_limits<double>::infinity();
                    for (int rr = -1; rr <= g.rows; ++rr) {
                        for (int cc = -1; cc <= g.cols; ++cc) {
                            const bool inside = rr >= 0 && cc >= 0 && rr < g.rows && cc < g.cols;
                            if (inside && g.at(rr, cc)) continue;
                            best = std::min(best, std::hypot(rr - r, cc - c));
                        }
                    }
                }
                EXPECT_DOUBLE_EQ(d[static_cast<std::size_t>(r) * g.cols + c], best) << trial << " " << r << "," << c;
            }
        }
    }
}

TEST(ZhangSuenThinning, KeepsIsolatedPixelsAndThinsBars) {
    EXPECT_EQ(rows_of(raster::zhang_suen_thinning(grid_of({"...", ".#.", "..."}))),
              (std::vector<std::string>{"...", ".#.", "..."}));
    // Worked by hand: the first sub-iteration strips the south and east sides
    // and the north-west corner, the second the north side and both ends.
    EXPECT_EQ(rows_of(raster::zhang_suen_thinning(grid_of({
                  "..........",
                  ".########.",
                  ".########.",
                  ".########.",
                  "..........",
              }))),
              (std::vector<std::string>{
                  "..........",
                  "..........",
                  "..#####...",
                  "..........",
                  "..........",
              }));
    // Pixels on the grid's edge have background beyond it: a full 3 x 3 grid
    // thins like a block with a clear frame, to its centre (worked by hand).
    EXPECT_EQ(rows_of(raster::zhang_suen_thinning(grid_of({"###", "###", "###"}))),
              (std::vector<std::string>{"...", ".#.", "..."}));
}

TEST(ZhangSuenThinning, ResultIsThinSubsetAndKeepsARingClosed) {
    BinaryGrid ring{30, 30, std::vector<unsigned char>(900, 0)};
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 30; ++c) {
            const double d = std::hypot(r - 14.5, c - 14.5);
            ring.cells[static_cast<std::size_t>(r) * 30 + c] = d >= 6 && d <= 12;
        }
    }
    const BinaryGrid thin = raster::zhang_suen_thinning(ring);
    int count = 0;
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 30; ++c) {
            if (!thin.at(r, c)) continue;
            ++count;
            EXPECT_TRUE(ring.at(r, c));
            // No 2 x 2 block survives.
            if (r + 1 < 30 && c + 1 < 30) {
                EXPECT_FALSE(thin.at(r + 1, c) && thin.at(r, c + 1) && thin.at(r + 1, c + 1));
            }
        }
    }
    EXPECT_GT(count, 40);
    // The loop still separates the centre from the outside: flood fill the
    // clear pixels 4-connected from the corner never reaches the centre.
    std::vector<unsigned char> seen(900, 0);
    std::vector<int> stack{0};
    seen[0] = 1;
    while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        const int r = p / 30, c = p % 30;
        const int nbr[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
        for (auto& n : nbr) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= 30 || n[1] >= 30) continue;
            const int q = n[0] * 30 + n[1];
            if (seen[q] || thin.cells[q]) continue;
            seen[q] = 1;
            stack.push_back(q);
        }
    }
    EXPECT_FALSE(seen[15 * 30 + 15]);
}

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
