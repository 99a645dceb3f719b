// The finish's look for material its tool-lifted grid does not show, on one
// core: every corner and every point along the edges of a 300 x 300 mm wavy
// surface of 1,920,800 triangles against a 1891 x 1891 node grid (the nodes
// and mesh of `finish` at stepover 0.15 with a 3.175 mm ball), the grid
// holding the ball just over the surface so that every point is seen; and the
// edge flags of the X raster's 630 scan rows over the same grid, the grid
// lines' flags shared and each scan row on its own.
#include <benchmark/benchmark.h>

#include "relief_meshes.h"

#include <cmath>
#include <vector>

#include "platform/parallel.h"
#include "toolpaths/relief/relief_finishing_internal.h"

using namespace ormavex;

namespace {

constexpr double SIZE = 300.0, RADIUS = 3.175 / 2.0;
constexpr std::size_t NODES = 1891;

const TriangleMesh& surface() {
    static const TriangleMesh mesh = bench::wavy_surface(980, SIZE);
    return mesh;
}

/// The surface's heights at the nodes, raised a little: over the highest
/// point between them.
const HeightGrid& lifted() {
    static const HeightGrid grid = [] {
        const double step = SIZE / static_cast<double>(NODES - 1);
        HeightGrid g(NODES, NODES, 0.0f);
        for (std::size_t i = 0; i < NODES; ++i) {
            for (std::size_t j = 0; j < NODES; ++j) {
                const double x = static_cast<double>(j) * step, y = static_cast<double>(i) * step;
                g(i, j) = static_cast<float>(5.0 + 3.0 * std::sin(x * 0.2) * std::cos(y * 0.15) + 0.06);
            }
        }
        return g;
    }();
    return grid;
}

void BM_UnseenMaterialOneCore(benchmark::State& state) {
    const TriangleMesh& mesh = surface();
    const HeightGrid& grid = lifted();
    const double step = SIZE / static_cast<double>(NODES - 1);
    const GridPlacement at{0.0, 0.0, step, 0.0, 0.0, step};
    const ScopedSequential one_core;
    std::size_t marked = 0;
    for (auto _ : state) {
        const MaskGrid near = nodes_near_unseen_material(mesh, grid, at, RADIUS);
        for (const unsigned char m : near.values()) marked += m;
        benchmark::DoNotOptimize(marked);
    }
    state.counters["marked"] = static_cast<double>(marked) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnseenMaterialOneCore)->Unit(benchmark::kMillisecond);

void BM_ScanRowEdgeFlagsOneCore(benchmark::State& state) {
    const HeightGrid& grid = lifted();
    const double step = SIZE / static_cast<double>(NODES - 1);
    const ScopedSequential one_core;
    for (auto _ : state) {
        HiddenEdgeFlags hidden(grid, true, step, step, RADIUS);
        hidden.flag_lines(std::vector<char>(NODES, 1));
        std::size_t suspect = 0;
        for (std::size_t n = 0; n < 630; ++n) {
            const auto g0 = static_cast<std::size_t>(static_cast<double>(n) * 0.15 / step);
            for (const char s : hidden.scan_line(g0, std::min(NODES - 1, g0 + 1))) suspect += s != 0;
        }
        benchmark::DoNotOptimize(suspect);
    }
}
BENCHMARK(BM_ScanRowEdgeFlagsOneCore)->Unit(benchmark::kMillisecond);

/// The same scan rows each worked out on its own, as the angled and
/// projection rasters do.
void BM_ScanRowsOneByOneOneCore(benchmark::State& state) {
    const HeightGrid& grid = lifted();
    const double step = SIZE / static_cast<double>(NODES - 1);
    const ScopedSequential one_core;
    for (auto _ : state) {
        std::size_t suspect = 0;
        for (std::size_t n = 0; n < 630; ++n) {
            const auto g0 = static_cast<std::size_t>(static_cast<double>(n) * 0.15 / step);
            for (const char s : scan_line_may_hide_edge(grid, true, g0, std::min(NODES - 1, g0 + 1), step, step, RADIUS))
                suspect += s != 0;
        }
        benchmark::DoNotOptimize(suspect);
    }
}
BENCHMARK(BM_ScanRowsOneByOneOneCore)->Unit(benchmark::kMillisecond);

}  // namespace
