#pragma once
// What the depth-stepped fragments (edge contour, smart frame) share: the
// rectangle the cutter runs around the bounds and the count and depth of layers.

namespace ormavex::gcode_detail {

/// A rectangle by its lowest and highest corner, mm.
struct CentreRect {
    double min_x;
    double min_y;
    double max_x;
    double max_y;
};

/// The rectangle the cutter's centre runs around the bounds: one tool radius
/// outside every side, so the cutter's edge grazes the bounds and never cuts
/// into them.
inline CentreRect centre_rect_around(double min_x, double min_y, double max_x, double max_y, double tool_diameter) {
    const double radius = tool_diameter / 2.0;
    return {min_x - radius, min_y - radius, max_x + radius, max_y + radius};
}

/// ceil(total_depth / depth_per_pass), the quotient taken in double precision.
/// Raises ZeroDivisionError for a zero step and ValueError for a quotient that is
/// not finite or too large to cut, instead of converting it to an integer.
long long depth_layer_count(double total_depth, double depth_per_pass);

/// The depth of layer `layer` (from 1): min(layer * depth_per_pass, total_depth).
inline double layer_depth(long long layer, double depth_per_pass, double total_depth) {
    const double product = static_cast<double>(layer) * depth_per_pass;
    return total_depth < product ? total_depth : product;
}

}  // namespace ormavex::gcode_detail
