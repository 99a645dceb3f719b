#pragma once
// The triangles of a mesh sorted into square XY cells by their boxes, so that a
// cutter of limited reach meets only the triangles near it. Every cell also
// knows the highest point of its triangles, so a query can pass over cells
// that lie wholly below what it looks for. Queries only read: any number of
// threads may run them at once.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/mesh/mesh.h"
#include "platform/unwritten_allocator.h"

namespace ormavex {

/// The mesh's triangles bucketed on a square XY grid.
class MeshBuckets {
public:
    /// Buckets of `cell` mm (raised so that no side holds more than 1024 cells)
    /// over `mesh`, which is kept by reference and must outlive the buckets.
    MeshBuckets(const TriangleMesh& mesh, double cell);

    /// A triangle's box in floats rounded outward, and the cells of its corners.
    struct Box {
        float x0, y0, x1, y1, z1;
        std::uint16_t i0, j0, i1, j1;
    };

    /// Calls `visit(triangle)` (the three corners) once for every triangle
    /// whose XY box meets the box (x0, y0)..(x1, y1).
    template <typename F>
    void for_each_near(double x0, double y0, double x1, double y1, F&& visit) const {
        for_each_in_cells(
            x0, y0, x1, y1, [](double, double, double, double, float) { return true; },
            [&](std::uint32_t t) { visit(triangle(t)); });
    }

    /// Calls `visit(triangle index)` once for every triangle whose XY box meets
    /// the box (x0, y0)..(x1, y1), passing over the cells for which
    /// `wanted(cell x0, y0, x1, y1, highest z)` is false.
    template <typename W, typename F>
    void for_each_in_cells(double x0, double y0, double x1, double y1, W&& wanted, F&& visit) const {
        if (items_.empty()) return;
        const int i0 = column(x0), i1 = column(x1), j0 = row(y0), j1 = row(y1);
        const std::size_t width = static_cast<std::size_t>(i1 - i0 + 1);
        // The cells looked into; a triangle spread over several of them is met
        // in the first one (row by row) that is.
        thread_local std::vector<char> open;
        open.assign(width * static_cast<std::size_t>(j1 - j0 + 1), 0);
        for (int j = j0; j <= j1; ++j) {
            for (int i = i0; i <= i1; ++i) {
                const std::size_t cell = index(i, j);
                const double cx = x0_ + i * cell_, cy = y0_ + j * cell_;
                open[static_cast<std::size_t>(j - j0) * width + static_cast<std::size_t>(i - i0)] =
                    start_[cell] != start_[cell + 1] && wanted(cx, cy, cx + cell_, cy + cell_, top_[cell]);
            }
        }
        auto is_open = [&](int i, int j) {
            return open[static_cast<std::size_t>(j - j0) * width + static_cast<std::size_t>(i - i0)] != 0;
        };
        for (int j = j0; j <= j1; ++j) {
            for (int i = i0; i <= i1; ++i) {
                if (!is_open(i, j)) continue;
                const std::size_t cell = index(i, j);
                for (std::uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) {
                    const std::uint32_t t = items_[k];
                    const Box& b = boxes_[t];
                    if (b.x1 < x0 || b.x0 > x1 || b.y1 < y0 || b.y0 > y1) continue;
                    // Most triangles are met first in the first cell they cover.
                    const bool first = std::max<int>(b.i0, i0) == i && std::max<int>(b.j0, j0) == j;
                    if (!first && !first_open_cell(b, i0, j0, i1, i, j, is_open)) continue;
                    visit(t);
                }
            }
        }
    }

    /// The triangle's box and its corners.
    const Box& box(std::uint32_t t) const { return boxes_[t]; }
    std::array<Vec3, 3> triangle(std::uint32_t t) const {
        const auto& f = mesh_.faces()[t];
        const auto& vs = mesh_.vertices();
        return {vs[f[0]], vs[f[1]], vs[f[2]]};
    }

private:
    int column(double x) const;
    int row(double y) const;
    std::size_t index(int i, int j) const { return static_cast<std::size_t>(j) * static_cast<std::size_t>(nx_) + i; }
    /// Whether (i, j) is the first open cell, row by row, of those the box
    /// covers within columns i0..i1 and rows from j0; (i, j) is one of them.
    template <typename Open>
    bool first_open_cell(const Box& b, int i0, int j0, int i1, int i, int j, Open&& is_open) const {
        // The cell (i, j) lies in the box's columns, so the walk stops there.
        const int from_i = std::max<int>(b.i0, i0), to_i = std::min<int>(b.i1, i1);
        for (int jj = std::max<int>(b.j0, j0); jj <= j; ++jj) {
            for (int ii = from_i; ii <= to_i; ++ii) {
                if (jj == j && ii == i) return true;
                if (is_open(ii, jj)) return false;
            }
        }
        return true;
    }

    const TriangleMesh& mesh_;
    double x0_ = 0.0, y0_ = 0.0, cell_ = 1.0;
    int nx_ = 1, ny_ = 1;
    std::vector<Box, UnwrittenAllocator<Box>> boxes_;  ///< every one written by the constructor
    std::vector<std::uint32_t> start_;  ///< compressed rows: cell k holds items_[start_[k] .. start_[k + 1])
    std::vector<std::uint32_t> items_;
    std::vector<float> top_;  ///< highest z of each cell's triangles
};

}  // namespace ormavex
