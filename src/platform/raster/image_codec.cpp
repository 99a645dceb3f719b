#include "platform/raster/image_codec.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <webp/decode.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/raster/image_codec_formats.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

bool is_png(const std::string& bytes) {
    return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

bool is_webp(const std::string& bytes) {
    return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0;
}

bool is_jpeg(const std::string& bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// ---- libpng glue: errors leave through longjmp back into the calling wrapper,
// with the library's message kept.

struct PngMessage {
    char text[256] = {};
};

void png_fail(png_structp png, png_const_charp message) {
    auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png));
    if (kept) std::snprintf(kept->text, sizeof kept->text, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

struct MemorySource {
    const std::string* bytes = nullptr;
    std::size_t pos = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (source->bytes->size() - source->pos < length) png_error(png, "unexpected end of the PNG data");
    std::memcpy(out, source->bytes->data() + source->pos, length);
    source->pos += length;
}

// ---- libjpeg glue: the same with libjpeg's error manager.

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = {};
};

void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->text);
    std::longjmp(errors->jump, 1);
}

/// libjpeg warns (level -1) about damaged data it then makes up, a file cut
/// short finished with grey rows for one: such a picture fails as its errors
/// do. Its trace messages (levels 0 and up) are dropped; nothing of libjpeg's
/// reaches the console on its own.
void jpeg_message(j_common_ptr info, int level) {
    if (level < 0) jpeg_fail(info);
}

void jpeg_output_dropped(j_common_ptr) {}

/// The orientation a JPEG's Exif block gives its picture (1 to 8, as the Exif
/// standard numbers them); 1, upright, when there is none.
int exif_orientation(jpeg_saved_marker_ptr marker) {
    for (; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 14 ||
            std::memcmp(marker->data, "Exif\0\0", 6) != 0)
            continue;
        const unsigned char* tiff = marker->data + 6;
        const std::size_t size = marker->data_length - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
        auto u16 = [&](std::size_t at) -> std::uint32_t {
            return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
        };
        auto u32 = [&](std::size_t at) -> std::uint32_t {
            return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
        };
        const std::size_t ifd = u32(4);
        if (ifd > size || size - ifd < 2) return 1;
        const std::uint32_t entries = u16(ifd);
        for (std::uint32_t k = 0; k < entries; ++k) {
            const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(k);
            if (entry + 12 > size) break;
            if (u16(entry) == 0x0112 && u16(entry + 2) == 3) return static_cast<int>(u16(entry + 8));
        }
        return 1;
    }
    return 1;
}

/// The picture turned upright as its Exif orientation says.
cv::Mat upright(const cv::Mat& picture, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2: cv::flip(picture, out, 1); break;
        case 3: cv::flip(picture, out, -1); break;
        case 4: cv::flip(picture, out, 0); break;
        case 5: cv::transpose(picture, out); break;
        case 6: cv::transpose(picture, out); cv::flip(out, out, 1); break;
        case 7: cv::transpose(picture, out); cv::flip(out, out, -1); break;
        case 8: cv::transpose(picture, out); cv::flip(out, out, 0); break;
        default: out = picture; break;
    }
    return out;
}

}  // namespace

class GreyImageReader::Impl {
public:
    Impl(std::string bytes, const std::string& name) : bytes_(std::move(bytes)), name_(name) {
        try {
            if (is_png(bytes_)) {
                format_ = Format::Png;
                open_png();
            } else if (is_jpeg(bytes_)) {
                format_ = Format::Jpeg;
                open_jpeg();
            } else if (is_webp(bytes_)) {
                format_ = Format::Webp;
                open_webp();
            } else if (image_formats::is_bmp(bytes_)) {
                open_other(image_formats::open_bmp(bytes_, name_));
            } else if (image_formats::is_pnm(bytes_)) {
                open_other(image_formats::open_pnm(bytes_, name_));
            } else if (image_formats::is_tiff(bytes_)) {
                open_other(image_formats::open_tiff(bytes_, name_));
            } else {
                throw OSError("cannot identify image file '" + name_ + "'");
            }
        } catch (...) {
            release();
            throw;
        }
    }

    ~Impl() { release(); }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    const std::uint8_t* next_row() {
        if (next_ >= height_) throw OSError("image file '" + name_ + "' has no more rows");
        const std::uint8_t* row = format_ == Format::Png    ? png_row()
                                  : format_ == Format::Jpeg ? jpeg_row()
                                  : format_ == Format::Webp ? webp_row()
                                                            : other_->row(next_);
        ++next_;
        return row;
    }

private:
    void release() {
        if (png_ptr_) png_destroy_read_struct(&png_ptr_, png_info_ ? &png_info_ : nullptr, nullptr);
        if (jpeg_open_) jpeg_destroy_decompress(&jpeg_);
        png_ptr_ = nullptr;
        png_info_ = nullptr;
        jpeg_open_ = false;
    }

    [[noreturn]] void fail(const char* message) const {
        throw OSError("cannot decode image file '" + name_ + "': " + message);
    }

    void open_png() {
        png_ptr_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &png_message_, png_fail, png_warning_ignored);
        if (!png_ptr_) throw std::bad_alloc();
        png_info_ = png_create_info_struct(png_ptr_);
        if (!png_info_) throw std::bad_alloc();
        source_.bytes = &bytes_;
        if (!png_header()) fail(png_message_.text);
    }

    /// Reads the header and sets the conversions to 8-bit grey; false on an error.
    bool png_header() {
        if (setjmp(png_jmpbuf(png_ptr_))) return false;
        png_set_read_fn(png_ptr_, &source_, png_read_memory);
        png_read_info(png_ptr_, png_info_);
        png_uint_32 w = 0;
        png_uint_32 h = 0;
        int bit_depth = 0;
        int color_type = 0;
        png_get_IHDR(png_ptr_, png_info_, &w, &h, &bit_depth, &color_type, &interlace_, nullptr, nullptr);
        width_ = w;
        height_ = h;
        if (bit_depth == 16) png_set_strip_16(png_ptr_);
        png_set_strip_alpha(png_ptr_);
        if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_ptr_);
        if ((color_type & PNG_COLOR_MASK_COLOR) == 0 && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png_ptr_);
        if (color_type & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray(png_ptr_, 1, 0.299, 0.587);
        passes_ = png_set_interlace_handling(png_ptr_);
        png_read_update_info(png_ptr_, png_info_);
        return true;
    }

    const std::uint8_t* png_row() {
        if (interlace_ != PNG_INTERLACE_NONE) {
            if (next_ == 0 && !png_whole()) fail(png_message_.text);
            return pixels_.data() + static_cast<std::size_t>(next_) * width_;
        }
        if (pixels_.empty()) pixels_.resize(png_get_rowbytes(png_ptr_, png_info_));
        if (!png_one_row()) fail(png_message_.text);
        return pixels_.data();
    }

    bool png_one_row() {
        if (setjmp(png_jmpbuf(png_ptr_))) return false;
        png_read_row(png_ptr_, pixels_.data(), nullptr);
        return true;
    }

    /// The rows of an interlaced picture come in passes over the whole of it.
    bool png_whole() {
        pixels_.resize(static_cast<std::size_t>(width_) * height_);
        if (setjmp(png_jmpbuf(png_ptr_))) return false;
        for (int pass = 0; pass < passes_; ++pass)
            for (std::uint32_t y = 0; y < height_; ++y)
                png_read_row(png_ptr_, pixels_.data() + static_cast<std::size_t>(y) * width_, nullptr);
        return true;
    }

    void open_jpeg() {
        jpeg_.err = jpeg_std_error(&jpeg_errors_.pub);
        jpeg_errors_.pub.error_exit = jpeg_fail;
        jpeg_errors_.pub.emit_message = jpeg_message;
        jpeg_errors_.pub.output_message = jpeg_output_dropped;
        if (!jpeg_header()) fail(jpeg_errors_.text);
    }

    bool jpeg_header() {
        if (setjmp(jpeg_errors_.jump)) return false;
        jpeg_create_decompress(&jpeg_);
        jpeg_open_ = true;
        jpeg_mem_src(&jpeg_, reinterpret_cast<const unsigned char*>(bytes_.data()),
                     static_cast<unsigned long>(bytes_.size()));
        jpeg_save_markers(&jpeg_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_read_header(&jpeg_, TRUE);
        if (jpeg_.num_components == 4) {
            std::snprintf(jpeg_errors_.text, sizeof jpeg_errors_.text, "CMYK pictures are not read");
            return false;
        }
        orientation_ = exif_orientation(jpeg_.marker_list);
        if (orientation_ < 1 || orientation_ > 8) orientation_ = 1;
        const bool turned = orientation_ >= 5;
        width_ = turned ? jpeg_.image_height : jpeg_.image_width;
        height_ = turned ? jpeg_.image_width : jpeg_.image_height;
        jpeg_.out_color_space = JCS_GRAYSCALE;
        jpeg_.out_color_components = 1;
        return true;
    }

    const std::uint8_t* jpeg_row() {
        if (orientation_ == 1) {
            if (!jpeg_scan()) fail(jpeg_errors_.text);
            return pixels_.data();
        }
        // A picture stored turned or mirrored is read whole and set upright.
        if (next_ == 0) {
            cv::Mat stored(static_cast<int>(jpeg_.image_height), static_cast<int>(jpeg_.image_width), CV_8UC1);
            for (int y = 0; y < stored.rows; ++y) {
                if (!jpeg_scan()) fail(jpeg_errors_.text);
                std::memcpy(stored.ptr(y), pixels_.data(), static_cast<std::size_t>(stored.cols));
            }
            whole_ = upright(stored, orientation_);
        }
        return whole_.ptr(static_cast<int>(next_));
    }

    bool jpeg_scan() {
        if (setjmp(jpeg_errors_.jump)) return false;
        if (!jpeg_started_) {
            jpeg_started_ = true;
            jpeg_start_decompress(&jpeg_);
            pixels_.resize(static_cast<std::size_t>(jpeg_.output_width) * jpeg_.output_components);
        }
        JSAMPROW row = pixels_.data();
        jpeg_read_scanlines(&jpeg_, &row, 1);
        return true;
    }

    void open_other(std::unique_ptr<image_formats::GreyRows> rows) {
        format_ = Format::Other;
        other_ = std::move(rows);
        width_ = other_->width;
        height_ = other_->height;
    }

    void open_webp() {
        int w = 0;
        int h = 0;
        if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size(), &w, &h))
            fail("not a valid WebP picture");
        width_ = static_cast<std::uint32_t>(w);
        height_ = static_cast<std::uint32_t>(h);
    }

    /// A WebP picture is decoded whole, in colour, then made grey.
    const std::uint8_t* webp_row() {
        if (next_ == 0) {
            cv::Mat colour(static_cast<int>(height_), static_cast<int>(width_), CV_8UC3);
            if (!WebPDecodeBGRInto(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size(), colour.data,
                                   colour.total() * colour.elemSize(), static_cast<int>(colour.step)))
                fail("damaged WebP data");
            cv::cvtColor(colour, whole_, cv::COLOR_BGR2GRAY);
        }
        return whole_.ptr(static_cast<int>(next_));
    }

    /// The kinds of file read.
    enum class Format {
        Png,   ///< through libpng
        Jpeg,  ///< through libjpeg
        Webp,  ///< through libwebp
        Other, ///< BMP, PNM or TIFF, through `other_`
    };

    std::string bytes_;
    std::string name_;
    Format format_ = Format::Png;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t next_ = 0;
    std::vector<std::uint8_t> pixels_;

    png_structp png_ptr_ = nullptr;
    png_infop png_info_ = nullptr;
    PngMessage png_message_;
    MemorySource source_;
    int interlace_ = PNG_INTERLACE_NONE;
    int passes_ = 1;

    jpeg_decompress_struct jpeg_{};
    JpegErrors jpeg_errors_{};
    bool jpeg_open_ = false;
    bool jpeg_started_ = false;
    int orientation_ = 1;
    cv::Mat whole_;

    std::unique_ptr<image_formats::GreyRows> other_;
};

GreyImageReader::GreyImageReader(std::string bytes, const std::string& name)
    : impl_(std::make_unique<Impl>(std::move(bytes), name)) {}

GreyImageReader::~GreyImageReader() = default;

std::uint32_t GreyImageReader::width() const { return impl_->width(); }
std::uint32_t GreyImageReader::height() const { return impl_->height(); }
const std::uint8_t* GreyImageReader::next_row() { return impl_->next_row(); }

// ---- PNG output

namespace {

void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void png_flush_nothing(png_structp) {}

bool write_png(png_structp png, png_infop info, std::string& out, const std::uint8_t* pixels, int width, int height,
               std::size_t stride, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, png_append, png_flush_nothing);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(pixels + y * stride);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

}  // namespace

namespace {

/// The bytes that `write(png, info, out)` has libpng write (false when libpng
/// failed); ValueError with libpng's message on failure.
std::string png_written_by(const std::function<bool(png_structp, png_infop, std::string&)>& write) {
    PngMessage message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_warning_ignored);
    if (!png) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::bad_alloc();
    }
    std::string out;
    const bool ok = write(png, info, out);
    png_destroy_write_struct(&png, &info);
    if (!ok) throw ValueError(std::string("cannot encode PNG: ") + message.text);
    return out;
}

}  // namespace

std::string encode_png_bgr(const std::uint8_t* pixels, int width, int height, std::size_t stride) {
    std::vector<png_bytep> rows(static_cast<std::size_t>(height > 0 ? height : 0));
    return png_written_by([&](png_structp png, png_infop info, std::string& out) {
        return write_png(png, info, out, pixels, width, height, stride, rows);
    });
}

namespace {

bool write_jpeg(jpeg_compress_struct& jpeg, JpegErrors& errors, unsigned char*& buffer, unsigned long& size,
                int width, int height, const std::function<const std::uint8_t*(int row)>& row_at) {
    if (setjmp(errors.jump)) return false;
    jpeg_create_compress(&jpeg);
    jpeg_mem_dest(&jpeg, &buffer, &size);
    jpeg.image_width = static_cast<JDIMENSION>(width);
    jpeg.image_height = static_cast<JDIMENSION>(height);
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 95, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    while (jpeg.next_scanline < jpeg.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(row_at(static_cast<int>(jpeg.next_scanline)));
        jpeg_write_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_compress(&jpeg);
    return true;
}

/// JPEG bytes of a picture whose row y `row_at(y)` gives, rows asked in order.
std::string encode_jpeg_with(int width, int height, const std::function<const std::uint8_t*(int row)>& row_at) {
    jpeg_compress_struct jpeg{};
    JpegErrors errors{};
    jpeg.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpeg_fail;
    errors.pub.output_message = jpeg_output_dropped;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = write_jpeg(jpeg, errors, buffer, size, width, height, row_at);
    jpeg_destroy_compress(&jpeg);
    std::string out = ok ? std::string(reinterpret_cast<const char*>(buffer), size) : std::string();
    std::free(buffer);
    if (!ok) throw ValueError(std::string("cannot encode JPEG: ") + errors.text);
    return out;
}

}  // namespace

std::string encode_jpeg_bgr(const std::uint8_t* pixels, int width, int height, std::size_t stride) {
    return encode_jpeg_with(width, height, [&](int y) { return pixels + static_cast<std::size_t>(y) * stride; });
}

std::string encode_jpeg_bgr_rows(int width, int height, const PictureRows& rows) {
    const std::uint8_t* run = nullptr;
    int run_end = 0;
    return encode_jpeg_with(width, height, [&](int y) {
        if (y >= run_end) {
            int repeats = 1;
            run = rows(y, repeats);
            run_end = y + std::max(1, repeats);
        }
        return run;
    });
}

// ---- PNG output of a picture given by its rows

namespace {

/// The zlib stream of a PNG's rows, filtered (by the previous pixel, or the
/// row above) and deflated at the fastest level. A run of equal rows is cut
/// off from what comes before it by a full flush (the stream forgets what it
/// saw, and its bytes end on a byte boundary); a piece of REPEAT_PIECE such
/// rows, deflated once on its own and ending in a full flush too, is then
/// repeated as bytes, and its checksum joined to the stream's.
class PngRowStream {
public:
    /// A stream of rows of `row_bytes` bytes each (the filter byte aside),
    /// deflated with `strategy` (zlib's) at the fastest level.
    PngRowStream(std::size_t row_bytes, int strategy) : strategy_(strategy), filtered_(row_bytes + 1) {
        open(main_);
        out_.push_back('\x78');  // deflate, 32 KiB window
        out_.push_back('\x01');  // fastest level; header check bits
    }
    ~PngRowStream() {
        deflateEnd(&main_);
        if (piece_open_) deflateEnd(&piece_);
    }
    PngRowStream(const PngRowStream&) = delete;
    PngRowStream& operator=(const PngRowStream&) = delete;

    /// `count` rows, each holding `bgr`.
    void add(const std::uint8_t* bgr, int count) {
        filter(bgr);
        add_filtered_rows(count);
    }

    /// `count` rows, each holding `runs`.
    void add(const PixelRuns& runs, int count) {
        filter(runs);
        add_filtered_rows(count);
    }

    /// `count` rows, each holding the bytes `packed`, filtered by the row above
    /// (filter type 2, each byte less the byte above it; 0 above the first
    /// row): the strokes of a drawing run on from row to row, so most bytes
    /// become 0 and the deflated runs long.
    void add_up_filtered(const std::uint8_t* packed, int count) {
        const std::size_t n = filtered_.size() - 1;
        if (above_.size() != n) above_.assign(n, 0);
        filtered_[0] = 2;
        std::uint8_t* out = filtered_.data() + 1;
        std::size_t j = 0;
        for (; j + 8 <= n; j += 8) {
            std::uint64_t now, before;
            std::memcpy(&now, packed + j, 8);
            std::memcpy(&before, above_.data() + j, 8);
            // Bytewise difference without borrows across bytes.
            const std::uint64_t high = 0x8080808080808080ull;
            const std::uint64_t diff = ((now | high) - (before & ~high)) ^ ((now ^ ~before) & high);
            std::memcpy(out + j, &diff, 8);
        }
        for (; j < n; ++j) out[j] = static_cast<std::uint8_t>(packed[j] - above_[j]);
        std::memcpy(above_.data(), packed, n);
        filtered_adler_ = adler32(adler32(0, nullptr, 0), filtered_.data(), static_cast<uInt>(filtered_.size()));
        add_filtered_rows(1);
        if (count > 1) {
            std::memset(out, 0, n);
            filtered_adler_ = adler32(adler32(0, nullptr, 0), filtered_.data(), static_cast<uInt>(filtered_.size()));
            add_filtered_rows(count - 1);
        }
    }

    /// The whole zlib stream.
    std::string finish() {
        deflate_into(main_, out_, nullptr, 0, Z_FINISH);
        for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((adler_ >> shift) & 0xFF));
        return std::move(out_);
    }

private:
    static constexpr int MIN_REPEAT = 4;
    static constexpr int REPEAT_PIECE = 32;
    static constexpr int NO_FLUSH = Z_NO_FLUSH;
    static constexpr std::uint32_t MOD = 65521;  // the checksum's modulus

    /// `count` copies of the filtered row.
    void add_filtered_rows(int count) {
        const std::size_t n = filtered_.size();
        if (count < MIN_REPEAT) {
            for (int k = 0; k < count; ++k) add_filtered(main_, out_, NO_FLUSH);
            return;
        }
        if (piece_row_ != filtered_) make_piece();
        deflate_into(main_, out_, nullptr, 0, Z_FULL_FLUSH);
        for (int k = 0; k + REPEAT_PIECE <= count; k += REPEAT_PIECE) {
            out_ += piece_bytes_;
            adler_ = adler32_combine(adler_, piece_adler_, static_cast<z_off_t>(n * REPEAT_PIECE));
        }
        for (int k = 0; k < count % REPEAT_PIECE; ++k) add_filtered(main_, out_, NO_FLUSH);
    }

    void open(z_stream& z) const {
        if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, strategy_) != Z_OK) throw std::bad_alloc();
    }
    static void deflate_into(z_stream& z, std::string& out, const std::uint8_t* data, std::size_t n, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(n);
        unsigned char buffer[1 << 15];
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            if (deflate(&z, flush) == Z_STREAM_ERROR) throw ValueError("cannot encode PNG: deflate failed");
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in > 0);
    }
    /// The filtered row into `z`, and into the stream's checksum.
    void add_filtered(z_stream& z, std::string& out, int flush) {
        deflate_into(z, out, filtered_.data(), filtered_.size(), flush);
        adler_ = adler32_combine(adler_, filtered_adler_, static_cast<z_off_t>(filtered_.size()));
    }
    /// Filter type 1 (each byte less the same channel of the pixel before), red
    /// first, and the row's own checksum. Where eight pixels equal the pixel
    /// before each (a blank stretch), their filtered bytes are all 0 whatever
    /// the channel order, which the checksum takes in one step.
    void filter(const std::uint8_t* bgr) {
        std::uint32_t a = 1, b = 0;
        auto take = [&](std::uint8_t v) {
            a += v;
            b += a;
        };
        filtered_[0] = 1;
        take(1);
        const std::size_t pixels = (filtered_.size() - 1) / 3;
        std::size_t p = 0;
        auto one_pixel = [&](std::size_t q) {
            const std::uint8_t* px = bgr + 3 * q;
            const std::uint8_t* before = q > 0 ? px - 3 : nullptr;
            std::uint8_t* o = &filtered_[1 + 3 * q];
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t v = px[2 - c];
                o[c] = static_cast<std::uint8_t>(v - (before ? before[2 - c] : 0));
                take(o[c]);
            }
        };
        if (pixels > 0) one_pixel(p++);
        while (p < pixels) {
            if (p + 8 <= pixels && std::memcmp(bgr + 3 * p, bgr + 3 * p - 3, 24) == 0) {
                std::memset(&filtered_[1 + 3 * p], 0, 24);
                b += 24 * a;
                p += 8;
            } else {
                const std::size_t end = std::min(pixels, p + 8);
                for (; p < end; ++p) one_pixel(p);
            }
            a %= MOD;
            b %= MOD;
        }
        filtered_adler_ = (static_cast<uLong>(b % MOD) << 16) | (a % MOD);
    }
    /// The same for a row of runs: only the first pixel of a run differs from
    /// the pixel before it, every other filtered byte is 0. A byte v at place j
    /// of the n filtered bytes adds v to the checksum's first sum and v (n - j)
    /// to its second.
    void filter(const PixelRuns& runs) {
        const std::size_t n = filtered_.size();
        std::memset(filtered_.data(), 0, n);
        std::uint64_t a = 1, b = n;  // the first sum starts at 1, which each byte adds to the second
        auto put = [&](std::size_t j, std::uint8_t v) {
            filtered_[j] = v;
            a += v;
            b += static_cast<std::uint64_t>(v) * (n - j);
        };
        put(0, 1);
        std::array<std::uint8_t, 3> before{0, 0, 0};
        int start = 0;
        const int width = static_cast<int>((n - 1) / 3);
        for (std::size_t k = 0; k < runs.colours.size() && start < width; ++k) {
            const std::array<std::uint8_t, 3>& colour = runs.colours[k];
            const int end = std::min(width, k < runs.ends.size() ? runs.ends[k] : width);
            if (end <= start) continue;
            const std::size_t j = 1 + 3 * static_cast<std::size_t>(start);
            for (int c = 0; c < 3; ++c) put(j + c, static_cast<std::uint8_t>(colour[2 - c] - before[2 - c]));
            before = colour;
            start = end;
        }
        filtered_adler_ = (static_cast<uLong>(b % MOD) << 16) | static_cast<uLong>(a % MOD);
    }
    /// The piece of REPEAT_PIECE copies of the filtered row, with its checksum.
    void make_piece() {
        if (!piece_open_) {
            open(piece_);
            piece_open_ = true;
        } else {
            deflateReset(&piece_);
        }
        piece_bytes_.clear();
        const uLong own = adler_;
        adler_ = adler32(0, nullptr, 0);
        for (int k = 0; k < REPEAT_PIECE; ++k)
            add_filtered(piece_, piece_bytes_, k + 1 < REPEAT_PIECE ? NO_FLUSH : Z_FULL_FLUSH);
        piece_adler_ = adler_;
        adler_ = own;
        piece_row_ = filtered_;
    }

    int strategy_ = Z_RLE;
    z_stream main_{};
    z_stream piece_{};
    bool piece_open_ = false;
    std::vector<std::uint8_t> filtered_;
    std::vector<std::uint8_t> above_;  ///< the row above, for filter type 2
    uLong filtered_adler_ = 1;
    std::string out_;
    uLong adler_ = adler32(0, nullptr, 0);
    std::vector<std::uint8_t> piece_row_;
    std::string piece_bytes_;
    uLong piece_adler_ = 0;
};

/// How the rows of a PNG hold their pixels: 8-bit red, green, blue, or
/// indices of `bit_depth` bits into `palette`.
struct PngLayout {
    int bit_depth = 8;
    std::vector<png_color> palette;  ///< empty for red, green, blue
};

bool write_png_rows(png_structp png, png_infop info, std::string& out, int width, int height,
                    const PngLayout& layout, const std::string& idat) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, png_append, png_flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), layout.bit_depth,
                 layout.palette.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    png_write_info(png, info);
    constexpr std::size_t CHUNK = 1 << 20;
    const auto* data = reinterpret_cast<png_const_bytep>(idat.data());
    for (std::size_t at = 0; at < idat.size(); at += CHUNK)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data + at, std::min(CHUNK, idat.size() - at));
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    return true;
}

}  // namespace

namespace {

/// The PNG of a picture whose rows `add(stream, y)` gives, each call adding
/// the rows from y on and returning how many.
std::string encode_png_with(int width, int height, const PngLayout& layout,
                            const std::function<int(PngRowStream&, int row)>& add) {
    if (width <= 0 || height <= 0) throw ValueError("cannot encode PNG: the picture has no pixels");
    const std::size_t samples = layout.palette.empty() ? 3 : 1;
    const std::size_t bits = samples * static_cast<std::size_t>(layout.bit_depth) * static_cast<std::size_t>(width);
    // Rows of palette indices filtered by the row above are mostly 0, with
    // the strokes' edges repeating from row to row, which the matches of the
    // default strategy find further back than runs of one byte.
    PngRowStream stream((bits + 7) / 8, layout.palette.empty() ? Z_RLE : Z_DEFAULT_STRATEGY);
    for (int y = 0; y < height;) y += add(stream, y);
    const std::string idat = stream.finish();
    return png_written_by([&](png_structp png, png_infop info, std::string& out) {
        return write_png_rows(png, info, out, width, height, layout, idat);
    });
}

std::string encode_png_with(int width, int height, const std::function<int(PngRowStream&, int row)>& add) {
    return encode_png_with(width, height, PngLayout{}, add);
}

}  // namespace

std::string encode_png_bgr_rows(int width, int height, const PictureRows& rows) {
    return encode_png_with(width, height, [&](PngRowStream& stream, int y) {
        int repeats = 1;
        const std::uint8_t* row = rows(y, repeats);
        repeats = std::clamp(repeats, 1, height - y);
        stream.add(row, repeats);
        return repeats;
    });
}

std::string encode_png_bgr_runs(int width, int height, const PictureRowRuns& rows) {
    PixelRuns runs;
    return encode_png_with(width, height, [&](PngRowStream& stream, int y) {
        int repeats = 1;
        runs.colours.clear();
        runs.ends.clear();
        rows(y, runs, repeats);
        repeats = std::clamp(repeats, 1, height - y);
        stream.add(runs, repeats);
        return repeats;
    });
}

std::string encode_png_palette_rows(int width, int height, std::span<const std::array<std::uint8_t, 3>> palette,
                                   int bit_depth, const PictureRows& rows) {
    if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8)
        throw ValueError("cannot encode PNG: palette indices of " + std::to_string(bit_depth) + " bits");
    if (palette.empty() || palette.size() > (std::size_t{1} << bit_depth))
        throw ValueError("cannot encode PNG: " + std::to_string(palette.size()) + " palette colours at " +
                         std::to_string(bit_depth) + " bits");
    PngLayout layout;
    layout.bit_depth = bit_depth;
    for (const auto& rgb : palette) layout.palette.push_back(png_color{rgb[0], rgb[1], rgb[2]});
    return encode_png_with(width, height, layout, [&](PngRowStream& stream, int y) {
        int repeats = 1;
        const std::uint8_t* row = rows(y, repeats);
        repeats = std::clamp(repeats, 1, height - y);
        stream.add_up_filtered(row, repeats);
        return repeats;
    });
}

}  // namespace ormavex
