#pragma once
// Two-level raster engraving of an image: every pixel is burnt at one power or
// passed over at S0, row by row from the bottom of the picture in a serpentine.
#include <string>
#include <vector>

namespace ormavex {

/// Grey value at or below which a pixel is burnt.
inline constexpr int RASTER_THRESHOLD = 180;

/// The laser lines that engrave the image file `image_path` stretched over the
/// rectangle (`x_start`, `y_start`, `width_mm`, `height_mm`): four heading
/// comments, then per pixel row a rapid to the row's start and one cutting move
/// per run of equal levels (S `max_s` truncated for dark pixels, S0 for light
/// ones). An image that cannot be opened prints "Failed to open image ..." and
/// gives the single line "; Failed to load image: ...". The first cutting move
/// carries `feed_rate` (truncated to a whole number) as its F word.
std::vector<std::string> generate_raster_gcode(const std::string& image_path, double x_start, double y_start,
                                               double width_mm, double height_mm, double max_s, double feed_rate);

}  // namespace ormavex
