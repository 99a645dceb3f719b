/*
 * Checks create_height_map on small hand-made meshes, along with the batching helpers
 * candidate_batch_ranges and lengths_to_ranges. A Harness turns a mesh into a request, the test
 * adjusts the fields it cares about, and the resulting grid is compared with heights worked out by
 * hand. Candidate counts, batches and gap repair do not show in the grid, so they are read from
 * the gathered log lines. The expected values share one model: the grid starts at a base level,
 * upward triangles raise it by maximum, and one repair pass lifts bare cells beside the surface.
 */
#include "toolpaths/relief_height_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../support/mesh_builders.h"
#include "../support/std_capture.h"
#include "tools/ball_nose.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using mesh_test::Triangle;

/// A relay that keeps its log lines (and swallows the printed JSON), a memory
/// profiler over it with fixed figures, and the progress values reported.
struct Harness {
    // Declared first, so it is constructed before the relay and the profiler and destroyed after
    // them.
    StdCapture capture;
    std::vector<std::string> logs;
    std::vector<int> progress;
    int rss_reads = 0;
    // The lambda captures `this`, so a Harness has to stay where it was built; a copy or a move
    // would keep logging into the old object. The relay also has to precede `profiler`, which is
    // constructed from it.
    ProgressCallback relay{{}, [this](const std::string& m) { logs.push_back(m); }};
    MemoryProfiler profiler{relay, false};

    // Tests that read "[MEMORY]" lines pass true.
    explicit Harness(bool memory = false) {
        profiler.enabled = memory;
        // Counts its calls, so a test can tell how often the resident size was read, and returns a
        // fixed 1024 bytes, which is logged as "1.00KiB".
        profiler.rss_probe = [this] {
            ++rss_reads;
            return std::optional<std::uint64_t>(1024);
        };
        profiler.available_probe = [] { return std::optional<std::uint64_t>(2048); };
    }

    /// A request over `mesh` with the mesh's own bounds and no tool kernel.
    HeightFieldRequest request(const TriangleMesh& mesh) {
        // The request stores the addresses of the mesh, the relay and the profiler and a lambda
        // over `this`, so the mesh and the Harness must outlive it. Tests may change min_point
        // afterwards: its z sets the base level without touching the mesh.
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
            // rfind with position 0 can match at the very start only, which makes it a prefix
            // test.
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }
};

TriangleMesh mesh_of(const std::vector<Triangle>& tris) { return TriangleMesh::from_triangles(tris); }

/// Two upward triangles covering the rectangle at height z.
void add_flat(std::vector<Triangle>& out, double x0, double y0, double x1, double y1, double z) {
    // Both triangles run counter-clockwise seen from above, which makes them face up; swapping two
    // corners would get them dropped by the scan. They share the diagonal from (x0, y0) to (x1,
    // y1), so nodes on it are hit by both.
    out.push_back({Vec3{x0, y0, z}, Vec3{x1, y0, z}, Vec3{x1, y1, z}});
    out.push_back({Vec3{x0, y0, z}, Vec3{x1, y1, z}, Vec3{x0, y1, z}});
}

// The values come row by row: the first x_count entries are the row at the lowest y.
std::vector<float> heights(const HeightMapData& d) { return d.height_map.values(); }

// ---------------------------------------------------------------- grid set-up

TEST(HeightFieldGrid, SegmentsStepsAndCountsFollowTheCeilingOfTheQuotient) {
    struct Case {
        double width, target;
        std::size_t count;
        double step;
        std::string step_text;
    };
    // Segments are ceil(width / target), at least one, and nodes are one more. For 10.05 / 0.1 =
    // 100.5 that gives 101 segments, 102 nodes and a step of 10.05 / 101. The quotient is not
    // rounded first: 0.27 / 0.03 lands a hair above 9 and so takes 10 segments, while 0.3 / 0.1
    // lands a hair below 3 and takes 3. A zero width still yields two columns, with step 0.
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
        r.work_area_bounds = std::array<double, 4>{0.0, 0.0, c.width, 1.0};
        const HeightMapData d = create_height_map(r, c.target, 1.0);
        EXPECT_EQ(d.x_count, c.count) << c.width;
        EXPECT_DOUBLE_EQ(d.step_x, c.step) << c.width;
        EXPECT_EQ(d.y_count, 2u);
        EXPECT_EQ(d.height_map.cols(), c.count);
        EXPECT_EQ(d.height_map.rows(), 2u);
        // The trailing newline ties the match to the X line of the message, since the Y line ends
        // it without one.
        EXPECT_NE(h.logs.at(0).find("mm -> 实际: " + c.step_text + "mm\n"), std::string::npos) << h.logs.at(0);
    }
}

TEST(HeightFieldGrid, WorkAreaLogLineProgressAndAllocationSnapshot) {
    std::vector<Triangle> tris;
    add_flat(tris, 10, 10, 20, 20, 1.0);
    // This low square puts the lowest mesh point at z = 0, so the base differs from the raised
    // square at 1.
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
    // 1001 x 501 = 501501 cells: at 4 bytes per height that is 1.91 MiB, and at one byte per mask
    // cell 489.75 KiB.
    EXPECT_EQ(h.logs.at(1),
              "[MEMORY] phase=height_map.allocated | rss=1.00KiB | peak_rss=1.00KiB | system_available=2.00KiB"
              " | arrays=height_map:1.91MiB,surface_mask:489.75KiB | grid=1001x501 | step_mm=0.100000x0.100000");
    EXPECT_EQ(h.progress, (std::vector<int>{10, 20, 35, 40}));
    // base_z is the mesh's lowest z; the raised square covers x, y 10..20.
    EXPECT_EQ(d.height_map(0, 0), 0.0f);
    // Indices are (row, column), hence (y, x): with a 0.1 step, (150, 150) is the point (15, 15).
    // The square ends at column 200, so column 201 is lifted by the repair and column 202, two
    // cells away, is not.
    EXPECT_EQ(d.height_map(150, 150), 1.0f);
    EXPECT_EQ(d.height_map(150, 201), 1.0f);  // a crack beside the edge, repaired
    EXPECT_EQ(d.height_map(150, 202), 0.0f);
    EXPECT_EQ(d.height_map(400, 600), 0.0f);
}

TEST(HeightFieldGrid, BaseLevelLiesBaseThicknessBelowTheLowestPoint) {
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 4, 4, 2.0);
    // The base follows the lowest vertex of the whole mesh, even one that is covered by a higher
    // surface and so does not appear in the grid.
    add_flat(tris, 0, 0, 1, 1, 0.5);  // lower, hidden under the first
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    r.base_thickness = 1.25;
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
    // A zero target step is reported as a division by zero, whereas extents that are not finite
    // give a ValueError.
    EXPECT_THROW(create_height_map(r, 0.0, 0.1), ZeroDivisionError);
    r.work_area_bounds = std::array<double, 4>{0.0, 0.0, std::nan(""), 1.0};
    EXPECT_THROW(create_height_map(r, 0.1, 0.1), ValueError);
    r.work_area_bounds = std::array<double, 4>{0.0, 0.0, 1e300, 1.0};
    // Both inputs are finite here, but 1e300 / 1e-300 overflows to infinity, so the check has to
    // cover the quotient as well as the bounds.
    EXPECT_THROW(create_height_map(r, 1e-300, 0.1), ValueError);
}

// ------------------------------------------------------------ triangle scan

/// The height at the single interior node (row 1, column 1) of a 3 x 3 grid
/// over `area` for one triangle, with the base far below; NaN when untouched.
float centre_height(const Triangle& t, std::array<double, 4> area) {
    std::vector<Triangle> tris{t};
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    r.base_thickness = 100.0;
    r.work_area_bounds = area;
    // Half the span as the target gives two segments and therefore three nodes along x; the y step
    // is formed the same way. Node (1, 1) is then the centre of `area`.
    const double step = (area[2] - area[0]) / 2.0;
    const HeightMapData d = create_height_map(r, step, (area[3] - area[1]) / 2.0);
    // Narrowed to float just as the stored heights are, so the comparison with untouched cells
    // below can be exact.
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
    // The tilted case lies in the plane z = y + 1, which gives 1.5 at the centre node.
    const std::array<double, 4> area{-0.5, -0.5, 1.5, 1.5};  // centre node (0.5, 0.5)
    const Case cases[] = {
        {"counter-clockwise from above", {Vec3{-1, -1, 1}, Vec3{3, -1, 1}, Vec3{-1, 3, 1}}, 1.0f},
        {"clockwise from above", {Vec3{-1, -1, 1}, Vec3{-1, 3, 1}, Vec3{3, -1, 1}}, std::nanf("")},
        {"tilted", {Vec3{-1, -1, 0}, Vec3{3, -1, 0}, Vec3{-1, 3, 4}}, 1.5f},
    };
    for (const Case& c : cases) {
        const float got = centre_height(c.tri, area);
        // NaN compares unequal to itself, so a dropped triangle needs isnan rather than EXPECT_EQ.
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
    // From -2 * (y - 3) + 8 * (z - 5) = 0 follows z = 5 + (y - 3) / 4, which is 5.25 at y = 4. The
    // node (3, 4) is inside the triangle, whose slanted edge passes x = 3.5 at that height.
    EXPECT_EQ(centre_height(t, {2.0, 3.0, 4.0, 5.0}), 5.25f);
}

TEST(HeightFieldScan, VerticalAndDegenerateFacesAreDropped) {
    // The first face stands upright, so its normal has no z part; the second has two equal corners
    // and no area. The third faces up and is the one expected to survive.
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
    // input_faces counts the mesh before the filter, so it stays at 3 although one face remains
    // valid.
    EXPECT_NE(set_up[0].find("| input_faces=3"), std::string::npos) << set_up[0];
}

TEST(HeightFieldScan, WorkedTriangleFillsItsSixCellsThenGapRepairLiftsTwo) {
    // (0, 0, 1), (2, 0, 1), (0, 2, 3) on a unit grid 0..2: plane 1 + y.
    std::vector<Triangle> tris{{Vec3{0, 0, 1}, Vec3{2, 0, 1}, Vec3{0, 2, 3}}};
    const TriangleMesh mesh = mesh_of(tris);
    Harness h(true);
    HeightFieldRequest r = h.request(mesh);
    // Mesh bounds alone would put the base at 1, the same height as row 0; with 0, bare cells can
    // be told from scanned ones.
    r.min_point.z = 0.0;  // base_z 0
    const HeightMapData d = create_height_map(r, 1.0, 1.0);
    ASSERT_EQ(d.x_count, 3u);
    ASSERT_EQ(d.y_count, 3u);
    // Scanned: row 0 = 1 1 1, row 1 = 2 2 base, row 2 = 3 base base; repaired one pass.
    EXPECT_EQ(heights(d), (std::vector<float>{1, 1, 1, 2, 2, 2, 3, 3, 0}));
    EXPECT_EQ(h.lines("将要执行的并发射线-三角形交点测试数: "),
              std::vector<std::string>{"将要执行的并发射线-三角形交点测试数: 9"});
    const auto done = h.lines("[MEMORY] phase=height_map.batched_aggregation_complete");
    ASSERT_EQ(done.size(), 1u);
    // The candidates are the 3 x 3 nodes of the bounding box; the six with x + y <= 2 pass the
    // edge test.
    EXPECT_NE(done[0].find("processed_candidates=9 | valid_intersections=6 | batch_count=1"), std::string::npos)
        << done[0];
    EXPECT_EQ(h.lines("已修复"), std::vector<std::string>{"已修复 2 个微小缝隙点"});
    EXPECT_EQ(h.lines("Z-Buffer完成"), std::vector<std::string>{"Z-Buffer完成. 有效表面点: 8 (88.9%)"});
    // Top cells: at least 3 - 0.05, before any lift.
    EXPECT_EQ(d.is_top_point.values(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 0}));
    EXPECT_EQ(h.lines("模型顶部表面点: "), std::vector<std::string>{"模型顶部表面点: 2"});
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
        // Shifting the grid rather than the triangle moves the nodes of the slanted edge outside
        // by exactly the offset under test, while the triangle keeps its round coordinates.
        r.work_area_bounds = std::array<double, 4>{c.offset, 0.0, c.offset + 1.0, 1.0};
        create_height_map(r, 0.5, 0.5);
        const auto done = h.lines("[MEMORY] phase=height_map.batched_aggregation_complete");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_NE(done[0].find("valid_intersections=" + std::to_string(c.inside) + " |"), std::string::npos)
            << c.offset << ": " << done[0];
    }
}

TEST(HeightFieldScan, HighestTriangleWinsWhateverTheOrderOrBatch) {
    // Each of the four triangles has 9 candidates. A limit of 1 puts each in a batch of its own,
    // and 1000 takes all 36 at once, so the maximum is tested both across batches and within one.
    for (std::int64_t batch : {1, 1000}) {
        for (bool high_first : {false, true}) {
            std::vector<Triangle> tris;
            add_flat(tris, 0, 0, 2, 2, high_first ? 5.0 : 2.0);
            add_flat(tris, 0, 0, 2, 2, high_first ? 2.0 : 5.0);
            const TriangleMesh mesh = mesh_of(tris);
            Harness h;
            HeightFieldRequest r = h.request(mesh);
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
    // Cells start at the base and are only ever raised, so a surface at 1 leaves the 3 in place.
    r.min_point.z = 3.0;  // base_z above the surface
    const HeightMapData d = create_height_map(r, 1.0, 1.0);
    EXPECT_EQ(heights(d), std::vector<float>(9, 3.0f));
}

TEST(HeightFieldScan, FarEdgeOfAnExactlySpanningGridIsCovered) {
    // 6.1 wide at a target of 0.2: 31 segments; the last column sits a hair past 6.1.
    std::vector<Triangle> tris;
    add_flat(tris, 0, 0, 6.1, 6.1, 1.0);
    // Lowers the base to 0, so a far row or column missed by the scan would differ from the
    // surface at 1.
    add_flat(tris, 7, 7, 8, 8, 0.0);
    const TriangleMesh mesh = mesh_of(tris);
    Harness h;
    HeightFieldRequest r = h.request(mesh);
    r.work_area_bounds = std::array<double, 4>{0.0, 0.0, 6.1, 6.1};
    const HeightMapData d = create_height_map(r, 0.2, 0.2);
    ASSERT_EQ(d.x_count, 32u);
    EXPECT_DOUBLE_EQ(d.step_x, 0.19677419354838707);
    EXPECT_EQ(heights(d), std::vector<float>(32 * 32, 1.0f));
    // Gap repair would lift a missed last column to 1 as well and hide the miss; the absence of
    // its message shows that the scan itself reached the edge.
    EXPECT_EQ(h.lines("已修复").size(), 0u);
}

TEST(HeightFieldScan, SnapshotsFollowTheFirstAndTheLastBatchOnly) {
    std::vector<Triangle> tris;
    for (int k = 0; k < 5; ++k) {
        const double x = 2.0 * k;
        // A unit triangle touches 2 x 2 = 4 nodes, more than the limit of 1, so the five triangles
        // make five batches and 20 candidates.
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
        // Keeps the fixed head of a line and drops figures that vary, such as the elapsed time. A
        // line without a colon gives npos, and substr then returns it whole.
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
    // A single batch is both first and last, yet it is logged once.
    EXPECT_EQ(heads, expected);
    EXPECT_EQ(h.progress, (std::vector<int>{10, 20, 35, 40}));
}

TEST(HeightFieldScan, MeshWithoutUpwardFacesKeepsTheBaseEverywhere) {
    std::vector<Triangle> tris{{Vec3{0, 0, 1}, Vec3{0, 2, 1}, Vec3{2, 0, 1}}};
    const TriangleMesh mesh = mesh_of(tris);
    Harness h(true);
    const HeightMapData d = create_height_map(h.request(mesh), 1.0, 1.0);
    // The face lies at z = 1, which is also the lowest mesh point, so these are base cells, and
    // the surface count below is accordingly 0.
    EXPECT_EQ(heights(d), std::vector<float>(9, 1.0f));
    EXPECT_EQ(h.lines("[MEMORY] phase=height_map.batch_processed").size(), 0u);
    EXPECT_EQ(h.lines("将要执行的并发射线-三角形交点测试数: "),
              std::vector<std::string>{"将要执行的并发射线-三角形交点测试数: 0"});
    EXPECT_EQ(h.lines("Z-Buffer完成"), std::vector<std::string>{"Z-Buffer完成. 有效表面点: 0 (0.0%)"});
    EXPECT_EQ(h.progress, (std::vector<int>{10, 20, 35, 40}));
}

// ------------------------------------------------------------------ batching

TEST(CandidateBatchRanges, CutsBeforeTheTriangleThatWouldExceedTheLimit) {
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        std::vector<std::int32_t> areas;
        std::int64_t limit;
        Ranges expected;
    };
    // Ranges are half-open. In the first case 3 + 4 = 7 fits, adding 20 does not, so {0, 2}
    // closes; 20 exceeds the limit by itself but still gets its own batch, and 2 + 9 = 11 splits
    // the last two. A sum equal to the limit stays together, as 5 + 5 shows.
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

TEST(LengthsToRanges, ConcatenatesTheOffsetsOfEachLength) {
    struct Case {
        std::vector<std::int32_t> lengths;
        std::vector<std::int64_t> expected;
    };
    // A length n contributes 0 to n - 1, so a zero adds nothing: {2, 0, 1} gives 0 1, then
    // nothing, then 0. A negative length is refused with a ValueError.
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
