// The relief command's own stages on large inputs: the layered roughing of ten
// 100 x 80 mm pocket-clearing layers, the hand-back of a 64 MB finishing
// program from the background worker process, and the whole command on a
// relief of 480 000 triangles, square and stretched wide.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/relief/relief_cmd.h"
#include "commands/relief/relief_cmd_background.h"
#include "relief_meshes.h"
#include "../tests/support/scratch_dir.h"

namespace {

using namespace ormavex;

/// Sends std::cout to nowhere while alive.
struct QuietConsole {
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    ~QuietConsole() { std::cout.rdbuf(old); }
};

void BM_LayeredRoughingOfClearingLayers(benchmark::State& state) {
    const ScratchDir scratch("ormavex_bench_relief");
    const std::string dir = scratch.dir.string();
    QuietConsole quiet;
    generate_pocket_clearing_svgs(dir, 100.0, 80.0, 10.0, 1.0, 10);
    std::size_t characters = 0;
    for (auto _ : state) {
        const RoughingProgram program = generate_roughing_gcode(dir, 3.175, 1.0, 0.4, GCodeSettings{});
        characters = program.gcode.size();
        benchmark::DoNotOptimize(program.gcode.data());
    }
    state.counters["gcode_bytes"] = static_cast<double>(characters);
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

/// Writes `mesh` as a binary STL file.
void write_binary_stl(const std::string& path, const TriangleMesh& mesh) {
    std::string data(80, '\0');
    const auto count = static_cast<std::uint32_t>(mesh.faces().size());
    data.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : mesh.faces()) {
        float record[12] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const Vec3& v = mesh.vertices()[f[k]];
            record[3 + 3 * k] = static_cast<float>(v.x);
            record[4 + 3 * k] = static_cast<float>(v.y);
            record[5 + 3 * k] = static_cast<float>(v.z);
        }
        data.append(reinterpret_cast<const char*>(record), sizeof record);
        data.append(2, '\0');
    }
    std::ofstream(path, std::ios::binary) << data;
}

/// The whole relief command with its defaults (finishing in the background
/// process while roughing runs) on `mesh`, written as a binary STL.
void run_relief_on(benchmark::State& state, const TriangleMesh& mesh) {
    const ScratchDir scratch("ormavex_bench_relief");
    const std::string dir = scratch.dir.string();
    write_binary_stl(dir + "/relief.stl", mesh);
    QuietConsole quiet;
    for (auto _ : state) {
        ReliefOptions options;
        options.stl_file = dir + "/relief.stl";
        options.output_dir = dir + "/job";
        run_relief(options);
    }
}

// A 100 x 100 mm relief of 480 200 triangles.
void BM_ReliefCommandOnALargeRelief(benchmark::State& state) { run_relief_on(state, bench::wavy_surface(490, 100.0)); }
BENCHMARK(BM_ReliefCommandOnALargeRelief)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same 480 200 triangles stretched over 600 x 400 mm: each roughing layer
// holds some hundred rings. Goal: under 20 s.
void BM_ReliefCommandOnAWideRelief(benchmark::State& state) {
    const TriangleMesh square = bench::wavy_surface(490, 100.0);
    std::vector<Vec3> vertices = square.vertices();
    for (Vec3& v : vertices) v.x *= 6.0, v.y *= 4.0;
    run_relief_on(state, TriangleMesh(std::move(vertices), square.faces()));
}
BENCHMARK(BM_ReliefCommandOnAWideRelief)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
