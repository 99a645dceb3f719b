// The axis-parallel serpentine rasters of the relief finish: scan lines one
// stepover apart over the whole height field, cut alternately forwards and
// backwards, heights blended between the two neighbouring grid lines.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/grid_ops.h"
#include "platform/cli.h"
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

/// The raster along X (scan rows of constant y) or along Y (scan columns of
/// constant x). A "line" is a scan row or column, a "cell" one grid point on it.
PathPoints axis_raster(ReliefToolpath& toolpath, const HeightMapData& data, double stepover, bool along_x) {
    const char* axis = along_x ? "X" : "Y";
    ProgressCallback& progress = *toolpath.progress_callback;
    progress.log(std::string("生成") + axis + "轴平行线路径...");
    const double z_offset = relief_model_top(toolpath);

    const HeightGrid& heights = data.height_map;
    const std::size_t cells = along_x ? data.x_count : data.y_count;
    const std::size_t line_count = along_x ? data.y_count : data.x_count;
    const double line_start = along_x ? data.y_start : data.x_start;
    const double line_step = along_x ? data.step_y : data.step_x;
    const double cell_start = along_x ? data.x_start : data.y_start;
    const double cell_step = along_x ? data.step_x : data.step_y;
    const MaskGrid* mask = data.machining_mask ? &*data.machining_mask : nullptr;
    // Grid value of cell `c` on grid line `g`.
    auto at = [&](const auto& grid, std::size_t g, std::size_t c) { return along_x ? grid(g, c) : grid(c, g); };

    const double end = line_start + static_cast<double>(line_count - 1) * line_step + 0.00001;
    const std::vector<double> lines = scan_positions(line_start, end, stepover);
    const std::size_t total_lines = lines.size();
    const std::size_t report_every = std::max<std::size_t>(1, static_cast<std::size_t>(0.05 * static_cast<double>(total_lines)));

    PathPoints all_paths;
    std::optional<ReliefLinkGuard> links;
    auto append_separator = [&all_paths] {
        if (!all_paths.empty() && !all_paths.back().is_separator()) all_paths.push_back(PATH_SEPARATOR);
    };
    int direction = 1;
    bool previous_segment = false;
    std::size_t guarded_links = 0;
    std::size_t processed = 0;
    std::vector<std::size_t> order(cells);
    std::vector<char> active(cells);
    std::vector<float> line_heights(cells);
    const double ball_radius =
        std::holds_alternative<BallNoseMill>(toolpath.tool) ? std::get<BallNoseMill>(toolpath.tool).diameter / 2.0 : 0.0;

    for (const double position : lines) {
        cli::check_interrupt();
        ++processed;
        // A grid without extent across the lines has every line on grid line 0.
        const double k = line_step != 0.0 ? (position - line_start) / line_step : 0.0;
        for (std::size_t i = 0; i < cells; ++i) order[i] = direction > 0 ? i : cells - 1 - i;
        const double nearest_raw = round_half_even(k);
        const std::size_t nearest =
            nearest_raw <= 0 ? 0 : std::min(line_count - 1, static_cast<std::size_t>(std::min(nearest_raw, 1e18)));

        bool any_active = false;
        for (std::size_t i = 0; i < cells; ++i) {
            active[i] = mask ? (at(*mask, nearest, order[i]) != 0) : 1;
            any_active = any_active || active[i];
        }
        if (!any_active) {
            if (previous_segment) append_separator();
            previous_segment = false;
            direction = -direction;
            continue;
        }
        bool all_top = true;
        for (std::size_t i = 0; i < cells && all_top; ++i) {
            if (active[i] && at(data.is_top_point, nearest, order[i]) == 0) all_top = false;
        }
        if (all_top) {
            if (toolpath.limit_to_model_projection && previous_segment && !all_paths.empty() &&
                !all_paths.back().is_separator()) {
                all_paths.push_back(PATH_SEPARATOR);
                previous_segment = false;
            }
            direction = -direction;
            continue;
        }

        // Bilinear heights at the line's fractional grid index, held in single
        // precision; beyond the grid the edge lines are repeated.
        const double k32 = static_cast<double>(static_cast<float>(k));
        for (std::size_t c = 0; c < cells; ++c) {
            const double h = along_x ? bilinear_sample(heights, k32, static_cast<double>(c))
                                     : bilinear_sample(heights, static_cast<double>(c), k32);
            line_heights[c] = static_cast<float>(h);
        }

        std::vector<PathPoints> line_segments;
        PathPoints current_segment;
        std::vector<char> suspect;
        auto close_segment = [&] {
            if (current_segment.empty()) return;
            // The grid's heights checked against the true triangles where it
            // may have missed an edge or a wall.
            if (!links) links.emplace(toolpath.mesh, toolpath.tool, z_offset);
            links->keep_ball_out(current_segment, suspect);
            suspect.clear();
            PathPoints kept = toolpath._apply_optimizations(current_segment);
            if (!kept.empty()) line_segments.push_back(std::move(kept));
            current_segment.clear();
        };
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t c = order[i];
            if (!active[i]) {
                close_segment();
                continue;
            }
            const double across = cell_start + static_cast<double>(c) * cell_step;
            const double z = static_cast<double>(line_heights[c]) - z_offset;
            current_segment.push_back(along_x ? Point3(across, position, z) : Point3(position, across, z));
            if (ball_radius > 0.0) {
                const std::size_t g0 = std::min(line_count - 1, static_cast<std::size_t>(std::max(0.0, std::floor(k))));
                const std::size_t g1 = std::min(line_count - 1, g0 + 1);
                suspect.push_back(along_x ? grid_may_hide_edge(heights, g0, g1, c, c, data.step_x, data.step_y, ball_radius)
                                          : grid_may_hide_edge(heights, c, c, g0, g1, data.step_x, data.step_y, ball_radius));
            } else {
                suspect.push_back(0);
            }
        }
        close_segment();

        for (std::size_t s = 0; s < line_segments.size(); ++s) {
            const bool needs_separator = s > 0 || (toolpath.limit_to_model_projection && previous_segment);
            if (s == 0 && previous_segment && needs_separator) ++guarded_links;
            if (needs_separator) append_separator();
            if (!all_paths.empty() && !all_paths.back().is_separator()) {
                // A cutting move from the last line's end: kept out of the model.
                if (!links) links.emplace(toolpath.mesh, toolpath.tool, z_offset);
                const PathPoints over = links->link(all_paths.back(), line_segments[s].front());
                all_paths.insert(all_paths.end(), over.begin(), over.end());
            }
            all_paths.insert(all_paths.end(), line_segments[s].begin(), line_segments[s].end());
        }
        previous_segment = !line_segments.empty();
        direction = -direction;

        if (total_lines > 0 && (processed % report_every == 0 || processed >= total_lines)) {
            toolpath._report_progress(
                47 + static_cast<int>(static_cast<double>(processed) / static_cast<double>(total_lines) * 48.0));
        }
    }

    progress.log(std::string(axis) + "轴路径生成完成: " + std::to_string(all_paths.size()) + " 个点");
    if (guarded_links > 0) {
        progress.log(std::string("Rectangle Relief ") + axis + " raster: separated " + std::to_string(guarded_links) +
                     (along_x ? " projection scan rows" : " projection scan columns"));
    }
    return all_paths;
}

}  // namespace

bool grid_may_hide_edge(const Grid<float>& heights, std::size_t row0, std::size_t row1, std::size_t col0,
                        std::size_t col1, double step_x, double step_y, double radius) {
    constexpr double STEEP = 0.7;
    // Beyond this the grid's bend is sharper than that of a circle half as
    // large again as the ball.
    const double bend_x = step_x * step_x / (1.5 * radius), bend_y = step_y * step_y / (1.5 * radius);
    const std::size_t r0 = row0 > 1 ? row0 - 2 : 0, r1 = std::min(heights.rows() - 1, row1 + 2);
    const std::size_t c0 = col0 > 1 ? col0 - 2 : 0, c1 = std::min(heights.cols() - 1, col1 + 2);
    auto h = [&](std::size_t r, std::size_t c) { return static_cast<double>(heights(r, c)); };
    for (std::size_t r = r0; r <= r1; ++r) {
        for (std::size_t c = c0; c <= c1; ++c) {
            if (c < c1 && std::abs(h(r, c + 1) - h(r, c)) > STEEP * step_x) return true;
            if (r < r1 && std::abs(h(r + 1, c) - h(r, c)) > STEEP * step_y) return true;
            if (c > c0 && c < c1 && h(r, c - 1) - 2.0 * h(r, c) + h(r, c + 1) < -bend_x) return true;
            if (r > r0 && r < r1 && h(r - 1, c) - 2.0 * h(r, c) + h(r + 1, c) < -bend_y) return true;
        }
    }
    return false;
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
