// The height-field build: grid set-up, triangle set-up, footprints, batching,
// the batch Z-buffer scan, gap repair, statistics and the tool-shape lift.
#include "toolpaths/relief/relief_height_field.h"
#include "platform/heap_policy.h"
#include "platform/vector_lanes.h"
#include "platform/interrupt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/unwritten_allocator.h"
#include "platform/raster/grid_ops.h"
#include "tools/tool_kernel.h"
#include "platform/parallel.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

constexpr double NORMAL_Z_MIN = 1e-08;
constexpr double EDGE_TOLERANCE = -1e-08;
constexpr double GAP_TOLERANCE = 0.0001;
constexpr double SURFACE_TOLERANCE = 0.001;
constexpr double TOP_BAND = 0.05;
constexpr float LIFT_REPORTED = 0.001f;

double wall_clock_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// Number of grid spacings across `width` at the wished `target` step, at least 1.
std::size_t segment_count(double width, double target) {
    if (target == 0.0) throw ZeroDivisionError("float division by zero");
    const double q = std::ceil(width / target);
    if (std::isnan(q)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(q)) throw ValueError("cannot convert float infinity to integer");
    // Grid indices are 32-bit; a grid this wide could not be allocated anyway.
    if (q >= 2147483646.0) {
        throw ValueError("height grid too large: " + format_fixed(q, 0) + " steps across " + float_repr(width) + " mm");
    }
    return q < 1.0 ? 1 : static_cast<std::size_t>(q);
}

/// A rounded grid-index quotient as a 32-bit integer, clamped to that range; a
/// quotient that is not a number becomes `if_nan`.
std::int32_t index_of(double rounded, std::int32_t if_nan) {
    if (std::isnan(rounded)) return if_nan;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(rounded, lo, hi));
}

template <class T>
using ScanArray = std::vector<T, UnwrittenAllocator<T>>;

/// A kept triangle as the scan reads it: its face number and the columns and
/// rows that bracket its XY box, clipped to the grid.
struct ScanBox {
    std::uint32_t face;
    std::int32_t min_x, max_x, min_y, max_y;
};

/// The upward-facing triangles with their footprints on the grid, and the
/// lists of those that reach each band of rows or columns; the scan takes
/// their corners from the mesh.
struct ScanTriangles {
    /// The k-th kept face of piece p at p * PIECE + k; the places after a
    /// piece's last kept face are never written. One array a field, each of
    /// at most 4 bytes a face, so that the heap keeps them for later arrays.
    ScanArray<std::uint32_t> face;
    ScanArray<std::int32_t> min_x, max_x, min_y, max_y;
    ScanBox box(std::size_t t) const { return ScanBox{face[t], min_x[t], max_x[t], min_y[t], max_y[t]}; }
    void set_box(std::size_t t, const ScanBox& box) {
        face[t] = box.face;
        min_x[t] = box.min_x;
        max_x[t] = box.max_x;
        min_y[t] = box.min_y;
        max_y[t] = box.max_y;
    }
    /// The candidate counts of the kept faces, in face order.
    ScanArray<std::int32_t> areas;
    /// Whether the bands are bands of columns rather than of rows, and their
    /// width, 2^band_shift; the places of the triangles that reach band b, in face
    /// order, at band_start[b] .. band_start[b + 1].
    bool column_bands = false;
    std::size_t band_width = 1;
    unsigned band_shift = 0;
    std::vector<std::size_t> band_start;
    ScanArray<std::uint32_t> band_triangles;
    std::size_t size() const { return areas.size(); }
};

constexpr std::size_t PIECE = 16384;

std::uint64_t bytes_of(std::size_t count, std::size_t element_size) {
    return static_cast<std::uint64_t>(count) * element_size;
}

/// The grid on which the triangles are scanned.
struct ScanGrid {
    double x_start, y_start, step_x, step_y;
    std::size_t x_count, y_count;
};

/// One face as the scan sees it: its corners, its unnormalised normal and the
/// columns and rows that bracket its XY box, clipped to the grid.
struct FaceFootprint {
    Vec3 a, b, c;
    double nx, ny, nz;
    std::int32_t min_x, max_x, min_y, max_y;
    std::int64_t area;
};

/// Face `f` of the mesh on the grid: false for a face whose normal z does not
/// exceed 1e-08 or whose clipped footprint is empty.
bool face_footprint(const std::vector<Vec3>& vertices, const TriangleMesh::Face& f, const ScanGrid& grid,
                    FaceFootprint& out) {
    const Vec3& a = vertices.at(f[0]);
    const Vec3& b = vertices.at(f[1]);
    const Vec3& c = vertices.at(f[2]);
    const double e1x = b.x - a.x, e1y = b.y - a.y, e1z = b.z - a.z;
    const double e2x = c.x - a.x, e2y = c.y - a.y, e2z = c.z - a.z;
    const double nz = e1x * e2y - e1y * e2x;
    if (!(nz > NORMAL_Z_MIN)) return false;

    const auto last_col = static_cast<std::int32_t>(grid.x_count - 1);
    const auto last_row = static_cast<std::int32_t>(grid.y_count - 1);
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    const double tri_min_x = std::min(std::min(a.x, b.x), c.x);
    const double tri_max_x = std::max(std::max(a.x, b.x), c.x);
    const double tri_min_y = std::min(std::min(a.y, b.y), c.y);
    const double tri_max_y = std::max(std::max(a.y, b.y), c.y);
    // The box edges in grid steps. A reversed work area has a negative step,
    // which swaps them; a quotient that is not a number (a step of 0) opens
    // the range over the whole grid.
    auto range = [](double lo, double hi, double start, double step) {
        double from = (lo - start) / step;
        double to = (hi - start) / step;
        if (step < 0.0) std::swap(from, to);
        return std::pair{index_of(std::floor(from), lowest), index_of(std::ceil(to), highest)};
    };
    const auto [raw_min_x, raw_max_x] = range(tri_min_x, tri_max_x, grid.x_start, grid.step_x);
    const auto [raw_min_y, raw_max_y] = range(tri_min_y, tri_max_y, grid.y_start, grid.step_y);
    out.min_x = std::clamp(raw_min_x, 0, last_col);
    out.max_x = std::clamp(raw_max_x, 0, last_col);
    out.min_y = std::clamp(raw_min_y, 0, last_row);
    out.max_y = std::clamp(raw_max_y, 0, last_row);
    if (!(out.max_x >= out.min_x && out.max_y >= out.min_y)) return false;
    out.area = (static_cast<std::int64_t>(out.max_x) - out.min_x + 1) *
               (static_cast<std::int64_t>(out.max_y) - out.min_y + 1);
    out.a = a;
    out.b = b;
    out.c = c;
    out.nx = e1y * e2z - e1z * e2y;
    out.ny = e1z * e2x - e1x * e2z;
    out.nz = nz;
    return true;
}

/// The bands of one direction: their width and count, and per piece of faces
/// the number of its kept faces that reach each band (then the place in the
/// bands' lists where the piece's first one goes).
struct BandCounts {
    unsigned shift = 4;
    std::size_t count = 0;
    std::vector<std::size_t> place;
    /// Per piece, how often a kept face reaches a first band other than the
    /// face before it: where a band's list leaves one run of the mesh's tables.
    std::vector<std::size_t> breaks;

    /// Bands of a power of two cells, at least 16, about 256 of them or fewer.
    BandCounts(std::size_t cells, std::size_t pieces) : place(), breaks(pieces, 0) {
        while ((std::size_t{1} << shift) * 256 < cells) ++shift;
        count = ((cells - 1) >> shift) + 1;
        place.assign(pieces * count, 0);
    }
    /// One piece's counting, kept apart from the other pieces' until its end.
    struct Tally {
        std::size_t* counts;
        unsigned shift;
        std::size_t previous = 0;
        std::size_t breaks = 0;
        /// Counts a face reaching cells first .. last in this direction.
        void add(std::int32_t first, std::int32_t last) {
            const std::size_t first_band = static_cast<std::uint32_t>(first) >> shift;
            const std::size_t last_band = static_cast<std::uint32_t>(last) >> shift;
            for (std::size_t b = first_band; b <= last_band; ++b) ++counts[b];
            breaks += first_band != previous ? 1 : 0;
            previous = first_band;
        }
    };
    Tally tally(std::size_t piece) { return Tally{&place[piece * count], shift, 0, 0}; }
    void keep(std::size_t piece, const Tally& tally) { breaks[piece] = tally.breaks; }
    std::size_t total_breaks() const {
        std::size_t n = 0;
        for (const std::size_t k : breaks) n += k;
        return n;
    }
};

/// Triangle set-up: the faces whose normal z exceeds 1e-08 and whose footprint
/// meets the grid, in face order, with their footprints and candidate counts,
/// and the lists of the bands they reach. Two passes over pieces of the faces
/// on all cores: one finds each piece's kept faces and counts them per band,
/// the other writes them into the bands' lists at their place, so that each
/// band lists its triangles in face order.
///
/// The bands run across the grid (bands of rows) unless the faces follow one
/// another across it, when bands of columns keep each band's triangles
/// together in the mesh's tables: every cell sees the same triangles in the
/// same order either way.
ScanTriangles scan_triangles(const TriangleMesh& mesh, const ScanGrid& grid, MemoryProfiler& memory_profiler) {
    const std::vector<Vec3>& vertices = mesh.vertices();
    const std::vector<TriangleMesh::Face>& faces = mesh.faces();
    const std::size_t face_count = faces.size();
    const std::size_t pieces = (face_count + PIECE - 1) / PIECE;
    constexpr std::int64_t most_cells = std::numeric_limits<std::int32_t>::max();
    // Each piece writes its kept faces from its own first place on. Places no
    // piece reaches are never touched. Most faces of a relief face up and are
    // kept, so the arrays' pages are mapped at once rather than faulted in by
    // the threads one by one.
    ScanTriangles tris;
    tris.face.resize(face_count);
    map_pages_for_writing(tris.face.data(), face_count * sizeof(std::uint32_t));
    for (auto* indices : {&tris.min_x, &tris.max_x, &tris.min_y, &tris.max_y}) {
        indices->resize(face_count);
        map_pages_for_writing(indices->data(), face_count * sizeof(std::int32_t));
    }
    tris.areas.resize(face_count);
    map_pages_for_writing(tris.areas.data(), face_count * sizeof(std::int32_t));
    std::vector<std::size_t> piece_start(pieces + 1, 0);
    BandCounts row_bands(grid.y_count, pieces), column_bands(grid.x_count, pieces);
    // The first face of each piece whose footprint is too large, if any.
    std::vector<std::pair<std::size_t, std::int64_t>> too_large(pieces, {face_count, 0});
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        FaceFootprint face;
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::size_t t = piece * PIECE;
            BandCounts::Tally rows = row_bands.tally(piece), columns = column_bands.tally(piece);
            for (std::size_t i = piece * PIECE; i < std::min(face_count, (piece + 1) * PIECE); ++i) {
                if (!face_footprint(vertices, faces[i], grid, face)) continue;
                if (face.area > most_cells && too_large[piece].first == face_count) too_large[piece] = {i, face.area};
                tris.set_box(t, ScanBox{static_cast<std::uint32_t>(i), face.min_x, face.max_x, face.min_y, face.max_y});
                tris.areas[t] = static_cast<std::int32_t>(face.area);
                ++t;
                rows.add(face.min_y, face.max_y);
                columns.add(face.min_x, face.max_x);
            }
            piece_start[piece + 1] = t - piece * PIECE;
            row_bands.keep(piece, rows);
            column_bands.keep(piece, columns);
        }
    });
    const std::uint64_t corner_bytes = bytes_of(face_count * 3, sizeof(double));
    const std::uint64_t normal_bytes = bytes_of(face_count, sizeof(double));
    memory_profiler.snapshot("height_map.triangle_vectors_ready",
                             {{"vertices", bytes_of(mesh.vertices().size() * 3, sizeof(double))},
                              {"v0", corner_bytes},
                              {"v1", corner_bytes},
                              {"v2", corner_bytes},
                              {"edge1", corner_bytes},
                              {"edge2", corner_bytes},
                              {"nx", normal_bytes},
                              {"ny", normal_bytes},
                              {"nz", normal_bytes}},
                             {{"input_faces", std::to_string(face_count)}});
    for (const auto& [face, area] : too_large) {
        if (face != face_count)
            throw ValueError("triangle footprint of " + std::to_string(area) + " grid cells is too large");
    }
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::size_t kept = piece_start[piece + 1];
        piece_start[piece + 1] = piece_start[piece] + kept;
        // Down in order: a piece never lands on one not yet moved.
        const std::size_t from = piece * PIECE, to = piece_start[piece];
        if (from == to || kept == 0) continue;
        std::copy(tris.areas.begin() + static_cast<std::ptrdiff_t>(from),
                  tris.areas.begin() + static_cast<std::ptrdiff_t>(from + kept),
                  tris.areas.begin() + static_cast<std::ptrdiff_t>(to));
    }
    tris.areas.resize(piece_start[pieces]);

    tris.column_bands = column_bands.total_breaks() < row_bands.total_breaks();
    BandCounts& chosen = tris.column_bands ? column_bands : row_bands;
    tris.band_shift = chosen.shift;
    tris.band_width = std::size_t{1} << chosen.shift;
    // Band by band, piece after piece: where each piece's part of each band's list begins.
    const std::size_t bands = chosen.count;
    tris.band_start.assign(bands + 1, 0);
    std::size_t place = 0;
    for (std::size_t b = 0; b < bands; ++b) {
        tris.band_start[b] = place;
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            const std::size_t count = chosen.place[piece * bands + b];
            chosen.place[piece * bands + b] = place;
            place += count;
        }
    }
    tris.band_start[bands] = place;
    tris.band_triangles.resize(place);
    map_pages_for_writing(tris.band_triangles.data(), place * sizeof(std::uint32_t));
    parallel_pieces(pieces, 1, [&](std::size_t first_piece, std::size_t end_piece) {
        for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
            std::size_t* next = &chosen.place[piece * bands];
            const std::size_t first = piece * PIECE, end = first + (piece_start[piece + 1] - piece_start[piece]);
            for (std::size_t t = first; t < end; ++t) {
                const std::int32_t low = tris.column_bands ? tris.min_x[t] : tris.min_y[t];
                const std::int32_t high = tris.column_bands ? tris.max_x[t] : tris.max_y[t];
                const std::size_t last = static_cast<std::uint32_t>(high) >> tris.band_shift;
                for (std::size_t b = static_cast<std::uint32_t>(low) >> tris.band_shift; b <= last; ++b) {
                    tris.band_triangles[next[b]++] = static_cast<std::uint32_t>(t);
                }
            }
        }
    });
    return tris;
}

/// Counts of one scan.
struct ScanCounts {
    std::int64_t processed_candidates = 0;
    std::int64_t valid_intersections = 0;
};

/// What the scan of the bands reads and writes.
struct BandScan {
    const std::vector<Vec3>& vertices;
    const std::vector<TriangleMesh::Face>& faces;
    const ScanTriangles& tris;
    HeightGrid& height_map;
    double x_start, y_start, step_x, step_y;
};

/// A triangle's corners with the terms of its three edge functions and of its plane.
struct TriangleTerms {
    Vec3 p0, p1, p2;
    double dx10, dy10, dx21, dy21, dx02, dy02;
    /// The normal as the set-up found it (edges from the first corner), 1 / its z.
    double nx, ny, inv_nz;
    /// The first column and the width of the box's part in the band.
    std::int32_t min_x, cols;
    /// The column after the band's last: no write reaches it.
    std::int64_t end_col;
};

/// Rows `first_row` .. `last_row` of a triangle, a row's cells tested one by
/// one from both ends of the box's part in the band; returns the number of
/// inside cells.
inline std::int64_t scan_rows_one_by_one(const TriangleTerms& t, const BandScan& s, std::int64_t first_row,
                                         std::int64_t last_row) {
    std::int64_t inside_count = 0;
    for (std::int64_t grid_y = first_row; grid_y <= last_row; ++grid_y) {
        const double py = s.y_start + static_cast<double>(grid_y) * s.step_y;
        float* row = s.height_map.row_data(static_cast<std::size_t>(grid_y));
        auto px_of = [&](std::int32_t lx) {
            return s.x_start + static_cast<double>(static_cast<std::int64_t>(t.min_x) + lx) * s.step_x;
        };
        auto inside = [&](std::int32_t lx) {
            const double px = px_of(lx);
            return t.dx10 * (py - t.p0.y) - t.dy10 * (px - t.p0.x) >= EDGE_TOLERANCE &&
                   t.dx21 * (py - t.p1.y) - t.dy21 * (px - t.p1.x) >= EDGE_TOLERANCE &&
                   t.dx02 * (py - t.p2.y) - t.dy02 * (px - t.p2.x) >= EDGE_TOLERANCE;
        };
        // Along a row each edge function is monotone in the column (every
        // operation in it rounds monotonically), so the cells inside form one
        // run: found from both ends, the cells between need no test.
        std::int32_t first_in = 0;
        while (first_in < t.cols && !inside(first_in)) ++first_in;
        if (first_in == t.cols) continue;
        std::int32_t last_in = t.cols - 1;
        while (last_in > first_in && !inside(last_in)) --last_in;
        inside_count += last_in - first_in + 1;
        for (std::int32_t lx = first_in; lx <= last_in; ++lx) {
            const double px = px_of(lx);
            const auto calc_z = static_cast<float>(t.p0.z - (t.nx * (px - t.p0.x) + t.ny * (py - t.p0.y)) * t.inv_nz);
            float& cell = row[static_cast<std::int64_t>(t.min_x) + lx];
            if (cell < calc_z) cell = calc_z;
        }
    }
    return inside_count;
}

/// The bits of the lanes of `flags` that hold, lane k as bit k.
__attribute__((always_inline)) inline unsigned lane_bits(const Longs4& flags) {
    return static_cast<unsigned>((flags[0] & 1) | (flags[1] & 2) | (flags[2] & 4) | (flags[3] & 8));
}

/// The same rows of a triangle at most 4 * CHUNKS columns wide, four columns
/// at a time: the same edge functions and plane heights, operation for
/// operation, and the same cells raised. The columns' terms of the edge
/// functions are formed once for all rows.
template <std::size_t CHUNKS>
__attribute__((always_inline)) inline std::int64_t scan_rows_by_lanes(const TriangleTerms& t, const BandScan& s,
                                                                      std::int64_t first_row, std::int64_t last_row) {
    Doubles4 edge0[CHUNKS], edge1[CHUNKS], edge2[CHUNKS], plane_x[CHUNKS];
    for (std::size_t c = 0; c < CHUNKS; ++c) {
        // Whole numbers below 2^31: the sums are exact.
        const Doubles4 column = Doubles4{0.0, 1.0, 2.0, 3.0} + static_cast<double>(t.min_x + 4 * static_cast<std::int32_t>(c));
        const Doubles4 px = s.x_start + column * s.step_x;
        const Doubles4 from_p0 = px - t.p0.x;
        edge0[c] = t.dy10 * from_p0;
        edge1[c] = t.dy21 * (px - t.p1.x);
        edge2[c] = t.dy02 * (px - t.p2.x);
        plane_x[c] = t.nx * from_p0;
    }
    const unsigned in_box = (1U << t.cols) - 1U;
    // Whole lanes are read and written back where the band's part of the row
    // holds them all (lanes outside the box keep their value, and no other
    // band writes there); nearer the band's end, lane by lane.
    const bool whole_lanes = static_cast<std::int64_t>(t.min_x) + static_cast<std::int64_t>(4 * CHUNKS) <= t.end_col;
    if (whole_lanes) {
        // The inside cells of a row are one run (each edge function is
        // monotone along it), so the cells to raise are the inside ones: no
        // search, and no branch on what a row holds.
        Longs4 in_box_lanes[CHUNKS];
        for (std::size_t c = 0; c < CHUNKS; ++c) {
            const Longs4 lane = Longs4{0, 1, 2, 3} + static_cast<long long>(4 * c);
            in_box_lanes[c] = ((static_cast<long long>(in_box) >> lane) & 1) != 0;
        }
        Longs4 counted{};
        for (std::int64_t grid_y = first_row; grid_y <= last_row; ++grid_y) {
            const double py = s.y_start + static_cast<double>(grid_y) * s.step_y;
            const double row0 = t.dx10 * (py - t.p0.y), row1 = t.dx21 * (py - t.p1.y), row2 = t.dx02 * (py - t.p2.y);
            const double plane_y = t.ny * (py - t.p0.y);
            float* cells = s.height_map.row_data(static_cast<std::size_t>(grid_y)) + t.min_x;
            for (std::size_t c = 0; c < CHUNKS; ++c) {
                const Longs4 in = (row0 - edge0[c] >= EDGE_TOLERANCE) & (row1 - edge1[c] >= EDGE_TOLERANCE) &
                                        (row2 - edge2[c] >= EDGE_TOLERANCE) & in_box_lanes[c];
                counted -= in;
                const Doubles4 z = t.p0.z - (plane_x[c] + plane_y) * t.inv_nz;
                const Floats4 calc_z = __builtin_convertvector(z, Floats4);
                Floats4 cell;
                std::memcpy(&cell, cells + 4 * c, sizeof cell);
                cell = ((cell < calc_z) & __builtin_convertvector(in, Ints4)) ? calc_z : cell;
                std::memcpy(cells + 4 * c, &cell, sizeof cell);
            }
        }
        return counted[0] + counted[1] + counted[2] + counted[3];
    }
    std::int64_t inside_count = 0;
    for (std::int64_t grid_y = first_row; grid_y <= last_row; ++grid_y) {
        const double py = s.y_start + static_cast<double>(grid_y) * s.step_y;
        const double row0 = t.dx10 * (py - t.p0.y), row1 = t.dx21 * (py - t.p1.y), row2 = t.dx02 * (py - t.p2.y);
        unsigned inside = 0;
        for (std::size_t c = 0; c < CHUNKS; ++c) {
            const Longs4 in = (row0 - edge0[c] >= EDGE_TOLERANCE) & (row1 - edge1[c] >= EDGE_TOLERANCE) &
                                    (row2 - edge2[c] >= EDGE_TOLERANCE);
            inside |= lane_bits(in) << (4 * c);
        }
        inside &= in_box;
        if (inside == 0) continue;
        const int first_in = __builtin_ctz(inside), last_in = 31 - __builtin_clz(inside);
        inside_count += last_in - first_in + 1;
        const unsigned run = (2U << last_in) - (1U << first_in);
        const double plane_y = t.ny * (py - t.p0.y);
        float* row = s.height_map.row_data(static_cast<std::size_t>(grid_y)) + t.min_x;
        for (std::size_t c = 0; c < CHUNKS; ++c) {
            const unsigned lanes = (run >> (4 * c)) & 15U;
            if (lanes == 0) continue;
            const Doubles4 z = t.p0.z - (plane_x[c] + plane_y) * t.inv_nz;
            const Floats4 calc_z = __builtin_convertvector(z, Floats4);
            float* cells = row + 4 * c;
            for (std::size_t k = 0; k < 4; ++k) {
                if (((lanes >> k) & 1U) != 0 && cells[k] < calc_z[k]) cells[k] = calc_z[k];
            }
        }
    }
    return inside_count;
}

/// Band `b`: its triangles in order, each over the rows it shares with the
/// band; returns the number of inside cells (as far as it got when an
/// interrupt came).
__attribute__((always_inline)) inline std::int64_t scan_band(const BandScan& s, std::size_t b) {
    const ScanTriangles& tris = s.tris;
    const ScanArray<std::uint32_t>& band_triangles = tris.band_triangles;
    const std::size_t list_end = tris.band_start[b + 1];
    // The rows and the columns of the band, the last of each included.
    const auto band_first = static_cast<std::int64_t>(b * tris.band_width);
    const auto band_end = static_cast<std::int64_t>((b + 1) * tris.band_width);
    const auto rows = static_cast<std::int64_t>(s.height_map.rows());
    const auto cols = static_cast<std::int64_t>(s.height_map.cols());
    const std::int64_t first_row = tris.column_bands ? 0 : band_first;
    const std::int64_t last_row = tris.column_bands ? rows - 1 : std::min(rows, band_end) - 1;
    const std::int64_t first_col = tris.column_bands ? band_first : 0;
    const std::int64_t last_col = tris.column_bands ? std::min(cols, band_end) - 1 : cols - 1;
    std::int64_t inside_count = 0;
    for (std::size_t n = tris.band_start[b]; n < list_end; ++n) {
        if (n % 16 == 0 && interrupt_pending()) return inside_count;
        // What the triangles a little ahead need is fetched while this one is
        // scanned, a step at a time (box, face, corners), each step once the
        // one before it has arrived: a band's triangles may lie apart in the
        // mesh's tables.
        constexpr std::size_t AHEAD = 6;
        if (n + 3 * AHEAD < list_end) {
            const std::size_t later = band_triangles[n + 3 * AHEAD];
            __builtin_prefetch(&tris.face[later]);
            __builtin_prefetch(&tris.min_x[later]);
            __builtin_prefetch(&tris.max_x[later]);
            __builtin_prefetch(&tris.min_y[later]);
            __builtin_prefetch(&tris.max_y[later]);
        }
        if (n + 2 * AHEAD < list_end) __builtin_prefetch(&s.faces[tris.face[band_triangles[n + 2 * AHEAD]]]);
        if (n + AHEAD < list_end) {
            const ScanBox soon = tris.box(band_triangles[n + AHEAD]);
            for (const std::uint32_t v : s.faces[soon.face]) __builtin_prefetch(&s.vertices[v]);
            // And the cells of its first and last rows, which in a band of
            // columns lie a whole row apart from the cells before them.
            const auto column = static_cast<std::size_t>(std::max<std::int64_t>(soon.min_x, first_col));
            __builtin_prefetch(s.height_map.row_data(static_cast<std::size_t>(std::max<std::int64_t>(soon.min_y, first_row))) + column);
            __builtin_prefetch(s.height_map.row_data(static_cast<std::size_t>(std::min<std::int64_t>(soon.max_y, last_row))) + column);
        }
        const ScanBox box = tris.box(band_triangles[n]);
        const TriangleMesh::Face& f = s.faces[box.face];
        TriangleTerms t;
        t.p0 = s.vertices[f[0]];
        t.p1 = s.vertices[f[1]];
        t.p2 = s.vertices[f[2]];
        t.dx10 = t.p1.x - t.p0.x, t.dy10 = t.p1.y - t.p0.y;
        t.dx21 = t.p2.x - t.p1.x, t.dy21 = t.p2.y - t.p1.y;
        t.dx02 = t.p0.x - t.p2.x, t.dy02 = t.p0.y - t.p2.y;
        const double e1x = t.p1.x - t.p0.x, e1y = t.p1.y - t.p0.y, e1z = t.p1.z - t.p0.z;
        const double e2x = t.p2.x - t.p0.x, e2y = t.p2.y - t.p0.y, e2z = t.p2.z - t.p0.z;
        t.nx = e1y * e2z - e1z * e2y;
        t.ny = e1z * e2x - e1x * e2z;
        t.inv_nz = 1.0 / (e1x * e2y - e1y * e2x);
        // The part of the box in the band.
        t.min_x = static_cast<std::int32_t>(std::max<std::int64_t>(box.min_x, first_col));
        t.cols = static_cast<std::int32_t>(std::min<std::int64_t>(box.max_x, last_col) - t.min_x + 1);
        t.end_col = last_col + 1;
        const std::int32_t lanes = t.cols;
        const std::int64_t from_row = std::max<std::int64_t>(box.min_y, first_row);
        const std::int64_t to_row = std::min<std::int64_t>(box.max_y, last_row);
        if (lanes <= 4) {
            inside_count += scan_rows_by_lanes<1>(t, s, from_row, to_row);
        } else if (lanes <= 8) {
            inside_count += scan_rows_by_lanes<2>(t, s, from_row, to_row);
        } else if (lanes <= 12) {
            inside_count += scan_rows_by_lanes<3>(t, s, from_row, to_row);
        } else {
            inside_count += scan_rows_one_by_one(t, s, from_row, to_row);
        }
    }
    return inside_count;
}

std::int64_t scan_band_by_2(const BandScan& s, std::size_t b) { return scan_band(s, b); }

/// The same band with the four lanes in one register, on processors that have
/// the wider registers: the same operations on single doubles and floats, so
/// the same heights.
__attribute__((target("avx2"))) std::int64_t scan_band_by_4(const BandScan& s, std::size_t b) {
    return scan_band(s, b);
}

/// The batch Z-buffer scan: every candidate cell of every triangle tested with
/// the three edge functions, the plane height of the inside ones kept per cell
/// by a scatter-maximum in 32-bit.
///
/// The grid is scanned in bands of rows on all cores, each band taking the
/// triangles that reach it in triangle order, so every cell sees the same
/// heights in the same order as in one pass over the batches.
ScanCounts scan_batches(const TriangleMesh& mesh, const ScanTriangles& tris,
                        const std::vector<std::pair<std::size_t, std::size_t>>& batches,
                        HeightGrid& height_map, double x_start, double y_start, double step_x, double step_y,
                        MemoryProfiler& memory_profiler) {
    const std::size_t bands = tris.band_start.size() - 1;
    const BandScan scan{mesh.vertices(), mesh.faces(), tris, height_map, x_start, y_start, step_x, step_y};
    const bool wide = processor_has_avx2();
    std::vector<std::int64_t> band_inside(bands, 0);
    // Neighbouring bands share the cache lines at their edges: a thread takes
    // a few neighbours at once.
    parallel_pieces(bands, 4, [&](std::size_t first_band, std::size_t end_band) {
        for (std::size_t b = first_band; b < end_band; ++b) {
            band_inside[b] = wide ? scan_band_by_4(scan, b) : scan_band_by_2(scan, b);
            if (interrupt_pending()) return;
        }
    });

    // The batches' reports: each batch's observation of the resident size, and
    // the snapshots of the first and the last batch.
    ScanCounts counts;
    for (const std::int64_t inside : band_inside) counts.valid_intersections += inside;
    const std::size_t batch_count = batches.size();
    for (std::size_t b = 0; b < batch_count; ++b) {
        memory_profiler.observe();
        std::int64_t candidates = 0;
        for (std::size_t t = batches[b].first; t < batches[b].second; ++t) candidates += tris.areas[t];
        counts.processed_candidates += candidates;
        const std::size_t batch_index = b + 1;
        if (batch_index == 1 || batch_index == batch_count) {
            memory_profiler.snapshot(
                "height_map.batch_processed", {{"height_map", height_map.nbytes()}},
                {{"batch", std::to_string(batch_index) + "/" + std::to_string(batch_count)},
                 {"batch_candidates", std::to_string(candidates)},
                 {"processed_candidates", std::to_string(counts.processed_candidates)}});
        }
    }
    return counts;
}

/// The tool-shape lift with its report; returns the lifted grid.
HeightGrid compensate_tool_shape(const HeightFieldRequest& request, const HeightGrid& height_map, float grid_range,
                                 double step_x, double step_y) {
    ProgressCallback& progress = *request.progress_callback;
    const MeshBounds bounds = request.mesh->bounds();
    const double model_z_range = bounds.max.z - bounds.min.z;
    const double depth_range = std::max(model_z_range, static_cast<double>(grid_range));
    progress.log("检测到刀具特殊轮廓，正在计算刀具形状补偿... (模型Z范围: " + format_fixed(model_z_range, 2) + "mm)");
    const ToolKernel kernel = request.compensation_kernel(step_x, step_y, depth_range);
    progress.log("补偿核尺寸: " + std::to_string(kernel.cols) + "x" + std::to_string(kernel.rows) +
                 " (覆盖范围: " + format_fixed(kernel.cols * step_x, 1) + "mm x " +
                 format_fixed(kernel.rows * step_y, 1) + "mm)");
    HeightGrid compensated = tool_shape_dilation(height_map, kernel);

    // Counts, the largest lift and the sum of the lifts by rows on all cores.
    // The sum is taken in cell order in double precision; rows may add theirs
    // apart when that sum is exact. Every lift counted is a float above 2^-10,
    // so a whole multiple of 2^-33: as integers of that unit, rows add in any
    // order, and while the total stays below 2^53 units every running sum of
    // these positive terms is a multiple of 2^-33 that a double holds exactly,
    // so adding them one by one in doubles rounds nowhere and gives the same
    // total. A lift of 2^20 or more, or a total of 2^53 units or more, leaves
    // the sum to a walk in cell order.
    static_assert(LIFT_REPORTED > 0x1p-10f, "lifts counted must be multiples of 2^-33");
    constexpr double UNIT = 0x1p-33;
    constexpr float LARGEST_EXACT = 0x1p20f;
    constexpr std::uint64_t EXACT_LIMIT = std::uint64_t{1} << 53;
    struct RowLifts {
        std::size_t affected = 0;
        float max_lift = -std::numeric_limits<float>::infinity();
        std::uint64_t units = 0;
        bool exact = true;
    };
    const std::size_t rows = compensated.rows(), cols = compensated.cols();
    std::vector<RowLifts> row_lifts(rows);
    parallel_pieces(rows, 64, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            const float* lifted = compensated.row_data(r);
            const float* before = height_map.row_data(r);
            RowLifts row;
            for (std::size_t c = 0; c < cols; ++c) {
                const float diff = lifted[c] - before[c];
                row.max_lift = std::max(row.max_lift, diff);
                if (!(diff > LIFT_REPORTED)) continue;
                ++row.affected;
                if (!(diff < LARGEST_EXACT) || row.units >= EXACT_LIMIT) {
                    row.exact = false;
                    continue;
                }
                row.units += static_cast<std::uint64_t>(static_cast<double>(diff) / UNIT);
            }
            row_lifts[r] = row;
        }
    });
    std::size_t affected_points = 0;
    float max_lift = -std::numeric_limits<float>::infinity();
    std::uint64_t units = 0;
    bool exact = true;
    for (const RowLifts& row : row_lifts) {
        affected_points += row.affected;
        max_lift = std::max(max_lift, row.max_lift);
        exact = exact && row.exact && row.units < EXACT_LIMIT - units;
        if (exact) units += row.units;
    }
    double lift_sum = static_cast<double>(units) * UNIT;
    if (!exact) {
        lift_sum = 0.0;
        for (std::size_t k = 0; k < compensated.size(); ++k) {
            const float diff = compensated.values()[k] - height_map.values()[k];
            if (diff > LIFT_REPORTED) lift_sum += diff;
        }
    }
    if (affected_points > 0) {
        const double avg_lift = lift_sum / static_cast<double>(affected_points);
        progress.log("刀具补偿结果: " + std::to_string(affected_points) + " 个点被抬高, 最大抬高: " +
                     format_fixed(max_lift, 3) + "mm, 平均抬高: " + format_fixed(avg_lift, 3) + "mm");
    } else {
        progress.log("刀具补偿: 无需调整（模型表面足够平坦）");
    }
    return compensated;
}

/// Counts the grid's surface points and its top points (the mask it returns),
/// logs them with the heights' extremes, and sets `grid_range` to the span of
/// the heights.
MaskGrid surface_statistics(const HeightFieldRequest& request, const HeightGrid& height_map, double base_z,
                            ProgressCallback& progress, float& grid_range) {
    const double surface_level = base_z + SURFACE_TOLERANCE;
    const double top_level = request.max_point.z - TOP_BAND;
    // Counts, flags and extremes by rows on all cores, gathered row by row:
    // none of them depends on the order in which the cells are met.
    struct RowStats {
        std::size_t valid = 0, top = 0;
        float highest = -std::numeric_limits<float>::infinity();
        float lowest = std::numeric_limits<float>::infinity();
    };
    const std::size_t y_count = height_map.rows(), x_count = height_map.cols();
    MaskGrid is_top_point(y_count, x_count, 0);
    std::vector<RowStats> row_stats(y_count);
    parallel_pieces(y_count, 64, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            RowStats stats;
            const float* row = height_map.row_data(r);
            for (std::size_t c = 0; c < x_count; ++c) {
                const float h = row[c];
                if (static_cast<double>(h) > surface_level) ++stats.valid;
                const bool top = static_cast<double>(h) >= top_level;
                is_top_point(r, c) = top ? 1 : 0;
                if (top) ++stats.top;
                stats.highest = std::max(stats.highest, h);
                stats.lowest = std::min(stats.lowest, h);
            }
            row_stats[r] = stats;
        }
    });
    std::size_t valid_points = 0, top_points = 0;
    float highest = -std::numeric_limits<float>::infinity();
    float lowest = std::numeric_limits<float>::infinity();
    for (const RowStats& stats : row_stats) {
        valid_points += stats.valid;
        top_points += stats.top;
        highest = std::max(highest, stats.highest);
        lowest = std::min(lowest, stats.lowest);
    }
    const double coverage =
        static_cast<double>(valid_points) / static_cast<double>(x_count * y_count) * 100.0;
    progress.log("Z-Buffer完成. 有效表面点: " + std::to_string(valid_points) + " (" + format_fixed(coverage, 1) + "%)");
    progress.log("模型顶部表面点: " + std::to_string(top_points));
    grid_range = highest - lowest;
    progress.log("高度统计:\n  最高点: " + format_fixed(highest, 3) + "mm\n  最低点: " + format_fixed(lowest, 3) +
                 "mm\n  高度范围: " + format_fixed(grid_range, 3) + "mm");
    return is_top_point;
}

/// Raises the heights to the walls of the stock that roughing left outside its
/// area (the whole cutter stays inside), and takes the grid points outside that
/// area out of the machining mask.
void raise_to_stock_walls(const HeightFieldRequest& request, HeightGrid& height_map,
                          std::optional<MaskGrid>& machining_mask, double x_start, double y_start, double step_x,
                          double step_y) {
    const std::size_t y_count = height_map.rows(), x_count = height_map.cols();
    const StockBoundary& stock = *request.stock_boundary;
    const double cell_diagonal = std::hypot(step_x, step_y);
    for (std::size_t i = 0; i < y_count; ++i) {
        const double y = y_start + static_cast<double>(i) * step_y;
        for (std::size_t j = 0; j < x_count; ++j) {
            const double x = x_start + static_cast<double>(j) * step_x;
            const double wall = stock_wall_height(stock, request.tool_profile, x, y, cell_diagonal);
            float& h = height_map(i, j);
            if (wall > static_cast<double>(h)) h = static_cast<float>(wall);
            const bool outside = x < stock.rect[0] || x > stock.rect[2] || y < stock.rect[1] || y > stock.rect[3];
            if (outside && machining_mask) (*machining_mask)(i, j) = 0;
        }
    }
}

}  // namespace

HeightMapData create_height_map(const HeightFieldRequest& request, double target_step_x, double target_step_y) {
    ProgressCallback& progress = *request.progress_callback;
    MemoryProfiler& memory = *request.memory_profiler;

    // Grid set-up.
    double x_start = request.min_point.x;
    double y_start = request.min_point.y;
    double x_end = request.max_point.x;
    double y_end = request.max_point.y;
    if (request.work_area_bounds) {
        const std::array<double, 4>& area = *request.work_area_bounds;
        x_start = area[0];
        y_start = area[1];
        x_end = area[2];
        y_end = area[3];
    }
    const double x_width = x_end - x_start;
    const double y_width = y_end - y_start;
    const std::size_t x_segments = segment_count(x_width, target_step_x);
    const std::size_t y_segments = segment_count(y_width, target_step_y);
    const double step_x = x_width / static_cast<double>(x_segments);
    const double step_y = y_width / static_cast<double>(y_segments);
    const std::size_t x_count = x_segments + 1;
    const std::size_t y_count = y_segments + 1;
    progress.log("Z-Buffer网格尺寸: " + std::to_string(x_count) + " x " + std::to_string(y_count) +
                 " (纯Numpy光栅化引擎)\n目标X步距: " + format_fixed(target_step_x, 4) + "mm -> 实际: " +
                 format_fixed(step_x, 6) + "mm\n目标Y步距: " + format_fixed(target_step_y, 4) + "mm -> 实际: " +
                 format_fixed(step_y, 6) + "mm");
    request.report_progress(10);
    const double base_z = request.min_point.z - request.base_thickness;
    const auto base_z32 = static_cast<float>(base_z);
    HeightGrid height_map(y_count, x_count, base_z32);
    {
        // The surface mask of the record is never formed: only its size is reported.
        const std::uint64_t surface_mask_bytes = bytes_of(y_count * x_count, sizeof(MaskGrid::value_type));
        memory.snapshot("height_map.allocated",
                        {{"height_map", height_map.nbytes()}, {"surface_mask", surface_mask_bytes}},
                        {{"grid", std::to_string(x_count) + "x" + std::to_string(y_count)},
                         {"step_mm", format_fixed(step_x, 6) + "x" + format_fixed(step_y, 6)}});
    }
    const double t_start = wall_clock_seconds();

    // Triangles, footprints and batches.
    progress.log("开启纯 Numpy 并发硬件内存级扫描引擎...");
    ScanTriangles tris =
        scan_triangles(*request.mesh, ScanGrid{x_start, y_start, step_x, step_y, x_count, y_count}, memory);
    std::int64_t total_candidates = 0;
    for (std::int32_t a : tris.areas) total_candidates += a;
    const auto batches = candidate_batch_ranges(tris.areas, request.candidate_batch_size);
    memory.snapshot("height_map.before_candidate_expansion",
                    {{"areas", array_nbytes(tris.areas)},
                     {"widths", array_nbytes(tris.areas)},
                     {"heights", array_nbytes(tris.areas)}},
                    {{"valid_faces", std::to_string(tris.size())},
                     {"candidate_grid_intersections", std::to_string(total_candidates)},
                     {"candidate_batch_limit", std::to_string(request.candidate_batch_size)},
                     {"batch_count", std::to_string(batches.size())}});
    progress.log("将要执行的并发射线-三角形交点测试数: " + std::to_string(total_candidates));
    request.report_progress(20);

    const ScanCounts counts = scan_batches(*request.mesh, tris, batches, height_map, x_start, y_start, step_x, step_y, memory);
    tris = ScanTriangles{};

    // Scan completion, gap repair and statistics.
    request.report_progress(35);
    memory.snapshot("height_map.batched_aggregation_complete", {{"height_map", height_map.nbytes()}},
                    {{"processed_candidates", std::to_string(counts.processed_candidates)},
                     {"valid_intersections", std::to_string(counts.valid_intersections)},
                     {"batch_count", std::to_string(batches.size())}});
    const double t_end = wall_clock_seconds();
    progress.log("光栅化投影耗时: " + format_fixed(t_end - t_start, 3) + " s");
    request.report_progress(40);
    progress.log("执行表面缝隙修复...");
    height_map = fill_gaps(height_map, base_z, progress);
    memory.snapshot("height_map.gaps_filled", {{"height_map", height_map.nbytes()}});

    std::optional<MaskGrid> machining_mask;
    std::optional<MaskGrid> bottom_band_mask;
    if (request.limit_to_model_projection) {
        if (!request.create_full_projection_mask || !request.create_projection_machining_mask) {
            throw RuntimeError("the projection domain is not available to the height field");
        }
        const MaskGrid projection_mask =
            request.create_full_projection_mask(x_start, y_start, x_count, y_count, step_x, step_y);
        auto domain = request.create_projection_machining_mask(projection_mask, step_x, step_y);
        machining_mask = std::move(domain.first);
        bottom_band_mask = std::move(domain.second);
    }

    float grid_range = 0.0F;
    MaskGrid is_top_point = surface_statistics(request, height_map, base_z, progress, grid_range);

    // Tool-shape lift and bottom band.
    if (request.compensation_kernel) {
        height_map = compensate_tool_shape(request, height_map, grid_range, step_x, step_y);
    }
    if (request.limit_to_model_projection && bottom_band_mask) {
        for (std::size_t k = 0; k < height_map.size(); ++k) {
            if (bottom_band_mask->values().at(k)) height_map.values()[k] = base_z32;
        }
    }

    if (request.stock_boundary) {
        raise_to_stock_walls(request, height_map, machining_mask, x_start, y_start, step_x, step_y);
    }

    return HeightMapData{std::move(height_map), x_start, y_start, x_count, y_count, step_x, step_y,
                         std::move(is_top_point), std::move(machining_mask)};
}

double stock_wall_height(const StockBoundary& boundary, const ToolProfileFn& profile, double x, double y,
                         double slack) {
    const auto& r = boundary.rect;
    const double inside = std::min({x - r[0], r[2] - x, y - r[1], r[3] - y}) - slack;
    if (inside <= 0.0) return boundary.top;
    const double lift = profile(inside);
    if (!std::isfinite(lift)) return -std::numeric_limits<double>::infinity();
    // Rounded up to the next float: the grid holds 32-bit heights.
    return static_cast<double>(std::nextafter(static_cast<float>(boundary.top - lift),
                                              std::numeric_limits<float>::infinity()));
}

HeightGrid fill_gaps(const HeightGrid& height_map, double base_z, ProgressCallback& progress_callback) {
    const double level = base_z + GAP_TOLERANCE;
    const std::size_t rows = height_map.rows();
    const std::size_t cols = height_map.cols();
    HeightGrid filled(rows, cols);
    auto is_surface = [&](std::size_t r, std::size_t c) { return static_cast<double>(height_map(r, c)) > level; };
    // Each row reads the input only and writes its own row: rows go to all cores.
    std::vector<std::size_t> count_of_row(rows, 0);
    parallel_pieces(rows, 64, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            std::copy(height_map.row_data(r), height_map.row_data(r) + cols, filled.row_data(r));
            for (std::size_t c = 0; c < cols; ++c) {
                const float own = height_map(r, c);
                if (!(static_cast<double>(own) <= level)) continue;
                float best = own;
                auto take = [&](std::size_t nr, std::size_t nc) {
                    if (is_surface(nr, nc)) best = std::max(best, height_map(nr, nc));
                };
                if (r > 0) take(r - 1, c);
                if (r + 1 < rows) take(r + 1, c);
                if (c > 0) take(r, c - 1);
                if (c + 1 < cols) take(r, c + 1);
                filled(r, c) = best;
                if (best > own) ++count_of_row[r];
            }
        }
    });
    std::size_t count = 0;
    for (const std::size_t n : count_of_row) count += n;
    if (count > 0) progress_callback.log("已修复 " + std::to_string(count) + " 个微小缝隙点");
    return filled;
}

std::vector<std::pair<std::size_t, std::size_t>> candidate_batch_ranges(std::span<const std::int32_t> areas,
                                                                         std::int64_t candidate_limit) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t start = 0;
    std::int64_t candidates = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const std::int64_t a = areas[i];
        if (i > start && candidates + a > candidate_limit) {
            ranges.emplace_back(start, i);
            start = i;
            candidates = 0;
        }
        candidates += a;
    }
    if (start < areas.size()) ranges.emplace_back(start, areas.size());
    return ranges;
}

std::vector<std::int64_t> lengths_to_ranges(const std::vector<std::int32_t>& lengths) {
    std::int64_t total = 0;
    for (std::int32_t n : lengths) {
        if (n < 0) throw ValueError("range lengths must not be negative");
        total += n;
    }
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(total));
    for (std::int32_t n : lengths) {
        for (std::int32_t k = 0; k < n; ++k) out.push_back(k);
    }
    return out;
}

}  // namespace ormavex
