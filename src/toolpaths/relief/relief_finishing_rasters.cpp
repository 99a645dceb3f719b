// The axis-parallel serpentine rasters of the relief finish: scan lines one
// stepover apart over the whole height field, cut alternately forwards and
// backwards, heights blended between the two neighbouring grid lines.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/heap_policy.h"
#include "platform/vector_lanes.h"
#include "platform/raster/grid_ops.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "toolpaths/relief/relief.h"
#include "toolpaths/relief/relief_finishing_internal.h"
#include "toolpaths/relief/relief_links.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// The positions start, start + step, ... below `stop`, as a numeric range
/// lays them out: the second value is start + step, every later one
/// start + i * (second - start).
std::vector<double> scan_positions(double start, double stop, double step) {
    require_row_spacing(step);
    const double count = std::ceil((stop - start) / step);
    std::vector<double> positions;
    if (!(count > 0)) return positions;
    // Beyond this the count does not fit a size (a spacing of 1e-300 wrapped
    // to a one-line raster) and no height grid has that many rows anyway.
    constexpr double MAX_SCAN_LINES = 1e8;
    if (count > MAX_SCAN_LINES)
        throw ValueError("Scan lines cannot be laid out with a row spacing (stepover) of " + float_repr(step) +
                         "mm over " + float_repr(stop - start) + "mm: more than " + format_fixed(MAX_SCAN_LINES, 0) +
                         " lines");
    const auto n = static_cast<std::size_t>(count);
    positions.reserve(n);
    positions.push_back(start);
    if (n == 1) return positions;
    const double second = start + step;
    positions.push_back(second);
    const double delta = second - start;
    for (std::size_t i = 2; i < n; ++i) positions.push_back(start + static_cast<double>(i) * delta);
    return positions;
}

/// Where a raster's scan lines lie on the height grid. Along X a line is a scan
/// row of constant y and a "cell" one grid point on it; along Y a line is a
/// scan column of constant x.
struct ScanLayout {
    bool along_x;
    std::size_t cells;
    std::size_t line_count;
    double line_start;
    double line_step;
    double cell_start;
    double cell_step;
    /// The scan lines' positions across the grid lines, one stepover apart.
    std::vector<double> lines;

    ScanLayout(const HeightMapData& data, double stepover, bool along_x_)
        : along_x(along_x_),
          cells(along_x ? data.x_count : data.y_count),
          line_count(along_x ? data.y_count : data.x_count),
          line_start(along_x ? data.y_start : data.x_start),
          line_step(along_x ? data.step_y : data.step_x),
          cell_start(along_x ? data.x_start : data.y_start),
          cell_step(along_x ? data.step_x : data.step_y) {
        const double end = line_start + static_cast<double>(line_count - 1) * line_step + 0.00001;
        lines = scan_positions(line_start, end, stepover);
    }

    /// Grid value of cell `c` on grid line `g`.
    template <class G>
    auto at(const G& grid, std::size_t g, std::size_t c) const {
        return along_x ? grid(g, c) : grid(c, g);
    }
    /// A line's fractional grid index. A grid without extent across the lines
    /// has every line on grid line 0.
    double grid_index(std::size_t n) const { return line_step != 0.0 ? (lines[n] - line_start) / line_step : 0.0; }
    /// The grid line nearest to a line.
    std::size_t nearest_line(std::size_t n) const {
        const double nearest_raw = round_half_even(grid_index(n));
        return nearest_raw <= 0 ? 0 : std::min(line_count - 1, static_cast<std::size_t>(std::min(nearest_raw, 1e18)));
    }
};

/// What a line holds.
enum class LineKind : char {
    EMPTY,  ///< no cell of the machining domain
    TOP,    ///< every cell of the domain lies on the model's top
    CUT,    ///< cells to cut
};

/// What each line holds. Lines need nothing from each other, so all cores
/// sort them.
std::vector<LineKind> line_kinds(const ScanLayout& layout, const HeightMapData& data, const MaskGrid* mask) {
    std::vector<LineKind> kinds(layout.lines.size(), LineKind::EMPTY);
    parallel_pieces(layout.lines.size(), 8, [&](std::size_t begin, std::size_t end) {
        for (std::size_t n = begin; n < end; ++n) {
            const std::size_t nearest = layout.nearest_line(n);
            bool any_active = false, all_top = true;
            for (std::size_t c = 0; c < layout.cells; ++c) {
                if (mask && layout.at(*mask, nearest, c) == 0) continue;
                any_active = true;
                if (layout.at(data.is_top_point, nearest, c) == 0) {
                    all_top = false;
                    break;
                }
            }
            kinds[n] = !any_active ? LineKind::EMPTY : (all_top ? LineKind::TOP : LineKind::CUT);
        }
    });
    return kinds;
}

/// Where the grid may hide an edge from the ball, for every scan line to cut
/// at once, on all cores: a flag a cell. Material the grid does not show at all
/// (a fin thinner than a step) makes the nodes near it suspects too; that is
/// looked for only where links are `guarded`. Empty without a ball.
std::vector<std::vector<char>> suspect_cells(const ReliefToolpath& toolpath, const ScanLayout& layout,
                                             const HeightMapData& data, const std::vector<LineKind>& kinds,
                                             double ball_radius, bool guarded) {
    const HeightGrid& heights = data.height_map;
    MaskGrid unseen;
    if (ball_radius > 0.0 && guarded) {
        const GridPlacement placement{data.x_start, data.y_start, data.step_x, 0.0, 0.0, data.step_y};
        unseen = nodes_near_unseen_material(*toolpath.mesh, heights, placement, ball_radius);
    }
    std::vector<std::vector<char>> suspect_of_line(ball_radius > 0.0 ? layout.lines.size() : 0);
    if (suspect_of_line.empty()) return suspect_of_line;
    // The grid lines between which each scan line lies.
    auto lines_of = [&layout](std::size_t n) {
        const double k = layout.grid_index(n);
        const std::size_t g0 = std::min(layout.line_count - 1, static_cast<std::size_t>(std::max(0.0, std::floor(k))));
        return std::pair<std::size_t, std::size_t>(g0, std::min(layout.line_count - 1, g0 + 1));
    };
    // Each grid line's nodes are flagged once, for every scan line within two
    // lines of it.
    std::vector<char> wanted(layout.line_count, 0);
    for (std::size_t n = 0; n < suspect_of_line.size(); ++n) {
        if (kinds[n] != LineKind::CUT) continue;
        const auto [g0, g1] = lines_of(n);
        for (std::size_t g = g0 > 1 ? g0 - 2 : 0; g <= std::min(layout.line_count - 1, g1 + 2); ++g) wanted[g] = 1;
    }
    HiddenEdgeFlags hidden(heights, layout.along_x, layout.cell_step, layout.line_step, ball_radius);
    hidden.flag_lines(wanted);
    parallel_pieces(suspect_of_line.size(), 8, [&](std::size_t begin, std::size_t end) {
        for (std::size_t n = begin; n < end; ++n) {
            if (kinds[n] != LineKind::CUT) continue;
            const std::pair<std::size_t, std::size_t> lines = lines_of(n);
            const std::size_t g0 = lines.first, g1 = lines.second;
            suspect_of_line[n] = hidden.scan_line(g0, g1);
            if (unseen.empty()) continue;
            for (std::size_t c = 0; c < layout.cells; ++c)
                if (layout.at(unseen, g0, c) || layout.at(unseen, g1, c)) suspect_of_line[n][c] = 1;
        }
    });
    return suspect_of_line;
}

/// bilinear_sample() at fractional grid line `k` for cells 0 .. cells - 1
/// (whole grid positions along the line), each in single precision: the same
/// arithmetic with what the cells share worked out once.
std::vector<float> heights_along_line(const HeightGrid& heights, bool along_x, double k, std::size_t cells) {
    std::vector<float> out(cells);
    const std::size_t lines = along_x ? heights.rows() : heights.cols();
    const std::size_t grid_cells = along_x ? heights.cols() : heights.rows();
    if (heights.empty() || cells > grid_cells) {
        for (std::size_t c = 0; c < cells; ++c) {
            const double h = along_x ? bilinear_sample(heights, k, static_cast<double>(c))
                                     : bilinear_sample(heights, static_cast<double>(c), k);
            out[c] = static_cast<float>(h);
        }
        return out;
    }
    // Across the lines: the two lines and the fraction between them.
    const double across = std::clamp(k, 0.0, static_cast<double>(lines - 1));
    const double across0 = std::floor(across);
    const auto g0 = static_cast<std::size_t>(across0);
    const std::size_t g1 = std::min(g0 + 1, lines - 1);
    const double f = across - across0;
    // Along the line every cell lies on a node: its fraction is 0 and its
    // next node the one after it, or itself at the end.
    constexpr double ON_NODE = 0.0;
    for (std::size_t c = 0; c < cells; ++c) {
        const std::size_t next = std::min(c + 1, grid_cells - 1);
        double h = 0.0;
        if (along_x) {
            const double top = static_cast<double>(heights(g0, c)) * (1.0 - ON_NODE) +
                               static_cast<double>(heights(g0, next)) * ON_NODE;
            const double bottom = static_cast<double>(heights(g1, c)) * (1.0 - ON_NODE) +
                                  static_cast<double>(heights(g1, next)) * ON_NODE;
            h = top * (1.0 - f) + bottom * f;
        } else {
            const double top = static_cast<double>(heights(c, g0)) * (1.0 - f) + static_cast<double>(heights(c, g1)) * f;
            const double bottom =
                static_cast<double>(heights(next, g0)) * (1.0 - f) + static_cast<double>(heights(next, g1)) * f;
            h = top * (1.0 - ON_NODE) + bottom * ON_NODE;
        }
        out[c] = static_cast<float>(h);
    }
    return out;
}

/// The runs of one line to cut, kept out of the model, into `line_segments`;
/// the lines go forwards and backwards in turn, the first forwards.
void cut_line(const ReliefToolpath& toolpath, const ScanLayout& layout, const HeightMapData& data,
              const ReliefLinkGuard& links, const std::vector<char>& line_suspect, double z_offset,
              std::size_t line_index, std::vector<PathPoints>& line_segments) {
    const HeightGrid& heights = data.height_map;
    const MaskGrid* mask = data.machining_mask ? &*data.machining_mask : nullptr;
    const bool along_x = layout.along_x;
    const std::size_t cells = layout.cells;
    const double position = layout.lines[line_index];
    const bool forwards = line_index % 2 == 0;
    const double k = layout.grid_index(line_index);
    const std::size_t nearest = layout.nearest_line(line_index);
    // Bilinear heights at the line's fractional grid index, held in single
    // precision; beyond the grid the edge lines are repeated.
    const double k32 = static_cast<double>(static_cast<float>(k));
    const std::vector<float> line_heights = heights_along_line(heights, along_x, k32, cells);
    // A run is at most the whole line: room for it once.
    PathPoints current_segment;
    current_segment.reserve(cells);
    std::vector<char> suspect;
    suspect.reserve(cells);
    auto close_segment = [&] {
        if (current_segment.empty()) return;
        // The grid's heights checked against the true triangles where it
        // may have missed an edge or a wall.
        PathPoints kept = checked_run(toolpath, links, current_segment, suspect);
        suspect.clear();
        if (!kept.empty()) line_segments.push_back(std::move(kept));
        current_segment.clear();
    };
    for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t c = forwards ? i : cells - 1 - i;
        if (mask && layout.at(*mask, nearest, c) == 0) {
            close_segment();
            continue;
        }
        const double across = layout.cell_start + static_cast<double>(c) * layout.cell_step;
        const double z = static_cast<double>(line_heights[c]) - z_offset;
        current_segment.push_back(along_x ? Point3(across, position, z) : Point3(position, across, z));
        suspect.push_back(line_suspect.empty() ? 0 : line_suspect[c]);
    }
    close_segment();
}

/// The lines' runs joined in order: separators, and links kept out of the
/// model, with the progress reported as lines are joined. `guarded_links`
/// counts the lines whose first run is kept apart from the line before.
PathPoints join_lines(ReliefToolpath& toolpath, const std::vector<LineKind>& kinds,
                      std::vector<AheadItem<std::vector<PathPoints>>>& runs,
                      const std::optional<ReliefLinkGuard>& links, std::size_t& guarded_links) {
    const std::size_t total_lines = kinds.size();
    const std::size_t report_every = std::max<std::size_t>(1, static_cast<std::size_t>(0.05 * static_cast<double>(total_lines)));
    PathPoints all_paths;
    auto append_separator = [&all_paths] {
        if (!all_paths.empty() && !all_paths.back().is_separator()) all_paths.push_back(PATH_SEPARATOR);
    };
    bool previous_segment = false;
    std::size_t processed = 0;

    // The points are counted first, so the joined list is not moved as it grows.
    std::size_t joined_size = 0;
    for (const auto& run : runs)
        for (const PathPoints& segment : run.value) joined_size += segment.size() + 1;
    all_paths.reserve(joined_size + kinds.size());
    map_pages_for_writing(all_paths.data(), all_paths.capacity() * sizeof(PathPoints::value_type));
    for (std::size_t line_index = 0; line_index < kinds.size(); ++line_index) {
        check_interrupt();
        ++processed;
        if (kinds[line_index] == LineKind::EMPTY) {
            if (previous_segment) append_separator();
            previous_segment = false;
            continue;
        }
        if (kinds[line_index] == LineKind::TOP) {
            if (toolpath.limit_to_model_projection && previous_segment && !all_paths.empty() &&
                !all_paths.back().is_separator()) {
                all_paths.push_back(PATH_SEPARATOR);
                previous_segment = false;
            }
            continue;
        }
        AheadItem<std::vector<PathPoints>>& run = runs[line_index];
        if (run.error) std::rethrow_exception(run.error);
        std::vector<PathPoints> line_segments = std::move(run.value);
        run.value = {};

        for (std::size_t s = 0; s < line_segments.size(); ++s) {
            const bool needs_separator = s > 0 || (toolpath.limit_to_model_projection && previous_segment);
            if (s == 0 && previous_segment && needs_separator) ++guarded_links;
            if (needs_separator) append_separator();
            if (!all_paths.empty() && !all_paths.back().is_separator()) {
                // A cutting move from the last line's end: kept out of the model.
                const PathPoints over = links->link(all_paths.back(), line_segments[s].front());
                all_paths.insert(all_paths.end(), over.begin(), over.end());
            }
            all_paths.insert(all_paths.end(), line_segments[s].begin(), line_segments[s].end());
        }
        previous_segment = !line_segments.empty();

        if (total_lines > 0 && (processed % report_every == 0 || processed >= total_lines)) {
            toolpath._report_progress(
                47 + static_cast<int>(static_cast<double>(processed) / static_cast<double>(total_lines) * 48.0));
        }
    }
    return all_paths;
}

/// The raster along X (scan rows of constant y) or along Y (scan columns of
/// constant x).
PathPoints axis_raster(ReliefToolpath& toolpath, const HeightMapData& data, double stepover, bool along_x) {
    const char* axis = along_x ? "X" : "Y";
    ProgressCallback& progress = *toolpath.progress_callback;
    progress.log(std::string("生成") + axis + "轴平行线路径...");
    const double z_offset = relief_model_top(toolpath);
    const ScanLayout layout(data, stepover, along_x);
    const MaskGrid* mask = data.machining_mask ? &*data.machining_mask : nullptr;
    const double ball_radius =
        std::holds_alternative<BallNoseMill>(toolpath.tool) ? std::get<BallNoseMill>(toolpath.tool).diameter / 2.0 : 0.0;

    const std::vector<LineKind> kinds = line_kinds(layout, data, mask);
    std::optional<ReliefLinkGuard> links;
    if (std::find(kinds.begin(), kinds.end(), LineKind::CUT) != kinds.end())
        links.emplace(*toolpath.mesh, toolpath.tool, z_offset);
    const std::vector<std::vector<char>> suspect_of_line =
        suspect_cells(toolpath, layout, data, kinds, ball_radius, links.has_value());

    // The runs of each line to cut, on all cores.
    const std::vector<char> no_suspects;
    std::vector<AheadItem<std::vector<PathPoints>>> runs = compute_ahead<std::vector<PathPoints>>(
        layout.lines.size(), 1, [&](std::size_t n) { return kinds[n] == LineKind::CUT; },
        [&](std::size_t n, std::vector<PathPoints>& line_segments, std::ostream&) {
            const std::vector<char>& line_suspect = suspect_of_line.empty() ? no_suspects : suspect_of_line[n];
            cut_line(toolpath, layout, data, *links, line_suspect, z_offset, n, line_segments);
        });

    std::size_t guarded_links = 0;
    PathPoints all_paths = join_lines(toolpath, kinds, runs, links, guarded_links);

    progress.log(std::string(axis) + "轴路径生成完成: " + std::to_string(all_paths.size()) + " 个点");
    if (guarded_links > 0) {
        progress.log(std::string("Rectangle Relief ") + axis + " raster: separated " + std::to_string(guarded_links) +
                     (along_x ? " projection scan rows" : " projection scan columns"));
    }
    return all_paths;
}

}  // namespace

namespace {

/// The thresholds and bits of a node with neighbours on every side.
struct NodeTests {
    double across_rows_steep, across_rows_bend, along_row_steep, along_row_bend;
    unsigned char col_steep_bit, col_bend_bit, row_steep_bit, row_bend_bit;
};

/// The bits of `count` nodes with neighbours on every side (rows `below`,
/// `here`, `above`), four at a time up to the last whole four: the tests of
/// HiddenEdgeFlags::flag_nodes() lane by lane (a magnitude above a bound is
/// the value or its negation above it). Returns how many nodes it did.
__attribute__((always_inline)) inline std::size_t nodes_by_fours_inline(const float* here, const float* above,
                                                                        const float* below, std::size_t count,
                                                                        const NodeTests& t, unsigned char* out) {
    const Doubles4 zero{}, two = zero + 2.0;
    const Doubles4 across_steep = zero + t.across_rows_steep, across_bend = zero - t.across_rows_bend;
    const Doubles4 along_steep = zero + t.along_row_steep, along_bend = zero - t.along_row_bend;
    const Longs4 none{}, col_steep = none + t.col_steep_bit, col_bend = none + t.col_bend_bit;
    const Longs4 row_steep = none + t.row_steep_bit, row_bend = none + t.row_bend_bit;
    Floats4 f[5];
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        std::memcpy(&f[0], here + k, sizeof f[0]);
        std::memcpy(&f[1], above + k, sizeof f[1]);
        std::memcpy(&f[2], below + k, sizeof f[2]);
        std::memcpy(&f[3], here + k + 1, sizeof f[3]);
        std::memcpy(&f[4], here + k - 1, sizeof f[4]);
        const Doubles4 h = __builtin_convertvector(f[0], Doubles4), up = __builtin_convertvector(f[1], Doubles4);
        const Doubles4 down = __builtin_convertvector(f[2], Doubles4), next = __builtin_convertvector(f[3], Doubles4);
        const Doubles4 back = __builtin_convertvector(f[4], Doubles4);
        const Doubles4 rise = up - h, step = next - h;
        const Longs4 bits = (((rise > across_steep) | (-rise > across_steep)) & col_steep) |
                            ((down - two * h + up < across_bend) & col_bend) |
                            (((step > along_steep) | (-step > along_steep)) & row_steep) |
                            ((back - two * h + next < along_bend) & row_bend);
        const Bytes4 packed = __builtin_convertvector(bits, Bytes4);
        std::memcpy(out + k, &packed, sizeof packed);
    }
    return k;
}

std::size_t nodes_by_fours(const float* here, const float* above, const float* below, std::size_t count,
                           const NodeTests& t, unsigned char* out) {
    return nodes_by_fours_inline(here, above, below, count, t, out);
}

/// The same on processors with the wider registers: one instruction a step.
__attribute__((target("avx2"))) std::size_t nodes_by_fours_avx2(const float* here, const float* above,
                                                                const float* below, std::size_t count,
                                                                const NodeTests& t, unsigned char* out) {
    return nodes_by_fours_inline(here, above, below, count, t, out);
}

}  // namespace

HiddenEdgeFlags::HiddenEdgeFlags(const Grid<float>& heights, bool lines_are_rows, double cell_step, double line_step,
                                 double radius)
    : heights_(heights),
      lines_are_rows_(lines_are_rows),
      lines_(lines_are_rows ? heights.rows() : heights.cols()),
      cells_(lines_are_rows ? heights.cols() : heights.rows()),
      // Beyond these the grid bends more sharply than a circle half as large
      // again as the ball.
      bend_along_(cell_step * cell_step / (1.5 * radius)),
      bend_across_(line_step * line_step / (1.5 * radius)),
      steep_across_(STEEP * line_step),
      steep_along_(STEEP * cell_step) {}

void HiddenEdgeFlags::flag_lines(const std::vector<char>& wanted) {
    flags_ = Grid<unsigned char>(heights_.rows(), heights_.cols(), 0);
    if (lines_ == 0 || cells_ == 0) return;
    if (lines_are_rows_) {
        parallel_pieces(lines_, 16, [&](std::size_t first, std::size_t last) {
            for (std::size_t g = first; g < last; ++g)
                if (wanted[g]) flag_nodes(g, g, 0, cells_ - 1, flags_.row_data(g), 0);
        });
        return;
    }
    // Scan columns: the span of the columns wanted, row by row.
    std::size_t lo = lines_, hi = 0;
    for (std::size_t g = 0; g < lines_; ++g) {
        if (!wanted[g]) continue;
        lo = std::min(lo, g);
        hi = g;
    }
    if (lo > hi) return;
    parallel_pieces(cells_, 16, [&](std::size_t first, std::size_t last) {
        flag_nodes(first, last - 1, lo, hi, flags_.row_data(first) + lo, flags_.cols());
    });
}

void HiddenEdgeFlags::flag_nodes(std::size_t row0, std::size_t row1, std::size_t col0, std::size_t col1,
                                 unsigned char* out, std::size_t out_stride) const {
    const std::size_t rows = heights_.rows(), cols = heights_.cols();
    // Along a row the neighbours are the next cells of a scan row, or the
    // neighbouring scan columns.
    const double along_row_steep = lines_are_rows_ ? steep_along_ : steep_across_;
    const double along_row_bend = lines_are_rows_ ? bend_along_ : bend_across_;
    const double across_rows_steep = lines_are_rows_ ? steep_across_ : steep_along_;
    const double across_rows_bend = lines_are_rows_ ? bend_across_ : bend_along_;
    const unsigned char row_steep_bit = lines_are_rows_ ? BETWEEN : STEEP_TO_NEXT;
    const unsigned char row_bend_bit = lines_are_rows_ ? BEND_ALONG : BEND_ACROSS;
    const unsigned char col_steep_bit = lines_are_rows_ ? STEEP_TO_NEXT : BETWEEN;
    const unsigned char col_bend_bit = lines_are_rows_ ? BEND_ACROSS : BEND_ALONG;
    for (std::size_t r = row0; r <= row1; ++r, out += out_stride) {
        const float* here = heights_.row_data(r);
        const float* below = r > 0 ? heights_.row_data(r - 1) : nullptr;
        const float* above = r + 1 < rows ? heights_.row_data(r + 1) : nullptr;
        // Nodes with neighbours on every side, without branches.
        const std::size_t inner0 = std::max<std::size_t>(col0, 1), inner1 = std::min(col1 + 1, cols - 1);
        std::size_t c = col0;
        auto one_node = [&](std::size_t at) {
            const double h = static_cast<double>(here[at]);
            unsigned char bits = 0;
            if (above) {
                const double up = static_cast<double>(above[at]);
                if (std::abs(up - h) > across_rows_steep) bits |= col_steep_bit;
                if (below && static_cast<double>(below[at]) - 2.0 * h + up < -across_rows_bend) bits |= col_bend_bit;
            }
            if (at + 1 < cols) {
                const double next = static_cast<double>(here[at + 1]);
                if (std::abs(next - h) > along_row_steep) bits |= row_steep_bit;
                if (at > 0 && static_cast<double>(here[at - 1]) - 2.0 * h + next < -along_row_bend) bits |= row_bend_bit;
            }
            out[at - col0] = bits;
        };
        for (; c < inner0 && c <= col1; ++c) one_node(c);
        if (above && below) {
            const NodeTests tests{across_rows_steep, across_rows_bend, along_row_steep, along_row_bend,
                                  col_steep_bit,     col_bend_bit,     row_steep_bit,   row_bend_bit};
            if (c < inner1) c += (processor_has_avx2() ? nodes_by_fours_avx2 : nodes_by_fours)(here + c, above + c, below + c,
                                                                                    inner1 - c, tests, out + (c - col0));
            for (; c < inner1; ++c) {
                const double h = static_cast<double>(here[c]), up = static_cast<double>(above[c]);
                const double down = static_cast<double>(below[c]);
                const double next = static_cast<double>(here[c + 1]), back = static_cast<double>(here[c - 1]);
                out[c - col0] = static_cast<unsigned char>(
                    (std::abs(up - h) > across_rows_steep ? col_steep_bit : 0) |
                    (down - 2.0 * h + up < -across_rows_bend ? col_bend_bit : 0) |
                    (std::abs(next - h) > along_row_steep ? row_steep_bit : 0) |
                    (back - 2.0 * h + next < -along_row_bend ? row_bend_bit : 0));
            }
        }
        for (; c <= col1; ++c) one_node(c);
    }
}

std::vector<char> HiddenEdgeFlags::scan_line(std::size_t line0, std::size_t line1) const {
    const std::size_t first = line0 > 1 ? line0 - 2 : 0;
    if (lines_are_rows_) return combine(line0, line1, flags_.row_data(first), flags_.cols(), 1);
    return combine(line0, line1, flags_.row_data(0) + first, 1, flags_.cols());
}

std::vector<char> HiddenEdgeFlags::combine(std::size_t line0, std::size_t line1, const unsigned char* flags,
                                           std::size_t line_stride, std::size_t cell_stride) const {
    const std::size_t first = line0 > 1 ? line0 - 2 : 0, last = std::min(lines_ - 1, line1 + 2);
    // What each line of the window adds: across the lines only towards lines
    // inside it.
    const std::size_t window = last - first + 1;
    std::vector<unsigned char> keep(window, 0);
    for (std::size_t g = 0; g < window; ++g) {
        keep[g] = BEND_ALONG | BETWEEN;
        if (g + 1 < window) keep[g] |= STEEP_TO_NEXT;
        if (g > 0 && g + 1 < window) keep[g] |= BEND_ACROSS;
    }
    // The bits of the window's nodes cell by cell, two empty cells on either
    // side.
    std::vector<unsigned char> any(cells_ + 4, 0);
    unsigned char* const at = any.data() + 2;
    if (cell_stride == 1) {
        for (std::size_t g = 0; g < window; ++g) {
            const unsigned char* line = flags + g * line_stride;
            const unsigned char k = keep[g];
            // Eight cells a word.
            const std::uint64_t keep8 = 0x0101010101010101ULL * k;
            std::size_t c = 0;
            for (; c + 8 <= cells_; c += 8) {
                std::uint64_t have = 0, add = 0;
                std::memcpy(&have, at + c, 8);
                std::memcpy(&add, line + c, 8);
                have |= add & keep8;
                std::memcpy(at + c, &have, 8);
            }
            for (; c < cells_; ++c) at[c] |= line[c] & k;
        }
    } else {
        for (std::size_t c = 0; c < cells_; ++c) {
            const unsigned char* node = flags + c * cell_stride;
            unsigned char bits = 0;
            for (std::size_t g = 0; g < window; ++g) bits |= node[g * line_stride] & keep[g];
            at[c] = bits;
        }
    }
    // A cell is suspect where a node within two cells of it is flagged, or a
    // pair of neighbouring cells within them (the last cell pairs with none).
    constexpr unsigned char AT_CELL = STEEP_TO_NEXT | BEND_ACROSS | BEND_ALONG;
    std::vector<char> suspect(cells_, 0);
    const unsigned char* const bits = at;
    char* const out = suspect.data();
    for (std::size_t c = 0; c < cells_; ++c) {
        const unsigned char near = bits[c - 2] | bits[c - 1] | bits[c] | bits[c + 1];
        out[c] = static_cast<char>((near | (bits[c + 2] & AT_CELL)) != 0);
    }
    return suspect;
}

std::vector<char> scan_line_may_hide_edge(const Grid<float>& heights, bool lines_are_rows, std::size_t line0,
                                          std::size_t line1, double cell_step, double line_step, double radius) {
    const HiddenEdgeFlags hidden(heights, lines_are_rows, cell_step, line_step, radius);
    const std::size_t lines = lines_are_rows ? heights.rows() : heights.cols();
    const std::size_t cells = lines_are_rows ? heights.cols() : heights.rows();
    if (lines == 0 || cells == 0) return std::vector<char>(cells, 0);
    const std::size_t first = line0 > 1 ? line0 - 2 : 0, last = std::min(lines - 1, line1 + 2);
    // Only the window's lines, each node flagged once.
    std::vector<unsigned char> flags((last - first + 1) * cells);
    if (lines_are_rows) {
        hidden.flag_nodes(first, last, 0, cells - 1, flags.data(), cells);
        return hidden.combine(line0, line1, flags.data(), cells, 1);
    }
    const std::size_t width = last - first + 1;
    hidden.flag_nodes(0, cells - 1, first, last, flags.data(), width);
    return hidden.combine(line0, line1, flags.data(), 1, width);
}

PathPoints checked_run(const ReliefToolpath& toolpath, const ReliefLinkGuard& guard, PathPoints& run,
                       const std::vector<char>& suspect) {
    const bool looked = guard.raise_onto_model(run, suspect);
    PathPoints kept = toolpath._apply_optimizations(run);
    if (looked) guard.split_moves(kept);
    return kept;
}

double relief_model_top(const ReliefToolpath& toolpath) {
    if (!toolpath.z_offset) throw TypeError("unsupported operand type(s) for -: 'float' and 'NoneType'");
    return *toolpath.z_offset;
}

void require_row_spacing(double stepover) {
    if (stepover == 0.0 || !std::isfinite(stepover)) {
        throw ValueError("Scan lines cannot be laid out with a row spacing (stepover) of " + float_repr(stepover) +
                         "mm; it must be a finite non-zero distance");
    }
}

PathPoints ReliefToolpath::_generate_x_parallel_paths(const HeightMapData& height_map_data, double stepover) {
    return axis_raster(*this, height_map_data, stepover, true);
}

PathPoints ReliefToolpath::_generate_y_parallel_paths(const HeightMapData& height_map_data, double stepover) {
    return axis_raster(*this, height_map_data, stepover, false);
}

}  // namespace ormavex
