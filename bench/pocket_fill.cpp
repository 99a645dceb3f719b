// Contour-parallel fill of a large pocket with islands: a 600 x 400 mm sheet
// cleared with a 6 mm tool at 40 % stepover. Goal: under 2 s. The argument is
// the number of islands: 0 (plain sheet), 1 and 6 bars, and 48 islands (discs,
// bars and L-shaped blocks standing for lettering) on a regular grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "toolpaths/pocket/pocket_regions.h"

namespace {

using namespace ormavex;
using namespace ormavex::pocket;

/// A clockwise ring (a hole under the non-zero rule) from counter-clockwise corners.
ClipperPath hole_of(Ring ccw) { return coords_to_clipper_path(Ring(ccw.rbegin(), ccw.rend())); }

ClipperPath bar(double cx, double cy) {
    return hole_of({{cx - 22, cy - 5}, {cx + 22, cy - 5}, {cx + 22, cy + 5}, {cx - 22, cy + 5}});
}

ClipperPaths pocket_with_islands(int islands) {
    ClipperPaths paths;
    paths.push_back(coords_to_clipper_path({{0, 0}, {600, 0}, {600, 400}, {0, 400}}));
    if (islands < 48) {
        const int rows = islands >= 6 ? 2 : 1, cols = islands / rows;
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col) paths.push_back(bar(600.0 * (col + 0.5) / cols, 400.0 * (row + 0.5) / rows));
        return paths;
    }
    for (int row = 0; row < 6; ++row) {
        for (int col = 0; col < 8; ++col) {
            const double cx = 45 + col * 73.0, cy = 40 + row * 64.0;
            switch ((row + col) % 3) {
                case 0: {  // disc of radius 14
                    Ring disc;
                    for (int i = 0; i < 96; ++i) {
                        const double a = 2 * std::numbers::pi * i / 96;
                        disc.push_back({cx + 14 * std::cos(a), cy + 14 * std::sin(a)});
                    }
                    paths.push_back(hole_of(disc));
                    break;
                }
                case 1:
                    paths.push_back(bar(cx, cy));
                    break;
                default:  // L-shaped block
                    paths.push_back(hole_of({{cx - 15, cy - 15},
                                             {cx + 15, cy - 15},
                                             {cx + 15, cy - 7},
                                             {cx - 7, cy - 7},
                                             {cx - 7, cy + 15},
                                             {cx - 15, cy + 15}}));
                    break;
            }
        }
    }
    return paths;
}

void BM_PocketFillWithIslands(benchmark::State& state) {
    const ClipperPaths region = pocket_with_islands(static_cast<int>(state.range(0)));
    std::size_t rings = 0, points = 0;
    for (auto _ : state) {
        Rings result = buffer_and_collect_geometries_clipper(region, 3.0, 6.0, 0.4);
        rings = result.size();
        points = 0;
        for (const auto& ring : result) points += ring.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rings"] = static_cast<double>(rings);
    // the vertex count tracks how finely the levels' arcs come out, which is
    // what the time of each level's offset grows with
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_PocketFillWithIslands)->Arg(0)->Arg(1)->Arg(6)->Arg(48)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
