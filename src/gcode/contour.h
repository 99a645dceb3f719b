#pragma once
// 矩形边缘轮廓 G-code 生成器: the rectangular profile cut around a model that the
// relief job adds to its roughing program, in depth layers.
#include <string>

namespace ormavex {

/// 生成矩形边缘轮廓 G-code: a rectangle grown by the tool radius around the
/// bounds (the cutter stays outside them), cut counter-clockwise from its low corner, one block per
/// layer of `depth_per_pass` down to `total_depth`. A G-code fragment (no header,
/// no footer, no bounds line); the empty text when `total_depth` <= 0.
/// Raises ZeroDivisionError for a zero `depth_per_pass`, ValueError for a negative
/// or non-finite one and for a negative `coordinate_precision`.
std::string generate_rectangle_contour(double min_x, double min_y, double max_x, double max_y, double tool_diameter,
                                       double depth_per_pass, double total_depth, int feed_rate, int plunge_rate,
                                       double safe_z, int coordinate_precision = 3);

}  // namespace ormavex
