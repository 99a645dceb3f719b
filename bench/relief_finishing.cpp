// Relief finishing rasters: the X serpentine over a 1001 x 1001 height field
// (a V-bit, so every scan row is simplified), and the angled raster at 30
// degrees over a 100 x 100 mm wavy surface of 80 000 triangles (ray casting,
// repair, ball lift and the walk), both at the rates of a real job.
#include <benchmark/benchmark.h>

#include "relief_meshes.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "toolpaths/relief/relief.h"

using namespace ormavex;

namespace {

using bench::wavy_surface;

std::unique_ptr<ReliefToolpath> quiet_toolpath(TriangleMesh mesh, ReliefTool tool, ReliefStrategy strategy) {
    ReliefToolpathOptions options;
    options.strategy = strategy;
    options.memory_profile = false;
    options.progress_callback = std::make_shared<ProgressCallback>(ProgressCallback::ProgressFn{},
                                                                   [](const std::string&) {});
    auto path = std::make_unique<ReliefToolpath>(std::move(mesh), std::move(tool), options);
    const MeshBounds b = path->mesh->bounds();
    path->min_point = b.min;
    path->max_point = b.max;
    path->z_offset = b.max.z;
    return path;
}

void BM_XRasterVBit(benchmark::State& state) {
    VBit tool;
    tool.angle = Number::real(60.0);
    tool.tip_diameter = 0.2;
    auto path = quiet_toolpath(wavy_surface(4, 100.0), tool, ReliefStrategy::PARALLEL_X);
    HeightMapData data;
    data.x_count = data.y_count = 1001;
    data.step_x = data.step_y = 0.1;
    data.height_map = HeightGrid(1001, 1001, 0.0f);
    for (std::size_t r = 0; r < 1001; ++r) {
        for (std::size_t c = 0; c < 1001; ++c) {
            data.height_map(r, c) = static_cast<float>(5.0 + 3.0 * std::sin(c * 0.02) * std::cos(r * 0.015));
        }
    }
    data.is_top_point = MaskGrid(1001, 1001, 0);
    std::streambuf* old = std::cout.rdbuf(nullptr);
    for (auto _ : state) {
        PathPoints points = path->_generate_x_parallel_paths(data, 0.1);
        benchmark::DoNotOptimize(points);
    }
    std::cout.rdbuf(old);
}
BENCHMARK(BM_XRasterVBit)->Unit(benchmark::kMillisecond);

void BM_AngledRasterBall(benchmark::State& state) {
    BallNoseMill tool;
    tool.diameter = 3.0;
    auto path = quiet_toolpath(wavy_surface(200, 100.0), tool, ReliefStrategy::RASTER_ANGLE);
    HeightMapData data;
    data.x_count = data.y_count = 1001;
    data.step_x = data.step_y = 0.1;
    std::streambuf* old = std::cout.rdbuf(nullptr);
    for (auto _ : state) {
        path->_last_progress = -1;
        PathPoints points = path->_generate_angle_paths(data, Number::real(30.0));
        benchmark::DoNotOptimize(points);
    }
    std::cout.rdbuf(old);
}
BENCHMARK(BM_AngledRasterBall)->Unit(benchmark::kMillisecond);

}  // namespace
