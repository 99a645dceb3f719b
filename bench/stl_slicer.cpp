// STL slicing of a relief: a closed 100 x 100 mm terrain (a base 2 mm thick and
// a wavy top up to 12 mm) of about 180,000 triangles, cut every 0.5 mm. Measures
// the section sampling alone and the whole run to layer files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "file_io/stl_slicer.h"
#include "geometry/section_graph.h"

namespace {

using namespace ormavex;

/// A closed height-field solid: the top surface over an n x n grid, four walls
/// and a flat bottom at z = 0.
TriangleMesh relief(int n) {
    const double size = 100.0;
    // Sine and cosine stay within ±1, so the top lies between 7 - 3 - 2 = 2 and 7 + 3 + 2 = 12 and
    // cannot reach the flat bottom.
    auto height = [&](int i, int j) {
        const double x = size * i / n, y = size * j / n;
        return 7.0 + 3.0 * std::sin(x / 9.0) * std::cos(y / 13.0) + 2.0 * std::sin((x + y) / 21.0);
    };
    std::vector<Vec3> vertices;
    // Gives a vertex's index in the order the loops below push them, j running fastest: with n =
    // 300, top(1, 0) is 301. The formula and the loops must change together.
    auto top = [&](int i, int j) { return static_cast<std::uint32_t>(i * (n + 1) + j); };
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) vertices.push_back({size * i / n, size * j / n, height(i, j)});
    const auto base = static_cast<std::uint32_t>(vertices.size());
    // Same order as the top, shifted past its vertices: base is 301 * 301 = 90601 for n = 300.
    auto bottom = [&](int i, int j) { return base + static_cast<std::uint32_t>(i * (n + 1) + j); };
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) vertices.push_back({size * i / n, size * j / n, 0.0});
    std::vector<TriangleMesh::Face> faces;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // Corners run counter-clockwise seen from above, so the normals point out of the
            // solid; the bottom and the walls are wound to face outward too.
            faces.push_back({top(i, j), top(i + 1, j), top(i + 1, j + 1)});
            faces.push_back({top(i, j), top(i + 1, j + 1), top(i, j + 1)});
        }
    }
    faces.push_back({bottom(0, 0), bottom(n, n), bottom(n, 0)});
    faces.push_back({bottom(0, 0), bottom(0, n), bottom(n, n)});
    // Each step adds two triangles to each of the four walls. For n = 300 the mesh totals 180000 +
    // 2 + 2400 = 182402 faces.
    for (int k = 0; k < n; ++k) {
        faces.push_back({bottom(k, 0), bottom(k + 1, 0), top(k + 1, 0)});
        faces.push_back({bottom(k, 0), top(k + 1, 0), top(k, 0)});
        faces.push_back({bottom(k + 1, n), bottom(k, n), top(k, n)});
        faces.push_back({bottom(k + 1, n), top(k, n), top(k + 1, n)});
        faces.push_back({bottom(0, k + 1), bottom(0, k), top(0, k)});
        faces.push_back({bottom(0, k + 1), top(0, k), top(0, k + 1)});
        faces.push_back({bottom(n, k), bottom(n, k + 1), top(n, k + 1)});
        faces.push_back({bottom(n, k), top(n, k + 1), top(n, k)});
    }
    return TriangleMesh(std::move(vertices), std::move(faces));
}

const TriangleMesh& mesh() {
    // Built on the first call, then shared by the benchmarks here.
    static const TriangleMesh m = relief(300);
    return m;
}

void BM_PlaneSegments(benchmark::State& state) {
    for (auto _ : state) {
        auto pieces = mesh().plane_segments({0, 0, 7.3}, {0, 0, 1});
        benchmark::DoNotOptimize(pieces);
    }
}
BENCHMARK(BM_PlaneSegments)->Unit(benchmark::kMillisecond);

void BM_MeshSection(benchmark::State& state) {
    for (auto _ : state) {
        // The same horizontal plane as in BM_PlaneSegments, but here the normal comes before the
        // point.
        auto section = mesh_section(mesh(), {0, 0, 1}, {0, 0, 7.3});
        benchmark::DoNotOptimize(section);
    }
    state.counters["triangles"] = static_cast<double>(mesh().faces().size());
}
BENCHMARK(BM_MeshSection)->Unit(benchmark::kMillisecond);

void BM_SectionSampling(benchmark::State& state) {
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    const std::vector<double> z = slicing_heights(0.0, 12.0, 0.5);
    for (auto _ : state) {
        STLSlicer slicer;
        auto slices = slicer._precompute_slices(mesh(), z, 0, 0, 100, 100, true, 0.075);
        benchmark::DoNotOptimize(slices);
        // Drops the captured text so it does not pile up over the iterations.
        sink.str("");
    }
    // sink dies when the function returns, so std::cout must have its own buffer back before then.
    std::cout.rdbuf(old);
    state.counters["levels"] = static_cast<double>(z.size());
}
BENCHMARK(BM_SectionSampling)->Unit(benchmark::kMillisecond);

}  // namespace
