#include "toolpaths/pocket/pocket_regions_internal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ormavex::pocket {

namespace {

/// Paths of fewer points are tested edge by edge.
constexpr std::size_t BANDED_PATH_MIN_POINTS = 64;
/// About this many edges per band of a long path.
constexpr std::size_t EDGES_PER_BAND = 4;
/// Most entries per point that a path's band index may hold.
constexpr std::size_t MAX_FILED_PER_POINT = 8;

/// One edge a -> b of a closed path against the point p, for the crossing
/// count of a ray from p towards +x: -1 when p lies on the edge, 1 when the
/// ray crosses it, 0 otherwise. An edge whose height range does not hold p's
/// height gives 0, so the edges of a path may be counted in any order.
int edge_crossing(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& p) {
    if (b.Y == p.Y && (b.X == p.X || (a.Y == p.Y && ((b.X > p.X) == (a.X < p.X))))) return -1;
    if ((a.Y < p.Y) == (b.Y < p.Y)) return 0;
    if (a.X >= p.X && b.X > p.X) return 1;
    if (a.X < p.X && b.X <= p.X) return 0;
    const double d = static_cast<double>(a.X - p.X) * static_cast<double>(b.Y - p.Y) -
                     static_cast<double>(b.X - p.X) * static_cast<double>(a.Y - p.Y);
    if (d == 0.0) return -1;
    return (d > 0.0) == (b.Y > a.Y) ? 1 : 0;
}

}  // namespace

PointLocator::PointLocator(const ClipperPaths& paths) : paths_(paths) {
    boxes_.reserve(paths.size());
    for (const ClipperPath& path : paths) {
        Box b{std::numeric_limits<ClipperLib::cInt>::max(), std::numeric_limits<ClipperLib::cInt>::max(),
              std::numeric_limits<ClipperLib::cInt>::min(), std::numeric_limits<ClipperLib::cInt>::min()};
        for (const auto& q : path) {
            b.min_x = std::min(b.min_x, q.X), b.max_x = std::max(b.max_x, q.X);
            b.min_y = std::min(b.min_y, q.Y), b.max_y = std::max(b.max_y, q.Y);
        }
        boxes_.push_back(b);
        if (path.empty()) continue;
        if (path.size() >= BANDED_PATH_MIN_POINTS) {
            if (bands_.size() < paths.size()) bands_.resize(paths.size());
            EdgeBands& e = bands_[boxes_.size() - 1];
            const std::size_t n = path.size();
            e.min_y = b.min_y;
            const auto band = [&](ClipperLib::cInt y) { return static_cast<std::size_t>((y - e.min_y) / e.height); };
            // Edges that span many bands are filed in each: with many long
            // edges the bands are made fewer, so the index stays a few times
            // the size of the path.
            for (std::size_t count = std::max<std::size_t>(1, n / EDGES_PER_BAND);; count /= 4) {
                e.height = (b.max_y - b.min_y) / static_cast<ClipperLib::cInt>(count) + 1;
                std::size_t filed = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const ClipperLib::cInt y0 = path[i].Y, y1 = path[(i + 1) % n].Y;
                    filed += band(std::max(y0, y1)) - band(std::min(y0, y1)) + 1;
                }
                if (filed <= MAX_FILED_PER_POINT * n || count < 4) break;
            }
            const std::size_t bands = band(b.max_y) + 1;
            e.starts.assign(bands + 1, 0);
            for (std::size_t i = 0; i < n; ++i) {
                const ClipperLib::cInt y0 = path[i].Y, y1 = path[(i + 1) % n].Y;
                for (std::size_t s = band(std::min(y0, y1)), last = band(std::max(y0, y1)); s <= last; ++s)
                    ++e.starts[s + 1];
            }
            for (std::size_t s = 0; s < bands; ++s) e.starts[s + 1] += e.starts[s];
            e.edges.resize(e.starts[bands]);
            std::vector<std::uint32_t> fill(e.starts.begin(), e.starts.end() - 1);
            for (std::size_t i = 0; i < n; ++i) {
                const ClipperLib::cInt y0 = path[i].Y, y1 = path[(i + 1) % n].Y;
                for (std::size_t s = band(std::min(y0, y1)), last = band(std::max(y0, y1)); s <= last; ++s)
                    e.edges[fill[s]++] = static_cast<std::uint32_t>(i);
            }
        }
        if (all_.min_x > all_.max_x) {
            all_ = b;
        } else {
            all_.min_x = std::min(all_.min_x, b.min_x), all_.max_x = std::max(all_.max_x, b.max_x);
            all_.min_y = std::min(all_.min_y, b.min_y), all_.max_y = std::max(all_.max_y, b.max_y);
        }
    }
    if (all_.min_x > all_.max_x) return;
    const std::size_t side =
        std::clamp<std::size_t>(static_cast<std::size_t>(2.0 * std::sqrt(static_cast<double>(paths.size()))), 1, 256);
    columns_ = rows_ = side;
    cell_width_ = std::max(1.0, (static_cast<double>(all_.max_x) - static_cast<double>(all_.min_x) + 1.0) / columns_);
    cell_height_ = std::max(1.0, (static_cast<double>(all_.max_y) - static_cast<double>(all_.min_y) + 1.0) / rows_);
    cells_.assign(columns_ * rows_, {});
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (paths[k].empty()) continue;
        const Box& b = boxes_[k];
        const std::size_t c0 = cell_of(b.min_x, all_.min_x, cell_width_), c1 = cell_of(b.max_x, all_.min_x, cell_width_);
        const std::size_t r0 = cell_of(b.min_y, all_.min_y, cell_height_), r1 = cell_of(b.max_y, all_.min_y, cell_height_);
        for (std::size_t r = r0; r <= r1; ++r)
            for (std::size_t c = c0; c <= c1; ++c) cells_[r * columns_ + c].push_back(static_cast<std::uint32_t>(k));
    }
}

std::size_t PointLocator::cell_of(ClipperLib::cInt v, ClipperLib::cInt origin, double size) const {
    const double cell = std::floor((static_cast<double>(v) - static_cast<double>(origin)) / size);
    return static_cast<std::size_t>(std::clamp(cell, 0.0, static_cast<double>(columns_ - 1)));
}

bool PointLocator::inside(const ClipperLib::IntPoint& p) const {
    if (cells_.empty() || p.X < all_.min_x || p.X > all_.max_x || p.Y < all_.min_y || p.Y > all_.max_y) return false;
    // Inside an odd number of paths and on none: the order of the tests does
    // not matter.
    bool in = false;
    const auto& cell = cells_[cell_of(p.Y, all_.min_y, cell_height_) * columns_ + cell_of(p.X, all_.min_x, cell_width_)];
    for (const std::uint32_t k : cell) {
        const Box& b = boxes_[k];
        if (p.X < b.min_x || p.X > b.max_x || p.Y < b.min_y || p.Y > b.max_y) continue;
        const int w = where(k, p);
        if (w == -1) return false;
        if (w == 1) in = !in;
    }
    return in;
}

int PointLocator::where(std::size_t k, const ClipperLib::IntPoint& p) const {
    const ClipperPath& path = paths_[k];
    if (k >= bands_.size() || bands_[k].starts.empty()) return ClipperLib::PointInPolygon(p, path);
    const EdgeBands& e = bands_[k];
    if (p.Y < e.min_y) return 0;
    const std::size_t s = static_cast<std::size_t>((p.Y - e.min_y) / e.height);
    if (s + 1 >= e.starts.size()) return 0;
    const std::size_t n = path.size();
    int in = 0;
    for (std::uint32_t i = e.starts[s]; i < e.starts[s + 1]; ++i) {
        const std::uint32_t a = e.edges[i];
        const int c = edge_crossing(path[a], path[a + 1 == n ? 0 : a + 1], p);
        if (c == -1) return -1;
        in ^= c;
    }
    return in;
}

}  // namespace ormavex::pocket
