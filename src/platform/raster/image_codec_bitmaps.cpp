// BMP and PNM pictures, read by our own code: both are a small header and rows
// of plain samples (PNM's ASCII kinds, numbers in text).
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <vector>

#include "platform/raster/image_codec_formats.h"
#include "utils/errors.h"

namespace ormavex::image_formats {

void fail_decoding(const std::string& name, const std::string& message) {
    throw OSError("cannot decode image file '" + name + "': " + message);
}

bool is_bmp(const std::string& bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

bool is_pnm(const std::string& bytes) {
    return bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
           std::isspace(static_cast<unsigned char>(bytes[2]));
}

namespace {

std::uint32_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t le32(const std::string& bytes, std::size_t at) { return le16(bytes, at) | (le16(bytes, at + 2) << 16); }

// ---- BMP

/// How the samples of a BMP row are stored.
enum class BmpPixels {
    Indexed,  ///< 1, 4 or 8 bits of a palette index
    Rgb555,   ///< 16 bits, five each of blue, green and red
    Rgb565,   ///< 16 bits, five of blue, six of green, five of red
    Bgr,      ///< 24 bits: blue, green, red
    Bgra,     ///< 32 bits: blue, green, red and one ignored
    Rle8,     ///< 8-bit palette indices in runs
    Rle4,     ///< 4-bit palette indices in runs
};

class BmpRows final : public GreyRows {
public:
    BmpRows(const std::string& bytes, const std::string& name) : bytes_(bytes), name_(name) {
        if (bytes.size() < 18) fail("the header is cut short");
        data_ = le32(bytes, 10);
        const std::uint32_t header = le32(bytes, 14);
        std::int64_t w = 0;
        std::int64_t h = 0;
        std::uint32_t planes = 1;
        std::uint32_t compression = 0;
        std::uint32_t colours = 0;
        std::size_t palette_at = 14 + static_cast<std::size_t>(header);
        std::size_t entry_size = 4;
        if (header >= 36) {
            if (bytes.size() < 50) fail("the header is cut short");
            w = static_cast<std::int32_t>(le32(bytes, 18));
            h = static_cast<std::int32_t>(le32(bytes, 22));
            planes = le16(bytes, 26);
            bits_ = le16(bytes, 28);
            compression = le32(bytes, 30);
            colours = le32(bytes, 46);
        } else if (header == 12) {
            if (bytes.size() < 26) fail("the header is cut short");
            w = le16(bytes, 18);
            h = le16(bytes, 20);
            planes = le16(bytes, 22);
            bits_ = le16(bytes, 24);
            entry_size = 3;
        } else {
            fail("a header of " + std::to_string(header) + " bytes is not read");
        }
        if (w <= 0 || h == 0 || planes != 1) fail("the header gives no picture");
        constexpr std::uint32_t plain = 0;
        constexpr std::uint32_t runs_of_bytes = 1;
        constexpr std::uint32_t runs_of_nibbles = 2;
        constexpr std::uint32_t bit_fields = 3;
        if ((bits_ == 1 || bits_ == 4 || bits_ == 8) && compression == plain) {
            pixels_ = BmpPixels::Indexed;
        } else if (bits_ == 8 && compression == runs_of_bytes) {
            pixels_ = BmpPixels::Rle8;
        } else if (bits_ == 4 && compression == runs_of_nibbles) {
            pixels_ = BmpPixels::Rle4;
        } else if (bits_ == 16 && compression == plain) {
            pixels_ = BmpPixels::Rgb555;
        } else if (bits_ == 16 && compression == bit_fields) {
            // The three masks follow the header, whatever its size.
            if (bytes.size() < palette_at + 12) fail("the colour masks are cut short");
            const std::uint32_t red = le32(bytes, palette_at);
            const std::uint32_t green = le32(bytes, palette_at + 4);
            const std::uint32_t blue = le32(bytes, palette_at + 8);
            if (red == 0x7c00 && green == 0x3e0 && blue == 0x1f)
                pixels_ = BmpPixels::Rgb555;
            else if (red == 0xf800 && green == 0x7e0 && blue == 0x1f)
                pixels_ = BmpPixels::Rgb565;
            else
                fail("16-bit colour masks other than 5-5-5 and 5-6-5 are not read");
        } else if (bits_ == 24 && compression == plain) {
            pixels_ = BmpPixels::Bgr;
        } else if (bits_ == 32 && (compression == plain || compression == bit_fields)) {
            pixels_ = BmpPixels::Bgra;
        } else {
            fail(std::to_string(bits_) + "-bit pictures stored with compression " + std::to_string(compression) +
                 " are not read");
        }
        if (bits_ <= 8) {
            // Colours the palette does not list are black.
            if (colours > 256) fail("the palette has more than 256 colours");
            const std::size_t listed = colours == 0 || header == 12 ? std::size_t{1} << bits_ : colours;
            if (bytes.size() < palette_at + listed * entry_size) fail("the palette is cut short");
            for (std::size_t k = 0; k < listed && k < palette_.size(); ++k) {
                const std::size_t at = palette_at + k * entry_size;
                palette_[k] = grey_of(static_cast<unsigned char>(bytes[at + 2]), static_cast<unsigned char>(bytes[at + 1]),
                                      static_cast<unsigned char>(bytes[at]));
            }
        }
        width = static_cast<std::uint32_t>(w);
        height = static_cast<std::uint32_t>(h < 0 ? -h : h);
        bottom_up_ = h > 0;
        pitch_ = ((static_cast<std::uint64_t>(width) * bits_ + 7) / 8 + 3) & ~std::uint64_t{3};
    }

    const std::uint8_t* row(std::uint32_t y) override {
        const std::uint64_t stored = bottom_up_ ? height - 1 - y : y;
        if (pixels_ == BmpPixels::Rle8 || pixels_ == BmpPixels::Rle4) {
            if (y == 0) decode_runs();
            return grey_.data() + stored * width;
        }
        const std::uint64_t at = data_ + stored * pitch_;
        if (at + pitch_ > bytes_.size()) fail("the pixel data are cut short");
        const auto* src = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
        grey_.resize(width);
        for (std::uint32_t x = 0; x < width; ++x) {
            switch (pixels_) {
                case BmpPixels::Indexed: {
                    const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits_;
                    const unsigned byte = src[bit / 8];
                    const unsigned index = (byte >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
                    grey_[x] = palette_[index];
                    break;
                }
                case BmpPixels::Rgb555: {
                    const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                    grey_[x] = grey_of((v >> 7) & 0xf8, (v >> 2) & 0xf8, (v << 3) & 0xf8);
                    break;
                }
                case BmpPixels::Rgb565: {
                    const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                    grey_[x] = grey_of((v >> 8) & 0xf8, (v >> 3) & 0xfc, (v << 3) & 0xf8);
                    break;
                }
                case BmpPixels::Bgr:
                    grey_[x] = grey_of(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                    break;
                case BmpPixels::Bgra:
                    grey_[x] = grey_of(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
                    break;
                case BmpPixels::Rle8:
                case BmpPixels::Rle4:
                    break;
            }
        }
        return grey_.data();
    }

private:
    [[noreturn]] void fail(const std::string& message) const { fail_decoding(name_, message); }

    /// The whole of a run-length coded picture, rows in stored order. Each pair
    /// of bytes is a run (a count and the index, or two indices taking turns
    /// for 4 bits) or, after a count of 0, an escape: 0 ends the row, 1 the
    /// picture, 2 moves on by the two bytes that follow (across, then down),
    /// and more is that many indices stored as they are. With 4 bits, the end
    /// of the picture only ends the row and a move goes across only, as the
    /// program read them before. Pixels that no run covers take the palette's
    /// first colour.
    void decode_runs() {
        const bool nibbles = pixels_ == BmpPixels::Rle4;
        grey_.assign(static_cast<std::size_t>(width) * height, palette_[0]);
        std::uint64_t pos = data_;
        auto next = [&]() -> unsigned {
            if (pos >= bytes_.size()) fail("the pixel data end before the picture does");
            return static_cast<unsigned char>(bytes_[pos++]);
        };
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        // Whether the last run ended its row exactly, which the end-of-row
        // code that follows it then does not end again.
        bool wrapped = false;
        while (y < height) {
            const unsigned count = next();
            const unsigned value = next();
            std::uint8_t* out = grey_.data() + y * width;
            if (count != 0) {
                if (x + count > width) fail("a run goes past the end of its row");
                for (unsigned k = 0; k < count; ++k)
                    out[x + k] = palette_[nibbles ? (k % 2 ? value & 15 : value >> 4) : value];
                x += count;
                wrapped = false;
                if (!nibbles && x == width) {
                    x = 0;
                    ++y;
                    wrapped = true;
                }
            } else if (value == 0) {
                if (!(wrapped && x == 0)) {
                    x = 0;
                    ++y;
                }
                wrapped = false;
            } else if (value == 1) {
                if (!nibbles) break;
                x = 0;
                ++y;
                wrapped = false;
            } else if (value == 2) {
                const unsigned across = next();
                const unsigned down = next();
                const std::uint64_t at = y * width + x + across + (nibbles ? 0 : std::uint64_t{down} * width);
                y = at / width;
                x = at % width;
                wrapped = false;
            } else {
                if (x + value > width) fail("a run goes past the end of its row");
                const unsigned stored = nibbles ? ((value + 1) / 2 + 1) & ~1u : (value + 1) & ~1u;
                if (bytes_.size() - std::min<std::uint64_t>(pos, bytes_.size()) < stored)
                    fail("the pixel data end before the picture does");
                const auto* src = reinterpret_cast<const unsigned char*>(bytes_.data() + pos);
                for (unsigned k = 0; k < value; ++k)
                    out[x + k] = palette_[nibbles ? (k % 2 ? src[k / 2] & 15 : src[k / 2] >> 4) : src[k]];
                pos += stored;
                x += value;
            }
        }
    }

    const std::string& bytes_;
    std::string name_;
    std::uint64_t data_ = 0;
    std::uint32_t bits_ = 0;
    std::uint64_t pitch_ = 0;
    bool bottom_up_ = true;
    BmpPixels pixels_ = BmpPixels::Bgr;
    std::array<std::uint8_t, 256> palette_{};
    std::vector<std::uint8_t> grey_;
};

// ---- PNM

/// The kinds of PNM file, by the digit after the 'P'.
enum class PnmKind {
    Bitmap,  ///< P1 (text) and P4 (bytes): one bit a pixel, 1 is black
    Grey,    ///< P2 and P5: one sample a pixel
    Colour,  ///< P3 and P6: red, green and blue samples
};

class PnmRows final : public GreyRows {
public:
    PnmRows(const std::string& bytes, const std::string& name) : bytes_(bytes), name_(name) {
        const char digit = bytes[1];
        binary_ = digit >= '4';
        const int kind = (digit - '1') % 3;
        kind_ = kind == 0 ? PnmKind::Bitmap : kind == 1 ? PnmKind::Grey : PnmKind::Colour;
        pos_ = 2;
        const int w = number();
        const int h = number();
        maxval_ = kind_ == PnmKind::Bitmap ? 1 : number();
        if (maxval_ > 65535) fail("a maximum sample value above 65535 is not read");
        if (w <= 0 || h <= 0 || maxval_ <= 0) fail("the header gives no picture");
        width = static_cast<std::uint32_t>(w);
        height = static_cast<std::uint32_t>(h);
        wide_ = maxval_ > 255;
        // Text samples are stretched to 0..255 (bitmaps turned so that 1 is
        // black); samples stored as bytes are taken as they are.
        if (!wide_)
            for (int v = 0; v <= maxval_; ++v)
                scale_[static_cast<std::size_t>(v)] =
                    static_cast<std::uint8_t>((v * 255 / maxval_) ^ (kind_ == PnmKind::Bitmap ? 255 : 0));
    }

    const std::uint8_t* row(std::uint32_t) override {
        const std::size_t channels = kind_ == PnmKind::Colour ? 3 : 1;
        const std::size_t samples = width * channels;
        grey_.resize(width);
        samples_.resize(samples);
        if (kind_ == PnmKind::Bitmap) {
            if (binary_) {
                const std::size_t pitch = (width + 7) / 8;
                const auto* src = take(pitch);
                for (std::uint32_t x = 0; x < width; ++x) grey_[x] = scale_[(src[x / 8] >> (7 - x % 8)) & 1];
            } else {
                for (std::uint32_t x = 0; x < width; ++x) grey_[x] = scale_[number(1) != 0];
            }
            return grey_.data();
        }
        if (binary_) {
            const std::size_t size = wide_ ? 2 : 1;
            const auto* src = take(samples * size);
            // Two-byte samples keep their high byte.
            for (std::size_t k = 0; k < samples; ++k) samples_[k] = src[k * size];
        } else {
            for (std::size_t k = 0; k < samples; ++k) {
                const int v = std::min(number(), maxval_);
                samples_[k] = wide_ ? static_cast<std::uint8_t>(v >> 8) : scale_[static_cast<std::size_t>(v)];
            }
        }
        if (kind_ == PnmKind::Grey) return samples_.data();
        for (std::uint32_t x = 0; x < width; ++x)
            grey_[x] = grey_of(samples_[3 * x], samples_[3 * x + 1], samples_[3 * x + 2]);
        return grey_.data();
    }

private:
    [[noreturn]] void fail(const std::string& message) const { fail_decoding(name_, message); }

    /// The next byte; the data may not end before it.
    int byte() {
        if (pos_ >= bytes_.size()) fail("the data end too early");
        return static_cast<unsigned char>(bytes_[pos_++]);
    }

    /// The next `size` bytes.
    const unsigned char* take(std::size_t size) {
        if (bytes_.size() - pos_ < size) fail("the pixel data are cut short");
        const auto* out = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
        pos_ += size;
        return out;
    }

    /// A decimal number after blanks and '#' comments, of at most `digits`
    /// digits when that is not 0. The character that ends it is consumed.
    int number(int digits = 0) {
        int c = byte();
        while (!std::isdigit(c)) {
            if (c == '#') {
                do c = byte();
                while (c != '\n' && c != '\r');
                c = byte();
            } else if (std::isspace(c)) {
                while (std::isspace(c)) c = byte();
            } else {
                fail("unexpected character " + std::to_string(c) + " where a number should be");
            }
        }
        std::int64_t value = 0;
        for (int read = 1;; ++read) {
            value = value * 10 + (c - '0');
            if (value > INT_MAX) fail("a number is too large");
            if (digits != 0 && read >= digits) break;
            c = byte();
            if (!std::isdigit(c)) break;
        }
        return static_cast<int>(value);
    }

    const std::string& bytes_;
    std::string name_;
    std::size_t pos_ = 0;
    bool binary_ = false;
    bool wide_ = false;
    PnmKind kind_ = PnmKind::Grey;
    int maxval_ = 255;
    std::array<std::uint8_t, 256> scale_{};
    std::vector<std::uint8_t> samples_;
    std::vector<std::uint8_t> grey_;
};

}  // namespace

std::unique_ptr<GreyRows> open_bmp(const std::string& bytes, const std::string& name) {
    return std::make_unique<BmpRows>(bytes, name);
}

std::unique_ptr<GreyRows> open_pnm(const std::string& bytes, const std::string& name) {
    return std::make_unique<PnmRows>(bytes, name);
}

}  // namespace ormavex::image_formats
