// Reading large drawings: many separate shapes, and one path of many rings
// (the indexed ring merge).
#include "file_io/svg_reader_v5.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string many_shapes(int n) {
    std::ostringstream s;
    s << R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000mm" height="1000mm" viewBox="0 0 1000 1000">)";
    for (int i = 0; i < n; ++i) {
        // Fills rows of 40 at a pitch of 24: shape 45 has column 5 and row 1, so x = 130 and y =
        // 34.
        double x = 10 + (i % 40) * 24, y = 10 + (i / 40) * 24;
        // Depths cycle from -1 to -5; shape 7 gets -3.
        s << "<g><desc>{\"cutType\": \"pocket\", \"targetDepth\": -" << (1 + i % 5) << "}</desc>";
        if (i % 2) s << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"8\"/>";
        else s << "<path d=\"M" << x << " " << y << " c5 -10 15 -10 20 0 a6 4 0 0 1 -20 0z\"/>";
        s << "</g>";
    }
    s << "</svg>";
    return s.str();
}

// `rows` also sets the columns, so 30 gives 900 small squares plus the outer one. Squares of 20 at
// a pitch of 30 leave gaps of 10, and the last ends at 895, inside the outer 1000.
std::string many_rings(int rows) {
    std::ostringstream s;
    s << R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000mm" height="1000mm" viewBox="0 0 1000 1000"><path d=")";
    s << "M0 0 H1000 V1000 H0 Z";
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < rows; ++c)
            s << " M" << 5 + c * 30 << " " << 5 + r * 30 << " h20 v20 h-20 z";
    s << "\"/></svg>";
    return s.str();
}

void read_drawing(benchmark::State& state, const std::string& text) {
    std::ostringstream sink;
    // Whatever the reader prints to std::cout lands in memory, and is cleared after each read. The
    // old buffer must go back before sink is destroyed.
    auto* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        ormavex::SVGReaderV5 reader(ormavex::FLATNESS, true);
        auto& entities = reader.read_buffer(text, "/tmp");
        benchmark::DoNotOptimize(entities.data());
        sink.str("");
    }
    std::cout.rdbuf(old);
}

// The drawing is generated as an argument, before the timed loop starts, so only the reading is
// measured.
void BM_ManyShapes(benchmark::State& state) { read_drawing(state, many_shapes(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_ManyShapes)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ManyRingsInOnePath(benchmark::State& state) { read_drawing(state, many_rings(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_ManyRingsInOnePath)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
