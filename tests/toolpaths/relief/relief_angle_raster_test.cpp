// The angled raster of the relief finish: the turned grid over the height
// field's rectangle, ray-cast heights, tool lift and the serpentine walk.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../../support/std_capture.h"
#include "relief_test_support.h"

using namespace ormavex;
using namespace ormavex::relief_test;

namespace {

/// A toolpath over `mesh` with its bounds loaded by hand (no base), as the
/// angled raster finds them after generation's first steps.
std::unique_ptr<ReliefToolpath> angled(Recorder& rec, const TriangleMesh& mesh, ReliefTool tool) {
    ReliefToolpathOptions options;
    options.strategy = ReliefStrategy::RASTER_ANGLE;
    options.progress_callback = rec.relay;
    options.memory_profile = false;
    auto path = std::make_unique<ReliefToolpath>(mesh, std::move(tool), options);
    const MeshBounds b = mesh.bounds();
    path->min_point = b.min;
    path->max_point = b.max;
    path->z_offset = b.max.z;
    return path;
}

BallNoseMill ball_with_stepover(double diameter, double stepover) {
    BallNoseMill tool = ball(diameter);
    tool.stepover = stepover;
    return tool;
}

PathPoints run(ReliefToolpath& path, const HeightMapData& data, Number angle) {
    StdCapture quiet;
    return path._generate_angle_paths(data, angle);
}

/// The 100 x 50 rectangle sampled every 0.5 mm.
HeightMapData rectangle_100_by_50() { return flat_field(201, 101, 0.5, 0.5, 0.0f); }

/// A small block in the middle of the rectangle, so that no scan line lies at
/// the model's top.
TriangleMesh middle_block() { return mesh_test::box_mesh({45, 20, 0}, {55, 30, 1}); }

bool inside_rectangle(const Point3& p, double max_x, double max_y) {
    return p.x >= -0.0001 && p.x <= max_x + 0.0001 && p.y >= -0.0001 && p.y <= max_y + 0.0001;
}

}  // namespace

TEST(ReliefAngleRaster, TurnedGridNodeCountsByAngle) {
    struct Case {
        double angle;
        std::size_t inside_nodes;
        std::size_t rows;
        std::size_t rays;  // scan lines 1 mm apart, sampled rows 0.5 mm apart
    };
    const Case cases[] = {
        {0.0, 10251, 51, 20301},    // the turned frame is XY: 51 rows of 201 nodes, all inside
        {30.0, 10109, 95, 20219},   // 95 rows of 225 nodes, 10109 of them inside the rectangle
        {90.0, 10201, 101, 20301},  // 101 rows of 101 nodes; edge nodes kept by the tolerance
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto path = angled(rec, middle_block(), ball_with_stepover(1.0, 1.0));
        const PathPoints out = run(*path, rectangle_100_by_50(), Number::real(c.angle));
        // A ball-nose keeps every inside node; nothing separates the runs. Where
        // a row climbs the block's edge, points are added between two nodes
        // (off the turned grid's spacing along the row, which the first two
        // nodes show).
        const double a = c.angle * M_PI / 180.0;
        auto along_row = [&](const Point3& p) { return p.x * std::cos(a) + p.y * std::sin(a); };
        ASSERT_GE(out.size(), 2u);
        const double spacing = std::abs(along_row(out[1]) - along_row(out[0]));
        std::size_t nodes = 0;
        for (const auto& p : out) {
            ASSERT_FALSE(p.is_separator());
            ASSERT_TRUE(inside_rectangle(p, 100, 50)) << c.angle << ": " << p.x << ", " << p.y;
            if (std::abs(std::remainder(along_row(p) - along_row(out.front()), spacing)) < 1e-6) ++nodes;
        }
        EXPECT_EQ(nodes, c.inside_nodes) << c.angle;
        const auto casting = rec.logs_starting("开始光线投射 (");
        ASSERT_EQ(casting.size(), 1u);
        // The rows halfway between scan lines are sampled too.
        EXPECT_EQ(casting[0], "开始光线投射 (1 批次, 共 " + std::to_string(c.rays) + " 条有效界内射线)...");
        // One report per row from 50 up, after the batch report and the repair's 40.
        const std::vector<int> got = rec.reported();
        EXPECT_EQ(got[0], 10);
        EXPECT_EQ(got[1], 40);
        EXPECT_EQ(got[2], 50);
        EXPECT_LE(got.back(), 94);
    }
}

TEST(ReliefAngleRaster, AtAngleZeroRowsRunAlongXInSerpentine) {
    Recorder rec;
    auto path = angled(rec, middle_block(), ball_with_stepover(1.0, 1.0));
    const PathPoints out = run(*path, rectangle_100_by_50(), Number::real(0.0));
    ASSERT_EQ(out.size(), 51u * 201u);
    EXPECT_EQ(out[0].x, 0.0);
    EXPECT_EQ(out[0].y, 0.0);
    EXPECT_EQ(out[200].x, 100.0);
    // The second row starts where the first ended and runs back.
    EXPECT_EQ(out[201].x, 100.0);
    EXPECT_EQ(out[201].y, 1.0);
    EXPECT_EQ(out[401].x, 0.0);
    // Away from the block the raster goes down to the base level (here the
    // block's bottom, 1 below its top); on the block it stays at the top.
    EXPECT_EQ(out[0].z, -1.0);
    const Point3& on_block = out[25 * 201 + 100];  // the middle of row 25 (y = 25): x = 50
    EXPECT_EQ(on_block.x, 50.0);
    EXPECT_EQ(on_block.y, 25.0);
    EXPECT_EQ(on_block.z, 0.0);
    EXPECT_EQ(rec.logs_starting("生成斜向(")[0], "生成斜向(0.0度)平行线路径（原生旋转光线投射边界无损方案）...");
}

TEST(ReliefAngleRaster, AtNinetyDegreesRowsRunAlongY) {
    Recorder rec;
    auto path = angled(rec, middle_block(), ball_with_stepover(1.0, 1.0));
    const PathPoints out = run(*path, rectangle_100_by_50(), Number::integer(90));
    ASSERT_GE(out.size(), 3u);
    // The first row is the line x = 100, walked towards +y.
    EXPECT_NEAR(out[0].x, 100.0, 1e-9);
    EXPECT_NEAR(out[0].y, 0.0, 1e-9);
    EXPECT_NEAR(out[1].x, 100.0, 1e-9);
    EXPECT_NEAR(out[1].y, 0.5, 1e-9);
    // An integer angle prints without a decimal point.
    EXPECT_EQ(rec.logs_starting("生成斜向(")[0], "生成斜向(90度)平行线路径（原生旋转光线投射边界无损方案）...");
}

TEST(ReliefAngleRaster, RowsAtTheTopAreSkippedWithoutChangingDirections) {
    // The model's top covers the rows y = 0, 1 and 2 completely; a lower step
    // lies under rows 3 and 4.
    Recorder rec;
    std::vector<mesh_test::Triangle> tris;
    mesh_test::add_box(tris, {-1, -1, 0}, {11, 2, 1});
    mesh_test::add_box(tris, {-1, 2, 0}, {11, 5, 0.5});
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    auto path = angled(rec, mesh, ball_with_stepover(0.5, 1.0));
    const PathPoints out = run(*path, flat_field(11, 5, 1.0, 1.0, 0.0f), Number::real(0.0));
    // Rows 3 (towards -x) and 4 (towards +x) remain, one continuous run.
    ASSERT_EQ(out.size(), 22u);
    EXPECT_EQ(out.front().x, 10.0);
    EXPECT_EQ(out.front().y, 3.0);
    EXPECT_EQ(out[10].x, 0.0);
    EXPECT_EQ(out[11].x, 0.0);
    EXPECT_EQ(out[11].y, 4.0);
    EXPECT_EQ(out.back().x, 10.0);
    // The skipped rows report nothing: 50 + int(3/5 * 45) and 50 + int(4/5 * 45).
    const std::vector<int> got = rec.reported();
    EXPECT_EQ(std::vector<int>(got.end() - 2, got.end()), (std::vector<int>{77, 86}));
}

TEST(ReliefAngleRaster, TwoRowsReport50And72) {
    Recorder rec;
    auto path = angled(rec, middle_block(), ball_with_stepover(1.0, 1.0));
    // A rectangle 0.5 high with a row spacing of 1: two rows, at its two edges.
    const PathPoints out = run(*path, flat_field(3, 2, 1.0, 0.5, 0.0f), Number::real(0.0));
    EXPECT_EQ(out.size(), 10u);  // nodes 0.5 apart along each row
    EXPECT_EQ(rec.reported(), (std::vector<int>{10, 40, 50, 72}));
}

TEST(ReliefAngleRaster, VBitRowsAreSimplifiedInSpace) {
    Recorder rec;
    auto path = angled(rec, mesh_test::box_mesh({100, 100, 0}, {101, 101, 1}), v_bit(90, 0.2));
    VBit& tool = std::get<VBit>(path->tool);
    tool.stepover = 1.0;
    // A flat 10 x 2 rectangle away from the model: each row keeps its two ends.
    const PathPoints out = run(*path, flat_field(11, 3, 1.0, 1.0, 0.0f), Number::real(0.0));
    const std::vector<std::array<double, 2>> expected = {{0, 0}, {10, 0}, {10, 1}, {0, 1}, {0, 2}, {10, 2}};
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].x, expected[i][0]);
        EXPECT_EQ(out[i].y, expected[i][1]);
        EXPECT_EQ(out[i].z, -1.0);
    }
}

TEST(ReliefAngleRaster, ToolLiftKeepsTheBallOffTheBlockEdge) {
    // A 2 mm ball next to a 1 mm high block on a 0.2 mm slab: the cell 0.5 mm
    // outside the block's edge is lifted to where the ball touches the edge,
    // 1 - (1 - sqrt(1 - 0.25)). Between the grid's nodes 4 and 4.5 the ball
    // climbs the edge along a circle: points are added there so that no move
    // cuts under it.
    Recorder rec;
    std::vector<mesh_test::Triangle> tris;
    mesh_test::add_box(tris, {5, -1, 0}, {11, 3, 1});
    mesh_test::add_box(tris, {-1, -1, 0}, {11, 3, 0.2});
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    auto path = angled(rec, mesh, ball_with_stepover(2.0, 1.0));
    const PathPoints out = run(*path, flat_field(21, 3, 0.5, 1.0, 0.0f), Number::real(0.0));
    // Row 0 runs towards +x over the nodes x = 0.5 k.
    auto row0_at = [&](double x) {
        for (const auto& p : out) {
            if (p.y == 0.0 && p.x == x) return p.z;
        }
        ADD_FAILURE() << "no point at x = " << x;
        return 0.0;
    };
    const double lift = static_cast<double>(static_cast<float>(1.0 - (1.0 - std::sqrt(0.75)))) - 1.0;
    EXPECT_NEAR(row0_at(4.5), lift, 1e-6);
    EXPECT_EQ(row0_at(3.5), static_cast<double>(0.2f) - 1.0);  // beyond the ball's reach
    EXPECT_EQ(row0_at(5.0), 0.0);                               // on the block
    // How far the ball (tip at program z, 1 mm below the model's top) reaches
    // into the block or the slab, in space.
    auto reach_in = [](double x, double z) {
        const double cz = z + 1.0 + 1.0;
        const double block = std::hypot(std::max(0.0, 5.0 - x), std::max(0.0, cz - 1.0));
        return 1.0 - std::min(block, cz - 0.2);
    };
    std::size_t nodes = 0, added = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const auto& p = out[k];
        ASSERT_TRUE(p.y == 0.0 || p.y == 1.0 || p.y == 2.0) << p.y;
        if (std::fmod(p.x, 0.5) == 0.0) {
            ++nodes;
        } else {
            ++added;
            EXPECT_TRUE(p.x > 4.0 && p.x < 5.0) << p.x;
        }
        EXPECT_LE(reach_in(p.x, p.z), 1e-6) << p.x << ", " << p.y;
        // Along each move the ball comes no closer than 0.005 mm.
        if (k == 0 || out[k - 1].y != p.y) continue;
        for (int s = 1; s < 20; ++s) {
            const double t = s / 20.0;
            const double x = out[k - 1].x + (p.x - out[k - 1].x) * t, z = out[k - 1].z + (p.z - out[k - 1].z) * t;
            EXPECT_LE(reach_in(x, z), 0.005) << "move to " << p.x << ", " << p.y;
        }
    }
    EXPECT_EQ(nodes, 63u);
    EXPECT_GT(added, 0u);
}

TEST(ReliefAngleRaster, RaysAreCastInBatchesOfAHundredThousand) {
    struct Case {
        std::size_t x_count, y_count;
        double stepover;
        std::size_t rays;
        std::size_t points;
        std::string log;
        std::vector<int> batch_reports;
    };
    // Nodes and rows 1/128 mm apart at angle 0, so the node counts are exact.
    // Scan lines one row apart sample every row; two rows apart, every other
    // row is sampled between scan lines and cut nowhere.
    const Case cases[] = {
        {3125, 32, 1.0 / 128.0, 100000, 100000, "开始光线投射 (1 批次, 共 100000 条有效界内射线)...", {10}},
        {9091, 11, 2.0 / 128.0, 100001, 6 * 9091, "开始光线投射 (2 批次, 共 100001 条有效界内射线)...", {10, 25}},
    };
    for (const auto& c : cases) {
        // A plane rising 0.01 mm per mm along x under the whole rectangle.
        const double width = static_cast<double>(c.x_count - 1) / 128.0;
        const double depth = static_cast<double>(c.y_count - 1) / 128.0;
        const Vec3 a{-1, -1, -0.01}, b{width + 1, -1, 0.01 * (width + 1)}, d{width + 1, depth + 1, 0.01 * (width + 1)},
            e{-1, depth + 1, -0.01};
        const TriangleMesh plane = TriangleMesh::from_triangles({{a, b, d}, {a, d, e}});
        Recorder rec;
        auto path = angled(rec, plane, ball_with_stepover(0.01, c.stepover));
        const PathPoints out =
            run(*path, flat_field(c.x_count, c.y_count, 1.0 / 128.0, 1.0 / 128.0, 0.0f), Number::real(0.0));
        EXPECT_EQ(rec.logs_starting("开始光线投射 ("), std::vector<std::string>{c.log});
        const std::vector<int> got = rec.reported();
        EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(c.batch_reports.size())),
                  c.batch_reports);
        ASSERT_EQ(out.size(), c.points);
        // Every node got the height of the plane above it, across the batch boundary too.
        const double top = *path->z_offset;
        for (const auto& p : out) ASSERT_NEAR(p.z, 0.01 * p.x - top, 1e-5) << p.x << ", " << p.y;
    }
}

TEST(ReliefAngleRaster, RidgeBetweenScanLinesLiftsTheBall) {
    // Scan lines 1 mm apart at y = 0 and y = 1, the model sampled every 0.25 mm.
    // A 1 mm high ridge along x at y = 0.45..0.55 lies between the two lines,
    // on no scan line: the sampled row at y = 0.5 sees it, and a 2 mm ball on
    // either line is lifted to where it touches the ridge's edge 0.45 mm away,
    // 1 - (1 - sqrt(1 - 0.45^2)), instead of running at the 0.2 mm slab
    // through the ridge (or at the sample's 1 - (1 - sqrt(0.75)), into its edge).
    Recorder rec;
    std::vector<mesh_test::Triangle> tris;
    mesh_test::add_box(tris, {-1, -1, 0}, {11, 3, 0.2});
    mesh_test::add_box(tris, {-1, 0.45, 0}, {11, 0.55, 1.0});
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    auto path = angled(rec, mesh, ball_with_stepover(2.0, 1.0));
    const PathPoints out = run(*path, flat_field(41, 5, 0.25, 0.25, 0.0f), Number::real(0.0));
    // The two lines and, between them, the link that climbs over the ridge's
    // top (z 0, the model's top) at the lines' common end instead of crossing it.
    ASSERT_EQ(out.size(), 2u * 41u + 2u);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const auto& p = out[k];
        if (k == 41 || k == 42) {
            EXPECT_EQ(p.x, out[40].x);
            EXPECT_EQ(p.y, k == 41 ? 0.0 : 1.0);
            EXPECT_NEAR(p.z, 0.0, 1e-9);
            continue;
        }
        ASSERT_TRUE(p.y == 0.0 || p.y == 1.0) << p.y;
        EXPECT_NEAR(p.z, std::sqrt(1.0 - 0.45 * 0.45) - 1.0, 1e-5) << p.x << ", " << p.y;
    }
}
