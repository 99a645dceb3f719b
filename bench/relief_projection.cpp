// The projection-limited relief finish and the roughing rest stock on a
// 100 x 100 mm grid at 0.1 mm (1001 x 1001 points): the silhouette of a round
// relief of about 250 000 triangles, its sampling and machining domain, the
// angled raster kept to it, the closing of a mask with a 3 mm radius and the
// replay of a 6 mm roughing program of about 60 000 moves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "toolpaths/relief/relief_projection.h"
#include "toolpaths/relief/relief_stock.h"
#include "../tests/support/scratch_dir.h"

using namespace ormavex;

namespace {

// Times the steps that limit relief finishing to the model's silhouette, and the replay that works
// out the stock left by roughing. The mask, raster and closing benchmarks sample one shared mesh
// on this grid, whose 1000 steps of 0.1 mm span the mesh's 100 mm side. Where a stage needs a mask
// as input, the mask is made before the timed loop, so the loop measures that stage alone. The
// roughing replay uses no mesh: it writes its own G-code program and replays it on the same grid.
const SampleGrid GRID{0.0, 0.0, 1001, 1001, 0.1, 0.1};

/// A wavy surface over a disc of radius 45 mm centred in the square.
TriangleMesh round_relief(int n, double size) {
    std::vector<Vec3> vertices;
    std::vector<TriangleMesh::Face> faces;
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            const double x = size * j / n, y = size * i / n;
            vertices.push_back({x, y, 5.0 + 3.0 * std::sin(x * 0.2) * std::cos(y * 0.15)});
        }
    }
    // Vertices lie row by row, n + 1 to a row, so with n = 400 the vertex at(1, 0) is number 401.
    const auto at = [n](int i, int j) { return static_cast<std::uint32_t>(i * (n + 1) + j); };
    const double centre = size / 2.0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double x = size * (j + 0.5) / n - centre, y = size * (i + 0.5) / n - centre;
            // The cell's centre decides for both its triangles, so the rim is stepped along whole
            // cells. The corner cell of the 400 grid has its centre 49.875 mm from the middle on
            // both axes and is dropped. Its vertices stay in the list, unused by any face.
            if (x * x + y * y > 45.0 * 45.0) continue;
            // Both triangles run counter-clockwise seen from above, so their normals point up.
            faces.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
            faces.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
        }
    }
    return TriangleMesh(std::move(vertices), std::move(faces));
}

// Built on the first call and shared by later ones.
const TriangleMesh& relief() {
    static const TriangleMesh mesh = round_relief(400, 100.0);
    return mesh;
}

struct Quiet {
    // A null buffer makes the stream drop what is written. Putting the old one back also clears
    // the error state this sets.
    std::streambuf* old = std::cout.rdbuf(nullptr);
    ~Quiet() { std::cout.rdbuf(old); }
};

void BM_ProjectionOutline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mesh_projection_outline(relief()));
}
BENCHMARK(BM_ProjectionOutline)->Unit(benchmark::kMillisecond);

void BM_FullProjectionMask(benchmark::State& state) {
    Quiet quiet;
    ProgressCallback relay;
    for (auto _ : state) benchmark::DoNotOptimize(create_full_projection_mask(relief(), GRID, 1.0, relay));
}
BENCHMARK(BM_FullProjectionMask)->Unit(benchmark::kMillisecond);

void BM_MachiningMask(benchmark::State& state) {
    Quiet quiet;
    ProgressCallback relay;
    const MaskGrid surface = create_full_projection_mask(relief(), GRID, 0.0, relay).mask;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            create_projection_machining_mask(surface, 0.1, 0.1, 3.0, 1.2, BottomBandMeasure::ALONG_COLUMNS, relay));
    }
}
BENCHMARK(BM_MachiningMask)->Unit(benchmark::kMillisecond);

void BM_ProjectionLimitedRaster(benchmark::State& state) {
    Quiet quiet;
    ProgressCallback relay;
    HeightMapData data;
    // Grids take rows (y) first, then columns (x). The height is flat, so the mask alone gives the
    // raster its shape.
    data.height_map = HeightGrid(GRID.y_count, GRID.x_count, 4.0f);
    data.x_count = GRID.x_count;
    data.y_count = GRID.y_count;
    data.step_x = GRID.step_x;
    data.step_y = GRID.step_y;
    data.is_top_point = MaskGrid(GRID.y_count, GRID.x_count, 0);
    data.machining_mask = create_full_projection_mask(relief(), GRID, 0.0, relay).mask;
    ProjectionRasterHooks hooks;
    hooks.stepover = 0.5;
    // The highest the wavy surface can reach, 5 + 3.
    hooks.z_offset = 8.0;
    // Hands each run back unchanged, so no path simplification is timed.
    hooks.apply_optimizations = [](const PathPoints& run) { return run; };
    hooks.report_progress = [](double) {};
    hooks.progress = &relay;
    for (auto _ : state) benchmark::DoNotOptimize(generate_projection_limited_angle_paths(data, 45.0, hooks));
}
BENCHMARK(BM_ProjectionLimitedRaster)->Unit(benchmark::kMillisecond);

void BM_MaskClosing(benchmark::State& state) {
    Quiet quiet;
    ProgressCallback relay;
    const MaskGrid surface = create_full_projection_mask(relief(), GRID, 0.0, relay).mask;
    for (auto _ : state) benchmark::DoNotOptimize(close_binary_mask(surface, 3.0, 0.1, 0.1));
}
BENCHMARK(BM_MaskClosing)->Unit(benchmark::kMillisecond);

void BM_RoughingStockReplay(benchmark::State& state) {
    // Zig-zag passes 2.4 mm apart at ten depths, each pass cut into 1 mm moves.
    const ScratchDir scratch("ormavex_bench_roughing");
    const std::string path = scratch.path("roughing.nc");
    {
        // The inner block closes the file, which flushes it, before the replay reads it.
        std::ofstream out(path);
        out << "G21\nG90\nM3 S12000\n";
        for (int level = 1; level <= 10; ++level) {
            // The last pass is number 41, at y = 98.4, which makes 42 passes on each level.
            for (int pass = 0; pass * 2.4 <= 100.0; ++pass) {
                const double y = pass * 2.4;
                // Level 1 cuts at Z-0.5 and level 10 at Z-5.
                out << "G0 X0 Y" << y << "\nG1 Z-" << level * 0.5 << "\n";
                for (int x = 1; x <= 100; ++x) out << "G1 X" << (pass % 2 ? 100 - x : x) << " Y" << y << "\n";
                out << "G0 Z5\n";
            }
        }
        out << "M5\nM30\n";
    }
    RoughingStockFields fields;
    fields.roughing_gcode_path = path;
    fields.roughing_tool_diameter = 6.0;
    // Written out by hand to match the relief's square and its top at 8 mm.
    const MeshBounds model{{0.0, 0.0, 0.0}, {100.0, 100.0, 8.0}};
    Quiet quiet;
    ProgressCallback relay;
    for (auto _ : state) benchmark::DoNotOptimize(simulate_roughing_stock_height(fields, model, GRID, -1.0, relay));
}
BENCHMARK(BM_RoughingStockReplay)->Unit(benchmark::kMillisecond);

}  // namespace
