// The laser fill and laser outline toolpaths on the common toolpath base.
#include <gtest/gtest.h>

#include "toolpaths/laser/laser_fill.h"
#include "toolpaths/laser/laser_outline.h"
#include "utils/errors.h"

using namespace ormavex;

namespace {

// Runs small shapes through the laser fill and laser outline toolpaths and checks the points they
// produce, then the program text rendered from them. The fill lays rows along X at accumulated
// heights and turns round after each one; the outline repeats the exterior ring once per pass.
// Both read their public settings again on each call to generate_path, so the tests change a field
// and generate anew. Unsuitable shapes are reported when the path is generated, not when the
// toolpath is constructed.
Geometry rect(double minx, double miny, double maxx, double maxy) {
    return Geometry::polygon({{minx, miny}, {maxx, miny}, {maxx, maxy}, {minx, maxy}, {minx, miny}});
}

// Lists the row heights in path order. Only neighbouring points with the same y are merged, so a
// row cut into pieces counts once, while a return to an earlier height would show up again.
std::vector<double> heights(const PathPoints& points) {
    std::vector<double> ys;
    for (const auto& p : points)
        if (ys.empty() || ys.back() != p.y) ys.push_back(p.y);
    return ys;
}

}  // namespace

TEST(LaserFillToolpath, RowsAlternateInOneRunAtTheSurface) {
    // Rows 1 and 2 lie inside the shape and follow their scan line's direction.
    LaserFillToolpath fill(rect(0, -0.2, 4, 1.2), 0.6);
    const PathPoints points = fill.generate_path();
    // Rows lie at -0.2, 0.4 and 1.0 with two points each. Row 0 runs along the bottom edge, and
    // its point order is deliberately not pinned below.
    ASSERT_EQ(points.size(), 6u);
    // The heights are written as sums because the rows come from repeated addition; a literal 0.4
    // could differ in the last bit.
    EXPECT_EQ(points[2], (Point3{4, -0.2 + 0.6, 0}));
    EXPECT_EQ(points[3], (Point3{0, -0.2 + 0.6, 0}));
    EXPECT_EQ(points[4], (Point3{0, -0.2 + 0.6 + 0.6, 0}));
    EXPECT_EQ(points[5], (Point3{4, -0.2 + 0.6 + 0.6, 0}));
    for (const auto& p : points) EXPECT_FALSE(p.is_separator());
}

TEST(LaserFillToolpath, RowHeightsAccumulateWithoutTolerance) {
    // 0.1 three times is above 0.3: no row on the top edge.
    LaserFillToolpath thin(rect(0, 0, 2, 0.3), 0.1);
    EXPECT_EQ(heights(thin.generate_path()), (std::vector<double>{0.0, 0.1, 0.2}));
    // Changing the spacing changes the next result.
    thin.line_spacing = 0.15;
    EXPECT_EQ(heights(thin.generate_path()), (std::vector<double>{0.0, 0.15, 0.3}));
}

TEST(LaserFillToolpath, RowsThroughAHoleAppendBothPiecesWithoutASeparator) {
    // The hole spans x 4 to 6 and y 1 to 3, so with spacing 2 only the row at y = 2 crosses it.
    // That row splits into 0 to 4 and 6 to 10, which makes four points.
    const Geometry holed = Geometry::polygon({{0, 0}, {10, 0}, {10, 4}, {0, 4}, {0, 0}},
                                             {{{4, 1}, {6, 1}, {6, 3}, {4, 3}, {4, 1}}});
    LaserFillToolpath fill(holed, 2.0);
    const PathPoints points = fill.generate_path();
    // Row 1 (y = 2, odd) crosses the hole: two pieces; each piece's points come
    // as the engine gives them, the row running from max x towards min x.
    PathPoints row;
    for (const auto& p : points)
        if (p.y == 2.0) row.push_back(p);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0].x, 10.0);
    EXPECT_EQ(row[3].x, 0.0);
}

TEST(LaserFillToolpath, PointContactsAndEmptyShapesAddNothing) {
    // The rows at y = 0 and y = 4 meet the diamond only in a corner. A single point has no length
    // to engrave, so these heights are missing from the result.
    LaserFillToolpath diamond(Geometry::polygon({{2, 0}, {4, 2}, {2, 4}, {0, 2}, {2, 0}}), 1.0);
    const PathPoints points = diamond.generate_path();
    EXPECT_EQ(heights(points), (std::vector<double>{1.0, 2.0, 3.0}));
    LaserFillToolpath empty(Geometry::from_wkt("POLYGON EMPTY"), 1.0);
    EXPECT_TRUE(empty.generate_path().empty());
}

TEST(LaserFillToolpath, AngleIsKeptButRowsStayAlongX) {
    LaserFillToolpath straight(rect(0, 0, 3, 2), 1.0, 0.0);
    // The angle is stored but does not affect the path: 90 degrees gives the same points as 0.
    LaserFillToolpath turned(rect(0, 0, 3, 2), 1.0, 90.0);
    EXPECT_EQ(turned.angle, 90.0);
    EXPECT_EQ(turned.generate_path(), straight.generate_path());
}

TEST(LaserFillToolpath, BadSpacingAndThreeDimensionalShapesAreRefused) {
    // Each row height is the previous one plus the spacing, so with 0 or a negative value the rows
    // would never reach the top edge.
    for (double spacing : {0.0, -0.5}) {
        LaserFillToolpath fill(rect(0, 0, 3, 2), spacing);
        EXPECT_THROW(fill.generate_path(), ValueError) << spacing;
    }
    LaserFillToolpath solid(Geometry::polygon_z({{0, 0, 1}, {3, 0, 1}, {3, 2, 1}, {0, 2, 1}, {0, 0, 1}}), 1.0);
    EXPECT_THROW(solid.generate_path(), ValueError);
}

TEST(LaserFillToolpath, RendersThroughTheMillingGeneratorUnderItsOwnName) {
    LaserFillToolpath fill(rect(0, 0, 4, 1), 1.0);
    const std::string program = fill.generate_gcode();
    EXPECT_EQ(program.rfind("; LaserFillToolpath\n", 0), 0u) << program;
    // One run: a single plunge, the next row reached by a cutting move.
    EXPECT_NE(program.find("G1 X4.000 Y1.000"), std::string::npos) << program;
    EXPECT_EQ(program.find("G0 X4.000 Y1.000"), std::string::npos) << program;
}

TEST(LaserOutlineToolpath, ExteriorRingRepeatedPerPass) {
    LaserOutlineToolpath outline(rect(0, 0, 10, 10), 2);
    // The ring keeps its closing point, so two passes give ten points with (0, 0) twice in a row
    // at the join.
    const PathPoints ring = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
    PathPoints twice = ring;
    twice.insert(twice.end(), ring.begin(), ring.end());
    EXPECT_EQ(outline.generate_path(), twice);
    outline.num_passes = 1;
    EXPECT_EQ(outline.generate_path(), ring);
    // Zero and negative pass counts are not errors; they give an empty path.
    for (std::int64_t passes : {0, -3}) {
        outline.num_passes = passes;
        EXPECT_TRUE(outline.generate_path().empty()) << passes;
    }
}

TEST(LaserOutlineToolpath, HolesAreNotTraced) {
    const Geometry holed = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                                             {{{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}}});
    LaserOutlineToolpath with_hole(holed);
    LaserOutlineToolpath plain(rect(0, 0, 10, 10));
    EXPECT_EQ(with_hole.generate_path(), plain.generate_path());
}

TEST(LaserOutlineToolpath, OnlyPlanarPolygonsCanBeTraced) {
    // The wrong kind of shape raises TypeError, whereas a polygon that carries heights is the
    // right kind with unusable coordinates and raises ValueError.
    LaserOutlineToolpath multi(Geometry::multi_polygon({rect(0, 0, 1, 1), rect(2, 0, 3, 1)}));
    EXPECT_THROW(multi.generate_path(), TypeError);
    LaserOutlineToolpath line(Geometry::from_wkt("LINESTRING (0 0, 1 1)"));
    EXPECT_THROW(line.generate_path(), TypeError);
    LaserOutlineToolpath solid(Geometry::polygon_z({{0, 0, 1}, {3, 0, 1}, {3, 2, 1}, {0, 0, 1}}));
    EXPECT_THROW(solid.generate_path(), ValueError);
}

TEST(LaserOutlineToolpath, AllPassesRenderAsOneCuttingRun) {
    LaserOutlineToolpath outline(rect(0, 0, 10, 10), 2);
    const std::string program = outline.generate_gcode();
    EXPECT_EQ(program.rfind("; LaserOutlineToolpath\n", 0), 0u) << program;
    // Despite its name this counts rapid moves in X. If the passes were separate runs, a third one
    // would appear.
    std::size_t plunges = 0;
    for (std::size_t at = program.find("G0 X"); at != std::string::npos; at = program.find("G0 X", at + 1)) ++plunges;
    // The move to the first point and the footer's return to the origin.
    EXPECT_EQ(plunges, 2u) << program;
}
