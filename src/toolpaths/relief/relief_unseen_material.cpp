// The grid nodes near material that the tool-lifted height grid does not show:
// a wall or a fin thinner than one grid step that no node fell on, or the end
// of one. Such material is found on the mesh's own edges, every point of which
// a grid that saw it lifts the ball over.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/unwritten_allocator.h"
#include "platform/vector_lanes.h"
#include "platform/parallel.h"
#include "toolpaths/relief/relief_finishing_internal.h"

namespace ormavex {

namespace {

/// A point of an edge is seen when a node next to it holds the ball this
/// little lower than resting on the point would.
constexpr double SEEN_TOLERANCE = 0.005;

using CornerHeights = std::vector<float, UnwrittenAllocator<float>>;

/// The highest of the four nodes of each grid cell (row i .. i + 1, column
/// j .. j + 1), at (i, j); the last column of each row holds minus infinity.
CornerHeights highest_cell_corners(const HeightGrid& lifted) {
    const std::size_t rows = lifted.rows(), cols = lifted.cols();
    CornerHeights highest_corner((rows - 1) * cols);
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
    return highest_corner;
}

/// Whether the lifted grid shows a point of the mesh: the grid, its placement
/// and the ball, with what every point's test shares worked out once.
class UnseenTest {
public:
    /// `col_step` and `row_step` are the lengths of the grid's steps, both
    /// above 0; `lanes` how settle_quickly() works.
    UnseenTest(const HeightGrid& lifted, const GridPlacement& at, double radius, double col_step, double row_step,
               PointLanes lanes)
        : spacing(std::min(col_step, row_step)),
          // A ball that touches material between two points of an edge
          // touches it within half a spacing of one of them, and a scan line
          // between grid lines lies within a cell of its nodes.
          mark(radius + spacing + std::hypot(col_step, row_step)),
          reach_rows(mark / row_step),
          reach_cols(mark / col_step),
          lifted_(lifted),
          at_(at),
          rows_(lifted.rows()),
          cols_(lifted.cols()),
          radius_(radius),
          col2_(col_step * col_step),
          row2_(row_step * row_step),
          r2_(radius * radius),
          // The root of a normal square is the radius itself.
          rise_never_negative_(std::isnormal(r2_)),
          last_row_(static_cast<double>(rows_ - 1)),
          last_col_(static_cast<double>(cols_ - 1)),
          inv_col2_(1.0 / col2_),
          inv_row2_(1.0 / row2_),
          lanes_(lanes) {
        // Where a cell's diagonal is well within the ball's radius, every node
        // of the cell a point lies in reaches it, so the highest one at the
        // point's height or above holds the ball over it (the rise is never
        // below 0) and that one look settles the point.
        level_cells_ = rise_never_negative_ && rows_ >= 2 && cols_ >= 2 && col2_ + row2_ < 0.5 * r2_;
        if (level_cells_) highest_corner_ = highest_cell_corners(lifted);
        // The cell of a point found by the reciprocals of the squared steps
        // lies within a few units in the last place of the one the quotients
        // give: the same cell wherever it lies clear of the cell's sides.
        quick_cells_ = level_cells_ && std::isnormal(inv_col2_) && std::isnormal(inv_row2_);
        // Four at a time the cell's row and column are narrower integers.
        constexpr double NARROW = 2147483647.0;
        narrow_cells_ = last_row_ < NARROW && last_col_ < NARROW;
    }

    /// The grid position of a point.
    void grid_of(double x, double y, double& row, double& col) const {
        const double dx = x - at_.x0, dy = y - at_.y0;
        col = (dx * at_.col_x + dy * at_.col_y) / col2_;
        row = (dx * at_.row_x + dy * at_.row_y) / row2_;
    }
    /// The plan position of a node.
    void xy_of(std::size_t row, std::size_t col, double& x, double& y) const {
        x = at_.x0 + static_cast<double>(col) * at_.col_x + static_cast<double>(row) * at_.row_x;
        y = at_.y0 + static_cast<double>(col) * at_.col_y + static_cast<double>(row) * at_.row_y;
    }

    /// For each of `n` points, 1 where the first look of unseen() settles it
    /// as seen (it lies inside a cell, clear of its sides, whose highest node
    /// is at its height less the tolerance or above), else 0: the full look
    /// decides those. The same arithmetic as unseen(), without its branches,
    /// so that the looks of many points overlap; four points at a time where
    /// `wide` and the grid's indices fit the narrower integers (the same
    /// operations lane by lane, so the same answers) as the test's lanes say.
    void settle_quickly(const double* xs, const double* ys, const double* zs, std::size_t n, char* seen,
                        std::size_t* cell) const {
        if (!quick_cells_) {
            std::fill(seen, seen + n, 0);
            return;
        }
        // First where each point lies, then the highest nodes of those cells,
        // fetched a few points ahead: points of faces listed apart lie far
        // apart on the grid.
        std::size_t k = 0;
        if (lanes_ != PointLanes::ONE && narrow_cells_)
            k = lanes_ == PointLanes::FOUR_AVX2 ? cells_avx2(*this, xs, ys, n, seen, cell)
                                               : cells_plain(*this, xs, ys, n, seen, cell);
        for (; k < n; ++k) {
            const double dx = xs[k] - at_.x0, dy = ys[k] - at_.y0;
            const double col_near = (dx * at_.col_x + dy * at_.col_y) * inv_col2_;
            const double row_near = (dx * at_.row_x + dy * at_.row_y) * inv_row2_;
            const bool inside = (row_near >= 0.0) & (col_near >= 0.0) & (row_near < last_row_) & (col_near < last_col_);
            // Outside the grid the cell is taken as the first, whose answer is not used.
            const double row_at = inside ? row_near : 0.0, col_at = inside ? col_near : 0.0;
            const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(row_at));
            const auto j = static_cast<std::size_t>(static_cast<std::int64_t>(col_at));
            const double up_row = row_at - static_cast<double>(i), up_col = col_at - static_cast<double>(j);
            const double row_margin = 1e-9 * (1.0 + row_at), col_margin = 1e-9 * (1.0 + col_at);
            seen[k] = static_cast<char>(inside & (up_row > row_margin) & (up_row < 1.0 - row_margin) &
                                        (up_col > col_margin) & (up_col < 1.0 - col_margin));
            cell[k] = i * cols_ + j;
        }
        constexpr std::size_t AHEAD = 16;
        for (k = 0; k < n; ++k) {
            if (k + AHEAD < n) __builtin_prefetch(&highest_corner_[cell[k + AHEAD]]);
            const double wanted = zs[k] - SEEN_TOLERANCE;
            seen[k] = static_cast<char>(seen[k] & (static_cast<double>(highest_corner_[cell[k]]) >= wanted));
        }
    }

    /// The first pass of settle_quickly() four points at a time, up to the
    /// last whole four: returns how many points it did.
    __attribute__((always_inline)) std::size_t cells_by_fours(const double* xs, const double* ys, std::size_t n,
                                                              char* seen, std::size_t* cell) const {
        const Doubles4 zero{}, one = zero + 1.0;
        const Doubles4 margin_step = zero + 1e-9;
        const Doubles4 x0 = zero + at_.x0, y0 = zero + at_.y0;
        const Doubles4 col_x = zero + at_.col_x, col_y = zero + at_.col_y;
        const Doubles4 row_x = zero + at_.row_x, row_y = zero + at_.row_y;
        const Doubles4 inv_col2 = zero + inv_col2_, inv_row2 = zero + inv_row2_;
        const Doubles4 last_row = zero + last_row_, last_col = zero + last_col_;
        const Longs4 cols = Longs4{} + static_cast<long long>(cols_);
        std::size_t k = 0;
        for (; k + 4 <= n; k += 4) {
            Doubles4 x, y;
            std::memcpy(&x, xs + k, sizeof x);
            std::memcpy(&y, ys + k, sizeof y);
            const Doubles4 dx = x - x0, dy = y - y0;
            const Doubles4 col_near = (dx * col_x + dy * col_y) * inv_col2;
            const Doubles4 row_near = (dx * row_x + dy * row_y) * inv_row2;
            const Longs4 inside = (row_near >= zero) & (col_near >= zero) & (row_near < last_row) & (col_near < last_col);
            const Doubles4 row_at = inside ? row_near : zero, col_at = inside ? col_near : zero;
            const Ints4 i = __builtin_convertvector(row_at, Ints4), j = __builtin_convertvector(col_at, Ints4);
            const Doubles4 up_row = row_at - __builtin_convertvector(i, Doubles4);
            const Doubles4 up_col = col_at - __builtin_convertvector(j, Doubles4);
            const Doubles4 row_margin = margin_step * (one + row_at), col_margin = margin_step * (one + col_at);
            const Longs4 clear = inside & (up_row > row_margin) & (up_row < one - row_margin) & (up_col > col_margin) &
                                (up_col < one - col_margin);
            const Longs4 at = __builtin_convertvector(i, Longs4) * cols + __builtin_convertvector(j, Longs4);
            for (int lane = 0; lane < 4; ++lane) {
                seen[k + static_cast<std::size_t>(lane)] = static_cast<char>(clear[lane] & 1);
                cell[k + static_cast<std::size_t>(lane)] = static_cast<std::size_t>(at[lane]);
            }
        }
        return k;
    }

    /// Whether none of the four nodes around the point holds the ball over
    /// it; a point beyond the grid by more than the marks reach is of no
    /// concern.
    bool unseen(const Vec3& q) const {
        const double wanted = q.z - SEEN_TOLERANCE;
        if (quick_cells_) {
            const double dx = q.x - at_.x0, dy = q.y - at_.y0;
            const double col_near = (dx * at_.col_x + dy * at_.col_y) * inv_col2_;
            const double row_near = (dx * at_.row_x + dy * at_.row_y) * inv_row2_;
            if (row_near >= 0.0 && col_near >= 0.0 && row_near < last_row_ && col_near < last_col_) {
                const auto i = static_cast<std::size_t>(row_near), j = static_cast<std::size_t>(col_near);
                const double up_row = row_near - static_cast<double>(i), up_col = col_near - static_cast<double>(j);
                const double row_margin = 1e-9 * (1.0 + row_near), col_margin = 1e-9 * (1.0 + col_near);
                if (up_row > row_margin && up_row < 1.0 - row_margin && up_col > col_margin &&
                    up_col < 1.0 - col_margin && static_cast<double>(highest_corner_[i * cols_ + j]) >= wanted)
                    return false;
            }
        }
        double row = 0, col = 0;
        grid_of(q.x, q.y, row, col);
        if (!(row > -reach_rows && row < last_row_ + reach_rows && col > -reach_cols && col < last_col_ + reach_cols))
            return false;
        const double r0 = std::clamp(std::floor(row), 0.0, static_cast<double>(rows_ - 1));
        const double c0 = std::clamp(std::floor(col), 0.0, static_cast<double>(cols_ - 1));
        const auto i0 = static_cast<std::size_t>(r0), j0 = static_cast<std::size_t>(c0);
        const std::size_t i1 = std::min(i0 + 1, rows_ - 1), j1 = std::min(j0 + 1, cols_ - 1);
        if (level_cells_ && row >= 0.0 && col >= 0.0 && i0 + 1 < rows_ && j0 + 1 < cols_ &&
            static_cast<double>(highest_corner_[i0 * cols_ + j0]) >= wanted)
            return false;
        const std::size_t is[4] = {i0, i0, i1, i1}, js[4] = {j0, j1, j0, j1};
        double d2s[4];
        bool looked = false;
        for (int n = 0; n < 4; ++n) {
            double x = 0, y = 0;
            xy_of(is[n], js[n], x, y);
            d2s[n] = (x - q.x) * (x - q.x) + (y - q.y) * (y - q.y);
            if (d2s[n] >= r2_) continue;  // the ball there does not reach the point
            looked = true;
            // No rise is below 0 (the root is at most the radius), so a node
            // at the point's height or above holds the ball over it whatever
            // the rise: no root needed.
            if (rise_never_negative_ && static_cast<double>(lifted_(is[n], js[n])) >= wanted) return false;
        }
        for (int n = 0; n < 4; ++n) {
            if (d2s[n] >= r2_) continue;
            const double rise = radius_ - std::sqrt(r2_ - d2s[n]);
            if (static_cast<double>(lifted_(is[n], js[n])) + rise >= wanted) return false;
        }
        return looked;
    }

    /// The shorter grid step: no two points of an edge lie further apart.
    const double spacing;
    /// How far from an unseen point nodes are marked.
    const double mark;
    /// The marks reach in rows and in columns.
    const double reach_rows, reach_cols;

private:
    const HeightGrid& lifted_;
    const GridPlacement& at_;
    const std::size_t rows_, cols_;
    const double radius_, col2_, row2_, r2_;
    const bool rise_never_negative_;
    const double last_row_, last_col_, inv_col2_, inv_row2_;
    const PointLanes lanes_;
    bool level_cells_ = false, quick_cells_ = false, narrow_cells_ = false;
    CornerHeights highest_corner_;

    static std::size_t cells_plain(const UnseenTest& test, const double* xs, const double* ys, std::size_t n,
                                   char* seen, std::size_t* cell);
    static std::size_t cells_avx2(const UnseenTest& test, const double* xs, const double* ys, std::size_t n,
                                  char* seen, std::size_t* cell);
};

std::size_t UnseenTest::cells_plain(const UnseenTest& test, const double* xs, const double* ys, std::size_t n,
                                    char* seen, std::size_t* cell) {
    return test.cells_by_fours(xs, ys, n, seen, cell);
}

/// The same on processors with the wider registers: one instruction a step.
__attribute__((target("avx2"))) std::size_t UnseenTest::cells_avx2(const UnseenTest& test, const double* xs,
                                                                   const double* ys, std::size_t n, char* seen,
                                                                   std::size_t* cell) {
    return test.cells_by_fours(xs, ys, n, seen, cell);
}


/// The number of spacings an edge's plan length takes, rounded up. The root of
/// the sum of squares lies within a few units in the last place of the length,
/// so where its ratio lies clear of whole numbers, it rounds up as the
/// length's own would; elsewhere the length is taken.
int points_along(const Vec3& a, const Vec3& b, double spacing) {
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double near = std::sqrt(ex * ex + ey * ey) / spacing;
    if (near < 1e9) {
        const auto whole = static_cast<long long>(near);
        const double above = near - static_cast<double>(whole), margin = 1e-9 * (1.0 + near);
        if (above > margin && above < 1.0 - margin) return static_cast<int>(whole + 1);
    }
    return static_cast<int>(std::ceil(std::hypot(ex, ey) / spacing));
}

/// points_along() for the short edges most meshes are made of, by the square
/// of the plan length against the squares of whole numbers of spacings: where
/// it lies clear of them (by far more than the roots and quotients round), the
/// ratio lies clear of whole numbers too and rounds up as the root would.
class EdgePoints {
public:
    explicit EdgePoints(double spacing) : spacing_(spacing) {
        for (int k = 1; k <= LONGEST; ++k) {
            const double whole = static_cast<double>(k) * spacing;
            above_[k] = whole * whole * (1.0 + CLEAR);
            below_[k] = whole * whole * (1.0 - CLEAR);
        }
    }
    /// max(1, points_along(a, b, spacing)).
    int count(const Vec3& a, const Vec3& b) const {
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double square = ex * ex + ey * ey;
        if (square < below_[1]) return 1;
        for (int k = 1; k < LONGEST; ++k) {
            if (square < below_[k + 1]) {
                if (square > above_[k]) return k + 1;
                break;
            }
        }
        return std::max(1, points_along(a, b, spacing_));
    }

private:
    static constexpr int LONGEST = 16;
    static constexpr double CLEAR = 2e-7;
    double spacing_;
    double above_[LONGEST + 1] = {}, below_[LONGEST + 1] = {};
};

/// Points waiting for their look, by coordinates.
struct PointBatch {
    static constexpr std::size_t SIZE = 512;
    /// Room past SIZE for the points of one short edge, written four at a time.
    static constexpr std::size_t SPARE = 4;
    double x[SIZE + SPARE], y[SIZE + SPARE], z[SIZE + SPARE];
    char seen[SIZE + SPARE];
    std::size_t cell[SIZE + SPARE];
    std::size_t size = 0;

    void add(const Vec3& p) {
        x[size] = p.x;
        y[size] = p.y;
        z[size] = p.z;
        ++size;
    }
    /// The points a + t (b - a) for the four fractions `t`, of which the first
    /// `count` are kept; room for four is needed.
    void add_four(const Vec3& a, const Vec3& b, const double* t, std::size_t count) {
        Doubles4 fraction;
        std::memcpy(&fraction, t, sizeof fraction);
        const Doubles4 px = a.x + fraction * (b.x - a.x), py = a.y + fraction * (b.y - a.y),
                       pz = a.z + fraction * (b.z - a.z);
        std::memcpy(x + size, &px, sizeof px);
        std::memcpy(y + size, &py, sizeof py);
        std::memcpy(z + size, &pz, sizeof pz);
        size += count;
    }
    /// Looks at the points waiting, hands each unseen one to `unseen(k, q)`
    /// (k its place in the batch) and empties the batch.
    template <class Unseen>
    void look(const UnseenTest& test, const Unseen& unseen) {
        test.settle_quickly(x, y, z, size, seen, cell);
        for (std::size_t k = 0; k < size; ++k) {
            if (seen[k]) continue;
            const Vec3 q{x[k], y[k], z[k]};
            if (test.unseen(q)) unseen(k, q);
        }
        size = 0;
    }
};

/// The mesh's corners that the grid does not show, each once, in vertex order.
std::vector<Vec3> unseen_corners(const TriangleMesh& mesh, const UnseenTest& test) {
    const std::vector<Vec3>& vertices = mesh.vertices();
    // Every vertex is looked at; a vertex that no face uses is no corner.
    constexpr std::size_t PIECE = 65536;
    std::vector<std::vector<std::uint32_t>> found((vertices.size() + PIECE - 1) / PIECE);
    parallel_pieces(found.size(), 1, [&](std::size_t first, std::size_t last) {
        PointBatch batch;
        for (std::size_t piece = first; piece < last; ++piece) {
            const std::size_t from = piece * PIECE, to = std::min(vertices.size(), from + PIECE);
            for (std::size_t v0 = from; v0 < to; v0 += PointBatch::SIZE) {
                const std::size_t v1 = std::min(to, v0 + PointBatch::SIZE);
                for (std::size_t v = v0; v < v1; ++v) batch.add(vertices[v]);
                batch.look(test, [&](std::size_t k, const Vec3&) {
                    found[piece].push_back(static_cast<std::uint32_t>(v0 + k));
                });
            }
        }
    });
    std::vector<Vec3> corners;
    if (std::all_of(found.begin(), found.end(), [](const auto& piece) { return piece.empty(); })) return corners;
    std::vector<char> used(vertices.size(), 0);
    for (const TriangleMesh::Face& f : mesh.faces())
        for (const std::uint32_t v : f) used[v] = 1;
    for (const std::vector<std::uint32_t>& piece : found)
        for (const std::uint32_t v : piece)
            if (used[v]) corners.push_back(vertices[v]);
    return corners;
}

/// The unseen points along every edge of the mesh, no further apart than a
/// grid step, found on all cores: the corners once each, then the points
/// between them, gathered by pieces of 4096 faces.
std::vector<std::vector<Vec3>> unseen_edge_points(const TriangleMesh& mesh, const UnseenTest& test) {
    // The fractions s / n along an edge of n points, worked out once for the
    // short edges that most meshes are made of; fraction[n] from s = 1 on,
    // four of them (the ones past n - 1 unused).
    constexpr int SHORT_EDGE = 16;
    double fraction[SHORT_EDGE][SHORT_EDGE + 4] = {};
    for (int n = 1; n < SHORT_EDGE; ++n)
        for (int s = 0; s < n; ++s) fraction[n][s] = static_cast<double>(s) / n;

    const std::vector<Vec3>& vertices = mesh.vertices();
    const std::vector<TriangleMesh::Face>& faces = mesh.faces();
    std::vector<std::vector<Vec3>> found(faces.size() == 0 ? 0 : (faces.size() + 4095) / 4096 + 1);
    if (found.empty()) return found;
    found.back() = unseen_corners(mesh, test);
    const EdgePoints edge_points(test.spacing);
    // Each core takes runs of neighbouring pieces, whose edges read the same
    // stretches of the grid.
    const std::size_t pieces = found.size() - 1;
    const std::size_t run = std::max<std::size_t>(1, pieces / (4 * parallel_width()));
    parallel_pieces(pieces, run, [&](std::size_t first, std::size_t last) {
        PointBatch batch;
        for (std::size_t piece = first; piece < last; ++piece) {
            const auto keep = [&found, piece](std::size_t, const Vec3& q) { found[piece].push_back(q); };
            const std::size_t from = piece * 4096, to = std::min(faces.size(), from + 4096);
            for (std::size_t f = from; f < to; ++f) {
                // The corners of a face a little ahead are fetched while this
                // one is walked.
                constexpr std::size_t AHEAD = 8;
                if (f + AHEAD < to)
                    for (const std::uint32_t v : faces[f + AHEAD]) __builtin_prefetch(&vertices[v]);
                for (int k = 0; k < 3; ++k) {
                    const Vec3& a = vertices[faces[f][k]];
                    const Vec3& b = vertices[faces[f][(k + 1) % 3]];
                    const int n = edge_points.count(a, b);
                    // Each edge's points after its first corner up to, not
                    // including, its second: the next edge starts there.
                    if (n <= 5) {
                        batch.add_four(a, b, &fraction[n][1], static_cast<std::size_t>(n - 1));
                        if (batch.size >= PointBatch::SIZE) batch.look(test, keep);
                        continue;
                    }
                    for (int s = 1; s < n; ++s) {
                        const double t = n < SHORT_EDGE ? fraction[n][s] : static_cast<double>(s) / n;
                        batch.add({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)});
                        if (batch.size == PointBatch::SIZE) batch.look(test, keep);
                    }
                }
            }
            batch.look(test, keep);
        }
    });
    return found;
}

/// Marks every node within the marks reach of an unseen point.
void mark_nodes_near(const std::vector<std::vector<Vec3>>& found, const UnseenTest& test, MaskGrid& near) {
    const std::size_t rows = near.rows(), cols = near.cols();
    const double mark2 = test.mark * test.mark;
    for (const std::vector<Vec3>& points : found) {
        for (const Vec3& q : points) {
            double row = 0, col = 0;
            test.grid_of(q.x, q.y, row, col);
            const double lo_i = std::max(0.0, std::ceil(row - test.reach_rows));
            const double hi_i = std::min(static_cast<double>(rows - 1), std::floor(row + test.reach_rows));
            const double lo_j = std::max(0.0, std::ceil(col - test.reach_cols));
            const double hi_j = std::min(static_cast<double>(cols - 1), std::floor(col + test.reach_cols));
            if (lo_i > hi_i || lo_j > hi_j) continue;
            for (auto i = static_cast<std::size_t>(lo_i); i <= static_cast<std::size_t>(hi_i); ++i) {
                for (auto j = static_cast<std::size_t>(lo_j); j <= static_cast<std::size_t>(hi_j); ++j) {
                    double x = 0, y = 0;
                    test.xy_of(i, j, x, y);
                    if ((x - q.x) * (x - q.x) + (y - q.y) * (y - q.y) <= mark2) near(i, j) = 1;
                }
            }
        }
    }
}

}  // namespace

PointLanes widest_point_lanes() {
    return processor_has_avx2() ? PointLanes::FOUR_AVX2 : PointLanes::FOUR;
}

std::vector<char> points_settled_quickly(const HeightGrid& lifted, const GridPlacement& at, double radius,
                                         const std::vector<Vec3>& points, PointLanes lanes) {
    std::vector<char> seen(points.size(), 0);
    const double col_step = std::hypot(at.col_x, at.col_y), row_step = std::hypot(at.row_x, at.row_y);
    if (lifted.empty() || !(col_step > 0.0) || !(row_step > 0.0)) return seen;
    const UnseenTest test(lifted, at, radius, col_step, row_step, lanes);
    std::vector<double> xs, ys, zs;
    for (const Vec3& p : points) {
        xs.push_back(p.x);
        ys.push_back(p.y);
        zs.push_back(p.z);
    }
    std::vector<std::size_t> cell(points.size());
    test.settle_quickly(xs.data(), ys.data(), zs.data(), points.size(), seen.data(), cell.data());
    return seen;
}

MaskGrid nodes_near_unseen_material(const TriangleMesh& mesh, const HeightGrid& lifted, const GridPlacement& at,
                                    double radius) {
    const std::size_t rows = lifted.rows(), cols = lifted.cols();
    MaskGrid near(rows, cols, 0);
    if (mesh.empty() || rows == 0 || cols == 0 || !(radius > 0.0)) return near;
    const double col_step = std::hypot(at.col_x, at.col_y), row_step = std::hypot(at.row_x, at.row_y);
    if (!(col_step > 0.0) || !(row_step > 0.0)) return near;
    const UnseenTest test(lifted, at, radius, col_step, row_step, widest_point_lanes());
    mark_nodes_near(unseen_edge_points(mesh, test), test, near);
    return near;
}

}  // namespace ormavex
