// The relief finish's projection domain and roughing rest stock: the toolpath
// hands its own state to the projection and stock modules, which do the work.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/parallel.h"
#include "toolpaths/relief/relief.h"
#include "toolpaths/relief/relief_finishing_internal.h"
#include "toolpaths/relief/relief_links.h"
#include "toolpaths/relief/relief_projection.h"
#include "toolpaths/relief/relief_stock.h"

namespace ormavex {

namespace {

// Bundles the toolpath's current roughing and projection settings for the stock module. The values
// are matched to the struct's members by position, so their order here must follow its
// declaration. It is rebuilt on every call, so a setting changed between two calls is picked up.
RoughingStockFields stock_fields(const ReliefToolpath& t) {
    return {{t.roughing_gcode_path, t.roughing_gap_ownership_path, t.roughing_tool_diameter,
             t.roughing_work_area_bounds, t.roughing_offset_x, t.roughing_offset_y},
            t.projection_margin,
            t.projection_bottom_band};
}

}  // namespace

// Both callbacks capture `this`, so the toolpath must stay alive and in place for as long as the
// request may call them.
void ReliefToolpath::_attach_projection_domain(HeightFieldRequest& request) {
    request.create_full_projection_mask = [this](double x_start, double y_start, std::size_t x_count,
                                                 std::size_t y_count, double step_x, double step_y) {
        return _create_full_projection_mask(x_start, y_start, x_count, y_count, step_x, step_y);
    };
    request.create_projection_machining_mask = [this](const MaskGrid& surface_mask, double step_x, double step_y) {
        return _create_projection_machining_mask(surface_mask, step_x, step_y);
    };
}

// Besides returning the mask, this stores the projection's outline in `_projection_outline`, which
// _create_roughing_gap_ownership_mask() reads later. Calling it again replaces the outline, so the
// two calls must be made in that order and for the same model.
MaskGrid ReliefToolpath::_create_full_projection_mask(double x_start, double y_start, std::size_t x_count,
                                                      std::size_t y_count, double step_x, double step_y) {
    const SampleGrid grid{x_start, y_start, x_count, y_count, step_x, step_y};
    FullProjection projection = create_full_projection_mask(*mesh, grid, projection_closing_radius, *progress_callback);
    _projection_outline = std::move(projection.outline);
    // A member of a local is not moved implicitly on return; without std::move the whole mask
    // would be copied.
    return std::move(projection.mask);
}

std::pair<MaskGrid, MaskGrid> ReliefToolpath::_create_projection_machining_mask(const MaskGrid& surface_mask,
                                                                                double step_x, double step_y) {
    // The flat-bottom band is measured across the scan lines of the axis rasters.
    BottomBandMeasure measure = BottomBandMeasure::IN_PLANE;
    // PARALLEL_X lines have constant y, so going across them means going along a grid column;
    // PARALLEL_Y lines have constant x, so across them is along a row. Every other strategy keeps
    // the in-plane measure.
    if (strategy == ReliefStrategy::PARALLEL_X) {
        measure = BottomBandMeasure::ALONG_COLUMNS;
    } else if (strategy == ReliefStrategy::PARALLEL_Y) {
        measure = BottomBandMeasure::ALONG_ROWS;
    }
    ProjectionDomain domain = create_projection_machining_mask(surface_mask, step_x, step_y, projection_margin,
                                                               projection_bottom_band, measure, *progress_callback);
    // Machining mask first, bottom band second: both have the same type, so the compiler would not
    // notice a swap.
    return {std::move(domain.machining_mask), std::move(domain.bottom_band_mask)};
}

// The answer depends on `limit_to_model_projection` alone; the casts to void only keep the unused
// parameters from raising warnings.
bool ReliefToolpath::_can_link_projection_scan_segments(const PathPoints& previous_segment,
                                                        const PathPoints& current_segment, int scan_axis,
                                                        double stepover, double grid_step) const {
    (void)previous_segment;
    (void)current_segment;
    (void)scan_axis;
    (void)stepover;
    (void)grid_step;
    return can_link_projection_scan_segments(limit_to_model_projection);
}

std::optional<HeightGrid> ReliefToolpath::_simulate_roughing_stock_height(double x_start, double y_start,
                                                                          std::size_t x_count, std::size_t y_count,
                                                                          double step_x, double step_y,
                                                                          double base_z) {
    const SampleGrid grid{x_start, y_start, x_count, y_count, step_x, step_y};
    return simulate_roughing_stock_height(stock_fields(*this), mesh->bounds(), grid, base_z, *progress_callback);
}

// Changes `stock_height` in place and reads no toolpath state: the grid's origin and steps must be
// those the stock was laid out with.
void ReliefToolpath::_sweep_flat_cutter_segment(HeightGrid& stock_height, double x0, double y0, double x1, double y1,
                                                double cut_height, double radius, double x_start, double y_start,
                                                double step_x, double step_y) {
    sweep_flat_cutter_segment(stock_height, x0, y0, x1, y1, cut_height, radius, x_start, y_start, step_x, step_y);
}

// Relies on the outline left by the last _create_full_projection_mask() call; before one, the
// member holds no outline from this projection.
MaskGrid ReliefToolpath::_create_roughing_gap_ownership_mask(double x_start, double y_start, std::size_t x_count,
                                                             std::size_t y_count, double step_x, double step_y) {
    const SampleGrid grid{x_start, y_start, x_count, y_count, step_x, step_y};
    return create_roughing_gap_ownership_mask(stock_fields(*this), _projection_outline, grid);
}

MaskGrid ReliefToolpath::_close_binary_mask(const MaskGrid& mask, double radius, double step_x, double step_y) {
    return close_binary_mask(mask, radius, step_x, step_y);
}

MaskGrid ReliefToolpath::_create_layered_roughing_gap_ownership_mask(const MaskGrid& projection_mask,
                                                                     const HeightGrid& surface_height_map,
                                                                     const HeightGrid& stock_height,
                                                                     const MaskGrid& rest_mask, double step_x,
                                                                     double step_y) {
    return create_layered_roughing_gap_ownership_mask(stock_fields(*this), projection_mask, surface_height_map,
                                                      stock_height, rest_mask, step_x, step_y);
}

MaskGrid ReliefToolpath::_load_roughing_gap_ownership_mask(double x_start, double y_start, std::size_t x_count,
                                                           std::size_t y_count, const HeightGrid& stock_height,
                                                           const MaskGrid& rest_mask,
                                                           const MaskGrid& base_machining_mask, double step_x,
                                                           double step_y) {
    const SampleGrid grid{x_start, y_start, x_count, y_count, step_x, step_y};
    // relief_model_top() throws TypeError while the z offset is unset, so the load is never
    // started without a model top.
    return load_roughing_gap_ownership_mask(stock_fields(*this), relief_model_top(*this), grid, stock_height,
                                            rest_mask, base_machining_mask, *progress_callback);
}

// Fills the hooks with the toolpath's settings and callbacks, marks the grid nodes where a ball
// may meet something the heights hide, then hands both to the angled raster. The hooks borrow
// locals of this method, so they must not be kept beyond the call.
PathPoints ReliefToolpath::_generate_projection_limited_angle_paths(const HeightMapData& height_map_data,
                                                                    Number angle_deg) {
    ProjectionRasterHooks hooks;
    hooks.stepover = relief_tool_stepover(tool);
    hooks.limit_to_model_projection = limit_to_model_projection;
    // The same model top goes to the link guard below, so run heights and collision checks are
    // measured from one level.
    hooks.z_offset = relief_model_top(*this);
    hooks.apply_optimizations = [this](const PathPoints& segment) { return _apply_optimizations(segment); };
    hooks.report_progress = [this](double progress) { _report_progress(progress); };
    hooks.progress = progress_callback.get();
    // The runs checked against the true triangles as the axis rasters' are:
    // each sample flagged where the grid around it may hide an edge or a wall.
    const ReliefLinkGuard guard(*mesh, tool, hooks.z_offset);
    // `guard` is captured by reference and has to outlive the raster call. checked_run() raises
    // `run` in place and returns the reduced, split path, which is the one to cut.
    hooks.check_run = [this, &guard](PathPoints& run, const std::vector<char>& flags) {
        return checked_run(*this, guard, run, flags);
    };
    const HeightGrid& heights = height_map_data.height_map;
    // Declared outside the ball branch because the hooks keep its address; inside, it would be
    // destroyed before the raster reads it.
    MaskGrid suspect_nodes;
    // For other cutters no suspect grid is built and `hooks.suspect_nodes` keeps its default.
    if (const auto* ball = std::get_if<BallNoseMill>(&tool)) {
        suspect_nodes = MaskGrid(heights.rows(), heights.cols(), 0);
        // Each piece writes only its own rows of `suspect_nodes`, so the threads need no lock.
        parallel_pieces(heights.rows(), 8, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                // Passing `r` as both lines treats the scan line as lying exactly on that grid
                // row, so rows r - 2 to r + 2 are looked at, clipped at the edges: row 5 uses 3 to
                // 7, row 0 uses 0 to 2. With a step of 0.1 mm, a height difference above 0.07 mm
                // between neighbouring nodes counts as steep.
                const std::vector<char> row = scan_line_may_hide_edge(
                    heights, true, r, r, height_map_data.step_x, height_map_data.step_y, ball->diameter / 2.0);
                std::copy(row.begin(), row.end(), suspect_nodes.row_data(r));
            }
        });
        // Material the grid does not show at all (a fin thinner than a step)
        // makes the nodes near it suspects too.
        const GridPlacement placement{height_map_data.x_start, height_map_data.y_start, height_map_data.step_x, 0.0,
                                      0.0, height_map_data.step_y};
        const MaskGrid unseen = nodes_near_unseen_material(*mesh, heights, placement, ball->diameter / 2.0);
        // The flat index names the same node in both masks because both have the height map's
        // shape. Flags are only ever set here, so those from the slope and bend test survive.
        for (std::size_t k = 0; k < unseen.size(); ++k)
            if (unseen.data()[k]) suspect_nodes.data()[k] = 1;
        hooks.suspect_nodes = &suspect_nodes;
    }
    // Runs last, once both passes have finished marking the nodes, and while the guard and the
    // mask that the hooks point to are still alive.
    return generate_projection_limited_angle_paths(height_map_data, angle_deg.value(), hooks);
}

}  // namespace ormavex
