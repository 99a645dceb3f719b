#include "toolpaths/relief/relief_mesh_buckets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ormavex {

namespace {

constexpr float FLOAT_INF = std::numeric_limits<float>::infinity();

/// The nearest float at or below (above) v.
float down(double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? std::nextafter(f, -FLOAT_INF) : f;
}
float up(double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, FLOAT_INF) : f;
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
    boxes_.reserve(faces.size());
    for (const auto& f : faces) {
        const Vec3 &a = vs[f[0]], &b = vs[f[1]], &c = vs[f[2]];
        Box box{down(std::min({a.x, b.x, c.x})), down(std::min({a.y, b.y, c.y})), up(std::max({a.x, b.x, c.x})),
                up(std::max({a.y, b.y, c.y})), up(std::max({a.z, b.z, c.z})), 0, 0, 0, 0};
        box.i0 = static_cast<std::uint16_t>(column(box.x0));
        box.j0 = static_cast<std::uint16_t>(row(box.y0));
        box.i1 = static_cast<std::uint16_t>(column(box.x1));
        box.j1 = static_cast<std::uint16_t>(row(box.y1));
        boxes_.push_back(box);
    }
    const std::size_t cells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    start_.assign(cells + 1, 0);
    top_.assign(cells, -FLOAT_INF);
    for (const Box& b : boxes_) {
        for (int j = b.j0; j <= b.j1; ++j)
            for (int i = b.i0; i <= b.i1; ++i) ++start_[index(i, j) + 1];
    }
    for (std::size_t k = 0; k < cells; ++k) start_[k + 1] += start_[k];
    items_.resize(start_[cells]);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t t = 0; t < boxes_.size(); ++t) {
        const Box& b = boxes_[t];
        for (int j = b.j0; j <= b.j1; ++j) {
            for (int i = b.i0; i <= b.i1; ++i) {
                const std::size_t k = index(i, j);
                items_[fill[k]++] = static_cast<std::uint32_t>(t);
                top_[k] = std::max(top_[k], b.z1);
            }
        }
    }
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
