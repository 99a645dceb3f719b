// Pocket-clearing layer files of the relief command: the board material above the
// model's top, one full-rectangle pocket layer per pass, in the slicer's naming.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "commands/relief/relief_cmd.h"
#include "platform/interrupt.h"
#include "platform/text_file.h"
#include "utils/json_writer.h"
#include "platform/mesh/mesh.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// A depth as a JSON number: whole values as integer literals (-1), others in
/// their shortest round-trip form (-2.5).
std::string depth_json_number(double depth) {
    if (std::isfinite(depth) && depth == std::trunc(depth) && std::fabs(depth) < 9.2e18)
        return std::to_string(static_cast<long long>(depth));
    return float_repr(depth);
}

/// `value` in decimal with at least `width` digits (leading zeros).
std::string zero_padded(long long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    return buf;
}

}  // namespace

std::string generate_pocket_svg_content(double stl_size_x, double stl_size_y, double start_depth,
                                        double target_depth, long long file_index) {
    const std::string x = format_fixed(stl_size_x, 1);
    const std::string y = format_fixed(stl_size_y, 1);
    const std::string desc = "{\"targetDepth\": " + depth_json_number(target_depth) +
                             ", \"startDepth\": " + depth_json_number(start_depth) +
                             ", \"zIndex\": " + json_quote(zero_padded(file_index, 2)) +
                             ", \"cutType\": \"Mill Pocket\"}";
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    text += "<svg baseProfile=\"full\" height=\"" + y + "mm\" version=\"1.1\" viewBox=\"0 0 " + x + " " + y +
            "\" width=\"" + x +
            "mm\" xmlns=\"http://www.w3.org/2000/svg\" xmlns:ev=\"http://www.w3.org/2001/xml-events\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
    text += "<defs />\n";
    text += "<path d=\"M 0.0," + y + " L 0.0,0.0 L " + x + ",0.0 L " + x + "," + y + " L 0.0," + y +
            " Z\" fill=\"lightgray\" stroke=\"none\">\n";
    text += "<desc>" + desc + "</desc>\n";
    text += "</path>\n";
    text += "</svg>";
    return text;
}

void generate_pocket_clearing_svgs(const std::string& slices_dir, double stl_size_x, double stl_size_y,
                                   double depth_difference, double depth_per_pass, long long pocket_layers) {
    for (long long k = 0; k < pocket_layers; ++k) {
        check_interrupt();
        const double calculated_depth = static_cast<double>(k + 1) * depth_per_pass;
        const double actual_depth = std::min(calculated_depth, depth_difference);
        const double target_depth = -actual_depth;
        const double start_depth = target_depth;
        const std::string depth_text = format_fixed(target_depth, 2);
        const std::string name = "slice_" + zero_padded(k, 4) + "_" + depth_text + "mm.svg";
        const std::string path = (std::filesystem::path(slices_dir) / name).string();
        write_text_file(path, generate_pocket_svg_content(stl_size_x, stl_size_y, start_depth, target_depth, k));
        std::cout << "  [" << (k + 1) << "/" << pocket_layers << "] " << name << " (Z=" << depth_text << "mm)"
                  << std::endl;
    }
}

std::array<double, 4> roughing_work_area(const MeshBounds& stl_bounds, double rough_tool, double finish_reach) {
    // The cutter passes between the model and the edge wherever it touches the
    // bounds with a tenth of its width to spare, so the pocket's rings close
    // around the model there instead of stopping short of a gap they cannot
    // enter; and the finishing cutter, centred up to the bounds, meets only
    // cleared stock.
    const double grow = std::max(rough_tool * 1.1, finish_reach);
    return {stl_bounds.min.x - grow, stl_bounds.min.y - grow, stl_bounds.max.x + grow, stl_bounds.max.y + grow};
}

std::string append_to_gcode(const std::string& base_gcode, const std::string& new_code) {
    if (new_code.empty()) return base_gcode;
    const std::size_t i = base_gcode.rfind("\nM5");
    if (i == std::string::npos) return base_gcode + "\n" + new_code;
    return base_gcode.substr(0, i) + "\n" + new_code + "\n" + base_gcode.substr(i);
}

}  // namespace ormavex
