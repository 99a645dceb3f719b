#pragma once
// The machining domain of the projection-limited relief finish: the model's
// complete XY silhouette sampled onto the height-field grid, the tool-centre
// domain around it with its flat-bottom band, and the angled serpentine raster
// that keeps to that domain.
//
// Grids are [row = y, column = x], row 0 at the lowest y; grid point (column i,
// row j) lies at (x_start + i * step_x, y_start + j * step_y), in double
// precision. Masks hold 0 (false) or 1 (true).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "gcode/path_points.h"
#include "geometry/geos_geometry.h"
#include "platform/raster/grid.h"
#include "platform/mesh/mesh.h"
#include "toolpaths/relief/relief_height_field.h"
#include "utils/errors.h"
#include "utils/progress.h"

namespace ormavex {

/// The sample grid of a relief height field: first point, point counts, steps (mm).
struct SampleGrid {
    double x_start = 0.0;
    double y_start = 0.0;
    std::size_t x_count = 0;
    std::size_t y_count = 0;
    double step_x = 1.0;
    double step_y = 1.0;

    double x_at(std::size_t column) const { return x_start + static_cast<double>(column) * step_x; }
    double y_at(std::size_t row) const { return y_start + static_cast<double>(row) * step_y; }
};

/// ValueError unless `grid` has `rows` rows and `cols` columns; names the grid.
template <typename T>
void require_grid_shape(const Grid<T>& grid, std::size_t rows, std::size_t cols, const char* name) {
    if (grid.rows() != rows || grid.cols() != cols) {
        throw ValueError(std::string(name) + " has shape (" + std::to_string(grid.rows()) + ", " +
                         std::to_string(grid.cols()) + "), expected (" + std::to_string(rows) + ", " +
                         std::to_string(cols) + ")");
    }
}

/// Exact Euclidean distance (mm) from every grid point to the nearest true point
/// of `targets`, columns `step_x` and rows `step_y` apart; 0 on the targets,
/// +infinity everywhere when there is none.
Grid<double> distance_to_nearest(const MaskGrid& targets, double step_x, double step_y);

/// How the flat-bottom band measures a point's distance to the silhouette.
enum class BottomBandMeasure {
    ALONG_COLUMNS,  ///< along the point's own column (rows scanned along X)
    ALONG_ROWS,     ///< along the point's own row (columns scanned along Y)
    IN_PLANE,       ///< the planar distance (angled and other rasters)
};

/// The model's silhouette seen along the z axis: the union of the XY projections
/// of its triangles (those standing vertical to the plane add nothing), as a
/// polygon or multi-polygon in model millimetres; an empty geometry when no
/// triangle contributes.
Geometry mesh_projection_outline(const TriangleMesh& mesh);

/// For every grid point, whether it intersects `area` (lies inside it or on its
/// boundary). An empty or null area gives an all-false mask.
MaskGrid grid_points_intersecting(const Geometry& area, const SampleGrid& grid);

/// The sampled silhouette and the silhouette itself.
struct FullProjection {
    /// Grid points inside or on the silhouette grown by half a cell diagonal
    /// (and closed by the closing radius when that is positive).
    MaskGrid mask;
    /// The unbuffered silhouette, for the toolpath's `_projection_outline`.
    Geometry outline;
};

/// Rasterises the mesh's complete XY silhouette onto `grid`: the outline grown by
/// half a cell diagonal, closed with `projection_closing_radius` when that is
/// above 0 (16 segments per quarter circle, round joins), and tested at every
/// grid point. Logs "STL完整XY投影: N 个网格点, 轮廓面积 A.AAAmm2". ValueError
/// "STL complete XY projection is empty" (nothing logged) when the mesh has no
/// silhouette.
FullProjection create_full_projection_mask(const TriangleMesh& mesh, const SampleGrid& grid,
                                           double projection_closing_radius, ProgressCallback& progress);

/// The tool-centre domain and its flat-bottom band.
struct ProjectionDomain {
    MaskGrid machining_mask;
    /// Points machined flat at the base height; a subset of `machining_mask`.
    MaskGrid bottom_band_mask;
};

/// The machining domain around the silhouette grid `surface_mask`: the points
/// within `projection_margin` + `projection_bottom_band` (+1e-09) of a silhouette
/// point, and among them the bottom band, whose distance measured as `measure`
/// states exceeds max(0, margin - band) (+1e-09). A margin of 0 or less gives
/// (`surface_mask`, all false) without a log line; otherwise logs
/// "投影加工域: 接触区外扩 M.MMMmm, 底面带 B.BBBmm, 有效网格点 N". ValueError
/// "STL projection contains no upward-facing surface samples" for a mask without
/// a true point.
ProjectionDomain create_projection_machining_mask(const MaskGrid& surface_mask, double step_x, double step_y,
                                                  double projection_margin, double projection_bottom_band,
                                                  BottomBandMeasure measure, ProgressCallback& progress);

/// What the projection-limited raster takes from its toolpath.
struct ProjectionRasterHooks {
    /// Spacing between scan lines (the tool's stepover), mm.
    double stepover = 0.0;
    /// The toolpath's projection-limited flag: lines are never joined while it is set.
    bool limit_to_model_projection = true;
    /// The model top; every point's z is its sampled height minus this.
    double z_offset = 0.0;
    /// The toolpath's run optimisation, applied to every closed run.
    std::function<PathPoints(const PathPoints&)> apply_optimizations;
    /// Checks a closed run against the model's true triangles and reduces it
    /// (one flag a point: where the grid may hide an edge), in place of
    /// `apply_optimizations`; none leaves the runs as the grid gives them.
    std::function<PathPoints(PathPoints&, const std::vector<char>&)> check_run;
    /// Grid nodes near which the grid may hide an edge or a wall (same shape
    /// as the height map); none flags no point.
    const MaskGrid* suspect_nodes = nullptr;
    /// The toolpath's progress marker.
    std::function<void(double)> report_progress;
    /// The relay that receives the completion line.
    ProgressCallback* progress = nullptr;
};

/// The angled serpentine raster clipped to the machining mask: scan lines
/// `stepover` apart along (cos a, sin a), samples at most min(step_x, step_y)
/// apart, active where the nearest grid point (half-way to even) lies in the
/// mask, heights bilinear with edge clamping; lines whose active samples are all
/// top points are skipped. Each run goes through `check_run`, a sample flagged
/// when a grid node around it is a suspect node. Runs are separated by PATH_SEPARATOR entries (the list
/// may start with one or hold two in a row). Logs "投影限界斜向(A度)路径生成完成: N 个点".
/// ValueError when the record carries no machining mask.
PathPoints generate_projection_limited_angle_paths(const HeightMapData& height_map_data, double angle_deg,
                                                   const ProjectionRasterHooks& hooks);

/// The linking policy of the projection-limited rasters: a cutting link between
/// two scan segments is allowed only outside the projection-limited mode.
inline bool can_link_projection_scan_segments(bool limit_to_model_projection) { return !limit_to_model_projection; }

}  // namespace ormavex
