// Slicing whole models and the relief and finish commands on large reliefs.
// The table of models: a round part swept upwards (like the robot-arm links
// of common sample files), a cube with a spherical hollow, a relief given only
// as its top surface and the same relief closed, each sliced at 1 mm, plus
// `link2.stl` of the LinuxCNC sample configurations when it is installed.
// Large inputs: a 1.92 M-triangle relief sliced at 1 mm and finished with the
// `finish` command's defaults (3.175 mm ball), the `finish` command and the
// whole `relief` command with their defaults on a closed 600 x 400 mm relief of
// 480,000 triangles, and `finish` on a closed 98,000-triangle relief with and
// without a base joined under it.
// `bench_stl_models --write-relief W H OUT.stl` writes the closed wavy relief
// of W x H mm at one cell per millimetre (the density of the 480,000-triangle
// one), so that bench/relief_area.sh can time the relief command as a process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/model_builders.h"
#include "../tests/support/scratch_dir.h"
#include "relief_meshes.h"
#include "commands/root.h"
#include "file_io/stl_slicer.h"

namespace {

using namespace ormavex;
namespace fs = std::filesystem;

/// Sends std::cout to nowhere while alive.
struct QuietConsole {
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    ~QuietConsole() { std::cout.rdbuf(old); }
};

void put_f32(std::ofstream& out, double v) {
    const float f = static_cast<float>(v);
    out.write(reinterpret_cast<const char*>(&f), 4);
}

/// Writes triangles as a binary STL.
void write_binary_stl(const std::string& path, const std::vector<mesh_test::Triangle>& tris) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(80, ' ');
    const auto count = static_cast<std::uint32_t>(tris.size());
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : tris) {
        for (int k = 0; k < 3; ++k) put_f32(out, 0.0);
        for (const Vec3& v : t) {
            put_f32(out, v.x);
            put_f32(out, v.y);
            put_f32(out, v.z);
        }
        out.write("\0\0", 2);
    }
}

/// A wavy relief of w x h mm on an nx x ny grid (2 nx ny triangles), its top
/// surface only or closed with walls and a bottom.
std::vector<mesh_test::Triangle> wavy_relief(double w, double h, int nx, int ny, bool closed = false) {
    return mesh_test::relief_model(
        [](double x, double y) { return 5.0 + 3.0 * std::sin(x * 0.05) * std::cos(y * 0.04) + std::sin(0.3 * x); },
        0, 0, w, h, nx, ny, closed);
}

void slice_file(benchmark::State& state, const std::string& stl) {
    QuietConsole quiet;
    const ScratchDir out("ormavex_bench_models");
    int layers = 0;
    for (auto _ : state) {
        STLSlicer slicer;
        SliceOptions options;
        options.layer_height = 1.0;
        layers = slicer.slice(stl, (out.dir / "layers").string(), options);
    }
    state.counters["layers"] = layers;
}

void BM_SliceModel(benchmark::State& state) {
    std::vector<mesh_test::Triangle> tris;
    switch (state.range(0)) {
        case 0: tris = mesh_test::swept_round_part(); state.SetLabel("swept round part"); break;
        case 1: tris = mesh_test::cube_with_sphere_hole(); state.SetLabel("sphere hole in a cube"); break;
        case 2:
            tris = mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 150, 100, 150, 100, false);
            state.SetLabel("surface-only relief 150 x 100, 30,000 triangles");
            break;
        default:
            tris = mesh_test::relief_model(mesh_test::wavy_relief_height, 0, 0, 150, 100, 150, 100, true);
            state.SetLabel("closed relief 150 x 100");
            break;
    }
    const ScratchDir dir("ormavex_bench_models");
    const std::string stl = (dir.dir / "model.stl").string();
    write_binary_stl(stl, tris);
    slice_file(state, stl);
}
BENCHMARK(BM_SliceModel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_SliceLink2(benchmark::State& state) {
    const std::string link2 = "/usr/share/doc/linuxcnc/examples/sample-configs/sim/axis/vismach/melfa-sim/link2.stl";
    if (!fs::exists(link2)) {
        state.SkipWithError("link2.stl is not installed");
        return;
    }
    slice_file(state, link2);
}
BENCHMARK(BM_SliceLink2)->Unit(benchmark::kMillisecond);

/// The 1.92 M-triangle relief (980 x 980 cells over 300 x 300 mm), written once.
const std::string& large_relief_stl() {
    static const ScratchDir dir("ormavex_bench_models");
    static const std::string path = [] {
        const std::string p = (dir.dir / "relief_1_92m.stl").string();
        write_binary_stl(p, wavy_relief(300, 300, 980, 980));
        return p;
    }();
    return path;
}

void BM_SliceRelief1_92M(benchmark::State& state) { slice_file(state, large_relief_stl()); }
BENCHMARK(BM_SliceRelief1_92M)->Unit(benchmark::kMillisecond)->Iterations(1);

/// Runs `finish` on the model with the default 3.175 mm ball and `extra` options.
void finish_file(benchmark::State& state, const std::string& stl, const std::vector<std::string>& extra = {}) {
    const ScratchDir out("ormavex_bench_models");
    QuietConsole quiet;
    std::vector<std::string> args{"finish", stl, (out.dir / "finish.nc").string(), "--tool-diameter", "3.175"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (auto _ : state) {
        if (run_root(args, "ormavex") != 0) state.SkipWithError("finish failed");
    }
}

void BM_FinishCommand1_92M(benchmark::State& state) { finish_file(state, large_relief_stl()); }
BENCHMARK(BM_FinishCommand1_92M)->Unit(benchmark::kMillisecond)->Iterations(3);

/// The closed 600 x 400 mm relief of 480,000 triangles, written once.
const std::string& relief_480k_stl() {
    static const ScratchDir dir("ormavex_bench_models");
    static const std::string path = [] {
        const std::string p = (dir.dir / "relief_480k.stl").string();
        write_binary_stl(p, wavy_relief(600, 400, 600, 400, true));
        return p;
    }();
    return path;
}

void BM_FinishCommand480k(benchmark::State& state) { finish_file(state, relief_480k_stl()); }
BENCHMARK(BM_FinishCommand480k)->Unit(benchmark::kMillisecond)->Iterations(3);

/// `finish` on a closed solid relief of 99,440 triangles (220 x 220 cells over
/// 150 x 150 mm, walls and a fanned bottom) without a base (argument 0) and on
/// a 3 mm base (argument 3): the difference is what joining the base costs.
void BM_FinishCommandBase98k(benchmark::State& state) {
    const ScratchDir dir("ormavex_bench_models");
    const std::string stl = (dir.dir / "relief_98k.stl").string();
    const TriangleMesh solid = bench::wavy_solid(220, 150.0);
    std::vector<mesh_test::Triangle> tris;
    for (const auto& f : solid.faces()) tris.push_back({solid.vertices()[f[0]], solid.vertices()[f[1]], solid.vertices()[f[2]]});
    write_binary_stl(stl, tris);
    finish_file(state, stl, {"--base-thickness", std::to_string(state.range(0))});
}
BENCHMARK(BM_FinishCommandBase98k)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReliefCommand480k(benchmark::State& state) {
    const ScratchDir dir("ormavex_bench_models");
    QuietConsole quiet;
    for (auto _ : state) {
        const int status = run_root({"relief", relief_480k_stl(), (dir.dir / "job").string()}, "ormavex");
        if (status != 0) state.SkipWithError("relief failed");
    }
}
BENCHMARK(BM_ReliefCommand480k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--write-relief") {
        const int w = std::stoi(argv[2]), h = std::stoi(argv[3]);
        write_binary_stl(argv[4], wavy_relief(w, h, w, h, true));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
