// TIFF pictures through libtiff's RGBA interface, which turns every kind of
// TIFF it knows (grey, RGB, palette, YCbCr, one to sixteen bits, any
// compression) into 8-bit colours, strip by strip or tile by tile. libtiff and
// the codecs behind it are loaded on the first TIFF picture, so that a run
// without one does not pay for them at start-up.
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <tiffio.h>

#include "platform/raster/image_codec_formats.h"
#include "utils/errors.h"

namespace ormavex::image_formats {

// Reads a TIFF held in memory and hands its rows out as 8-bit grey. A table of function pointers,
// filled once per process, stands in for linking to libtiff, and a set of callbacks lets libtiff
// read the caller's bytes as if they were a file. The row reader opens the picture and checks its
// header on construction, then keeps one band of decoded grey rows and decodes the next band when
// a row beyond it is asked for. Errors that libtiff reports are collected beside the byte source
// and end up in the exception text. The caller's bytes must stay alive as long as the reader,
// since they are not copied.
bool is_tiff(const std::string& bytes) {
    return bytes.size() >= 4 && (bytes.compare(0, 4, std::string("II*\0", 4)) == 0 ||
                                 bytes.compare(0, 4, std::string("MM\0*", 4)) == 0);
}

namespace {

/// The libtiff calls used, looked up once.
struct TiffLibrary {
    // decltype takes each pointer's type from tiffio.h without evaluating the operand, so naming
    // the functions here makes no link-time reference to libtiff.
    decltype(&TIFFOpenOptionsAlloc) options_alloc = nullptr;
    decltype(&TIFFOpenOptionsFree) options_free = nullptr;
    decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) options_max_alloc = nullptr;
    decltype(&TIFFOpenOptionsSetErrorHandlerExtR) options_errors = nullptr;
    decltype(&TIFFOpenOptionsSetWarningHandlerExtR) options_warnings = nullptr;
    decltype(&TIFFClientOpenExt) client_open = nullptr;
    decltype(&TIFFClose) close = nullptr;
    decltype(&TIFFGetField) get_field = nullptr;
    decltype(&TIFFIsTiled) is_tiled = nullptr;
    decltype(&TIFFRGBAImageOK) rgba_ok = nullptr;
    decltype(&TIFFReadRGBAStrip) read_strip = nullptr;
    decltype(&TIFFReadRGBATile) read_tile = nullptr;
    std::string missing;  ///< why the library could not be used, empty when it can
};

// Casts the symbol to whatever pointer type `out` has; nothing checks that the two belong
// together, so the name and the member must be kept in step. Only the first symbol not found is
// recorded, and later lookups leave that message alone.
template <typename F>
void look_up(void* handle, F& out, const char* symbol, std::string& missing) {
    out = reinterpret_cast<F>(::dlsym(handle, symbol));
    if (!out && missing.empty()) missing = std::string("libtiff has no ") + symbol;
}

// The outcome is kept for the whole process: a failed load is remembered in `missing` and not
// tried again. The pointers may be called only when `missing` is empty. The handle is never
// closed, so they stay valid.
const TiffLibrary& tiff_library() {
    static TiffLibrary library;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a decode, and
        // RTLD_LOCAL keeps libtiff's symbols from being used to resolve those of libraries loaded
        // later.
        void* handle = ::dlopen(ORMAVEX_TIFF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            library.missing = std::string("libtiff cannot be loaded: ") + (why ? why : ORMAVEX_TIFF_LIBRARY);
            return;
        }
        std::string& missing = library.missing;
        look_up(handle, library.options_alloc, "TIFFOpenOptionsAlloc", missing);
        look_up(handle, library.options_free, "TIFFOpenOptionsFree", missing);
        look_up(handle, library.options_max_alloc, "TIFFOpenOptionsSetMaxSingleMemAlloc", missing);
        look_up(handle, library.options_errors, "TIFFOpenOptionsSetErrorHandlerExtR", missing);
        look_up(handle, library.options_warnings, "TIFFOpenOptionsSetWarningHandlerExtR", missing);
        look_up(handle, library.client_open, "TIFFClientOpenExt", missing);
        look_up(handle, library.close, "TIFFClose", missing);
        look_up(handle, library.get_field, "TIFFGetField", missing);
        look_up(handle, library.is_tiled, "TIFFIsTiled", missing);
        look_up(handle, library.rgba_ok, "TIFFRGBAImageOK", missing);
        look_up(handle, library.read_strip, "TIFFReadRGBAStrip", missing);
        look_up(handle, library.read_tile, "TIFFReadRGBATile", missing);
    });
    return library;
}

/// The bytes libtiff reads from, and the first error it reported.
struct TiffSource {
    // Borrowed from the caller, not owned.
    const std::string* bytes = nullptr;
    std::uint64_t pos = 0;
    std::string error;
};

// Copies what is left when fewer than `size` bytes remain, and returns 0 at or past the end. With
// 100 bytes in all, position 90 and a size of 20, it copies 10 and moves to 100.
tmsize_t source_read(thandle_t handle, void* out, tmsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    const std::uint64_t total = source->bytes->size();
    if (size <= 0 || source->pos >= total) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), total - source->pos));
    std::memcpy(out, source->bytes->data() + source->pos, n);
    source->pos += n;
    return static_cast<tmsize_t>(n);
}

// The picture is opened for reading only, so any write is reported as failed.
tmsize_t source_write(thandle_t, void*, tmsize_t) { return -1; }

// toff_t is unsigned, so a step backwards arrives as a huge offset and relies on 64-bit
// wrap-around: from position 100, an offset of -20 gives 80. The position may land past the end,
// where source_read returns 0.
toff_t source_seek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? source->pos : whence == SEEK_END ? source->bytes->size() : 0;
    source->pos = base + offset;
    return source->pos;
}

// Nothing to release, as the bytes belong to the caller.
int source_close(thandle_t) { return 0; }

toff_t source_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes->size(); }

// Returning 0 says that no mapping is available, so libtiff goes through source_read and
// source_seek.
int source_map(thandle_t, void**, toff_t*) { return 0; }

void source_unmap(thandle_t, void*, toff_t) {}

// Keeps the first message until the text is cleared, because later ones are often only
// consequences of it. The formatted part is cut to 511 characters. The non-zero result tells
// libtiff the error is handled, so its global handler does not print it as well.
int keep_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* source = static_cast<TiffSource*>(user);
    if (source->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        source->error = (module && *module ? std::string(module) + ": " : std::string()) + text;
    }
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

/// The largest single allocation libtiff may make for one picture.
constexpr tmsize_t TIFF_ALLOCATION_LIMIT = tmsize_t{256} << 20;

/// The largest strip or tile read at once, in pixels.
constexpr std::uint64_t MAX_PIECE_PIXELS = std::uint64_t{1} << 26;

// libtiff holds the address of `source_` both as its file handle and as the error handler's data,
// so a reader must stay where it was built while the picture is open.
class TiffRows final : public GreyRows {
public:
    TiffRows(const std::string& bytes, const std::string& name) : lib_(tiff_library()), name_(name) {
        // This check comes before any call through the table, whose pointers may be null when the
        // library is missing.
        if (!lib_.missing.empty()) fail(lib_.missing);
        source_.bytes = &bytes;
        TIFFOpenOptions* options = lib_.options_alloc();
        if (!options) throw std::bad_alloc();
        lib_.options_max_alloc(options, TIFF_ALLOCATION_LIMIT);
        lib_.options_errors(options, keep_error, &source_);
        lib_.options_warnings(options, ignore_warning, nullptr);
        // The "m" in the mode turns memory mapping off, in line with source_map. The name serves
        // only for messages; no file of that name is opened.
        tif_ = lib_.client_open(name.c_str(), "rm", &source_, source_read, source_write, source_seek, source_close,
                                source_size, source_map, source_unmap, options);
        // Released before the result is checked, so that a failed open does not leak the options.
        lib_.options_free(options);
        if (!tif_) fail_with_error("not a readable TIFF file");
        // A constructor that throws does not get its destructor run, so the open picture has to be
        // closed here.
        try {
            open_header();
        } catch (...) {
            lib_.close(tif_);
            throw;
        }
    }

    // The members are destroyed only after this body, so `source_` is still there for any callback
    // made while closing.
    ~TiffRows() override { lib_.close(tif_); }

    // Works only for rows asked for in order: a row above the current band would not trigger a
    // decode, and the unsigned `y - band_top_` would wrap. The band starts out empty, so row 0
    // always decodes.
    const std::uint8_t* row(std::uint32_t y) override {
        if (y >= band_top_ + band_rows_) read_band(y);
        return grey_.data() + static_cast<std::size_t>(y - band_top_) * width;
    }

private:
    [[noreturn]] void fail(const std::string& message) const { fail_decoding(name_, message); }

    [[noreturn]] void fail_with_error(const std::string& otherwise) const {
        fail(source_.error.empty() ? otherwise : source_.error);
    }

    // Checks what can be refused from the tags alone, then settles the size of a piece: a tile, or
    // a strip taken as a piece as wide as the picture.
    void open_header() {
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        std::uint16_t photometric = 0;
        if (lib_.get_field(tif_, TIFFTAG_IMAGEWIDTH, &w) != 1 || lib_.get_field(tif_, TIFFTAG_IMAGELENGTH, &h) != 1)
            fail_with_error("the picture has no size");
        if (lib_.get_field(tif_, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
            fail("the picture does not say how its samples make colours");
        // Stays 1 when the tag is absent, which is the TIFF default.
        std::uint16_t bits = 1;
        lib_.get_field(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
        if (bits != 1 && bits != 8 && bits != 16 && bits != 32 && bits != 64)
            fail(std::to_string(bits) + "-bit samples are not read");
        char why[1024] = {};
        if (!lib_.rgba_ok(tif_, why)) fail(why);
        if (w == 0 || h == 0) fail("the picture is empty");
        width = w;
        height = h;
        tiled_ = lib_.is_tiled(tif_) != 0;
        if (tiled_) {
            lib_.get_field(tif_, TIFFTAG_TILEWIDTH, &piece_width_);
            lib_.get_field(tif_, TIFFTAG_TILELENGTH, &piece_height_);
        } else {
            lib_.get_field(tif_, TIFFTAG_ROWSPERSTRIP, &piece_height_);
        }
        // A strip spans the full width. A missing strip height means one strip for the whole
        // picture, and a larger one is cut to the picture's height. Tile sizes are not cut,
        // because the RGBA call fills a whole tile even where it overhangs the edge.
        if (piece_width_ == 0 || !tiled_) piece_width_ = width;
        if (piece_height_ == 0 || (!tiled_ && piece_height_ > height)) piece_height_ = height;
        // Multiplied in 64 bits, as two 32-bit sizes can overflow 32. The limit bounds `rgba_`:
        // 8192x8192 just passes and takes 256 MiB at four bytes a pixel.
        if (static_cast<std::uint64_t>(piece_width_) * piece_height_ > MAX_PIECE_PIXELS)
            fail("strips or tiles of " + std::to_string(piece_width_) + "x" + std::to_string(piece_height_) +
                 " pixels are not read");
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        lib_.get_field(tif_, TIFFTAG_ORIENTATION, &orientation);
        // The RGBA interface delivers each strip or tile bottom row first; a
        // picture stored from the bottom up also has its bands in reverse.
        bottom_up_ = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
                     orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
    }

    /// Decodes the band of strips or tiles that holds row `y` into grey; all of
    /// them when the picture is stored from the bottom up.
    void read_band(std::uint32_t y) {
        if (bottom_up_) {
            band_top_ = 0;
            band_rows_ = height;
            grey_.resize(static_cast<std::size_t>(width) * height);
            // Pieces go in from the bottom of the buffer upwards. With 100 rows in strips of 32,
            // the strip stored at 0 fills rows 68 to 99 and the last, of 4 rows stored at 96,
            // fills rows 0 to 3.
            for (std::uint32_t stored = 0; stored < height; stored += piece_height_) {
                const std::uint32_t rows = std::min(piece_height_, height - stored);
                decode(stored, rows, grey_.data() + static_cast<std::size_t>(height - stored - rows) * width);
            }
            return;
        }
        // Rounds down to the first row of a piece, which the strip call requires. With pieces of
        // 32 rows in a picture of 100, row 40 gives the band from 32, and row 96 gives a band of
        // only 4 rows.
        band_top_ = y / piece_height_ * piece_height_;
        band_rows_ = std::min(piece_height_, height - band_top_);
        grey_.resize(static_cast<std::size_t>(width) * band_rows_);
        decode(band_top_, band_rows_, grey_.data());
    }

    /// The `rows` rows of the strips or tiles stored from row `top` as grey
    /// rows at `out`, in reverse of the order the RGBA interface gives them.
    void decode(std::uint32_t top, std::uint32_t rows, std::uint8_t* out) {
        rgba_.resize(static_cast<std::size_t>(piece_width_) * piece_height_);
        // Runs once for strips, whose piece width is the picture's; for tiles it goes across the
        // band from left to right.
        for (std::uint32_t x = 0; x < width; x += piece_width_) {
            const std::uint32_t columns = std::min(piece_width_, width - x);
            // Drops messages from earlier calls, so that a failure below is not blamed on one of
            // them.
            source_.error.clear();
            const int ok = tiled_ ? lib_.read_tile(tif_, x, top, rgba_.data()) : lib_.read_strip(tif_, top, rgba_.data());
            if (!ok) fail_with_error("damaged pixel data");
            // A tile cut by the picture's lower edge sits at the end of the buffer.
            const std::size_t skip = tiled_ ? static_cast<std::size_t>(piece_height_ - rows) * piece_width_ : 0;
            for (std::uint32_t i = 0; i < rows; ++i) {
                // The step between source rows is the full piece width, even where the right edge
                // cuts the tile and only `columns` pixels are copied.
                const std::uint32_t* src = rgba_.data() + skip + static_cast<std::size_t>(i) * piece_width_;
                // Turns the piece the right way up: with 4 rows, source row 0 goes to output row 3
                // and source row 3 to output row 0.
                std::uint8_t* dst = out + static_cast<std::size_t>(rows - 1 - i) * width + x;
                for (std::uint32_t k = 0; k < columns; ++k)
                    dst[k] = grey_of(TIFFGetR(src[k]), TIFFGetG(src[k]), TIFFGetB(src[k]));
            }
        }
    }

    const TiffLibrary& lib_;
    std::string name_;
    TiffSource source_;
    TIFF* tif_ = nullptr;
    bool tiled_ = false;
    bool bottom_up_ = false;
    std::uint32_t piece_width_ = 0;
    std::uint32_t piece_height_ = 0;
    // The grey rows now in `grey_` are `band_top_` up to, but not including, `band_top_ +
    // band_rows_`.
    std::uint32_t band_top_ = 0;
    std::uint32_t band_rows_ = 0;
    // Holds one piece at a time and is reused from piece to piece.
    std::vector<std::uint32_t> rgba_;
    std::vector<std::uint8_t> grey_;
};

}  // namespace

std::unique_ptr<GreyRows> open_tiff(const std::string& bytes, const std::string& name) {
    return std::make_unique<TiffRows>(bytes, name);
}

}  // namespace ormavex::image_formats
