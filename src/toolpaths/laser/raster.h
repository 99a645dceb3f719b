#pragma once
// Two-level raster engraving of an image: every pixel is burnt at one power or
// passed over at S0, row by row from the bottom of the picture in a serpentine.
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "utils/errors.h"

namespace ormavex {

/// Grey value at or below which a pixel is burnt.
inline constexpr int RASTER_THRESHOLD = 180;

/// Most pixels (columns times rows) an engraved image may have: a 300 x 300 mm
/// picture at a 0.1 mm spot is 9 million. The header's size is checked before
/// any pixel is decoded, since a few kilobytes of PNG can announce billions.
inline constexpr std::uint64_t MAX_RASTER_PIXELS = 10'000'000;

/// An image refused for its size; unlike an image that cannot be opened, it
/// stops the job.
class RasterTooLarge : public ValueError {
public:
    using ValueError::ValueError;
};

/// Size in pixels of a picture, as its header states it.
struct RasterSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pixels() const { return static_cast<std::uint64_t>(width) * height; }
};

/// The size of the picture in the image file from its header alone; no value
/// when the file cannot be opened or its header read (engraving it then says
/// so).
std::optional<RasterSize> raster_image_size(const std::string& image_path);

/// The laser lines that engrave the image file `image_path` stretched over the
/// rectangle (`x_start`, `y_start`, `width_mm`, `height_mm`): four heading
/// comments, then per pixel row a rapid to the row's start and one cutting move
/// per run of equal levels (S `max_s` truncated for dark pixels, S0 for light
/// ones). An image that cannot be opened prints "Failed to open image ..." and
/// gives the single line "; Failed to load image: ...". The first cutting move
/// carries `feed_rate` (truncated to a whole number) as its F word. PNG and
/// JPEG files are read; RasterTooLarge when the image has more than
/// MAX_RASTER_PIXELS pixels.
std::vector<std::string> generate_raster_gcode(const std::string& image_path, double x_start, double y_start,
                                               double width_mm, double height_mm, double max_s, double feed_rate);

/// Where a picture lies on the work, in millimetres: its top-left corner and
/// the vectors along its top edge (left to right) and its left edge (top to
/// bottom), as a viewer places it.
struct PicturePlacement {
    double x0 = 0.0, y0 = 0.0;
    double ux = 0.0, uy = 0.0;
    double vx = 0.0, vy = 0.0;

    /// The placement of the picture whose corners, in the order top-left,
    /// top-right, bottom-right, bottom-left, are the first four points given.
    static PicturePlacement from_corners(double x0, double y0, double x1, double y1, double x3, double y3);
    /// True when the picture stands upright and unmirrored on the work (its top
    /// edge along +X, its left edge along -Y), so that it fills its box.
    bool upright() const;
    /// True when the placement spans an area (its edge vectors are independent).
    bool spans_area() const;
};

/// The laser lines that engrave the image file `image_path` as `placement`
/// puts it, whatever its rotation, skew or mirroring: a square grid of cells
/// as fine as the picture's smaller pixel side covers the placed picture's
/// box; each cell's centre is taken back through the placement into the
/// picture and burnt at S `max_s` where that pixel is dark, at S0 where it is
/// light. Rows run from the box's bottom in a serpentine; the cells of a row
/// outside the picture are passed over by the rapid to the row's first cell,
/// and a row without any is left out. The heading is that of
/// generate_raster_gcode with the grid's line after it. An image that cannot be
/// opened gives what generate_raster_gcode gives; RasterTooLarge when the
/// picture or the grid has more than MAX_RASTER_PIXELS cells.
std::vector<std::string> generate_placed_raster_gcode(const std::string& image_path, const PicturePlacement& placement,
                                                      double max_s, double feed_rate);

/// The width and height in pixels of the picture in `image_path`, read from
/// its header; none when it cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(const std::string& image_path);

}  // namespace ormavex
