// Decisions the relief command takes from its options alone: the parsed option
// record, the V-bit dimension rule, the sequential-finishing switch and the work
// area of the rectangle relief mode.
#include <cmath>
#include <cstdint>
#include <limits>
#include <iostream>
#include <string>
#include <vector>

#include "commands/relief/relief_cmd_options.h"
#include "platform/mesh/mesh.h"
#include "utils/unicode_text.h"
#include "tools/angle.h"
#include "toolpaths/relief/relief.h"
#include "utils/number_text.h"

namespace ormavex {

// Copies the parsed values without judging them; ranges and combinations are checked where they
// are used. Fields read through the optional getters keep "not given" apart from a number, and
// later code depends on that difference.
ReliefOptions relief_options_from(const cli::Params& p) {
    ReliefOptions o;
    o.stl_file = p.get_text("stl_file");
    o.output_dir = p.get_text("output_dir");
    o.layer_height = p.get_float("layer_height");
    o.rough_tool = p.get_float("rough_tool");
    o.depth_per_pass = p.get_float("depth_per_pass");
    o.rough_stepover = p.get_float("rough_stepover");
    o.finish_tool = p.get_float("finish_tool");
    o.finish_stepover = p.get_float("finish_stepover");
    o.finish_strategy = p.get_text("finish_strategy");
    o.finish_tool_type = p.get_text("finish_tool_type");
    o.v_bit_angle = p.get_float("v_bit_angle");
    // Left unset, the tip is derived from the nominal diameter; a given 0 is rejected by
    // _resolve_v_bit_dimensions.
    o.v_bit_tip_diameter = p.get_optional_float("v_bit_tip_diameter");
    o.finish_resolution = p.get_optional_float("finish_resolution");
    o.finish_angle = p.get_float("finish_angle");
    o.feed_rate = p.get_machine_int("feed_rate", "--feed-rate");
    o.plunge_rate = p.get_machine_int("plunge_rate", "--plunge-rate");
    o.spindle_speed = p.get_machine_int("spindle_speed", "--spindle-speed");
    o.safe_z = p.get_float("safe_z");
    o.board_height = p.get_float("board_height");
    o.offset_x = p.get_float("offset_x");
    o.offset_y = p.get_float("offset_y");
    o.offset_z = p.get_float("offset_z");
    o.cut_style = p.get_optional_text("cut_style");
    // Width and height stay optional so that compute_rectangle_relief_area can name the ones that
    // are missing.
    o.material_width = p.get_optional_float("material_width");
    o.material_height = p.get_optional_float("material_height");
    o.padding_back = p.get_float("padding_back");
    o.padding_front = p.get_float("padding_front");
    o.padding_left = p.get_float("padding_left");
    o.padding_right = p.get_float("padding_right");
    o.frame_type = p.get_text("frame_type");
    o.enable_roughing = p.get_bool("enable_roughing");
    o.enable_finishing = p.get_bool("enable_finishing");
    o.parallel_finishing = p.get_bool("parallel_finishing");
    o.enable_edge_contour = p.get_bool("enable_edge_contour");
    o.precision = p.get_machine_int("precision", "--precision");
    o.include_comments = p.get_optional_bool("include_comments");
    return o;
}

// Accepts four spellings in any letter case with surrounding whitespace, so " Yes " counts.
// Everything else, such as "2" or "y", means no.
bool sequential_finishing_requested(const std::string& env_value) {
    std::string value = strip_whitespace(env_value);
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return value == "1" || value == "yes" || value == "true" || value == "on";
}

// Settles which diameter the nominal tool size stands for. An explicit tip wins, even when the
// nominal size is below 1.0; otherwise sizes below 1.0 are read as the tip and sizes from 1.0 up
// as the widest diameter. The source text records which case applied.
VBitDimensions _resolve_v_bit_dimensions(double finish_tool, std::optional<double> explicit_tip_diameter,
                                         double model_z_range, double v_bit_angle) {
    const double nominal = finish_tool;
    VBitDimensions dims;
    if (explicit_tip_diameter) {
        dims.tip_diameter = *explicit_tip_diameter;
        if (dims.tip_diameter <= 0) throw ClickException("V-bit tip diameter must be greater than zero");
        dims.max_diameter = nominal;
        dims.source = "explicit tip + nominal diameter";
    } else if (nominal < 1.0) {
        dims.tip_diameter = nominal;
        // The cone widens by twice the depth times the tangent of half the angle. A 0.5 mm tip at
        // 60 degrees over a 10 mm deep model gives 0.5 + 20 * 0.577, about 12.05 mm.
        dims.max_diameter = nominal + 2.0 * model_z_range * std::tan(radians(v_bit_angle / 2.0));
        dims.source = "legacy tip-diameter compatibility";
    } else {
        // A nominal size of exactly 1.0 lands here and gets the fixed 0.1 mm tip.
        dims.tip_diameter = 0.1;
        dims.max_diameter = nominal;
        dims.source = "nominal tool diameter";
    }
    // This catches an explicit tip wider than the tool, such as 4 on a nominal 3; equal values
    // pass. For angles between 0 and 180 degrees the two derived cases meet the condition by
    // construction.
    if (dims.max_diameter < dims.tip_diameter)
        throw ClickException("V-bit nominal diameter must be greater than or equal to its tip diameter");
    return dims;
}

// Checks the options in a fixed order and throws at the first failure, then returns the padded
// box, the larger finishing envelope and the stock roughing must leave. The areas are in model
// coordinates; the XY offsets serve only the comparison with the material.
RectangleReliefArea compute_rectangle_relief_area(const ReliefOptions& o, const MeshBounds& stl_bounds) {
    std::vector<std::string> missing;
    if (!o.material_width) missing.push_back("--material-width");
    if (!o.material_height) missing.push_back("--material-height");
    // Has to come before the sizes are dereferenced below. With both absent the message reads
    // "--material-width, --material-height".
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
        throw ClickException("Rectangle Relief requires " + names);
    }
    if (o.padding_back < 0 || o.padding_front < 0 || o.padding_left < 0 || o.padding_right < 0)
        throw ClickException("Rectangle Relief padding values must be non-negative");
    const double material_width = *o.material_width;
    const double material_height = *o.material_height;
    if (material_width <= 0 || material_height <= 0)
        throw ClickException("Material dimensions must be greater than zero");
    if (o.frame_type != "frameless") throw ClickException("Rectangle Relief cannot be combined with --frame-type");

    // Front padding extends towards low Y and back padding towards high Y.
    const double min_x = stl_bounds.min.x - o.padding_left;
    const double min_y = stl_bounds.min.y - o.padding_front;
    const double max_x = stl_bounds.max.x + o.padding_right;
    const double max_y = stl_bounds.max.y + o.padding_back;
    // The same box in machine coordinates, where the material spans from 0 to its width and
    // height.
    const double machine_min_x = o.offset_x + min_x;
    const double machine_min_y = o.offset_y + min_y;
    const double machine_max_x = o.offset_x + max_x;
    const double machine_max_y = o.offset_y + max_y;
    // Lets a box that fills the material exactly pass when rounding in the sums puts it a hair
    // outside.
    constexpr double EPS = 1e-09;
    if (machine_min_x < -EPS || machine_min_y < -EPS || machine_max_x > material_width + EPS ||
        machine_max_y > material_height + EPS)
        throw ClickException(
            "Rectangle Relief bounds including padding must remain inside the material XY bounds (machine X=[" +
            format_fixed(machine_min_x, 3) + ", " + format_fixed(machine_max_x, 3) + "], Y=[" +
            format_fixed(machine_min_y, 3) + ", " + format_fixed(machine_max_y, 3) + "])");

    const double stl_size_z = stl_bounds.max.z - stl_bounds.min.z;
    const bool v_bit = o.finish_tool_type == "v_bit";
    double finish_radius = o.finish_tool / 2.0;
    // One ball nose row spacing: 3 mm at a stepover of 0.1 gives a 0.3 mm band.
    double finish_bottom_band = o.finish_tool * o.finish_stepover;
    if (v_bit) {
        // Must follow the same rule as generate_finishing_gcode, which resolves the dimensions
        // again from the mesh. If the two differed, the envelope made here would no longer fit the
        // projection margin used there.
        const auto dims = _resolve_v_bit_dimensions(o.finish_tool, o.v_bit_tip_diameter, stl_size_z, o.v_bit_angle);
        finish_radius = dims.max_diameter / 2.0;
        finish_bottom_band = 0.0;
    }
    const double projection_grid_guard =
        relief_projection_sampling_allowance(v_bit, o.finish_tool, o.finish_resolution) / std::sqrt(2.0);
    // For a 3 mm ball nose at a stepover of 0.1 and a guard of 0.14, the margin is 1.5 + 0.3 +
    // 0.14 = 1.94 mm.
    const double margin = finish_radius + finish_bottom_band + projection_grid_guard;

    RectangleReliefArea area;
    area.work_area_bounds = {min_x, min_y, max_x, max_y};
    // Roughing stays one finishing cutter radius away, using the widest radius for a V-bit; with
    // finishing off nothing is left, as no later pass would remove it.
    area.roughing_stock_to_leave = o.enable_finishing ? finish_radius : 0.0;
    // Grown on all four sides, so it may reach past the material: with a margin of 1.94, a box
    // from 0 to 100 becomes -1.94 to 101.94. The bounds check above covers the padded box only.
    area.finishing_work_area_bounds = {min_x - margin, min_y - margin, max_x + margin, max_y + margin};

    // Ordered min x, min y, max x, max y, so the X range is entries 0 and 2 and the Y range
    // entries 1 and 3.
    const auto& env = area.finishing_work_area_bounds;
    std::cout << "  Rectangle Relief: X=[" << format_fixed(min_x, 2) << ", " << format_fixed(max_x, 2) << "], Y=["
              << format_fixed(min_y, 2) << ", " << format_fixed(max_y, 2)
              << "], STL Depth=" << format_fixed(stl_size_z, 2) << "mm\n"
              << "  Rectangle Relief finishing envelope: X=[" << format_fixed(env[0], 2) << ", "
              << format_fixed(env[2], 2) << "], Y=[" << format_fixed(env[1], 2) << ", " << format_fixed(env[3], 2)
              << "]\n"
              << "  Rectangle Relief finishing domain: STL projection + tool radius + "
              << format_fixed(finish_bottom_band, 3) << "mm bottom band\n"
              << "  Rectangle Relief roughing stock to leave: " << format_fixed(area.roughing_stock_to_leave, 3)
              << "mm" << std::endl;
    return area;
}

}  // namespace ormavex
