// Carving toolpaths on large inputs: medial-axis V-carving of a 600 x 300 mm
// letter-like shape (about 17,000 skeleton points to order), and mesh
// ball-nose finishing of a 100 x 100 mm terrain of 80,000 triangles by dropped
// rays and by waterline sections.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/mesh/mesh.h"
#include "toolpaths/carving/ball_nose.h"
#include "toolpaths/carving/v_carving.h"

namespace {

using namespace ormavex;

// A thick "E": a bar with three arms, 600 x 300 mm.
Geometry letter_shape() {
    // The ring is drawn in small units, 120 x 60, and closes on its first point. The middle arm
    // stops at x = 90, shorter than the outer two.
    const Geometry e = Geometry::polygon({{0, 0}, {120, 0}, {120, 12}, {14, 12}, {14, 24}, {90, 24}, {90, 36},
                                          {14, 36}, {14, 48}, {120, 48}, {120, 60}, {0, 60}, {0, 0}});
    // Scaling by 5 about the origin keeps the lower left corner at (0, 0), so the 12-unit arms
    // become 60 mm wide.
    return e.scale(5.0, 5.0, {0.0, 0.0});
}

void BM_MedialAxisVCarving(benchmark::State& state) {
    VBit bit;
    bit.angle = Number::real(60.0);
    bit.tip_diameter = 0.1;
    // Built before the loop, so whatever the constructor does is left out of the measured time.
    VCarvingToolpath tp(letter_shape(), bit);
    std::size_t points = 0;
    for (auto _ : state) {
        const PathPoints path = tp.generate_path();
        // Overwritten on each pass, so the counter reports the size of one path, not a sum.
        points = path.size();
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_MedialAxisVCarving)->Unit(benchmark::kMillisecond);

TriangleMesh terrain(int n) {
    std::vector<std::array<Vec3, 3>> tris;
    // Heights stay between 2 and 8 mm, since the product of sine and cosine lies within -1 to 1.
    auto h = [](double x, double y) { return 5.0 + 3.0 * std::sin(x * 0.1) * std::cos(y * 0.07); };
    const double step = 100.0 / n;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // With n = 200 the step is exactly 0.5, so x0 + step equals the next cell's x0 and
            // neighbouring triangles meet without gaps; other values of n may round differently.
            const double x0 = i * step, y0 = j * step, x1 = x0 + step, y1 = y0 + step;
            const Vec3 a{x0, y0, h(x0, y0)}, b{x1, y0, h(x1, y0)}, c{x1, y1, h(x1, y1)}, d{x0, y1, h(x0, y1)};
            // Both triangles run counter-clockwise seen from above, so their normals point up, and
            // they share the diagonal a-c.
            tris.push_back({a, b, c});
            tris.push_back({a, c, d});
        }
    }
    return TriangleMesh::from_triangles(tris);
}

void BM_MeshParallelFinishing(benchmark::State& state) {
    const TriangleMesh mesh = terrain(200);
    BallNoseMill tool;
    tool.diameter = 3.0;
    tool.stepover = 0.5;
    // No strategy is passed, so this measures the constructor's default one.
    BallNoseToolpath tp(mesh, tool);
    for (auto _ : state) benchmark::DoNotOptimize(tp.generate_path().data());
}
BENCHMARK(BM_MeshParallelFinishing)->Unit(benchmark::kMillisecond);

void BM_MeshWaterlineFinishing(benchmark::State& state) {
    const TriangleMesh mesh = terrain(200);
    BallNoseMill tool;
    tool.diameter = 3.0;
    BallNoseToolpath tp(mesh, tool, FinishingStrategy::WATERLINE, 0.0, 0.25);
    for (auto _ : state) benchmark::DoNotOptimize(tp.generate_path().data());
}
BENCHMARK(BM_MeshWaterlineFinishing)->Unit(benchmark::kMillisecond);

}  // namespace
