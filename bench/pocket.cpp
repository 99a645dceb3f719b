// A 600 × 400 mm pocket around text-like islands (letters with counters that
// are pockets again), 2 mm deep in two layers, with small and with large letters. Targets: under 3 s with one
// 6 mm tool, under 8 s with a 6 mm rough and a 2 mm finish tool.
#include <benchmark/benchmark.h>

#include <vector>

#include "toolpaths/pocket/pocket.h"

using namespace ormavex;

namespace {

CoordList rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

/// Rows of glyphs `h` mm high: "O" (a ring island whose counter is pocket
/// again), "I" (a bar) and "L" (an angle), cut out of the sheet. Strokes are a
/// fifth of the height.
Geometry text_pocket(double h) {
    std::vector<Geometry> islands;
    std::vector<Geometry> counters;
    const double w = 0.7 * h;
    const double s = 0.2 * h;
    int k = 0;
    for (double y = 30.0; y + h <= 370.0; y += 2.0 * h) {
        for (double x = 30.0; x + w <= 570.0; x += 1.2 * h, ++k) {
            switch (k % 3) {
                case 0:
                    islands.push_back(Geometry::polygon(rect(x, y, x + w, y + h)));
                    counters.push_back(Geometry::polygon(rect(x + s, y + s, x + w - s, y + h - s)));
                    break;
                case 1:
                    islands.push_back(Geometry::polygon(rect(x + s, y, x + 2 * s, y + h)));
                    break;
                default:
                    islands.push_back(Geometry::polygon(
                        {{x, y}, {x + w, y}, {x + w, y + s}, {x + s, y + s}, {x + s, y + h}, {x, y + h}, {x, y}}));
                    break;
            }
        }
    }
    const Geometry sheet = Geometry::box(0, 0, 600, 400);
    Geometry region = sheet.difference(Geometry::union_all(islands));
    return region.unite(Geometry::union_all(counters));
}

void run_pocket(benchmark::State& state, double letter_height, bool two_tools) {
    const Geometry region = text_pocket(letter_height);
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

/// About 200 letters 20 mm high.
void BM_PocketOneToolSmallLetters(benchmark::State& state) { run_pocket(state, 20.0, false); }
void BM_PocketTwoToolsSmallLetters(benchmark::State& state) { run_pocket(state, 20.0, true); }
/// About 50 letters 40 mm high.
void BM_PocketOneToolLargeLetters(benchmark::State& state) { run_pocket(state, 40.0, false); }
void BM_PocketTwoToolsLargeLetters(benchmark::State& state) { run_pocket(state, 40.0, true); }

}  // namespace

BENCHMARK(BM_PocketOneToolSmallLetters)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PocketTwoToolsSmallLetters)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PocketOneToolLargeLetters)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PocketTwoToolsLargeLetters)->Unit(benchmark::kMillisecond)->Iterations(1);
