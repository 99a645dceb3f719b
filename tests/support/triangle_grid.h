/*
 * Sorts triangles into square XY cells so that a query looks at a few buckets instead of the whole
 * mesh. The constructor fixes the bounds, the cell counts and the buckets once, and queries then
 * only read them. A lookup walks the cells around a point and hands each triangle found there to a
 * callback once; the height query is such a lookup with zero reach, interpolating z on the
 * triangles that cover the point.
 */
#pragma once
// A triangle set with a bucket grid over XY: the triangles near a point and
// the highest point of the set above it, for checking programs and layers
// against a mesh.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "mesh_builders.h"

namespace ormavex::mesh_test {

class TriangleGrid {
public:
    // The set must hold at least one triangle, because the bounds start from its first corner.
    explicit TriangleGrid(std::vector<Triangle> tris) : tris_(std::move(tris)) {
        lo_ = hi_ = tris_.front()[0];
        for (const auto& t : tris_) {
            for (const auto& v : t) {
                lo_ = {std::min(lo_.x, v.x), std::min(lo_.y, v.y), std::min(lo_.z, v.z)};
                hi_ = {std::max(hi_.x, v.x), std::max(hi_.y, v.y), std::max(hi_.z, v.z)};
            }
        }
        // The extra cell takes in the far edge: a width of 2.5 gives 2 + 1 = 3 cells, and a set
        // with no width still gets one.
        nx_ = static_cast<int>((hi_.x - lo_.x) / CELL) + 1;
        ny_ = static_cast<int>((hi_.y - lo_.y) / CELL) + 1;
        buckets_.resize(static_cast<std::size_t>(nx_ * ny_));
        for (std::size_t k = 0; k < tris_.size(); ++k) {
            const auto& t = tris_[k];
            const double tx0 = std::min({t[0].x, t[1].x, t[2].x}), tx1 = std::max({t[0].x, t[1].x, t[2].x});
            const double ty0 = std::min({t[0].y, t[1].y, t[2].y}), ty1 = std::max({t[0].y, t[1].y, t[2].y});
            // A triangle goes into every cell its XY box overlaps, so one that spans several cells
            // is stored several times.
            for (int i = cell_x(tx0); i <= cell_x(tx1); ++i) {
                for (int j = cell_y(ty0); j <= cell_y(ty1); ++j) buckets_[static_cast<std::size_t>(j * nx_ + i)].push_back(k);
            }
        }
    }

    const Vec3& lo() const { return lo_; }
    const Vec3& hi() const { return hi_; }

    /// Visits every triangle whose XY box may come within `reach` of (x, y).
    template <typename F>
    void near(double x, double y, double reach, F&& visit) const {
        const int i0 = cell_x(x - reach), i1 = cell_x(x + reach), j0 = cell_y(y - reach), j1 = cell_y(y + reach);
        // Cell indices are clamped to the grid, so without this test a point far outside would be
        // handed the triangles of the border cells.
        if (x + reach < lo_.x || x - reach > hi_.x || y + reach < lo_.y || y - reach > hi_.y) return;
        // A new stamp makes all triangles count as unvisited without clearing seen_. The callback
        // must not query the same grid, since that would move the stamp on in the middle of this
        // walk.
        stamp_++;
        for (int i = i0; i <= i1; ++i) {
            for (int j = j0; j <= j1; ++j) {
                for (std::size_t k : buckets_[static_cast<std::size_t>(j * nx_ + i)]) {
                    if (seen_.size() <= k) seen_.resize(tris_.size(), 0);
                    if (seen_[k] == stamp_) continue;
                    seen_[k] = stamp_;
                    visit(tris_[k]);
                }
            }
        }
    }

    /// The highest point of the set above (x, y), or none outside it; faces
    /// seen edge-on from above are left out.
    std::optional<double> top(double x, double y) const {
        std::optional<double> best;
        near(x, y, 0.0, [&](const Triangle& t) {
            // Twice the signed XY area of the triangle, about 0 for a vertical face; the
            // barycentric weights below are divided by it.
            const double d = (t[1].y - t[2].y) * (t[0].x - t[2].x) + (t[2].x - t[1].x) * (t[0].y - t[2].y);
            if (std::abs(d) < 1e-12) return;
            const double l0 = ((t[1].y - t[2].y) * (x - t[2].x) + (t[2].x - t[1].x) * (y - t[2].y)) / d;
            const double l1 = ((t[2].y - t[0].y) * (x - t[2].x) + (t[0].x - t[2].x) * (y - t[2].y)) / d;
            const double l2 = 1.0 - l0 - l1;
            // Weights down to -1e-9 count as inside, so that rounding does not lose a point on an
            // edge shared by two triangles.
            const double eps = -1e-9;
            if (l0 < eps || l1 < eps || l2 < eps) return;
            const double z = l0 * t[0].z + l1 * t[1].z + l2 * t[2].z;
            if (!best || z > *best) best = z;
        });
        return best;
    }

private:
    static constexpr double CELL = 1.0;
    int cell_x(double x) const { return std::clamp(static_cast<int>(std::floor((x - lo_.x) / CELL)), 0, nx_ - 1); }
    int cell_y(double y) const { return std::clamp(static_cast<int>(std::floor((y - lo_.y) / CELL)), 0, ny_ - 1); }

    std::vector<Triangle> tris_;
    Vec3 lo_{}, hi_{};
    int nx_ = 1, ny_ = 1;
    std::vector<std::vector<std::size_t>> buckets_;
    mutable std::vector<unsigned> seen_;
    mutable unsigned stamp_ = 0;
};

}  // namespace ormavex::mesh_test
