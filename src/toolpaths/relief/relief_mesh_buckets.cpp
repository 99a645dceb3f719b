#include "toolpaths/relief/relief_mesh_buckets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/parallel.h"

namespace ormavex {

namespace {

constexpr float FLOAT_INF = std::numeric_limits<float>::infinity();

/// The float next to `f` (not a NaN) toward minus (plus) infinity, by its
/// bits: what std::nextafter gives, without the call.
float next_below(float f) {
    if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = f > 0.0f ? bits - 1 : bits + 1;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
float next_above(float f) {
    if (f == 0.0f) return std::numeric_limits<float>::denorm_min();
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = f > 0.0f ? bits + 1 : bits - 1;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

/// The nearest float at or below (above) v.
float down(double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? next_below(f) : f;
}
float up(double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? next_above(f) : f;
}

}  // namespace

MeshBuckets::MeshBuckets(const TriangleMesh& mesh, double cell) : mesh_(mesh) {
    if (mesh.empty()) return;
    const MeshBounds bounds = mesh.bounds();
    x0_ = bounds.min.x;
    y0_ = bounds.min.y;
    const double wx = bounds.max.x - x0_, wy = bounds.max.y - y0_;
    cell_ = std::max({cell, wx / 1024.0, wy / 1024.0, 1e-6});
    nx_ = static_cast<int>(wx / cell_) + 1;
    ny_ = static_cast<int>(wy / cell_) + 1;
    const auto& vs = mesh.vertices();
    const auto& faces = mesh.faces();
    boxes_.resize(faces.size());
    parallel_pieces(faces.size(), 4096, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            const auto& f = faces[t];
            const Vec3 &a = vs[f[0]], &b = vs[f[1]], &c = vs[f[2]];
            Box box{down(std::min({a.x, b.x, c.x})), down(std::min({a.y, b.y, c.y})), up(std::max({a.x, b.x, c.x})),
                    up(std::max({a.y, b.y, c.y})), up(std::max({a.z, b.z, c.z})), 0, 0, 0, 0};
            box.i0 = static_cast<std::uint16_t>(column(box.x0));
            box.j0 = static_cast<std::uint16_t>(row(box.y0));
            box.i1 = static_cast<std::uint16_t>(column(box.x1));
            box.j1 = static_cast<std::uint16_t>(row(box.y1));
            boxes_[t] = box;
        }
    });
    const std::size_t cells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    start_.assign(cells + 1, 0);
    top_.assign(cells, -FLOAT_INF);
    // Bands of cell rows go to the cores, each band walking the triangles that
    // reach it in order and touching only its own cells: every cell lists its
    // triangles in index order, whatever the number of threads.
    constexpr int BAND_ROWS = 8;
    const std::size_t bands = static_cast<std::size_t>((ny_ + BAND_ROWS - 1) / BAND_ROWS);
    std::vector<std::size_t> band_start(bands + 1, 0);
    for (const Box& b : boxes_)
        for (std::size_t band = b.j0 / BAND_ROWS; band <= b.j1 / BAND_ROWS; ++band) ++band_start[band + 1];
    for (std::size_t band = 0; band < bands; ++band) band_start[band + 1] += band_start[band];
    std::vector<std::uint32_t> band_triangles(band_start[bands]);
    {
        std::vector<std::size_t> next(band_start.begin(), band_start.end() - 1);
        for (std::size_t t = 0; t < boxes_.size(); ++t)
            for (std::size_t band = boxes_[t].j0 / BAND_ROWS; band <= boxes_[t].j1 / BAND_ROWS; ++band)
                band_triangles[next[band]++] = static_cast<std::uint32_t>(t);
    }
    auto for_each_in_band = [&](std::size_t band, auto&& visit) {
        const int low = static_cast<int>(band) * BAND_ROWS, high = std::min(ny_, low + BAND_ROWS) - 1;
        for (std::size_t n = band_start[band]; n < band_start[band + 1]; ++n) {
            const std::size_t t = band_triangles[n];
            const Box& b = boxes_[t];
            for (int j = std::max<int>(b.j0, low); j <= std::min<int>(b.j1, high); ++j)
                for (int i = b.i0; i <= b.i1; ++i) visit(t, index(i, j));
        }
    };
    parallel_pieces(bands, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; ++band)
            for_each_in_band(band, [&](std::size_t, std::size_t k) { ++start_[k + 1]; });
    });
    for (std::size_t k = 0; k < cells; ++k) start_[k + 1] += start_[k];
    items_.resize(start_[cells]);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    parallel_pieces(bands, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; ++band) {
            for_each_in_band(band, [&](std::size_t t, std::size_t k) {
                items_[fill[k]++] = static_cast<std::uint32_t>(t);
                top_[k] = std::max(top_[k], boxes_[t].z1);
            });
        }
    });
}

int MeshBuckets::column(double x) const {
    const double i = std::floor((x - x0_) / cell_);
    return i <= 0.0 ? 0 : (i >= nx_ - 1 ? nx_ - 1 : static_cast<int>(i));
}

int MeshBuckets::row(double y) const {
    const double j = std::floor((y - y0_) / cell_);
    return j <= 0.0 ? 0 : (j >= ny_ - 1 ? ny_ - 1 : static_cast<int>(j));
}

}  // namespace ormavex
