// The relief finish in the projection-limited mode: the machining domain of the
// height field and the angled raster kept to it come from the projection
// domain module; this file hands them the toolpath's state.
#include <utility>

#include "toolpaths/relief.h"
#include "toolpaths/relief_finishing_internal.h"
#include "toolpaths/relief_projection.h"

namespace ormavex {

void ReliefToolpath::_attach_projection_domain(HeightFieldRequest& request) {
    request.create_full_projection_mask = [this](double x_start, double y_start, std::size_t x_count,
                                                 std::size_t y_count, double step_x, double step_y) {
        const SampleGrid grid{x_start, y_start, x_count, y_count, step_x, step_y};
        FullProjection projection =
            create_full_projection_mask(mesh, grid, projection_closing_radius, *progress_callback);
        _projection_outline = std::move(projection.outline);
        return std::move(projection.mask);
    };
    request.create_projection_machining_mask = [this](const MaskGrid& surface_mask, double step_x, double step_y) {
        // The flat-bottom band is measured across the scan lines of the axis rasters.
        BottomBandMeasure measure = BottomBandMeasure::IN_PLANE;
        if (strategy == ReliefStrategy::PARALLEL_X) {
            measure = BottomBandMeasure::ALONG_COLUMNS;
        } else if (strategy == ReliefStrategy::PARALLEL_Y) {
            measure = BottomBandMeasure::ALONG_ROWS;
        }
        ProjectionDomain domain = create_projection_machining_mask(
            surface_mask, step_x, step_y, projection_margin, projection_bottom_band, measure, *progress_callback);
        return std::make_pair(std::move(domain.machining_mask), std::move(domain.bottom_band_mask));
    };
}

PathPoints ReliefToolpath::_generate_projection_limited_angle_paths(const HeightMapData& height_map_data,
                                                                    Number angle_deg) {
    ProjectionRasterHooks hooks;
    hooks.stepover = relief_tool_stepover(tool);
    hooks.limit_to_model_projection = limit_to_model_projection;
    hooks.z_offset = relief_model_top(*this);
    hooks.apply_optimizations = [this](const PathPoints& segment) { return _apply_optimizations(segment); };
    hooks.report_progress = [this](double progress) { _report_progress(progress); };
    hooks.progress = progress_callback.get();
    return generate_projection_limited_angle_paths(height_map_data, angle_deg.value(), hooks);
}

}  // namespace ormavex
