#include "toolpaths/laser/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>

#include "file_io/svg_reader_v5.h"
#include "platform/raster/image_codec.h"
#include "platform/interrupt.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// The dark pixels of a picture, one bit each, row-major with the top row first.
struct DarkMask {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint64_t> bits;

    bool dark(std::uint32_t column, std::uint32_t row) const {
        const std::uint64_t k = static_cast<std::uint64_t>(row) * width + column;
        return (bits[k >> 6] >> (k & 63)) & 1u;
    }
};

/// Opens the image file, checks its size against the budget from the header
/// alone, then decodes it row by row into its dark pixels: only a regular file
/// of bounded size is read, one decoded row is held at a time (more for the
/// kinds of picture image_codec.h names), and anything that does not decode is
/// an error.
DarkMask read_dark_mask(const std::string& image_path) {
    GreyImageReader picture(read_image_reference(image_path), image_path);
    DarkMask mask;
    mask.width = picture.width();
    mask.height = picture.height();
    const std::uint64_t pixels = static_cast<std::uint64_t>(mask.width) * mask.height;
    if (pixels > MAX_RASTER_PIXELS)
        throw RasterTooLarge("image '" + image_path + "' is " + std::to_string(mask.width) + "x" +
                             std::to_string(mask.height) + " pixels, more than the " +
                             std::to_string(MAX_RASTER_PIXELS) + " pixels a raster engraving may have");
    mask.bits.assign(static_cast<std::size_t>((pixels + 63) / 64), 0);
    std::uint64_t k = 0;
    for (std::uint32_t row = 0; row < mask.height; ++row) {
        check_interrupt();
        const std::uint8_t* grey = picture.next_row();
        for (std::uint32_t column = 0; column < mask.width; ++column, ++k) {
            if (grey[column] <= RASTER_THRESHOLD) mask.bits[k >> 6] |= std::uint64_t{1} << (k & 63);
        }
    }
    return mask;
}

}  // namespace

std::optional<RasterSize> raster_image_size(const std::string& image_path) {
    try {
        GreyImageReader picture(read_image_reference(image_path), image_path);
        return RasterSize{picture.width(), picture.height()};
    } catch (const Error&) {
        return std::nullopt;
    }
}

namespace {

std::string xy_text(double x, double y) { return "X" + format_fixed(x, 3) + " Y" + format_fixed(y, 3); }

/// The dark mask of an image, or the failure lines when it cannot be opened.
std::optional<DarkMask> open_dark_mask(const std::string& image_path, std::vector<std::string>& failure) {
    try {
        return read_dark_mask(image_path);
    } catch (const RasterTooLarge&) {
        throw;
    } catch (const Error& e) {
        std::cout << "Failed to open image " << image_path << ": " << e.what() << std::endl;
        failure = {std::string("; Failed to load image: ") + e.what()};
        return std::nullopt;
    }
}

/// The S value of dark pixels and the feed word of the first cutting move.
std::pair<std::int64_t, std::string> raster_power_and_feed(double max_s, double feed_rate) {
    if (!std::isfinite(max_s) || std::fabs(max_s) >= 9.2e18)
        throw ValueError("raster power " + float_repr(max_s) + " is not a whole number");
    if (!std::isfinite(feed_rate) || std::fabs(feed_rate) >= 9.2e18)
        throw ValueError("raster feed " + float_repr(feed_rate) + " is not a whole number");
    // The rows are often a program's first cutting moves, and a controller
    // refuses a cutting move before any feed is set: the raster's first
    // cutting move carries the feed, which the following moves keep.
    return {static_cast<std::int64_t>(std::trunc(max_s)),
            " F" + std::to_string(static_cast<std::int64_t>(std::trunc(feed_rate)))};
}

/// The four heading comments of a raster.
void push_heading(std::vector<std::string>& lines, double x_start, double y_start, double width_mm, double height_mm,
                  int width, int height, double pixel_step_x, double pixel_step_y) {
    lines.push_back("; Raster Image: " + format_fixed(width_mm, 2) + "x" + format_fixed(height_mm, 2) + "mm at (" +
                    format_fixed(x_start, 2) + "," + format_fixed(y_start, 2) + ")");
    lines.push_back("; Resolution: " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
    lines.push_back("; Pixel Size: " + format_fixed(pixel_step_x, 4) + "x" + format_fixed(pixel_step_y, 4) + " mm");
    lines.push_back("; Threshold: " + std::to_string(RASTER_THRESHOLD));
}

}  // namespace

PicturePlacement PicturePlacement::from_corners(double x0, double y0, double x1, double y1, double x3, double y3) {
    return {x0, y0, x1 - x0, y1 - y0, x3 - x0, y3 - y0};
}

bool PicturePlacement::upright() const {
    // Within rounding of the transforms that placed it.
    const double tolerance = 1e-9 * (std::hypot(ux, uy) + std::hypot(vx, vy));
    return ux > 0.0 && vy < 0.0 && std::fabs(uy) <= tolerance && std::fabs(vx) <= tolerance;
}

bool PicturePlacement::spans_area() const {
    const double det = ux * vy - uy * vx;
    return std::isfinite(det) && std::fabs(det) > 1e-12 * (ux * ux + uy * uy + vx * vx + vy * vy);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(const std::string& image_path) {
    try {
        GreyImageReader picture(read_image_reference(image_path), image_path);
        return std::make_pair(picture.width(), picture.height());
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::vector<std::string> generate_placed_raster_gcode(const std::string& image_path, const PicturePlacement& placement,
                                                      double max_s, double feed_rate) {
    std::vector<std::string> lines;
    const std::optional<DarkMask> opened = open_dark_mask(image_path, lines);
    if (!opened) return lines;
    const DarkMask& mask = *opened;
    const auto power_and_feed = raster_power_and_feed(max_s, feed_rate);
    const std::int64_t dark_s = power_and_feed.first;
    std::string feed_word = power_and_feed.second;
    if (mask.width == 0 || mask.height == 0) throw ValueError("image '" + image_path + "' has no pixels");
    if (!placement.spans_area()) throw ValueError("image '" + image_path + "' is placed with no area");

    const PicturePlacement& p = placement;
    const double w = mask.width, h = mask.height;
    const double pixel_x = std::hypot(p.ux, p.uy) / w;
    const double pixel_y = std::hypot(p.vx, p.vy) / h;
    // Cells as fine as the picture's smaller pixel side: a quarter turn of a
    // picture with square pixels lays the cells on its pixels.
    const double step = std::min(pixel_x, pixel_y);
    const double xs[4] = {p.x0, p.x0 + p.ux, p.x0 + p.ux + p.vx, p.x0 + p.vx};
    const double ys[4] = {p.y0, p.y0 + p.uy, p.y0 + p.uy + p.vy, p.y0 + p.vy};
    const double min_x = *std::min_element(xs, xs + 4), max_x = *std::max_element(xs, xs + 4);
    const double min_y = *std::min_element(ys, ys + 4), max_y = *std::max_element(ys, ys + 4);
    // The picture's edges lie within rounding of a whole number of cells.
    const auto cells = [&](double extent) { return std::max(1.0, std::ceil(extent / step - 1e-9)); };
    const double columns = cells(max_x - min_x), rows = cells(max_y - min_y);
    if (!(columns * rows <= static_cast<double>(MAX_RASTER_PIXELS)))
        throw RasterTooLarge("image '" + image_path + "' placed turned takes " + format_fixed(columns, 0) + "x" +
                             format_fixed(rows, 0) + " cells of " + format_fixed(step, 4) + " mm, more than the " +
                             std::to_string(MAX_RASTER_PIXELS) + " a raster engraving may have");

    push_heading(lines, min_x, min_y, max_x - min_x, max_y - min_y, static_cast<int>(mask.width),
                 static_cast<int>(mask.height), pixel_x, pixel_y);
    const int n_columns = static_cast<int>(columns), n_rows = static_cast<int>(rows);
    lines.push_back("; Placed Picture: " + std::to_string(n_columns) + "x" + std::to_string(n_rows) + " cells of " +
                    format_fixed(step, 4) + " mm, sampled through its placement");

    // From a point of the work to the picture's own coordinates, 0 … 1 across.
    const double det = p.ux * p.vy - p.uy * p.vx;
    // The level of a cell: none outside the picture.
    auto level_at = [&](int column, int row) -> std::optional<std::int64_t> {
        const double dx = min_x + (column + 0.5) * step - p.x0;
        const double dy = min_y + (row + 0.5) * step - p.y0;
        const double a = (dx * p.vy - dy * p.vx) / det;
        const double b = (p.ux * dy - p.uy * dx) / det;
        if (!(a >= 0.0 && a < 1.0 && b >= 0.0 && b < 1.0)) return std::nullopt;
        const auto picture_column = std::min(static_cast<std::uint32_t>(a * w), mask.width - 1);
        const auto picture_row = std::min(static_cast<std::uint32_t>(b * h), mask.height - 1);
        return mask.dark(picture_column, picture_row) ? dark_s : 0;
    };

    std::vector<std::optional<std::int64_t>> levels(static_cast<std::size_t>(n_columns));
    bool forward = true;
    for (int k = 0; k < n_rows; ++k) {
        check_interrupt();
        int first = n_columns, last = -1;
        for (int n = 0; n < n_columns; ++n) {
            levels[static_cast<std::size_t>(n)] = level_at(n, k);
            if (levels[static_cast<std::size_t>(n)]) first = std::min(first, n), last = n;
        }
        if (last < 0) continue;
        const double y_pos = min_y + (k + 0.5) * step;
        const auto edge = [&](int n) { return min_x + n * step; };
        // Cells between the first and the last inside the picture that fall
        // outside it (a skewed edge) are crossed at S0.
        const auto level = [&](int n) { return levels[static_cast<std::size_t>(n)].value_or(0); };
        if (forward) {
            lines.push_back("G0 " + xy_text(edge(first), y_pos));
            for (int n = first; n <= last; ++n) {
                if (n < last && level(n + 1) == level(n)) continue;
                lines.push_back("G1 " + xy_text(edge(n + 1), y_pos) + " S" + std::to_string(level(n)) + feed_word);
                feed_word.clear();
            }
        } else {
            lines.push_back("G0 " + xy_text(edge(last + 1), y_pos));
            for (int n = last; n >= first; --n) {
                if (n > first && level(n - 1) == level(n)) continue;
                lines.push_back("G1 " + xy_text(edge(n), y_pos) + " S" + std::to_string(level(n)) + feed_word);
                feed_word.clear();
            }
        }
        forward = !forward;
    }
    return lines;
}

std::vector<std::string> generate_raster_gcode(const std::string& image_path, double x_start, double y_start,
                                               double width_mm, double height_mm, double max_s, double feed_rate) {
    std::vector<std::string> lines;
    const std::optional<DarkMask> opened = open_dark_mask(image_path, lines);
    if (!opened) return lines;
    const DarkMask& mask = *opened;

    const int width = mask.width > 0 ? static_cast<int>(mask.width) : 1;
    const int height = mask.height > 0 ? static_cast<int>(mask.height) : 1;
    const double pixel_step_x = width_mm / width;
    const double pixel_step_y = height_mm / height;
    // Plain variables, not a structured binding: the row's run closer below
    // captures the feed word, which clang 14 does not allow of a binding.
    const auto power_and_feed = raster_power_and_feed(max_s, feed_rate);
    const std::int64_t dark_s = power_and_feed.first;
    std::string feed_word = power_and_feed.second;
    push_heading(lines, x_start, y_start, width_mm, height_mm, width, height, pixel_step_x, pixel_step_y);

    for (int k = 0; k < height; ++k) {
        check_interrupt();
        const auto row = static_cast<std::uint32_t>(height - 1 - k);
        const double y_pos = y_start + k * pixel_step_y;
        const bool forward = k % 2 == 0;
        const double direction = forward ? 1.0 : -1.0;
        double current_x = forward ? x_start : x_start + width_mm;
        lines.push_back("G0 " + xy_text(current_x, y_pos));

        // The level of the run being collected; none before the row's first pixel.
        std::optional<std::int64_t> current_run_s;
        int run_length = 0;
        auto close_run = [&]() {
            current_x += (run_length * pixel_step_x) * direction;
            lines.push_back("G1 " + xy_text(current_x, y_pos) + " S" + std::to_string(*current_run_s) + feed_word);
            feed_word.clear();
        };
        for (int n = 0; n < width; ++n) {
            const auto column = static_cast<std::uint32_t>(forward ? n : width - 1 - n);
            const std::int64_t level = mask.dark(column, row) ? dark_s : 0;
            if (current_run_s == level) {
                ++run_length;
                continue;
            }
            if (current_run_s) close_run();
            current_run_s = level;
            run_length = 1;
        }
        if (current_run_s && run_length > 0) close_run();
    }
    return lines;
}

}  // namespace ormavex
