// The `finish` command against the least work its result needs, on large
// surface-only reliefs (a 3.175 mm ball, stepover 0.15, automatic sampling):
// 980 x 980 cells over 300 x 300 mm (1,920,800 triangles) and 1414 x 1414
// cells over 433 x 433 mm (3,998,792 triangles, the same density).
//
// The floor, on one core: map the binary STL, rasterise each triangle into a
// highest-height grid at the nodes `finish` samples, lift by the ball only the
// rows the scan lines read, blend each scan line between its two rows and
// format its points as G1 lines. It reads no vertex table, checks nothing
// against the triangles and writes the text to nowhere.
//
// BM_FinishFloor and BM_FinishCommand report the CPU time of the whole process
// (all threads), so their ratio is the one to quote. The program also runs as
//   bench_finish_floor --write-relief CELLS SIZE_MM OUT.stl
//   bench_finish_floor --floor IN.stl
// so that the same floor can be timed as a process beside any build's
// `ormavex finish IN.stl OUT.nc --tool-diameter 3.175 --stepover 0.15`
// (bench/finish_floor.sh does that).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/scratch_dir.h"
#include "commands/root.h"

namespace {

constexpr double BALL = 3.175;
constexpr double STEPOVER = 0.15;

double relief_height(double x, double y) {
    return 5.0 + 3.0 * std::sin(x * 0.05) * std::cos(y * 0.04) + std::sin(0.3 * x);
}

void put_f32(std::string& out, double v) {
    const float f = static_cast<float>(v);
    char b[4];
    std::memcpy(b, &f, 4);
    out.append(b, 4);
}

/// Writes the top surface of the wavy relief over size x size mm on a
/// cells x cells grid (two triangles a cell) as a binary STL.
void write_relief(int cells, double size, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::string rec;
    out << std::string(80, ' ');
    const auto count = static_cast<std::uint32_t>(2 * cells * cells);
    out.write(reinterpret_cast<const char*>(&count), 4);
    auto p = [&](int i, int j) {
        const double x = size * i / cells, y = size * j / cells;
        return std::array<double, 3>{x, y, relief_height(x, y)};
    };
    auto tri = [&](std::array<double, 3> a, std::array<double, 3> b, std::array<double, 3> c) {
        rec.clear();
        for (int k = 0; k < 3; ++k) put_f32(rec, 0.0);
        for (const auto& v : {a, b, c})
            for (double q : v) put_f32(rec, q);
        rec.append("\0\0", 2);
        out.write(rec.data(), static_cast<std::streamsize>(rec.size()));
    };
    for (int i = 0; i < cells; ++i) {
        for (int j = 0; j < cells; ++j) {
            tri(p(i, j), p(i + 1, j), p(i + 1, j + 1));
            tri(p(i, j), p(i + 1, j + 1), p(i, j + 1));
        }
    }
}

float f32_at(const unsigned char* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

/// out[c] = max(out[c], in[c] - k) over a row, vectorised as a floor should be.
__attribute__((optimize("O3"))) void max_lift(float* __restrict out, const float* __restrict in, float k,
                                              std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) out[c] = out[c] < in[c] - k ? in[c] - k : out[c];
}

/// The floor's work on one STL; returns the bytes of text it formatted.
std::size_t floor_run(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) throw std::runtime_error("cannot map " + path);
    const auto* bytes = static_cast<const unsigned char*>(map);
    std::uint32_t count;
    std::memcpy(&count, bytes + 80, 4);
    auto corner = [&](std::size_t t, int k, int axis) {
        return static_cast<double>(f32_at(bytes + 84 + t * 50 + 12 + 12 * k + 4 * axis));
    };

    // Bounds and the grid of `finish` (its automatic step for the ball).
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = std::numeric_limits<double>::infinity(), hi[a] = -lo[a];
    for (std::size_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) {
                const double v = corner(t, k, a);
                lo[a] = std::min(lo[a], v);
                hi[a] = std::max(hi[a], v);
            }
    const double res = std::max(0.05, std::min(BALL / 20.0, 0.2));
    const auto xs = static_cast<std::size_t>(std::ceil((hi[0] - lo[0]) / res));
    const auto ys = static_cast<std::size_t>(std::ceil((hi[1] - lo[1]) / res));
    const double sx = (hi[0] - lo[0]) / static_cast<double>(xs), sy = (hi[1] - lo[1]) / static_cast<double>(ys);
    const std::size_t nx = xs + 1, ny = ys + 1;
    std::vector<float> grid(nx * ny, static_cast<float>(lo[2]));

    // Highest plane height of the upward triangles at each node inside.
    for (std::size_t t = 0; t < count; ++t) {
        const double ax = corner(t, 0, 0), ay = corner(t, 0, 1), az = corner(t, 0, 2);
        const double bx = corner(t, 1, 0), by = corner(t, 1, 1), bz = corner(t, 1, 2);
        const double cx = corner(t, 2, 0), cy = corner(t, 2, 1), cz = corner(t, 2, 2);
        const double e1x = bx - ax, e1y = by - ay, e1z = bz - az, e2x = cx - ax, e2y = cy - ay, e2z = cz - az;
        const double nz = e1x * e2y - e1y * e2x;
        if (!(nz > 1e-8)) continue;
        const double nxv = e1y * e2z - e1z * e2y, nyv = e1z * e2x - e1x * e2z;
        const auto c0 = static_cast<long>(std::max(0.0, std::floor((std::min({ax, bx, cx}) - lo[0]) / sx)));
        const auto c1 = std::min(static_cast<long>(nx) - 1, static_cast<long>(std::ceil((std::max({ax, bx, cx}) - lo[0]) / sx)));
        const auto r0 = static_cast<long>(std::max(0.0, std::floor((std::min({ay, by, cy}) - lo[1]) / sy)));
        const auto r1 = std::min(static_cast<long>(ny) - 1, static_cast<long>(std::ceil((std::max({ay, by, cy}) - lo[1]) / sy)));
        // Edge functions and height stepped along each row.
        const double x_first = lo[0] + static_cast<double>(c0) * sx;
        const double de0 = -(by - ay) * sx, de1 = -(cy - by) * sx, de2 = -(ay - cy) * sx;
        const double dz = -nxv / nz * sx;
        for (long r = r0; r <= r1; ++r) {
            const double py = lo[1] + static_cast<double>(r) * sy;
            float* row = &grid[static_cast<std::size_t>(r) * nx];
            double e0 = (bx - ax) * (py - ay) - (by - ay) * (x_first - ax);
            double e1 = (cx - bx) * (py - by) - (cy - by) * (x_first - bx);
            double e2 = (ax - cx) * (py - cy) - (ay - cy) * (x_first - cx);
            double z = az - (nxv * (x_first - ax) + nyv * (py - ay)) / nz;
            for (long c = c0; c <= c1; ++c, e0 += de0, e1 += de1, e2 += de2, z += dz) {
                if (e0 < -1e-8 || e1 < -1e-8 || e2 < -1e-8) continue;
                row[c] = std::max(row[c], static_cast<float>(z));
            }
        }
    }

    // The ball's kernel and the rows the scan lines read.
    const double radius = BALL / 2.0;
    const int hx = static_cast<int>(std::ceil(radius / sx)), hy = static_cast<int>(std::ceil(radius / sy));
    std::vector<float> kernel(static_cast<std::size_t>((2 * hx + 1) * (2 * hy + 1)));
    for (int dy = -hy; dy <= hy; ++dy)
        for (int dx = -hx; dx <= hx; ++dx) {
            const double d2 = dx * sx * dx * sx + dy * sy * dy * sy;
            kernel[static_cast<std::size_t>((dy + hy) * (2 * hx + 1) + dx + hx)] =
                d2 <= radius * radius ? static_cast<float>(radius - std::sqrt(radius * radius - d2))
                                      : std::numeric_limits<float>::infinity();
        }
    const double stepover = BALL * STEPOVER;
    std::vector<double> lines;
    for (double y = lo[1]; y < hi[1] + 1e-5; y = lo[1] + static_cast<double>(lines.size()) * stepover) lines.push_back(y);
    std::vector<std::vector<float>> lifted(ny);
    std::vector<float> padded(nx + 2 * static_cast<std::size_t>(hx));
    auto lift_row = [&](std::size_t r) {
        if (!lifted[r].empty()) return;
        std::vector<float> out(nx, -std::numeric_limits<float>::infinity());
        for (int dy = -hy; dy <= hy; ++dy) {
            const long rr = static_cast<long>(r) + dy;
            if (rr < 0 || rr >= static_cast<long>(ny)) continue;
            const float* src = &grid[static_cast<std::size_t>(rr) * nx];
            std::fill(padded.begin(), padded.end(), -std::numeric_limits<float>::infinity());
            std::copy(src, src + nx, padded.begin() + hx);
            for (int dx = -hx; dx <= hx; ++dx) {
                const float k = kernel[static_cast<std::size_t>((dy + hy) * (2 * hx + 1) + dx + hx)];
                if (std::isinf(k)) continue;
                max_lift(out.data(), &padded[static_cast<std::size_t>(dx + hx)], k, nx);
            }
        }
        lifted[r] = std::move(out);
    };

    // Each line blended between its rows and formatted, forwards and backwards in turn.
    std::string text;
    std::size_t total = 0;
    char buf[32];
    // Three decimals from the value in thousandths, as integer digits.
    auto number = [&](double v) {
        long long m = std::llround(v * 1000.0);
        char* end = buf + sizeof buf;
        char* p = end;
        const bool negative = m < 0;
        if (negative) m = -m;
        for (int d = 0; d < 3; ++d, m /= 10) *--p = static_cast<char>('0' + m % 10);
        *--p = '.';
        do {
            *--p = static_cast<char>('0' + m % 10);
            m /= 10;
        } while (m > 0);
        if (negative) *--p = '-';
        text.append(p, end);
    };
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const double k = (lines[n] - lo[1]) / sy;
        const auto r0 = std::min(ny - 1, static_cast<std::size_t>(k));
        const std::size_t r1 = std::min(ny - 1, r0 + 1);
        lift_row(r0);
        lift_row(r1);
        const double f = k - static_cast<double>(r0);
        for (std::size_t i = 0; i < nx; ++i) {
            const std::size_t c = n % 2 == 0 ? i : nx - 1 - i;
            const double z = lifted[r0][c] * (1.0 - f) + lifted[r1][c] * f - hi[2];
            text += "G1 X";
            number(lo[0] + static_cast<double>(c) * sx);
            text += " Y";
            number(lines[n]);
            text += " Z";
            number(z);
            text += '\n';
        }
        if (text.size() > (1u << 20)) {
            total += text.size();
            text.clear();
        }
    }
    ::munmap(map, size);
    return total + text.size();
}

/// The relief models, each written once.
const std::string& relief_stl(int cells) {
    static const ScratchDir dir("ormavex_bench_finish_floor");
    static std::string paths[2];
    std::string& path = paths[cells == 980 ? 0 : 1];
    if (path.empty()) {
        path = dir.path("relief_" + std::to_string(cells) + ".stl");
        write_relief(cells, cells == 980 ? 300.0 : 433.0, path);
    }
    return path;
}

void BM_FinishFloor(benchmark::State& state) {
    const std::string& stl = relief_stl(static_cast<int>(state.range(0)));
    std::size_t text = 0;
    for (auto _ : state) text = floor_run(stl);
    state.counters["text_MB"] = static_cast<double>(text) / 1e6;
}
BENCHMARK(BM_FinishFloor)->Arg(980)->Arg(1414)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FinishCommand(benchmark::State& state) {
    const std::string& stl = relief_stl(static_cast<int>(state.range(0)));
    const ScratchDir out("ormavex_bench_finish_floor");
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        sink.str({});
        if (ormavex::run_root({"finish", stl, out.path("finish.nc"), "--tool-diameter", "3.175", "--stepover", "0.15"},
                     "ormavex") != 0)
            state.SkipWithError("finish failed");
    }
    std::cout.rdbuf(old);
}
BENCHMARK(BM_FinishCommand)->Arg(980)->Arg(1414)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--write-relief") {
        write_relief(std::stoi(argv[2]), std::stod(argv[3]), argv[4]);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--floor") {
        std::cout << floor_run(argv[2]) << " bytes of points\n";
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
