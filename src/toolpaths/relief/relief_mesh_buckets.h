#pragma once
// The triangles of a mesh sorted into square XY cells by their boxes, so that a
// cutter of limited reach meets only the triangles near it. Every cell also
// knows the highest point of its triangles, so a query can pass over cells
// that lie wholly below what it looks for. Queries only read what they see:
// any number of threads may run them at once.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/mesh/mesh.h"
#include "platform/unwritten_allocator.h"

namespace ormavex {

/// The mesh's triangles bucketed on a square XY grid.
///
/// The cells are grouped in square tiles. The constructor only sorts the
/// triangles into the tiles their boxes reach; a tile's cells (the triangles
/// and highest point of each) are made by the first query that reaches the
/// tile, as most work asks about a few places of a large mesh.
class MeshBuckets {
public:
    /// Buckets of `cell` mm (raised so that no side holds more than 1024 cells)
    /// over `mesh`, which is kept by reference and must outlive the buckets.
    MeshBuckets(const TriangleMesh& mesh, double cell);
    ~MeshBuckets();
    MeshBuckets(const MeshBuckets&) = delete;
    MeshBuckets& operator=(const MeshBuckets&) = delete;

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

    /// Calls `visit(triangle index)`, or `visit(triangle index, box)`, once for
    /// every triangle whose XY box meets the box (x0, y0)..(x1, y1), passing
    /// over the cells for which `wanted(cell x0, y0, x1, y1, highest z)` is
    /// false. Within a cell the triangles come in index order.
    template <typename W, typename F>
    void for_each_in_cells(double x0, double y0, double x1, double y1, W&& wanted, F&& visit) const {
        if (tile_triangles_.empty()) return;
        const int i0 = column(x0), i1 = column(x1), j0 = row(y0), j1 = row(y1);
        const std::size_t width = static_cast<std::size_t>(i1 - i0 + 1);
        // The cells looked into, with their triangles; a triangle spread over
        // several of them is met in the first one (row by row) that is.
        thread_local std::vector<CellView> cells;
        cells.assign(width * static_cast<std::size_t>(j1 - j0 + 1), CellView{});
        for (int tj = j0 / TILE; tj <= j1 / TILE; ++tj) {
            for (int ti = i0 / TILE; ti <= i1 / TILE; ++ti) {
                const Tile& tile = built_tile(ti, tj);
                const int ci0 = std::max(i0, ti * TILE), ci1 = std::min(i1, ti * TILE + TILE - 1);
                const int cj0 = std::max(j0, tj * TILE), cj1 = std::min(j1, tj * TILE + TILE - 1);
                for (int j = cj0; j <= cj1; ++j) {
                    for (int i = ci0; i <= ci1; ++i) {
                        const std::size_t k = tile.cell(i - ti * TILE, j - tj * TILE);
                        if (tile.start[k] == tile.start[k + 1]) continue;
                        const double cx = x0_ + i * cell_, cy = y0_ + j * cell_;
                        if (!wanted(cx, cy, cx + cell_, cy + cell_, tile.top[k])) continue;
                        cells[static_cast<std::size_t>(j - j0) * width + static_cast<std::size_t>(i - i0)] = {
                            tile.entries.data() + tile.start[k], tile.entries.data() + tile.start[k + 1]};
                    }
                }
            }
        }
        auto is_open = [&](int i, int j) {
            return cells[static_cast<std::size_t>(j - j0) * width + static_cast<std::size_t>(i - i0)].begin != nullptr;
        };
        for (int j = j0; j <= j1; ++j) {
            for (int i = i0; i <= i1; ++i) {
                const CellView& view = cells[static_cast<std::size_t>(j - j0) * width + static_cast<std::size_t>(i - i0)];
                for (const Entry* e = view.begin; e != view.end; ++e) {
                    const Box& b = e->box;
                    if (b.x1 < x0 || b.x0 > x1 || b.y1 < y0 || b.y0 > y1) continue;
                    // Most triangles are met first in the first cell they cover.
                    const bool first = std::max<int>(b.i0, i0) == i && std::max<int>(b.j0, j0) == j;
                    if (!first && !first_open_cell(b, i0, j0, i1, i, j, is_open)) continue;
                    if constexpr (std::is_invocable_v<F&, std::uint32_t, const Box&>) {
                        visit(e->triangle, b);
                    } else {
                        visit(e->triangle);
                    }
                }
            }
        }
    }

    /// The triangle's box and its corners.
    Box box(std::uint32_t t) const;
    std::array<Vec3, 3> triangle(std::uint32_t t) const {
        const auto& f = mesh_.faces()[t];
        const auto& vs = mesh_.vertices();
        return {vs[f[0]], vs[f[1]], vs[f[2]]};
    }

private:
    /// Cells to a side of a tile.
    static constexpr int TILE = 16;

    /// A triangle listed in a cell, with its box.
    struct Entry {
        Box box;
        std::uint32_t triangle;
    };
    /// The triangles of one cell a query looks into; none for a cell passed over.
    struct CellView {
        const Entry* begin = nullptr;
        const Entry* end = nullptr;
    };
    /// The cells of one tile, row by row, once built.
    struct Tile {
        std::once_flag built;
        int columns = 0;  ///< cells across (fewer than TILE at the grid's far side)
        std::vector<std::uint32_t> start;  ///< cell k holds entries[start[k] .. start[k + 1])
        std::vector<Entry> entries;
        std::vector<float> top;  ///< highest z of each cell's triangles
        std::size_t cell(int i, int j) const { return static_cast<std::size_t>(j) * static_cast<std::size_t>(columns) + i; }
    };

    int column(double x) const;
    int row(double y) const;
    /// The tile (ti, tj), its cells made first when no query made them yet.
    const Tile& built_tile(int ti, int tj) const;
    void build_tile(Tile& tile, int ti, int tj) const;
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
    int tiles_x_ = 1, tiles_y_ = 1;
    std::vector<std::uint32_t> tile_start_;  ///< tile k lists tile_triangles_[tile_start_[k] .. tile_start_[k + 1])
    /// In index order within each tile; first written by the threads that fill it.
    std::vector<std::uint32_t, UnwrittenAllocator<std::uint32_t>> tile_triangles_;
    std::unique_ptr<Tile[]> tiles_;
};

}  // namespace ormavex
