// BMP, PNM and TIFF pictures read as grey, checked against OpenCV's codecs,
// which the program used before and whose results it keeps.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../../support/file_bytes.h"
#include "../../support/grey_pictures.h"
#include "../../support/png_files.h"
#include "../../support/scratch_dir.h"
#include "platform/raster/image_codec.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using png_test::noise;

using grey_test::opencv_grey;
using grey_test::our_grey;

/// Checks that we read the bytes as the same grey picture as OpenCV.
void expect_read_as_opencv(const std::string& bytes) {
    // An empty matrix means that OpenCV refused the bytes, which leaves nothing to compare with.
    // The ASSERT macros return from this helper only, so a table loop in the calling test goes on
    // with its next case.
    const cv::Mat theirs = opencv_grey(bytes);
    ASSERT_FALSE(theirs.empty());
    const cv::Mat ours = our_grey(bytes);
    // The shapes have to agree before the pixels are compared, because OpenCV throws when matrices
    // of different sizes meet in an element-wise comparison.
    ASSERT_EQ(ours.rows, theirs.rows);
    ASSERT_EQ(ours.cols, theirs.cols);
    EXPECT_EQ(cv::countNonZero(ours != theirs), 0);
}

// Writes the low `bytes` bytes of `v`, least significant first: le(40, 4) gives 28 00 00 00.
// Higher bits are dropped, and a negative argument arrives as its two's complement, which is how
// make_bmp stores a negative height. `bytes` must not exceed 4, or the shift would pass the width
// of the type.
std::string le(std::uint32_t v, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
    return out;
}

/// A BMP file: `bits` per pixel, rows of noise, a palette of `colours` entries
/// (all of 1 << bits when 0) for indexed pictures, the header of `header_size`
/// bytes (12, 40 or 124), stored bottom up unless `top_down`.
struct BmpLayout {
    int width;
    int height;
    int bits;
    // Stored as a negative height, so it has an effect only with the headers of 40 bytes and more.
    bool top_down = false;
    std::uint32_t header_size = 40;
    std::uint32_t compression = 0;
    // Written right after the header as four bytes each; the kinds that use them have compression
    // 3.
    std::vector<std::uint32_t> masks = {};
    std::uint32_t colours = 0;
    // Gives the three colour bytes of a palette entry the same value.
    bool grey_palette = false;
};

// Joins the file header of 14 bytes, the picture header, the palette or masks, and the pixels. The
// palette is drawn from `seed` and the pixels from `seed + 1`, so callers that want unrelated
// files have to step the seed by two.
std::string make_bmp(const BmpLayout& layout, std::uint64_t seed) {
    // Rows are rounded up to whole bytes and then to a multiple of four. At 13 pixels, 24 bits
    // give 39 bytes and a pitch of 40, and 1 bit gives 2 bytes and a pitch of 4.
    const std::size_t pitch = ((static_cast<std::size_t>(layout.width) * layout.bits + 7) / 8 + 3) & ~std::size_t{3};
    // The 12-byte header goes with palette entries of three bytes; the later headers add a fourth
    // byte to each.
    const std::size_t entry = layout.header_size == 12 ? 3 : 4;
    const std::size_t palette_entries = layout.bits <= 8 ? (layout.colours ? layout.colours : 1u << layout.bits) : 0;
    std::string palette;
    // The extra byte keeps the request above zero when the picture has no palette.
    const auto random = noise(palette_entries * 3 + 1, seed);
    for (std::size_t k = 0; k < palette_entries; ++k) {
        for (int c = 0; c < 3; ++c) palette += static_cast<char>(layout.grey_palette ? random[3 * k] : random[3 * k + c]);
        if (entry == 4) palette += '\0';
    }
    // Masks stand where a palette would. Pictures of 16 and 32 bits have no palette entries, so
    // for them the masks begin directly after the header.
    for (std::uint32_t m : layout.masks) palette += le(m, 4);
    std::string header;
    if (layout.header_size == 12) {
        // This short header holds width and height in two bytes each and has no fields for
        // compression or palette size.
        header = le(12, 4) + le(layout.width, 2) + le(layout.height, 2) + le(1, 2) + le(layout.bits, 2);
    } else {
        // These fields add up to 40 bytes. The sign of the height carries the row order: -7 means
        // seven rows stored from the top down.
        header = le(layout.header_size, 4) + le(layout.width, 4) + le(layout.top_down ? -layout.height : layout.height, 4) +
                 le(1, 2) + le(layout.bits, 2) + le(layout.compression, 4) + le(pitch * layout.height, 4) + le(2835, 4) +
                 le(2835, 4) + le(layout.colours, 4) + le(0, 4);
        // Adds nothing to a 40-byte header and 84 zero bytes to one of 124. A size below 40 other
        // than 12 would wrap around in the subtraction.
        header += std::string(layout.header_size - 40, '\0');
    }
    // Where the pixels start, counted from the beginning of the file: 14 + 40 = 54 for a plain
    // 24-bit picture, and 14 + 40 + 1024 = 1078 for 8 bits with a full palette.
    const std::size_t offset = 14 + header.size() + palette.size();
    // The padding at the end of the rows is noise as well, so a reader that took padding for
    // pixels would give a different picture.
    const auto pixels = noise(pitch * layout.height, seed + 1);
    return "BM" + le(static_cast<std::uint32_t>(offset + pixels.size()), 4) + le(0, 4) + le(offset, 4) + header +
           palette + std::string(pixels.begin(), pixels.end());
}

/// A run-length coded BMP of 8 or 4 bits a pixel with the given coded pixel data.
std::string make_rle_bmp(int width, int height, int bits, const std::vector<int>& runs, std::uint64_t seed) {
    // Builds an ordinary BMP first to get a matching header and palette, then swaps its pixels for
    // the coded bytes.
    BmpLayout layout{width, height, bits};
    layout.compression = bits == 8 ? 1 : 2;
    std::string bmp = make_bmp(layout, seed);
    // Bytes 10 and 11 are the low half of the pixel offset, which is enough because the offset is
    // at most 1078 here. Cutting there drops the noise pixels and keeps what comes before them.
    // The casts to unsigned stop a byte above 127 from being sign-extended.
    bmp.resize(static_cast<unsigned char>(bmp[10]) | static_cast<unsigned char>(bmp[11]) << 8);
    for (int b : runs) bmp += static_cast<char>(b);
    return bmp;
}

/// A TIFF file written by libtiff.
struct TiffLayout {
    int width;
    int height;
    std::uint16_t photometric;
    std::uint16_t samples;
    std::uint16_t bits;
    std::uint16_t compression;
    std::uint32_t rows_per_strip = 0;  ///< 0: tiles of 16 x 16
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

// Lets libtiff write a real file in a scratch directory and returns its bytes. Strips or tiles are
// chosen by `rows_per_strip`. The fields are set before any pixels are written, because libtiff
// lays out the data from them.
std::string make_tiff(const TiffLayout& layout, std::uint64_t seed) {
    const ScratchDir dir("ormavex_tiff_test");
    const std::string path = dir.path("picture.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // above and an empty string ends the work here.
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    // RGB accounts for three samples only, so the fourth has to be declared as an extra one, here
    // alpha that is not multiplied into the colours.
    if (layout.samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<std::uint16_t> map[3];
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
        for (auto& channel : map) {
            // Each map entry is a 16-bit number made from two random bytes, so 8 bits need 2 << 8
            // = 512 bytes for 256 entries. Raising the seed gives each channel its own values.
            const auto random = noise(2u << layout.bits, ++seed);
            for (std::size_t k = 0; k < (1u << layout.bits); ++k)
                channel.push_back(static_cast<std::uint16_t>(random[2 * k] << 8 | random[2 * k + 1]));
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // Rows end on a whole byte: 21 pixels of one bit take 3 bytes, and 21 RGB pixels of 8 bits
    // take 63.
    const std::size_t row_bytes = (static_cast<std::size_t>(layout.width) * layout.samples * layout.bits + 7) / 8;
    const auto pixels = noise(row_bytes * layout.height, ++seed);
    if (layout.rows_per_strip) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rows_per_strip);
        // Rows go in from top to bottom, since compressed strips cannot be written in arbitrary
        // order.
        for (int y = 0; y < layout.height; ++y)
            TIFFWriteScanline(tif, const_cast<std::uint8_t*>(pixels.data() + y * row_bytes), y, 0);
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        const std::size_t tile_row = (16u * layout.samples * layout.bits + 7) / 8;
        std::vector<std::uint8_t> tile(tile_row * 16);
        for (int ty = 0; ty < layout.height; ty += 16)
            for (int tx = 0; tx < layout.width; tx += 16) {
                // The buffer is reused, so it is cleared to keep pixels of the previous tile out
                // of the part that lies beyond the picture's edge.
                std::fill(tile.begin(), tile.end(), 0);
                // Copying stops at the lower and right edges. In the 37-pixel RGB picture the tile
                // at tx = 32 starts at byte 96 of a 111-byte row, so 15 of its 48 bytes per row
                // are filled. The division by 8 is exact because tx is a multiple of 16.
                for (int y = 0; y < 16 && ty + y < layout.height; ++y)
                    for (std::size_t b = 0; b < tile_row && (tx * layout.samples * layout.bits) / 8 + b < row_bytes; ++b)
                        tile[y * tile_row + b] = pixels[(ty + y) * row_bytes + (tx * layout.samples * layout.bits) / 8 + b];
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    }
    // Closing writes out what libtiff still holds, the directory included, so the file must not be
    // read before this.
    TIFFClose(tif);
    return read_file(path);
}

}  // namespace

TEST(GreyImageReading, BmpOfEveryDepthReadsAsOpenCvReadIt) {
    // The values follow the order of the fields in BmpLayout. Rows 13 pixels wide need padding at
    // each depth except 32 bits, while those 64 wide need none. The mask sets describe 5-6-5 and
    // 5-5-5 pixels and plain 8-bit channels.
    const std::vector<BmpLayout> kinds = {
        {13, 7, 1},
        {13, 7, 1, true},
        {13, 7, 4},
        {13, 7, 4, false, 40, 0, {}, 5},  // indices past the palette are black
        {13, 7, 8},
        {13, 7, 8, false, 40, 0, {}, 0, true},
        {13, 7, 8, true, 124},
        {13, 7, 16},
        {13, 7, 16, false, 40, 3, {0xf800, 0x7e0, 0x1f}},
        {13, 7, 16, false, 40, 3, {0x7c00, 0x3e0, 0x1f}},
        {13, 7, 24},
        {13, 7, 24, true},
        {13, 7, 32},
        {13, 7, 32, false, 40, 3, {0xff0000, 0xff00, 0xff}},
        {13, 7, 1, false, 12},
        {13, 7, 8, false, 12},
        {13, 7, 24, false, 12},
        {1, 1, 24},
        {64, 33, 8},
        {64, 33, 4},
    };
    std::uint64_t seed = 40;
    for (const BmpLayout& kind : kinds) {
        // make_bmp uses two seeds for one file, so a step of two keeps the noise of neighbouring
        // kinds apart.
        seed += 2;
        SCOPED_TRACE(std::to_string(kind.bits) + " bits, header " + std::to_string(kind.header_size) +
                     ", compression " + std::to_string(kind.compression) + (kind.top_down ? ", top down " : " ") +
                     std::to_string(kind.width) + "x" + std::to_string(kind.height));
        expect_read_as_opencv(make_bmp(kind, seed));
    }
}

TEST(GreyImageReading, RunLengthCodedBmpReadsAsOpenCvReadIt) {
    struct Case {
        std::string name;
        int bits;
        // The coded pixel data byte by byte, placed directly after the palette.
        std::vector<int> runs;
        // When false, both readers have to refuse the file.
        bool readable;
    };
    // A pair is a count and a value, so {3, 9, 4, 200} fills a row of seven. After a zero, 0 ends
    // the row, 1 ends the picture, 2 moves by the next two bytes, and a larger number announces
    // that many literal pixels, padded to an even number of bytes: {0, 3, 10, 20, 30, 0}. With 4
    // bits the two halves of the value take turns, so {7, 0x3c} gives 3, c, 3, c, 3, c, 3.
    const std::vector<Case> cases = {
        {"runs and row ends", 8, {3, 9, 4, 200, 0, 0, 7, 1, 0, 0, 2, 5, 0, 0, 7, 40, 0, 0, 1, 3, 6, 4, 0, 0}, true},
        {"rows filled exactly, then their ends", 8, {7, 9, 0, 0, 4, 3, 3, 8, 0, 0, 7, 1, 7, 2, 0, 0, 7, 7, 0, 0}, true},
        {"a run that fills its row runs on into the next", 8, {7, 9, 7, 10, 7, 11, 7, 12, 7, 13}, true},
        {"stored as they are, padded", 8, {0, 3, 10, 20, 30, 0, 4, 6, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 1}, true},
        {"a move across and down, then the end", 8, {2, 50, 0, 2, 3, 2, 1, 99, 0, 1}, true},
        {"ended at once", 8, {0, 1}, true},
        {"4 bits: colours taking turns", 4,
         {7, 0x3c, 0, 0, 4, 0xff, 0, 0, 3, 0x12, 0, 2, 2, 1, 2, 0x45, 0, 0, 1, 0x11, 0, 0, 7, 0x21, 0, 1}, true},
        {"4 bits: stored as they are", 4,
         {0, 5, 0x12, 0x34, 0x50, 0, 2, 0xab, 0, 0, 0, 3, 0xcd, 0xe0, 0, 0, 0, 0, 0, 0, 6, 0x98, 0, 1}, true},
        {"4 bits: the end of the picture ends only its row", 4, {2, 0x12, 0, 1}, false},
        {"4 bits: a move goes across only", 4, {2, 0x12, 0, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
        {"a run past the end of its row", 8, {8, 9, 0, 1}, false},
        {"4 bits: a full row, then a run", 4, {7, 0x11, 2, 0x22, 0, 1}, false},
        {"the data stop short", 8, {3, 9, 0, 0, 2}, false},
    };
    std::uint64_t seed = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bmp = make_rle_bmp(7, 5, c.bits, c.runs, ++seed);
        if (c.readable) {
            expect_read_as_opencv(bmp);
        } else {
            EXPECT_TRUE(opencv_grey(bmp).empty());
            EXPECT_THROW(our_grey(bmp), OSError);
        }
    }
}

TEST(GreyImageReading, BmpWrittenByOpenCvReadsBack) {
    // These files are laid out by OpenCV's own writer and not by make_bmp. Three channels at 23
    // pixels make 69 bytes, so the rows carry padding.
    for (const int type : {CV_8UC1, CV_8UC3}) {
        cv::Mat picture(19, 23, type);
        // The upper bound is exclusive, so bytes from 0 to 255 can occur.
        cv::randu(picture, 0, 256);
        std::vector<unsigned char> encoded;
        ASSERT_TRUE(cv::imencode(".bmp", picture, encoded));
        expect_read_as_opencv(std::string(encoded.begin(), encoded.end()));
    }
}

TEST(GreyImageReading, PnmOfEveryKindReadsAsOpenCvReadIt) {
    struct Case {
        std::string name;
        std::string bytes;
    };
    // Joins two random bytes into a 16-bit number and takes it modulo maxval + 1, so samples stay
    // within 0 to maxval. `gap` follows each sample; when it is empty the digits run together,
    // which only works for the one-digit samples of P1.
    auto text_samples = [](int count, int maxval, std::uint64_t seed, const char* gap) {
        const auto random = noise(static_cast<std::size_t>(count) * 2, seed);
        std::string out;
        for (int k = 0; k < count; ++k)
            out += std::to_string((random[2 * k] << 8 | random[2 * k + 1]) % (maxval + 1)) + gap;
        return out;
    };
    // These bytes are not reduced to the stated maximum, so the picture with maximum 63 can also
    // hold samples above it.
    auto byte_samples = [](std::size_t count, std::uint64_t seed) {
        const auto random = noise(count, seed);
        return std::string(random.begin(), random.end());
    };
    // The sample counts follow from the sizes. P4 packs 13 pixels into 2 bytes, so five rows take
    // 10. A maximum above 255 means two bytes a sample: 13 * 5 * 2 = 130 for P5 and 13 * 5 * 3 * 2
    // = 390 for P6.
    const std::vector<Case> cases = {
        {"P1", "P1\n# a comment\n5 3\n" + text_samples(15, 1, 1, " ")},
        {"P1 packed digits", "P1\n5 3\n" + text_samples(15, 1, 2, "") + "\n"},
        {"P2 255", "P2\n7 4\n255\n" + text_samples(28, 255, 3, "\n")},
        {"P2 15", "P2 7 4 15\n" + text_samples(28, 15, 4, " ")},
        {"P2 above the maximum", "P2 3 1 9\n4 12 9\n"},
        {"P2 1000", "P2\n7 4\n1000\n" + text_samples(28, 1000, 5, " ")},
        {"P3 255", "P3\n7 4\n255\n" + text_samples(84, 255, 6, " ")},
        {"P3 100", "P3\n#c\n7 4\n100\n" + text_samples(84, 100, 7, "\t")},
        {"P4", "P4\n13 5\n" + byte_samples(10, 8)},
        {"P5 255", "P5\n13 5\n255\n" + byte_samples(65, 9)},
        {"P5 63", "P5\n13 5\n63\n" + byte_samples(65, 10)},
        {"P5 65535", "P5\n13 5\n65535\n" + byte_samples(130, 11)},
        {"P6 255", "P6\n13 5\n255\n" + byte_samples(195, 12)},
        {"P6 4095", "P6 13 5 4095\n" + byte_samples(390, 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_read_as_opencv(c.bytes);
    }
}

TEST(GreyImageReading, TiffOfEveryKindReadsAsOpenCvReadIt) {
    // Thirteen rows in strips of 4 leave a last strip of one row, and 13 rows per strip put the
    // picture into a single one. The 37 x 21 pictures are tiled, with partly filled tiles at the
    // right and lower edges.
    const std::vector<TiffLayout> kinds = {
        {21, 13, PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_NONE, 4},
        {21, 13, PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_LZW, 5},
        {21, 13, PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_ADOBE_DEFLATE, 13},
        {21, 13, PHOTOMETRIC_MINISWHITE, 1, 8, COMPRESSION_NONE, 3},
        {21, 13, PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_NONE, 13},
        {21, 13, PHOTOMETRIC_MINISBLACK, 1, 16, COMPRESSION_LZW, 2},
        {21, 13, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, 4},
        {21, 13, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, 6},
        {21, 13, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_ADOBE_DEFLATE, 1},
        {21, 13, PHOTOMETRIC_RGB, 4, 8, COMPRESSION_NONE, 13},
        {21, 13, PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_NONE, 4},
        {21, 13, PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_LZW, 7},
        {21, 13, PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_ADOBE_DEFLATE, 13},
        {21, 13, PHOTOMETRIC_PALETTE, 1, 4, COMPRESSION_NONE, 4},
        {37, 21, PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_LZW, 0},
        {37, 21, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_ADOBE_DEFLATE, 0},
        {21, 13, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, 4, ORIENTATION_BOTLEFT},
        {21, 13, PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_NONE, 13, ORIENTATION_BOTLEFT},
    };
    std::uint64_t seed = 90;
    for (const TiffLayout& kind : kinds) {
        // make_tiff uses up to four seeds after the one it gets, three for a palette and one for
        // the pixels, so a step of five keeps the files independent.
        seed += 5;
        SCOPED_TRACE("photometric " + std::to_string(kind.photometric) + ", " + std::to_string(kind.samples) + "x" +
                     std::to_string(kind.bits) + " bits, compression " + std::to_string(kind.compression) +
                     ", rows per strip " + std::to_string(kind.rows_per_strip) + ", orientation " +
                     std::to_string(kind.orientation));
        const std::string bytes = make_tiff(kind, seed);
        // Decoded here first because expect_read_as_opencv treats an empty result as a failure,
        // while the 4-bit kind expects one.
        const cv::Mat theirs = opencv_grey(bytes);
        if (kind.bits == 4) {  // OpenCV read no 4-bit TIFF; neither do we
            EXPECT_TRUE(theirs.empty());
            EXPECT_THROW(our_grey(bytes), OSError);
            continue;
        }
        expect_read_as_opencv(bytes);
    }
}

TEST(GreyImageReading, BmpPnmAndTiffSizesComeFromTheHeader) {
    struct Case {
        std::string name;
        std::string bytes;
        std::uint32_t width;
        std::uint32_t height;
    };
    std::string bmp = make_bmp({4, 4, 24}, 3);
    // Width and height are the eight bytes from offset 18, after the 14-byte file header and the
    // 4-byte header size. The pixels remain those of a 4 x 4 picture.
    bmp.replace(18, 8, le(40000, 4) + le(30000, 4));
    std::string tiff = make_tiff({4, 4, PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_NONE, 4}, 5);
    const std::vector<Case> cases = {
        {"bmp", bmp, 40000, 30000},
        {"pgm", "P5\n40000 30000\n255\n" + std::string(64, 'x'), 40000, 30000},
        {"ppm text", "P3 50000 20000 255\n1 2 3\n", 50000, 20000},
        {"tiff", tiff, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GreyImageReader reader(c.bytes, "big");
        EXPECT_EQ(reader.width(), c.width);
        EXPECT_EQ(reader.height(), c.height);
        // Only the TIFF really holds the size it states. The others announce far more pixels than
        // they contain, so reading their rows has to fail at some point.
        if (c.width > 4) {
            EXPECT_THROW(
                {
                    for (std::uint32_t y = 0; y < c.height; ++y) reader.next_row();
                },
                OSError);
        }
    }
}

TEST(GreyImageReading, DamagedBmpPnmAndTiffAreOSErrorsNamingTheFile) {
    const std::string bmp = make_bmp({8, 8, 24}, 7);
    std::string jpeg_inside = make_bmp({8, 8, 24}, 7);
    // Byte 30 is the low byte of the compression field, at 14 + 16; the value 4 marks embedded
    // JPEG data.
    jpeg_inside[30] = 4;
    std::string no_width = bmp;
    no_width.replace(18, 4, le(0, 4));
    const std::string tiff = make_tiff({8, 8, PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, 8}, 9);
    struct Case {
        std::string name;
        std::string bytes;
        // True when the constructor must already fail; otherwise the header is whole and the error
        // is due while rows are read.
        bool at_open;
    };
    // Cutting the BMP to 30 bytes ends it inside its 40-byte header, while taking 40 bytes off the
    // end leaves 152 of its 192 pixel bytes. The TIFF cut to 6 bytes lacks part of its 8-byte
    // header.
    const std::vector<Case> cases = {
        {"bmp header cut", bmp.substr(0, 30), true},
        {"bmp no width", no_width, true},
        {"bmp holding a JPEG", jpeg_inside, true},
        {"bmp pixels cut", bmp.substr(0, bmp.size() - 40), false},
        {"pgm no maximum", "P5\n8 8\n", true},
        {"pgm letter", "P2\n8 x\n", true},
        {"pgm zero width", "P5 0 8 255\n", true},
        {"pgm pixels cut", "P5 8 8 255\n" + std::string(20, 'x'), false},
        {"pbm text cut", "P1 8 8\n0 1 0", false},
        {"tiff header cut", tiff.substr(0, 6), true},
        {"tiff directory cut", tiff.substr(0, 12), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(opencv_grey(c.bytes).empty());
        try {
            GreyImageReader reader(c.bytes, "x.img");
            // Reached only when the constructor did not throw, which is an error for the cases
            // marked `at_open`.
            EXPECT_FALSE(c.at_open) << "opened";
            for (std::uint32_t y = 0; y < reader.height(); ++y) reader.next_row();
            ADD_FAILURE() << "no error";
        } catch (const OSError& e) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix and leaves the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind("cannot decode image file 'x.img': ", 0), 0u) << e.what();
        }
    }
}

}  // namespace ormavex
