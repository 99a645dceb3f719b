#pragma once
// Layer count of the depth-stepped fragments (edge contour, smart frame).

namespace ormavex::gcode_detail {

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
