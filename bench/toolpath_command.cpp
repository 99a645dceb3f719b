// The whole toolpath command on large drawings. A 600 × 400 mm sign with
// hundreds of text-like pockets, 14 mm high and cut with a 2 mm tool (letters "O" with their counters, "I", "L"),
// profiles cut outside with tabs and open lines cut on the path: under 10 s
// and 1 GiB for the whole run, coverage image included. Then the drawings of
// toolpath_drawings.h, each with its goal below. ORMAVEX_BENCH_KEEP=1 keeps
// the drawings and programs in the temporary folder.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/toolpath/toolpath.h"
#include "file_io/svg_reader_v5.h"
#include "platform/svg/svg_document.h"
#include "toolpath_drawings.h"
#include "../tests/support/scratch_dir.h"

using namespace ormavex;

namespace {

using bench::path_element;
using bench::rect_path;

/// The sign as SVG text: rows of 8 mm letters as pocket elements, a framed
/// panel of profiles, and engraved lines.
std::string large_sign() {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600mm\" height=\"400mm\" viewBox=\"0 0 600 400\">\n";
    const std::string pocket = "{\"cutType\": \"pocket\", \"targetDepth\": 1.5}";
    const double h = 14.0;
    const double w = 0.7 * h;
    const double s = 0.2 * h;
    int k = 0;
    for (double y = 20.0; y + h <= 300.0; y += 2.0 * h) {
        for (double x = 20.0; x + w <= 580.0; x += 1.6 * h, ++k) {
            std::ostringstream d;
            switch (k % 3) {
                case 0:  // an "O": outer ring and counter in one element
                    d << rect_path(x, y, x + w, y + h) << ' ' << rect_path(x + s, y + s, x + w - s, y + h - s);
                    break;
                case 1:  // an "I"
                    d << rect_path(x + s, y, x + 2 * s, y + h);
                    break;
                default:  // an "L"
                    d << "M " << x << ' ' << y << " L " << x + s << ' ' << y << " L " << x + s << ' ' << y + h - s
                      << " L " << x + w << ' ' << y + h - s << " L " << x + w << ' ' << y + h << " L " << x << ' '
                      << y + h << " Z";
                    break;
            }
            svg += path_element(d.str(), pocket);
        }
    }
    // Framed plaques cut out with tabs.
    const std::string outside =
        "{\"cutType\": \"outside\", \"targetDepth\": 6.0, \"tabs\": [{\"interval\": 40, \"length\": 4}]}";
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 2; ++row) {
            const double x = 20.0 + col * 57.0;
            const double y = 310.0 + row * 42.0;
            svg += path_element(rect_path(x, y, x + 50.0, y + 35.0), outside);
        }
    }
    // Engraved lines.
    const std::string on_path = "{\"cutType\": \"on path\", \"targetDepth\": 1.0}";
    for (int n = 0; n < 40; ++n) {
        std::ostringstream d;
        const double y = 315.0 + n * 2.0;
        d << "M 5 " << y << " L 15 " << y + 1.0 << " L 5 " << y + 1.5;
        svg += path_element(d.str(), on_path);
    }
    return svg + "</svg>\n";
}

/// A stream buffer that swallows everything: the run's report is not measured.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

/// Runs the command once on `svg` (written to `dir` as `name`.svg, the
/// program to `name`.nc) with `options`, its report swallowed.
void run_quietly(const std::filesystem::path& dir, const std::string& name, const std::string& svg,
                 ToolpathOptions options) {
    const std::string input = (dir / (name + ".svg")).string();
    if (!std::filesystem::exists(input)) std::ofstream(input) << svg;
    options.input_file = input;
    options.output_file = (dir / (name + ".nc")).string();
    NullBuffer null;
    std::streambuf* old = std::cout.rdbuf(&null);
    try {
        run_toolpath(options);
    } catch (...) {
        std::cout.rdbuf(old);
        throw;
    }
    std::cout.rdbuf(old);
}

/// Runs the command once per iteration on `svg` with `options` (input and
/// output set here); reports peak memory and the program's size.
void run_on(benchmark::State& state, const std::string& name, const std::string& svg, ToolpathOptions options) {
    // ORMAVEX_BENCH_KEEP leaves the folder, to compare the programs with another build's.
    ScratchDir scratch("ormavex_bench_toolpath");
    scratch.keep = std::getenv("ORMAVEX_BENCH_KEEP") != nullptr;
    const std::filesystem::path& dir = scratch.dir;
    for (auto _ : state) run_quietly(dir, name, svg, options);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".nc") bytes += entry.file_size();
    state.counters["gcode_KiB"] = static_cast<double>(bytes) / 1024.0;
    if (scratch.keep) std::cerr << "kept " << dir.string() << "\n";
}

ToolpathOptions tools(double diameter, bool two_tools, double rough, double finish) {
    ToolpathOptions options;
    options.tool_diameter = diameter;
    options.depth_per_pass = 1.0;
    if (two_tools) {
        options.enable_tool_switching = true;
        options.rough_tool = rough;
        options.finish_tool = finish;
    }
    return options;
}

void run_command(benchmark::State& state, bool two_tools) {
    run_on(state, "sign", large_sign(), tools(2.0, two_tools, 2.0, 1.0));
}

void BM_ToolpathCommandOneTool(benchmark::State& state) { run_command(state, false); }
void BM_ToolpathCommandTwoTools(benchmark::State& state) { run_command(state, true); }

const std::string GLYPH_POCKET = "{\"cutType\": \"pocket\", \"targetDepth\": 2.0}";

// 1,752 glyphs of 60 mm text, a drawing 3.3 m wide; 3 mm tool, or 4 mm rough
// and 1.5 mm finish. Goal: under 10 s / 20 s.
void BM_WideDrawing(benchmark::State& state) {
    const bool two = state.range(0) == 2;
    run_on(state, "wide", bench::glyph_drawing(1752, 60.0, 86, GLYPH_POCKET), tools(3.0, two, 4.0, 1.5));
}

// 5,712 overlapping pockets with the pocket boolean (--intersection-mode
// auto): a grid of plates and discs at three depths, 2 mm tool (argument 0),
// or 168 tiled clones of a group of 34 curved pockets that unite into one
// region with hundreds of holes, 3 mm tool (argument 1): there the offsets of
// that one region take most of the run. Goal: under 10 s.
void BM_IntersectionAuto(benchmark::State& state) {
    const bool tiled = state.range(0) == 1;
    ToolpathOptions options = tools(tiled ? 3.0 : 2.0, false, 0, 0);
    options.intersection_mode = "auto";
    if (tiled)
        run_on(state, "tiled", bench::tiled_motif(12, 14, 24.0, "{\"cutType\": \"pocket\", \"targetDepth\": 2.0}"),
               options);
    else
        run_on(state, "overlapping", bench::overlapping_pockets(5712, 84), options);
}

// 1,297 touching hexagons of 10 mm, two tools (4 mm rough, 1.5 mm finish).
// Goal: under 5 s.
void BM_Tessellation(benchmark::State& state) {
    run_on(state, "hexagons", bench::hexagon_tessellation(1297, 36, 10.0), tools(3.0, true, 4.0, 1.5));
}

// One path of 2,000,000 vertices cut outside, rippled (argument 1) or smooth
// (0). Goal: under 10 s.
void BM_ManyVertexPath(benchmark::State& state) {
    run_on(state, "vertices",
           bench::many_vertex_path(2000000, "{\"cutType\": \"outside\", \"targetDepth\": 1.0}",
                                   state.range(0) ? 0.05 : 0.0),
           tools(3.0, false, 0, 0));
}

// 5,000 glyphs of 20 mm text; 2 mm tool, or 2 mm rough and 1 mm finish.
// Goal: under 10 s with two tools.
void BM_Letters(benchmark::State& state) {
    const bool two = state.range(0) == 2;
    run_on(state, "letters", bench::glyph_drawing(5000, 20.0, 100, GLYPH_POCKET), tools(2.0, two, 2.0, 1.0));
}

// An outside profile of 1,170 glyphs of 20 mm text (2,000 rings): one path
// holding every ring, as a drawing program's "combine" leaves them (argument
// 1), or a path per glyph (0); 2 mm tool. Goal: the one path within twice the
// time of the separate ones.
void BM_CombinedPath(benchmark::State& state) {
    const std::string outside = "{\"cutType\": \"outside\", \"targetDepth\": 2.0}";
    run_on(state, "combined", bench::glyph_drawing(1170, 20.0, 100, outside, state.range(0) == 1),
           tools(2.0, false, 0, 0));
}

// 2^n pockets stacked by nested <use> (n = 10 … 14: 1,024 … 16,384) under
// --intersection-mode on. Goal: 16,384 under 10 s.
void BM_StackedPockets(benchmark::State& state) {
    ToolpathOptions options = tools(2.0, false, 0, 0);
    options.intersection_mode = "on";
    run_on(state, "stacked",
           bench::nested_use_stack(static_cast<int>(state.range(0)), "{\"cutType\": \"pocket\", \"targetDepth\": 3}"),
           options);
}

// One self-crossing zigzag path of 20,000 points cut as a pocket. Goal: under 5 s.
void BM_SelfCrossingPath(benchmark::State& state) {
    run_on(state, "zigzag", bench::self_crossing_zigzag(20000, "{\"cutType\": \"pocket\", \"targetDepth\": 2}"),
           tools(2.0, false, 0, 0));
}

/// User plus system CPU seconds of the process so far.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// The faces the SVG reader resolves the path data `d` into, each polygon
/// (with its holes) a path element of its own.
std::string faces_drawing(const std::string& d, double width, double height, const std::string& desc) {
    const svg::Path path = svg::Path::parse(d);
    const Geometry region = _path_to_polygon(&path, FLATNESS, 1.0);
    std::vector<Geometry> polygons = region.type() == GeometryType::Polygon ? std::vector<Geometry>{region} : region.parts();
    std::string svg = bench::svg_header(width, height);
    char buf[64];
    for (const Geometry& polygon : polygons) {
        std::string ring_d;
        std::vector<CoordList> rings{polygon.exterior()};
        for (CoordList& hole : polygon.interiors()) rings.push_back(std::move(hole));
        for (const CoordList& ring : rings) {
            for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
                const int n = std::snprintf(buf, sizeof buf, "%s%.17g,%.17g", i ? " L" : " M", ring[i].x, ring[i].y);
                ring_d.append(buf, static_cast<std::size_t>(n));
            }
            ring_d += " Z";
        }
        svg += path_element(ring_d, desc);
    }
    return svg + "</svg>\n";
}

/// CPU seconds of the command on each of two drawings (or one drawing with
/// two sets of options), run one after the other `state` iterations long, as
/// counters named after them with their ratio.
void side_by_side(benchmark::State& state, const std::string& first_name, const std::string& first,
                  const ToolpathOptions& first_options, const std::string& second_name, const std::string& second,
                  const ToolpathOptions& second_options) {
    ScratchDir scratch("ormavex_bench_toolpath");
    scratch.keep = std::getenv("ORMAVEX_BENCH_KEEP") != nullptr;
    double first_cpu = 0.0, second_cpu = 0.0;
    for (auto _ : state) {
        double start = process_cpu_seconds();
        run_quietly(scratch.dir, first_name, first, first_options);
        first_cpu += process_cpu_seconds() - start;
        start = process_cpu_seconds();
        run_quietly(scratch.dir, second_name, second, second_options);
        second_cpu += process_cpu_seconds() - start;
    }
    state.counters[first_name + "_cpu_s"] = first_cpu;
    state.counters[second_name + "_cpu_s"] = second_cpu;
    state.counters["ratio"] = first_cpu / second_cpu;
    if (scratch.keep) std::cerr << "kept " << scratch.dir.string() << "\n";
}

// One path of `n` points of long strokes crossing each other (n = 10,000 …
// 40,000: about 2n crossings), cut as a pocket with a 3 mm tool, run side by
// side with the same region given as its faces, a path each. Counters: CPU
// seconds of each and their ratio. Goal: the one path within twice the faces'
// CPU, and its CPU no more than linear in n.
void BM_CrossingStrokes(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    const std::string desc = "{\"cutType\": \"pocket\", \"targetDepth\": 2}";
    const std::string one_path = bench::crossing_strokes(points, desc);
    const std::string faces =
        faces_drawing(bench::crossing_strokes_path(points) + "Z", 0.25 * points + 30.0, 80, desc);
    ToolpathOptions options = tools(3.0, false, 0, 0);
    options.depth_per_pass = 3.0;
    side_by_side(state, "strokes", one_path, options, "faces", faces, options);
}

// 800 round holes in one plate drawn as one path, side by side with four
// plates of 200 (2 mm tool). Goal: the one plate within 1.3 times the four.
void BM_HolesInOnePath(benchmark::State& state) {
    const std::string desc = "{\"cutType\": \"pocket\", \"targetDepth\": 2.0}";
    const ToolpathOptions options = tools(2.0, false, 0, 0);
    side_by_side(state, "one_plate", bench::holed_plates(1, 800, desc), options, "four_plates",
                 bench::holed_plates(4, 800, desc), options);
}

// The 5,000 letters of BM_Letters with two tools (2 mm rough, 1 mm finish)
// side by side with one 2 mm tool. Goal: two tools within 2.5 times one.
void BM_LettersTwoToolsAgainstOne(benchmark::State& state) {
    const std::string letters = bench::glyph_drawing(5000, 20.0, 100, GLYPH_POCKET);
    side_by_side(state, "two_tools", letters, tools(2.0, true, 2.0, 1.0), "one_tool", letters,
                 tools(2.0, false, 0, 0));
}

}  // namespace

BENCHMARK(BM_HolesInOnePath)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_LettersTwoToolsAgainstOne)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_CrossingStrokes)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StackedPockets)->DenseRange(10, 14)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_SelfCrossingPath)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ToolpathCommandOneTool)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ToolpathCommandTwoTools)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WideDrawing)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IntersectionAuto)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Tessellation)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ManyVertexPath)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Letters)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_CombinedPath)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);
