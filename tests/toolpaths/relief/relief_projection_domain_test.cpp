// The model's XY silhouette, its sampling onto the height-field grid and the
// machining domain with its flat-bottom band.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/mesh_builders.h"
#include "../../support/std_capture.h"
#include "relief_grid_test_support.h"
#include "toolpaths/relief/relief_projection.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using mesh_test::add_box;
using mesh_test::box_mesh;
using mesh_test::Triangle;
using relief_test::art_from_mask;
using relief_test::mask_from_art;
using relief_test::RecordingRelay;
using relief_test::true_points;

using Points = std::set<std::pair<std::size_t, std::size_t>>;

// ------------------------------------------------------------------ silhouette

TEST(ReliefProjectionOutline, UnionOfTheProjectedTriangles) {
    struct Row {
        const char* name;
        std::vector<Triangle> triangles;
        double area;
        int parts;
        // Compared only when parts is 1, so the 0 given for the shapes with two parts is not
        // checked.
        int holes;
    };
    // Each list collects the triangles of one mesh, and a list may hold several separate boxes.
    // Their heights differ on purpose for the check: only the XY footprint may count, so `two`
    // must give 2 x 2 + 1 x 4 = 8 although its boxes stand at different z.
    std::vector<Triangle> one, two, ring;
    add_box(one, {2, 2, 0}, {6, 5, 3});
    add_box(two, {0, 0, 0}, {2, 2, 1});
    add_box(two, {5, 0, -1}, {6, 4, 2});
    // Four bars around a 2 x 2 hole.
    add_box(ring, {0, 0, 0}, {4, 1, 1});
    // The bars meet edge to edge without overlapping: 4 + 4 + 2 + 2 = 12, which is the 4 x 4
    // square less its 2 x 2 hole. The shared edges have to dissolve, or the frame would not come
    // out as one part.
    add_box(ring, {0, 3, 0}, {4, 4, 1});
    add_box(ring, {0, 1, 0}, {1, 3, 1});
    add_box(ring, {3, 1, 0}, {4, 3, 1});
    // An open surface: one upward and one downward-wound triangle sharing an edge.
    const std::vector<Triangle> sheet = {{{{0, 0, 0}, {2, 0, 0}, {2, 2, 1}}}, {{{0, 0, 0}, {0, 2, 1}, {2, 2, 1}}}};
    std::vector<Triangle> overlapping, mushroom, pinched;
    add_box(overlapping, {0, 0, 0}, {4, 4, 1});
    // The footprints share the square (2, 2)..(4, 4), which must count once: 16 + 16 - 4 = 28.
    add_box(overlapping, {2, 2, 0.5}, {6, 6, 2});
    // The stem's 1 x 1 footprint lies wholly under the 5 x 3 cap, so it adds nothing to the cap's
    // 15.
    add_box(mushroom, {1, 1, 0}, {2, 2, 3});
    add_box(mushroom, {0, 0, 3}, {5, 3, 4});
    add_box(pinched, {0, 0, 0}, {2, 2, 1});
    // The boxes share just the point (2, 2). A valid polygon needs a connected interior, so the
    // outline has to be two parts of area 4 and not one part pinched at that point.
    add_box(pinched, {2, 2, 0}, {4, 4, 1});
    const std::vector<Row> rows = {
        {"box", one, 12.0, 1, 0},
        {"overlapping boxes", overlapping, 28.0, 1, 0},
        {"cap overhanging its stem", mushroom, 15.0, 1, 0},
        {"boxes touching at a corner", pinched, 8.0, 2, 0},
        {"two boxes", two, 8.0, 2, 0},
        {"frame", ring, 12.0, 1, 1},
        {"open sheet of either winding", sheet, 4.0, 1, 0},
    };
    for (const Row& row : rows) {
        const Geometry outline = mesh_projection_outline(TriangleMesh::from_triangles(row.triangles));
        EXPECT_TRUE(outline.is_valid()) << row.name;
        EXPECT_NEAR(outline.area(), row.area, 1e-9) << row.name;
        EXPECT_EQ(outline.num_geometries(), row.parts) << row.name;
        if (row.parts == 1) {
            EXPECT_EQ(outline.num_interiors(), row.holes) << row.name;
        }
    }
    // Exact equality holds here because the box's corners are whole numbers, which doubles store
    // without rounding.
    const Bounds b = mesh_projection_outline(TriangleMesh::from_triangles(one)).bounds();
    EXPECT_EQ(b, (Bounds{2, 2, 6, 5}));
}

// The outline built from the mesh is compared with a general polygon union of the same triangles,
// so the expected shape does not depend on the code under test.
TEST(ReliefProjectionOutline, AgreesWithTheUnionOfTheTrianglePolygons) {
    // A wavy 12 x 12 cell sheet with cells left out (holes, corner pinches), cells
    // of either winding, and a second, shifted sheet overlapping the first.
    std::vector<Triangle> tris;
    // Holds the XY shadow of each triangle in `tris`, added in the same step, so both unions start
    // from the same set.
    std::vector<Geometry> polygons;
    for (int layer = 0; layer < 2; ++layer) {
        // The second layer moves by 3.3 in x and 1.65 in y, which is no whole number of 0.9 x 0.7
        // cells. Its edges therefore cross those of the first layer instead of lying on them.
        const double shift = layer * 3.3;
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 12; ++j) {
                // In layer 0 this drops the cells where i - j is a multiple of 5, in layer 1 those
                // where it is 2 more than one. Dropped cells thus follow diagonals and touch at
                // their corners, which makes the pinches.
                if ((i * 7 + j * 3 + layer) % 5 == 0) continue;
                // The first argument counts rows along y and the second counts columns along x.
                // The sine moves z alone and must leave the outline unchanged.
                auto corner = [&](int a, int b) {
                    return Vec3{shift + b * 0.9, shift * 0.5 + a * 0.7, std::sin(a + b) + layer};
                };
                // Both triangles start out counter-clockwise and share the diagonal from corner
                // (i, j) to corner (i + 1, j + 1), so together they fill the cell exactly.
                Triangle t1{{corner(i, j), corner(i, j + 1), corner(i + 1, j + 1)}};
                Triangle t2{{corner(i, j), corner(i + 1, j + 1), corner(i + 1, j)}};
                // Swapping two corners turns t1 clockwise where i + j is odd, while t2 keeps its
                // winding. The two halves of such a cell then face opposite ways, yet must add up
                // instead of cancelling.
                if ((i + j) % 2) std::swap(t1[1], t1[2]);
                for (const Triangle& t : {t1, t2}) {
                    tris.push_back(t);
                    polygons.push_back(Geometry::polygon({{t[0].x, t[0].y}, {t[1].x, t[1].y}, {t[2].x, t[2].y}}));
                }
            }
        }
    }
    const Geometry outline = mesh_projection_outline(TriangleMesh::from_triangles(tris));
    const Geometry expected = Geometry::union_all(polygons);
    EXPECT_TRUE(outline.is_valid());
    EXPECT_NEAR(outline.area(), expected.area(), 1e-6);
    // Equal areas could still belong to different shapes; the symmetric difference also catches
    // area that is in the wrong place.
    EXPECT_LT(outline.sym_difference(expected).area(), 1e-6);
}

TEST(ReliefProjectionOutline, VerticalFacesAloneHaveNoSilhouette) {
    // Both triangles lie in the plane y = 0, so seen from above they shrink to a line without
    // area.
    const std::vector<Triangle> wall = {{{{0, 0, 0}, {4, 0, 0}, {4, 0, 3}}}, {{{0, 0, 0}, {4, 0, 3}, {0, 0, 3}}}};
    EXPECT_TRUE(mesh_projection_outline(TriangleMesh::from_triangles(wall)).is_empty());
    // A mesh without triangles gives the same empty outline rather than an error; the error is
    // left to create_full_projection_mask.
    EXPECT_TRUE(mesh_projection_outline(TriangleMesh()).is_empty());
}

// ------------------------------------------------------------------ point test

TEST(ReliefGridPointTest, BoundaryPointsCountAsInside) {
    // Origin, point counts and steps, x before y each time: points at 0..4 in both directions.
    const SampleGrid grid{0.0, 0.0, 5, 5, 1.0, 1.0};
    // Points on the box's sides count, which gives 3 x 3 points; a strict inside test would leave
    // just (2, 2).
    EXPECT_EQ(art_from_mask(grid_points_intersecting(Geometry::box(1, 1, 3, 3), grid)),
              (std::vector<std::string>{".....", ".###.", ".###.", ".###.", "....."}));
    // The first string is the row y = 0. The slanted side x + y = 4 passes through a grid point in
    // each row, and that point is included: row 1 reaches x = 3.
    EXPECT_EQ(art_from_mask(grid_points_intersecting(Geometry::polygon({{0, 0}, {4, 0}, {0, 4}}), grid)),
              (std::vector<std::string>{"#####", "####.", "###..", "##...", "#...."}));
    // Coordinates far beyond the grid are clipped to it.
    EXPECT_EQ(art_from_mask(grid_points_intersecting(Geometry::box(-1e300, 1, 1e300, 2.5), grid)),
              (std::vector<std::string>{".....", "#####", "#####", ".....", "....."}));
    // A default geometry and an empty polygon both have to give a mask of the grid's full size, so
    // callers can index it without a special case.
    EXPECT_EQ(grid_points_intersecting(Geometry(), grid), MaskGrid(5, 5, 0));
    EXPECT_EQ(grid_points_intersecting(Geometry::empty(GeometryType::Polygon), grid), MaskGrid(5, 5, 0));
}

TEST(ReliefGridPointTest, AgreesWithThePointByPointTest) {
    // A concave outline: a grid row through its lower or upper points enters and leaves the shape
    // more than once.
    const Geometry star = Geometry::polygon({{5, 0}, {6.2, 3.4}, {10, 3.5}, {7, 5.8}, {8.1, 9.5}, {5, 7.3}, {1.9, 9.5},
                                             {3, 5.8}, {0, 3.5}, {3.8, 3.4}});
    // A row through the hole, such as y = 3, is inside for x 0..2 and 6..8 and outside between
    // them.
    const Geometry frame = Geometry::box(0, 0, 8, 6).difference(Geometry::box(2, 2, 6, 4));
    const Geometry blobs = Geometry::point(2, 2).buffer(1.7).unite(Geometry::point(7.3, 6.1).buffer(2.25)).unite(frame.buffer(-0.4));
    // The grids reach different cases: a fine one that extends past the shapes, one with an odd
    // origin and unequal steps, and one on whole numbers, where points fall exactly on corners
    // such as the star's tip (5, 0).
    const std::vector<SampleGrid> grids = {
        {-1.0, -1.0, 49, 45, 0.25, 0.25},
        {-0.3, 0.1, 37, 23, 0.3, 0.45},
        {0.0, 0.0, 11, 11, 1.0, 1.0},
    };
    for (const Geometry& shape : {star, frame, blobs, frame.buffer(0.5)}) {
        // Prepared once per shape because it answers a query for each point of all three grids,
        // over 3000 in total.
        const PreparedGeometry prepared(shape);
        for (const SampleGrid& grid : grids) {
            const MaskGrid mask = grid_points_intersecting(shape, grid);
            // Asserted before the loops, since a mask of the wrong size would be indexed out of
            // range below.
            ASSERT_EQ(mask.rows(), grid.y_count);
            ASSERT_EQ(mask.cols(), grid.x_count);
            for (std::size_t r = 0; r < grid.y_count; ++r) {
                for (std::size_t c = 0; c < grid.x_count; ++c) {
                    // `intersects` is true on the boundary as well, which is the rule the mask
                    // follows; `contains` would disagree at points lying on an edge.
                    const bool inside = prepared.intersects(Geometry::point(grid.x_at(c), grid.y_at(r)));
                    EXPECT_EQ(mask(r, c) != 0, inside) << shape << " at " << grid.x_at(c) << ", " << grid.y_at(r);
                }
            }
        }
    }
}

// ------------------------------------------------------------------ full projection mask

struct ProjectionRun {
    RecordingRelay log;
    FullProjection result;
    ProjectionRun(const TriangleMesh& mesh, const SampleGrid& grid, double closing) {
        StdCapture quiet;
        result = create_full_projection_mask(mesh, grid, closing, log.relay);
    }
};

TEST(ReliefFullProjectionMask, SilhouetteGrownByHalfACellDiagonal) {
    const TriangleMesh box = box_mesh({2, 2, 0}, {6, 5, 3});
    // Half the cell diagonal is 0.71 mm here, less than the 1 mm to the next grid points, so the
    // growth adds none: 4 rows of 5 columns.
    ProjectionRun unit(box, {0.0, 0.0, 11, 11, 1.0, 1.0}, 0.0);
    Points expected;
    for (std::size_t r = 2; r <= 5; ++r) {
        for (std::size_t c = 2; c <= 6; ++c) expected.insert({r, c});
    }
    EXPECT_EQ(true_points(unit.result.mask), expected);
    EXPECT_EQ(unit.log.logs, std::vector<std::string>{"STL完整XY投影: 20 个网格点, 轮廓面积 12.000mm2"});
    EXPECT_NEAR(unit.result.outline.area(), 12.0, 1e-9);

    // 2 mm steps: the grid points 0.5 mm and 0.71 mm beside the box are within
    // half a diagonal (1.41 mm) of it; the area is that of the box itself.
    const TriangleMesh small = box_mesh({2.5, 2.5, 0}, {5.5, 5.5, 1});
    // Columns and rows 1..3 stand at 2, 4 and 6 mm. Without the growth just the middle point (4,
    // 4) would be inside; the next points out, at 0 and 8 mm, are 2.5 mm away.
    ProjectionRun coarse(small, {0.0, 0.0, 6, 6, 2.0, 2.0}, 0.0);
    EXPECT_EQ(true_points(coarse.result.mask),
              (Points{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}}));
    EXPECT_EQ(coarse.log.logs, std::vector<std::string>{"STL完整XY投影: 9 个网格点, 轮廓面积 9.000mm2"});
}

TEST(ReliefFullProjectionMask, ClosingRadiusFillsNarrowGaps) {
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {4, 4, 1});
    add_box(tris, {5, 0, 0}, {9, 4, 1});
    const TriangleMesh pair = TriangleMesh::from_triangles(tris);
    // Column 9 is x = 4.5, the middle of the 1 mm gap between the boxes, and the nine rows span
    // their full depth of 4 mm.
    const SampleGrid grid{0.0, 0.0, 19, 9, 0.5, 0.5};
    // x = 4.5 lies 0.5 mm from both boxes, beyond the half diagonal (0.35 mm).
    for (const double closing : {0.0, -1.0}) {
        // A negative radius must act like zero and leave the gap open.
        ProjectionRun open(pair, grid, closing);
        for (std::size_t r = 0; r < 9; ++r) EXPECT_FALSE(open.result.mask(r, 9)) << closing;
    }
    ProjectionRun closed(pair, grid, 0.5);
    // Rows 0 and 8, at the two open ends of the gap, are left out of this check.
    for (std::size_t r = 1; r < 8; ++r) EXPECT_TRUE(closed.result.mask(r, 9)) << r;
    // The outline kept on the toolpath is the unbuffered, unclosed silhouette.
    EXPECT_NEAR(closed.result.outline.area(), 32.0, 1e-9);
    EXPECT_EQ(closed.result.outline.num_geometries(), 2);
}

TEST(ReliefFullProjectionMask, EmptySilhouetteIsAnError) {
    const std::vector<Triangle> wall = {{{{0, 0, 0}, {4, 0, 0}, {4, 0, 3}}}};
    RecordingRelay log;
    try {
        // A single upright triangle has no area in XY, so the call has to throw before it reports
        // a point count.
        create_full_projection_mask(TriangleMesh::from_triangles(wall), {0, 0, 5, 5, 1, 1}, 0.0, log.relay);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "STL complete XY projection is empty");
    }
    EXPECT_TRUE(log.logs.empty());
}

TEST(ReliefFullProjectionMask, SilhouetteBesideTheGridGivesAnEmptyMask) {
    // The silhouette itself is not empty, so this stage succeeds and logs its area of 2 x 2 = 4
    // with 0 points; being off the grid is not an error yet.
    ProjectionRun beside(box_mesh({20, 20, 0}, {22, 22, 1}), {0.0, 0.0, 5, 5, 1.0, 1.0}, 0.0);
    EXPECT_EQ(beside.result.mask, MaskGrid(5, 5, 0));
    EXPECT_EQ(beside.log.logs, std::vector<std::string>{"STL完整XY投影: 0 个网格点, 轮廓面积 4.000mm2"});
    RecordingRelay log;
    // The next stage does reject the mask without points, and its 1 mm margin does not help, as
    // there is no point to grow from.
    EXPECT_THROW(create_projection_machining_mask(beside.result.mask, 1.0, 1.0, 1.0, 0.0, BottomBandMeasure::IN_PLANE, log.relay),
                 ValueError);
}

// ------------------------------------------------------------------ machining mask

struct DomainRun {
    RecordingRelay log;
    ProjectionDomain domain;
    DomainRun(const MaskGrid& surface, double step_x, double step_y, double margin, double band, BottomBandMeasure measure) {
        StdCapture quiet;
        domain = create_projection_machining_mask(surface, step_x, step_y, margin, band, measure, log.relay);
    }
};

/// A 2 x 2 block of silhouette points (rows and columns 4..5) on a 10 x 10 grid.
MaskGrid block_surface() {
    MaskGrid surface(10, 10, 0);
    for (std::size_t r = 4; r <= 5; ++r) {
        for (std::size_t c = 4; c <= 5; ++c) surface(r, c) = 1;
    }
    return surface;
}

TEST(ReliefMachiningMask, NoMarginMeansTheSilhouetteItself) {
    const MaskGrid surface = block_surface();
    for (const double margin : {0.0, -2.0}) {
        // The band of 2 mm is ignored as well: without a positive margin the domain is not
        // extended, no band is marked and nothing is logged.
        DomainRun run(surface, 1.0, 1.0, margin, 2.0, BottomBandMeasure::ALONG_COLUMNS);
        EXPECT_EQ(run.domain.machining_mask, surface);
        EXPECT_EQ(run.domain.bottom_band_mask, MaskGrid(10, 10, 0));
        EXPECT_TRUE(run.log.logs.empty());
    }
}

TEST(ReliefMachiningMask, SilhouetteWithoutPointsIsAnError) {
    RecordingRelay log;
    try {
        // The margin is 0, for which a mask with points would be returned as it is, so the check
        // for points must not depend on growing.
        create_projection_machining_mask(MaskGrid(4, 4, 0), 1.0, 1.0, 0.0, 0.0, BottomBandMeasure::IN_PLANE, log.relay);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "STL projection contains no upward-facing surface samples");
    }
    EXPECT_TRUE(log.logs.empty());
}

TEST(ReliefMachiningMask, ReachIsMeasuredInMillimetresWithItsBoundary) {
    MaskGrid surface(10, 10, 0);
    surface(2, 5) = 1;
    // Rows 0.5 mm apart: two rows up is exactly the reach of 1 mm.
    DomainRun run(surface, 1.0, 0.5, 0.6, 0.4, BottomBandMeasure::IN_PLANE);
    const MaskGrid& m = run.domain.machining_mask;
    EXPECT_TRUE(m(4, 5));
    EXPECT_TRUE(m(0, 5));
    EXPECT_TRUE(m(2, 6));
    EXPECT_FALSE(m(5, 5));
    EXPECT_FALSE(m(3, 6));  // 1.12 mm
    // Five points in column 5 (rows 0..4) and one on either side in row 2.
    EXPECT_EQ(true_points(m).size(), 7u);
    EXPECT_EQ(run.log.logs, std::vector<std::string>{"投影加工域: 接触区外扩 0.600mm, 底面带 0.400mm, 有效网格点 7"});
}

TEST(ReliefMachiningMask, BottomBandByMeasure) {
    // Points within 2 mm of the block: rows 2..7 narrowing to the block's columns.
    const std::vector<std::string> domain = {
        "..........", "..........", "....##....", "...####...", "..######..",
        "..######..", "...####...", "....##....", "..........", "..........",
    };
    struct Row {
        const char* name;
        // The domain extends by margin plus band, which is 2 mm in every row of the table. The
        // band's start named in the titles is margin less band: 1 - 1 = 0 and 1.5 - 0.5 = 1.
        double margin, band;
        BottomBandMeasure measure;
        std::vector<std::string> bottom_band;
    };
    // Measured along columns, a point needs a silhouette point in its own column, so columns 3 and
    // 6 stay out of the band although they belong to the domain. Along rows the same holds with
    // the directions exchanged.
    const std::vector<Row> rows = {
        {"plane, band from 0", 1.0, 1.0, BottomBandMeasure::IN_PLANE,
         {"..........", "..........", "....##....", "...####...", "..##..##..", "..##..##..", "...####...", "....##....",
          "..........", ".........."}},
        {"columns, band from 0", 1.0, 1.0, BottomBandMeasure::ALONG_COLUMNS,
         {"..........", "..........", "....##....", "....##....", "..........", "..........", "....##....", "....##....",
          "..........", ".........."}},
        {"rows, band from 0", 1.0, 1.0, BottomBandMeasure::ALONG_ROWS,
         {"..........", "..........", "..........", "..........", "..##..##..", "..##..##..", "..........", "..........",
          "..........", ".........."}},
        {"columns, band from 1 mm", 1.5, 0.5, BottomBandMeasure::ALONG_COLUMNS,
         {"..........", "..........", "....##....", "..........", "..........", "..........", "..........", "....##....",
          "..........", ".........."}},
        // The diagonal points 1.41 mm from the block lie within the 1.5 mm
        // reach: the flat bottom would put the ball into the block's corner.
        {"plane, band from 1 mm", 1.5, 0.5, BottomBandMeasure::IN_PLANE,
         {"..........", "..........", "....##....", "..........", "..#....#..", "..#....#..", "..........", "....##....",
          "..........", ".........."}},
    };
    for (const Row& row : rows) {
        DomainRun run(block_surface(), 1.0, 1.0, row.margin, row.band, row.measure);
        // One expected domain serves all rows: how the band is measured must not change where the
        // tool may go.
        EXPECT_EQ(art_from_mask(run.domain.machining_mask), domain) << row.name;
        EXPECT_EQ(art_from_mask(run.domain.bottom_band_mask), row.bottom_band) << row.name;
    }
}

TEST(ReliefMachiningMask, ColumnBandStaysOutOfTheReachBesideCorners) {
    // Silhouette points on a diagonal: (row 6, column 4) is 1.41 mm from (5, 5) in
    // the plane, but 2 mm along its column from (4, 4). Measured along the
    // column it lies beyond the band's start, but the ball centred there at
    // the base height would reach 0.09 mm into (5, 5): no flat bottom there.
    const MaskGrid surface = mask_from_art({
        "..........", "..........", "..........", "..........", "....#.....",
        ".....#....", "..........", "..........", "..........", "..........",
    });
    DomainRun columns(surface, 1.0, 1.0, 1.5, 0.0, BottomBandMeasure::ALONG_COLUMNS);
    EXPECT_TRUE(columns.domain.machining_mask(6, 4));
    // The mirror image of (6, 4): 1.41 mm from (4, 4) in the plane and 2 mm along its column from
    // (5, 5).
    EXPECT_TRUE(columns.domain.machining_mask(3, 5));
    EXPECT_EQ(columns.domain.bottom_band_mask, MaskGrid(10, 10, 0));
    // With a reach of 1.4 mm and a band of 0.1 mm the same two points lie
    // beyond the reach and join the band.
    DomainRun shorter(surface, 1.0, 1.0, 1.4, 0.1, BottomBandMeasure::ALONG_COLUMNS);
    // The distance of 1.41 mm is now past the 1.4 mm margin and still within margin plus band, 1.5
    // mm.
    EXPECT_TRUE(shorter.domain.bottom_band_mask(6, 4));
    EXPECT_TRUE(shorter.domain.bottom_band_mask(3, 5));
    // On this 1 mm grid the distances up to 1.5 mm are 0, 1 and 1.41, all short of the margin, so
    // no point is left for a band of zero width.
    DomainRun plane(surface, 1.0, 1.0, 1.5, 0.0, BottomBandMeasure::IN_PLANE);
    EXPECT_EQ(plane.domain.bottom_band_mask, MaskGrid(10, 10, 0));
}

}  // namespace
}  // namespace ormavex
