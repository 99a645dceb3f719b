// The relief finishing toolpath: construction, progress, and the pipeline from
// the mesh to the finishing point list.
#include "toolpaths/relief/relief.h"

#include <cmath>
#include <limits>
#include <utility>

#include "toolpaths/relief/relief_finishing_internal.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

/// The batch-size option as a whole number of at least 1 (a fraction is cut
/// toward zero); ValueError for a value that is not a number.
std::int64_t batch_size_from_option(double value) {
    // NaN has to be refused first: it fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
    const double whole = std::trunc(value);
    // The bound lies just under the largest 64-bit value, about 9.22e18, so the cast below stays
    // in range. Positive infinity ends here too.
    if (whole >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    // Zero, negative values and fractions below one become a batch of one: 0.7 is cut to 0 and
    // raised to 1, while 2.9 gives 2.
    if (whole < 1.0) return 1;
    return static_cast<std::int64_t>(whole);
}

// Builds the G-code settings that the base class receives. Rates and spindle speed come from
// whichever tool the variant holds, so both tool types must have these three fields; the safe
// height and the comment switch come from the options.
std::shared_ptr<GCodeSettings> settings_for(const ReliefTool& tool, const ReliefToolpathOptions& options) {
    auto settings = std::make_shared<GCodeSettings>();
    std::visit(
        [&](const auto& t) {
            settings->feed_rate = t.feed_rate;
            settings->plunge_rate = t.plunge_rate;
            settings->spindle_speed = t.spindle_speed;
        },
        tool);
    settings->safe_z = options.safe_z;
    settings->include_comments = options.include_comments;
    return settings;
}

}  // namespace

std::string relief_strategy_value(ReliefStrategy strategy) {
    switch (strategy) {
        case ReliefStrategy::PARALLEL_X: return "parallel_x";
        case ReliefStrategy::PARALLEL_Y: return "parallel_y";
        case ReliefStrategy::RASTER_ANGLE: return "raster_angle";
        case ReliefStrategy::CONTOUR: return "contour";
    }
    // Reached when an integer outside the enumeration was cast to the type. The switch has no
    // default, which lets compilers warn about an enumerator without a case.
    throw ValueError(std::to_string(static_cast<int>(strategy)) + " is not a valid ReliefStrategy");
}

// Unlike relief_strategy_value, this does not throw for an unknown value but prints its number,
// because generate_path uses the text to build its own error message.
std::string relief_strategy_text(ReliefStrategy strategy) {
    switch (strategy) {
        case ReliefStrategy::PARALLEL_X: return "ReliefStrategy.PARALLEL_X";
        case ReliefStrategy::PARALLEL_Y: return "ReliefStrategy.PARALLEL_Y";
        case ReliefStrategy::RASTER_ANGLE: return "ReliefStrategy.RASTER_ANGLE";
        case ReliefStrategy::CONTOUR: return "ReliefStrategy.CONTOUR";
    }
    return "ReliefStrategy(" + std::to_string(static_cast<int>(strategy)) + ")";
}

double relief_tool_stepover(const ReliefTool& tool) {
    return std::visit([](const auto& t) { return t.get_stepover(); }, tool);
}

// The variant is tested for the V-bit first and then taken to be a ball nose. A third tool type
// would make std::get throw here and in the other functions of this pattern.
ToolKernel relief_tool_kernel(const ReliefTool& tool, double step_x, double step_y, double max_depth) {
    if (const auto* v_bit = std::get_if<VBit>(&tool)) return v_bit->get_compensation_kernel(step_x, step_y, max_depth);
    return std::get<BallNoseMill>(tool).get_compensation_kernel(step_x, step_y, max_depth);
}

// Height of the cutter's surface above its lowest point at a given distance from the axis.
// Infinity means that the tool has no material that far out.
double relief_tool_profile(const ReliefTool& tool, double radial_distance) {
    const double d = std::abs(radial_distance);
    if (const auto* v_bit = std::get_if<VBit>(&tool)) {
        const double tip_radius = v_bit->tip_diameter / 2.0;
        if (d <= tip_radius) return 0.0;
        if (d > v_bit->max_diameter / 2.0) return std::numeric_limits<double>::infinity();
        // The flat tip counts as height zero and the cone rises from its rim. With a tip of 0.2 mm
        // and a half-angle tangent of 1, a distance of 1.1 mm gives (1.1 - 0.1) / 1 = 1 mm.
        return (d - tip_radius) / v_bit->get_half_angle_tan();
    }
    const double r = std::get<BallNoseMill>(tool).diameter / 2.0;
    if (d > r) return std::numeric_limits<double>::infinity();
    // The test above keeps the root's argument from going negative. For a radius of 3 mm and a
    // distance of 1.8 mm the root is 2.4, so the surface is 0.6 mm above the tip.
    return r - std::sqrt(r * r - d * d);
}

// Wraps the mesh in shared, read-only ownership and leaves the rest to the constructor below.
ReliefToolpath::ReliefToolpath(TriangleMesh mesh_, ReliefTool tool_, ReliefToolpathOptions options)
    : ReliefToolpath(std::make_shared<const TriangleMesh>(std::move(mesh_)), std::move(tool_), std::move(options)) {}

// The base class is built first, so settings_for reads the tool and the options before anything is
// moved out of them. A missing progress callback is replaced by a default one, which is why the
// methods use it without a null test. The memory profiler is made from the progress_callback
// member, so that member must stay declared before it in the class: members are initialised in
// declaration order, not in the order of this list.
ReliefToolpath::ReliefToolpath(std::shared_ptr<const TriangleMesh> mesh_, ReliefTool tool_,
                               ReliefToolpathOptions options)
    : BaseToolpath(Geometry(), settings_for(tool_, options)),
      mesh(std::move(mesh_)),
      tool(std::move(tool_)),
      strategy(options.strategy),
      base_thickness(options.base_thickness),
      sampling_resolution(options.sampling_resolution),
      progress_callback(options.progress_callback ? std::move(options.progress_callback)
                                                  : std::make_shared<ProgressCallback>()),
      memory_profiler(std::make_unique<MemoryProfiler>(*progress_callback, options.memory_profile)),
      candidate_batch_size(batch_size_from_option(options.candidate_batch_size)),
      raster_angle(options.raster_angle),
      work_area_bounds(options.work_area_bounds),
      limit_to_model_projection(options.limit_to_model_projection),
      projection_margin(options.projection_margin),
      projection_bottom_band(options.projection_bottom_band),
      projection_closing_radius(options.projection_closing_radius),
      roughing_gcode_path(std::move(options.roughing_stock.roughing_gcode_path)),
      roughing_gap_ownership_path(std::move(options.roughing_stock.roughing_gap_ownership_path)),
      roughing_tool_diameter(options.roughing_stock.roughing_tool_diameter),
      roughing_work_area_bounds(options.roughing_stock.roughing_work_area_bounds),
      stock_boundary(options.stock_boundary),
      stock_above_model_top(options.stock_above_model_top),
      merged_vertex_count(options.merged_vertex_count),
      roughing_offset_x(options.roughing_stock.roughing_offset_x),
      roughing_offset_y(options.roughing_stock.roughing_offset_y) {}

// Passes on whole percentages that rise, so nested steps may report freely without making the
// display jump back.
void ReliefToolpath::_report_progress(double progress) {
    if (std::isnan(progress)) throw ValueError("cannot convert float NaN to integer");
    // Cut toward zero, then clamp; the clamp comes first for values that no
    // integer type holds.
    const int p = static_cast<int>(std::max(0.0, std::min(100.0, std::trunc(progress))));
    // A value that repeats or falls is dropped, except 100, which is passed on even when it was
    // already reported.
    if (p <= _last_progress && p < 100) return;
    _last_progress = p;
    progress_callback->update(p, "浮雕加工进度: " + std::to_string(p) + "%");
}

namespace {

/// The coarsest step the automatic rule gives a V-bit, mm.
constexpr double V_BIT_AUTOMATIC_RESOLUTION_CEILING = 0.1;
/// The step of a ball nose limited to the model's projection, as a ratio of its diameter.
constexpr double PROJECTION_BALL_RESOLUTION_RATIO = 0.06;

}  // namespace

// A V-bit takes half its tip diameter, kept between 0.025 and 0.1 mm: a tip of 0.04 gives 0.025,
// 0.1 gives 0.05 and 0.3 gives 0.1, while a tip of zero gives 0.05. A ball nose takes a twentieth
// of its diameter, kept between 0.05 and 0.2 mm: 3 mm gives 0.15 and 6 mm gives 0.2.
double ReliefToolpath::automatic_sampling_resolution(const ReliefTool& tool) {
    if (const auto* v_bit = std::get_if<VBit>(&tool)) {
        const double base = v_bit->tip_diameter > 0 ? std::max(0.025, v_bit->tip_diameter * 0.5) : 0.05;
        return std::min(base, V_BIT_AUTOMATIC_RESOLUTION_CEILING);
    }
    const double base = std::get<BallNoseMill>(tool).diameter / 20.0;
    return std::max(0.05, std::min(base, 0.2));
}

ReliefSampling relief_sampling_resolution(const ReliefTool& tool, std::optional<double> given,
                                          bool limit_to_model_projection) {
    // A positive value wins over every rule. Zero or a negative value counts as a request for the
    // automatic rule.
    if (given && *given > 0) return {*given, false};
    const auto* ball = std::get_if<BallNoseMill>(&tool);
    // The test is for a missing value, so a given zero skips this ratio and goes to the automatic
    // rule. A 3 mm ball without a value gets 0.18 mm here, against 0.15 mm there. The false flag
    // makes generate_path log the step as a specified one.
    if (limit_to_model_projection && ball && !given)
        return {ball->diameter * PROJECTION_BALL_RESOLUTION_RATIO, false};
    return {ReliefToolpath::automatic_sampling_resolution(tool), true};
}

// Works from plain numbers, without a tool object. The tip diameter is not known here, so a V-bit
// gets the ceiling of its automatic rule: 0.1 mm, even where a tip of 0.1 mm would be sampled at
// 0.05.
double relief_projection_sampling_allowance(bool v_bit, double finish_tool, std::optional<double> given) {
    if (given && *given > 0) return *given;
    return v_bit ? V_BIT_AUTOMATIC_RESOLUTION_CEILING : finish_tool * PROJECTION_BALL_RESOLUTION_RATIO;
}

ReliefSampling ReliefToolpath::sampling() const {
    return relief_sampling_resolution(tool, sampling_resolution, limit_to_model_projection);
}

// Runs the whole pipeline in a fixed order: bounds, base, size check, height map, then paths. Each
// stage relies on fields or values that the earlier ones set. Progress ends at 95 here, not at
// 100.
PathPoints ReliefToolpath::generate_path() {
    _report_progress(0);
    memory_profiler->snapshot("relief.generate_path.start",
                              {{"vertices", array_nbytes(mesh->vertices())}, {"faces", array_nbytes(mesh->faces())}},
                              {{"faces", std::to_string(mesh->faces().size())},
                               {"vertices", std::to_string(mesh->vertices().size())}});
    // Comes before everything that measures the mesh: the base join, the size check and the height
    // map all read these bounds.
    _load_mesh_bounds();
    memory_profiler->snapshot("relief.mesh_bounds_loaded");
    _report_progress(1);

    // A base under the whole bounding box would cover the outline that this mode has to keep, so
    // the mesh stays as it was loaded.
    if (limit_to_model_projection) {
        progress_callback->log("保留 STL 原始 XY 投影，未添加 BBox 底座");
    } else {
        // The result is not checked: when the join fails, the run goes on with the mesh it had.
        _add_base_to_mesh();
    }
    memory_profiler->snapshot("relief.base_ready",
                              {{"vertices", array_nbytes(mesh->vertices())}, {"faces", array_nbytes(mesh->faces())}},
                              {{"faces", std::to_string(mesh->faces().size())}});
    _report_progress(3);

    const double stepover = relief_tool_stepover(tool);
    progress_callback->log("使用行距 (Stepover): " + format_fixed(stepover, 3) + "mm");

    const ReliefSampling chosen = sampling();
    const double resolution = chosen.resolution;
    if (!chosen.automatic) {
        progress_callback->log("使用指定采样分辨率: " + format_fixed(resolution, 4) + "mm");
    } else {
        progress_callback->log(std::string(is_v_bit(tool) ? "使用 V刀自动采样分辨率: " : "使用球头刀自动采样分辨率: ") +
                               format_fixed(resolution, 4) + "mm");
    }
    // Done before the height map, so that an excessive raster is refused before the costly work
    // starts. It follows the base step because the join can change the bounds.
    _check_raster_size(stepover, resolution);
    _report_progress(5);

    const HeightMapData height_map_data = _create_height_map(resolution, resolution);
    memory_profiler->snapshot("relief.height_map_ready");
    _report_progress(45);

    PathPoints paths;
    if (strategy == ReliefStrategy::PARALLEL_X || strategy == ReliefStrategy::PARALLEL_Y) {
        paths = _generate_parallel_paths(height_map_data, stepover);
    } else if (strategy == ReliefStrategy::RASTER_ANGLE) {
        paths = _generate_angle_paths(height_map_data, raster_angle);
    } else {
        // CONTOUR has a name and a text but no generator, so it ends here, as would a value
        // outside the enumeration.
        throw NotImplementedError("策略 " + relief_strategy_text(strategy) + " 尚未实现");
    }

    memory_profiler->snapshot("relief.paths_ready", {}, {{"path_points", std::to_string(paths.size())}});
    _report_progress(95);
    return paths;
}

// Estimates the point counts of the height map and of the path and throws when the larger one
// exceeds the limit. Without bounds or a positive resolution there is nothing to estimate, and it
// returns quietly.
void ReliefToolpath::_check_raster_size(double stepover, double resolution) const {
    if (!min_point || !max_point || !(resolution > 0)) return;
    double width = max_point->x - min_point->x;
    double depth = max_point->y - min_point->y;
    // A given work area replaces the extent of the mesh. Its order is minimum X, minimum Y,
    // maximum X, maximum Y.
    if (work_area_bounds) {
        width = (*work_area_bounds)[2] - (*work_area_bounds)[0];
        depth = (*work_area_bounds)[3] - (*work_area_bounds)[1];
    }
    // One is added per axis because both ends are sampled: 100 mm at 0.1 mm is 1001 points, so a
    // square of that size needs about 1.002 million. Floating point keeps a huge product from
    // overflowing as an integer would.
    const double grid = (width / resolution + 1.0) * (depth / resolution + 1.0);
    double path = 0.0;
    if (stepover > 0) {
        // Rows across the raster direction, sampled along it; an angled raster
        // spans at most the diagonal both ways.
        double across = depth, along = width;
        if (strategy == ReliefStrategy::PARALLEL_Y) std::swap(across, along);
        if (strategy == ReliefStrategy::RASTER_ANGLE) across = along = std::hypot(width, depth);
        // For the same square with a stepover of 0.5 mm this is 201 rows of 1001 points, about 201
        // thousand, so the grid decides.
        path = (across / stepover + 1.0) * (along / resolution + 1.0);
    }
    const double points = std::max(grid, path);
    // Written as a negated comparison so that a grid count of NaN is refused as well.
    if (!(points <= MAX_RASTER_POINTS))
        throw ValueError("finishing raster too large: about " + format_fixed(points, 0) + " points (limit " +
                         format_fixed(MAX_RASTER_POINTS, 0) + "); use a larger stepover or sampling resolution");
}

// Gives min_point and max_point their values; until then _create_height_map throws and
// _check_raster_size does nothing.
void ReliefToolpath::_load_mesh_bounds() {
    const ReliefMeshBounds bounds = load_mesh_bounds(*mesh, *progress_callback);
    min_point = bounds.min_point;
    max_point = bounds.max_point;
    z_offset = bounds.z_offset;
}

// Replaces the mesh with its union with a base and returns true, or returns false and leaves the
// mesh as it is.
bool ReliefToolpath::_add_base_to_mesh() {
    // The join reads the mesh's own bounds; the fields are written back as it
    // leaves them (a failed join keeps what they held).
    const bool had_bounds = min_point && max_point;
    Vec3 low = had_bounds ? *min_point : Vec3{};
    Vec3 high = had_bounds ? *max_point : Vec3{};
    std::optional<TriangleMesh> joined = mesh_with_base(*mesh, base_thickness, low, high, *progress_callback,
                                                        mesh_boolean_union, merged_vertex_count);
    // When there were no bounds and the join failed, the fields stay empty. Writing back would
    // turn the zero placeholders into bounds that look real.
    if (joined || had_bounds) {
        min_point = low;
        max_point = high;
    }
    if (!joined) return false;
    // Adds the vertices the join brought to the merged count: 1000 before, 1008 after and a count
    // of 180 give 188. The comparison keeps the unsigned subtraction from wrapping, and the step
    // must come before the old mesh is replaced.
    if (merged_vertex_count && joined->vertices().size() >= mesh->vertices().size())
        merged_vertex_count = joined->vertices().size() - mesh->vertices().size() + *merged_vertex_count;
    // The old mesh is not altered, so other holders of the shared pointer keep seeing it without
    // the base.
    mesh = std::make_shared<const TriangleMesh>(std::move(*joined));
    return true;
}

// Collects the object's state in one request for the height-map builder. The request holds raw
// pointers to the mesh, the callback and the profiler, and its lambdas capture this, so it must
// not outlive the object, and the mesh must not be replaced while it is in use.
HeightMapData ReliefToolpath::_create_height_map(double target_step_x, double target_step_y) {
    if (!min_point || !max_point) throw TypeError("'NoneType' object is not subscriptable");
    HeightFieldRequest request;
    request.mesh = mesh.get();
    request.min_point = *min_point;
    request.max_point = *max_point;
    request.base_thickness = base_thickness;
    request.work_area_bounds = work_area_bounds;
    request.limit_to_model_projection = limit_to_model_projection;
    request.candidate_batch_size = candidate_batch_size;
    // The kernel is asked for through a callback that takes the grid steps and a depth, so it can
    // be built for the values the builder passes, which need not equal the target steps.
    request.compensation_kernel = [this](double step_x, double step_y, double max_depth) {
        return relief_tool_kernel(tool, step_x, step_y, max_depth);
    };
    request.progress_callback = progress_callback.get();
    request.memory_profiler = memory_profiler.get();
    // Sent through _report_progress, so the builder's percentages obey the same rising order as
    // those of generate_path.
    request.report_progress = [this](int progress) { _report_progress(progress); };
    // The tool profile is set just for a bounded stock, whose top is the model's top plus the
    // extra height. Without a boundary both fields keep their defaults.
    if (stock_boundary) {
        request.stock_boundary = StockBoundary{*stock_boundary, relief_model_top(*this) + stock_above_model_top};
        request.tool_profile = [this](double d) { return relief_tool_profile(tool, d); };
    }
    _attach_projection_domain(request);
    return create_height_map(request, target_step_x, target_step_y);
}

std::vector<std::pair<std::size_t, std::size_t>> ReliefToolpath::_candidate_batch_ranges(
    const std::vector<std::int32_t>& areas, std::int64_t candidate_limit) {
    return candidate_batch_ranges(areas, candidate_limit);
}

std::vector<std::int64_t> ReliefToolpath::_lengths_to_ranges(const std::vector<std::int32_t>& lengths) const {
    return lengths_to_ranges(lengths);
}

HeightGrid ReliefToolpath::_fill_gaps(const HeightGrid& height_map, double base_z) {
    return fill_gaps(height_map, base_z, *progress_callback);
}

// Any strategy other than PARALLEL_X is treated as Y here. That holds because generate_path calls
// this for the two parallel strategies alone, and a new caller must keep to it.
PathPoints ReliefToolpath::_generate_parallel_paths(const HeightMapData& height_map_data, double stepover) {
    const std::string direction = strategy == ReliefStrategy::PARALLEL_X ? "X" : "Y";
    progress_callback->log("生成" + direction + "轴平行线G代码（步距: " + float_repr(stepover) + "mm，多级优化策略）...");
    _report_progress(47);
    if (direction == "X") return _generate_x_parallel_paths(height_map_data, stepover);
    return _generate_y_parallel_paths(height_map_data, stepover);
}

}  // namespace ormavex
