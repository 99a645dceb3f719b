// Merging the rings of one path of text converted to outlines: 900 and 2,000
// rings of letters (outlines, counters, dots) in rows, sorted largest first as
// the SVG reader passes them, and a path of real text (960 glyph rings) read
// whole through the SVG reader. Target: each under 1 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "file_io/svg_reader_v5.h"
#include "geometry/svg_polygon_merge.h"
#include "platform/svg/svg_document.h"
#include "text_outlines.h"
#include "../tests/support/ring_shapes.h"

using namespace ormavex;

namespace {

/// An ellipse ring of `n` vertices.
Geometry ellipse(double cx, double cy, double rx, double ry, int n = 32) {
    return shape_test::ellipse(cx, cy, rx, ry, n);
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

// The merge as the reader runs it on this build's GEOS.
void BM_SvgRingMerge(benchmark::State& state) {
    const auto rings = letter_rings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Geometry merged = merge_svg_polygons(rings);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_SvgRingMerge)->Arg(900)->Arg(2000)->Unit(benchmark::kMillisecond);

/// Lines of real text whose outlines make at least `rings` rings.
std::string text_path(int rings) {
    const std::string line = "Sphinx of black quartz, judge my vow. 0123456789 BOPQ abdeg";
    std::vector<std::string> lines;
    std::string d;
    while (std::count(d.begin(), d.end(), 'M') < rings) {
        lines.push_back(line);
        d = bench::text_outline_path(lines, 6.0, 5.0, 10.0);
    }
    return d;
}

// One path of real text converted to outlines, read as the SVG reader reads a
// path element: flattening, cleaning, sorting and the merge.
void BM_TextPathRead(benchmark::State& state) {
    const svg::Path path = svg::Path::parse(text_path(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        Geometry shape = _path_to_polygon(&path, FLATNESS, 1.0);
        benchmark::DoNotOptimize(shape);
    }
    state.counters["rings"] = static_cast<double>(path.subpath_views().size());
}
BENCHMARK(BM_TextPathRead)->Arg(960)->Unit(benchmark::kMillisecond);

// The legacy overlays grow with rings times shape size; measured for scale.
void BM_LegacyMerge(benchmark::State& state) {
    const auto rings = letter_rings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Geometry merged = svg_merge::legacy_merge(rings);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_LegacyMerge)->Arg(900)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
