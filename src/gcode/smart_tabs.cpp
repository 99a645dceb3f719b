/*
 * Turns a rectangle and cutting depths into G-code text that cuts round the outside and leaves
 * tabs. The outline is first widened for the tool, tab size and count follow from the widened
 * outline, and one tab plan then serves every layer. Each layer starts at the lower left corner,
 * plunges, walks the four edges counterclockwise and lifts to the safe height. Tab ranges are
 * stored in rising order, and the edge writer turns them to its direction of travel. The lines
 * gather in one vector that the helpers append to.
 */
#include "gcode/smart_tabs.h"

#include "gcode/coordinate_text.h"
#include "gcode/depth_layers.h"
#include "utils/number_text.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ormavex {

using gcode_detail::fixed_text;

namespace {

// Lifts over the tabs happen on layers at or below the tab top, within this margin.
constexpr double TAB_ACTIVE_TOLERANCE = 1e-06;
// A last tab ending this close to the edge's end leaves out the final move.
constexpr double EDGE_END_TOLERANCE = 1e-09;

std::string join_lines(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + 1;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

}  // namespace

std::pair<double, double> _calculate_tab_parameters(double width, double height, double material_thickness,
                                                    double tool_diameter) {
    const double short_side = std::min(width, height);
    // The caps of 25 and 35 % of the short side win over the lower limits. With a 6 mm tool, a
    // short side of 100 gives min(25, 35, 24) = 24, while a short side of 40 gives min(25, 14, 24)
    // = 14.
    const double tab_width =
        std::min(std::min(25.0, 0.35 * short_side), std::max({4.0 * tool_diameter, 0.1 * short_side, 8.0}));
    // A 10 mm board and a 3 mm tool give max(1.2, 1.5, 1.2) = 1.5; a tool of 6 mm or more reaches
    // the cap of 3 on any board.
    const double tab_height = std::min(3.0, std::max({0.12 * material_thickness, 0.5 * tool_diameter, 1.2}));
    return {tab_width, tab_height};
}

TabCounts _calculate_tab_counts(double width, double height) {
    const double perimeter = 2.0 * (width + height);
    const bool horizontal_long = width >= height;
    // Counts are per edge, so 200 by 100, with a perimeter of 600, gets {2, 1} and six tabs if all
    // fit. A perimeter of exactly 300 already belongs to the next band, and a square is treated as
    // wider than high.
    if (perimeter < 300.0) return {1, 1};
    if (perimeter < 700.0) return horizontal_long ? TabCounts{2, 1} : TabCounts{1, 2};
    if (perimeter < 1100.0) return {2, 2};
    return horizontal_long ? TabCounts{3, 2} : TabCounts{2, 3};
}

TabSegments _build_tab_segments(double outline_min_x, double outline_min_y, double outline_max_x,
                                double outline_max_y, double tool_diameter, double tab_width) {
    const double width = outline_max_x - outline_min_x;
    const double height = outline_max_y - outline_min_y;
    const TabCounts tab_counts = _calculate_tab_counts(width, height);
    // The clearance holds tab centres, not tab ends, off the corners; being at least one tab
    // width, it still leaves more than half a tab width between a tab's end and the corner.
    const double corner_clearance = std::max(tab_width, 2.0 * tool_diameter);
    TabSegments segments;
    segments.bottom =
        _distribute_edge_tabs(outline_min_x, outline_max_x, tab_counts.horizontal, tab_width, corner_clearance);
    segments.right =
        _distribute_edge_tabs(outline_min_y, outline_max_y, tab_counts.vertical, tab_width, corner_clearance);
    // Ranges run low to high whatever the direction of travel, so opposite edges can share one
    // plan.
    segments.top = segments.bottom;
    segments.left = segments.right;
    return segments;
}

std::vector<TabRange> _distribute_edge_tabs(double start, double end, int count, double tab_width,
                                            double corner_clearance) {
    std::vector<TabRange> tabs;
    if (count <= 0) return tabs;
    const double edge_length = std::fabs(end - start);
    const double usable_length = edge_length - 2.0 * corner_clearance;
    // An edge no longer than its two clearances gets no tabs and is cut to full depth along its
    // whole length.
    if (usable_length <= 0) return tabs;
    const double min_center_spacing = tab_width + 0.5;
    // Fewer tabs widen the spacing: a usable length of 60 with tabs 18 wide gives 15 for three
    // tabs, under the 18.5 needed, and 20 for two. A single tab is kept however tight the space.
    while (count > 0) {
        const double spacing = usable_length / (count + 1);
        if (spacing >= min_center_spacing || count == 1) break;
        --count;
    }
    const double direction = end >= start ? 1.0 : -1.0;
    const double step = usable_length / (count + 1);
    const double tab_half_width = tab_width / 2.0;
    for (int index = 0; index < count; ++index) {
        // For an edge from 0 to 100 with clearance 20, width 10 and two tabs, the usable length is
        // 60 and the step 20, so the centres are 40 and 60 and the ranges 35 to 45 and 55 to 65.
        const double center = start + direction * (corner_clearance + step * (index + 1));
        const double range_start = center - direction * tab_half_width;
        const double range_end = center + direction * tab_half_width;
        tabs.emplace_back(std::min(range_start, range_end), std::max(range_start, range_end));
    }
    return tabs;
}

void _emit_edge_move(std::vector<std::string>& lines, std::string_view axis, double target, double fixed,
                     int feed_rate, int precision) {
    const bool along_x = axis == "x";
    lines.push_back("G1 F" + std::to_string(feed_rate) + " X" + fixed_text(along_x ? target : fixed, precision) +
                    " Y" + fixed_text(along_x ? fixed : target, precision));
}

void _append_frame_edge(std::vector<std::string>& lines, double start, double end, double fixed, double current_z,
                        int feed_rate, int plunge_rate, double tab_top_z, const std::vector<TabRange>& tabs,
                        bool positive_direction, std::string_view axis, bool tabs_active, int precision) {
    // The tabs are put in order of travel, because the plan rises while the top and left edges run
    // backwards; out of order, the tool would double back along the edge.
    std::vector<TabRange> ordered = tabs;
    if (positive_direction)
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const TabRange& a, const TabRange& b) { return a.first < b.first; });
    else
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const TabRange& a, const TabRange& b) { return a.first > b.first; });
    const std::string rise = "G1 F" + std::to_string(plunge_rate) + " Z" + fixed_text(tab_top_z, precision);
    const std::string fall = "G1 F" + std::to_string(plunge_rate) + " Z" + fixed_text(current_z, precision);
    double cursor = start;
    for (const auto& [range_start, range_end] : ordered) {
        // Travelling backwards, a tab is entered at its high end: for the range 35 to 45 the moves
        // go to 45, then to 35.
        const double move_to = positive_direction ? range_start : range_end;
        _emit_edge_move(lines, axis, move_to, fixed, feed_rate, precision);
        const double through_to = positive_direction ? range_end : range_start;
        // A layer that lies at the tab top, as written, passes over the tab without a lift.
        if (tabs_active && fixed_text(tab_top_z, precision) != fixed_text(current_z, precision)) {
            lines.push_back(rise);
            _emit_edge_move(lines, axis, through_to, fixed, feed_rate, precision);
            lines.push_back(fall);
        } else {
            _emit_edge_move(lines, axis, through_to, fixed, feed_rate, precision);
        }
        cursor = through_to;
    }
    // Without tabs the cursor still stands at the start, so this is the edge's only move.
    if (std::fabs(cursor - end) > EDGE_END_TOLERANCE) _emit_edge_move(lines, axis, end, fixed, feed_rate, precision);
}

std::string generate_smart_frame(double min_x, double min_y, double max_x, double max_y, double tool_diameter,
                                 double depth_per_pass, double total_depth, int feed_rate, int plunge_rate,
                                 double safe_z, double material_thickness, bool with_tabs,
                                 int coordinate_precision) {
    if (total_depth <= 0 || depth_per_pass <= 0) return "";
    const int p = coordinate_precision;
    const auto [outline_min_x, outline_min_y, outline_max_x, outline_max_y] =
        gcode_detail::centre_rect_around(min_x, min_y, max_x, max_y, tool_diameter);
    const double width = outline_max_x - outline_min_x;
    const double height = outline_max_y - outline_min_y;

    double tab_width = 0.0;
    double tab_height = 0.0;
    TabSegments tab_segments;
    double tab_top_z = -std::fabs(total_depth);
    if (with_tabs) {
        std::tie(tab_width, tab_height) = _calculate_tab_parameters(width, height, material_thickness, tool_diameter);
        // Depth 18 and tab height 3 put the top at -15. The limit of 0 applies when the cut is
        // shallower than the tab is high, as with depth 1 and height 1.2.
        tab_top_z = std::min(0.0, -std::fabs(total_depth) + tab_height);
        tab_segments = _build_tab_segments(outline_min_x, outline_min_y, outline_max_x, outline_max_y, tool_diameter,
                                           tab_width);
    }
    const long long layers = gcode_detail::depth_layer_count(total_depth, depth_per_pass);
    gcode_detail::check_decimals(p);

    std::vector<std::string> lines;
    lines.push_back(std::string("; === Smart Frame Cutout ") + (with_tabs ? "with Tabs" : "") + " ===");
    lines.push_back("; Tool: " + format_fixed(tool_diameter, 2) + "mm");
    lines.push_back("; Bounds: X[" + fixed_text(outline_min_x, p) + ", " + fixed_text(outline_max_x, p) + "], Y[" +
                    fixed_text(outline_min_y, p) + ", " + fixed_text(outline_max_y, p) + "]");
    if (with_tabs)
        lines.push_back("; Tabs: Count=" + std::to_string(tab_segments.total()) + ", Width=" +
                        format_fixed(tab_width, 2) + "mm, RemainThickness=" + format_fixed(tab_height, 2) +
                        "mm, TabTopZ=" + fixed_text(tab_top_z, p));

    for (long long layer = 1; layer <= layers; ++layer) {
        const double current_depth = gcode_detail::layer_depth(layer, depth_per_pass, total_depth);
        const double current_z = -current_depth;
        // With the top at -15, a layer at -12 runs flat through the tab ranges and one at -18
        // lifts over them. The margin lets a layer at the top count as active despite rounding.
        const bool tabs_active = with_tabs && current_z <= tab_top_z + TAB_ACTIVE_TOLERANCE;
        lines.push_back("; Layer " + std::to_string(layer) + "/" + std::to_string(layers) +
                        ", Z=" + fixed_text(current_z, p) + ", TabsActive=" + bool_repr(tabs_active));
        // This rapid move names no Z, so the tool must already be raised when the fragment begins;
        // later layers start from the safe height that ended the layer before.
        lines.push_back("G0 X" + fixed_text(outline_min_x, p) + " Y" + fixed_text(outline_min_y, p));
        lines.push_back("G1 F" + std::to_string(plunge_rate) + " Z" + fixed_text(current_z, p));
        // Each edge ends where the next one begins, so the four calls must keep this order to
        // close the loop at the start corner.
        _append_frame_edge(lines, outline_min_x, outline_max_x, outline_min_y, current_z, feed_rate, plunge_rate,
                                tab_top_z, tab_segments.bottom, true, "x", tabs_active, p);
        _append_frame_edge(lines, outline_min_y, outline_max_y, outline_max_x, current_z, feed_rate, plunge_rate,
                              tab_top_z, tab_segments.right, true, "y", tabs_active, p);
        _append_frame_edge(lines, outline_max_x, outline_min_x, outline_max_y, current_z, feed_rate, plunge_rate,
                                tab_top_z, tab_segments.top, false, "x", tabs_active, p);
        _append_frame_edge(lines, outline_max_y, outline_min_y, outline_min_x, current_z, feed_rate, plunge_rate,
                              tab_top_z, tab_segments.left, false, "y", tabs_active, p);
        lines.push_back("G0 Z" + fixed_text(safe_z, p));
        lines.emplace_back();
    }
    lines.push_back("; === Smart Frame End ===");
    return join_lines(lines);
}

}  // namespace ormavex
