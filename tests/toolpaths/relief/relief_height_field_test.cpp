/*
 * Checks the height-field build against hand-worked grids, exact log text and a slower reference
 * scan, then checks the helpers around it: gap repair, mesh bounds, base joining and candidate
 * batching. A scan test builds a small mesh, gets a request from a Harness, adjusts it and runs
 * create_height_map, then reads the returned grid and the lines the harness collected. The request
 * points into the mesh and the harness, so both must outlive the call. Heights are compared
 * exactly, which makes the order of the float arithmetic in the expected values matter. Grids are
 * indexed (row, column), that is (y, x), with row 0 at the lowest y.
 */
#include "toolpaths/relief/relief_height_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../../support/mesh_builders.h"
#include "../../support/std_capture.h"
#include "tools/ball_nose.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using mesh_test::Triangle;

/// A relay that keeps its log lines (and swallows the printed JSON), a memory
/// profiler over it with fixed figures, and the progress values reported.
struct Harness {
    // Declared first, so it is constructed before the other members and destroyed after them.
    StdCapture capture;
    std::vector<std::string> logs;
    std::vector<int> progress;
    int rss_reads = 0;
    // The progress slot stays empty because progress is collected through the request's
    // report_progress instead. The log callback captures `this`, so the harness has to stay at one
    // address while the relay is in use.
    ProgressCallback relay{{}, [this](const std::string& m) { logs.push_back(m); }};
    // Built from `relay`, so it must be declared after it: members are initialised in declaration
    // order. It starts disabled, and the constructor decides whether [MEMORY] lines appear.
    MemoryProfiler profiler{relay, false};

    explicit Harness(bool memory = false) {
        profiler.enabled = memory;
        // A fixed 1024 bytes prints as 1.00KiB, which lets tests compare whole [MEMORY] lines.
        // Counting the calls lets a test check how often the build samples memory.
        profiler.rss_probe = [this] {
            ++rss_reads;
            return std::optional<std::uint64_t>(1024);
        };
        profiler.available_probe = [] { return std::optional<std::uint64_t>(2048); };
    }

    /// A request over `mesh` with the mesh's own bounds and no tool kernel.
    HeightFieldRequest request(const TriangleMesh& mesh) {
        // The request stores plain pointers to the mesh, the relay and the profiler. Pass a named
        // mesh that outlives the request, not a temporary, and keep the harness alive as well.
        HeightFieldRequest r;
        r.mesh = &mesh;
        const MeshBounds b = mesh.bounds();
        r.min_point = b.min;
        r.max_point = b.max;
        r.progress_callback = &relay;
        r.memory_profiler = &profiler;
        r.report_progress = [this](int p) { progress.push_back(p); };
        return r;
    }

    /// Log lines that start with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : logs) {
            // rfind with start position 0 can match only at the very beginning, so this is a
            // prefix test that does not search the rest of the line.
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }
};

TriangleMesh mesh_of(const std::vector<Triangle>& tris) { return TriangleMesh::from_triangles(tris); }

/// Two upward triangles covering the rectangle at height z.
void add_flat(std::vector<Triangle>& out, double x0, double y0, double x1, double y1, double z) {
    // Both triangles run counter-clockwise seen from above provided x0 < x1 and y0 < y1; swapping
    // a pair of bounds would turn them downward and the scan would drop them. For 0..4 by 0..2
    // each has nz = 4 * 2 = 8. They share the diagonal, so a node on it is admitted by both and
    // counts twice among the intersections.
    out.push_back({Vec3{x0, y0, z}, Vec3{x1, y0, z}, Vec3{x1, y1, z}});
    out.push_back({Vec3{x0, y0, z}, Vec3{x1, y1, z}, Vec3{x0, y1, z}});
}

// Row by row, so the value at (r, c) sits at index r * columns + c.
std::vector<float> heights(const HeightMapData& d) { return d.height_map.values(); }

/// The height grid one pass over the faces in order gives at the nodes of `d`
/// (before gap repair): per node the first of the highest plane heights of the
/// upward faces whose three edge functions admit it; `inside` counts the
/// (node, face) pairs admitted.
HeightGrid heights_face_by_face(const TriangleMesh& mesh, const HeightMapData& d, float base, std::int64_t& inside) {
    // Starting from the base means a face below it can never win the comparison at the end of the
    // loop, the same rule the build follows for low surfaces.
    HeightGrid expected(d.y_count, d.x_count, base);
    inside = 0;
    for (const TriangleMesh::Face& f : mesh.faces()) {
        const Vec3& p0 = mesh.vertices()[f[0]];
        const Vec3& p1 = mesh.vertices()[f[1]];
        const Vec3& p2 = mesh.vertices()[f[2]];
        // Two edges from p0 and their cross product. nz is twice the signed area of the face seen
        // from above: positive for counter-clockwise, zero for a vertical or collapsed face.
        const double e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
        const double e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
        const double nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
        // Written as a negated comparison so that a NaN normal is skipped too, along with
        // downward, vertical and nearly edge-on faces.
        if (!(nz > 1e-08)) continue;
        // The nodes of the face's box, and one more on every side.
        auto nodes = [](double lo, double hi, double start, double step, std::size_t count) {
            // The extra node on each side keeps rounding in the division from losing a node that
            // the edge tolerance would admit. Extents 1.0 to 3.0 at start 0 and step 0.5 give 2 -
            // 1 = 1 up to 6 + 1 = 7. The step must be positive here.
            const double from = std::floor((lo - start) / step) - 1.0, to = std::ceil((hi - start) / step) + 1.0;
            // Negative positions are raised to 0 before the cast, since converting a negative
            // double to an unsigned type is undefined. The lower end has no upper limit: a face
            // wholly past the grid yields a first index above the last one, and the loops below
            // simply do not run.
            return std::pair<std::size_t, std::size_t>{static_cast<std::size_t>(std::max(from, 0.0)),
                                                       static_cast<std::size_t>(std::clamp(to, 0.0, count - 1.0))};
        };
        const auto [i0, i1] = nodes(std::min({p0.y, p1.y, p2.y}), std::max({p0.y, p1.y, p2.y}), d.y_start, d.step_y,
                                    static_cast<double>(d.y_count));
        const auto [j0, j1] = nodes(std::min({p0.x, p1.x, p2.x}), std::max({p0.x, p1.x, p2.x}), d.x_start, d.step_x,
                                    static_cast<double>(d.x_count));
        for (std::size_t i = i0; i <= i1; ++i) {
            // Each position is start plus index times step; adding the step repeatedly would
            // gather rounding and break the exact comparison with the build.
            const double py = d.y_start + static_cast<double>(i) * d.step_y;
            for (std::size_t j = j0; j <= j1; ++j) {
                const double px = d.x_start + static_cast<double>(j) * d.step_x;
                // Each edge function is positive to the left of its edge, so a counter-clockwise
                // face contains the nodes where all three are non-negative, less the tolerance.
                // The value is a distance multiplied by the edge length: an edge 1 long admits a
                // node 1e-08 outside it, an edge 2 long only 5e-09.
                if ((p1.x - p0.x) * (py - p0.y) - (p1.y - p0.y) * (px - p0.x) < -1e-08) continue;
                if ((p2.x - p1.x) * (py - p1.y) - (p2.y - p1.y) * (px - p1.x) < -1e-08) continue;
                if ((p0.x - p2.x) * (py - p2.y) - (p0.y - p2.y) * (px - p2.x) < -1e-08) continue;
                // Counted before the heights are compared, so a node hidden under a higher face
                // still counts, matching the build's valid_intersections figure.
                ++inside;
                // Solves the plane equation for z at the node. The product with 1.0 / nz can
                // differ from a direct division in the last bit, and the result is compared
                // exactly, so keep this form and the late cast to float.
                const auto z = static_cast<float>(p0.z - (nx * (px - p0.x) + ny * (py - p0.y)) * (1.0 / nz));
                // The strict comparison keeps the first of equal heights. That matters for 0.0 and
                // -0.0, which compare equal yet differ in their sign bit, and one test below
                // checks that bit.
                if (expected(i, j) < z) expected(i, j) = z;
            }
        }
    }
    return expected;
}

// ---------------------------------------------------------------- grid set-up

TEST(HeightFieldGrid, SegmentsStepsAndCountsFollowTheCeilingOfTheQuotient) {
    // Segments are the ceiling of width / target but at least one, nodes are segments + 1, and the
    // step is width / segments. So 10.05 / 0.1 = 100.5 gives 101 segments, 102 nodes and a step of
    // 0.099505. The quotient is not corrected for rounding: 0.27 / 0.03 lands just above 9 and
    // gives 10 segments.
    struct Case {
        double width, target;
        std::size_t count;
        double step;
        std::string step_text;
    };
    const Case cases[] = {
        {100.0, 0.1, 1001, 0.1, "0.100000"},
        {10.05, 0.1, 102, 10.05 / 101, "0.099505"},
        {0.27, 0.03, 11, 0.027, "0.027000"},  // quotient 9.000000000000002
        {0.3, 0.1, 4, 0.1, "0.100000"},       // quotient 2.9999999999999996
        {0.03, 0.05, 2, 0.03, "0.030000"},
        {0.0, 0.1, 2, 0.0, "0.000000"},
    };
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 1, 1, 0);
    const TriangleMesh mesh = mesh_of(tris);
    for (const Case& c : cases) {
        Harness h;
        HeightFieldRequest r = h.request(mesh);
        // The order is x min, y min, x max, y max. The y extent of 1 with a y target of 1 keeps
        // the grid at two rows, so only the x axis varies between cases.
        r.work_area_bounds = std::array<double, 4>{0.0, 0.0, c.width, 1.0};
        const HeightMapData d = create_height_map(r, c.target, 1.0);
        EXPECT_EQ(d.x_count, c.count) << c.width;
        EXPECT_DOUBLE_EQ(d.step_x, c.step) << c.width;
        EXPECT_EQ(d.y_count, 2u);
        EXPECT_EQ(d.height_map.cols(), c.count);
        EXPECT_EQ(d.height_map.rows(), 2u);
        EXPECT_NE(h.logs.at(0).find("mm -> 实际: " + c.step_text + "mm\n"), std::string::npos) << h.logs.at(0);
    }
}

TEST(HeightFieldGrid, WorkAreaLogLineProgressAndAllocationSnapshot) {
    std::vector<Triangle> tris;
    add_flat(tris, 10, 10, 20, 20, 1.0);
    add_flat(tris, 60, 40, 61, 41, 0.0);
    const TriangleMesh mesh = mesh_of(tris);
    Harness h(true);
    HeightFieldRequest r = h.request(mesh);
    r.work_area_bounds = std::array<double, 4>{0.0, 0.0, 100.0, 50.0};
    const HeightMapData d = create_height_map(r, 0.1, 0.1);
    EXPECT_EQ(d.x_count, 1001u);
    EXPECT_EQ(d.y_count, 501u);
    EXPECT_EQ(d.x_start, 0.0);
    EXPECT_EQ(d.y_start, 0.0);
    EXPECT_EQ(h.logs.at(0),
              "Z-Buffer网格尺寸: 1001 x 501 (纯Numpy光栅化引擎)\n目标X步距: 0.1000mm -> 实际: 0.100000mm\n"
              "目标Y步距: 0.1000mm -> 实际: 0.100000mm");
    // The array sizes follow from 1001 * 501 = 501501 cells: four bytes per height is 2006004
    // bytes or 1.91MiB, and one byte per mask cell is 489.75KiB.
    EXPECT_EQ(h.logs.at(1),
              "[MEMORY] phase=height_map.allocated | rss=1.00KiB | peak_rss=1.00KiB | system_available=2.00KiB"
              " | arrays=height_map:1.91MiB,surface_mask:489.75KiB | grid=1001x501 | step_mm=0.100000x0.100000");
    EXPECT_EQ(h.progress, (std::vector<int>{10, 20, 35, 40}));
    // base_z is the mesh's lowest z; the raised square covers x, y 10..20.
    EXPECT_EQ(d.height_map(0, 0), 0.0f);
    // Row 150, column 150 is the point (15, 15) on the raised square. Column 200 is its edge at x
    // = 20, so column 201 at 20.1 is lifted by its neighbour. Column 202 stays at the base because
    // column 201 was itself still a base cell when the single repair pass read it.
    EXPECT_EQ(d.height_map(150, 150), 1.0f);
    EXPECT_EQ(d.height_map(150, 201), 1.0f);  // a crack beside the edge, repaired
    EXPECT_EQ(d.height_map(150, 202), 0.0f);
    EXPECT_EQ(d.height_map(400, 600), 0.0f);
}

TEST(HeightFieldGrid, BaseLevelLiesBaseThicknessBelowTheLowestPoint) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 4, 4, 2.0);
    add_flat(tris, 0, 0, 1, 1, 0.5);  // lower, hidden under the first
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    r.base_thickness = 1.25;
    // Six units at step 1 give seven columns, with column j at x = j - 2; the mesh begins at
    // column 2.
    r.work_area_bounds = std::array<double, 4>{-2.0, 0.0, 4.0, 4.0};
    const HeightMapData d = create_height_map(r, 1.0, 1.0);
    // Columns at x = -2 and -1 lie off the mesh: base_z = 0.5 - 1.25.
    EXPECT_EQ(d.height_map(2, 0), -0.75f);
    EXPECT_EQ(d.height_map(2, 1), 2.0f);  // a crack next to the surface, repaired
    EXPECT_EQ(d.height_map(2, 4), 2.0f);
}

TEST(HeightFieldGrid, NonFiniteExtentsAndZeroStepsFail) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 1, 1, 0);
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    // A zero target step has its own error type, distinct from the ValueError for extents that are
    // not finite.
    EXPECT_THROW(create_height_map(r, 0.0, 0.1), ZeroDivisionError);
    r.work_area_bounds = std::array<double, 4>{0.0, 0.0, std::nan(""), 1.0};
    EXPECT_THROW(create_height_map(r, 0.1, 0.1), ValueError);
    // Both numbers are finite here, but 1e300 / 1e-300 overflows to infinity, so checking the
    // inputs alone would not catch this case.
    r.work_area_bounds = std::array<double, 4>{0.0, 0.0, 1e300, 1.0};
    EXPECT_THROW(create_height_map(r, 1e-300, 0.1), ValueError);
}

TEST(HeightFieldGrid, WorkAreasWithoutExtentOrReversedStillSampleTheirNodes) {
    // A zero width gives a step of 0 (both columns on x = 1); a reversed area a
    // negative step (columns at x = 2 and x = 0). Every node lies on the square.
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 2, 2, 1.0);
    // This patch lies off both areas and only lowers base_z to 0. Without it the base would equal
    // the expected 1.0 and a grid that no face touched would pass as well.
    add_flat(tris, 5, 5, 6, 6, 0.0);
    const TriangleMesh mesh = mesh_of(tris);
    for (const auto& area : {std::array<double, 4>{1.0, 0.0, 1.0, 2.0}, std::array<double, 4>{2.0, 0.0, 0.0, 2.0}}) {
        Harness h;
        HeightFieldRequest r = h.request(mesh);
        r.work_area_bounds = area;
        const HeightMapData d = create_height_map(r, 1.0, 1.0);
        // The segment count is held at one for a zero or negative quotient: the reversed area has
        // -2 / 1 = -2, hence one segment with a step of -2. Three rows by two columns make the six
        // values compared next.
        EXPECT_EQ(d.x_count, 2u);
        EXPECT_EQ(heights(d), std::vector<float>(6, 1.0f)) << area[0];
    }
}

// ------------------------------------------------------------ triangle scan

/// The height at the single interior node (row 1, column 1) of a 3 x 3 grid
/// over `area` for one triangle, with the base far below; NaN when untouched.
float centre_height(const Triangle& t, std::array<double, 4> area) {
    std::vector<Triangle> tris{t};
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    // Pushes the base 100 below the triangle, so an untouched node cannot be mistaken for one on
    // the surface.
    r.base_thickness = 100.0;
    r.work_area_bounds = area;
    // Half the extent as target gives two segments and three nodes per axis, which puts node 1
    // exactly in the middle of the area.
    const double step = (area[2] - area[0]) / 2.0;
    const HeightMapData d = create_height_map(r, step, (area[3] - area[1]) / 2.0);
    // Narrowed to float the way the grid stores it, since the test for untouched cells below is an
    // exact comparison.
    const float base = static_cast<float>(r.min_point.z - 100.0);
    // Gap repair would lift an untouched centre from a touched neighbour; a
    // triangle that is dropped touches nothing at all.
    const bool any = std::any_of(d.height_map.begin(), d.height_map.end(), [&](float v) { return v != base; });
    return any ? d.height_map(1, 1) : std::nanf("");
}

TEST(HeightFieldScan, OnlyUpwardFacingTrianglesAreScanned) {
    struct Case {
        const char* name;
        Triangle tri;
        float expected;  // NaN: dropped
    };
    // Nodes fall at -0.5, 0.5 and 1.5. The tilted case has the plane z = y + 1, so the centre node
    // reads 1.5.
    const std::array<double, 4> area{-0.5, -0.5, 1.5, 1.5};  // centre node (0.5, 0.5)
    const Case cases[] = {
        {"counter-clockwise from above", {Vec3{-1, -1, 1}, Vec3{3, -1, 1}, Vec3{-1, 3, 1}}, 1.0f},
        {"clockwise from above", {Vec3{-1, -1, 1}, Vec3{-1, 3, 1}, Vec3{3, -1, 1}}, std::nanf("")},
        {"tilted", {Vec3{-1, -1, 0}, Vec3{3, -1, 0}, Vec3{-1, 3, 4}}, 1.5f},
    };
    for (const Case& c : cases) {
        const float got = centre_height(c.tri, area);
        // NaN compares unequal to everything, itself included, so dropped triangles need their own
        // check.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.name << " gave " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

TEST(HeightFieldScan, PlaneHeightOfTheTiltedFaceAtANode) {
    // (2, 3, 5), (4, 3, 5), (2, 7, 6): normal (0, -2, 8); over (3, 4) the plane is 5.25.
    const Triangle t{Vec3{2, 3, 5}, Vec3{4, 3, 5}, Vec3{2, 7, 6}};
    // The area puts the centre node at (3, 4), one unit in y from the first corner: 5 - (-2 * 1) /
    // 8 = 5.25.
    EXPECT_EQ(centre_height(t, {2.0, 3.0, 4.0, 5.0}), 5.25f);
}

TEST(HeightFieldScan, VerticalAndDegenerateFacesAreDropped) {
    // The first face stands upright in the plane y = 0, the second repeats a corner, and both have
    // nz = 0. The third is a proper upward face outside the work area.
    std::vector<Triangle> tris{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 0, 1}},
                               {Vec3{0, 0, 0}, Vec3{0, 0, 0}, Vec3{0, 1, 0}},
                               {Vec3{5, 5, -1}, Vec3{6, 5, -1}, Vec3{5, 6, -1}}};
    const TriangleMesh mesh = mesh_of(tris);
    Harness h(true);
    HeightFieldRequest r = h.request(mesh);
    r.work_area_bounds = std::array<double, 4>{0.0, 0.0, 1.0, 1.0};
    create_height_map(r, 1.0, 1.0);
    const auto snap = h.lines("[MEMORY] phase=height_map.before_candidate_expansion");
    ASSERT_EQ(snap.size(), 1u);
    // The third face lies off the grid but is clipped onto its corner and stays.
    EXPECT_NE(snap[0].find("valid_faces=1 | candidate_grid_intersections=1 |"), std::string::npos) << snap[0];
    const auto set_up = h.lines("[MEMORY] phase=height_map.triangle_vectors_ready");
    ASSERT_EQ(set_up.size(), 1u);
    // input_faces is taken before any face is dropped, hence 3 here against valid_faces=1 in the
    // later snapshot.
    EXPECT_NE(set_up[0].find("| input_faces=3"), std::string::npos) << set_up[0];
}

TEST(HeightFieldScan, WorkedTriangleFillsItsSixCellsThenGapRepairLiftsTwo) {
    // (0, 0, 1), (2, 0, 1), (0, 2, 3) on a unit grid 0..2: plane 1 + y.
    std::vector<Triangle> tris{{Vec3{0, 0, 1}, Vec3{2, 0, 1}, Vec3{0, 2, 3}}};
    const TriangleMesh mesh = mesh_of(tris);
    Harness h(true);
    HeightFieldRequest r = h.request(mesh);
    // The base comes from the request's min_point, not from the mesh, so lowering it to 0
    // separates bare cells from the triangle, whose lowest point is 1.
    r.min_point.z = 0.0;  // base_z 0
    const HeightMapData d = create_height_map(r, 1.0, 1.0);
    ASSERT_EQ(d.x_count, 3u);
    ASSERT_EQ(d.y_count, 3u);
    // Scanned: row 0 = 1 1 1, row 1 = 2 2 base, row 2 = 3 base base; repaired one pass.
    EXPECT_EQ(heights(d), (std::vector<float>{1, 1, 1, 2, 2, 2, 3, 3, 0}));
    // Candidates are the nodes in the triangle's bounding box, all 3 * 3 = 9; the edge tests then
    // admit six of them.
    EXPECT_EQ(h.lines("将要执行的并发射线-三角形交点测试数: "),
              std::vector<std::string>{"将要执行的并发射线-三角形交点测试数: 9"});
    const auto done = h.lines("[MEMORY] phase=height_map.batched_aggregation_complete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find("processed_candidates=9 | valid_intersections=6 | batch_count=1"), std::string::npos)
        << done[0];
    EXPECT_EQ(h.lines("已修复"), std::vector<std::string>{"已修复 2 个微小缝隙点"});
    // The count is taken after the repair: six scanned cells plus two lifted ones is 8 of 9, or
    // 88.9%.
    EXPECT_EQ(h.lines("Z-Buffer完成"), std::vector<std::string>{"Z-Buffer完成. 有效表面点: 8 (88.9%)"});
    // Top cells: at least 3 - 0.05, before any lift.
    EXPECT_EQ(d.is_top_point.values(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(h.lines("模型顶部表面点: "), std::vector<std::string>{"模型顶部表面点: 2"});
    // The lowest point is the bare corner left at base level, not the lowest point of the surface,
    // which is 1.
    EXPECT_EQ(h.lines("高度统计"),
              std::vector<std::string>{"高度统计:\n  最高点: 3.000mm\n  最低点: 0.000mm\n  高度范围: 3.000mm"});
    EXPECT_FALSE(d.machining_mask.has_value());
}

TEST(HeightFieldScan, EdgeToleranceAdmitsSamplesWithin1e8OutsideAnEdge) {
    // The slanted edge of (0,0)-(1,0)-(0,1) has the value 1 - x - y; the node
    // (0.5 + offset, 0.5) lies `offset` outside it.
    struct Case {
        double offset;
        int inside;
    };
    // Beyond 1e-08 three nodes drop out: (1, 0), (0.5, 0.5) and (0, 1).
    const Case cases[] = {{0.0, 6}, {5e-09, 6}, {2e-08, 3}, {1e-06, 3}};
    for (const Case& c : cases) {
        std::vector<Triangle> tris{{Vec3{0, 0, 1}, Vec3{1, 0, 1}, Vec3{0, 1, 1}}};
        const TriangleMesh mesh = mesh_of(tris);
        Harness h(true);
        HeightFieldRequest r = h.request(mesh);
        // Shifting the area moves every node by the offset while the triangle stays put. The three
        // nodes that remain, near (0, 0), (0.5, 0) and (0, 0.5), move further into the triangle.
        r.work_area_bounds = std::array<double, 4>{c.offset, 0.0, c.offset + 1.0, 1.0};
        create_height_map(r, 0.5, 0.5);
        const auto done = h.lines("[MEMORY] phase=height_map.batched_aggregation_complete");
        ASSERT_EQ(done.size(), 1u);
        // The trailing " |" closes the number, so an expected 3 cannot match a longer figure that
        // merely begins with 3.
        EXPECT_NE(done[0].find("valid_intersections=" + std::to_string(c.inside) + " |"), std::string::npos)
            << c.offset << ": " << done[0];
    }
}

TEST(HeightFieldScan, HighestTriangleWinsWhateverTheOrderOrBatch) {
    for (std::int64_t batch : {1, 1000}) {
        for (bool high_first : {false, true}) {
            std::vector<Triangle> tris;
            add_flat(tris, 0, 0, 2, 2, high_first ? 5.0 : 2.0);
            add_flat(tris, 0, 0, 2, 2, high_first ? 2.0 : 5.0);
            const TriangleMesh mesh = mesh_of(tris);
            Harness h;
            HeightFieldRequest r = h.request(mesh);
            // Each face has 3 * 3 = 9 candidates. A limit of 1 therefore puts every face in its
            // own batch, while 1000 holds all 36 together, so the maximum must hold both within a
            // batch and across batches.
            r.candidate_batch_size = batch;
            const HeightMapData d = create_height_map(r, 1.0, 1.0);
            EXPECT_EQ(heights(d), std::vector<float>(9, 5.0f)) << batch << " " << high_first;
        }
    }
}

TEST(HeightFieldScan, SurfacesBelowTheBaseNeverLowerIt) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 2, 2, 1.0);
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    // Moves the base above the whole mesh; every node is hit by a face at 1.0, yet the grid must
    // keep 3.0.
    r.min_point.z = 3.0;  // base_z above the surface
    const HeightMapData d = create_height_map(r, 1.0, 1.0);
    EXPECT_EQ(heights(d), std::vector<float>(9, 3.0f));
}

TEST(HeightFieldScan, FarEdgeOfAnExactlySpanningGridIsCovered) {
    // 6.1 wide at a target of 0.2: 31 segments; the last column sits a hair past 6.1.
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 6.1, 6.1, 1.0);
    // Lowers base_z to 0, so a column the scan missed would differ from the expected 1.0 or be
    // reported as repaired.
    add_flat(tris, 7, 7, 8, 8, 0.0);
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    r.work_area_bounds = std::array<double, 4>{0.0, 0.0, 6.1, 6.1};
    const HeightMapData d = create_height_map(r, 0.2, 0.2);
    ASSERT_EQ(d.x_count, 32u);
    EXPECT_DOUBLE_EQ(d.step_x, 0.19677419354838707);
    EXPECT_EQ(heights(d), std::vector<float>(32 * 32, 1.0f));
    // The absence of a repair line shows that the scan itself reached the far row and column;
    // otherwise gap repair could have hidden a missed edge.
    EXPECT_EQ(h.lines("已修复").size(), 0u);
}

TEST(HeightFieldScan, SnapshotsFollowTheFirstAndTheLastBatchOnly) {
    std::vector<Triangle> tris;
    for (int k = 0; k < 5; ++k) {
        const double x = 2.0 * k;
        // Each triangle's box covers 2 * 2 = 4 nodes. With a limit of 1 every triangle exceeds the
        // limit alone and still gets a batch, giving five batches and 20 candidates.
        tris.push_back({Vec3{x, 0, 1}, Vec3{x + 1, 0, 1}, Vec3{x, 1, 1}});
    }
    const TriangleMesh mesh = mesh_of(tris);
    Harness h(true);
    HeightFieldRequest r = h.request(mesh);
    r.candidate_batch_size = 1;
    create_height_map(r, 1.0, 1.0);
    const auto batches = h.lines("[MEMORY] phase=height_map.batch_processed");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_NE(batches[0].find("batch=1/5 | batch_candidates=4 | processed_candidates=4"), std::string::npos)
        << batches[0];
    EXPECT_NE(batches[1].find("batch=5/5 | batch_candidates=4 | processed_candidates=20"), std::string::npos)
        << batches[1];
    const auto before = h.lines("[MEMORY] phase=height_map.before_candidate_expansion");
    ASSERT_EQ(before.size(), 1u);
    // Five faces at four bytes each explain the 20.00B shown for all three arrays.
    EXPECT_NE(before[0].find("arrays=areas:20.00B,widths:20.00B,heights:20.00B | valid_faces=5 | "
                             "candidate_grid_intersections=20 | candidate_batch_limit=1 | batch_count=5"),
              std::string::npos)
        << before[0];
    // Each of the seven snapshots and each per-batch observation reads the resident size once.
    EXPECT_EQ(h.rss_reads, 7 + 5);
}

TEST(HeightFieldScan, MessagesAndProgressComeInBuildOrder) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 2, 2, 1.0);
    const TriangleMesh mesh = mesh_of(tris);
    Harness h(true);
    create_height_map(h.request(mesh), 1.0, 1.0);
    std::vector<std::string> heads;
    for (const std::string& l : h.logs) {
        // Memory lines are cut after their phase name and the others at the first colon. A line
        // without a colon gives npos, and substr then keeps it whole, which is why two expected
        // entries end in "...".
        const auto cut = l.find(l.rfind("[MEMORY]", 0) == 0 ? " | rss" : ":");
        heads.push_back(l.substr(0, cut));
    }
    const std::vector<std::string> expected{
        "Z-Buffer网格尺寸",
        "[MEMORY] phase=height_map.allocated",
        "开启纯 Numpy 并发硬件内存级扫描引擎...",
        "[MEMORY] phase=height_map.triangle_vectors_ready",
        "[MEMORY] phase=height_map.before_candidate_expansion",
        "将要执行的并发射线-三角形交点测试数",
        "[MEMORY] phase=height_map.batch_processed",
        "[MEMORY] phase=height_map.batched_aggregation_complete",
        "光栅化投影耗时",
        "执行表面缝隙修复...",
        "[MEMORY] phase=height_map.gaps_filled",
        "Z-Buffer完成. 有效表面点",
        "模型顶部表面点",
        "高度统计",
    };
    // A single batch is both the first and the last and is logged once. No repair message appears
    // because the square fills its grid and leaves no gap.
    EXPECT_EQ(heads, expected);
    EXPECT_EQ(h.progress, (std::vector<int>{10, 20, 35, 40}));
}

TEST(HeightFieldScan, MeshWithoutUpwardFacesKeepsTheBaseEverywhere) {
    // Clockwise from above: nz = 0 * 0 - 2 * 2 = -4, so no face is left to scan. The build must
    // still run through its later steps and report all progress values.
    std::vector<Triangle> tris{{Vec3{0, 0, 1}, Vec3{0, 2, 1}, Vec3{2, 0, 1}}};
    const TriangleMesh mesh = mesh_of(tris);
    Harness h(true);
    const HeightMapData d = create_height_map(h.request(mesh), 1.0, 1.0);
    EXPECT_EQ(heights(d), std::vector<float>(9, 1.0f));
    EXPECT_EQ(h.lines("[MEMORY] phase=height_map.batch_processed").size(), 0u);
    EXPECT_EQ(h.lines("将要执行的并发射线-三角形交点测试数: "),
              std::vector<std::string>{"将要执行的并发射线-三角形交点测试数: 0"});
    // The nodes stand at 1.0, the very height of the triangle, yet none counts as surface, because
    // surface means above the base level.
    EXPECT_EQ(h.lines("Z-Buffer完成"), std::vector<std::string>{"Z-Buffer完成. 有效表面点: 0 (0.0%)"});
    EXPECT_EQ(h.progress, (std::vector<int>{10, 20, 35, 40}));
}

TEST(HeightFieldScan, OverlappingTrianglesAcrossManyRowsKeepTheHighestPlanePerCell) {
    // Triangles of all sizes, overlapping and crossing many rows, over a flat
    // floor: each cell must hold the highest plane height of the upward
    // triangles that contain it, as one pass over the triangles finds it.
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 40, 40, 1.0);
    // A fixed seed makes the mesh the same on every run, so a failure can be reproduced.
    std::uint64_t state = 99;
    auto next = [&state](double lo, double hi) {
        // A linear congruential step; the unsigned product wraps modulo 2^64, which is well
        // defined. The top 53 bits divided by 2^53 then give a fraction in 0..1 that a double
        // holds exactly.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int k = 0; k < 300; ++k) {
        const double size = k % 10 == 0 ? 30.0 : next(0.3, 6.0);
        // Limiting the corner to 40 - size keeps the triangle on the floor square, so the mesh
        // bounds and with them the grid stay at 0..40.
        const double x = next(0, 40 - size), y = next(0, 40 - size);
        // Braced initialisers are evaluated left to right, so the draws are taken in a fixed
        // order. In an ordinary function call the order of arguments is not fixed, and the mesh
        // could change between compilers.
        const Vec3 a{x, y, next(1, 6)}, b{x + size, y + next(0, size), next(1, 6)},
            c{x + next(0, size), y + size, next(1, 6)};
        // Both windings: the faces facing down are left out.
        tris.push_back(k % 3 == 0 ? Triangle{a, c, b} : Triangle{a, b, c});
    }
    // Slivers along and across the rows, some with an edge on a grid line or
    // within the edge tolerance of the nodes.
    for (int k = 0; k < 120; ++k) {
        const double x = next(1, 35), y = next(1, 35), len = next(1, 4), thin = k % 4 == 0 ? 1e-9 : next(1e-4, 0.05);
        // Rounds to the nearest multiple of 0.5, the grid step: 3.3 becomes round(6.6) / 2 = 3.5.
        // Odd k then starts the sliver exactly on a column of nodes.
        const double on_line = std::round(x * 2.0) / 2.0;
        const Vec3 a{k % 2 ? on_line : x, y, next(1, 6)};
        // When k is a multiple of 3 the sliver runs along y, otherwise along x.
        const Vec3 b = k % 3 ? Vec3{a.x + len, a.y + thin, next(1, 6)} : Vec3{a.x + thin, a.y + len, next(1, 6)};
        const Vec3 c = k % 3 ? Vec3{a.x + len, a.y + 2 * thin + 0.3, next(1, 6)} : Vec3{a.x - thin, a.y + len, next(1, 6)};
        // Adding both windings means the sliver has an upward face however it is slanted, as long
        // as it is wide enough. A sliver along y with thin = 1e-9 has nz of at most 2 * 4 * 1e-9 =
        // 8e-9, under the 1e-08 limit, and is dropped in both windings.
        tris.push_back(Triangle{a, b, c});
        tris.push_back(Triangle{a, c, b});
    }
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    const HeightMapData d = create_height_map(h.request(mesh), 0.5, 0.5);
    ASSERT_GT(d.y_count, 64u);

    const double base_z = mesh.bounds().min.z;
    std::int64_t inside = 0;
    HeightGrid expected = heights_face_by_face(mesh, d, static_cast<float>(base_z), inside);
    // The floor lies at the lowest z of the mesh and so counts as base level: floor nodes beside a
    // higher surface are lifted by the repair. The reference must go through the same pass before
    // it can be compared with the finished grid.
    expected = fill_gaps(expected, base_z, h.relay);
    std::size_t differing = 0;
    // Differences are counted and checked once, so a broken scan gives one number instead of
    // thousands of failures.
    for (std::size_t k = 0; k < expected.size(); ++k) differing += d.height_map.values()[k] == expected.values()[k] ? 0 : 1;
    EXPECT_EQ(differing, 0u);
}

TEST(HeightFieldScan, ReliefsWrittenAlongTheRowsOrAlongTheColumnsGiveThePassOverTheFacesBitForBit) {
    // A relief of 45 x 38 cells over 22.5 x 19 mm, its faces written row by row
    // or column by column (the scan's bands follow the faces), a flat patch at
    // the lowest level (nodes shared by many faces of equal height), a few broad tilted faces over it (boxes far wider than a band)
    // and the grid's last columns reached by narrow faces. Every node must
    // hold the same bits as one pass over the faces gives, and the inside
    // count the same number.
    const int nx = 45, ny = 38;
    // 45 cells of 0.5 span 22.5 and 38 span 19. At a target step of 0.1 each cell is crossed by
    // about five nodes per axis, with nodes on the shared edges admitted by several faces.
    const double cell = 0.5;
    auto z_at = [](int i, int j) {
        // The flat patch spans x 5..10 and y 4..8. The rest of the relief is at least 1.0 - 0.8 =
        // 0.2, so this patch alone sets the base level to 0.
        if (i >= 10 && i <= 20 && j >= 8 && j <= 16) return 0.0;
        // The last term adds 0 to 0.04 in an uneven pattern, so neighbouring cells differ in slope
        // and a height taken from the wrong face shows up.
        return 1.0 + 0.8 * std::sin(0.35 * i) * std::cos(0.27 * j) + 0.01 * ((i * 7 + j * 3) % 5);
    };
    auto corner = [&](int i, int j) {
        return Vec3{cell * i, cell * j, z_at(i, j)};
    };
    struct Case {
        const char* name;
        bool along_columns;
    };
    const Case cases[] = {{"faces along the rows", false}, {"faces along the columns", true}};
    for (const Case& c : cases) {
        std::vector<Triangle> tris;
        // The outer and inner limits swap together with the mapping of a and b below. Both cases
        // thus hold the same 45 * 38 * 2 = 3420 relief faces, differing only in order.
        const int outer = c.along_columns ? nx : ny, inner = c.along_columns ? ny : nx;
        for (int a = 0; a < outer; ++a) {
            for (int b = 0; b < inner; ++b) {
                const int i = c.along_columns ? a : b, j = c.along_columns ? b : a;
                tris.push_back({corner(i, j), corner(i + 1, j), corner(i + 1, j + 1)});
                tris.push_back({corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)});
            }
        }
        // These three wind counter-clockwise and cross the relief, passing above it in places and
        // below it in others. Nodes under them must choose between a broad face and a small one
        // that may come from a far earlier part of the list.
        tris.push_back({Vec3{1.0, 1.0, 1.2}, Vec3{21.0, 2.0, 1.9}, Vec3{6.0, 18.0, 1.4}});
        tris.push_back({Vec3{3.0, 4.0, 0.5}, Vec3{22.5, 9.0, 2.2}, Vec3{12.0, 19.0, 1.7}});
        tris.push_back({Vec3{0.2, 12.0, 1.6}, Vec3{9.5, 11.0, 1.5}, Vec3{4.0, 17.5, 1.95}});
        const TriangleMesh mesh = mesh_of(tris);
        Harness h(true);
        const HeightMapData d = create_height_map(h.request(mesh), 0.1, 0.1);
        ASSERT_GT(d.x_count, 200u) << c.name;
        ASSERT_GT(d.y_count, 160u) << c.name;
        const float base = static_cast<float>(mesh.bounds().min.z);
        std::int64_t inside = 0;
        const HeightGrid expected = fill_gaps(heights_face_by_face(mesh, d, base, inside), base, h.relay);
        std::size_t differing = 0;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const float got = d.height_map.values()[k], want = expected.values()[k];
            // Equality alone would accept -0.0 for 0.0. Comparing the sign as well also pins down
            // which of several equally high faces supplied the value.
            differing += got == want && std::signbit(got) == std::signbit(want) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u) << c.name;
        const auto done = h.lines("[MEMORY] phase=height_map.batched_aggregation_complete");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_NE(done[0].find("valid_intersections=" + std::to_string(inside) + " |"), std::string::npos)
            << c.name << ": " << done[0];
    }
}

// ---------------------------------------------------------------- gap repair

TEST(FillGaps, LiftsBaseCellsToTheirHighestDirectSurfaceNeighbourInOnePass) {
    // The repair reads neighbours from the input grid, not from cells it has just lifted. In {2,
    // 0, 0, 0, 6} the second cell becomes 2 and the fourth 6, but the middle one saw two base
    // neighbours and stays 0. Where several surface neighbours touch a cell the highest wins, as
    // with the 5 in the first case.
    struct Case {
        const char* name;
        std::size_t rows, cols;
        std::vector<float> in, out;
        const char* log;  // "" for none
    };
    const Case cases[] = {
        {"worked 3 x 3", 3, 3, {1, 3, 1, 2, 0, 5, 1, 4, 1}, {1, 3, 1, 2, 5, 5, 1, 4, 1}, "已修复 1 个微小缝隙点"},
        {"one row, one pass", 1, 5, {2, 0, 0, 0, 6}, {2, 2, 0, 6, 6}, "已修复 2 个微小缝隙点"},
        {"one column", 3, 1, {0, 7, 0}, {7, 7, 7}, "已修复 2 个微小缝隙点"},
        {"no base cell", 2, 2, {1, 2, 3, 4}, {1, 2, 3, 4}, ""},
        {"all base", 2, 2, {0, 0, 0, 0}, {0, 0, 0, 0}, ""},
        {"no wrap-around across rows or columns", 3, 3, {0, 0, 9, 0, 0, 0, 9, 0, 0}, {0, 9, 9, 9, 0, 9, 9, 9, 0},
         "已修复 4 个微小缝隙点"},
        {"diagonal neighbours do not count", 2, 2, {8, 0, 0, 0}, {8, 8, 8, 0}, "已修复 2 个微小缝隙点"},
    };
    for (const Case& c : cases) {
        Harness h;
        const HeightGrid in(c.rows, c.cols, c.in);
        const HeightGrid out = fill_gaps(in, 0.0, h.relay);
        EXPECT_EQ(out.values(), c.out) << c.name;
        // The input grid must be left untouched; the result is a separate grid.
        EXPECT_EQ(in.values(), c.in) << c.name;
        // A pass that lifts nothing writes no message at all, rather than one with a count of 0.
        EXPECT_EQ(h.logs, std::string(c.log).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log})
            << c.name;
    }
}

TEST(FillGaps, ToleranceOf0001SeparatesBaseFromSurface) {
    // base_z = 0: 0.0001f (just below 0.0001 in double) is a base cell and serves
    // as no neighbour; 0.0005 is surface.
    Harness h;
    // The case rests on which way 0.0001 rounds as a float. Had it rounded up, the cell would be
    // surface and would lift both of its neighbours.
    ASSERT_LE(static_cast<double>(0.0001f), 0.0001);
    const HeightGrid in(1, 4, std::vector<float>{0.0f, 0.0001f, 0.0f, 0.0005f});
    EXPECT_EQ(fill_gaps(in, 0.0, h.relay).values(), (std::vector<float>{0.0f, 0.0001f, 0.0005f, 0.0005f}));
    EXPECT_EQ(h.logs, std::vector<std::string>{"已修复 1 个微小缝隙点"});
}

// ------------------------------------------------------- tool-shape lift

/// A 2-row grid over x 0..4 at step 1 whose column 2 stands at 3 and the rest at 0,
/// on a base of -1 (no base cell, so no repair).
struct PeakMesh {
    TriangleMesh mesh;
    PeakMesh() {
        std::vector<Triangle> tris;
        add_flat(tris, 0, 0, 4, 1, 0.0);
        // The strip is 0.2 wide around x = 2, so at step 1 only column 2 meets it. It runs past y
        // = 0 and y = 1 so that both rows lie well inside it. That widens the mesh bounds in y,
        // which is why the request sets its own work area.
        add_flat(tris, 1.9, -0.5, 2.1, 1.5, 3.0);
        mesh = mesh_of(tris);
    }
    /// A request over the work area x 0..x_end, y 0..1 with the given base.
    HeightFieldRequest request(Harness& h, double base_thickness, double x_end) const {
        HeightFieldRequest r = h.request(mesh);
        r.base_thickness = base_thickness;
        r.work_area_bounds = std::array<double, 4>{0.0, 0.0, x_end, 1.0};
        return r;
    }
};

// A lifted cell takes the highest of its own height and each neighbour's height less the kernel
// value there. Columns 1 and 3 become 3 - 1 = 2. Columns 0 and 4 stay 0: their neighbours stood at
// 0 before the lift, and had the lifted 2 been read instead they would have risen to 1.
TEST(ToolShapeLift, RaisesNeighboursByTheKernelAndReportsTheLift) {
    PeakMesh peak;
    Harness h;
    HeightFieldRequest r = peak.request(h, 1.0, 4.0);
    std::vector<std::array<double, 3>> calls;
    r.compensation_kernel = [&](double sx, double sy, double depth) {
        calls.push_back({sx, sy, depth});
        ToolKernel k(1, 3, 0.0f);
        k.at(0, 0) = 1.0f;
        k.at(0, 2) = 1.0f;
        return k;
    };
    const HeightMapData d = create_height_map(r, 1.0, 1.0);
    EXPECT_EQ(heights(d), (std::vector<float>{0, 2, 3, 2, 0, 0, 2, 3, 2, 0}));
    // The depth is the larger of the mesh's z extent (3) and the grid's range (3).
    ASSERT_EQ(calls.size(), 1u);
    // The kernel hook runs once per build and receives the actual x step, the actual y step and
    // the depth.
    EXPECT_EQ(calls[0], (std::array<double, 3>{1.0, 1.0, 3.0}));
    EXPECT_EQ(h.lines("检测到刀具特殊轮廓"),
              std::vector<std::string>{"检测到刀具特殊轮廓，正在计算刀具形状补偿... (模型Z范围: 3.00mm)"});
    // The size is printed as columns x rows, the reverse of the ToolKernel(1, 3) arguments.
    EXPECT_EQ(h.lines("补偿核尺寸"), std::vector<std::string>{"补偿核尺寸: 3x1 (覆盖范围: 3.0mm x 1.0mm)"});
    EXPECT_EQ(h.lines("刀具补偿"),
              std::vector<std::string>{"刀具补偿结果: 4 个点被抬高, 最大抬高: 2.000mm, 平均抬高: 2.000mm"});
    // Top cells describe the surface before the lift.
    EXPECT_EQ(d.is_top_point.values(), (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
}

TEST(ToolShapeLift, DepthRangeTakesTheGridRangeWhenItIsLarger) {
    // A work area off the model leaves base cells: the grid range (3 + 5) exceeds
    // the mesh's z extent (3).
    PeakMesh peak;
    Harness h;
    // The base lies at 0 - 5 = -5 and the area runs to x = 8, past the mesh end at 4. Repair lifts
    // column 5, while columns 6 to 8 keep -5, so the grid spans 3 - (-5) = 8.
    HeightFieldRequest r = peak.request(h, 5.0, 8.0);
    double depth = 0.0;
    r.compensation_kernel = [&](double, double, double d) {
        depth = d;
        return ToolKernel(1, 1, 0.0f);
    };
    create_height_map(r, 1.0, 1.0);
    EXPECT_EQ(depth, 8.0);
    // The message prints the z extent of the mesh, 3.00, and not the depth of 8 handed to the
    // kernel.
    EXPECT_EQ(h.lines("检测到刀具特殊轮廓").at(0), "检测到刀具特殊轮廓，正在计算刀具形状补偿... (模型Z范围: 3.00mm)");
}

TEST(ToolShapeLift, SmallLiftsStayButAreNotReportedAndLargeOnesAreAveraged) {
    struct Case {
        float lift;
        const char* report;
    };
    const Case cases[] = {
        {0.0f, "刀具补偿: 无需调整（模型表面足够平坦）"},
        {0.0005f, "刀具补偿: 无需调整（模型表面足够平坦）"},
        {0.002f, "刀具补偿结果: 8 个点被抬高, 最大抬高: 0.002mm, 平均抬高: 0.002mm"},
        // Lifts too large for the sum by rows: added cell by cell.
        {3e6f, "刀具补偿结果: 8 个点被抬高, 最大抬高: 3000000.000mm, 平均抬高: 3000000.000mm"},
    };
    for (const Case& c : cases) {
        // Kernel 1 x 3 of (-lift, 0, -lift): every cell rises by `lift` (a negative
        // kernel value lifts the neighbours above themselves).
        std::vector<Triangle> tris;
        // The sheet is at the base level throughout, so there is nothing for gap repair to change,
        // and each of the eight cells has a neighbour in its row for the kernel to act on.
        add_flat(tris, 0, 0, 3, 1, 1.0);
        const TriangleMesh mesh = mesh_of(tris);
        Harness h;
        HeightFieldRequest r = h.request(mesh);
        r.compensation_kernel = [&](double, double, double) {
            ToolKernel k(1, 3, 0.0f);
            k.at(0, 0) = -c.lift;
            k.at(0, 2) = -c.lift;
            return k;
        };
        const HeightMapData d = create_height_map(r, 1.0, 1.0);
        // For 0.0005 the message says that no adjustment was needed, yet the heights must still
        // carry the lift. The threshold affects the report alone. The sum 1 + 3e6 is a whole
        // number below 2^24, so float holds it exactly.
        EXPECT_EQ(heights(d), std::vector<float>(8, 1.0f + c.lift)) << c.lift;
        EXPECT_EQ(h.lines("刀具补偿"), std::vector<std::string>{c.report});
    }
}

TEST(ToolShapeLift, BallNoseKernelOverAFlatGridChangesNothing) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 4, 4, 2.0);
    const TriangleMesh mesh = mesh_of(tris);
    for (double diameter : {0.02, 3.0}) {
        BallNoseMill ball;
        ball.diameter = diameter;
        Harness h;
        HeightFieldRequest r = h.request(mesh);
        r.compensation_kernel = [&](double sx, double sy, double depth) {
            return ball.get_compensation_kernel(sx, sy, depth);
        };
        const HeightMapData d = create_height_map(r, 0.5, 0.5);
        // 4 / 0.5 + 1 = 9 nodes per axis, hence 81. On a level surface a kernel without negative
        // values cannot raise a cell above its own height.
        EXPECT_EQ(heights(d), std::vector<float>(81, 2.0f));
        EXPECT_EQ(h.lines("刀具补偿"), std::vector<std::string>{"刀具补偿: 无需调整（模型表面足够平坦）"});
        const std::string size_line = h.lines("补偿核尺寸").at(0);
        // A radius of 1.5 reaches three cells of 0.5 to each side, so the kernel is 2 * 3 + 1 = 7
        // wide and covers 7 * 0.5 = 3.5mm. The 0.02 ball is far smaller than a cell and shrinks to
        // the centre alone.
        EXPECT_EQ(size_line, diameter <= 0.02 ? "补偿核尺寸: 1x1 (覆盖范围: 0.5mm x 0.5mm)"
                                              : "补偿核尺寸: 7x7 (覆盖范围: 3.5mm x 3.5mm)");
    }
}

TEST(ToolShapeLift, BallNoseKeepsTheBallOnOrAboveAPeak) {
    // A single raised cell: with a ball of radius 1 at step 0.5 the neighbours
    // rise to the peak less the ball's surface height at their distance.
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 4, 4, 0.0);
    // The patch is 0.2 wide, less than the 0.5 step, so it meets one node: (4, 4) at x = y = 2.
    add_flat(tris, 1.9, 1.9, 2.1, 2.1, 1.0);
    const TriangleMesh mesh = mesh_of(tris);
    BallNoseMill ball;
    ball.diameter = 2.0;
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    r.base_thickness = 1.0;  // no base cells, so no repair
    r.compensation_kernel = [&](double sx, double sy, double depth) {
        return ball.get_compensation_kernel(sx, sy, depth);
    };
    const HeightMapData d = create_height_map(r, 0.5, 0.5);
    EXPECT_EQ(d.height_map(4, 4), 1.0f);
    // At distance 0.5 a ball of radius 1 stands 1 - sqrt(1 - 0.25) = 0.134 above its tip, so the
    // neighbour rises to about 0.866. The inner cast rounds that offset to float before the
    // subtraction, which the exact comparison depends on.
    EXPECT_EQ(d.height_map(4, 5), static_cast<float>(1.0f - static_cast<float>(1.0 - std::sqrt(0.75))));
    EXPECT_EQ(d.height_map(4, 6), 0.0f);  // at the ball's radius: lifted by 0
    EXPECT_EQ(d.height_map(0, 0), 0.0f);
}

// ------------------------------------------------------ projection-limited mode

TEST(ProjectionLimitedMode, MasksComeFromTheProjectionDomainAndTheBandEndsAtBase) {
    PeakMesh peak;
    Harness h;
    HeightFieldRequest r = peak.request(h, 1.0, 4.0);
    r.limit_to_model_projection = true;
    std::vector<double> grid_args;
    // The hook receives the x count before the y count, while MaskGrid takes rows first, so the
    // two are swapped when the mask is built.
    r.create_full_projection_mask = [&](double xs, double ys, std::size_t xc, std::size_t yc, double sx, double sy) {
        grid_args = {xs, ys, static_cast<double>(xc), static_cast<double>(yc), sx, sy};
        return MaskGrid(yc, xc, 1);
    };
    r.create_projection_machining_mask = [&](const MaskGrid& silhouette, double, double) {
        MaskGrid band(silhouette.rows(), silhouette.cols(), 0);
        // The lift alone would bring this cell to 3 - 1 = 2. Finding it at the base proves that
        // the band is applied after the lift.
        band(0, 1) = 1;  // a cell the lift raises
        MaskGrid machining = silhouette;
        // Clearing one cell makes the machining mask differ from the silhouette, so the test can
        // tell which of the two the build returns.
        machining(1, 4) = 0;
        return std::make_pair(machining, band);
    };
    r.compensation_kernel = [](double, double, double) {
        ToolKernel k(1, 3, 0.0f);
        k.at(0, 0) = 1.0f;
        k.at(0, 2) = 1.0f;
        return k;
    };
    const HeightMapData d = create_height_map(r, 1.0, 1.0);
    EXPECT_EQ(grid_args, (std::vector<double>{0.0, 0.0, 5.0, 2.0, 1.0, 1.0}));
    ASSERT_TRUE(d.machining_mask.has_value());
    EXPECT_EQ(d.machining_mask->values(), (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
    // The band cell ends at base_z (-1) after the lift; the report still counts it.
    EXPECT_EQ(heights(d), (std::vector<float>{0, -1, 3, 2, 0, 0, 2, 3, 2, 0}));
    EXPECT_EQ(h.lines("刀具补偿结果").at(0), "刀具补偿结果: 4 个点被抬高, 最大抬高: 2.000mm, 平均抬高: 2.000mm");
}

TEST(ProjectionLimitedMode, ProjectionErrorsEndTheBuildAndMissingHooksAreReported) {
    PeakMesh peak;
    Harness h;
    HeightFieldRequest r = h.request(peak.mesh);
    r.limit_to_model_projection = true;
    // With the mode on and neither hook set, the build refuses to run rather than return a grid
    // without masks.
    EXPECT_THROW(create_height_map(r, 1.0, 1.0), RuntimeError);
    r.create_full_projection_mask = [](double, double, std::size_t, std::size_t, double, double) -> MaskGrid {
        throw ValueError("STL complete XY projection is empty");
    };
    r.create_projection_machining_mask = [](const MaskGrid& m, double, double) { return std::make_pair(m, m); };
    // The hook's own exception type must reach the caller unchanged, not wrapped in the
    // RuntimeError used for absent hooks.
    EXPECT_THROW(create_height_map(r, 1.0, 1.0), ValueError);
    // With the mode off neither hook is called.
    r.limit_to_model_projection = false;
    EXPECT_FALSE(create_height_map(r, 1.0, 1.0).machining_mask.has_value());
}

// ------------------------------------------------------- mesh bounds and base

TEST(MeshBounds, RecordsTheBoxAndTheTopAndLogsTheSize) {
    struct Case {
        Vec3 lo, hi;
        const char* log;
    };
    const Case cases[] = {
        {{0, 0, 0}, {100, 50, 12.5}, "模型尺寸: X=100.00mm, Y=50.00mm, Z=12.50mm"},
        {{-1, -2, 3}, {1, 2, 3}, "模型尺寸: X=2.00mm, Y=4.00mm, Z=0.00mm"},
    };
    for (const Case& c : cases) {
        std::vector<Triangle> tris;
        // A box without height would have collapsed side walls, so the flat case uses a single
        // sheet instead.
        if (c.lo.z == c.hi.z) {
            add_flat(tris, c.lo.x, c.lo.y, c.hi.x, c.hi.y, c.lo.z);
        } else {
            mesh_test::add_box(tris, c.lo, c.hi);
        }
        Harness h;
        const ReliefMeshBounds b = load_mesh_bounds(mesh_of(tris), h.relay);
        EXPECT_EQ(b.min_point, c.lo);
        EXPECT_EQ(b.max_point, c.hi);
        // z_offset is the absolute z of the top, not the height of the model: in the second case
        // it is 3 although the z size is 0.
        EXPECT_EQ(b.z_offset, c.hi.z);
        EXPECT_EQ(h.logs, std::vector<std::string>{c.log});
    }
}

TEST(BaseJoin, ClosedBoxHasOutwardFacingTriangles) {
    const TriangleMesh box = closed_box_mesh({1, 2, 3}, {4, 6, 5});
    ASSERT_EQ(box.vertices().size(), 8u);
    ASSERT_EQ(box.faces().size(), 12u);
    // The midpoint of the box. For a convex solid, a face points outward when its normal has a
    // positive dot product with the vector from this point to the face's own centre.
    const Vec3 centre{2.5, 4, 4};
    for (const auto& f : box.faces()) {
        const Vec3& a = box.vertices()[f[0]];
        const Vec3& b = box.vertices()[f[1]];
        const Vec3& c = box.vertices()[f[2]];
        const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
        const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
        const Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const Vec3 out{(a.x + b.x + c.x) / 3 - centre.x, (a.y + b.y + c.y) / 3 - centre.y,
                       (a.z + b.z + c.z) / 3 - centre.z};
        EXPECT_GT(n.x * out.x + n.y * out.y + n.z * out.z, 0.0);
    }
    EXPECT_EQ(box.bounds(), (MeshBounds{{1, 2, 3}, {4, 6, 5}}));
}

TEST(BaseJoin, WithoutAUnionResultTheBaseIsConcatenated) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 4, 2, 1.0);
    TriangleMesh mesh = mesh_of(tris);
    Vec3 lo = mesh.bounds().min, hi = mesh.bounds().max;
    Harness h;
    // With no union passed, the default one gets an open sheet that encloses no volume and gives
    // no result, so the two meshes are put side by side. lo and hi are passed in and updated in
    // place: the lowest z becomes 1 - 2.5 = -1.5.
    std::optional<TriangleMesh> joined = mesh_with_base(mesh, 2.5, lo, hi, h.relay);
    ASSERT_TRUE(joined);
    mesh = std::move(*joined);
    EXPECT_EQ(h.logs, (std::vector<std::string>{"添加底座到模型...", "Union操作失败，使用concatenate合并...",
                                                "底座添加成功: 12 顶点, 14 面"}));
    EXPECT_EQ(lo, (Vec3{0, 0, -1.5}));
    EXPECT_EQ(hi, (Vec3{4, 2, 1}));
    // Two sheet faces plus twelve box faces; likewise the twelve vertices in the log are the
    // sheet's four merged corners plus the box's eight.
    EXPECT_EQ(mesh.faces().size(), 14u);
    // The model's faces come first, the box's follow with shifted indices.
    EXPECT_EQ(mesh.faces()[0], mesh_of(tris).faces()[0]);
    for (std::size_t k = 2; k < 14; ++k) {
        for (auto i : mesh.faces()[k]) EXPECT_GE(i, 4u);
    }
}

TEST(BaseJoin, ZeroThicknessStillJoinsAFlatBoxAndAnEmptyUnionFallsBack) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 4, 2, 1.0);
    mesh_test::add_box(tris, {1, 1, 0}, {2, 1.5, 1});
    TriangleMesh mesh = mesh_of(tris);
    const MeshBounds before = mesh.bounds();
    Vec3 lo = before.min, hi = before.max;
    Harness h;
    // Returns a mesh rather than nothing, but one without content. It must be treated like a
    // missing result, or the model would be lost.
    const MeshUnion empty_union = [](const TriangleMesh&, const TriangleMesh&) { return TriangleMesh(); };
    std::optional<TriangleMesh> joined = mesh_with_base(mesh, 0.0, lo, hi, h.relay, empty_union);
    ASSERT_TRUE(joined);
    mesh = std::move(*joined);
    EXPECT_EQ(h.logs.at(1), "Union操作失败，使用concatenate合并...");
    EXPECT_EQ(lo, before.min);
    EXPECT_EQ(hi, before.max);
    // The model has 2 + 12 = 14 faces and the flat base box still adds its own 12, even though its
    // thickness is zero.
    EXPECT_EQ(mesh.faces().size(), 14u + 12u);
}

TEST(BaseJoin, AUnionResultIsUsedAsItIs) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 4, 2, 1.0);
    TriangleMesh mesh = mesh_of(tris);
    Vec3 lo = mesh.bounds().min, hi = mesh.bounds().max;
    Harness h;
    // Returns the base alone, so the 8 vertices and 12 faces in the log can come only from the
    // union's result and not from a merge with the model.
    const MeshUnion base_only = [](const TriangleMesh&, const TriangleMesh& base) { return base; };
    std::optional<TriangleMesh> joined = mesh_with_base(mesh, 1.0, lo, hi, h.relay, base_only);
    ASSERT_TRUE(joined);
    mesh = std::move(*joined);
    EXPECT_EQ(h.logs, (std::vector<std::string>{"添加底座到模型...", "底座添加成功: 8 顶点, 12 面"}));
    EXPECT_EQ(lo, (Vec3{0, 0, 0}));
    EXPECT_EQ(hi, (Vec3{4, 2, 1}));
}

TEST(BaseJoin, AFailedUnionFallsBackToTheManualMerge) {
    // The model repeats one face (in another corner order) and carries an unused
    // vertex: the manual merge drops both.
    std::vector<Vec3> vertices{{0, 0, 1}, {4, 0, 1}, {4, 2, 1}, {0, 2, 1}, {9, 9, 9}};
    // The third face is the first with its corners rotated, {1, 2, 0} for {0, 1, 2}, so a
    // comparison in stored order would miss the repeat. No face refers to vertex 4.
    std::vector<TriangleMesh::Face> faces{{0, 1, 2}, {0, 2, 3}, {1, 2, 0}};
    TriangleMesh mesh(vertices, faces);
    Vec3 lo = mesh.bounds().min, hi = mesh.bounds().max;
    Harness h;
    // The return type has to be spelled out: the body only throws, so the compiler would otherwise
    // deduce void and the lambda would not fit MeshUnion.
    const MeshUnion failing = [](const TriangleMesh&, const TriangleMesh&) -> std::optional<TriangleMesh> {
        throw RuntimeError("no engine");
    };
    std::optional<TriangleMesh> joined = mesh_with_base(mesh, 1.0, lo, hi, h.relay, failing);
    ASSERT_TRUE(joined);
    mesh = std::move(*joined);
    // The exception is caught inside mesh_with_base and its text is put in the log. This path ends
    // with its own success message, which gives no vertex or face counts.
    EXPECT_EQ(h.logs, (std::vector<std::string>{"添加底座到模型...", "网格合并失败: no engine", "手动合并成功"}));
    EXPECT_EQ(mesh.vertices().size(), 4u + 8u);
    EXPECT_EQ(mesh.faces().size(), 2u + 12u);
    EXPECT_EQ(mesh.faces()[0], (TriangleMesh::Face{0, 1, 2}));
    EXPECT_EQ(mesh.faces()[1], (TriangleMesh::Face{0, 2, 3}));
    EXPECT_EQ(std::count(mesh.vertices().begin(), mesh.vertices().end(), Vec3{9, 9, 9}), 0);
    // The box's indices follow the model's four remaining vertices.
    for (std::size_t k = 2; k < mesh.faces().size(); ++k) {
        for (auto i : mesh.faces()[k]) EXPECT_GE(i, 4u);
    }
    EXPECT_EQ(lo, (Vec3{0, 0, 0}));
    EXPECT_EQ(hi, (Vec3{4, 2, 1}));
}

TEST(BaseJoin, AClosedModelIsJoinedToItsBaseByTheUnion) {
    // A closed block 1 mm high on (0, 0)..(4, 2); a base of no thickness adds nothing.
    std::vector<Triangle> tris;
    mesh_test::add_box(tris, {0, 0, 0}, {4, 2, 1});
    const TriangleMesh model = mesh_of(tris);
    struct Case {
        double thickness;
        double volume;
    };
    // The base extends the 4 by 2 block downward, so 2.5 of base under 1 of model gives 8 * 3.5 =
    // 28, and zero thickness leaves 8.
    for (const Case& c : {Case{2.5, 4 * 2 * 3.5}, Case{0.0, 4 * 2 * 1.0}}) {
        SCOPED_TRACE(c.thickness);
        TriangleMesh mesh = model;
        Vec3 lo = mesh.bounds().min, hi = mesh.bounds().max;
        Harness h;
        std::optional<TriangleMesh> joined = mesh_with_base(mesh, c.thickness, lo, hi, h.relay);
        ASSERT_TRUE(joined);
        mesh = std::move(*joined);
        // The counts are read from the result because they depend on how the union divides the
        // flat sides. What matters is that no fallback message stands between the two lines.
        EXPECT_EQ(h.logs, (std::vector<std::string>{"添加底座到模型...",
                                                    "底座添加成功: " + std::to_string(mesh.vertices().size()) +
                                                        " 顶点, " + std::to_string(mesh.faces().size()) + " 面"}));
        EXPECT_EQ(lo, (Vec3{0, 0, -c.thickness}));
        EXPECT_EQ(hi, (Vec3{4, 2, 1}));
        // One closed solid: every edge between two faces that run it in
        // opposite directions, no face left inside, the volume of both.
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
        double volume = 0.0;
        for (const auto& f : mesh.faces()) {
            // Edges are stored with their direction. In a closed mesh with consistent winding each
            // directed edge occurs once and its reverse once; a hole lacks the reverse, and a
            // flipped face repeats a direction.
            for (int k = 0; k < 3; ++k) ++edges[{f[k], f[(k + 1) % 3]}];
            const Vec3 &a = mesh.vertices()[f[0]], &b = mesh.vertices()[f[1]], &d = mesh.vertices()[f[2]];
            // Signed volume of the tetrahedron between the origin and the face. Over a closed mesh
            // with outward faces the parts outside the solid cancel, and the sum is the enclosed
            // volume wherever the origin lies.
            volume += (a.x * (b.y * d.z - b.z * d.y) - a.y * (b.x * d.z - b.z * d.x) + a.z * (b.x * d.y - b.y * d.x)) / 6.0;
        }
        for (const auto& [edge, count] : edges) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
        }
        EXPECT_NEAR(volume, c.volume, 1e-9);
    }
}

TEST(BaseJoin, ErrorsBeforeTheJoinReachTheCaller) {
    TriangleMesh empty;
    Vec3 lo, hi;
    Harness h;
    // Unlike an error thrown by the union, one raised before the join is not turned into a
    // fallback. The opening message has already been logged by then.
    EXPECT_THROW(mesh_with_base(empty, 1.0, lo, hi, h.relay), ValueError);
    EXPECT_EQ(h.logs, std::vector<std::string>{"添加底座到模型..."});
}

// ------------------------------------------------------------------ batching

TEST(CandidateBatchRanges, CutsBeforeTheTriangleThatWouldExceedTheLimit) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    // Ranges are half-open index pairs that cover the areas in order. For {3, 4, 20, 2, 9} with
    // limit 10, 3 + 4 = 7 fits and adding 20 would not, so a cut falls before it. The 20 exceeds
    // the limit alone but still gets its own range, and 2 + 9 = 11 forces the last cut. A sum
    // equal to the limit, as in {5, 5}, stays together.
    struct Case {
        std::vector<std::int32_t> areas;
        std::int64_t limit;
        Ranges expected;
    };
    const Case cases[] = {
        {{3, 4, 20, 2, 9}, 10, {{0, 2}, {2, 3}, {3, 4}, {4, 5}}},
        {{5, 5}, 10, {{0, 2}}},
        {{6, 5}, 10, {{0, 1}, {1, 2}}},
        {{}, 10, {}},
        {{50}, 10, {{0, 1}}},
        {{2, 3, 1}, 1, {{0, 1}, {1, 2}, {2, 3}}},
        {{10, 1}, 10, {{0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(candidate_batch_ranges(c.areas, c.limit), c.expected);
    }
}

// Counting restarts at 0 for each length, so {3, 2, 4} gives 0 1 2, 0 1, 0 1 2 3 in one list whose
// size is the sum of the lengths. A length of zero contributes no entry, and a negative one is
// rejected with a ValueError.
TEST(LengthsToRanges, ConcatenatesTheOffsetsOfEachLength) {
    struct Case {
        std::vector<std::int32_t> lengths;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{1}, {0}},
        {{1, 1, 1}, {0, 0, 0}},
        {{5}, {0, 1, 2, 3, 4}},
        {{3, 2, 4}, {0, 1, 2, 0, 1, 0, 1, 2, 3}},
        {{2, 0, 1}, {0, 1, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(lengths_to_ranges(c.lengths), c.expected);
    EXPECT_THROW(lengths_to_ranges({2, -1}), ValueError);
}

}  // namespace
}  // namespace ormavex
