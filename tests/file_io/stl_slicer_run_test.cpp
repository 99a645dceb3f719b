// The slicer's mesh stages: section polygons, section sampling, the slicing run
// from an STL file to layer files, the in-memory roughing layers and the reader.
#include "file_io/stl_slicer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../support/scratch_dir.h"
#include "../support/file_bytes.h"
#include "../support/std_capture.h"
#include "../support/model_builders.h"
#include "file_io/stl_reader.h"
#include "file_io/svg_reader_v5.h"
#include "geometry/section_graph.h"
#include "stl_test_support.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

namespace fs = std::filesystem;
using mesh_test::add_box;
using mesh_test::Triangle;
using stl_test::add_tube;
using stl_test::RecordingProgress;
using stl_test::write_ascii_stl;

// Matches a whole log line, not a part of one, so lines with a varying tail, such as an elapsed
// time, need a prefix test instead.
bool logged(const RecordingProgress& rec, const std::string& line) {
    return std::find(rec.logs.begin(), rec.logs.end(), line) != rec.logs.end();
}

/// A 100 x 50 plate from z 0 to 2 with a 60 x 50 block on it up to z 10.
TriangleMesh plate_with_relief() {
    // The boxes meet at z 2, so the section changes there from 100 x 50 = 5000 mm2 in the plate to
    // 60 x 50 = 3000 mm2 in the block. The sampling test relies on both areas.
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {100, 50, 2});
    add_box(tris, {20, 0, 2}, {80, 50, 10});
    return TriangleMesh::from_triangles(tris);
}

/// A 20 x 20 plate 2 high with a 10 x 10 post on it up to `post_top`.
std::vector<Triangle> stepped_block(double post_top) {
    // In plan the plate covers 400 mm2 and the post 100, which leaves a frame of 300 mm2 to clear
    // at the post's levels and nothing at the plate's.
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {20, 20, 2});
    add_box(tris, {5, 5, 2}, {15, 15, post_top});
    return tris;
}

// Sorted because directory iteration has no defined order. With the four-digit numbers in the
// layer names, text order is also number order. Throws when the folder does not exist.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- section polygons ----------------------------------------------------------

TEST(SectionPolygons, LoopsBecomeRegionsWithHolesAndIslands) {
    StdCapture cap;
    RecordingProgress rec;
    STLSlicer slicer(&rec.relay);
    // The sections below are put together by hand, so an empty mesh is enough for the call.
    const TriangleMesh unused;
    // Builds a horizontal section at z 7 with one entity per loop. Loops get their own vertices
    // even where coordinates coincide, so they are linked by position only and not by shared
    // indices.
    auto section_of = [](std::vector<std::vector<std::array<double, 2>>> loops) {
        SectionPath path;
        path.plane_origin = {0, 0, 7};
        path.plane_normal = {0, 0, 1};
        for (const auto& loop : loops) {
            std::vector<std::size_t> entity;
            for (const auto& p : loop) {
                entity.push_back(path.vertices.size());
                path.vertices.push_back({p[0], p[1], 7});
            }
            // Repeating the first index is what closes the loop; the open chain further down lacks
            // it and yields no polygon.
            entity.push_back(entity.front());
            path.entities.push_back(entity);
        }
        return path;
    };
    // The square from (a, a) to (b, b), so squares with different limits nest around a common
    // centre when a + b stays the same.
    auto sq = [](double a, double b) { return std::vector<std::array<double, 2>>{{a, a}, {b, a}, {b, b}, {a, b}}; };

    EXPECT_TRUE(slicer._process_section_to_polygons(std::nullopt, unused).is_null());
    EXPECT_TRUE(slicer._process_section_to_polygons(SectionPath{}, unused).is_null());
    SectionPath open = section_of({});
    open.vertices = {{0, 0, 7}, {1, 0, 7}, {1, 1, 7}};
    // The chain ends at vertex 2 without returning to vertex 0, so it encloses nothing and gives a
    // null geometry, as no section and an empty one do.
    open.entities = {{0, 1, 2}};
    EXPECT_TRUE(slicer._process_section_to_polygons(open, unused).is_null());

    const Geometry one = slicer._process_section_to_polygons(section_of({sq(0, 10)}), unused);
    EXPECT_TRUE(one.equals(Geometry::box(0, 0, 10, 10)));

    // Nested loops alternate between material and hole: the 10 mm square gives 100, the 6 mm one
    // takes 36 out, and the 2 mm one puts 4 back as an island. That island is a separate part,
    // hence the MultiPolygon.
    const Geometry nested = slicer._process_section_to_polygons(section_of({sq(0, 10), sq(2, 8), sq(4, 6)}), unused);
    EXPECT_EQ(nested.type(), GeometryType::MultiPolygon);
    EXPECT_DOUBLE_EQ(nested.area(), 100 - 36 + 4);

    // Loops that cross without nesting are merged: two 4 x 4 squares sharing a 2 x 2 corner give
    // 16 + 16 - 4 = 28. Cutting the shared corner out of both would give 24.
    const Geometry overlapping = slicer._process_section_to_polygons(
        section_of({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{2, 2}, {6, 2}, {6, 6}, {2, 6}}}), unused);
    EXPECT_EQ(overlapping.type(), GeometryType::Polygon);
    EXPECT_DOUBLE_EQ(overlapping.area(), 28.0);

    // Two identical loops cancel each other, so a duplicated outline leaves no region.
    EXPECT_TRUE(slicer._process_section_to_polygons(section_of({sq(0, 4), sq(0, 4)}), unused).is_null());
    // The null results so far are ordinary outcomes and log nothing, in contrast to the broken
    // section that follows.
    EXPECT_TRUE(rec.logs.empty());

    SectionPath broken = section_of({sq(0, 4)});
    // The path has four vertices, so index 99 points past the end. The slicer must turn this into
    // one log line and a null geometry, not let an error escape.
    broken.entities[0][2] = 99;
    EXPECT_TRUE(slicer._process_section_to_polygons(broken, unused).is_null());
    ASSERT_EQ(rec.logs.size(), 1u);
    // Only the fixed start of the message is pinned; what follows it is the text of the underlying
    // error.
    EXPECT_EQ(rec.logs[0].rfind("切片处理失败: ", 0), 0u);
}

TEST(SectionPolygons, ATiltedPlaneMapsBackToModelCoordinates) {
    StdCapture cap;
    STLSlicer slicer;
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {10, 10, 10});
    const TriangleMesh mesh = TriangleMesh::from_triangles(tris);
    // A vertical plane x = 4: its section is the square y, z in [0, 10], whose
    // model x and y are the line x = 4, so the polygon has no area in model XY.
    const auto section = mesh_section(mesh, {1, 0, 0}, {4, 0, 0});
    ASSERT_TRUE(section);
    // PlanarSection works in the plane's own two axes. Mapping its vertices back must land on x =
    // 4 whichever in-plane axes were chosen; the tolerance absorbs rounding in the transform.
    PlanarSection planar(*section);
    for (const auto& v : planar.path().vertices) {
        const Coord m = planar.to_model_xy({v[0], v[1]});
        EXPECT_NEAR(m.x, 4.0, 1e-12);
    }
}

// ---- section sampling --------------------------------------------------------------

TEST(SectionSampling, ReportsProgressFromTenToFortyFive) {
    StdCapture cap;
    const TriangleMesh mesh = mesh_test::box_mesh({0, 0, 0}, {10, 10, 10});
    struct Case {
        std::vector<double> z;
        std::vector<int> percentages;
    };
    // The expected values follow 10 + 35 * i / (n - 1), cut to an integer: for three levels the
    // middle one is 27.5, reported as 27. With a single level no percentage is sent, which also
    // keeps the divisor from being zero.
    const Case cases[] = {{{}, {}}, {{5}, {}}, {{2, 5, 8}, {10, 27, 45}}};
    for (const Case& c : cases) {
        RecordingProgress rec;
        STLSlicer slicer(&rec.relay);
        const PrecomputedSlices out = slicer._precompute_slices(mesh, c.z, 0, 0, 10, 10);
        EXPECT_EQ(rec.percentages, c.percentages);
        // Both result lists have one entry per requested height, so callers can pair them by index
        // even where a level is empty.
        EXPECT_EQ(out.all_polygons.size(), c.z.size());
        EXPECT_EQ(out.slice_bounds.size(), c.z.size());
        if (c.z.empty()) {
            EXPECT_EQ(rec.logs, std::vector<std::string>{"预计算切片..."});
        }
    }
    RecordingProgress rec;
    STLSlicer slicer(&rec.relay);
    std::vector<double> z(100);
    // Heights run from 0.05 to 0.05 + 0.099 * 99 = 9.851, so they stay clear of the box's faces at
    // 0 and 10.
    for (int i = 0; i < 100; ++i) z[static_cast<std::size_t>(i)] = 0.05 + 0.099 * i;
    slicer._precompute_slices(mesh, z, 0, 0, 10, 10);
    // A hundred levels are reported at every fifth index, 0 to 95, which makes 20, plus the last
    // index 99, so that the stage ends on 45. The second report is 10 + 35 * 5 / 99 = 11.8, cut to
    // 11.
    ASSERT_EQ(rec.percentages.size(), 21u);
    EXPECT_EQ(rec.percentages[1], 11);
    EXPECT_EQ(rec.percentages.back(), 45);
    EXPECT_TRUE(logged(rec, "切片进度: 99/100"));
    EXPECT_TRUE(logged(rec, "切片进度: 5/100"));
    EXPECT_FALSE(logged(rec, "切片进度: 6/100"));
}

TEST(SectionSampling, SamplingHeightsFollowTheModeAndTheBase) {
    const TriangleMesh mesh = plate_with_relief();
    struct Case {
        const char* name;
        double z;
        bool conservative;
        std::vector<std::string> lines;  // log lines after "预计算切片..."
        double area;                     // of the level's region, 0 for an empty level
    };
    // A level at the plate's top is sampled 0.001 mm above it: the plate's flat
    // top is out of the cut, and the relief's foot is kept as wide as it is
    // where the layer is cut.
    const Case cases[] = {
        {"base top, normal", 2.0, false,
         {"Relief base platform detected at Z=2.000000; sampling above at Z=2.001000 (area 5000.000 -> 3000.000mm2)",
          "切片几何采样: Z=2.000000 -> 2.001000 (输出目标深度不变)"},
         3000},
        {"base top, conservative", 2.0, true,
         {"Relief base platform detected at Z=2.000000; sampling above at Z=2.001000 (area 5000.000 -> 3000.000mm2)",
          "切片几何采样: Z=2.000000 -> 2.001000 (输出目标深度不变)"},
         3000},
        {"inside the plate, normal", 1.0, false, {}, 5000},
        {"inside the plate, conservative", 1.0, true, {"切片几何采样: Z=1.000000 -> 0.925000 (输出目标深度不变)"}, 5000},
        {"bottom", 0.0, false, {"切片几何采样: Z=0.000000 -> 0.000010 (输出目标深度不变)"}, 5000},
        {"bottom, conservative", 0.0, true, {"切片几何采样: Z=0.000000 -> 0.000010 (输出目标深度不变)"}, 5000},
        {"below the model, normal", -1.0, false, {}, 0},
        {"below the model, conservative", -1.0, true, {"切片几何采样: Z=-1.000000 -> 0.000010 (输出目标深度不变)"}, 5000},
        {"above the model", 11.0, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdCapture cap;
        RecordingProgress rec;
        STLSlicer slicer(&rec.relay);
        // The last argument lowers the cut in conservative mode: 1.0 - 0.075 = 0.925. At the
        // bottom that would leave the model, so the cut is held at 0.00001. Conservative sampling
        // also lifts -1.0 to that height and finds the plate, while normal sampling leaves -1.0
        // alone and finds nothing.
        const PrecomputedSlices out = slicer._precompute_slices(mesh, {c.z}, 0, 0, 100, 50, c.conservative, 0.075);
        std::vector<std::string> expected{"预计算切片..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        // The whole log is compared, so an unexpected sampling line fails the case too; levels cut
        // at their own height must not log one.
        EXPECT_EQ(rec.logs, expected);
        ASSERT_EQ(out.slice_bounds.size(), 1u);
        // The stored height is the requested level, not the shifted sampling height, because
        // output depths are derived from the level.
        EXPECT_EQ(out.slice_bounds[0].height, c.z);
        // An area of 0 in the table marks a level that must be null in one list and flagged empty
        // in the other.
        if (c.area == 0) {
            EXPECT_TRUE(out.all_polygons[0].is_null());
            EXPECT_TRUE(out.slice_bounds[0].empty);
        } else {
            ASSERT_FALSE(out.all_polygons[0].is_null());
            EXPECT_NEAR(out.all_polygons[0].area(), c.area, 1e-6);
            EXPECT_FALSE(out.slice_bounds[0].empty);
            EXPECT_EQ(out.slice_bounds[0].bounds, out.all_polygons[0].bounds());
        }
    }
}

TEST(SectionSampling, ABaseWithNothingJustAboveIsCutAgainThere) {
    // A plate from 0 to 2 and, far above it, a small block from 9 to 10: the cut
    // just above the plate finds nothing, which counts as area 0.
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {100, 50, 2});
    add_box(tris, {10, 10, 9}, {11, 11, 10});
    StdCapture cap;
    RecordingProgress rec;
    STLSlicer slicer(&rec.relay);
    const auto out = slicer._precompute_slices(TriangleMesh::from_triangles(tris), {2.0}, 0, 0, 100, 50, false, 0.075);
    // The extra parentheses keep the commas inside the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(rec.logs, (std::vector<std::string>{
                            "预计算切片...",
                            "Relief base platform detected at Z=2.000000; sampling above at Z=2.001000 (area "
                            "5000.000 -> 0.000mm2)",
                            "切片几何采样: Z=2.000000 -> 2.001000 (输出目标深度不变)"}));
    // The level stays empty: the region found at the plate's own top is not used in place of the
    // empty cut above it.
    EXPECT_TRUE(out.slice_bounds[0].empty);
}

TEST(SectionSampling, AModelThinnerThanTheEpsilonIsCutAtItsTop) {
    StdCapture cap;
    RecordingProgress rec;
    STLSlicer slicer(&rec.relay);
    // The model is 5e-8 mm high, far less than the 0.00001 mm by which a bottom level is normally
    // raised. That lift would pass over the model, so the cut is held at the top and the 4 x 4
    // section is still found.
    const TriangleMesh thin = mesh_test::box_mesh({0, 0, 0}, {4, 4, 5e-8});
    const auto out = slicer._precompute_slices(thin, {0.0}, 0, 0, 4, 4);
    // Both heights print as zero at six decimals, yet the line is logged, since the sampling
    // height did change.
    EXPECT_EQ(rec.logs.back(), "切片几何采样: Z=0.000000 -> 0.000000 (输出目标深度不变)");
    ASSERT_FALSE(out.all_polygons[0].is_null());
    EXPECT_DOUBLE_EQ(out.all_polygons[0].area(), 16.0);

    // A mesh without height: every level is cut at its own height, no probe.
    RecordingProgress flat_rec;
    STLSlicer flat_slicer(&flat_rec.relay);
    const TriangleMesh flat = TriangleMesh::from_triangles({{{{0, 0, 1}, {4, 0, 1}, {0, 4, 1}}}});
    // Conservative sampling with a 0.5 mm offset is requested, but without any height there is no
    // room to shift a cut, so the log holds progress lines and no sampling lines.
    const auto none = flat_slicer._precompute_slices(flat, {1.0, 0.5}, 0, 0, 4, 4, true, 0.5);
    EXPECT_EQ(flat_rec.logs, (std::vector<std::string>{"预计算切片...", "切片进度: 0/2", "切片进度: 1/2"}));
    EXPECT_TRUE(none.slice_bounds[0].empty);
}

TEST(SectionSampling, HolesAreCountedPerLevel) {
    std::vector<Triangle> one_hole, two_tubes;
    add_tube(one_hole, 0, 0, 10, 10, 3, 3, 7, 7, 0, 5);
    add_tube(two_tubes, 0, 0, 10, 10, 3, 3, 7, 7, 0, 5);
    add_tube(two_tubes, 20, 0, 30, 10, 23, 3, 27, 7, 0, 5);
    struct Case {
        std::vector<Triangle> tris;
        std::string line;
        double area;
    };
    // A 10 x 10 outline with a 4 x 4 opening leaves 100 - 16 = 84, and two of them 168. The level
    // number in the message counts from 0, so level 3 is the fourth height, 1.5.
    const Case cases[] = {{one_hole, "层 3 (Z=1.50mm) 检测到 1 个孔洞", 84},
                          {two_tubes, "层 3 (Z=1.50mm) 检测到 2 个孔洞", 168}};
    for (const Case& c : cases) {
        StdCapture cap;
        RecordingProgress rec;
        STLSlicer slicer(&rec.relay);
        const auto out =
            slicer._precompute_slices(TriangleMesh::from_triangles(c.tris), {0.5, 1.0, 1.2, 1.5}, 0, 0, 30, 10);
        EXPECT_TRUE(logged(rec, c.line)) << c.line;
        EXPECT_NEAR(out.all_polygons[3].area(), c.area, 1e-9);
    }
}

// ---- slicing heights ------------------------------------------------------------------

TEST(SlicingHeights, CountTruncatesAndBothEndsAreIncluded) {
    struct Case {
        double start, end, h;
        std::size_t count;
        double step;
    };
    // The count is (end - start) / h cut to an integer, plus one, and the step is then stretched
    // to reach the end: 1.05 / 0.1 gives 10, so 11 heights 0.105 apart. In floating point 0.3 /
    // 0.1 falls just under 3, which gives 3 heights 0.15 apart, not 4.
    const Case cases[] = {
        {5, 15, 0.5, 21, 0.5}, {0, 1.05, 0.1, 11, 0.105}, {0, 0.3, 0.1, 3, 0.15}, {0, 0, 0.5, 1, 0}, {2, 2.3, 0.5, 1, 0},
    };
    for (const Case& c : cases) {
        const auto z = slicing_heights(c.start, c.end, c.h);
        ASSERT_EQ(z.size(), c.count) << c.end;
        EXPECT_EQ(z.front(), c.start);
        // With a single height the list holds the start, and the end is not reached: 2 to 2.3 at
        // 0.5 gives just 2.
        if (c.count > 1) {
            EXPECT_EQ(z.back(), c.end);
            EXPECT_NEAR(z[1] - z[0], c.step, 1e-12);
        }
    }
    // -1.5 / 1 is cut to -1, and adding one gives a count of zero, so the result is an empty list.
    // The -10 below gives a count of -9, which is an error.
    EXPECT_TRUE(slicing_heights(0, -1.5, 1).empty());
    EXPECT_THROW(slicing_heights(0, 10, 0), ValueError);
    EXPECT_THROW(slicing_heights(0, -10, 1), ValueError);
    EXPECT_THROW(slicing_heights(0, 10, std::nan("")), ValueError);
    // Ten millimetres at this layer height would ask for about ten billion heights, which is
    // refused before a list of that size is built.
    EXPECT_THROW(slicing_heights(0, 10, 1e-9), ValueError);
}

// ---- the slicing run --------------------------------------------------------------------

struct SliceRun {
    // Members are initialised in declaration order and destroyed in reverse, so the folder exists
    // before the others and outlives them.
    ScratchDir dir;
    RecordingProgress rec;
    StdCapture cap;
    // Takes the address of the relay inside `rec`, so `rec` has to stay declared above it.
    STLSlicer slicer{&rec.relay};
    std::string stl(const std::vector<Triangle>& tris, const std::string& name = "model.stl") {
        write_ascii_stl(dir.path(name), tris);
        return dir.path(name);
    }
    // Gives the path without creating the folder, so tests can check whether the slicer made it.
    std::string out() const { return dir.path("out"); }
};

TEST(SliceRun, SteppedBlockGivesLayersThatReadBackAsPockets) {
    SliceRun run;
    const std::vector<Triangle> tris = stepped_block(6);
    SliceOptions options;
    options.layer_height = 1.0;
    // Seven heights, six depths: the lowest height would be cut at the bottom
    // again, where the height above it is cut, and gets no file of its own.
    EXPECT_EQ(run.slicer.slice(run.stl(tris), run.out(), options), 6);
    // Depths count down from the model's top, and number 0000 goes to the deepest layer, so the
    // file order runs from the bottom up.
    EXPECT_EQ(files_in(run.out()),
              (std::vector<std::string>{"slice_0000_-6.00mm.svg", "slice_0001_-5.00mm.svg", "slice_0002_-4.00mm.svg",
                                        "slice_0003_-3.00mm.svg", "slice_0004_-2.00mm.svg", "slice_0005_-1.00mm.svg"}));
    EXPECT_EQ(run.rec.percentages.front(), 2);
    EXPECT_EQ(run.rec.percentages.back(), 100);
    EXPECT_EQ(run.rec.logs.front(), "加载STL: " + run.dir.path("model.stl"));
    EXPECT_TRUE(logged(run.rec, "原始模型Z范围: 0.00mm - 6.00mm"));
    EXPECT_TRUE(logged(run.rec, "STL原始XY边界: X=[0.0000, 20.0000], Y=[0.0000, 20.0000]"));
    EXPECT_TRUE(logged(run.rec, "切片范围: 0.00mm - 6.00mm, 总层数: 7"));
    // The elapsed time differs from run to run, so just the start of the line is compared.
    EXPECT_EQ(run.rec.logs.back().rfind("切片完成! 耗时: ", 0), 0u);

    // No layer goes below the model. The plate's levels keep everything; the
    // post's levels pocket the frame.
    SVGReaderV5 reader;
    // At the bottom the plate's section fills the 20 x 20 canvas, so the file exists but holds no
    // pocket.
    EXPECT_TRUE(reader.read(run.out() + "/slice_0000_-6.00mm.svg").empty());
    const auto& pockets = reader.read(run.out() + "/slice_0003_-3.00mm.svg");
    ASSERT_EQ(pockets.size(), 1u);
    EXPECT_EQ(pockets[0].target_depth, -3.0);
    EXPECT_NEAR(pockets[0].geometry.area(), 400 - 100, 1e-6);
}

TEST(SliceRun, BodiesThatShareFacesNeverHaveTheirMaterialPocketed) {
    // A slab with four wall blocks standing on it around a 10 x 8 opening, each
    // a closed box of its own: their sections share edges, so the loops come
    // apart into pieces at every height.
    SliceRun run;
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {30, 20, 3});
    add_box(tris, {0, 0, 3}, {30, 6, 6});
    add_box(tris, {0, 14, 3}, {30, 20, 6});
    add_box(tris, {0, 6, 3}, {10, 14, 6});
    add_box(tris, {20, 6, 3}, {30, 14, 6});
    SliceOptions options;
    options.layer_height = 1;
    EXPECT_EQ(run.slicer.slice(run.stl(tris), run.out(), options), 6);
    // The four walls in plan: 30 x 20 less the 10 x 8 opening. The slab beneath covers this area
    // too, so no layer at any height may clear part of it.
    const Geometry frame = Geometry::box(0, 0, 30, 20).difference(Geometry::box(10, 6, 20, 14));
    for (const std::string& name : files_in(run.out())) {
        SVGReaderV5 reader;
        for (const SVGEntityV5& pocket : reader.read(run.out() + "/" + name)) {
            // A pocket may touch the walls along its edge, so the overlap is compared with a small
            // area and not with exactly zero.
            EXPECT_LT(pocket.geometry.intersection(frame).area(), 1e-6) << name;
        }
    }
}

TEST(SliceRun, StartZMovesTheModelAndDebugMakesItsFolder) {
    SliceRun run;
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 5}, {10, 10, 25});
    const std::string stl = run.stl(tris);
    SliceOptions options;
    options.layer_height = 0.5;
    EXPECT_EQ(run.slicer.slice(stl, run.out(), options), 40);  // 41 heights, the lowest at the bottom again
    EXPECT_TRUE(logged(run.rec, "切片范围: 5.00mm - 25.00mm, 总层数: 41"));
    // Without a start height the model stays at the height stored in the file, and no line about a
    // move may appear.
    for (const auto& line : run.rec.logs) EXPECT_EQ(line.find("模型已垂直移动"), std::string::npos);

    RecordingProgress moved;
    STLSlicer slicer(&moved.relay);
    // The start height is where the model's lowest point goes, not a distance: from 5 to 10 moves
    // it up by 5, and the -2 further down moves it by -7.
    options.start_z = 10;
    options.debug_mode = true;
    options.layer_height = 5;
    // The move keeps the height of 20 mm, so layers of 5 mm give five heights and, with the lowest
    // one dropped, four files.
    EXPECT_EQ(slicer.slice(stl, run.dir.path("moved"), options), 4);
    EXPECT_TRUE(logged(moved, "模型已垂直移动: 5.00mm\n移动后Z范围: 10.00mm - 30.00mm"));
    EXPECT_TRUE(logged(moved, "切片范围: 10.00mm - 30.00mm, 总层数: 5"));
    EXPECT_TRUE(fs::is_directory(run.dir.path("moved/debug")));
    EXPECT_TRUE(fs::is_empty(run.dir.path("moved/debug")));
    // In debug mode the folder notice is the final log line, after the one that reports
    // completion.
    EXPECT_EQ(moved.logs.back(), "调试文件保存在: " + run.dir.path("moved") + "/debug");

    RecordingProgress down;
    STLSlicer lower(&down.relay);
    options.start_z = -2;
    options.debug_mode = false;
    lower.slice(stl, run.dir.path("down"), options);
    EXPECT_TRUE(logged(down, "模型已垂直移动: -7.00mm\n移动后Z范围: -2.00mm - 18.00mm"));
}

TEST(SliceRun, AModelWhoseHeightIsAWholeNumberOfLayersGetsOneFilePerDepth) {
    // Height 8 at layer heights that divide it (and one that does not), with
    // the file numbers starting where a caller asks: every depth has one file,
    // the numbers run on without a gap, and the count returned is the files'.
    struct Case {
        double height, layer;
        int start_index;
        std::vector<std::string> files;
    };
    // Depths step down from the top in whole layers and stop at the bottom. A height of 7 at 2 mm
    // gives -2, -4, -6 and then -7 in place of -8. A height of 8 reaches -8 exactly, and the extra
    // height that would repeat it gets no file.
    const Case cases[] = {
        {8, 2, 0, {"slice_0000_-8.00mm.svg", "slice_0001_-6.00mm.svg", "slice_0002_-4.00mm.svg", "slice_0003_-2.00mm.svg"}},
        {8, 4, 3, {"slice_0003_-8.00mm.svg", "slice_0004_-4.00mm.svg"}},
        {7, 2, 0, {"slice_0000_-7.00mm.svg", "slice_0001_-6.00mm.svg", "slice_0002_-4.00mm.svg", "slice_0003_-2.00mm.svg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height) + ", layer " + std::to_string(c.layer));
        SliceRun run;
        SliceOptions options;
        options.layer_height = c.layer;
        options.start_index = c.start_index;
        const int count = run.slicer.slice(run.stl(mesh_test::flat_topped_gear(c.height)), run.out(), options);
        EXPECT_EQ(files_in(run.out()), c.files);
        EXPECT_EQ(count, static_cast<int>(c.files.size()));
        // The bottom file holds the pocket around the gear.
        SVGReaderV5 reader;
        const auto pockets = reader.read(run.out() + "/" + c.files.front());
        ASSERT_EQ(pockets.size(), 1u);
        EXPECT_EQ(pockets[0].target_depth, -c.height);
        // Characters 6 to 9 of the name are the layer number, which must equal the index stored in
        // the file, including when numbering starts at 3.
        EXPECT_EQ(pockets[0].z_index, std::stoll(c.files.front().substr(6, 4)));
    }
}

TEST(SliceRun, FailuresReachTheCaller) {
    SliceRun run;
    try {
        // Caught by hand because the message is checked as well as the type; FAIL covers the case
        // where nothing is thrown.
        run.slicer.slice(run.dir.path("missing.stl"), run.out());
        FAIL() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "STL文件未找到: " + run.dir.path("missing.stl"));
    }
    // The input is checked before the output folder is made and before the first log line, so a
    // wrong path leaves no trace.
    EXPECT_FALSE(fs::exists(run.out()));
    EXPECT_TRUE(run.rec.logs.empty());

    // Heights outside the model: every level is empty.
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {10, 10, 5});
    SliceOptions options;
    // The levels 20, 25 and 30 lie above a model that ends at 5.
    options.start_height = 20;
    options.end_height = 30;
    options.layer_height = 5;
    try {
        run.slicer.slice(run.stl(tris), run.out(), options);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "未找到包含模型数据的层");
    }
    // Here the output folder has already been made when the run fails, but no layer file may be
    // left in it.
    EXPECT_TRUE(fs::is_empty(run.out()));

    // Starts from defaults again; otherwise the heights outside the model would cause a ValueError
    // of their own and hide the one for the negative stock allowance.
    options = SliceOptions{};
    options.roughing_tool_diameter = 6;
    options.roughing_stock_to_leave = -0.5;
    options.layer_height = 1;
    EXPECT_THROW(run.slicer.slice(run.stl(tris), run.dir.path("neg"), options), ValueError);
}

TEST(SliceRun, MalformedStlFilesAreClearErrors) {
    SliceRun run;
    // A binary STL is an 80-byte header, a 32-bit little-endian triangle count and 50 bytes per
    // triangle. The cases below combine these pieces with counts that do or do not fit the bytes
    // that follow.
    std::string header(80, ' ');
    // Copies the number in the machine's own byte order, which matches the format on little-endian
    // hosts.
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const float nan = std::nanf("");
    std::string record(50, '\0');
    // A record starts with the normal, three floats of 4 bytes, so offset 12 is the x of the first
    // vertex.
    std::memcpy(&record[12], &nan, 4);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A count of 3 needs 150 bytes but gets 60, and a count of 1 needs 50 but gets 100. The NaN
    // record has the right size, so it must be rejected for its content.
    const Case cases[] = {
        {"truncated binary", header + u32(3) + std::string(60, '\0')},
        {"wrong count", header + u32(1) + std::string(100, '\0')},
        {"NaN coordinate", header + u32(1) + record},
        {"ASCII facet with two vertices", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n"
                                          "endfacet\nendsolid x\n"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = run.dir.path(std::string(c.name) + ".stl");
        // The stream is a temporary, so it is closed at the end of this statement and the bytes
        // are on disk before the slicer opens the file.
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_THROW(run.slicer.slice(path, run.out()), ValueError);
        // Listing a missing folder would throw, so this also requires that the slicer makes the
        // output folder before it reads the file's content.
        EXPECT_TRUE(files_in(run.out()).empty());
    }
}

TEST(SliceRun, WithoutARelayTheStepsArePrintedAsProgressLines) {
    ScratchDir dir;
    const std::vector<Triangle> tris = stepped_block(4);
    write_ascii_stl(dir.path("m.stl"), tris);
    StdCapture cap;
    STLSlicer slicer;
    SliceOptions options;
    options.layer_height = 1;
    slicer.slice(dir.path("m.stl"), dir.path("out"), options);
    const std::string out = cap.out.str();
    // Output is one JSON object per line, and the load message has to be the very first. Steps
    // with a percentage carry it in the same object as their text.
    EXPECT_EQ(out.rfind("{\"log\": \"加载STL: ", 0), 0u);
    EXPECT_NE(out.find("{\"progress\": 2, \"log\": \"加载STL模型\"}\n"), std::string::npos);
    EXPECT_NE(out.find("{\"progress\": 100, \"log\": \"切片完成\"}\n"), std::string::npos);
}

TEST(SliceRun, RoughingRunWritesTheOwnershipFileAfterTheLayers) {
    SliceRun run;
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {10, 10, 3});
    // The gap between the blocks runs from x 10 to 14. At 4 mm it is narrower than the 6 mm tool,
    // which is what makes it a protected gap in the ownership file.
    add_box(tris, {14, 0, 0}, {24, 10, 3});
    SliceOptions options;
    options.layer_height = 1;
    options.roughing_tool_diameter = 6;
    options.work_area_bounds = XYBounds{-5, -5, 30, 15};
    options.start_index = 2;
    // Added to each depth: the layers at -3, -2 and -1 become -4.5, -3.5 and -2.5. Numbered from
    // 2, the shallowest is file 0004 at -2.50.
    options.depth_offset = -1.5;
    options.conservative_section_sampling = true;
    // The count covers the three layer files and leaves out the ownership file.
    EXPECT_EQ(run.slicer.slice(run.stl(tris), run.out(), options), 3);
    const auto names = files_in(run.out());
    // "rectangle" sorts before "slice", so the ownership file comes first and the highest layer
    // number last.
    EXPECT_EQ(names.front(), "rectangle_roughing_gap_ownership.json");
    EXPECT_EQ(names.back(), "slice_0004_-2.50mm.svg");
    const auto json = nlohmann::ordered_json::parse(read_file(run.out() + "/" + ROUGHING_GAP_OWNERSHIP_FILE));
    EXPECT_EQ(json["workAreaBounds"], nlohmann::ordered_json::array({-5.0, -5.0, 30.0, 15.0}));
    ASSERT_FALSE(json["layers"].empty());
    EXPECT_EQ(json["layers"][0]["kind"], "protectedGap");
}

// ---- roughing layers in memory -----------------------------------------------------------

TEST(RoughingLayers, LevelsRunFromTheTopAndSkipFullKeepOuts) {
    ScratchDir dir;
    const std::vector<Triangle> tris = stepped_block(6);
    write_ascii_stl(dir.path("m.stl"), tris);
    StdCapture cap;
    RecordingProgress rec;
    STLSlicer slicer(&rec.relay);
    const auto layers = slicer.compute_roughing_layers(dir.path("m.stl"));
    std::vector<double> z;
    for (const auto& layer : layers) {
        z.push_back(layer.z);
        EXPECT_EQ(layer.bounds, (std::vector<double>{0, 0, 20, 20}));
        EXPECT_NEAR(layer.polygon.area(), 300, 1e-6);
    }
    // Levels are 1 mm apart by default and run downwards. From 2 down the plate fills the whole 20
    // x 20 area, so nothing remains to be cleared and those levels are left out.
    EXPECT_EQ(z, (std::vector<double>{6, 5, 4, 3}));
    // The folder still holds just the input, so the layers are returned without being written to
    // disk.
    EXPECT_EQ(files_in(dir.dir.string()), std::vector<std::string>{"m.stl"});

    EXPECT_EQ(slicer.compute_roughing_layers(dir.path("m.stl"), 3.0).size(), 2u);  // levels 6 and 3, both in the post
    // A negative layer height gives an empty result, whereas zero is an error.
    EXPECT_TRUE(slicer.compute_roughing_layers(dir.path("m.stl"), -1.0).empty());
    EXPECT_THROW(slicer.compute_roughing_layers(dir.path("m.stl"), 0.0), ValueError);
    EXPECT_THROW(slicer.compute_roughing_layers(dir.path("none.stl")), FileNotFoundError);
}

TEST(RoughingLayers, MaterialUnderAnOffsetBoxIsKeptBelowIt) {
    // A 10 x 10 box up to z 2.5 with a second one on it shifted 5 mm along X,
    // up to z 5. Above the step only the lower box's free left half is cleared;
    // below it everything in the work area is the model's or under its overhang.
    ScratchDir dir;
    std::vector<Triangle> tris;
    add_box(tris, {0, 0, 0}, {10, 10, 2.5});
    add_box(tris, {5, 0, 2.5}, {15, 10, 5});
    write_ascii_stl(dir.path("m.stl"), tris);
    StdCapture cap;
    STLSlicer slicer;
    // Material seen higher up stays blocked further down: at level 2 the lower box covers x 0 to
    // 10 and the overhang x 10 to 15. Together they fill the 15 x 10 area, so the list ends at
    // level 3.
    const auto layers = slicer.compute_roughing_layers(dir.path("m.stl"));
    std::vector<double> z;
    for (const auto& layer : layers) {
        z.push_back(layer.z);
        EXPECT_TRUE(layer.polygon.equals(Geometry::box(0, 0, 5, 10))) << layer.z << ": " << layer.polygon;
    }
    EXPECT_EQ(z, (std::vector<double>{5, 4, 3}));
}

// ---- the reader ---------------------------------------------------------------------------

TEST(STLReaderTest, ReadsBoundsAndCutsWhereTheFilePlacesTheModel) {
    ScratchDir dir;
    std::vector<Triangle> tris;
    // Placed off the origin and partly below z 0, so a reader that moved the model to the origin
    // would fail the checks below.
    add_box(tris, {1, 2, -3}, {4, 6, 5});
    write_ascii_stl(dir.path("b.stl"), tris);
    const auto [lo, hi] = STLReader::get_bounds(dir.path("b.stl"));
    EXPECT_EQ(lo, (Vec3{1, 2, -3}));
    EXPECT_EQ(hi, (Vec3{4, 6, 5}));
    const TriangleMesh mesh = STLReader::read(dir.path("b.stl"));
    // The box spans z -3 to 5, so the heights -4 and 6 miss it and give no section.
    EXPECT_FALSE(STLReader::slice_at_z(mesh, -4));
    EXPECT_FALSE(STLReader::slice_at_z(mesh, 6));
    const auto section = STLReader::slice_at_z(mesh, 1);
    ASSERT_TRUE(section);
    for (const Vec3& v : section->vertices) {
        EXPECT_EQ(v.z, 1.0);
        // A cut through a box has its vertices on the side walls, so each must have an x or y
        // equal to one of the box's limits in file coordinates.
        EXPECT_TRUE(v.x == 1 || v.x == 4 || v.y == 2 || v.y == 6);
    }
    EXPECT_THROW(STLReader::get_bounds(dir.path("none.stl")), FileNotFoundError);
}

}  // namespace
}  // namespace ormavex
