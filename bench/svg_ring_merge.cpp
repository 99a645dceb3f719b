// Merging the rings of one path of text converted to outlines: 2,000 rings of
// letters (outlines, counters, dots) in rows, sorted largest first as the SVG
// reader passes them. Target: the indexed merge of 2,000 rings under 2 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/svg_polygon_merge.h"

using namespace ormavex;

namespace {

/// An ellipse ring of `n` vertices.
Geometry ellipse(double cx, double cy, double rx, double ry, int n = 32) {
    CoordList ring;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        ring.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return Geometry::polygon(ring);
}

/// Rings of `count` letters cycling through o (outline and counter), B (outline
/// and two counters), l (one outline) and i (stem and dot).
std::vector<Geometry> letter_rings(int ring_count) {
    std::vector<Geometry> rings;
    for (int letter = 0; static_cast<int>(rings.size()) < ring_count; ++letter) {
        const double x = (letter % 60) * 6.0;
        const double y = (letter / 60) * 9.0;
        switch (letter % 4) {
            case 0:
                rings.push_back(ellipse(x + 2.5, y + 3, 2.5, 3));
                rings.push_back(ellipse(x + 2.5, y + 3, 1.5, 2));
                break;
            case 1:
                rings.push_back(Geometry::polygon({{x, y}, {x + 4, y}, {x + 5, y + 1.5}, {x + 4, y + 3}, {x + 5, y + 4.5},
                                                   {x + 4, y + 6}, {x, y + 6}}));
                rings.push_back(Geometry::box(x + 1, y + 0.8, x + 3.5, y + 2.6));
                rings.push_back(Geometry::box(x + 1, y + 3.4, x + 3.5, y + 5.2));
                break;
            case 2:
                rings.push_back(Geometry::box(x + 2, y, x + 3, y + 7));
                break;
            default:
                rings.push_back(Geometry::box(x + 2, y, x + 3, y + 4.5));
                rings.push_back(ellipse(x + 2.5, y + 5.5, 0.6, 0.6, 16));
                break;
        }
    }
    rings.resize(static_cast<std::size_t>(ring_count));
    std::stable_sort(rings.begin(), rings.end(), [](const Geometry& a, const Geometry& b) { return a.area() > b.area(); });
    return rings;
}

void BM_IndexedMerge(benchmark::State& state) {
    const auto rings = letter_rings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Geometry merged = svg_merge::merge_indexed_or_legacy(rings);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_IndexedMerge)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The legacy overlays grow with rings times shape size; measured for scale.
void BM_LegacyMerge(benchmark::State& state) {
    const auto rings = letter_rings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Geometry merged = svg_merge::legacy_merge(rings);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_LegacyMerge)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
