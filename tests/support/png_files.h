#pragma once
// PNG files for tests, written by libpng: any colour type, depth and
// interlacing, with pseudo-random or given samples, and headers that announce
// another size than their data hold.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace png_test {

/// A deterministic run of bytes.
inline std::vector<std::uint8_t> noise(std::size_t n, std::uint64_t seed) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<std::uint8_t>(seed >> 56);
    }
    return out;
}

inline void append_png(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

/// A PNG of the given kind whose packed rows (libpng's row bytes each) are
/// `pixels`, or pseudo-random samples from `seed` when `pixels` is empty.
inline std::string make_png(int width, int height, int color_type, int bit_depth, bool interlaced,
                            std::uint64_t seed, std::vector<std::uint8_t> pixels = {}) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_IHDR(png, info, width, height, bit_depth, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        const auto colours = noise(3 * (1u << bit_depth), seed + 1);
        for (std::size_t k = 0; k + 2 < colours.size(); k += 3)
            palette.push_back({colours[k], colours[k + 1], colours[k + 2]});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    png_write_info(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    if (pixels.empty()) pixels = noise(row_bytes * height, seed);
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = pixels.data() + y * row_bytes;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

/// The PNG with another width and height in its header (checksum made good).
inline std::string with_announced_size(std::string png, std::uint32_t width, std::uint32_t height) {
    auto put = [&png](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    };
    put(16, width);
    put(20, height);
    const auto* ihdr = reinterpret_cast<const Bytef*>(png.data() + 12);
    put(29, static_cast<std::uint32_t>(crc32(0, ihdr, 17)));
    return png;
}

}  // namespace png_test
