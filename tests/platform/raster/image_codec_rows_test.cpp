// Pictures encoded from their rows decode to the pixels that the encoders of
// whole pictures write, runs of equal rows included.
#include "platform/raster/image_codec.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "utils/errors.h"

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ormavex {
namespace {

/// A picture made of runs of rows: each run `count` rows of one kind.
struct Run {
    // The kind fixes the content of one row, which is then repeated. NOISE is thus a single random
    // row shown `count` times, not fresh noise in each row.
    enum Kind { WHITE, NOISE, STRIPE, BLACK } kind;
    int count;
};

struct Picture {
    const char* name;
    int width;
    std::vector<Run> runs;
};

// Draws from `random` for NOISE rows only. The caller's generator is advanced, so the same picture
// comes out again only from a generator seeded anew.
cv::Mat picture_of(const Picture& p, std::mt19937& random) {
    int height = 0;
    for (const Run& r : p.runs) height += r.count;
    cv::Mat image(height, p.width, CV_8UC3);
    int y = 0;
    for (const Run& r : p.runs) {
        // Starting from white means that WHITE needs no branch below.
        std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(p.width), 255);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (r.kind == Run::NOISE) row[i] = static_cast<std::uint8_t>(random());
            // Five coloured pixels in each 17, the rest white. i / 3 is the pixel and i % 3 the
            // channel, which gives the coloured ones 100, 150 and 200 in blue, green and red.
            if (r.kind == Run::STRIPE) row[i] = (i / 3) % 17 < 5 ? static_cast<std::uint8_t>(100 + i % 3 * 50) : 255;
            if (r.kind == Run::BLACK) row[i] = 0;
        }
        for (int k = 0; k < r.count; ++k, ++y) std::copy(row.begin(), row.end(), image.ptr<std::uint8_t>(y));
    }
    return image;
}

/// The rows of `image`, each with the number of equal rows that follow it.
PictureRows rows_of(const cv::Mat& image) {
    // `repeats` counts row y itself too, so it is 1 when the next row differs and 300 at the top
    // of the all-white picture. The image is captured by reference and has to outlive the returned
    // function.
    return [&image](int y, int& repeats) {
        repeats = 1;
        // The bound is tested first, so no row past the last one is touched.
        while (y + repeats < image.rows &&
               std::equal(image.ptr<std::uint8_t>(y), image.ptr<std::uint8_t>(y) + 3 * image.cols,
                          image.ptr<std::uint8_t>(y + repeats)))
            ++repeats;
        return image.ptr<std::uint8_t>(y);
    };
}

/// The rows of `image` as runs of equal pixels.
PictureRowRuns runs_of(const cv::Mat& image) {
    const PictureRows rows = rows_of(image);
    // `rows` is captured by value because the local one is gone once this function returns; the
    // image is still held by reference. The function appends to `runs` without clearing it, so it
    // relies on getting it empty for each call.
    return [&image, rows](int y, PixelRuns& runs, int& repeats) {
        const std::uint8_t* row = rows(y, repeats);
        for (int x = 0; x < image.cols; ++x) {
            const std::array<std::uint8_t, 3> colour{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
            // An end is the column after the run's last pixel. Pixels A A B give the colours A, B
            // and the ends 2, 3, so the last end equals the width.
            if (runs.colours.empty() || runs.colours.back() != colour) {
                runs.colours.push_back(colour);
                runs.ends.push_back(x + 1);
            } else {
                runs.ends.back() = x + 1;
            }
        }
    };
}

cv::Mat decoded(const std::string& bytes) {
    // The matrix only wraps the string's bytes, and the cast is needed because its constructor
    // takes a non-const pointer. Reading unchanged keeps the stored channels, so a file of the
    // wrong type is noticed by `differing`.
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                        cv::IMREAD_UNCHANGED);
}

int differing(const cv::Mat& a, const cv::Mat& b) {
    // A mismatch of size or type gives -1, which no count of pixels can be, so a failed decode
    // does not pass for equality with a real picture.
    if (a.size() != b.size() || a.type() != b.type()) return -1;
    cv::Mat d;
    // Channels are spread out as columns, since countNonZero accepts one channel only. The result
    // therefore counts differing bytes, not pixels.
    cv::compare(a.reshape(1), b.reshape(1), d, cv::CMP_NE);
    return cv::countNonZero(d);
}

// The tests pick a picture by its index. The counts 31, 32, 33, 64 and 97 lie on or one beside
// multiples of 32, so repeated rows end just before, on and just after such a border.
const std::vector<Picture> PICTURES = {
    {"one pixel", 1, {{Run::NOISE, 1}}},
    {"white", 40, {{Run::WHITE, 300}}},
    {"runs around the repeat piece", 53,
     {{Run::NOISE, 1}, {Run::WHITE, 3}, {Run::NOISE, 2}, {Run::WHITE, 4}, {Run::STRIPE, 31}, {Run::WHITE, 32},
      {Run::NOISE, 1}, {Run::WHITE, 33}, {Run::BLACK, 64}, {Run::STRIPE, 97}, {Run::WHITE, 5}}},
    {"long white runs between drawn rows", 1200,
     {{Run::WHITE, 700}, {Run::STRIPE, 3}, {Run::NOISE, 2}, {Run::WHITE, 1000}, {Run::STRIPE, 40}, {Run::WHITE, 1}}},
    {"alternating repeated contents", 7,
     {{Run::WHITE, 40}, {Run::BLACK, 40}, {Run::WHITE, 40}, {Run::STRIPE, 40}, {Run::BLACK, 40}}},
};

class PictureRowsEncoding : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PictureRowsEncoding, PngDecodesToThePixelsOfTheWholePictureEncoder) {
    const Picture& p = PICTURES[GetParam()];
    SCOPED_TRACE(p.name);
    std::mt19937 random(3);
    const cv::Mat image = picture_of(p, random);
    const cv::Mat whole = decoded(encode_png_bgr(image.data, image.cols, image.rows, image.step));
    // The reference is checked against the source first, so that a difference below points to the
    // row or run encoder.
    EXPECT_EQ(differing(whole, image), 0);
    const cv::Mat by_rows = decoded(encode_png_bgr_rows(image.cols, image.rows, rows_of(image)));
    EXPECT_EQ(differing(by_rows, whole), 0) << "by rows";
    const cv::Mat by_runs = decoded(encode_png_bgr_runs(image.cols, image.rows, runs_of(image)));
    EXPECT_EQ(differing(by_runs, whole), 0) << "by runs";
}

TEST_P(PictureRowsEncoding, JpegIsTheWholePictureEncodersBytes) {
    const Picture& p = PICTURES[GetParam()];
    SCOPED_TRACE(p.name);
    std::mt19937 random(3);
    const cv::Mat image = picture_of(p, random);
    // Here the encoded bytes have to agree, not just the pixels: handing over the rows with their
    // repeats must leave no trace in the file.
    EXPECT_EQ(encode_jpeg_bgr_rows(image.cols, image.rows, rows_of(image)),
              encode_jpeg_bgr(image.data, image.cols, image.rows, image.step));
}

/// The picture as palette indices of `bit_depth` bits packed as a PNG row
/// holds them (leftmost pixel in the highest bits), and as the blue-green-red
/// pixels those indices stand for.
struct IndexedPicture {
    std::vector<std::vector<std::uint8_t>> packed;
    cv::Mat bgr;
};

IndexedPicture indexed_picture_of(const Picture& p, int bit_depth,
                                  const std::vector<std::array<std::uint8_t, 3>>& palette, std::mt19937& random) {
    IndexedPicture out;
    int height = 0;
    for (const Run& r : p.runs) height += r.count;
    out.bgr.create(height, p.width, CV_8UC3);
    // The highest valid index, used for BLACK rows, whatever colour the palette has there.
    const int last = static_cast<int>(palette.size()) - 1;
    int y = 0;
    for (const Run& r : p.runs) {
        std::vector<int> index(static_cast<std::size_t>(p.width), 0);
        for (int x = 0; x < p.width; ++x) {
            if (r.kind == Run::NOISE) index[x] = static_cast<int>(random() % palette.size());
            // The remainder keeps the index valid for a palette of one colour, where it becomes 0;
            // with two or more it is 1.
            if (r.kind == Run::STRIPE) index[x] = x % 17 < 5 ? 1 % (last + 1) : 0;
            if (r.kind == Run::BLACK) index[x] = last;
        }
        std::vector<std::uint8_t> row((static_cast<std::size_t>(p.width) * bit_depth + 7) / 8, 0);
        for (int x = 0; x < p.width; ++x) {
            const int bit = x * bit_depth;
            // Depths of 1, 2, 4 and 8 divide a byte evenly, so an index never straddles two. At
            // depth 2, pixel 5 starts at bit 10, which is byte 1 with a shift of 8 - 2 - 2 = 4.
            row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(index[x] << (8 - bit_depth - bit % 8));
        }
        for (int k = 0; k < r.count; ++k, ++y) {
            out.packed.push_back(row);
            for (int x = 0; x < p.width; ++x) {
                const auto& rgb = palette[static_cast<std::size_t>(index[x])];
                // The palette is red-green-blue and the matrix blue-green-red, hence the swapped
                // order.
                out.bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(rgb[2], rgb[1], rgb[0]);
            }
        }
    }
    return out;
}

TEST_P(PictureRowsEncoding, PaletteIndicesDecodeToTheirColoursAtEveryBitDepth) {
    const Picture& p = PICTURES[GetParam()];
    SCOPED_TRACE(p.name);
    for (const int bit_depth : {1, 2, 4, 8}) {
        SCOPED_TRACE(bit_depth);
        std::vector<std::array<std::uint8_t, 3>> palette;
        // The first channel, 255 - k, differs for each k up to 255, so no two entries share a
        // colour and a wrong index shows up as a wrong pixel.
        for (int k = 0; k < (1 << bit_depth); ++k)
            palette.push_back({static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(37 * k),
                               static_cast<std::uint8_t>(k % 2 ? 200 : 9)});
        std::mt19937 random(11);
        const IndexedPicture picture = indexed_picture_of(p, bit_depth, palette, random);
        const std::string png =
            encode_png_palette_rows(p.width, picture.bgr.rows, palette, bit_depth, [&](int y, int& repeats) {
                repeats = 1;
                while (y + repeats < picture.bgr.rows && picture.packed[y + repeats] == picture.packed[y]) ++repeats;
                return picture.packed[static_cast<std::size_t>(y)].data();
            });
        // Colour type 3 at the asked depth, as the header states.
        ASSERT_GT(png.size(), 26u);
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(png[24])), bit_depth);
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(png[25])), 3);
        const cv::Mat colour = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8UC1,
                                                    const_cast<char*>(png.data())),
                                            cv::IMREAD_COLOR);
        EXPECT_EQ(differing(colour, picture.bgr), 0);
    }
}

TEST(PaletteEncoding, PaletteThatDoesNotFitItsIndicesIsAValueError) {
    const std::vector<std::array<std::uint8_t, 3>> three = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    // Four bytes hold eight pixels at up to 4 bits each, enough for the accepted call at the end.
    const std::vector<std::uint8_t> row(4, 0);
    const PictureRows rows = [&](int, int& repeats) {
        repeats = 1;
        return row.data();
    };
    // One bit can name only two of the three colours. The next calls try a depth that PNG does not
    // have, an empty palette and a width of zero.
    EXPECT_THROW(encode_png_palette_rows(8, 1, three, 1, rows), ValueError);
    EXPECT_THROW(encode_png_palette_rows(8, 1, three, 3, rows), ValueError);
    EXPECT_THROW(encode_png_palette_rows(8, 1, {}, 2, rows), ValueError);
    EXPECT_THROW(encode_png_palette_rows(0, 1, three, 2, rows), ValueError);
    // The counterpart that must work: two bits allow four entries, and a palette of three may
    // leave one unused.
    EXPECT_FALSE(encode_png_palette_rows(8, 1, three, 2, rows).empty());
}

// The range has to match the length of PICTURES. A picture added there is not tested until the
// upper bound grows with it.
INSTANTIATE_TEST_SUITE_P(Pictures, PictureRowsEncoding, ::testing::Range<std::size_t>(0, 5));

}  // namespace
}  // namespace ormavex
