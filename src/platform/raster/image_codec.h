#pragma once
// Image files in and out: PNG, JPEG, WebP (through libpng, libjpeg and
// libwebp), TIFF (through libtiff) and BMP and PNM (by our own code) pictures
// read as 8-bit grey one row at a time (their size known from the header before
// any pixel is decoded), and 8-bit colour pictures written as PNG or JPEG.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ormavex {

/// A PNG, JPEG, WebP, BMP, PNM (P1 to P6) or TIFF picture held in memory, read
/// as 8-bit grey row by row, top row first. Colour becomes grey by one weighting
/// (0.299 red, 0.587 green, the rest blue), alpha is dropped, 16-bit samples lose
/// their low byte and a palette is looked up before the grey conversion. A JPEG
/// whose Exif block says it is stored turned or mirrored is set upright. PNM
/// samples written as text are stretched to 0..255 by their maximum; samples
/// stored as bytes are taken as they are.
class GreyImageReader {
public:
    /// Reads the header of `bytes`. OSError "cannot identify image file '<name>'"
    /// when they are none of these, OSError with the codec's message when
    /// the header is damaged. Nothing is decoded yet.
    GreyImageReader(std::string bytes, const std::string& name);
    ~GreyImageReader();
    GreyImageReader(const GreyImageReader&) = delete;
    GreyImageReader& operator=(const GreyImageReader&) = delete;

    /// Size in pixels, as the header states it.
    std::uint32_t width() const;
    std::uint32_t height() const;

    /// The next row of `width()` grey values, top row first; valid until the
    /// next call. OSError when the pixel data are damaged or cut short, or when
    /// every row has been read. An interlaced PNG (its rows arrive in several
    /// passes), a JPEG to be set upright, a WebP picture and a TIFF stored
    /// bottom row first are decoded whole at the first call, other TIFF
    /// pictures one band of strips or tiles at a time; every other picture
    /// holds one row at a time.
    const std::uint8_t* next_row();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// PNG bytes of an 8-bit, three-channel picture whose pixels are stored blue,
/// green, red, rows `stride` bytes apart, top row first: filtered by the
/// previous pixel and deflated at the fastest level with run-length matching.
std::string encode_png_bgr(const std::uint8_t* pixels, int width, int height, std::size_t stride);

/// JPEG bytes of the same kind of picture, at quality 95.
std::string encode_jpeg_bgr(const std::uint8_t* pixels, int width, int height, std::size_t stride);

/// The rows of a picture handed to an encoder one run at a time: called with
/// the number of the next row (top row 0), it returns that row's pixels (blue,
/// green, red; valid until the next call) and sets `repeats` to how many rows
/// from it on, itself included (at least 1), hold the same pixels.
using PictureRows = std::function<const std::uint8_t*(int row, int& repeats)>;

/// PNG bytes of an 8-bit, three-channel picture given by its rows: the pixels
/// `encode_png_bgr` writes, filtered alike, but a run of equal rows is
/// deflated once and its bytes repeated, so a mostly blank picture costs about
/// as much as its drawn rows.
std::string encode_png_bgr_rows(int width, int height, const PictureRows& rows);

/// One row of a picture as runs of equal pixels: run k holds `colours[k]`
/// (blue, green, red) from pixel `ends[k - 1]` (0 for the first) to `ends[k]`;
/// the last run ends at the picture's width.
struct PixelRuns {
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::vector<int> ends;
};

/// The rows of a picture as runs: called with the number of the next row, it
/// fills `runs` with that row and sets `repeats` as `PictureRows` does.
using PictureRowRuns = std::function<void(int row, PixelRuns& runs, int& repeats)>;

/// PNG bytes of a picture given as runs of equal pixels, as
/// `encode_png_bgr_rows` writes it; a row costs about its runs, not its pixels,
/// but for deflating it.
std::string encode_png_bgr_runs(int width, int height, const PictureRowRuns& rows);

/// PNG bytes of a picture of palette indices given by its rows, each row its
/// indices of `bit_depth` bits (1, 2, 4 or 8) packed as the file holds them,
/// leftmost pixel in the highest bits, ceil(width x bit_depth / 8) bytes.
/// `palette` holds the colours (red, green, blue), at most 2^bit_depth. Rows
/// are filtered by the row above them and deflated as `encode_png_bgr_rows`
/// deflates them, a run of equal rows once; a decoder reads the palette's
/// colours.
std::string encode_png_palette_rows(int width, int height, std::span<const std::array<std::uint8_t, 3>> palette,
                                   int bit_depth, const PictureRows& rows);

/// JPEG bytes of a picture given by its rows, as `encode_jpeg_bgr` writes them.
std::string encode_jpeg_bgr_rows(int width, int height, const PictureRows& rows);

}  // namespace ormavex
