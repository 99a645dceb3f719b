// The whole toolpath command on a large drawing: a 600 × 400 mm sign with
// hundreds of text-like pockets, 14 mm high and cut with a 2 mm tool (letters "O" with their counters, "I", "L"),
// profiles cut outside with tabs and open lines cut on the path. Goal: under
// 10 s and 1 GiB for the whole run, coverage image included.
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

#include "commands/toolpath.h"

using namespace ormavex;

namespace {

std::string rect_path(double x0, double y0, double x1, double y1) {
    std::ostringstream d;
    d << "M " << x0 << ' ' << y0 << " L " << x1 << ' ' << y0 << " L " << x1 << ' ' << y1 << " L " << x0 << ' ' << y1
      << " Z";
    return d.str();
}

std::string element(const std::string& d, const std::string& desc) {
    return "  <path d=\"" + d + "\" fill-rule=\"evenodd\">\n    <desc>" + desc + "</desc>\n  </path>\n";
}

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
            svg += element(d.str(), pocket);
        }
    }
    // Framed plaques cut out with tabs.
    const std::string outside =
        "{\"cutType\": \"outside\", \"targetDepth\": 6.0, \"tabs\": [{\"interval\": 40, \"length\": 4}]}";
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 2; ++row) {
            const double x = 20.0 + col * 57.0;
            const double y = 310.0 + row * 42.0;
            svg += element(rect_path(x, y, x + 50.0, y + 35.0), outside);
        }
    }
    // Engraved lines.
    const std::string on_path = "{\"cutType\": \"on path\", \"targetDepth\": 1.0}";
    for (int n = 0; n < 40; ++n) {
        std::ostringstream d;
        const double y = 315.0 + n * 2.0;
        d << "M 5 " << y << " L 15 " << y + 1.0 << " L 5 " << y + 1.5;
        svg += element(d.str(), on_path);
    }
    return svg + "</svg>\n";
}

/// A stream buffer that swallows everything: the run's report is not measured.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void run_command(benchmark::State& state, bool two_tools) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ormavex_bench_toolpath_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string input = (dir / "sign.svg").string();
    std::ofstream(input) << large_sign();

    ToolpathOptions options;
    options.input_file = input;
    options.output_file = (dir / "sign.nc").string();
    options.tool_diameter = 2.0;
    options.depth_per_pass = 1.0;
    if (two_tools) {
        options.enable_tool_switching = true;
        options.rough_tool = 2.0;
        options.finish_tool = 1.0;
    }

    NullBuffer null;
    for (auto _ : state) {
        std::streambuf* old = std::cout.rdbuf(&null);
        try {
            run_toolpath(options);
        } catch (...) {
            std::cout.rdbuf(old);
            throw;
        }
        std::cout.rdbuf(old);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".nc") bytes += entry.file_size();
    state.counters["gcode_KiB"] = static_cast<double>(bytes) / 1024.0;
    if (!std::getenv("ORMAVEX_BENCH_KEEP")) std::filesystem::remove_all(dir);
}

void BM_ToolpathCommandOneTool(benchmark::State& state) { run_command(state, false); }
void BM_ToolpathCommandTwoTools(benchmark::State& state) { run_command(state, true); }

}  // namespace

BENCHMARK(BM_ToolpathCommandOneTool)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ToolpathCommandTwoTools)->Unit(benchmark::kSecond)->Iterations(1);
