#include "toolpaths/carving/v_carving.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace ormavex {

namespace {

/// True when two skeleton points lie on the same or touching raster pixels
/// (including diagonally); the tolerance absorbs the rounding of the pixel
/// positions.
bool neighbouring_pixels(const MedialPoint& a, const MedialPoint& b, double resolution) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy <= 2.0 * resolution * resolution * (1.0 + 1e-6);
}

/// Greedy nearest-neighbour order by scanning every remaining point at each step
/// (the earliest of equally near points wins).
std::vector<MedialPoint> nearest_neighbour_order_by_scan(const std::vector<MedialPoint>& points) {
    std::vector<MedialPoint> optimized;
    optimized.reserve(points.size());
    optimized.push_back(points.front());
    std::vector<MedialPoint> remaining(points.begin() + 1, points.end());
    while (!remaining.empty()) {
        const MedialPoint& current = optimized.back();
        std::size_t best = 0;
        double best_d2 = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            const double dx = remaining[i].x - current.x;
            const double dy = remaining[i].y - current.y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < best_d2) {
                best_d2 = d2;
                best = i;
            }
        }
        optimized.push_back(remaining[best]);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
    }
    return optimized;
}

/// The same order as the scan (same squared distances, earliest input index on
/// ties), found through a uniform grid of the remaining points: rings of cells
/// around the current point are searched outward until no farther ring can hold
/// a point as near as the best one found. Finite coordinates only.
std::vector<MedialPoint> nearest_neighbour_order_on_grid(const std::vector<MedialPoint>& points) {
    const std::size_t n = points.size();
    double minx = points[0].x, maxx = minx, miny = points[0].y, maxy = miny;
    for (const MedialPoint& p : points) {
        minx = std::min(minx, p.x);
        maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y);
        maxy = std::max(maxy, p.y);
    }
    const double w = maxx - minx, h = maxy - miny;
    // About two points per cell whether the points spread over the box or lie
    // along a line; at most 4096 cells each way.
    const double count = static_cast<double>(n);
    double cell = std::max(std::sqrt(w * h * 2.0 / count), std::max(w, h) * 2.0 / count);
    cell = std::max({cell, w / 4096.0, h / 4096.0});
    if (!(cell > 0) || !std::isfinite(cell)) cell = 1.0;
    const auto cols = static_cast<long>(std::min(4096.0, std::floor(w / cell) + 1));
    const auto rows = static_cast<long>(std::min(4096.0, std::floor(h / cell) + 1));
    auto cell_of = [&](double v, double lo, long count) {
        // Clamped before the conversion: across a box wider than the largest
        // double the offset is infinite, which no integer holds.
        const double c = std::floor((v - lo) / cell);
        if (!(c > 0.0)) return 0L;
        return c >= static_cast<double>(count - 1) ? count - 1 : static_cast<long>(c);
    };
    std::vector<std::vector<std::uint32_t>> cells(static_cast<std::size_t>(cols * rows));
    for (std::size_t i = 1; i < n; ++i) {  // ascending, so each cell stays sorted
        cells[static_cast<std::size_t>(cell_of(points[i].y, miny, rows) * cols + cell_of(points[i].x, minx, cols))]
            .push_back(static_cast<std::uint32_t>(i));
    }

    std::vector<MedialPoint> optimized;
    optimized.reserve(n);
    optimized.push_back(points.front());
    std::size_t current = 0;
    for (std::size_t step = 1; step < n; ++step) {
        const MedialPoint& c = points[current];
        const long cx = cell_of(c.x, minx, cols), cy = cell_of(c.y, miny, rows);
        double best_d2 = std::numeric_limits<double>::infinity();
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        auto visit = [&](long x, long y) {
            if (x < 0 || y < 0 || x >= cols || y >= rows) return;
            for (std::uint32_t i : cells[static_cast<std::size_t>(y * cols + x)]) {
                const double dx = points[i].x - c.x;
                const double dy = points[i].y - c.y;
                const double d2 = dx * dx + dy * dy;
                if (d2 < best_d2 || (d2 == best_d2 && i < best)) {
                    best_d2 = d2;
                    best = i;
                }
            }
        };
        const long last_ring = std::max({cx, cols - 1 - cx, cy, rows - 1 - cy});
        for (long r = 0; r <= last_ring; ++r) {
            // Every point of ring r lies at least (r - 1) cells away; stop once that
            // is farther than the best (kept slightly short for rounding).
            const double reach = static_cast<double>(r - 1) * cell * (1.0 - 1e-9);
            if (r > 1 && reach * reach > best_d2) break;
            if (r == 0) {
                visit(cx, cy);
                continue;
            }
            // The ring's cells inside the grid only.
            const long x0 = std::max(cx - r, 0L), x1 = std::min(cx + r, cols - 1);
            const long y0 = std::max(cy - r + 1, 0L), y1 = std::min(cy + r - 1, rows - 1);
            for (long x = x0; x <= x1; ++x) {
                visit(x, cy - r);
                visit(x, cy + r);
            }
            for (long y = y0; y <= y1; ++y) {
                visit(cx - r, y);
                visit(cx + r, y);
            }
        }
        auto& home = cells[static_cast<std::size_t>(cell_of(points[best].y, miny, rows) * cols +
                                                    cell_of(points[best].x, minx, cols))];
        home.erase(std::find(home.begin(), home.end(), best));
        optimized.push_back(points[best]);
        current = best;
    }
    return optimized;
}

}  // namespace

VCarvingToolpath::VCarvingToolpath(Geometry geometry_, VBit v_bit_, double max_depth_,
                                   std::shared_ptr<GCodeSettings> settings_)
    : BaseToolpath(std::move(geometry_), std::move(settings_)), v_bit(std::move(v_bit_)), max_depth(max_depth_) {}

PathPoints VCarvingToolpath::generate_path() {
    const std::vector<MedialPoint> skeleton = compute_medial_axis_distance_transform(geometry, RESOLUTION);
    if (skeleton.empty()) return {};
    const std::vector<MedialPoint> ordered = _optimize_path_order(skeleton);
    PathPoints path;
    path.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const MedialPoint& p = ordered[i];
        double depth = v_bit.calculate_depth(p.distance);
        depth = std::min(depth, max_depth);
        if (i > 0 && !neighbouring_pixels(ordered[i - 1], p, RESOLUTION)) path.push_back(PATH_SEPARATOR);
        path.emplace_back(p.x, p.y, -depth);
    }
    return path;
}

std::vector<MedialPoint> VCarvingToolpath::_optimize_path_order(const std::vector<MedialPoint>& points) {
    if (points.size() < 2) return points;
    for (const MedialPoint& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return nearest_neighbour_order_by_scan(points);
    }
    return nearest_neighbour_order_on_grid(points);
}

}  // namespace ormavex
