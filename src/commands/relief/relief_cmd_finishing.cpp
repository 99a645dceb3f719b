/*
 * Turns the settings of a relief run into the text of its finishing program. The first public
 * function packs the run's options into a job record, and the second works from that record alone:
 * it picks the cutter, rasters the model, puts step-down passes in front when a roughing program
 * is there to follow, and renders the points as G-code. Paths stay in model coordinates until
 * those passes are merged, and the offsets are added once, just before rendering.
 */
#include "commands/relief/relief_cmd_finishing.h"

#include <iostream>
#include <memory>
#include <string>

#include "commands/relief/relief_cmd_options.h"
#include "platform/mesh/mesh.h"
#include "utils/memory_profile.h"
#include "utils/number_text.h"
#include "utils/progress.h"

namespace ormavex {

namespace {

// Any name other than the two tested falls back to PARALLEL_X without an error, so a new strategy
// has to be added here or it silently cuts as parallel X.
ReliefStrategy relief_strategy_for(const std::string& name) {
    if (name == "parallel_y") return ReliefStrategy::PARALLEL_Y;
    if (name == "raster_angle") return ReliefStrategy::RASTER_ANGLE;
    return ReliefStrategy::PARALLEL_X;
}

}  // namespace

// Sets only what follows from the options. The loaded mesh, the stock boundary, the roughing
// layers and the roughing stock record keep their defaults, and a caller that wants them fills
// them in on the returned job.
FinishingJobArgs finishing_job_for(const ReliefOptions& o, const GCodeSettings& gcode_settings,
                                   double depth_difference,
                                   const std::optional<RectangleReliefArea>& rectangle_relief) {
    FinishingJobArgs job;
    job.stl_file = o.stl_file;
    job.finishing = o;
    job.gcode_settings = gcode_settings;
    job.offset_x = o.offset_x;
    job.offset_y = o.offset_y;
    // A depth difference of 3 gives an offset of -3, which lowers every finishing point by 3 mm.
    job.offset_z = -depth_difference;
    if (rectangle_relief) {
        job.work_area_bounds = rectangle_relief->finishing_work_area_bounds;
        job.limit_to_model_projection = true;
        // The radius is the sum of both cutters' radii: a 6 mm rough tool and a 3 mm ball nose
        // give 4.5. A V-bit keeps the default of 0.
        if (o.finish_tool_type == "ball_nose") job.projection_closing_radius = (o.rough_tool + o.finish_tool) / 2.0;
    }
    return job;
}

std::string generate_finishing_gcode(const FinishingJobArgs& args, const RoughingProgramSource& roughing_program) {
    // Created ahead of the profiler, which is built on the object it points to. The toolpath
    // options and the step-down passes below report through the same one.
    auto progress_callback = std::make_shared<ProgressCallback>();
    MemoryProfiler memory_profiler(*progress_callback);
    memory_profiler.snapshot("finishing.before_mesh_load");

    // The model the command already loaded is shared, not copied: finishing only reads it.
    std::shared_ptr<const TriangleMesh> shared_mesh =
        args.mesh ? args.mesh : std::make_shared<const TriangleMesh>(TriangleMesh::load_stl(args.stl_file));
    const TriangleMesh& mesh = *shared_mesh;
    memory_profiler.snapshot("finishing.mesh_loaded",
                             {{"vertices", array_nbytes(mesh.vertices())}, {"faces", array_nbytes(mesh.faces())}},
                             {{"faces", std::to_string(mesh.faces().size())},
                              {"vertices", std::to_string(mesh.vertices().size())}});

    const ReliefFinishingOptions& f = args.finishing;
    const ReliefStrategy strategy = relief_strategy_for(f.finish_strategy);
    const bool v_bit = f.finish_tool_type == "v_bit";
    const bool ball_nose = f.finish_tool_type == "ball_nose";
    // Half the nominal diameter holds for the ball nose. The V-bit branch replaces it, since its
    // widest diameter can differ from the nominal one.
    double projection_margin = f.finish_tool / 2.0;
    ReliefTool tool;
    std::string tool_description;
    std::string stepover_figure;
    if (v_bit) {
        const MeshBounds bounds = mesh.bounds();
        const double model_z_range = bounds.max.z - bounds.min.z;
        // Throws ClickException for an unusable tip before the tool line is printed or a path is
        // made.
        const VBitDimensions dims =
            _resolve_v_bit_dimensions(f.finish_tool, f.v_bit_tip_diameter, model_z_range, f.v_bit_angle);
        projection_margin = dims.max_diameter / 2.0;
        VBit bit;
        bit.angle = Number::real(f.v_bit_angle);
        bit.tip_diameter = dims.tip_diameter;
        bit.max_diameter = dims.max_diameter;
        // The V-bit takes the stepover as a distance in millimetres, while the ball nose branch
        // takes the same option as a fraction of its diameter.
        bit.stepover = f.finish_stepover;
        bit.feed_rate = args.gcode_settings.feed_rate;
        bit.plunge_rate = args.gcode_settings.plunge_rate;
        bit.spindle_speed = args.gcode_settings.spindle_speed;
        tool = bit;
        tool_description = "V-Bit (" + float_repr(f.v_bit_angle) + "°)";
        stepover_figure = float_repr(f.finish_stepover);
        std::cout << "  Using V-Bit: angle=" << float_repr(f.v_bit_angle)
                  << "deg, tip=" << format_fixed(dims.tip_diameter, 3)
                  << "mm, max_dia=" << format_fixed(dims.max_diameter, 3) << "mm, stepover=" << stepover_figure
                  << "mm (" << dims.source << ")" << std::endl;
    } else {
        BallNoseMill ball;
        ball.diameter = f.finish_tool;
        // A fraction of 0.1 on a 3 mm ball gives 0.3 mm. With a fraction of 0 the field stays
        // unset, and the text below falls back to the mill's own get_stepover().
        if (f.finish_stepover != 0) ball.stepover = f.finish_tool * f.finish_stepover;
        ball.feed_rate = args.gcode_settings.feed_rate;
        ball.plunge_rate = args.gcode_settings.plunge_rate;
        ball.spindle_speed = args.gcode_settings.spindle_speed;
        const double effective_stepover =
            ball.stepover && *ball.stepover != 0 ? *ball.stepover : ball.get_stepover();
        tool = ball;
        tool_description = float_repr(f.finish_tool) + "mm Ball Nose";
        // The comment names the row spacing in millimetres, the unit it states.
        stepover_figure = format_fixed(effective_stepover, 3);
        std::cout << "  Using Ball Nose: dia=" << float_repr(f.finish_tool)
                  << "mm, stepover=" << format_fixed(effective_stepover, 3) << "mm ("
                  << format_fixed(f.finish_stepover * 100, 1) << "%)" << std::endl;
    }

    ReliefToolpathOptions options;
    options.strategy = strategy;
    options.progress_callback = progress_callback;
    options.safe_z = args.gcode_settings.safe_z;
    options.sampling_resolution = f.finish_resolution;
    options.raster_angle = Number::real(f.finish_angle);
    options.work_area_bounds = args.work_area_bounds;
    options.limit_to_model_projection = args.limit_to_model_projection;
    // Margin and bottom band apply only when the raster is limited to the model's projection. The
    // band is for the ball nose alone, in line with compute_rectangle_relief_area, which gives a
    // V-bit no band.
    options.projection_margin = args.limit_to_model_projection ? projection_margin : 0.0;
    options.projection_bottom_band =
        args.limit_to_model_projection && ball_nose ? relief_tool_stepover(tool) : 0.0;
    options.projection_closing_radius = ball_nose ? args.projection_closing_radius : 0.0;
    options.stock_boundary = args.stock_boundary;
    options.stock_above_model_top = args.stock_above_model_top;
    options.roughing_stock = static_cast<const RoughingStockSource&>(args);
    ReliefToolpath toolpath(shared_mesh, tool, options);

    PathPoints paths = toolpath.generate_path();
    // The source is called after the finishing path is ready, so any wait for roughing begins only
    // then. Without layers, without a callable, or when it returns none, the finish path stands
    // alone.
    if (args.roughing_layers && roughing_program) {
        if (const std::optional<std::string> roughing = roughing_program()) {
            const double step = toolpath.sampling().resolution;
            PathPoints passes =
                step_down_passes(paths, *roughing, *args.roughing_layers, tool, step, *progress_callback);
            if (!passes.empty()) {
                // The finish goes after the step-down passes so that the upper layers are cut
                // before the cutter runs at full depth. Both parts are still unshifted here, so
                // the one offset loop below covers them.
                passes.insert(passes.end(), paths.begin(), paths.end());
                paths = std::move(passes);
            }
        }
    }
    // Counted after the merge, so the printed number includes the step-down points and the
    // separator entries.
    const std::string point_count = std::to_string(paths.size());
    memory_profiler.snapshot("finishing.relief_paths_ready", {}, {{"path_points", point_count}});

    GCodeGenerator gcode_gen(args.gcode_settings);
    gcode_gen.add_header("Finishing - STL Relief");
    gcode_gen.add_comment("Tool: " + tool_description);
    gcode_gen.add_comment("Strategy: " + relief_strategy_value(strategy) + ", Stepover: " + stepover_figure +
                          "mm");

    // A depth difference of 0 gives an offset of -0.0, which compares equal to 0, so the loop is
    // still skipped.
    if (args.offset_x != 0 || args.offset_y != 0 || args.offset_z != 0) {
        for (auto& p : paths) {
            // A separator marks a break between paths and not a position, so it is put back as the
            // plain marker instead of being shifted into a point.
            if (p.separator) p = PATH_SEPARATOR;
            else p = Point3(p.x + args.offset_x, p.y + args.offset_y, p.z + args.offset_z);
        }
    }
    gcode_gen.add_path(paths, true);
    gcode_gen.add_footer();
    std::cout << "  Generated " << point_count << " points" << std::endl;
    memory_profiler.snapshot("finishing.gcode_ready", {}, {{"path_points", point_count}});
    return gcode_gen.to_string();
}

}  // namespace ormavex
