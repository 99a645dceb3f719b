// The opening of a toolpath run: the banner and parameter lines, the option
// checks, and the names of the files a run writes beside OUTPUT_FILE.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <nlohmann/json.hpp>

#include "commands/option_checks.h"
#include "commands/toolpath/toolpath.h"
#include "commands/toolpath/toolpath_run.h"
#include "geometry/tabs.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace fs = std::filesystem;

// An absent tool and a tool of 0 give the same result: with a tool diameter of 6, a rough tool of
// 0 comes back as 6 and one of 8 stays 8. The limit checks, the parameter echo and the exact-fit
// cutters all resolve their tools here, so they agree on the size.
double tool_or_default(const std::optional<double>& tool, double tool_diameter) {
    return (tool && *tool != 0.0) ? *tool : tool_diameter;
}

// Estimates the work from boxes and lengths alone, before any path is computed, and throws
// ValueError at the first entity over a limit. Entities are numbered from 1 by their place in the
// list, and skipped ones still count.
void check_drawing_limits(const std::vector<EntityLimitsView>& entities, const ToolpathOptions& o) {
    double smallest_tool = o.tool_diameter;
    if (o.enable_tool_switching) {
        // The smallest tool has the finest step and so the most rings, which makes it the worst
        // case. With a tool diameter of 6, no rough tool and a finish tool of 2, the minimum is 2,
        // and a stepover of 0.5 gives a step of 1 mm.
        smallest_tool = std::min({smallest_tool, tool_or_default(o.rough_tool, o.tool_diameter),
                                  tool_or_default(o.finish_tool, o.tool_diameter)});
    }
    const double step = smallest_tool * o.stepover;
    const CutType default_cut_type = cli_to_cut_type(o.cut_type);
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const EntityLimitsView& e = entities[i];
        if (!e.geometry || e.geometry->is_null() || e.geometry->is_empty()) continue;
        const std::string entity = "Entity " + std::to_string(i + 1);
        const Bounds b = e.geometry->bounds();
        for (const double v : {b.minx, b.miny, b.maxx, b.maxy}) {
            // Written as a negated <= so that NaN, which fails every comparison, is refused along
            // with the infinities. A coordinate exactly at the limit passes.
            if (!(std::fabs(v) <= MAX_COORDINATE_MM)) {
                throw ValueError(entity + " has a coordinate of " + float_repr(v) +
                                 " mm, beyond the 1000000 mm a program may reach");
            }
        }
        CutType cut_type = default_cut_type;
        try {
            // A missing or falsy cut type keeps the one given for the whole run.
            if (e.cut_type && json_truthy(*e.cut_type)) cut_type = parse_cut_type(*e.cut_type, default_cut_type);
        } catch (const std::exception&) {
            continue;  // reported by the entity's own run
        }
        const GeometryType type = e.geometry->type();
        const bool polygonal = type == GeometryType::Polygon || type == GeometryType::MultiPolygon;
        // A step of zero must not reach the division below.
        if (cut_type == CutType::POCKET && polygonal && step > 0.0) {
            // Rings close in from both sides, so half the narrower side of the box bounds how deep
            // they can go: a 100 by 40 mm pocket at a 1 mm step gives 40 / 2 / 1 = 20 rings. The
            // box spans all parts of a multi-polygon, so parts lying apart are counted as one wide
            // shape.
            const double across = std::min(b.maxx - b.minx, b.maxy - b.miny);
            const double rings = across / 2.0 / step;
            if (rings > MAX_FILL_RINGS) {
                throw ValueError(entity + ": a pocket " + format_fixed(across, 3) + " mm across would need about " +
                                 format_fixed(rings, 0) + " fill rings at a step of " + float_repr(step) +
                                 " mm (tool " + float_repr(smallest_tool) + " mm, stepover " + float_repr(o.stepover) +
                                 "), more than the 100000 a program may hold");
            }
        }
        if ((cut_type == CutType::INSIDE || cut_type == CutType::OUTSIDE || cut_type == CutType::ON_PATH) &&
            e.attributes && e.attributes->is_object() && !e.attributes->empty()) {
            std::optional<TabDefinition> tabs;
            try {
                tabs = parse_tabs_from_attrs(*e.attributes);
            } catch (const std::exception&) {
                continue;  // reported by the entity's own run
            }
            // An interval of zero or less gives no usable count, so it is passed over here.
            if (tabs && tabs->interval > 0.0) {
                // The boundary of a polygon includes its inner rings, so the outlines of holes add
                // to the length. At an interval of 50 mm, 1000 mm of profile counts as 20 tabs.
                const double length = polygonal ? e.geometry->boundary().length() : e.geometry->length();
                const double count = length / tabs->interval;
                if (count > MAX_TABS_PER_PROFILE) {
                    throw ValueError(entity + ": tabs every " + float_repr(tabs->interval) + " mm along " +
                                     format_fixed(length, 3) + " mm of profile would be about " +
                                     format_fixed(count, 0) + " tabs, more than the 10000 a profile may carry");
                }
            }
        }
    }
}

// Labels are padded to 17 characters so that the values line up; "Tool Switching:" fills that
// width by itself, hence no space before ON.
std::string format_parameter_echo(const ToolpathOptions& o) {
    const std::string rule(50, '=');
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\n"; };
    line(rule);
    line("SVG to Toolpath Generator");
    line(rule);
    line("Input:  " + o.input_file);
    line("Output: " + o.output_file);
    line("");
    line("Parameters:");
    line("  Tool diameter: " + float_repr(o.tool_diameter) + " mm");
    line("  Tool type:     " + o.tool_type);
    line("  Cut type:      " + o.cut_type);
    line("  Depth/pass:    " + float_repr(o.depth_per_pass) + " mm");
    line("  Stepover:      " + float_repr(o.stepover));
    line("  Feed rate:     " + std::to_string(o.feed_rate) + " mm/min");
    line("  Plunge rate:   " + std::to_string(o.plunge_rate) + " mm/min");
    line("  Spindle:       " + std::to_string(o.spindle_speed) + " RPM");
    line("  Safe Z:        " + float_repr(o.safe_z) + " mm");
    line(std::string("  Optimization:  ") + (o.optimize ? "ON" : "OFF"));
    line(std::string("  Simplify:      ") + (o.simplify ? "ON" : "OFF"));
    line(std::string("  Milling:       ") + (o.climb_milling ? "Climb" : "Conventional"));
    line("  Intersections: " + o.intersection_mode);
    if (o.enable_tool_switching && o.cut_type == "pocket") {
        line("  Tool Switching:ON");
        // Shows the size the run resolves to, not the raw option: a tool left out or given as 0 is
        // listed with the tool diameter.
        line("    Rough tool:  " + float_repr(tool_or_default(o.rough_tool, o.tool_diameter)) + " mm");
        line("    Finish tool: " + float_repr(tool_or_default(o.finish_tool, o.tool_diameter)) + " mm");
        line("    Epsilon:     " + float_repr(o.tool_switching_epsilon) + " mm");
        line("    Finish type: " + o.finish_tool_type);
    }
    return out;
}

// Throws UsageError at the first broken rule: tool combinations come first, then the range of
// single values, and the output files last.
void check_toolpath_options(const ToolpathOptions& o) {
    const bool switching = o.enable_tool_switching;
    if (o.tool_type == "v_bit") {
        if (switching) throw UsageError("Single V-bit mode cannot be combined with --enable-tool-switching");
        if (!o.v_bit_angle) throw UsageError("--v-bit-angle is required when --tool-type=v_bit");
        if (o.tool_diameter < 1.0)
            throw UsageError("--tool-diameter must be the V-bit nominal diameter (at least 1mm)");
    }
    if (o.finish_tool_type == "v_bit") {
        if (!switching) throw UsageError("V-bit finishing requires --enable-tool-switching");
        if (!o.v_bit_angle) throw UsageError("--v-bit-angle is required when --finish-tool-type=v_bit");
        if (!o.v_bit_stepover || *o.v_bit_stepover <= 0.0)
            throw UsageError("--v-bit-stepover must be greater than zero when --finish-tool-type=v_bit");
        // A V-bit finish tool has to be given outright: the fallback to the tool diameter for an
        // absent or 0 tool does not apply here. Exactly 1 mm is accepted.
        if (!o.finish_tool || *o.finish_tool < 1.0)
            throw UsageError("--finish-tool must be the V-bit nominal diameter (at least 1mm)");
    }
    if (o.finish_tool_type == "ball_nose") {
        if (!switching) throw UsageError("Ball-nose finishing requires --enable-tool-switching");
        // This test also guards the dereference of finish_tool in the stepover comparison below,
        // so it has to stay ahead of it.
        if (!o.finish_tool || *o.finish_tool <= 0.0)
            throw UsageError("--finish-tool must be greater than zero for ball-nose finishing");
        if (o.ball_stepover) {
            if (*o.ball_stepover <= 0.0) throw UsageError("--ball-stepover must be greater than zero when provided");
            // The ball stepover is measured against the diameter, so it is a length and not a
            // ratio like --stepover: a 3 mm ball takes anything above 0 up to and including 3.
            if (*o.ball_stepover > *o.finish_tool)
                throw UsageError("--ball-stepover cannot exceed the ball-nose diameter");
        }
    }

    // Values no machine program can be made from.
    require_positive(o.tool_diameter, "--tool-diameter");
    // A rough or finish tool of 0 stands for --tool-diameter.
    if (o.rough_tool && !(std::isfinite(*o.rough_tool) && *o.rough_tool >= 0.0))
        throw UsageError("--rough-tool must not be negative");
    if (o.finish_tool && !(std::isfinite(*o.finish_tool) && *o.finish_tool >= 0.0))
        throw UsageError("--finish-tool must not be negative");
    require_positive(o.depth_per_pass, "--depth-per-pass");
    if (!is_stepover_ratio(o.stepover)) throw UsageError("--stepover must be greater than 0 and at most 1");
    // The limits are held in 64 bits for the comparisons below, and a rate that passes them fits
    // an int without loss.
    constexpr std::int64_t INT_LIMIT = std::numeric_limits<int>::max();
    constexpr std::int64_t MAX_PRECISION = 100;
    require_positive(o.feed_rate, "--feed-rate");
    require_positive(o.plunge_rate, "--plunge-rate");
    // Rapids travel at the safe height: at or below the stock top they cut it.
    require_positive(o.safe_z, "--safe-z");
    require_positive(o.spindle_speed, "--spindle-speed");
    if (o.feed_rate > INT_LIMIT) throw UsageError("--feed-rate is too large");
    if (o.plunge_rate > INT_LIMIT) throw UsageError("--plunge-rate is too large");
    if (o.spindle_speed > INT_LIMIT || o.spindle_speed < -INT_LIMIT) throw UsageError("--spindle-speed is too large");
    if (o.precision < 0) throw UsageError("--precision must not be negative");
    // Far beyond any machine's resolution; larger values only make every coordinate huge.
    if (o.precision > MAX_PRECISION) throw UsageError("--precision is too large");
    // Every file a run may write or remove, checked before any of them is touched.
    const std::string& out = o.output_file;
    // The names come from the same helpers defined below: for out/part.nc they are
    // out/part_rough.nc, out/part_finish.nc and out/part_coverage.png. Another file written beside
    // the output has to be added here to be checked too.
    check_output_targets({"OUTPUT_FILE", out, {out, rough_file_path(out), finish_file_path(out)},
                          {coverage_image_path(out)}},
                         {o.input_file});
}

// ---- output names ------------------------------------------------------------------

std::string path_file_name(const std::string& path) {
    // Only a forward slash separates folders; a path ending in one gives an empty name.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

/// Splits a file name into stem and suffix.
std::pair<std::string, std::string> stem_and_suffix(const std::string& name) {
    const auto dot = name.find_last_of('.');
    // A dot at the start or the end of a name does not begin a suffix, so ".nc" and "part." stay
    // whole, while "a.b.nc" splits into "a.b" and ".nc".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

// Puts the tag between stem and suffix. A new_suffix replaces the old one and must bring its own
// dot; without it the suffix of the output file is kept.
std::string sibling_output_path(const std::string& output_file, const std::string& tag,
                                const std::optional<std::string>& new_suffix) {
    const auto slash = output_file.find_last_of('/');
    // The folder keeps its trailing slash, so the pieces join without adding one, and a bare file
    // name yields a bare sibling name.
    const std::string folder = slash == std::string::npos ? "" : output_file.substr(0, slash + 1);
    // Splitting the file name rather than the whole path keeps a dot in a folder from being taken
    // for a suffix: "v1.2/part" with "_rough" becomes "v1.2/part_rough".
    const auto [stem, suffix] = stem_and_suffix(path_file_name(output_file));
    return folder + stem + tag + (new_suffix ? *new_suffix : suffix);
}

std::string rough_file_path(const std::string& output_file) { return sibling_output_path(output_file, "_rough"); }

std::string finish_file_path(const std::string& output_file) { return sibling_output_path(output_file, "_finish"); }

// The image is a PNG whatever the output's suffix, even when it has none: "job" gives
// "job_coverage.png".
std::string coverage_image_path(const std::string& output_file) {
    return sibling_output_path(output_file, "_coverage", std::string(".png"));
}

}  // namespace ormavex
