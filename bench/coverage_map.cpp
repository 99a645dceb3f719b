// Coverage image of a large job: a 600 x 400 mm pocket cleared by 2,000
// zig-zag roughing runs and finished by 200 contour runs, drawn at the default
// 10 pixels per mm (6,100 x 4,100 pixels), and the same job with one stray far
// point, which the pixel cap scales down instead of allocating gigabytes; two
// small pockets 988 mm apart diagonally (a 10,000 x 9,999 pixel picture,
// nearly all white); 10,000 circles of 5 mm stroked by a 3 mm tool over a
// 1 x 1 m sheet (the picture of `toolpath -t outline` on such a drawing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/coverage_map.h"
#include "../tests/support/scratch_dir.h"

namespace {

using namespace ormavex;

std::vector<PathSegment> large_job() {
    std::vector<PathSegment> segs;
    for (int i = 0; i < 2000; ++i) {
        PathSegment s;
        s.cut_type = "rough";
        const double y = i * 0.2;
        s.points = {Point3(0, y, -1), Point3(600, y, -1), Point3(600, y + 0.1, -1), Point3(0, y + 0.1, -1)};
        segs.push_back(std::move(s));
    }
    for (int k = 0; k < 200; ++k) {
        PathSegment s;
        s.cut_type = "finish_contour";
        const double d = k * 0.5;
        s.points = {Point3(d, d, -1), Point3(600 - d, d, -1), Point3(600 - d, 400 - d, -1), Point3(d, 400 - d, -1),
                    Point3(d, d, -1)};
        segs.push_back(std::move(s));
    }
    return segs;
}

void run(benchmark::State& state, const std::vector<PathSegment>& segs) {
    const ScratchDir scratch("ormavex_bench_coverage");
    const std::string out = scratch.path("coverage.png");
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        generate_coverage_map(segs, out, 6.0, 2.0);
    }
    std::cout.rdbuf(old);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

void BM_CoverageMapLargeJob(benchmark::State& state) { run(state, large_job()); }
BENCHMARK(BM_CoverageMapLargeJob)->Unit(benchmark::kMillisecond);

void BM_CoverageMapStrayFarPoint(benchmark::State& state) {
    std::vector<PathSegment> segs = large_job();
    PathSegment stray;
    stray.cut_type = "rough";
    stray.points = {Point3(1.0e6, 1.0e6, -1)};
    segs.push_back(stray);
    run(state, segs);
}
BENCHMARK(BM_CoverageMapStrayFarPoint)->Unit(benchmark::kMillisecond);

void BM_CoverageMapTwoFarPockets(benchmark::State& state) {
    std::vector<PathSegment> segs;
    for (const double corner : {1.0, 999.0}) {
        for (int k = 0; k < 6; ++k) {
            PathSegment s;
            s.cut_type = "rough";
            const double d = corner + 1.5 + 0.8 * k;
            const double e = corner + 8.5 - 0.8 * k;
            s.points = {Point3(d, d, -1), Point3(e, d, -1), Point3(e, e, -1), Point3(d, e, -1), Point3(d, d, -1)};
            segs.push_back(std::move(s));
        }
    }
    run(state, segs);
}
BENCHMARK(BM_CoverageMapTwoFarPockets)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CoverageMapTenThousandCircles(benchmark::State& state) {
    std::vector<PathSegment> segs;
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) {
            PathSegment s;
            s.cut_type = "rough";
            for (int k = 0; k <= 64; ++k) {
                const double a = 2.0 * M_PI * k / 64.0;
                s.points.emplace_back(5.0 + 10.0 * i + 2.5 * std::cos(a), 5.0 + 10.0 * j + 2.5 * std::sin(a), -1.0);
            }
            segs.push_back(std::move(s));
        }
    }
    const ScratchDir scratch("ormavex_bench_coverage");
    const std::string out = scratch.path("coverage.png");
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) generate_coverage_map(segs, out, 3.0, 3.0);
    std::cout.rdbuf(old);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}
BENCHMARK(BM_CoverageMapTenThousandCircles)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
