#include "platform/raster/grid_ops.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/vector_lanes.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

/// One-dimensional squared distance transform (Felzenszwalb and Huttenlocher)
/// of `f` into `d`, cells `spacing` apart; exact for integer squared distances
/// at unit spacing. +infinity in `f` marks cells that are no source.
void squared_distance_1d(const std::vector<double>& f, std::vector<double>& d, std::vector<int>& v,
                         std::vector<double>& z, double spacing) {
    const int n = static_cast<int>(f.size());
    const double inf = std::numeric_limits<double>::infinity();
    int k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    for (int q = 1; q < n; ++q) {
        if (f[q] == inf) continue;
        while (true) {
            const int p = v[k];
            if (f[p] == inf) {
                // Only reachable while the envelope holds a single infinite parabola.
                v[k] = q;
                z[k] = -inf;
                z[k + 1] = inf;
                break;
            }
            // Where the parabolas of p and q cross, as a position along the line.
            const double xq = static_cast<double>(q) * spacing, xp = static_cast<double>(p) * spacing;
            const double s = ((f[q] + xq * xq) - (f[p] + xp * xp)) / (2.0 * xq - 2.0 * xp);
            if (s <= z[k]) {
                if (k == 0) {
                    v[0] = q;
                    z[0] = -inf;
                    z[1] = inf;
                    break;
                }
                --k;
                continue;
            }
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = inf;
            break;
        }
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < static_cast<double>(q) * spacing) ++k;
        const double dq = static_cast<double>(q - v[k]) * spacing;
        d[q] = f[v[k]] == inf ? inf : dq * dq + f[v[k]];
    }
}

}  // namespace

std::ptrdiff_t fold_index(std::ptrdiff_t p, std::ptrdiff_t n) {
    const std::ptrdiff_t period = 2 * n;
    std::ptrdiff_t m = p % period;
    if (m < 0) m += period;
    return m < n ? m : period - 1 - m;
}

namespace {

/// Raises each of the `width` cells of `dst` to `src + s` where that is larger;
/// returns whether a later tap, whose structure value is `s` or less, may still
/// raise one of them: whether for some cell `bound + s` (the largest value the
/// cell's window holds, plus `s`) is not at or below the cell.
bool raise_block(float* dst, const float* src, const float* bound, float s, std::size_t width) {
    bool open = false;
    for (std::size_t j = 0; j < width; ++j) {
        const float v = src[j] + s;
        const float d = dst[j] < v ? v : dst[j];
        dst[j] = d;
        open = open || !(bound[j] + s <= d);
    }
    return open;
}

constexpr std::size_t BLOCK = 32;

/// A tap of the structure: where it reads the padded grid from a cell, and its value.
struct Tap {
    std::size_t row_offset;
    std::size_t col_offset;
    float value;
};

/// Whether every lane of a comparison's result holds, taken eight bytes at a time.
template <class Flags>
__attribute__((always_inline)) inline bool all_lanes(Flags f) {
    unsigned long long w[sizeof(Flags) / 8];
    std::memcpy(w, &f, sizeof w);
    unsigned long long all = ~0ULL;
    for (std::size_t k = 0; k < sizeof(Flags) / 8; ++k) all &= w[k];
    return all == ~0ULL;
}

/// raise_block over a whole block for tap after tap, as many cells at a time
/// as `Lanes` holds (`Flags` being its integer twin), until a tap leaves no
/// cell open: the block's cells and bounds stay in registers meanwhile. Each
/// cell gets the same values and the same tests, in the same order, whatever
/// the width. `src_of(tap)` is where the tap reads the block's cells.
template <class Lanes, class Flags, class SourceOf>
__attribute__((always_inline)) inline void raise_full_block(float* dst, const float* bound,
                                                            const std::vector<Tap>& taps, const SourceOf& src_of) {
    constexpr std::size_t LANES = sizeof(Lanes) / sizeof(float);
    constexpr std::size_t GROUPS = BLOCK / LANES;
    static_assert(BLOCK % LANES == 0);
    Lanes d[GROUPS];
    Lanes b[GROUPS];
#pragma GCC unroll 8
    for (std::size_t g = 0; g < GROUPS; ++g) {
        std::memcpy(&d[g], dst + g * LANES, sizeof(Lanes));
        std::memcpy(&b[g], bound + g * LANES, sizeof(Lanes));
    }
    // The test comes after every eighth tap only: it costs about as much as a
    // tap. Stopping a few taps later changes nothing: once bound + s is at or
    // below every cell, each later tap reads at most the bound and adds at
    // most s.
    for (std::size_t k = 0; k < taps.size(); ++k) {
        const float s = taps[k].value;
        const float* src = src_of(taps[k]);
#pragma GCC unroll 8
        for (std::size_t g = 0; g < GROUPS; ++g) {
            Lanes v;
            std::memcpy(&v, src + g * LANES, sizeof v);
            v += s;
            d[g] = d[g] < v ? v : d[g];
        }
        if (k % 8 != 7) continue;
        // Lanes no later tap can raise: bound + s at or below the cell.
        Flags closed = ~Flags{};
#pragma GCC unroll 8
        for (std::size_t g = 0; g < GROUPS; ++g) closed &= b[g] + s <= d[g];
        if (all_lanes(closed)) break;
    }
#pragma GCC unroll 8
    for (std::size_t g = 0; g < GROUPS; ++g) std::memcpy(dst + g * LANES, &d[g], sizeof(Lanes));
}

/// What the rows of one grey dilation read and write.
struct DilationRows {
    const float* padded;
    std::size_t pcols;
    std::size_t cy, cx, cols;
    HeightGrid* out;
};

/// dst[q] becomes the larger of a[q] and b[q] for q < n, as many cells at a
/// time as `Lanes` holds. `dst` may be `a`, and `b` may read `a` ahead of q.
template <class Lanes>
__attribute__((always_inline)) inline void larger_of(float* dst, const float* a, const float* b, std::size_t n) {
    constexpr std::size_t LANES = sizeof(Lanes) / sizeof(float);
    std::size_t q = 0;
    for (; q + LANES <= n; q += LANES) {
        Lanes x, y;
        std::memcpy(&x, a + q, sizeof x);
        std::memcpy(&y, b + q, sizeof y);
        x = x < y ? y : x;
        std::memcpy(dst + q, &x, sizeof x);
    }
    for (; q < n; ++q) dst[q] = a[q] < b[q] ? b[q] : a[q];
}

/// Rows of the bounds never hold more output rows than this.
constexpr std::size_t BOUND_ROWS = 8;

/// The largest padded value under the footprint's bounding box around each
/// cell of output rows first .. first + count - 1 (count at most BOUND_ROWS):
/// row k of `bound` (rows pcols apart, one more row of room after the last)
/// gets cell j's bound at j. First the largest of each window's 2 cy + 1 rows,
/// the rows every window of the band shares taken once; then along each row,
/// spans doubling in width until two overlapping ones cover the 2 cx + 1
/// columns.
template <class Lanes>
__attribute__((always_inline)) inline void window_bounds(const DilationRows& at, std::size_t first, std::size_t count,
                                                         float* bound) {
    const std::size_t n = at.pcols;
    const std::size_t tall = 2 * at.cy;
    auto padded_row = [&](std::size_t p) { return at.padded + p * n; };
    auto row = [&](std::size_t k) { return bound + k * n; };
    if (count - 1 <= tall) {
        // Rows first + count - 1 .. first + 2 cy lie in every window: their
        // largest goes to the last output row, and down from there each row
        // adds the one padded row its window begins with.
        float* shared = row(count - 1);
        std::copy(padded_row(first + count - 1), padded_row(first + count - 1) + n, shared);
        for (std::size_t p = first + count; p <= first + tall; ++p) larger_of<Lanes>(shared, shared, padded_row(p), n);
        for (std::size_t k = count - 1; k > 0; --k) larger_of<Lanes>(row(k - 1), row(k), padded_row(first + k - 1), n);
        // Up again, each row adds the padded rows its window ends with.
        float* ends = row(count);
        for (std::size_t k = 1; k < count; ++k) {
            if (k == 1) {
                std::copy(padded_row(first + tall + 1), padded_row(first + tall + 1) + n, ends);
            } else {
                larger_of<Lanes>(ends, ends, padded_row(first + tall + k), n);
            }
            larger_of<Lanes>(row(k), row(k), ends, n);
        }
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            std::copy(padded_row(first + k), padded_row(first + k) + n, row(k));
            for (std::size_t p = first + k + 1; p <= first + k + tall; ++p) {
                larger_of<Lanes>(row(k), row(k), padded_row(p), n);
            }
        }
    }
    const std::size_t wide = 2 * at.cx + 1;
    for (std::size_t k = 0; k < count; ++k) {
        // Cell q holds the largest of cells q .. q + span - 1, for q < length.
        float* cells = row(k);
        std::size_t span = 1, length = n;
        while (2 * span <= wide) {
            larger_of<Lanes>(cells, cells, cells + span, length - span);
            length -= span;
            span *= 2;
        }
        if (span < wide) larger_of<Lanes>(cells, cells, cells + (wide - span), at.cols);
    }
}

/// Output rows [first_row, end_row) of the dilation, in blocks of BLOCK cells,
/// taps largest structure value first until none can raise the block.
template <class Lanes, class Flags>
__attribute__((always_inline)) inline void dilate_rows(const DilationRows& at, const std::vector<Tap>& taps,
                                                       std::size_t first_row, std::size_t end_row) {
    std::vector<float> bounds((BOUND_ROWS + 1) * at.pcols);
    for (std::size_t band = first_row; band < end_row; band += BOUND_ROWS) {
        const std::size_t count = std::min(BOUND_ROWS, end_row - band);
        window_bounds<Lanes>(at, band, count, bounds.data());
        for (std::size_t i = band; i < band + count; ++i) {
            const float* bound_row = bounds.data() + (i - band) * at.pcols;
            for (std::size_t j0 = 0; j0 < at.cols; j0 += BLOCK) {
                const std::size_t width = std::min(BLOCK, at.cols - j0);
                float* dst = at.out->row_data(i) + j0;
                const float* bound = bound_row + j0;
                auto src_of = [&](const Tap& tap) {
                    return at.padded + (i + tap.row_offset) * at.pcols + tap.col_offset + j0;
                };
                if (width == BLOCK) {
                    raise_full_block<Lanes, Flags>(dst, bound, taps, src_of);
                    continue;
                }
                for (const Tap& tap : taps) {
                    if (!raise_block(dst, src_of(tap), bound, tap.value, width)) break;
                }
            }
        }
    }
}

void dilate_rows_by_4(const DilationRows& at, const std::vector<Tap>& taps, std::size_t first_row,
                      std::size_t end_row) {
    dilate_rows<Floats4, Ints4>(at, taps, first_row, end_row);
}

/// The same rows eight cells at a time, on processors that have the wider
/// registers: the same additions and comparisons of single floats, so the
/// same result.
__attribute__((target("avx2"))) void dilate_rows_by_8(const DilationRows& at, const std::vector<Tap>& taps,
                                                      std::size_t first_row, std::size_t end_row) {
    dilate_rows<Floats8, Ints8>(at, taps, first_row, end_row);
}

}  // namespace

HeightGrid grey_dilation(const HeightGrid& grid, const MaskGrid& footprint, const Grid<float>& structure) {
    if (!footprint.same_shape(structure)) throw ValueError("footprint and structure must have the same shape");
    if (footprint.rows() % 2 == 0 || footprint.cols() % 2 == 0) {
        throw ValueError("footprint sides must be odd");
    }
    const std::size_t rows = grid.rows();
    const std::size_t cols = grid.cols();
    if (grid.empty()) return HeightGrid(rows, cols);
    const auto cy = static_cast<std::ptrdiff_t>(footprint.rows() / 2);
    const auto cx = static_cast<std::ptrdiff_t>(footprint.cols() / 2);

    // The grid with a mirrored margin of cy rows and cx columns on every side, so
    // that every footprint position reads a real cell.
    const std::size_t prow_count = rows + 2 * static_cast<std::size_t>(cy);
    const std::size_t pcols = cols + 2 * static_cast<std::size_t>(cx);
    // Left unset here: the bands below fill every cell (and touch its pages) on all cores.
    const std::unique_ptr<float[]> padded_cells(new float[prow_count * pcols]);
    float* const padded = padded_cells.get();
    std::vector<std::size_t> col_source(pcols);
    for (std::size_t q = 0; q < pcols; ++q) {
        col_source[q] = static_cast<std::size_t>(
            fold_index(static_cast<std::ptrdiff_t>(q) - cx, static_cast<std::ptrdiff_t>(cols)));
    }
    parallel_pieces(prow_count, 64, [&](std::size_t first, std::size_t last) {
        for (std::size_t p = first; p < last; ++p) {
            const auto src_row = static_cast<std::size_t>(
                fold_index(static_cast<std::ptrdiff_t>(p) - cy, static_cast<std::ptrdiff_t>(rows)));
            const float* src = grid.row_data(src_row);
            float* dst = padded + p * pcols;
            std::copy(src, src + cols, dst + cx);
            for (std::size_t q = 0; q < static_cast<std::size_t>(cx); ++q) dst[q] = src[col_source[q]];
            for (std::size_t q = cols + static_cast<std::size_t>(cx); q < pcols; ++q) dst[q] = src[col_source[q]];
        }
    });

    // Footprint cell (a, b) reads padded(i + 2cy - a, j + 2cx - b): the structure
    // mirrored through its middle. Taps go largest structure value first.
    std::vector<Tap> taps;
    for (std::size_t a = 0; a < footprint.rows(); ++a) {
        for (std::size_t b = 0; b < footprint.cols(); ++b) {
            if (footprint(a, b)) {
                taps.push_back({2 * static_cast<std::size_t>(cy) - a, 2 * static_cast<std::size_t>(cx) - b,
                                structure(a, b)});
            }
        }
    }
    std::stable_sort(taps.begin(), taps.end(), [](const Tap& l, const Tap& r) { return l.value > r.value; });

    // The largest grid value under the footprint's bounding box around each cell
    // bounds what any tap can give there: once that bound plus the tap's
    // structure value lies at or below every cell of a block, the remaining
    // taps (with smaller structure values) cannot change the block. Every
    // output row depends only on the padded grid, so bands of rows find their
    // bounds and their cells on all cores.
    HeightGrid out(rows, cols, -std::numeric_limits<float>::infinity());
    constexpr std::size_t BAND_ROWS = 8;
    const DilationRows at{padded, pcols, static_cast<std::size_t>(cy), static_cast<std::size_t>(cx), cols, &out};
    const bool wide = processor_has_avx2();
    parallel_pieces(rows, BAND_ROWS, [&](std::size_t first_row, std::size_t end_row) {
        if (wide) {
            dilate_rows_by_8(at, taps, first_row, end_row);
        } else {
            dilate_rows_by_4(at, taps, first_row, end_row);
        }
    });
    return out;
}

Grid<double> distance_transform_edt(const MaskGrid& mask, bool beyond_edge_clear, double row_spacing,
                                    double col_spacing) {
    // With a clear border, work on the grid grown by one clear cell on every side.
    const std::size_t pad = beyond_edge_clear ? 1 : 0;
    const std::size_t rows = mask.rows() + 2 * pad;
    const std::size_t cols = mask.cols() + 2 * pad;
    if (mask.empty()) return Grid<double>(mask.rows(), mask.cols());
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> sq(rows * cols, 0.0);
    for (std::size_t r = 0; r < mask.rows(); ++r) {
        for (std::size_t c = 0; c < mask.cols(); ++c) {
            if (mask(r, c)) sq[(r + pad) * cols + (c + pad)] = inf;
        }
    }
    const std::size_t longest = std::max(rows, cols);
    std::vector<double> f(longest), d(longest);
    std::vector<int> v(longest);
    std::vector<double> z(longest + 1);
    f.resize(rows);
    d.resize(rows);
    for (std::size_t c = 0; c < cols; ++c) {
        check_interrupt();
        for (std::size_t r = 0; r < rows; ++r) f[r] = sq[r * cols + c];
        squared_distance_1d(f, d, v, z, row_spacing);
        for (std::size_t r = 0; r < rows; ++r) sq[r * cols + c] = d[r];
    }
    f.resize(cols);
    d.resize(cols);
    for (std::size_t r = 0; r < rows; ++r) {
        double* row = &sq[r * cols];
        std::copy(row, row + cols, f.begin());
        squared_distance_1d(f, d, v, z, col_spacing);
        std::copy(d.begin(), d.end(), row);
    }
    Grid<double> out(mask.rows(), mask.cols());
    for (std::size_t r = 0; r < mask.rows(); ++r) {
        for (std::size_t c = 0; c < mask.cols(); ++c) out(r, c) = std::sqrt(sq[(r + pad) * cols + (c + pad)]);
    }
    return out;
}

double bilinear_sample(const HeightGrid& grid, double row, double col) {
    if (grid.empty()) throw ValueError("cannot sample an empty grid");
    const double max_row = static_cast<double>(grid.rows() - 1);
    const double max_col = static_cast<double>(grid.cols() - 1);
    const double r = std::clamp(row, 0.0, max_row);
    const double c = std::clamp(col, 0.0, max_col);
    const double r0 = std::floor(r);
    const double c0 = std::floor(c);
    const auto i0 = static_cast<std::size_t>(r0);
    const auto j0 = static_cast<std::size_t>(c0);
    const std::size_t i1 = std::min(i0 + 1, grid.rows() - 1);
    const std::size_t j1 = std::min(j0 + 1, grid.cols() - 1);
    const double fr = r - r0;
    const double fc = c - c0;
    const double top = static_cast<double>(grid(i0, j0)) * (1.0 - fc) + static_cast<double>(grid(i0, j1)) * fc;
    const double bottom = static_cast<double>(grid(i1, j0)) * (1.0 - fc) + static_cast<double>(grid(i1, j1)) * fc;
    return top * (1.0 - fr) + bottom * fr;
}

ComponentLabels connected_components(const MaskGrid& mask, int connectivity) {
    if (connectivity != 4 && connectivity != 8) throw ValueError("connectivity must be 4 or 8");
    ComponentLabels result;
    result.labels = Grid<std::int32_t>(mask.rows(), mask.cols(), 0);
    if (mask.empty()) return result;
    cv::Mat binary(static_cast<int>(mask.rows()), static_cast<int>(mask.cols()), CV_8U);
    for (std::size_t r = 0; r < mask.rows(); ++r) {
        auto* dst = binary.ptr<std::uint8_t>(static_cast<int>(r));
        for (std::size_t c = 0; c < mask.cols(); ++c) dst[c] = mask(r, c) ? 1 : 0;
    }
    cv::Mat labels;
    const int n = cv::connectedComponents(binary, labels, connectivity, CV_32S);
    // Renumber in the order of each component's first cell in row-major order,
    // whatever order the labelling algorithm chose.
    std::vector<std::int32_t> renumber(static_cast<std::size_t>(n), 0);
    std::int32_t next = 0;
    for (std::size_t r = 0; r < mask.rows(); ++r) {
        const auto* src = labels.ptr<std::int32_t>(static_cast<int>(r));
        for (std::size_t c = 0; c < mask.cols(); ++c) {
            const std::int32_t l = src[c];
            if (l == 0) continue;
            auto& mapped = renumber[static_cast<std::size_t>(l)];
            if (mapped == 0) mapped = ++next;
            result.labels(r, c) = mapped;
        }
    }
    result.count = next;
    return result;
}

MaskGrid skeletonize(const MaskGrid& mask) {
    raster::BinaryGrid binary;
    binary.rows = static_cast<int>(mask.rows());
    binary.cols = static_cast<int>(mask.cols());
    binary.cells.resize(mask.size());
    for (std::size_t k = 0; k < mask.size(); ++k) binary.cells[k] = mask.values()[k] ? 1 : 0;
    raster::BinaryGrid thin = raster::zhang_suen_thinning(binary);
    return MaskGrid(mask.rows(), mask.cols(), std::move(thin.cells));
}

namespace raster {


std::vector<double> distance_transform(const BinaryGrid& grid) {
    MaskGrid mask(static_cast<std::size_t>(grid.rows), static_cast<std::size_t>(grid.cols),
                  std::vector<std::uint8_t>(grid.cells.begin(), grid.cells.end()));
    return std::move(distance_transform_edt(mask, true).values());
}

BinaryGrid zhang_suen_thinning(const BinaryGrid& grid) {
    // Padded copy: neighbours of every grid pixel exist and the border is background.
    const int cols = grid.cols + 2;
    const int rows = grid.rows + 2;
    std::vector<unsigned char> img(static_cast<std::size_t>(rows) * cols, 0);
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.cols; ++c) {
            img[static_cast<std::size_t>(r + 1) * cols + (c + 1)] = grid.at(r, c) ? 1 : 0;
        }
    }
    // Neighbour offsets P2..P9: north (row - 1), then clockwise.
    const long off[8] = {-cols, -cols + 1, 1, cols + 1, cols, cols - 1, -1, -cols - 1};

    // Only set pixels with a clear neighbour can ever be removed: keep them as candidates.
    std::vector<unsigned char> is_candidate(img.size(), 0);
    std::vector<long> candidates;
    auto consider = [&](long p) {
        if (!img[p] || is_candidate[p]) return;
        for (long o : off) {
            if (!img[p + o]) {
                is_candidate[p] = 1;
                candidates.push_back(p);
                return;
            }
        }
    };
    for (int r = 1; r <= grid.rows; ++r) {
        for (int c = 1; c <= grid.cols; ++c) consider(static_cast<long>(r) * cols + c);
    }

    std::vector<long> removable;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int step = 0; step < 2; ++step) {
            removable.clear();
            for (long p : candidates) {
                int n[8];
                int set = 0;
                for (int i = 0; i < 8; ++i) set += n[i] = img[p + off[i]];
                if (set < 2 || set > 6) continue;
                int transitions = 0;
                for (int i = 0; i < 8; ++i) transitions += (!n[i] && n[(i + 1) % 8]);
                if (transitions != 1) continue;
                // n[0] = P2 (north), n[2] = P4 (east), n[4] = P6 (south), n[6] = P8 (west).
                if (step == 0 ? (n[0] && n[2] && n[4]) || (n[2] && n[4] && n[6])
                              : (n[0] && n[2] && n[6]) || (n[0] && n[4] && n[6])) {
                    continue;
                }
                removable.push_back(p);
            }
            if (removable.empty()) continue;
            changed = true;
            for (long p : removable) img[p] = 0;
            // Drop removed candidates, then add the set neighbours that now touch a clear pixel.
            std::size_t kept = 0;
            for (long p : candidates) {
                if (img[p]) candidates[kept++] = p;
                else is_candidate[p] = 0;
            }
            candidates.resize(kept);
            for (long p : removable) {
                for (long o : off) consider(p + o);
            }
        }
    }

    BinaryGrid out{grid.rows, grid.cols, std::vector<unsigned char>(grid.cells.size(), 0)};
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.cols; ++c) {
            out.cells[static_cast<std::size_t>(r) * grid.cols + c] = img[static_cast<std::size_t>(r + 1) * cols + (c + 1)];
        }
    }
    return out;
}

}  // namespace raster

}  // namespace ormavex
