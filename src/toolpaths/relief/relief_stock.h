#pragma once
// Roughing rest stock on the relief height-field grid: the replay of a flat-end
// roughing program into a stock-height grid, the morphological closing of
// masks with a round footprint in millimetres, and the gap-ownership masks that
// tell where the finishing pass may clear stock the coarse cutter cannot reach
// (derived from the model's outline, from its per-level cross-sections, or read
// from the roughing-region file that the roughing side writes).
//
// Grids are [row = y, column = x] on the SampleGrid of relief_projection.h.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "geometry/geos_geometry.h"
#include "platform/raster/grid.h"
#include "platform/mesh/mesh.h"
#include "toolpaths/relief/relief_projection.h"
#include "utils/progress.h"

namespace ormavex {

/// What finishing knows of the roughing run that went before it: the program,
/// its region file, its cutter, its area and its offsets.
struct RoughingStockSource {
    /// The roughing program (milling G-code) to replay.
    std::optional<std::string> roughing_gcode_path;
    /// The roughing-region file rectangle_roughing_gap_ownership.json.
    std::optional<std::string> roughing_gap_ownership_path;
    /// Diameter of the flat-end roughing cutter, mm.
    std::optional<double> roughing_tool_diameter;
    /// The roughing work area (min x, min y, max x, max y) in local coordinates.
    std::optional<std::array<double, 4>> roughing_work_area_bounds;
    /// Machine position minus local position of the roughing program, mm.
    double roughing_offset_x = 0.0;
    double roughing_offset_y = 0.0;
};

/// The fields of the relief finishing toolpath that the rest-stock operations
/// read: the roughing run and the finishing reach.
struct RoughingStockFields : RoughingStockSource {
    /// The finishing domain's reach beyond the outline and its bottom band, mm.
    double projection_margin = 0.0;
    double projection_bottom_band = 0.0;
};

/// Morphological closing of `mask` with a disc of `radius` mm on a grid whose
/// columns lie `step_x` and rows `step_y` mm apart: grow by exact Euclidean
/// distance ≤ radius + 1e-09, then keep the points farther than radius − 1e-09
/// from the grown area's outside. Beyond the grid counts as empty. A radius of 0
/// or less, or a mask without a true point, gives a copy of `mask`.
MaskGrid close_binary_mask(const MaskGrid& mask, double radius, double step_x, double step_y);

/// Lowers to at most `cut_height` every node of `stock_height` within `radius`
/// (squared distance ≤ radius² + 1e-09) of the segment (x0, y0)-(x1, y1), visiting
/// only the window of the segment's bounding box grown by the radius. A segment
/// of squared length ≤ 1e-18 sweeps the disc around (x0, y0). Never raises a node.
void sweep_flat_cutter_segment(HeightGrid& stock_height, double x0, double y0, double x1, double y1, double cut_height,
                               double radius, double x_start, double y_start, double step_x, double step_y);

/// One G0 or G1 line of a milling program: the position before it and after it
/// (an axis no line has set yet is none).
struct StraightMove {
    /// G1 (true) or G0.
    bool feed = false;
    std::optional<double> from[3];
    std::optional<double> to[3];
};

/// Calls `fn` with every G0 / G1 line of a program text, in order, reading the
/// lines as simulate_roughing_stock_height does (lines end at LF, CR LF or CR;
/// ';' and '(' start comments; axis words carry over between lines).
void for_each_straight_move(std::string_view program, const std::function<void(const StraightMove&)>& fn);

/// Replays the roughing program of `fields` over `grid`: the start stock is
/// `model_bounds.max.z` inside the roughing work area (or the model's XY bounds)
/// and `base_z` elsewhere, and every G1 move below the model top sweeps the
/// cutter's disc along the move at the height of its end point (program Z is
/// relative to the model top, X/Y are local positions plus the roughing offsets).
/// Logs "Rectangle Relief余料重建: N 条粗加工切削段, 粗刀半径 R.RRRmm". Without a
/// program file or with a cutter diameter that is absent or not positive it logs
/// why and returns nothing. Errors opening or reading the file pass through.
std::optional<HeightGrid> simulate_roughing_stock_height(const RoughingStockFields& fields,
                                                         const MeshBounds& model_bounds, const SampleGrid& grid,
                                                         double base_z, ProgressCallback& progress);

/// The grid points within the finishing reach (projection_margin +
/// projection_bottom_band) of the gaps that closing `projection_outline` with the
/// roughing cutter's radius adds. All false without an outline (null or empty)
/// or without a positive roughing cutter diameter.
MaskGrid create_roughing_gap_ownership_mask(const RoughingStockFields& fields, const Geometry& projection_outline,
                                            const SampleGrid& grid);

/// The rest points owned by finishing, level by level: for every distinct stock
/// height of the rest points (rounded to 6 decimals), the model's cross-section
/// at that height is closed with the roughing radius and every point within the
/// finishing reach of the added gap is owned; the result is limited to
/// `rest_mask`. All false without rest points or a positive cutter diameter.
MaskGrid create_layered_roughing_gap_ownership_mask(const RoughingStockFields& fields, const MaskGrid& projection_mask,
                                                    const HeightGrid& surface_height_map,
                                                    const HeightGrid& stock_height, const MaskGrid& rest_mask,
                                                    double step_x, double step_y);

/// Reads the roughing-region file of `fields` and returns the rest points,
/// outside `base_machining_mask`, that its layers hand to finishing (direct rule
/// by default, the enclosed-component rule for "roughingPocket" layers).
/// `top_z` is the model top. A missing file or no rest point logs
/// "Rectangle Relief余料补扫: 未找到粗加工缝隙归属文件，不对投影加工域作推测性扩展"; an
/// unusable file logs "Rectangle Relief余料补扫: 粗加工缝隙归属文件无效: " and the
/// reason; both return all false. A top level that is not a JSON object is a
/// TypeError to the caller.
MaskGrid load_roughing_gap_ownership_mask(const RoughingStockFields& fields, double top_z, const SampleGrid& grid,
                                          const HeightGrid& stock_height, const MaskGrid& rest_mask,
                                          const MaskGrid& base_machining_mask, ProgressCallback& progress);

}  // namespace ormavex
