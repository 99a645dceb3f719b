// Medial axes of a 300 x 300 mm shape with a hole: the raster method at
// 0.1 mm (a 3002 x 3002 grid) and the Voronoi method at 0.5 mm samples.
#include <benchmark/benchmark.h>

#include "geometry/medial_axis.h"

using namespace ormavex;

namespace {

Geometry frame() {
    return Geometry::polygon({{0, 0}, {300, 0}, {300, 300}, {0, 300}}, {{{100, 100}, {200, 100}, {150, 220}}});
}

void BM_MedialAxisRaster(benchmark::State& state) {
    const Geometry shape = frame();
    for (auto _ : state) {
        auto points = compute_medial_axis_distance_transform(shape, 0.1);
        benchmark::DoNotOptimize(points);
    }
}
BENCHMARK(BM_MedialAxisRaster)->Unit(benchmark::kMillisecond);

void BM_MedialAxisVoronoi(benchmark::State& state) {
    const Geometry shape = frame();
    for (auto _ : state) {
        Geometry axis = compute_medial_axis_voronoi(shape, 0.5);
        benchmark::DoNotOptimize(axis);
    }
}
BENCHMARK(BM_MedialAxisVoronoi)->Unit(benchmark::kMillisecond);

}  // namespace
