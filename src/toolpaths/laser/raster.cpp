#include "toolpaths/laser/raster.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>

#include "file_io/svg_reader_v5.h"
#include "platform/image_codec.h"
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

}  // namespace

std::vector<std::string> generate_raster_gcode(const std::string& image_path, double x_start, double y_start,
                                               double width_mm, double height_mm, double max_s, double feed_rate) {
    DarkMask mask;
    try {
        mask = read_dark_mask(image_path);
    } catch (const RasterTooLarge&) {
        throw;
    } catch (const Error& e) {
        std::cout << "Failed to open image " << image_path << ": " << e.what() << std::endl;
        return {std::string("; Failed to load image: ") + e.what()};
    }

    const int width = mask.width > 0 ? static_cast<int>(mask.width) : 1;
    const int height = mask.height > 0 ? static_cast<int>(mask.height) : 1;
    const double pixel_step_x = width_mm / width;
    const double pixel_step_y = height_mm / height;
    if (!std::isfinite(max_s) || std::fabs(max_s) >= 9.2e18)
        throw ValueError("raster power " + float_repr(max_s) + " is not a whole number");
    const auto dark_s = static_cast<std::int64_t>(std::trunc(max_s));
    if (!std::isfinite(feed_rate) || std::fabs(feed_rate) >= 9.2e18)
        throw ValueError("raster feed " + float_repr(feed_rate) + " is not a whole number");
    // The rows are often a program's first cutting moves, and a controller
    // refuses a cutting move before any feed is set: the raster's first
    // cutting move carries the feed, which the following moves keep.
    std::string feed_word = " F" + std::to_string(static_cast<std::int64_t>(std::trunc(feed_rate)));

    std::vector<std::string> lines;
    lines.push_back("; Raster Image: " + format_fixed(width_mm, 2) + "x" + format_fixed(height_mm, 2) + "mm at (" +
                    format_fixed(x_start, 2) + "," + format_fixed(y_start, 2) + ")");
    lines.push_back("; Resolution: " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
    lines.push_back("; Pixel Size: " + format_fixed(pixel_step_x, 4) + "x" + format_fixed(pixel_step_y, 4) + " mm");
    lines.push_back("; Threshold: " + std::to_string(RASTER_THRESHOLD));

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
