// Relief height fields: the base joined under a closed model of 500 000
// triangles; a 100 x 100 mm wavy surface of 80 000 triangles with a base slab, rasterised at 0.1 mm (1001 x 1001 cells) and lifted by a 6 mm ball
// (at 0.2 mm) and by a 60 degree V-bit (at 0.05 mm, the finest automatic step).
#include <benchmark/benchmark.h>

#include "relief_meshes.h"

#include <cmath>
#include <iostream>
#include <optional>
#include <vector>

#include "platform/raster/grid_ops.h"
#include "tools/tool_kernel.h"
#include "toolpaths/relief/relief_height_field.h"
#include "tools/ball_nose.h"
#include "tools/v_bit.h"

using namespace ormavex;

namespace {

using bench::wavy_surface;

void BM_HeightMapBuild(benchmark::State& state) {
    ProgressCallback relay({}, [](const std::string&) {});
    MemoryProfiler profiler(relay, false);
    TriangleMesh mesh = wavy_surface(200, 100.0);
    ReliefMeshBounds bounds = load_mesh_bounds(mesh, relay);
    mesh = *mesh_with_base(mesh, 2.0, bounds.min_point, bounds.max_point, relay);
    HeightFieldRequest request;
    request.mesh = &mesh;
    request.min_point = bounds.min_point;
    request.max_point = bounds.max_point;
    request.base_thickness = 2.0;
    request.progress_callback = &relay;
    request.memory_profiler = &profiler;
    request.report_progress = [](int) {};
    std::streambuf* old = std::cout.rdbuf(nullptr);
    for (auto _ : state) {
        HeightMapData data = create_height_map(request, 0.1, 0.1);
        benchmark::DoNotOptimize(data);
    }
    std::cout.rdbuf(old);
}
BENCHMARK(BM_HeightMapBuild)->Unit(benchmark::kMillisecond);

// The base joined under a closed 500 000-triangle model: by the boolean union,
// and by plain concatenation (what an open model gets) for comparison.
void BM_BaseJoinOfAClosedModel(benchmark::State& state) {
    ProgressCallback relay({}, [](const std::string&) {});
    const TriangleMesh model = bench::wavy_solid(497, 100.0);
    const bool by_union = state.range(0) == 1;
    std::size_t faces = 0;
    for (auto _ : state) {
        Vec3 lo = model.bounds().min, hi = model.bounds().max;
        std::optional<TriangleMesh> mesh;
        if (by_union) {
            mesh = mesh_with_base(model, 2.0, lo, hi, relay);
        } else {
            mesh = mesh_with_base(model, 2.0, lo, hi, relay,
                                  [](const TriangleMesh&, const TriangleMesh&) { return std::optional<TriangleMesh>(); });
        }
        faces = mesh->faces().size();
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["model_faces"] = static_cast<double>(model.faces().size());
    state.counters["joined_faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_BaseJoinOfAClosedModel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

HeightGrid wavy_grid(std::size_t n, double step) {
    HeightGrid g(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            g(i, j) = static_cast<float>(5.0 + 3.0 * std::sin(j * step * 0.2) * std::cos(i * step * 0.15));
        }
    }
    return g;
}

void BM_BallLift(benchmark::State& state) {
    BallNoseMill ball;
    ball.diameter = 6.0;
    const HeightGrid grid = wavy_grid(501, 0.2);
    const ToolKernel kernel = ball.get_compensation_kernel(0.2, 0.2, 10.0);
    for (auto _ : state) {
        HeightGrid out = tool_shape_dilation(grid, kernel);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BallLift)->Unit(benchmark::kMillisecond);

void BM_VBitLift(benchmark::State& state) {
    VBit bit;
    bit.angle = Number::integer(60);
    bit.max_diameter = 6.0;
    const HeightGrid grid = wavy_grid(static_cast<std::size_t>(state.range(0)), 0.05);
    const ToolKernel kernel = bit.get_compensation_kernel(0.05, 0.05, 10.0);
    for (auto _ : state) {
        HeightGrid out = tool_shape_dilation(grid, kernel);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_VBitLift)->Arg(500)->Arg(2001)->Unit(benchmark::kMillisecond);

}  // namespace
