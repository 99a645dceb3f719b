// Renders a 5-million-point relief-like path to G-code text: time, and the peak
// memory that rendering adds beyond the points, against the size of the text.
#include "gcode/comments.h"
#include "gcode/generator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using namespace ormavex;

constexpr std::size_t POINTS = 5'000'000;
constexpr std::size_t ROW = 2'000;  // points per raster row

// Serpentine rows over 300 x 200 mm with a smooth height field, one run per row.
PathPoints relief_path() {
    PathPoints points;
    points.reserve(POINTS + POINTS / ROW);
    const std::size_t rows = POINTS / ROW;
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) points.push_back(PATH_SEPARATOR);
        const double y = 200.0 * static_cast<double>(r) / static_cast<double>(rows);
        for (std::size_t i = 0; i < ROW; ++i) {
            const std::size_t k = r % 2 == 0 ? i : ROW - 1 - i;
            const double x = 300.0 * static_cast<double>(k) / static_cast<double>(ROW - 1);
            const double z = -5.0 + 4.0 * std::sin(x * 0.05) * std::cos(y * 0.07);
            points.emplace_back(x, y, z);
        }
    }
    return points;
}

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
    return -1;
}

// Resets the process's peak resident size to its current size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_RenderFiveMillionPoints(benchmark::State& state) {
    const PathPoints points = relief_path();
    double text_mb = 0.0;
    double peak_mb = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak();
        const long before_kb = status_kb("VmRSS:");
        state.ResumeTiming();
        {
            GCodeGenerator gen;
            gen.add_header("ReliefToolpath");
            gen.add_path(points);
            gen.add_footer();
            const std::string& text = gen.to_string();
            benchmark::DoNotOptimize(text.data());
            state.PauseTiming();
            text_mb = static_cast<double>(text.size()) / 1e6;
            peak_mb = static_cast<double>(status_kb("VmHWM:") - before_kb) / 1e3;
            state.ResumeTiming();
        }
    }
    state.counters["points"] = static_cast<double>(points.size());
    state.counters["text_MB"] = text_mb;
    state.counters["peak_added_MB"] = peak_mb;
    state.counters["peak_per_text"] = peak_mb / text_mb;
}
BENCHMARK(BM_RenderFiveMillionPoints)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// The comment gate with comments off over the same program: every line is
// scanned for breaks, ";" and trailing white space.
void BM_StripCommentsOfFiveMillionPointProgram(benchmark::State& state) {
    std::string text;
    {
        GCodeGenerator gen;
        gen.add_header("ReliefToolpath");
        gen.add_path(relief_path());
        gen.add_footer();
        text = gen.to_string();
    }
    std::size_t out_size = 0;
    for (auto _ : state) {
        const std::string out = strip_gcode_comments(text);
        out_size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["out_MB"] = static_cast<double>(out_size) / 1e6;
}
BENCHMARK(BM_StripCommentsOfFiveMillionPointProgram)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
