// The toolpath command: its declaration, the run's stages in order, and the
// per-entity generator dispatch. The entities' parameters are built in
// toolpath_params.cpp, the WARNING lines in toolpath_warnings.cpp.
#include "commands/toolpath/toolpath.h"
#include "commands/file_command.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <memory>

#include "commands/comment_options.h"
#include "commands/option_checks.h"
#include "commands/toolpath/toolpath_run.h"
#include "commands/toolpath/toolpath_slices.h"
#include "geometry/tabs.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "toolpaths/outline/outline.h"
#include "toolpaths/pocket/pocket.h"
#include "utils/number_text.h"

#include "file_io/svg_reader_v5.h"

namespace ormavex {

ToolpathOptions toolpath_options_from(const cli::Params& p) {
    ToolpathOptions o;
    o.input_file = p.get_text("input_file");
    o.output_file = p.get_text("output_file");
    o.tool_diameter = p.get_float("tool_diameter");
    o.tool_type = p.get_text("tool_type");
    o.cut_type = p.get_text("cut_type");
    o.depth = p.get_optional_float("depth");
    o.depth_per_pass = p.get_float("depth_per_pass");
    o.stepover = p.get_float("stepover");
    o.feed_rate = p.get_int("feed_rate");
    o.plunge_rate = p.get_int("plunge_rate");
    o.spindle_speed = p.get_int("spindle_speed");
    o.safe_z = p.get_float("safe_z");
    o.plunge_strategy = p.get_text("plunge_strategy");
    o.plunge_angle = p.get_float("plunge_angle");
    o.optimize = p.get_bool("optimize");
    o.simplify = p.get_bool("simplify");
    o.simplify_epsilon = p.get_float("simplify_epsilon");
    o.climb_milling = p.get_bool("climb_milling");
    o.enable_tool_switching = p.get_bool("enable_tool_switching");
    o.rough_tool = p.get_optional_float("rough_tool");
    o.finish_tool = p.get_optional_float("finish_tool");
    o.tool_switching_epsilon = p.get_float("tool_switching_epsilon");
    o.finish_tool_type = p.get_text("finish_tool_type");
    o.v_bit_angle = p.get_optional_float("v_bit_angle");
    o.v_bit_stepover = p.get_optional_float("v_bit_stepover");
    o.ball_stepover = p.get_optional_float("ball_stepover");
    o.pocket_strategy = p.get_text("pocket_strategy");
    o.raster_angle = p.get_float("raster_angle");
    o.intersection_mode = p.get_text("intersection_mode");
    o.include_comments = p.get_optional_bool("include_comments");
    o.precision = p.get_int("precision");
    return o;
}

namespace {

PathPoints run_pocket_branch(const ToolpathRun& run, const EntityJob& e) {
    PocketToolpath toolpath(*e.geometry, pocket_params_for(run.options, e), run.gcode_settings);
    return toolpath.generate_path();
}

/// Cuts the generator path of a pocket or profile entity into segments,
/// appended to `segments`, and warns when it yields less than drawn; the lines
/// go to `out`.
void cut_entity_path(const ToolpathRun& run, const EntityJob& e, const PathPoints& path,
                     std::vector<PathSegment>& segments, std::ostream& out) {
    const ToolpathOptions& o = run.options;
    RunCuttingSettings cutting;
    cutting.enable_tool_switching = o.enable_tool_switching;
    cutting.simplify = o.simplify;
    cutting.simplify_epsilon = o.simplify_epsilon;
    cutting.entity_cut_type = e.cut_type;
    cutting.entity_depth = e.depth;
    const std::size_t before = segments.size();
    cut_path_into_segments(path, cutting, e.number, segments, out);
    // Each segment knows its element, so that a profile's passes can be found again.
    for (std::size_t k = before; k < segments.size(); ++k) segments[k].group_id = e.number;
    cut_exact_fits(run, e, cutting, before, segments, out);
    warn_about_losses(run, e, segments.size() - before, out);
}

/// A pocket entity done ahead of the entity loop: its segments and the lines
/// it prints, up to the failure it raised, if any.
using PocketAhead = AheadItem<std::vector<PathSegment>>;

/// Computes, cuts and checks the pocket paths of the marked jobs on all cores.
/// Each pocket depends only on its own entity and the options, and its lines
/// are kept, so the loop over the entities can take them in order afterwards
/// and print and append exactly what it would have done one by one. Empty
/// when fewer than two pockets are marked.
std::vector<PocketAhead> compute_pockets_ahead(const ToolpathRun& run, const std::vector<EntityJob>& jobs,
                                               const std::vector<bool>& marked) {
    if (std::count(marked.begin(), marked.end(), true) < 2) return {};
    return compute_ahead<std::vector<PathSegment>>(
        jobs.size(), 1, [&](std::size_t i) { return marked[i]; },
        [&](std::size_t i, std::vector<PathSegment>& segments, std::ostream& report) {
            const PathPoints path = run_pocket_branch(run, jobs[i]);
            cut_entity_path(run, jobs[i], path, segments, report);
        });
}

PathPoints run_outline_branch(const ToolpathRun& run, const EntityJob& e) {
    const Geometry* outline_geometry = e.geometry;
    if (e.cut_type == CutType::ON_PATH && e.centerline && !e.centerline->is_null() && !e.centerline->is_empty())
        outline_geometry = e.centerline;
    OutlineToolpath toolpath(*outline_geometry, outline_params_for(run.options, e), run.gcode_settings);
    return toolpath.generate_path();
}

/// The generator branch of one entity; the carving branches append their own
/// segments, the pocket and outline branches go through the run cutting. A
/// pocket computed ahead is taken from `ahead`.
void run_entity_branch(ToolpathRun& run, const EntityJob& e, PocketAhead* ahead) {
    if (run_carving_branch(run, e)) return;
    if (ahead && ahead->done) {
        std::cout << ahead->printed;
        run.all_segments.insert(run.all_segments.end(), std::make_move_iterator(ahead->value.begin()),
                                std::make_move_iterator(ahead->value.end()));
        if (ahead->error) std::rethrow_exception(ahead->error);
        return;
    }
    const PathPoints path = e.cut_type == CutType::POCKET ? run_pocket_branch(run, e) : run_outline_branch(run, e);
    cut_entity_path(run, e, path, run.all_segments, std::cout);
}

/// Stage 1: reads the drawing and names what it cannot cut as drawn. False
/// when the run ends here (unreadable or empty drawing).
bool read_drawing(const ToolpathOptions& o, std::vector<SVGEntity>& entities) {
    std::cout << "[1/5] Reading SVG file...\n";
    try {
        SVGReader reader(FLATNESS, true);
        entities = std::move(reader.read(o.input_file));
        std::cout << "      Found " << entities.size() << " entities\n";
        for (const SVGReadNotice& notice : reader.notices) std::cout << "      WARNING: " << notice.text() << '\n';
    } catch (const cli::OutputClosed&) {
        throw;
    } catch (const std::exception&) {
        std::cout << "ERROR: Failed to read SVG - " << cli::describe_current_exception().message << '\n';
        return false;
    }
    if (entities.empty()) {
        std::cout << "WARNING: No valid paths found in SVG\n";
        return false;
    }
    warn_about_descriptions(entities);
    warn_about_cut_types(entities, cli_to_cut_type(o.cut_type));
    std::vector<EntityLimitsView> views;
    views.reserve(entities.size());
    for (const auto& e : entities) views.push_back({&e.geometry, &e.cut_type, &e.attributes});
    check_drawing_limits(views, o);
    return true;
}

/// Takes the elements drawn as holes of others into the shapes around them.
void merge_drawn_holes(std::vector<SVGEntity>& entities) {
    std::vector<Geometry> geometries;
    geometries.reserve(entities.size());
    for (auto& e : entities) geometries.push_back(std::move(e.geometry));
    // Only a shape drawn like the one around it is a hole of it: a small
    // element with a cut of its own (an engraved ring, a deeper pocket)
    // cut out as a hole would become a through cut of the larger shape's
    // depth or an island that is never cut.
    auto same_cut = [&](std::size_t hole, std::size_t main) {
        const SVGEntity& h = entities[hole];
        const SVGEntity& m = entities[main];
        const bool type_given = !h.cut_type.is_null() && !(h.cut_type.is_string() && h.cut_type.get<std::string>().empty());
        if (type_given && h.cut_type != m.cut_type) return false;
        return h.target_depth == 0.0 || h.target_depth == m.target_depth;
    };
    const std::vector<std::size_t> order = merge_holes_into_main_geometries(geometries, 100.0, same_cut);
    std::vector<SVGEntity> merged;
    merged.reserve(order.size());
    for (std::size_t k : order) {
        merged.push_back(std::move(entities[k]));
        merged.back().geometry = std::move(geometries[k]);
    }
    entities = std::move(merged);
    std::cout << "      After hole merging: " << entities.size() << " entities\n";
}

/// Replaces the pocket elements by the depth slices of the 2.5D pocket
/// boolean and names the elements no slice holds. The drawn pockets come back,
/// for naming a shape of a slice by the element it comes from.
std::vector<DrawnPocket> slice_drawn_pockets(const ToolpathOptions& o, std::vector<SVGEntity>& entities) {
    std::vector<DrawnPocket> drawn_pockets;
    for (std::size_t k = 0; k < entities.size(); ++k)
        if (is_pocket_entity(entities[k]))
            drawn_pockets.push_back({static_cast<int>(k + 1), entities[k].geometry, entities[k].attributes});
    std::vector<std::size_t> covered;
    std::vector<SVGEntity> sliced = slice_pocket_entities(entities, o.depth_per_pass, &covered);
    warn_about_sliced_away(entities, covered);
    entities = std::move(sliced);
    std::cout << "      After 2.5D Z-level optimization: " << entities.size() << " entities\n";
    return drawn_pockets;
}

/// Stage 2: runs the generator of every entity, in order, the pockets computed
/// ahead on all cores where no carving branch can take them.
void run_entity_generators(ToolpathRun& run, const std::vector<SVGEntity>& entities,
                           const std::vector<DrawnPocket>& drawn_pockets) {
    const ToolpathOptions& o = run.options;
    const CutType default_cut_type = cli_to_cut_type(o.cut_type);
    // The job of one entity; the cut type the drawing asked for when an open
    // line forces a pocket or a profile onto the path. Throws for an entity
    // without geometry.
    auto make_job = [&](std::size_t i, EntityJob& job) {
        return make_entity_job(entities[i], i, o, default_cut_type, job);
    };
    // Jobs up to the first entity whose job fails; the loop below meets that
    // failure again in its place.
    std::vector<EntityJob> jobs(entities.size());
    std::vector<std::optional<CutType>> opened(entities.size());
    std::size_t built = 0;
    try {
        for (; built < entities.size(); ++built) opened[built] = make_job(built, jobs[built]);
    } catch (const std::exception&) {
    }

    // Without a v-bit no pocket takes a carving branch: every pocket goes to
    // the pocket generator, whose paths are computed ahead on all cores.
    std::vector<bool> pockets(entities.size(), false);
    if (o.tool_type != "v_bit" && !(o.enable_tool_switching && o.finish_tool_type == "v_bit")) {
        for (std::size_t i = 0; i < built; ++i) pockets[i] = jobs[i].cut_type == CutType::POCKET;
        // A carving branch cuts narrow shapes in its own way and names none.
        name_narrow_slice_shapes(o, drawn_pockets, jobs, built);
    }
    std::vector<PocketAhead> ahead = compute_pockets_ahead(run, jobs, pockets);

    for (std::size_t i = 0; i < entities.size(); ++i) {
        const SVGEntity& entity = entities[i];
        if (i >= built) opened[i] = make_job(i, jobs[i]);
        const EntityJob& job = jobs[i];
        if (opened[i]) {
            warn_about_entity(job, std::string("open geometry (") + entity.geometry.type_name() + ") cannot be cut as " +
                                       cut_type_to_cli(*opened[i]) + ": it is cut on its line instead");
        }
        if (job.cut_type == CutType::OUTSIDE) {
            std::vector<Geometry> parts = parts_cut_free(entity.geometry);
            run.freeing_profiles.push_back({job.number, parts, held_by_tabs(job), true});
            for (Geometry& part : parts) run.parts_cut_free.push_back(std::move(part));
        } else if (job.cut_type == CutType::ON_PATH || job.cut_type == CutType::INSIDE) {
            // A closed line cut on its line, or an inside profile, through the
            // stock leaves what it encloses loose, as an outside profile does.
            const bool on_centerline = job.cut_type == CutType::ON_PATH && job.centerline &&
                                       !job.centerline->is_null() && !job.centerline->is_empty();
            std::vector<Geometry> enclosed = job.cut_type == CutType::ON_PATH
                                                 ? areas_inside_closed_lines(on_centerline ? *job.centerline
                                                                                           : entity.geometry)
                                                 : parts_cut_free(entity.geometry);
            if (!enclosed.empty())
                run.freeing_profiles.push_back({job.number, std::move(enclosed), held_by_tabs(job), false});
        }
        try {
            run_entity_branch(run, job, i < ahead.size() && pockets[i] ? &ahead[i] : nullptr);
        } catch (const cli::OutputClosed&) {
            throw;
        } catch (const std::exception&) {
            std::cout << "      WARNING: Entity " << job.number << " failed - "
                      << cli::describe_current_exception().message << '\n';
        }
        if (i < ahead.size()) ahead[i] = PocketAhead{};
        check_interrupt();
    }
}

/// Stages 1 and 2: reads the drawing, prepares it and runs the generators.
/// False when the run ended early (unreadable or empty drawing).
bool generate_segments(ToolpathRun& run) {
    const ToolpathOptions& o = run.options;
    std::vector<SVGEntity> entities;
    if (!read_drawing(o, entities)) return false;

    const bool intersections = o.intersection_mode != "off";
    if (intersections)
        merge_drawn_holes(entities);
    else
        std::cout << "      Pocket intersection preprocessing skipped (--intersection-mode=off)\n";

    fill_undrawn_depths(entities, o.depth);

    std::vector<DrawnPocket> drawn_pockets;
    if (intersections)
        drawn_pockets = slice_drawn_pockets(o, entities);
    else
        std::cout << "      2.5D pocket boolean optimization skipped (--intersection-mode=off)\n";

    run.include_comments = get_effective_include_comments(o.include_comments);
    std::cout << "[2/5] Generating toolpaths...\n";
    run.all_segments.clear();
    run.has_vector_profile_carve = false;
    run.parts_cut_free.clear();
    run.freeing_profiles.clear();
    run.gcode_settings = gcode_settings_for(o, run.include_comments);

    run_entity_generators(run, entities, drawn_pockets);
    return true;
}

/// Stand-ins of `segments` that carry only what the ordering reads (the two ends,
/// the depth and the inner mark) and their position in `group_id`, so that an
/// order can be tried without copying a point list or reversing a segment.
std::vector<PathSegment> segment_ends(const std::vector<PathSegment>& segments) {
    std::vector<PathSegment> ends;
    ends.reserve(segments.size());
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const PathSegment& s = segments[k];
        PathSegment end;
        end.depth = s.depth;
        end.is_inner = s.is_inner;
        end.group_id = static_cast<int>(k);
        if (!s.points.empty()) end.points = {s.points.front(), s.points.back()};
        ends.push_back(std::move(end));
    }
    return ends;
}

/// Stage 3: orders the segments of all entities together, unless switched off.
void order_segments(ToolpathRun& run) {
    // The work on a part comes before the profile that cuts it free: a hole cut
    // in a part held only by its tabs would tear it loose.
    mark_work_inside_parts(run.all_segments, run.parts_cut_free);
    // Whatever cuts a part free (an outside profile, a closed line cut on its
    // line, an inside profile around a slug) comes after all work inside it,
    // whatever its depth and however deep the parts nest.
    run.freeing_profiles = cuts_that_free(std::move(run.freeing_profiles), run.all_segments);
    if (!(run.options.optimize && !run.has_vector_profile_carve && run.all_segments.size() > 1)) {
        std::cout << "[3/5] Skipping optimization...\n";
        // Unordered, the segments keep the drawing's order but for that rule.
        std::stable_partition(run.all_segments.begin(), run.all_segments.end(),
                              [](const PathSegment& s) { return s.is_inner; });
        cut_parts_free_last(run.all_segments, run.freeing_profiles);
        return;
    }
    std::cout << "[3/5] Optimizing path order...\n";
    // The drawn order under the ordering's rules: depths shallowest first, and
    // within a depth the inner segments first. The ordering is measured against it.
    std::stable_sort(run.all_segments.begin(), run.all_segments.end(), [](const PathSegment& a, const PathSegment& b) {
        const double ka = depth_group_key(a.depth), kb = depth_group_key(b.depth);
        return ka != kb ? ka < kb : a.is_inner && !b.is_inner;
    });
    const PathOrderOptimizer optimizer(PointXY{0.0, 0.0});
    const double original = optimizer.calculate_total_rapid_distance(run.all_segments);
    const std::vector<PathSegment> order = optimizer.optimize(segment_ends(run.all_segments), true);
    double optimized = optimizer.calculate_total_rapid_distance(order);
    // Every depth starts again from the origin, which can make the greedy order
    // travel farther than the drawing's own: then the drawn order is cut.
    if (optimized <= original) {
        std::vector<PathSegment> ordered;
        ordered.reserve(order.size());
        for (const PathSegment& end : order) {
            PathSegment& s = run.all_segments[static_cast<std::size_t>(*end.group_id)];
            if (!s.points.empty() && !(end.points.front() == s.points.front()))
                std::reverse(s.points.begin(), s.points.end());
            ordered.push_back(std::move(s));
        }
        run.all_segments = std::move(ordered);
    } else {
        optimized = original;
    }
    if (cut_parts_free_last(run.all_segments, run.freeing_profiles))
        optimized = optimizer.calculate_total_rapid_distance(run.all_segments);
    if (original > 0.0)
        std::cout << "      Rapid distance reduced by " << format_fixed((original - optimized) / original * 100.0, 1)
                  << "%\n";
}

void toolpath(const cli::Params& params) { run_toolpath(toolpath_options_from(params)); }

}  // namespace

void run_toolpath(const ToolpathOptions& options) {
    const std::string echo = format_parameter_echo(options);
    // The banner first, then the start time, then the settings.
    const std::size_t banner_end = echo.find("Input:  ");
    std::cout << echo.substr(0, banner_end);
    ToolpathRun run(options);
    run.total_start = wall_clock_seconds();
    std::cout << echo.substr(banner_end) << std::flush;
    check_toolpath_options(options);
    if (const auto warning = coarse_precision_warning(options.precision)) std::cout << *warning << '\n';
    std::cout << '\n';

    if (!generate_segments(run)) return;

    std::cout << "      Generated " << run.all_segments.size() << " toolpaths\n";
    if (run.all_segments.empty()) {
        std::cout << "ERROR: No toolpaths generated\n";
        return;
    }

    order_segments(run);
    CoverageImageStep coverage = start_coverage_image_step(run);

    std::cout << "[4/5] Generating G-code...\n";
    const PassFlags flags = classify_passes(run.all_segments);
    std::cout << "      enable_tool_switching: " << bool_repr(options.enable_tool_switching) << '\n';
    std::cout << "      has_rough: " << bool_repr(flags.has_rough) << ", flat_floor_finish: "
              << bool_repr(flags.has_flat_floor_finish) << ", ball_semifinish: " << bool_repr(flags.has_ball_semifinish)
              << ", has_finish: " << bool_repr(flags.has_finish) << ", has_other: " << bool_repr(flags.has_other)
              << '\n';
    std::string labels = "[";
    for (std::size_t k = 0; k < run.all_segments.size() && k < 5; ++k) {
        if (k) labels += ", ";
        labels += cli::quoted_repr(run.all_segments[k].cut_type);
    }
    std::cout << "      Segment cut_types: " << labels << "]...\n";

    if (options.enable_tool_switching && (flags.has_primary || flags.has_finish || flags.has_other))
        write_two_tool_output(run, flags);
    else
        write_single_tool_output(run);

    finish_coverage_image_step(coverage);
}

cli::CommandPtr make_toolpath_command() {
    using cli::ParamType;
    using cli::Value;
    auto cmd = make_file_command("toolpath",
                                 "SVG to Toolpath\n\nConvert SVG file to G-code toolpath\n\nExample:\n\n"
                                 "    ormavex toolpath input.svg output.nc --tool-diameter 3.175 --cut-type pocket",
                                 toolpath, "output_file", ParamType::unchecked_path());
    cmd->option({"-d", "--tool-diameter"}, ParamType::real(), "Tool diameter (mm)", Value::none(), true)
        .option({"--tool-type"}, ParamType::choice({"flat", "v_bit"}),
                "Primary SVG tool type; v_bit is supported for single-tool On Path only", Value::text("flat"))
        .option({"-t", "--cut-type"}, ParamType::choice({"pocket", "outline", "inside", "outside"}), "Cut type",
                Value::text("pocket"))
        .option({"--depth"}, ParamType::real(), "Cut depth (mm), default from SVG")
        .option({"--depth-per-pass"}, ParamType::real(), "Depth per pass (mm)", Value::real(1.0))
        .option({"--stepover"}, ParamType::real(), "Stepover ratio (0-1)", Value::real(0.4))
        .option({"-f", "--feed-rate"}, ParamType::integer(), "Feed rate (mm/min)", Value::integer(800))
        .option({"--plunge-rate"}, ParamType::integer(), "Plunge rate (mm/min)", Value::integer(100))
        .option({"-s", "--spindle-speed"}, ParamType::integer(), "Spindle speed (RPM)", Value::integer(12000))
        .option({"--safe-z"}, ParamType::real(), "Safe Z height (mm)", Value::real(5.0))
        .option({"--plunge-strategy"}, ParamType::choice({"plunge", "ramp", "helix"}), "Plunge strategy",
                Value::text("plunge"))
        .option({"--plunge-angle"}, ParamType::real(), "Ramp angle (degrees, for ramp strategy)", Value::real(15.0))
        .flag_pair("--optimize", "--no-optimize", "Enable path order optimization", true)
        .flag_pair("--simplify", "--no-simplify", "Enable path simplification", true)
        .option({"--simplify-epsilon"}, ParamType::real(), "Simplification threshold (mm), 0.002 recommended",
                Value::real(0.002))
        .flag_pair("--climb-milling", "--conventional-milling", "Climb/Conventional milling", true)
        .flag("--enable-tool-switching", "Enable rough/finish tool switching (pocket only)")
        .option({"--rough-tool"}, ParamType::real(), "Rough tool diameter (mm), default=tool-diameter")
        .option({"--finish-tool"}, ParamType::real(), "Finish tool diameter (mm), default=tool-diameter")
        .option({"--finish-tool-type"}, ParamType::choice({"flat", "v_bit", "ball_nose"}),
                "SVG finishing tool type: flat, v_bit or ball_nose", Value::text("flat"))
        .option({"--v-bit-angle"}, ParamType::real(), "V-bit included angle in degrees; required for v_bit")
        .option({"--v-bit-stepover"}, ParamType::real(), "V-bit radial stepover (mm); not used by single-tool On Path")
        .option({"--ball-stepover"}, ParamType::real(),
                "Ball-nose stepover for pocket rest machining (mm), default=global stepover")
        .option({"--tool-switching-epsilon"}, ParamType::real(), "Tool switching safety margin (mm)",
                Value::real(0.05))
        .option({"--pocket-strategy"}, ParamType::choice({"offset_spiral", "parallel_lines"}),
                "Pocket strategy: offset_spiral or parallel_lines", Value::text("offset_spiral"))
        .option({"--raster-angle"}, ParamType::real(), "Raster angle (degrees) for parallel_lines strategy",
                Value::real(0.0))
        .option({"--intersection-mode"}, ParamType::choice({"auto", "on", "off"}),
                "Pocket intersection handling: auto=current behavior, on=force processing, off=skip pocket "
                "intersection optimization",
                Value::text("off"))
        .flag_pair("--include-comments", "--no-comments", "Include comments in output G-code", std::nullopt)
        .option({"--precision"}, ParamType::integer(), "G-code coordinate precision (decimal places)",
                Value::integer(3));
    return cmd;
}

}  // namespace ormavex
