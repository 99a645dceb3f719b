// A 600 × 400 mm pocket around text-like islands (letters with counters that
// are pockets again), 2 mm deep in two layers. Targets: under 3 s with one
// 6 mm tool, under 8 s with a 6 mm rough and a 2 mm finish tool.
#include <benchmark/benchmark.h>

#include <vector>

#include "toolpaths/pocket.h"

using namespace ormavex;

namespace {

CoordList rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

/// Rows of glyphs 20 mm high: "O" (a ring island whose counter is pocket
/// again), "I" (a bar) and "L" (an angle), cut out of the sheet.
Geometry text_pocket() {
    std::vector<Geometry> islands;
    std::vector<Geometry> counters;
    int k = 0;
    for (double y = 30.0; y + 20.0 <= 380.0; y += 40.0) {
        for (double x = 30.0; x + 14.0 <= 580.0; x += 24.0, ++k) {
            switch (k % 3) {
                case 0:
                    islands.push_back(Geometry::polygon(rect(x, y, x + 14, y + 20)));
                    counters.push_back(Geometry::polygon(rect(x + 4, y + 4, x + 10, y + 16)));
                    break;
                case 1:
                    islands.push_back(Geometry::polygon(rect(x + 4, y, x + 8, y + 20)));
                    break;
                default:
                    islands.push_back(Geometry::polygon(
                        {{x, y}, {x + 14, y}, {x + 14, y + 4}, {x + 4, y + 4}, {x + 4, y + 20}, {x, y + 20}, {x, y}}));
                    break;
            }
        }
    }
    const Geometry sheet = Geometry::box(0, 0, 600, 400);
    Geometry region = sheet.difference(Geometry::union_all(islands));
    return region.unite(Geometry::union_all(counters));
}

void run_pocket(benchmark::State& state, bool two_tools) {
    const Geometry region = text_pocket();
    PocketParams params(6.0, 2.0);
    params.depth_per_pass = 1.0;
    params.stepover_ratio = 0.4;
    if (two_tools) {
        params.enable_tool_switching = true;
        params.rough_tool_diameter = 6.0;
        params.finish_tool_diameter = 2.0;
    }
    std::size_t points = 0;
    for (auto _ : state) {
        PocketToolpath toolpath(region, params);
        const PathPoints path = toolpath.generate_path();
        points = path.size();
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["points"] = static_cast<double>(points);
}

void BM_PocketOneTool(benchmark::State& state) { run_pocket(state, false); }
void BM_PocketTwoTools(benchmark::State& state) { run_pocket(state, true); }

}  // namespace

BENCHMARK(BM_PocketOneTool)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PocketTwoTools)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
