// The carving branches of the toolpath command: V-bit and ball-nose work along
// and inside the drawn shapes. Each branch turns its point lists into segments
// as they stand (separators included, nothing simplified).
#include <cmath>
#include <iostream>

#include "commands/toolpath/toolpath_run.h"
#include "toolpaths/carving/vector_ball_nose_carving.h"
#include "toolpaths/carving/vector_v_carving.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// The V-bit's tip diameter in every V-bit computation of the command.
constexpr double V_BIT_TIP_DIAMETER = 0.1;
/// Floor left uncut (mm²) below which no warning is given.
constexpr double FLOOR_LEFT_TOLERANCE = 0.05;

/// The line a groove follows: the centre line the reader kept, else the geometry.
const Geometry& groove_line(const EntityJob& e) {
    if (e.centerline && !e.centerline->is_null() && !e.centerline->is_empty()) return *e.centerline;
    return *e.geometry;
}

void append_segment(ToolpathRun& run, PathPoints points, double depth, const char* label) {
    if (points.empty()) return;
    PathSegment segment;
    segment.points = std::move(points);
    segment.depth = depth;
    segment.cut_type = label;
    run.all_segments.push_back(std::move(segment));
}

void single_v_bit_groove(ToolpathRun& run, const EntityJob& e) {
    const ToolpathOptions& o = run.options;
    if (e.cut_type != CutType::ON_PATH) throw ValueError("Single V-bit SVG processing only supports On Path");
    const Geometry& centerline = groove_line(e);
    const double angle = o.v_bit_angle.value_or(0.0);
    validate_v_bit_depth(angle, V_BIT_TIP_DIAMETER, o.tool_diameter, e.depth);
    PathPoints finish_path = generate_v_groove_path(centerline, e.depth, o.depth_per_pass, std::fabs(e.start_depth),
                                                    angle, V_BIT_TIP_DIAMETER);
    std::cout << "      Entity " << e.number << ": single-tool On Path V-groove, finish=" << finish_path.size()
              << " points\n";
    append_segment(run, std::move(finish_path), e.depth, "v_carve");
    run.has_vector_profile_carve = true;
}

void vector_v_carve(ToolpathRun& run, const EntityJob& e) {
    const ToolpathOptions& o = run.options;
    const VectorVCarveParams params{
        .flat_tool_diameter = tool_or_default(o.rough_tool, o.tool_diameter),
        .v_bit_angle = o.v_bit_angle.value_or(0.0),
        .v_bit_max_diameter = o.finish_tool.value_or(0.0),
        .target_depth = e.depth,
        .depth_per_pass = o.depth_per_pass,
        .stepover_ratio = o.stepover,
        .v_bit_stepover = o.v_bit_stepover.value_or(0.0),
    };
    const VectorVCarvingToolpath v_carve(*e.geometry, params, run.gcode_settings);
    PathPoints rough_path = v_carve.generate_roughing_path();
    // The floor passes serve both the finishing path and the check below.
    const PathPoints floor_passes = v_carve._floor_passes();
    PathPoints finish_path = v_carve.generate_finishing_path(floor_passes);
    const std::size_t rough_count = rough_path.size();
    const std::size_t finish_count = finish_path.size();
    append_segment(run, std::move(rough_path), e.depth, "rough");
    append_segment(run, std::move(finish_path), e.depth, "finish_contour");
    run.has_vector_profile_carve = true;
    std::cout << "      Entity " << e.number << ": vector V-carve, rough=" << rough_count
              << " points, finish=" << finish_count << " points\n";
    // Where the flat floor is narrower than the flat tool, neither tool clears
    // it: the V-bit's tip only runs round its edge.
    const double left = v_carve.floor_left_standing(floor_passes).area();
    if (left > FLOOR_LEFT_TOLERANCE)
        warn_about_entity(e, "its flat bottom is narrower than the " + float_repr(params.flat_tool_diameter) +
                                 " mm flat tool and is not cleared: " + format_fixed(left, 2) +
                                 " mm² stay at full height");
}

void ball_nose_groove(ToolpathRun& run, const EntityJob& e) {
    PathPoints finish_path = generate_ball_groove_path(groove_line(e), e.depth, run.options.depth_per_pass);
    const std::size_t count = finish_path.size();
    append_segment(run, std::move(finish_path), e.depth, "finish_contour");
    run.has_vector_profile_carve = true;
    std::cout << "      Entity " << e.number << ": ball-nose groove, finish=" << count << " points\n";
}

void v_groove(ToolpathRun& run, const EntityJob& e) {
    const ToolpathOptions& o = run.options;
    const double angle = o.v_bit_angle.value_or(0.0);
    // The V-bit is the finishing tool here; the groove starts at the stock top.
    validate_v_bit_depth(angle, V_BIT_TIP_DIAMETER, o.finish_tool.value_or(0.0), e.depth);
    PathPoints finish_path =
        generate_v_groove_path(groove_line(e), e.depth, o.depth_per_pass, 0.0, angle, V_BIT_TIP_DIAMETER);
    const std::size_t count = finish_path.size();
    append_segment(run, std::move(finish_path), e.depth, "finish_contour");
    run.has_vector_profile_carve = true;
    std::cout << "      Entity " << e.number << ": V-groove, finish=" << count << " points\n";
}

}  // namespace

bool run_carving_branch(ToolpathRun& run, const EntityJob& e) {
    const ToolpathOptions& o = run.options;
    const bool switching = o.enable_tool_switching;
    const GeometryType type = e.geometry->type();
    const bool polygonal = type == GeometryType::Polygon || type == GeometryType::MultiPolygon;
    if (o.tool_type == "v_bit") {
        single_v_bit_groove(run, e);
    } else if (switching && o.finish_tool_type == "v_bit" &&
               (e.cut_type == CutType::POCKET || e.cut_type == CutType::ON_PATH) && polygonal) {
        vector_v_carve(run, e);
    } else if (switching && o.finish_tool_type == "ball_nose" && e.cut_type == CutType::ON_PATH) {
        ball_nose_groove(run, e);
    } else if (switching && o.finish_tool_type == "v_bit" && e.cut_type == CutType::ON_PATH) {
        v_groove(run, e);
    } else {
        return false;
    }
    return true;
}

}  // namespace ormavex
