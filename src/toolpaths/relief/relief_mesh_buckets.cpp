/*
 * Sorts a mesh's triangles into square XY cells in two stages. The constructor sizes the grid,
 * counts in parallel how many triangles each tile takes, turns the counts into write positions and
 * fills one shared list in parallel. A tile's share of that list becomes per-cell entries and
 * highest points when built_tile is first asked for it; the mesh is read again then, so it must
 * not change while the buckets are in use. Boxes and queries find their cells through the same
 * column and row, which hold positions beyond the grid at its edge cells.
 */
#include "toolpaths/relief/relief_mesh_buckets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/parallel.h"
#include "platform/unwritten_allocator.h"

namespace ormavex {

namespace {

constexpr float FLOAT_INF = std::numeric_limits<float>::infinity();

/// The float next to `f` (not a NaN) toward minus (plus) infinity, by its
/// bits: what std::nextafter gives, without the call.
float next_below(float f) {
    // Plus zero would take the bits + 1 branch below and come out as the smallest positive float,
    // a step the wrong way.
    if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // A float's magnitude grows with its bits, so a positive value steps down by one less and a
    // negative one by one more: 1.0f (0x3f800000) becomes 0x3f7fffff.
    bits = f > 0.0f ? bits - 1 : bits + 1;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
float next_above(float f) {
    // Minus zero would otherwise step to 0x7fffffff, which is a NaN.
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
    // The cast rounds to the nearest float, which may lie above v: 0.1 becomes 0.1000000015, so
    // the result steps down to 0.0999999940.
    return static_cast<double>(f) > v ? next_below(f) : f;
}
float up(double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? next_above(f) : f;
}

}  // namespace

MeshBuckets::Box MeshBuckets::box(std::uint32_t t) const {
    const auto& f = mesh_.faces()[t];
    const auto& vs = mesh_.vertices();
    const Vec3 &a = vs[f[0]], &b = vs[f[1]], &c = vs[f[2]];
    Box box{down(std::min({a.x, b.x, c.x})), down(std::min({a.y, b.y, c.y})), up(std::max({a.x, b.x, c.x})),
            up(std::max({a.y, b.y, c.y})), up(std::max({a.z, b.z, c.z})), 0, 0, 0, 0};
    // The cells come from the rounded corners, so they agree with the box a query compares.
    // Indices stay within the grid's roughly 1024 cells a side and fit 16 bits.
    box.i0 = static_cast<std::uint16_t>(column(box.x0));
    box.j0 = static_cast<std::uint16_t>(row(box.y0));
    box.i1 = static_cast<std::uint16_t>(column(box.x1));
    box.j1 = static_cast<std::uint16_t>(row(box.y1));
    return box;
}

MeshBuckets::MeshBuckets(const TriangleMesh& mesh, double cell) : mesh_(mesh) {
    // With no triangles listed, for_each_in_cells returns before it touches the null tiles_.
    if (mesh.empty()) return;
    const MeshBounds bounds = mesh.bounds();
    x0_ = bounds.min.x;
    y0_ = bounds.min.y;
    const double wx = bounds.max.x - x0_, wy = bounds.max.y - y0_;
    // A mesh 3000 mm wide with 1 mm cells asked for gets cells of 3000 / 1024, about 2.93 mm. The
    // last term keeps the divisions below from dividing by zero.
    cell_ = std::max({cell, wx / 1024.0, wy / 1024.0, 1e-6});
    // The extra cell holds the far edge itself: 10 mm in cells of 2 mm gives 6 columns, and x = 10
    // falls in column 5.
    nx_ = static_cast<int>(wx / cell_) + 1;
    ny_ = static_cast<int>(wy / cell_) + 1;
    tiles_x_ = (nx_ + TILE - 1) / TILE;
    tiles_y_ = (ny_ + TILE - 1) / TILE;
    const std::size_t tiles = static_cast<std::size_t>(tiles_x_) * static_cast<std::size_t>(tiles_y_);
    tiles_.reset(new Tile[tiles]);

    // The tiles each triangle's box reaches, and how many triangles of each
    // piece every tile lists; then each piece's triangles go to their tiles at
    // the piece's place in them, so every tile lists its triangles in index
    // order, whatever the number of threads.
    const std::size_t count = mesh.faces().size();
    constexpr std::size_t PIECE = 16384;
    const std::size_t pieces = (count + PIECE - 1) / PIECE;
    struct TileSpan {
        std::uint8_t ti0, tj0, ti1, tj1;  ///< at most 1024 / TILE tiles to a side
    };
    // A tile that lists a triangle whose box misses it only costs that tile's
    // making a look at the triangle: the spans come from the corners widened
    // by more than the boxes' rounding to floats and the cells' arithmetic,
    // which cannot miss a tile the box reaches.
    const double reach = std::max({std::fabs(bounds.min.x), std::fabs(bounds.max.x), std::fabs(bounds.min.y),
                                   std::fabs(bounds.max.y), cell_});
    // For a mesh reaching 500 mm from the origin this is 0.0005 mm, while floats of that size lie
    // about 0.00003 mm apart.
    const double margin = 1e-6 * reach;
    const double per_mm = 1.0 / cell_;
    const auto& vs = mesh.vertices();
    const auto& faces = mesh.faces();
    std::vector<TileSpan, UnwrittenAllocator<TileSpan>> spans(count);
    std::vector<std::uint32_t, UnwrittenAllocator<std::uint32_t>> at(pieces * tiles);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        // Held in locals: the byte-wide spans written in the loop could be
        // any object to the compiler, which would read members and captures
        // afresh after each.
        const double x0 = x0_, y0 = y0_, m = margin, scale = per_mm;
        const int nx = nx_, ny = ny_;
        const std::size_t across = static_cast<std::size_t>(tiles_x_);
        const Vec3* const vertex = vs.data();
        const TriangleMesh::Face* const face = faces.data();
        TileSpan* const span = spans.data();
        // Clamps while still in doubles, so that a far value never overflows the cast to int. With
        // 40 cells, 37.6 gives cell 37 and tile 2, and 55.0 gives cell 39.
        auto tile_of = [scale](double v, double origin, int cells) {
            const double c = (v - origin) * scale;
            const int i = c <= 0.0 ? 0 : (c >= cells - 1 ? cells - 1 : static_cast<int>(c));
            return static_cast<std::uint8_t>(i / TILE);
        };
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::uint32_t* const counts = &at[piece * tiles];
            std::fill(counts, counts + tiles, 0u);
            const std::size_t end = std::min(count, (piece + 1) * PIECE);
            for (std::size_t t = piece * PIECE; t < end; ++t) {
                const auto& f = face[t];
                const Vec3 &a = vertex[f[0]], &b = vertex[f[1]], &c = vertex[f[2]];
                const TileSpan s{tile_of(std::min({a.x, b.x, c.x}) - m, x0, nx),
                                 tile_of(std::min({a.y, b.y, c.y}) - m, y0, ny),
                                 tile_of(std::max({a.x, b.x, c.x}) + m, x0, nx),
                                 tile_of(std::max({a.y, b.y, c.y}) + m, y0, ny)};
                span[t] = s;
                for (std::size_t tj = s.tj0; tj <= s.tj1; ++tj)
                    for (std::size_t ti = s.ti0; ti <= s.ti1; ++ti) ++counts[tj * across + ti];
            }
        }
    });
    tile_start_.assign(tiles + 1, 0);
    {
        std::size_t next = 0;
        for (std::size_t k = 0; k < tiles; ++k) {
            tile_start_[k] = static_cast<std::uint32_t>(next);
            for (std::size_t piece = 0; piece < pieces; ++piece) {
                const std::uint32_t n = at[piece * tiles + k];
                // The count gives way to the place where this piece starts writing in tile k. If
                // two pieces put 3 and 2 triangles in tile 0, they start at 0 and 3, and tile 1
                // starts at 5.
                at[piece * tiles + k] = static_cast<std::uint32_t>(next);
                next += n;
            }
        }
        // The sum is kept in 64 bits so that an overflow shows here, before any wrapped 32-bit
        // position is used.
        if (next > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("mesh buckets too large");
        tile_start_[tiles] = static_cast<std::uint32_t>(next);
    }
    tile_triangles_.resize(tile_start_[tiles]);
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        const std::size_t across = static_cast<std::size_t>(tiles_x_);
        const TileSpan* const span = spans.data();
        std::uint32_t* const listed = tile_triangles_.data();
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            // Each piece advances only its own positions, so threads write to separate ranges
            // without a lock. This holds only while the spans are the very ones that were counted.
            std::uint32_t* const next = &at[piece * tiles];
            const std::size_t end = std::min(count, (piece + 1) * PIECE);
            for (std::size_t t = piece * PIECE; t < end; ++t) {
                const TileSpan s = span[t];
                for (std::size_t tj = s.tj0; tj <= s.tj1; ++tj)
                    for (std::size_t ti = s.ti0; ti <= s.ti1; ++ti)
                        listed[next[tj * across + ti]++] = static_cast<std::uint32_t>(t);
            }
        }
    });
}

MeshBuckets::~MeshBuckets() = default;

const MeshBuckets::Tile& MeshBuckets::built_tile(int ti, int tj) const {
    Tile& tile = tiles_[static_cast<std::size_t>(tj) * static_cast<std::size_t>(tiles_x_) + ti];
    // Threads that meet the same unbuilt tile wait until one of them has filled it. If the build
    // throws, the flag stays unset and the next query tries again.
    std::call_once(tile.built, [&] { build_tile(tile, ti, tj); });
    return tile;
}

void MeshBuckets::build_tile(Tile& tile, int ti, int tj) const {
    // Every cell lists the tile's triangles that reach it, in their order.
    const int ci0 = ti * TILE, cj0 = tj * TILE;
    const int columns = std::min(nx_, ci0 + TILE) - ci0, rows = std::min(ny_, cj0 + TILE) - cj0;
    const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    const std::size_t k = static_cast<std::size_t>(tj) * static_cast<std::size_t>(tiles_x_) + ti;
    const std::uint32_t* const first = tile_triangles_.data() + tile_start_[k];
    const std::uint32_t* const last = tile_triangles_.data() + tile_start_[k + 1];
    std::vector<Box> boxes;
    boxes.reserve(static_cast<std::size_t>(last - first));
    for (const std::uint32_t* t = first; t != last; ++t) boxes.push_back(box(*t));
    auto for_each_cell = [&](const Box& b, auto&& visit) {
        // Cells are clipped to this tile and counted from its corner. A triangle listed only
        // because of the widened span ends with i0 above i1, or j0 above j1, and visits nothing.
        const int i0 = std::max<int>(b.i0, ci0) - ci0, i1 = std::min<int>(b.i1, ci0 + columns - 1) - ci0;
        const int j0 = std::max<int>(b.j0, cj0) - cj0, j1 = std::min<int>(b.j1, cj0 + rows - 1) - cj0;
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) visit(static_cast<std::size_t>(j) * static_cast<std::size_t>(columns) + i);
    };
    std::vector<std::uint32_t> start(cells + 1, 0);
    for (const Box& b : boxes) for_each_cell(b, [&](std::size_t c) { ++start[c + 1]; });
    // Counts were stored one place up, so the running sum gives each cell's start: counts 2, 0, 3
    // become 0, 2, 2, 5.
    for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    std::vector<Entry> entries(start[cells]);
    // Tops are taken from z values rounded up, so passing over a cell by its top cannot lose a
    // triangle that reaches higher.
    std::vector<float> top(cells, -FLOAT_INF);
    // A moving copy of the starts; start itself must stay intact for the queries.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t n = 0; n < boxes.size(); ++n) {
        const Box& b = boxes[n];
        for_each_cell(b, [&](std::size_t c) {
            entries[fill[c]++] = {b, first[n]};
            top[c] = std::max(top[c], b.z1);
        });
    }
    tile.columns = columns;
    tile.start = std::move(start);
    tile.entries = std::move(entries);
    tile.top = std::move(top);
}

int MeshBuckets::column(double x) const {
    // The limits are compared before the cast, so far positions cannot overflow an int. A query
    // beyond the grid looks at edge cells, and the box test then drops triangles it does not meet.
    const double i = std::floor((x - x0_) / cell_);
    return i <= 0.0 ? 0 : (i >= nx_ - 1 ? nx_ - 1 : static_cast<int>(i));
}

int MeshBuckets::row(double y) const {
    const double j = std::floor((y - y0_) / cell_);
    return j <= 0.0 ? 0 : (j >= ny_ - 1 ? ny_ - 1 : static_cast<int>(j));
}

}  // namespace ormavex
