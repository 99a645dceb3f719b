// The relief command's own stages on large inputs: the layered roughing of ten
// 100 x 80 mm pocket-clearing layers, and the hand-back of a 64 MB finishing
// program from the background worker process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/relief_cmd.h"
#include "commands/relief_cmd_background.h"

namespace {

using namespace ormavex;

/// Sends std::cout to nowhere while alive.
struct QuietConsole {
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    ~QuietConsole() { std::cout.rdbuf(old); }
};

void BM_LayeredRoughingOfClearingLayers(benchmark::State& state) {
    char name[] = "/tmp/ormavex_bench_relief_XXXXXX";
    const std::string dir = mkdtemp(name);
    QuietConsole quiet;
    generate_pocket_clearing_svgs(dir, 100.0, 80.0, 10.0, 1.0, 10);
    std::size_t characters = 0;
    for (auto _ : state) {
        const RoughingProgram program = generate_roughing_gcode(dir, 3.175, 1.0, 0.4, GCodeSettings{});
        characters = program.gcode.size();
        benchmark::DoNotOptimize(program.gcode.data());
    }
    state.counters["gcode_bytes"] = static_cast<double>(characters);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LayeredRoughingOfClearingLayers)->Unit(benchmark::kMillisecond);

void BM_BackgroundJobHandsBackALargeProgram(benchmark::State& state) {
    const std::string program(64u << 20, 'G');
    for (auto _ : state) {
        BackgroundJob job([&program] { return program; });
        const std::string text = job.result();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(program.size()));
}
BENCHMARK(BM_BackgroundJobHandsBackALargeProgram)->Unit(benchmark::kMillisecond);

}  // namespace
