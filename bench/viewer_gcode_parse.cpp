// Parses a one-million-line laser-style program the way the viewer window loads
// it: the move list the canvas draws and the numbered, tagged listing lines.
#include "viewer/nc_viewer.h"
#include "viewer/nc_viewer_parser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace ormavex;

constexpr int LINES = 1'000'000;

// Builds the same text on each call, so both benchmarks measure one input. A line such as G1
// X7.919 Y4.729 F800 S1 for i = 1 is at most 36 bytes, so the 48 reserved per line spare the
// appends a reallocation.
std::string program() {
    std::string text = "G21\nG90\n; Default S-Max: 1000\n";
    text.reserve(static_cast<std::size_t>(LINES) * 48);
    char line[96];
    // The counter is 64-bit because i * 104729 reaches about 1.05e11, beyond a 32-bit int.
    for (long long i = 0; i < LINES; ++i) {
        const double x = static_cast<double>(i * 7919 % 100000) / 1000.0;
        const double y = static_cast<double>(i * 104729 % 100000) / 1000.0;
        std::snprintf(line, sizeof line, "%s X%.3f Y%.3f F800 S%d ; pass\n", i % 10 == 0 ? "G0" : "G1", x, y,
                      static_cast<int>(i % 1000));
        text += line;
    }
    return text;
}

// The text is made before the timed loop, and a new parser per iteration keeps state from carrying
// over.
void BM_ParseProgram(benchmark::State& state) {
    const std::string text = program();
    for (auto _ : state) {
        GCodeParser parser;
        const MoveList moves = parser.parse_text(text);
        benchmark::DoNotOptimize(moves->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseProgram)->Unit(benchmark::kMillisecond);

void BM_ListingLines(benchmark::State& state) {
    const std::string text = program();
    for (auto _ : state) {
        std::size_t total = 0;
        std::int64_t number = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            // Needs a newline at the end of the last line, as program() writes it: a failed find
            // gives npos, and npos + 1 wraps to 0. The slice keeps its newline.
            const std::size_t end = text.find('\n', start) + 1;
            const std::string_view line(text.data() + start, end - start);
            total += listing_line(++number, line).size() + listing_tag(line).size();
            start = end;
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ListingLines)->Unit(benchmark::kMillisecond);

}  // namespace
