// The angled raster of the relief finish: a grid turned by the raster angle over
// the height field's rectangle, so that each grid row is one straight scan line,
// filled by casting vertical rays onto the mesh, repaired, lifted by the tool
// shape and walked as one continuous serpentine.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/raster/grid_ops.h"
#include "platform/interrupt.h"
#include "toolpaths/relief/relief.h"
#include "toolpaths/relief/relief_finishing_internal.h"
#include "toolpaths/relief/relief_links.h"
#include "tools/angle.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

/// Rays cast in one call of the mesh's ray casting.
constexpr std::size_t RAY_BATCH_SIZE = 100000;
/// Tolerance of the inside test of the turned grid's nodes, mm.
constexpr double INSIDE_EPS = 0.0001;

/// The turned grid over the height field's rectangle: row i lies at
/// v = v_min + i * step_v, its nodes at u = u_min + j * step_u. Every
/// `rows_per_scan`-th row is a scan line; the rows between them are sampled
/// too, so that the tool shape is lifted over what lies between scan lines.
struct TurnedGrid {
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    double cx = 0, cy = 0;
    double cos_pos = 1, sin_pos = 0;
    double u_min = 0, v_min = 0;
    double step_u = 0, step_v = 0;
    std::size_t u_count = 0, v_count = 0;
    std::size_t rows_per_scan = 1;

    /// The node (u, v) back in the model's XY frame (the same expressions, in the
    /// same order, wherever a node is placed, so the inside test agrees).
    void to_xy(std::size_t v_idx, std::size_t u_idx, double& x, double& y) const {
        const double u = u_min + static_cast<double>(u_idx) * step_u;
        const double v = v_min + static_cast<double>(v_idx) * step_v;
        x = (u - cx) * cos_pos - (v - cy) * sin_pos + cx;
        y = (u - cx) * sin_pos + (v - cy) * cos_pos + cy;
    }
    bool inside(double x, double y) const {
        return x >= min_x - INSIDE_EPS && x <= max_x + INSIDE_EPS && y >= min_y - INSIDE_EPS &&
               y <= max_y + INSIDE_EPS;
    }
};

/// Lays the turned grid: its extent is the bounding box, in the turned frame, of
/// the rectangle's four corners; scan lines `stepover` apart at most, sampled
/// rows and nodes `samp_res` apart at most.
TurnedGrid lay_turned_grid(const HeightMapData& data, double angle_rad, double stepover, double samp_res) {
    TurnedGrid g;
    g.min_x = data.x_start;
    g.max_x = data.x_start + static_cast<double>(data.x_count - 1) * data.step_x;
    g.min_y = data.y_start;
    g.max_y = data.y_start + static_cast<double>(data.y_count - 1) * data.step_y;
    g.cx = (g.min_x + g.max_x) / 2.0;
    g.cy = (g.min_y + g.max_y) / 2.0;
    const double cos_neg = std::cos(-angle_rad);
    const double sin_neg = std::sin(-angle_rad);
    g.cos_pos = std::cos(angle_rad);
    g.sin_pos = std::sin(angle_rad);
    const double corners[4][2] = {{g.min_x, g.min_y}, {g.max_x, g.min_y}, {g.max_x, g.max_y}, {g.min_x, g.max_y}};
    double u_min = std::numeric_limits<double>::infinity(), u_max = -u_min;
    double v_min = u_min, v_max = -u_min;
    for (const auto& c : corners) {
        const double u = (c[0] - g.cx) * cos_neg - (c[1] - g.cy) * sin_neg + g.cx;
        const double v = (c[0] - g.cx) * sin_neg + (c[1] - g.cy) * cos_neg + g.cy;
        u_min = std::min(u_min, u);
        u_max = std::max(u_max, u);
        v_min = std::min(v_min, v);
        v_max = std::max(v_max, v);
    }
    const double u_cells = std::ceil((u_max - u_min) / samp_res);
    const double v_cells = std::ceil((v_max - v_min) / stepover);
    if (!std::isfinite(u_cells) || !std::isfinite(v_cells) || u_cells > 1e9 || v_cells > 1e9) {
        throw ValueError("The turned raster grid cannot be laid out over this area");
    }
    const std::size_t u_segments = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0, u_cells)));
    const std::size_t v_segments = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0, v_cells)));
    const double scan_spacing = (v_max - v_min) / static_cast<double>(v_segments);
    const double rows_between = std::ceil(scan_spacing / samp_res - 1e-9);
    if (!std::isfinite(rows_between) || rows_between * static_cast<double>(v_segments) > 1e9) {
        throw ValueError("The turned raster grid cannot be laid out over this area");
    }
    g.rows_per_scan = std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0, rows_between)));
    g.u_min = u_min;
    g.v_min = v_min;
    g.step_u = (u_max - u_min) / static_cast<double>(u_segments);
    g.step_v = scan_spacing / static_cast<double>(g.rows_per_scan);
    g.u_count = u_segments + 1;
    g.v_count = v_segments * g.rows_per_scan + 1;
    return g;
}

/// Casts vertical rays from `z_top` down onto the mesh through every node of
/// the turned grid inside the rectangle, in row-major order, and keeps each
/// node's highest hit. Each batch's rays are laid out only when it is cast, so
/// the memory of the rays stays bounded by the batch size.
void cast_onto_mesh(ReliefToolpath& toolpath, const TurnedGrid& grid, double z_top, HeightGrid& height_map_rot) {
    std::size_t num_rays = 0;
    for (std::size_t i = 0; i < grid.v_count; ++i) {
        check_interrupt();
        for (std::size_t j = 0; j < grid.u_count; ++j) {
            double x = 0, y = 0;
            grid.to_xy(i, j, x, y);
            if (grid.inside(x, y)) ++num_rays;
        }
    }
    if (num_rays > 0) {
        const std::size_t batches = (num_rays + RAY_BATCH_SIZE - 1) / RAY_BATCH_SIZE;
        toolpath.progress_callback->log("开始光线投射 (" + std::to_string(batches) + " 批次, 共 " +
                                        std::to_string(num_rays) + " 条有效界内射线)...");
        float* cells = height_map_rot.data();
        std::vector<std::size_t> batch_cells;
        std::vector<Vec3> batch_origins;
        batch_cells.reserve(std::min(num_rays, RAY_BATCH_SIZE));
        batch_origins.reserve(std::min(num_rays, RAY_BATCH_SIZE));
        std::size_t next_node = 0;  // row-major index of the next node to look at
        const std::size_t node_count = grid.v_count * grid.u_count;
        for (std::size_t b = 0; b < batches; ++b) {
            check_interrupt();
            toolpath._report_progress(10 + static_cast<int>(static_cast<double>(b) / static_cast<double>(batches) * 30));
            batch_cells.clear();
            batch_origins.clear();
            for (; next_node < node_count && batch_origins.size() < RAY_BATCH_SIZE; ++next_node) {
                double x = 0, y = 0;
                grid.to_xy(next_node / grid.u_count, next_node % grid.u_count, x, y);
                if (!grid.inside(x, y)) continue;
                batch_cells.push_back(next_node);
                batch_origins.push_back({x, y, z_top});
            }
            const std::vector<Vec3> batch_directions(batch_origins.size(), Vec3{0.0, 0.0, -1.0});
            for (const RayHit& hit : toolpath.mesh->intersects_location(batch_origins, batch_directions)) {
                float& cell = cells[batch_cells[hit.ray_index]];
                cell = std::max(cell, static_cast<float>(hit.location.z));
            }
        }
    }
}

/// Raises the lifted heights of the turned grid to the walls of the stock
/// boundary.
void raise_to_stock_walls(const ReliefToolpath& toolpath, const TurnedGrid& grid, HeightGrid& height_map_rot) {
    const StockBoundary stock{*toolpath.stock_boundary, relief_model_top(toolpath) + toolpath.stock_above_model_top};
    const ToolProfileFn profile = [&toolpath](double d) { return relief_tool_profile(toolpath.tool, d); };
    const double cell_diagonal = std::hypot(grid.step_u, grid.step_v);
    for (std::size_t i = 0; i < grid.v_count; ++i) {
        for (std::size_t j = 0; j < grid.u_count; ++j) {
            double x = 0, y = 0;
            grid.to_xy(i, j, x, y);
            const double wall = stock_wall_height(stock, profile, x, y, cell_diagonal);
            float& h = height_map_rot(i, j);
            if (wall > static_cast<double>(h)) h = static_cast<float>(wall);
        }
    }
}

/// The nodes of the turned grid near material that the grid does not show at
/// all (a fin thinner than a step), for a ball of `ball_radius`.
MaskGrid unseen_material_nodes(const TriangleMesh& mesh, const TurnedGrid& grid, const HeightGrid& height_map_rot,
                               double ball_radius) {
    GridPlacement placement;
    grid.to_xy(0, 0, placement.x0, placement.y0);
    placement.col_x = grid.step_u * grid.cos_pos;
    placement.col_y = grid.step_u * grid.sin_pos;
    placement.row_x = -grid.step_v * grid.sin_pos;
    placement.row_y = grid.step_v * grid.cos_pos;
    return nodes_near_unseen_material(mesh, height_map_rot, placement, ball_radius);
}

}  // namespace

PathPoints ReliefToolpath::_generate_angle_paths(const HeightMapData& height_map_data, Number angle_deg) {
    const HeightMapData& data = height_map_data;
    if (data.machining_mask) return _generate_projection_limited_angle_paths(height_map_data, angle_deg);

    ProgressCallback& progress = *progress_callback;
    const double stepover = relief_tool_stepover(tool);
    double samp_res = std::min(data.step_x, data.step_y);
    if (samp_res <= 0) samp_res = 0.1;
    progress.log("生成斜向(" + angle_deg.repr() + "度)平行线路径（原生旋转光线投射边界无损方案）...");
    require_row_spacing(stepover);
    if (!min_point || !max_point) throw TypeError("'NoneType' object is not subscriptable");

    const double angle_rad = radians(angle_deg.value());
    const TurnedGrid grid = lay_turned_grid(data, angle_rad, stepover, samp_res);
    const double base_z = min_point->z - base_thickness;
    HeightGrid height_map_rot(grid.v_count, grid.u_count, static_cast<float>(base_z));

    // Vertical rays from above the mesh through every node inside the rectangle.
    const double z_top = static_cast<double>(static_cast<float>(max_point->z + 10.0));
    cast_onto_mesh(*this, grid, z_top, height_map_rot);

    // Repair one-cell cracks, then lift by the tool shape.
    _report_progress(40);
    progress.log("执行表面缝隙修复...");
    height_map_rot = _fill_gaps(height_map_rot, base_z);
    const MeshBounds mesh_bounds = mesh->bounds();
    const double model_z_range = mesh_bounds.max.z - mesh_bounds.min.z;
    const auto [lowest, highest] = std::minmax_element(height_map_rot.begin(), height_map_rot.end());
    const double depth_range =
        std::max(model_z_range, static_cast<double>(*highest) - static_cast<double>(*lowest));
    const ToolKernel kernel = relief_tool_kernel(tool, grid.step_u, grid.step_v, depth_range);
    height_map_rot = tool_shape_dilation(height_map_rot, kernel);
    if (stock_boundary) raise_to_stock_walls(*this, grid, height_map_rot);

    // Walk the rows as a serpentine; nodes outside the rectangle end a scan segment.
    const double model_top_z = max_point->z;
    const double z_offset_value = relief_model_top(*this);
    PathPoints all_paths;
    std::optional<ReliefLinkGuard> links;
    const double ball_radius = std::holds_alternative<BallNoseMill>(tool) ? std::get<BallNoseMill>(tool).diameter / 2.0 : 0.0;
    // Material the turned grid does not show at all (a fin thinner than a
    // step) makes the nodes near it suspects too.
    const MaskGrid unseen =
        ball_radius > 0.0 ? unseen_material_nodes(*mesh, grid, height_map_rot, ball_radius) : MaskGrid{};
    int direction = 1;
    for (std::size_t v_idx = 0; v_idx < grid.v_count; v_idx += grid.rows_per_scan) {
        check_interrupt();
        const float* row = height_map_rot.row_data(v_idx);
        const bool top_row = std::all_of(row, row + grid.u_count,
                                         [&](float h) { return static_cast<double>(h) >= model_top_z - 0.05; });
        if (top_row) {
            direction = -direction;
            continue;
        }
        PathPoints current_segment;
        std::vector<char> suspect;
        std::vector<char> line_suspect =
            ball_radius > 0.0
                ? scan_line_may_hide_edge(height_map_rot, true, v_idx, v_idx, grid.step_u, grid.step_v, ball_radius)
                : std::vector<char>{};
        if (!unseen.empty())
            for (std::size_t u = 0; u < grid.u_count; ++u)
                if (unseen(v_idx, u)) line_suspect[u] = 1;
        auto close_segment = [&] {
            if (current_segment.empty()) return;
            // The grid's heights checked against the true triangles where it
            // may have missed an edge or a wall.
            if (!links) links.emplace(*mesh, tool, z_offset_value);
            const PathPoints kept = checked_run(*this, *links, current_segment, suspect);
            suspect.clear();
            if (!all_paths.empty() && !kept.empty()) {
                // A cutting move from the last piece's end: kept out of the model.
                if (!links) links.emplace(*mesh, tool, z_offset_value);
                const PathPoints over = links->link(all_paths.back(), kept.front());
                all_paths.insert(all_paths.end(), over.begin(), over.end());
            }
            all_paths.insert(all_paths.end(), kept.begin(), kept.end());
            current_segment.clear();
        };
        for (std::size_t n = 0; n < grid.u_count; ++n) {
            const std::size_t u_idx = direction > 0 ? n : grid.u_count - 1 - n;
            double x = 0, y = 0;
            grid.to_xy(v_idx, u_idx, x, y);
            if (!grid.inside(x, y)) {
                close_segment();
                continue;
            }
            current_segment.emplace_back(x, y, static_cast<double>(row[u_idx]) - z_offset_value);
            suspect.push_back(line_suspect.empty() ? 0 : line_suspect[u_idx]);
        }
        close_segment();
        direction = -direction;
        _report_progress(50 + static_cast<int>(static_cast<double>(v_idx) / static_cast<double>(grid.v_count) * 45));
    }
    return all_paths;
}

}  // namespace ormavex
