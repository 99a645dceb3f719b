#pragma once
// The picture formats that GreyImageReader (image_codec.h) reads besides PNG,
// JPEG and WebP: BMP and PNM by our own small readers, TIFF through libtiff,
// which is loaded on the first TIFF picture only. Each reader learns the size
// from the header alone and decodes nothing until the first row is asked for.
#include <cstdint>
#include <memory>
#include <string>

namespace ormavex::image_formats {

/// A picture being read as 8-bit grey, one row at a time, top row first.
class GreyRows {
public:
    virtual ~GreyRows() = default;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// Row `y` of `width` grey values; rows are asked for in order, each once.
    /// Valid until the next call.
    virtual const std::uint8_t* row(std::uint32_t y) = 0;
};

bool is_bmp(const std::string& bytes);
bool is_pnm(const std::string& bytes);
bool is_tiff(const std::string& bytes);

/// Readers over `bytes`, which must outlive them. OSError "cannot decode image
/// file '<name>': ..." on a header that is damaged or of a kind not read.
std::unique_ptr<GreyRows> open_bmp(const std::string& bytes, const std::string& name);
std::unique_ptr<GreyRows> open_pnm(const std::string& bytes, const std::string& name);
std::unique_ptr<GreyRows> open_tiff(const std::string& bytes, const std::string& name);

/// The grey of an 8-bit colour, weighted as the rest of the program (and
/// OpenCV) weighs it: 0.299 red, 0.587 green, 0.114 blue in 14-bit fixed point,
/// rounded half up.
inline std::uint8_t grey_of(unsigned red, unsigned green, unsigned blue) {
    return static_cast<std::uint8_t>((red * 4899u + green * 9617u + blue * 1868u + 8192u) >> 14);
}

/// OSError "cannot decode image file '<name>': <message>".
[[noreturn]] void fail_decoding(const std::string& name, const std::string& message);

}  // namespace ormavex::image_formats
