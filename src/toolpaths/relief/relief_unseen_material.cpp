// The grid nodes near material that the tool-lifted height grid does not show:
// a wall or a fin thinner than one grid step that no node fell on, or the end
// of one. Such material is found on the mesh's own edges, every point of which
// a grid that saw it lifts the ball over.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "platform/unwritten_allocator.h"
#include "platform/parallel.h"
#include "toolpaths/relief/relief_finishing_internal.h"

namespace ormavex {

namespace {

/// A point of an edge is seen when a node next to it holds the ball this
/// little lower than resting on the point would.
constexpr double SEEN_TOLERANCE = 0.005;

}  // namespace

MaskGrid nodes_near_unseen_material(const TriangleMesh& mesh, const HeightGrid& lifted, const GridPlacement& at,
                                    double radius) {
    const std::size_t rows = lifted.rows(), cols = lifted.cols();
    MaskGrid near(rows, cols, 0);
    if (mesh.empty() || rows == 0 || cols == 0 || !(radius > 0.0)) return near;
    const double col_step = std::hypot(at.col_x, at.col_y), row_step = std::hypot(at.row_x, at.row_y);
    if (!(col_step > 0.0) || !(row_step > 0.0)) return near;
    const double col2 = col_step * col_step, row2 = row_step * row_step;
    const double spacing = std::min(col_step, row_step);
    // A ball that touches material between two points of an edge touches it
    // within half a spacing of one of them, and a scan line between grid
    // lines lies within a cell of its nodes.
    const double mark = radius + spacing + std::hypot(col_step, row_step);
    const double r2 = radius * radius;
    // The root of a normal square is the radius itself.
    const bool rise_never_negative = std::isnormal(r2);

    // The grid position of a point and back.
    auto grid_of = [&](double x, double y, double& row, double& col) {
        const double dx = x - at.x0, dy = y - at.y0;
        col = (dx * at.col_x + dy * at.col_y) / col2;
        row = (dx * at.row_x + dy * at.row_y) / row2;
    };
    auto xy_of = [&](std::size_t row, std::size_t col, double& x, double& y) {
        x = at.x0 + static_cast<double>(col) * at.col_x + static_cast<double>(row) * at.row_x;
        y = at.y0 + static_cast<double>(col) * at.col_y + static_cast<double>(row) * at.row_y;
    };
    // The highest of the four nodes of each grid cell (row i .. i + 1, column
    // j .. j + 1), at (i, j). Where a cell's diagonal is well within the ball's
    // radius, every node of the cell a point lies in reaches it, so the
    // highest one at the point's height or above holds the ball over it
    // (the rise is never below 0) and that one look settles the point.
    const bool level_cells = rise_never_negative && rows >= 2 && cols >= 2 && col2 + row2 < 0.5 * r2;
    std::vector<float, UnwrittenAllocator<float>> highest_corner;
    if (level_cells) {
        highest_corner.resize((rows - 1) * cols);
        parallel_pieces(rows - 1, 16, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                const float* low = &lifted(i, 0);
                const float* high = &lifted(i + 1, 0);
                float* out = &highest_corner[i * cols];
                // A node that is not a number never is the highest.
                auto higher = [](float a, float b) { return b > a ? b : a; };
                for (std::size_t j = 0; j + 1 < cols; ++j)
                    out[j] = higher(higher(higher(low[j], low[j + 1]), high[j]), high[j + 1]);
                out[cols - 1] = -std::numeric_limits<float>::infinity();
            }
        });
    }

    const double reach_rows = mark / row_step, reach_cols = mark / col_step;
    const double last_row = static_cast<double>(rows - 1), last_col = static_cast<double>(cols - 1);
    // Whether the four nodes around the point hold the ball over it; a point
    // beyond the grid by more than the marks reach is of no concern.
    // The cell of a point found by the reciprocals of the squared steps lies
    // within a few units in the last place of the one the quotients give: the
    // same cell wherever it lies clear of the cell's sides.
    const double inv_col2 = 1.0 / col2, inv_row2 = 1.0 / row2;
    const bool quick_cells = level_cells && std::isnormal(inv_col2) && std::isnormal(inv_row2);
    auto unseen = [&](const Vec3& q) {
        const double wanted = q.z - SEEN_TOLERANCE;
        if (quick_cells) {
            const double dx = q.x - at.x0, dy = q.y - at.y0;
            const double col_near = (dx * at.col_x + dy * at.col_y) * inv_col2;
            const double row_near = (dx * at.row_x + dy * at.row_y) * inv_row2;
            if (row_near >= 0.0 && col_near >= 0.0 && row_near < last_row && col_near < last_col) {
                const auto i = static_cast<std::size_t>(row_near), j = static_cast<std::size_t>(col_near);
                const double up_row = row_near - static_cast<double>(i), up_col = col_near - static_cast<double>(j);
                const double row_margin = 1e-9 * (1.0 + row_near), col_margin = 1e-9 * (1.0 + col_near);
                if (up_row > row_margin && up_row < 1.0 - row_margin && up_col > col_margin &&
                    up_col < 1.0 - col_margin && static_cast<double>(highest_corner[i * cols + j]) >= wanted)
                    return false;
            }
        }
        double row = 0, col = 0;
        grid_of(q.x, q.y, row, col);
        if (!(row > -reach_rows && row < last_row + reach_rows && col > -reach_cols && col < last_col + reach_cols))
            return false;
        const double r0 = std::clamp(std::floor(row), 0.0, static_cast<double>(rows - 1));
        const double c0 = std::clamp(std::floor(col), 0.0, static_cast<double>(cols - 1));
        const auto i0 = static_cast<std::size_t>(r0), j0 = static_cast<std::size_t>(c0);
        const std::size_t i1 = std::min(i0 + 1, rows - 1), j1 = std::min(j0 + 1, cols - 1);
        if (level_cells && row >= 0.0 && col >= 0.0 && i0 + 1 < rows && j0 + 1 < cols &&
            static_cast<double>(highest_corner[i0 * cols + j0]) >= wanted)
            return false;
        const std::size_t is[4] = {i0, i0, i1, i1}, js[4] = {j0, j1, j0, j1};
        double d2s[4];
        bool looked = false;
        for (int n = 0; n < 4; ++n) {
            double x = 0, y = 0;
            xy_of(is[n], js[n], x, y);
            d2s[n] = (x - q.x) * (x - q.x) + (y - q.y) * (y - q.y);
            if (d2s[n] >= r2) continue;  // the ball there does not reach the point
            looked = true;
            // No rise is below 0 (the root is at most the radius), so a node
            // at the point's height or above holds the ball over it whatever
            // the rise: no root needed.
            if (rise_never_negative && static_cast<double>(lifted(is[n], js[n])) >= wanted) return false;
        }
        for (int n = 0; n < 4; ++n) {
            if (d2s[n] >= r2) continue;
            const double rise = radius - std::sqrt(r2 - d2s[n]);
            if (static_cast<double>(lifted(is[n], js[n])) + rise >= wanted) return false;
        }
        return looked;
    };

    // The fractions s / n along an edge of n points, worked out once for the
    // short edges that most meshes are made of.
    constexpr int SHORT_EDGE = 16;
    double fraction[SHORT_EDGE][SHORT_EDGE];
    for (int n = 1; n < SHORT_EDGE; ++n)
        for (int s = 0; s < n; ++s) fraction[n][s] = static_cast<double>(s) / n;

    // The number of spacings an edge's plan length takes, rounded up. The root
    // of the sum of squares lies within a few units in the last place of the
    // length, so where its ratio lies clear of whole numbers, it rounds up as
    // the length's own would; elsewhere the length is taken.
    auto points_along = [&](const Vec3& a, const Vec3& b) {
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double near = std::sqrt(ex * ex + ey * ey) / spacing;
        if (near < 1e9) {
            const auto whole = static_cast<long long>(near);
            const double above = near - static_cast<double>(whole), margin = 1e-9 * (1.0 + near);
            if (above > margin && above < 1.0 - margin) return static_cast<int>(whole + 1);
        }
        return static_cast<int>(std::ceil(std::hypot(ex, ey) / spacing));
    };

    // Points along every edge no further apart than a grid step, on all cores;
    // the unseen ones gathered in face order.
    const std::vector<Vec3>& vertices = mesh.vertices();
    const std::vector<TriangleMesh::Face>& faces = mesh.faces();
    std::vector<std::vector<Vec3>> found(faces.size() == 0 ? 0 : (faces.size() + 4095) / 4096);
    // A corner is the first point of each of its edges, in every face that
    // shares it: it is looked at once, by whichever face meets it first.
    enum : char { NOT_LOOKED = 0, CORNER_SEEN = 1, CORNER_UNSEEN = 2 };
    const std::unique_ptr<std::atomic<char>[]> corner(new std::atomic<char>[vertices.size()]);
    parallel_pieces(vertices.size(), 65536, [&](std::size_t first, std::size_t last) {
        for (std::size_t v = first; v < last; ++v) corner[v].store(NOT_LOOKED, std::memory_order_relaxed);
    });
    // Each core takes runs of neighbouring pieces, whose edges read the same
    // stretches of the grid.
    const std::size_t run = std::max<std::size_t>(1, found.size() / (4 * parallel_width()));
    parallel_pieces(found.size(), run, [&](std::size_t first, std::size_t last) {
        for (std::size_t piece = first; piece < last; ++piece) {
            const std::size_t from = piece * 4096, to = std::min(faces.size(), from + 4096);
            for (std::size_t f = from; f < to; ++f) {
                for (int k = 0; k < 3; ++k) {
                    const Vec3& a = vertices[faces[f][k]];
                    const Vec3& b = vertices[faces[f][(k + 1) % 3]];
                    const int n = std::max(1, points_along(a, b));
                    std::atomic<char>& a_state = corner[faces[f][k]];
                    char state = a_state.load(std::memory_order_relaxed);
                    if (state == NOT_LOOKED) {
                        state = unseen(a) ? CORNER_UNSEEN : CORNER_SEEN;
                        a_state.store(state, std::memory_order_relaxed);
                    }
                    if (state == CORNER_UNSEEN) found[piece].push_back(a);
                    // Each edge's points after its first corner up to, not
                    // including, its second: the next edge starts there.
                    for (int s = 1; s < n; ++s) {
                        const double t = n < SHORT_EDGE ? fraction[n][s] : static_cast<double>(s) / n;
                        const Vec3 q{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
                        if (unseen(q)) found[piece].push_back(q);
                    }
                }
            }
        }
    });

    // Every node within the marks reach of an unseen point.
    const double mark2 = mark * mark;
    for (const std::vector<Vec3>& points : found) {
        for (const Vec3& q : points) {
            double row = 0, col = 0;
            grid_of(q.x, q.y, row, col);
            const double lo_i = std::max(0.0, std::ceil(row - reach_rows));
            const double hi_i = std::min(static_cast<double>(rows - 1), std::floor(row + reach_rows));
            const double lo_j = std::max(0.0, std::ceil(col - reach_cols));
            const double hi_j = std::min(static_cast<double>(cols - 1), std::floor(col + reach_cols));
            if (lo_i > hi_i || lo_j > hi_j) continue;
            for (auto i = static_cast<std::size_t>(lo_i); i <= static_cast<std::size_t>(hi_i); ++i) {
                for (auto j = static_cast<std::size_t>(lo_j); j <= static_cast<std::size_t>(hi_j); ++j) {
                    double x = 0, y = 0;
                    xy_of(i, j, x, y);
                    if ((x - q.x) * (x - q.x) + (y - q.y) * (y - q.y) <= mark2) near(i, j) = 1;
                }
            }
        }
    }
    return near;
}

}  // namespace ormavex
