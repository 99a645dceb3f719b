// Laser job on large inputs: the hatch of a finely flattened shape, the tab
// placement of a long traced outline with many corners and tabs, and the lines
// of a whole program.
#include <benchmark/benchmark.h>

#include "shapes.h"
#include "toolpaths/laser/generator.h"

using namespace ormavex;

namespace {

void BM_LaserFillHatch(benchmark::State& state) {
    const Geometry shape = Geometry::polygon(star_ring(static_cast<int>(state.range(0)), 50));
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto hatch = generate_laser_fill_paths(shape, 0.2, 30.0);
        segments = hatch.size();
        benchmark::DoNotOptimize(hatch.data());
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_LaserFillHatch)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LaserTraceTabRanges(benchmark::State& state) {
    // About 700 mm of outline around some 600 corners; the tab interval and
    // length (hundredths of a millimetre) set how many tabs it gets: from 129
    // up to about 8,000 short tabs close together.
    const CoordList ring = star_ring(4000, 20);
    const TabDefinition tabs{static_cast<double>(state.range(0)) / 100.0, static_cast<double>(state.range(1)) / 100.0};
    std::size_t ranges = 0;
    for (auto _ : state) {
        const auto r = LaserGCodeGenerator::_calculate_trace_tab_ranges(ring, tabs);
        ranges = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["ranges"] = static_cast<double>(ranges);
}
BENCHMARK(BM_LaserTraceTabRanges)
    ->Args({5000, 200})
    ->Args({1000, 200})
    ->Args({730, 20})
    ->Args({365, 20})
    ->Args({184, 20})
    ->Args({92, 20})
    ->Unit(benchmark::kMillisecond);

/// Builds the whole program of `entities` once per iteration.
void run_program_lines(benchmark::State& state, const std::vector<SVGEntityV5>& entities) {
    const LaserGCodeGenerator generator;
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto program = generator.build_program_lines(entities);
        lines = program.size();
        benchmark::DoNotOptimize(program.data());
    }
    state.counters["lines"] = static_cast<double>(lines);
}

nlohmann::ordered_json trace_with_tabs(double interval, double length) {
    return {{"cutType", "trace"},
            {"feedRate", 800},
            {"laserPower", 90},
            {"tabs", nlohmann::ordered_json::array({{{"interval", interval}, {"length", length}}})}};
}

void BM_LaserTraceProgramWithManyTabs(benchmark::State& state) {
    // A whole trace job on the outline of the tab benchmark, tabs every 0.92 mm:
    // about 7,900 tabs placed and cut into moves.
    std::vector<SVGEntityV5> entities(1);
    entities[0].geometry = Geometry::polygon(star_ring(4000, 20));
    entities[0].attributes = trace_with_tabs(0.92, 0.2);
    run_program_lines(state, entities);
}
BENCHMARK(BM_LaserTraceProgramWithManyTabs)->Unit(benchmark::kMillisecond);

void BM_LaserProgramLines(benchmark::State& state) {
    std::vector<SVGEntityV5> entities(2);
    entities[0].geometry = Geometry::polygon(star_ring(static_cast<int>(state.range(0)), 50));
    entities[0].attributes = {{"cutType", "fill"}, {"feedRate", 3000}, {"laserPower", 40}, {"interval", 0.2}};
    entities[1].geometry = entities[0].geometry;
    entities[1].attributes = trace_with_tabs(50, 4);
    run_program_lines(state, entities);
}
BENCHMARK(BM_LaserProgramLines)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
