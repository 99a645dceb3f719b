#pragma once
// The smart frame cut-out: a rectangle one tool radius outside the work, cut in
// depth layers through the board, with holding tabs left standing on every edge
// in the layers below the tab top.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ormavex {

/// One tab along an edge: (range_start, range_end) of the edge's running
/// coordinate, range_start <= range_end.
using TabRange = std::pair<double, double>;

/// Tabs per pair of edges: "horizontal" for bottom and top, "vertical" for right and left.
struct TabCounts {
    int horizontal = 0;
    int vertical = 0;
    bool operator==(const TabCounts&) const = default;
};

/// The tab plan: the tabs of each edge in increasing order; bottom equals top and
/// right equals left.
struct TabSegments {
    std::vector<TabRange> bottom;
    std::vector<TabRange> right;
    std::vector<TabRange> top;
    std::vector<TabRange> left;
    bool operator==(const TabSegments&) const = default;
    std::size_t total() const { return bottom.size() + right.size() + top.size() + left.size(); }
};

/// The frame cut-out's G-code fragment: opening comments (title, tool, bounds and,
/// with tabs, the tab line), one block per depth layer and the closing comment;
/// lines joined by "\n", none after the last. The empty text when `total_depth` or
/// `depth_per_pass` is 0 or below. Raises ValueError for a negative
/// `coordinate_precision` or a layer count that is not a finite number.
std::string generate_smart_frame(double min_x, double min_y, double max_x, double max_y, double tool_diameter,
                                 double depth_per_pass, double total_depth, int feed_rate, int plunge_rate,
                                 double safe_z, double material_thickness, bool with_tabs = true,
                                 int coordinate_precision = 3);

/// (tab_width, tab_height) for a frame rectangle of `width` by `height`.
std::pair<double, double> _calculate_tab_parameters(double width, double height, double material_thickness,
                                                    double tool_diameter);

/// Tabs per pair of edges by the perimeter; the longer pair gets the extra tab.
TabCounts _calculate_tab_counts(double width, double height);

/// The tab plan of the frame rectangle.
TabSegments _build_tab_segments(double outline_min_x, double outline_min_y, double outline_max_x,
                                double outline_max_y, double tool_diameter, double tab_width);

/// The tabs of one edge, centres spread evenly over the stretch between the two
/// corner clearances; fewer tabs when they would stand closer than tab_width + 0.5.
std::vector<TabRange> _distribute_edge_tabs(double start, double end, int count, double tab_width,
                                            double corner_clearance);

/// Appends one edge's moves from `start` to `end` at `fixed` on the other axis,
/// breaking it at both ends of every tab and rising to `tab_top_z` over each tab
/// when the tabs are active. `axis` "x" runs along X, otherwise along Y; the
/// four edges of the frame differ only in these arguments.
void _append_frame_edge(std::vector<std::string>& lines, double start, double end, double fixed, double current_z,
                        int feed_rate, int plunge_rate, double tab_top_z, const std::vector<TabRange>& tabs,
                        bool positive_direction, std::string_view axis, bool tabs_active, int precision);

/// Appends one edge move "G1 F<feed> X.. Y..", the feed written every time.
void _emit_edge_move(std::vector<std::string>& lines, std::string_view axis, double target, double fixed,
                     int feed_rate, int precision);

}  // namespace ormavex
