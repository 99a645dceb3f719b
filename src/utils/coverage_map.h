#pragma once
// Plan-view picture of where the tools of a milling job pass: every run is
// stroked with the full width of the tool that cuts it, roughing runs in light
// green, all other runs in light blue over them, on a white ground.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "optimize/path_order.h"
#include "platform/raster/image_codec.h"

namespace ormavex {

/// Stroke colour of roughing runs, (blue, green, red): light green.
inline constexpr std::uint8_t COVERAGE_COLOR_ROUGH[3] = {100, 255, 100};
/// Stroke colour of every other run, (blue, green, red): light blue.
inline constexpr std::uint8_t COVERAGE_COLOR_FINISH[3] = {255, 100, 100};

/// Largest picture the coverage map allocates, in pixels. A job whose picture
/// would be larger (a huge job, or one stray far point) is drawn at a smaller
/// scale that fits.
inline constexpr std::int64_t COVERAGE_MAP_MAX_PIXELS = 100'000'000;

/// Size of a coverage picture and the scale it is drawn at.
struct CoverageMapSize {
    int width_px = 0;
    int height_px = 0;
    /// `pixels_per_mm` as asked, or the smaller scale that keeps the picture
    /// within the pixel cap.
    double pixels_per_mm = 0.0;
    bool scaled_down = false;
};

/// One run of a coverage picture: consecutive tool positions (x and y are
/// read) and whether it is roughing.
struct CoverageRun {
    std::span<const Point3> points;
    bool rough = true;
};

/// A coverage picture drawn in memory, not yet encoded: white but for one
/// painted box in each band of rows that a stroke reaches.
struct CoveragePicture {
    /// The painted part of a band: columns [left, right) of its rows.
    struct Box {
        int left = 0;   ///< a multiple of 4
        int right = 0;  ///< at most the picture's width
        /// The band's rows, each the indices of its right - left pixels, 0
        /// (white), 1 (a roughing stroke) or 2 (any other stroke), in two bits
        /// each, four to a byte, the leftmost in the highest bits (the last
        /// byte filled up with white); empty where the band is all white.
        cv::Mat indices;
    };
    CoverageMapSize size;
    /// Rows of each band (the last may have fewer).
    int band_rows = 1;
    std::vector<Box> bands;

    /// Row `y`'s pixels, valid until the next call on the same buffer
    /// (`buffer` is sized to the picture's width), and in `repeats` the rows
    /// from `y` on, itself included, that are as white as it is (1 for a
    /// painted row).
    const std::uint8_t* row(int y, std::vector<std::uint8_t>& buffer, int& repeats) const;
    /// Row `y` as indices of two bits (0 white, 1 a roughing stroke, 2 any
    /// other stroke), four pixels to a byte, the leftmost in the highest bits:
    /// (width + 3) / 4 bytes, valid until the next call on the same buffer;
    /// `repeats` as for `row`.
    const std::uint8_t* indices(int y, std::vector<std::uint8_t>& buffer, int& repeats) const;
    /// Row `y` as runs of equal pixels, and in `repeats` the rows from `y` on
    /// that are the same (as for `row`).
    void runs(int y, PixelRuns& runs, int& repeats) const;
    /// The whole picture in one image.
    cv::Mat whole() const;
};

/// The drawing step of generate_coverage_map, on all cores: the picture of
/// `segments`, or nothing when there is nothing to draw. Raises what
/// generate_coverage_map raises before encoding.
std::optional<CoveragePicture> draw_coverage_map(const std::vector<PathSegment>& segments, double rough_tool_diam,
                                                 double finish_tool_diam, double padding_mm = 5.0,
                                                 double pixels_per_mm = 10.0,
                                                 std::int64_t max_pixels = COVERAGE_MAP_MAX_PIXELS);
/// The same for runs given directly; a run is stroked as a segment of its
/// points would be, roughing runs in green under every other run.
std::optional<CoveragePicture> draw_coverage_map(const std::vector<CoverageRun>& runs, double rough_tool_diam,
                                                 double finish_tool_diam, double padding_mm = 5.0,
                                                 double pixels_per_mm = 10.0,
                                                 std::int64_t max_pixels = COVERAGE_MAP_MAX_PIXELS);

/// The picture encoded by the extension of `output_path`; ValueError
/// "Failed to encode coverage map as <ext>" when the encoder refuses.
std::string encode_coverage_map(const CoveragePicture& picture, const std::string& output_path);

/// Writes an encoded picture whole and prints its "Coverage map saved to: "
/// line (with the scale it was drawn at when it was scaled down to stay within
/// `max_pixels`).
void save_coverage_map(const std::string& encoded, const std::string& output_path, const CoverageMapSize& size,
                       std::int64_t max_pixels = COVERAGE_MAP_MAX_PIXELS);

/// Draws the coverage picture of `segments` and writes it to `output_path`.
///
/// Only `points` (x and y) and `cut_type` of each segment are read; a segment
/// whose cut type is exactly "rough" is drawn with `rough_tool_diam` in light
/// green, every other one afterwards with `finish_tool_diam` in light blue. The
/// picture spans the points' bounds plus `padding_mm` on every side at
/// `pixels_per_mm`; it is encoded by the file name's extension (".png" when the
/// name has none) and written whole, then "Coverage map saved to: <path>" is
/// printed. No segments, or no points at all: nothing is written or printed.
///
/// Raises TypeError for a separator point and ValueError for a coordinate or
/// size that is not finite, a negative picture size, or an encoder failure
/// ("Failed to encode coverage map as <ext>"); a failed write raises
/// FileNotFoundError / OSError and prints nothing.
///
/// A picture of more than `max_pixels` pixels is drawn at the largest smaller
/// scale that fits, and the printed line says so.
void generate_coverage_map(const std::vector<PathSegment>& segments, const std::string& output_path,
                           double rough_tool_diam, double finish_tool_diam, double padding_mm = 5.0,
                           double pixels_per_mm = 10.0, std::int64_t max_pixels = COVERAGE_MAP_MAX_PIXELS);

/// The picture size for `width_mm` by `height_mm` (margins included): each side
/// int(mm x pixels_per_mm); beyond `max_pixels` pixels the scale shrinks until
/// the picture fits. Raises ValueError for a size that is not finite, negative,
/// zero, or that cannot fit.
CoverageMapSize coverage_map_size(double width_mm, double height_mm, double pixels_per_mm,
                                  std::int64_t max_pixels = COVERAGE_MAP_MAX_PIXELS);

/// The extension the coverage map encodes `output_path` with: the file name
/// from its last dot when that dot is neither the name's first nor its last
/// character, otherwise ".png".
std::string coverage_map_extension(const std::string& output_path);

}  // namespace ormavex
