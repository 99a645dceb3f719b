// Profile toolpath on large inputs: a finely flattened outline cut in many
// layers with interval tabs, and the tab planning of a long contour with many
// corners.
#include <benchmark/benchmark.h>

#include "shapes.h"
#include "toolpaths/outline/outline.h"

using namespace ormavex;

namespace {

void BM_OutlineWithIntervalTabs(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    OutlineParams params(3.175, 10.0, 0.0, 1.0);
    params.tab_config.enabled = true;
    params.tab_config.use_interval = true;
    params.tab_config.interval = 50.0;
    params.tab_config.width = 4.0;
    params.tab_config.height = 2.0;
    OutlineToolpath toolpath(Geometry::polygon(star_ring(points, 50)), params);
    std::size_t produced = 0;
    for (auto _ : state) {
        const PathPoints path = toolpath.generate_path();
        produced = path.size();
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["points"] = static_cast<double>(produced);
}
BENCHMARK(BM_OutlineWithIntervalTabs)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_IntervalTabPlanning(benchmark::State& state) {
    const auto ring = star_ring(4000, 4);  // a thousand corners
    const double interval = static_cast<double>(state.range(0));
    OutlineTabPlanning planner(OutlineParams(3.0, 5.0));
    std::size_t ranges = 0;
    for (auto _ : state) {
        const auto tabs = planner._calculate_interval_tab_segments(ring, TabDefinition{interval, 2.0});
        ranges = tabs.size();
        benchmark::DoNotOptimize(tabs.data());
    }
    state.counters["ranges"] = static_cast<double>(ranges);
}
BENCHMARK(BM_IntervalTabPlanning)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
