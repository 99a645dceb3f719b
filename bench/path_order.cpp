// Ordering of 20,000 segments that share one depth: the whole list is one
// nearest-neighbour tour. Target: well under half a second per ordering.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "optimize/path_order.h"

using namespace ormavex;

namespace {

std::vector<PathSegment> make_segments(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0.0, 600.0), step(-5.0, 5.0);
    std::vector<PathSegment> segs;
    segs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        PathSegment s;
        double x = pos(rng), y = pos(rng);
        s.points.reserve(6);
        for (int k = 0; k < 6; ++k) {
            s.points.emplace_back(x, y, -1.5);
            x += step(rng);
            y += step(rng);
        }
        s.depth = 1.5;
        segs.push_back(std::move(s));
    }
    return segs;
}

/// Times one grouped ordering of a fresh copy of `segments` per iteration.
void time_ordering(benchmark::State& state, const std::vector<PathSegment>& segments) {
    PathOrderOptimizer optimizer({0.0, 0.0});
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = segments;
        state.ResumeTiming();
        auto ordered = optimizer.optimize(std::move(copy), true);
        benchmark::DoNotOptimize(ordered.data());
    }
}

void BM_OrderOneDepthGroup(benchmark::State& state) {
    const auto segments = make_segments(static_cast<int>(state.range(0)), 7);
    time_ordering(state, segments);
}
BENCHMARK(BM_OrderOneDepthGroup)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

/// Integer positions on a small lattice: many equal distances for the tie rule.
void BM_OrderLatticeTies(benchmark::State& state) {
    std::vector<PathSegment> segments;
    for (int i = 0; i < state.range(0); ++i) {
        PathSegment s;
        double x = i % 150, y = (i / 150) % 150;
        s.points = {Point3(x, y, -1), Point3(x + 1, y, -1)};
        s.depth = 1.0;
        segments.push_back(std::move(s));
    }
    time_ordering(state, segments);
}
BENCHMARK(BM_OrderLatticeTies)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
/// Every segment at the same place: every distance ties.
void BM_OrderAllCoincident(benchmark::State& state) {
    std::vector<PathSegment> segments;
    for (int i = 0; i < state.range(0); ++i) {
        PathSegment s;
        s.points = {Point3(5, 5, -1), Point3(6, 5, -1)};
        s.depth = 1.0;
        segments.push_back(std::move(s));
    }
    time_ordering(state, segments);
}
BENCHMARK(BM_OrderAllCoincident)->Arg(20000)->Unit(benchmark::kMillisecond);
}  // namespace
