#pragma once
// The relief finishing toolpath: a triangle mesh and a ball-nose or V-bit tool
// turned into a 3D finishing point list. The mesh is measured, given a base
// solid, sampled into a tool-compensated height field and walked by a
// serpentine raster along X, along Y or at an angle; the cutting runs of a
// V-bit are thinned by Douglas-Peucker.
//
// Every z of the result is measured from the model's top (0 there, negative
// below), x and y are the mesh's own.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gcode/path_points.h"
#include "platform/raster/grid.h"
#include "platform/mesh/mesh.h"
#include "toolpaths/base.h"
#include "toolpaths/relief/relief_height_field.h"
#include "toolpaths/relief/relief_stock.h"
#include "tools/ball_nose.h"
#include "tools/v_bit.h"
#include "utils/memory_profile.h"
#include "utils/number_text.h"
#include "utils/progress.h"

namespace ormavex {

/// The finishing raster strategies.
enum class ReliefStrategy {
    PARALLEL_X,    ///< serpentine passes along X, one stepover apart in Y
    PARALLEL_Y,    ///< serpentine passes along Y, one stepover apart in X
    RASTER_ANGLE,  ///< serpentine passes at the toolpath's `raster_angle`
    CONTOUR,       ///< no implementation: generation fails once the height field is built
};

/// The members in declaration order.
inline constexpr std::array<ReliefStrategy, 4> RELIEF_STRATEGIES = {
    ReliefStrategy::PARALLEL_X, ReliefStrategy::PARALLEL_Y, ReliefStrategy::RASTER_ANGLE, ReliefStrategy::CONTOUR};

/// The member's value: "parallel_x", "parallel_y", "raster_angle", "contour".
std::string relief_strategy_value(ReliefStrategy strategy);
/// The member's text form as messages show it: "ReliefStrategy.CONTOUR".
std::string relief_strategy_text(ReliefStrategy strategy);

/// The finishing tool: a ball-nose mill or a V-bit. A V-bit (the record with a
/// cone angle) gets a finer automatic sampling and simplified scan segments.
using ReliefTool = std::variant<BallNoseMill, VBit>;

/// True for a V-bit.
/// The most points a finishing height grid or raster may hold (a few gigabytes
/// of working memory and a program of several gigabytes).
inline constexpr double MAX_RASTER_POINTS = 1e8;

inline bool is_v_bit(const ReliefTool& tool) { return std::holds_alternative<VBit>(tool); }
/// The tool's row spacing (its `get_stepover`), mm.
double relief_tool_stepover(const ReliefTool& tool);
/// The tool's compensation kernel at the given grid steps; `max_depth` is the
/// depth a V-bit's cone must reach (the ball ignores it).
ToolKernel relief_tool_kernel(const ReliefTool& tool, double step_x, double step_y, double max_depth);

/// Height of the tool's cutting surface above its tip at `radial_distance` from
/// its axis, mm; +infinity beyond the tool.
double relief_tool_profile(const ReliefTool& tool, double radial_distance);

/// A rectangle (min x, min y, max x, max y), mm.
using ReliefBounds = std::array<double, 4>;

/// A finishing height field's grid step and how it was chosen.
struct ReliefSampling {
    /// Grid step, mm.
    double resolution = 0.0;
    /// Whether the tool's automatic rule chose it (rather than the caller or the
    /// projection-limited mode).
    bool automatic = false;
};

/// The grid step of a finishing height field, decided here for every caller
/// (the raster, the step-down passes through the roughing stock):
/// - a `given` resolution above 0 is used as it is;
/// - with none given, a ball nose limited to the model's projection samples at
///   0.06 × its diameter;
/// - otherwise (a given value not above 0 included) the tool's automatic step,
///   ReliefToolpath::automatic_sampling_resolution.
ReliefSampling relief_sampling_resolution(const ReliefTool& tool, std::optional<double> given,
                                          bool limit_to_model_projection);

/// The step the projection-limited mode's finishing envelope keeps room for
/// around the model, known before the finishing cutter is made: a `given`
/// resolution above 0, else 0.06 × the diameter for a ball nose and the automatic
/// rule's ceiling of 0.1 mm for a V-bit.
double relief_projection_sampling_allowance(bool v_bit, double finish_tool, std::optional<double> given);

/// Everything but the mesh and the tool that a relief toolpath is made with.
/// Fields left at their defaults give the plain whole-model finish.
struct ReliefToolpathOptions {
    /// Raster kind.
    ReliefStrategy strategy = ReliefStrategy::PARALLEL_X;
    /// Thickness of the base solid put under the model, mm; the height field's
    /// empty level lies this far below the mesh's lowest point as well.
    double base_thickness = 0.0;
    /// Grid step of the height field, mm, as the caller gives it; the step used is
    /// relief_sampling_resolution's choice from it, the tool and the mode.
    std::optional<double> sampling_resolution{};
    /// The progress relay; a new relay without callbacks (it still prints) when null.
    std::shared_ptr<ProgressCallback> progress_callback{};
    /// Extent of the height grid instead of the mesh's XY bounds.
    std::optional<ReliefBounds> work_area_bounds{};
    /// The projection-limited mode: no base solid, cutting restricted to the
    /// model's XY projection, runs broken between scan rows.
    bool limit_to_model_projection = false;
    /// How far the tool centre may reach beyond the silhouette in that mode, mm.
    double projection_margin = 0.0;
    /// Width of the flat-bottom band around the contact zone in that mode, mm.
    double projection_bottom_band = 0.0;
    /// Morphological closing radius of the silhouette in that mode, mm.
    double projection_closing_radius = 0.0;
    /// The area roughing cleared (mesh coordinates): outside it the stock stands
    /// `stock_above_model_top` mm above the model's top, and the finished heights
    /// rise so that the whole cutter stays inside. None: no such stock.
    std::optional<ReliefBounds> stock_boundary{};
    double stock_above_model_top = 0.0;
    /// Roughing context, kept for the rest-stock operations; finishing reads none of it.
    RoughingStockSource roughing_stock{};
    /// Safe height of the program, mm.
    double safe_z = 5.0;
    /// Whether the rendered program keeps its comments.
    bool include_comments = true;
    /// Whether the memory profiler writes its snapshot lines.
    bool memory_profile = true;
    /// Largest number of cell-triangle tests in one rasterising batch; cut to a
    /// whole number and raised to at least 1.
    double candidate_batch_size = 200000;
    /// Angle of the RASTER_ANGLE passes in degrees (an integer angle prints
    /// without ".0" in the log).
    Number raster_angle = Number::real(0.0);
    /// For a mesh whose vertex table keeps equal corners apart (a model read
    /// for its triangles only), the number of vertices it has with them
    /// merged: the count the log gives for it.
    std::optional<std::size_t> merged_vertex_count{};
};

/// The relief finishing toolpath. One object serves one computation on one
/// thread; `generate_path` may be called again and then works on the mesh that
/// already carries the first base.
class ReliefToolpath : public BaseToolpath {
public:
    /// Stores the inputs; builds the settings record from the tool's rates and the
    /// options' safe Z and comment flag. Validates nothing but the batch size
    /// (ValueError when it is not a number).
    ReliefToolpath(TriangleMesh mesh, ReliefTool tool, ReliefToolpathOptions options = {});
    /// The same over a mesh the caller keeps using: it is read, never changed, so
    /// a large model loaded once is not copied for the finish.
    ReliefToolpath(std::shared_ptr<const TriangleMesh> mesh, ReliefTool tool, ReliefToolpathOptions options = {});

    /// The finishing point list: bounds, base, stepover, sampling resolution,
    /// height field, then the raster of the strategy. NotImplementedError for
    /// CONTOUR, after the height field is built.
    PathPoints generate_path() override;
    std::string toolpath_name() const override { return "ReliefToolpath"; }

    /// The sampling step the automatic rule gives for a tool: for a V-bit
    /// min(0.1, max(0.025, tip / 2)) (0.05 without a tip), else
    /// max(0.05, min(diameter / 20, 0.2)).
    static double automatic_sampling_resolution(const ReliefTool& tool);
    /// The grid step this toolpath samples its height field at (relief_sampling_resolution
    /// of its tool, resolution and mode).
    ReliefSampling sampling() const;

    // --- progress -----------------------------------------------------------

    /// Passes a percentage (cut toward zero, clamped to 0..100) to the relay with
    /// "浮雕加工进度: N%", unless it does not rise above the last one passed (100
    /// always passes).
    void _report_progress(double progress);

    // --- height field (relief_height_field) -----------------------------------

    /// Sets `min_point`, `max_point` and `z_offset` from the mesh and logs its size.
    void _load_mesh_bounds();
    /// ValueError before any work when the height grid or the raster rows would
    /// hold more than MAX_RASTER_POINTS points (a stepover or resolution far too
    /// fine for the model's size).
    void _check_raster_size(double stepover, double resolution) const;
    /// Joins a box of `base_thickness` under the model to the mesh.
    bool _add_base_to_mesh();
    /// The tool-compensated height field at the given target steps.
    HeightMapData _create_height_map(double target_step_x, double target_step_y);
    /// Hands the height-field build the projection domain's two mask operations.
    void _attach_projection_domain(HeightFieldRequest& request);
    /// Contiguous triangle ranges [start, end) of at most `candidate_limit` cell
    /// tests each (a larger triangle alone), for batched rasterising.
    static std::vector<std::pair<std::size_t, std::size_t>> _candidate_batch_ranges(
        const std::vector<std::int32_t>& areas, std::int64_t candidate_limit);
    /// For each length n, the offsets 0 .. n - 1, one run after the other.
    std::vector<std::int64_t> _lengths_to_ranges(const std::vector<std::int32_t>& lengths) const;
    /// One pass of crack repair on a height grid.
    HeightGrid _fill_gaps(const HeightGrid& height_map, double base_z);

    // --- rasters --------------------------------------------------------------

    /// Logs the raster, reports 47 and runs the X raster for PARALLEL_X, else the Y raster.
    PathPoints _generate_parallel_paths(const HeightMapData& height_map_data, double stepover);
    /// Serpentine passes along X over the height field, `stepover` apart in Y.
    PathPoints _generate_x_parallel_paths(const HeightMapData& height_map_data, double stepover);
    /// Serpentine passes along Y over the height field, `stepover` apart in X.
    PathPoints _generate_y_parallel_paths(const HeightMapData& height_map_data, double stepover);
    /// The angled raster: a grid turned by `angle_deg` over the height field's
    /// rectangle, filled by vertical ray casts, repaired, lifted by the tool
    /// shape and walked as one continuous serpentine (no separators). With a
    /// machining mask the projection-limited angled raster runs instead.
    PathPoints _generate_angle_paths(const HeightMapData& height_map_data, Number angle_deg);
    // --- projection domain and roughing stock (relief_projection, relief_stock) --

    /// The model's XY silhouette on the grid; keeps the outline in `_projection_outline`.
    MaskGrid _create_full_projection_mask(double x_start, double y_start, std::size_t x_count, std::size_t y_count,
                                          double step_x, double step_y);
    /// (machining_mask, bottom_band_mask) around a silhouette grid; the band is
    /// measured across the scan lines of the toolpath's strategy.
    std::pair<MaskGrid, MaskGrid> _create_projection_machining_mask(const MaskGrid& surface_mask, double step_x,
                                                                    double step_y);
    /// Whether two neighbouring scan segments may stay linked by a cutting move:
    /// only outside the projection-limited mode.
    bool _can_link_projection_scan_segments(const PathPoints& previous_segment, const PathPoints& current_segment,
                                            int scan_axis, double stepover, double grid_step) const;
    /// The stock the flat-end roughing program leaves, replayed on the grid; none
    /// without a program or a roughing cutter.
    std::optional<HeightGrid> _simulate_roughing_stock_height(double x_start, double y_start, std::size_t x_count,
                                                              std::size_t y_count, double step_x, double step_y,
                                                              double base_z);
    /// Lowers `stock_height` under a flat cutter's disc swept along one move.
    static void _sweep_flat_cutter_segment(HeightGrid& stock_height, double x0, double y0, double x1, double y1,
                                           double cut_height, double radius, double x_start, double y_start,
                                           double step_x, double step_y);
    /// The grid points near the gaps that the roughing cutter cannot enter.
    MaskGrid _create_roughing_gap_ownership_mask(double x_start, double y_start, std::size_t x_count,
                                                 std::size_t y_count, double step_x, double step_y);
    /// Morphological closing of a mask with a disc of `radius` mm.
    static MaskGrid _close_binary_mask(const MaskGrid& mask, double radius, double step_x, double step_y);
    /// The rest points owned by finishing, slice level by slice level.
    MaskGrid _create_layered_roughing_gap_ownership_mask(const MaskGrid& projection_mask,
                                                         const HeightGrid& surface_height_map,
                                                         const HeightGrid& stock_height, const MaskGrid& rest_mask,
                                                         double step_x, double step_y);
    /// The rest points that the roughing-region file hands to finishing.
    MaskGrid _load_roughing_gap_ownership_mask(double x_start, double y_start, std::size_t x_count,
                                               std::size_t y_count, const HeightGrid& stock_height,
                                               const MaskGrid& rest_mask, const MaskGrid& base_machining_mask,
                                               double step_x, double step_y);
    /// The angled raster of the projection-limited mode, kept to the machining mask.
    PathPoints _generate_projection_limited_angle_paths(const HeightMapData& height_map_data, Number angle_deg);

    // --- point reduction ------------------------------------------------------

    /// One scan segment as it goes into the path: Douglas-Peucker with 0.005 mm
    /// for a V-bit, unchanged for any other tool.
    PathPoints _apply_optimizations(const PathPoints& segment) const;
    /// Douglas-Peucker: keeps the ends and every split point farther than
    /// `epsilon` from its chord (the first of equally far points splits).
    PathPoints _douglas_peucker_simplify(const PathPoints& points, double epsilon) const;
    /// Distance of `point` from the closed segment, measured in the X-Z plane for
    /// PARALLEL_X, the Y-Z plane for PARALLEL_Y and in space otherwise.
    double _perpendicular_distance(const Point3& point, const Point3& line_start, const Point3& line_end) const;
    /// Drops interior points across which z stays within `z_tolerance` of the last
    /// kept point and of the next point.
    PathPoints _merge_similar_z_points(const PathPoints& points, double z_tolerance = 0.001) const;
    /// Drops interior points no farther in plan than `min_length` from the last
    /// kept point, unless z changes by more than 1 in 20 along the main axis.
    PathPoints _remove_short_segments(const PathPoints& points, double min_length) const;

    // --- state ----------------------------------------------------------------

    /// The model, possibly shared with the caller; replaced by a new mesh, the
    /// model joined with its base, when the base is added.
    std::shared_ptr<const TriangleMesh> mesh;
    ReliefTool tool;
    ReliefStrategy strategy;
    double base_thickness;
    std::optional<double> sampling_resolution;
    /// Always set (a relay without callbacks when none was given).
    std::shared_ptr<ProgressCallback> progress_callback;
    /// Writes its snapshots through `progress_callback`.
    std::unique_ptr<MemoryProfiler> memory_profiler;
    std::int64_t candidate_batch_size;
    Number raster_angle;
    std::optional<ReliefBounds> work_area_bounds;
    bool limit_to_model_projection;
    double projection_margin;
    double projection_bottom_band;
    double projection_closing_radius;
    std::optional<std::string> roughing_gcode_path;
    std::optional<std::string> roughing_gap_ownership_path;
    std::optional<double> roughing_tool_diameter;
    std::optional<ReliefBounds> roughing_work_area_bounds;
    std::optional<ReliefBounds> stock_boundary;
    double stock_above_model_top;
    /// The mesh's vertex count with equal corners merged, when its table keeps them apart.
    std::optional<std::size_t> merged_vertex_count;
    double roughing_offset_x;
    double roughing_offset_y;
    /// Lowest and highest corner of the current mesh; none before generation.
    std::optional<Vec3> min_point;
    std::optional<Vec3> max_point;
    /// z of the model's top, from which every finishing z is measured.
    std::optional<double> z_offset;
    /// The model's XY silhouette, kept by the projection-limited height field.
    Geometry _projection_outline;
    /// The last percentage passed to the relay (-1 before the first).
    int _last_progress = -1;
};

}  // namespace ormavex
