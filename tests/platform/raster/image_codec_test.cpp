// Picture files through libpng and libjpeg, checked against OpenCV's codecs,
// which the program used before and whose results it keeps.
#include "platform/raster/image_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../../support/grey_pictures.h"
#include "../../support/png_files.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

using png_test::make_png;
using png_test::noise;
using png_test::with_announced_size;
using grey_test::opencv_grey;
using grey_test::our_grey;

void expect_same_picture(const cv::Mat& ours, const cv::Mat& theirs) {
    ASSERT_FALSE(theirs.empty());
    // Comparing matrices of different sizes would throw, so the shape is settled first.
    ASSERT_EQ(ours.rows, theirs.rows);
    ASSERT_EQ(ours.cols, theirs.cols);
    EXPECT_EQ(cv::countNonZero(ours != theirs), 0);
}

}  // namespace

TEST(GreyImageReading, PngOfEveryKindReadsAsOpenCvReadIt) {
    struct Kind {
        int color_type;
        int bit_depth;
        bool interlaced;
    };
    const std::vector<Kind> kinds = {
        {PNG_COLOR_TYPE_GRAY, 1, false},       {PNG_COLOR_TYPE_GRAY, 2, false},
        {PNG_COLOR_TYPE_GRAY, 4, false},       {PNG_COLOR_TYPE_GRAY, 8, false},
        {PNG_COLOR_TYPE_GRAY, 16, false},      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {PNG_COLOR_TYPE_RGB, 8, false},        {PNG_COLOR_TYPE_RGB, 16, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false},  {PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
        {PNG_COLOR_TYPE_PALETTE, 1, false},    {PNG_COLOR_TYPE_PALETTE, 4, false},
        {PNG_COLOR_TYPE_PALETTE, 8, false},    {PNG_COLOR_TYPE_GRAY, 8, true},
        {PNG_COLOR_TYPE_RGB, 8, true},         {PNG_COLOR_TYPE_PALETTE, 2, true},
    };
    std::uint64_t seed = 7;
    for (const Kind& kind : kinds) {
        // A single pixel leaves most passes of an interlaced picture empty, and 13 pixels do not
        // fill the last byte of a row at the depths of 1, 2 and 4 bits.
        for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {13, 7}, {64, 33}}) {
            SCOPED_TRACE("colour type " + std::to_string(kind.color_type) + ", " + std::to_string(kind.bit_depth) +
                         " bits, " + (kind.interlaced ? "interlaced, " : "") + std::to_string(w) + "x" +
                         std::to_string(h));
            const std::string png = make_png(w, h, kind.color_type, kind.bit_depth, kind.interlaced, ++seed);
            expect_same_picture(our_grey(png), opencv_grey(png));
        }
    }
}

TEST(GreyImageReading, JpegAndWebpReadAsOpenCvReadThem) {
    struct Case {
        const char* extension;
        int type;
        std::vector<int> options;
    };
    const std::vector<Case> cases = {
        {".jpg", CV_8UC1, {}},
        {".jpg", CV_8UC3, {}},
        {".jpg", CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
        {".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 80}},
        {".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 101}},  // lossless
        {".webp", CV_8UC4, {cv::IMWRITE_WEBP_QUALITY, 101}},  // with alpha
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " with " + std::to_string(CV_MAT_CN(c.type)) + " channels");
        cv::Mat picture(37, 51, c.type);
        // The random bytes are smoothed before encoding, in place; the comparison is between two
        // decoders of the same file, so the loss of the format does not matter.
        cv::randu(picture, 0, 256);
        cv::GaussianBlur(picture, picture, {5, 5}, 0);  // something a camera might see
        std::vector<unsigned char> encoded;
        ASSERT_TRUE(cv::imencode(c.extension, picture, encoded, c.options));
        const std::string bytes(encoded.begin(), encoded.end());
        expect_same_picture(our_grey(bytes), opencv_grey(bytes));
    }
}

TEST(GreyImageReading, JpegStoredTurnedOrMirroredIsSetUprightAsOpenCvSetIt) {
    cv::Mat picture(24, 40, CV_8UC1);
    // The brightness rises along x and steps up at row 8, so none of the eight orientations looks
    // like another. The largest value is 39 * 6 + 15 = 249, which still fits a byte.
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) picture.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(x * 6 + (y < 8 ? 0 : 15));
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(".jpg", picture, encoded));
    const std::string plain(encoded.begin(), encoded.end());
    // "II" announces low bytes first and "MM" high bytes first; the numbers in the block have to
    // follow suit.
    for (const bool little : {true, false}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(little ? "II" : "MM") + " orientation " + std::to_string(orientation));
            // An Exif block of one entry, the orientation, right after the start of the file.
            auto u16 = [little](int v) {
                return little ? std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}
                              : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
            };
            // The directory starts at offset 8 and has one entry: tag, type, count and the value.
            // A 16-bit value takes the first half of its four-byte field, so two zero bytes fill
            // the rest. Four more zeros say that no further directory follows. The strings with
            // explicit lengths keep their zero bytes, which would otherwise end the literal.
            const std::string tiff = std::string(little ? "II" : "MM") + u16(42) +
                                     (little ? std::string("\x08\0\0\0", 4) : std::string("\0\0\0\x08", 4)) + u16(1) +
                                     u16(0x0112) + u16(3) + (little ? std::string("\x01\0\0\0", 4) : std::string("\0\0\0\x01", 4)) +
                                     u16(orientation) + std::string(2, '\0') + std::string(4, '\0');
            const std::string app1 = std::string("Exif\0\0", 6) + tiff;
            // The stored length includes its own two bytes: 6 for the Exif mark, 26 for the block
            // and 2 give 34.
            const int length = static_cast<int>(app1.size()) + 2;
            // The first two bytes of the file are the start marker; the new segment goes between
            // them and the rest.
            const std::string jpeg = plain.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) +
                                     static_cast<char>(length & 0xff) + app1 + plain.substr(2);
            GreyImageReader reader(jpeg, "turned.jpg");
            // Orientations 5 to 8 exchange the sides, so the 40 x 24 picture becomes 24 wide. The
            // reader has to report the upright size before a row is read.
            EXPECT_EQ(reader.width(), orientation >= 5 ? 24u : 40u);
            const cv::Mat theirs = opencv_grey(jpeg);
            expect_same_picture(our_grey(jpeg), theirs);
            if (orientation != 1) {
                // Makes sure that the orientation has an effect at all, since both readers would
                // also agree if they ignored it. Where the sides are exchanged, reshaping gives
                // the plain picture the same number of rows, so its 960 pixels can be compared.
                EXPECT_GT(cv::countNonZero(theirs != opencv_grey(plain).reshape(1, theirs.rows)), 0);
            }
        }
    }
}

TEST(GreyImageReading, SizeComesFromTheHeaderBeforeAnyPixel) {
    // A 40000 x 30000 picture announced by a 100-byte file: its size is known
    // without decoding, and asking for the pixels fails cleanly.
    const std::string bomb = with_announced_size(make_png(4, 4, PNG_COLOR_TYPE_GRAY, 1, false, 3), 40000, 30000);
    GreyImageReader reader(bomb, "bomb.png");
    EXPECT_EQ(reader.width(), 40000u);
    EXPECT_EQ(reader.height(), 30000u);
    // The error may come at any row; the test only asks that the loop does not get through.
    EXPECT_THROW(
        {
            for (int y = 0; y < 30000; ++y) reader.next_row();
        },
        OSError);
}

TEST(GreyImageReading, WhatIsNoPictureIsAnOSErrorNamingTheFile) {
    const std::string png = make_png(8, 8, PNG_COLOR_TYPE_RGB, 8, false, 11);
    struct Case {
        std::string bytes;
        std::string message_start;
    };
    std::string bad_header = png;
    // Byte 20 is the highest byte of the height, after 8 signature bytes, 8 of chunk length and
    // type, and 4 of width. Flipping this bit turns 8 into 0x40000008.
    bad_header[20] ^= 0x40;  // the height changes, the checksum does not
    // Two kinds of failure are told apart: bytes that match no known format, and bytes whose
    // opening marks name one but whose content is broken. The PNG cut at 20 bytes ends just after
    // its width.
    const std::vector<Case> cases = {
        {"plain text", "cannot identify image file 'x.img'"},
        {"", "cannot identify image file 'x.img'"},
        {png.substr(0, 20), "cannot decode image file 'x.img': "},
        {bad_header, "cannot decode image file 'x.img': "},
        {std::string("\xFF\xD8\xFF\xE0", 4), "cannot decode image file 'x.img': "},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "cannot decode image file 'x.img': not a valid WebP picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message_start);
        try {
            // Opening alone has to fail here; no row is asked for.
            GreyImageReader reader(c.bytes, "x.img");
            ADD_FAILURE() << "no error";
        } catch (const OSError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
    }
    // Pixel data cut short fail at the row they lack.
    GreyImageReader cut(png.substr(0, png.size() - 30), "x.img");
    EXPECT_THROW(
        {
            for (int y = 0; y < 8; ++y) cut.next_row();
        },
        OSError);
}

TEST(PngWriting, BytesAreThoseOpenCvWrote) {
    std::uint64_t seed = 21;
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {200, 100}, {1001, 517}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Noise, and the flat areas with strokes that coverage pictures are made of.
        cv::Mat noisy(h, w, CV_8UC3);
        const auto bytes = noise(static_cast<std::size_t>(w) * h * 3, ++seed);
        // A newly allocated matrix has no gaps between its rows, so a single copy fills it.
        std::copy(bytes.begin(), bytes.end(), noisy.data);
        cv::Mat flat(h, w, CV_8UC3, cv::Scalar(255, 255, 255));
        cv::line(flat, {0, 0}, {w - 1, h - 1}, cv::Scalar(100, 255, 100), 9);
        cv::circle(flat, {w / 2, h / 2}, std::max(1, h / 3), cv::Scalar(255, 100, 100), 4);
        // The third picture is a view of the left half and keeps the row step of the full one. At
        // 1001 pixels it uses 1500 bytes of each 3003-byte row, so the encoder has to go by the
        // step and not by the width.
        for (const cv::Mat& picture : {noisy, flat, cv::Mat(flat, cv::Rect(0, 0, std::max(1, w / 2), h))}) {
            std::vector<unsigned char> theirs;
            ASSERT_TRUE(cv::imencode(".png", picture, theirs));
            // Whole files are compared, so filters and compression have to match OpenCV's, not
            // only the pixels.
            EXPECT_EQ(encode_png_bgr(picture.data, picture.cols, picture.rows, picture.step),
                      std::string(theirs.begin(), theirs.end()));
        }
    }
}

TEST(JpegWriting, ColoursSurviveWithinTheLossOfTheFormat) {
    cv::Mat picture(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
    // Both corners belong to the rectangle, so it covers exactly columns and rows 16 to 31. Its
    // edges fall on the borders of 8 and 16 pixel blocks, which keeps the coding loss of one area
    // out of the other.
    cv::rectangle(picture, {16, 16}, {31, 31}, cv::Scalar(20, 200, 90), cv::FILLED);
    const std::string jpeg = encode_jpeg_bgr(picture.data, picture.cols, picture.rows, picture.step);
    const cv::Mat back = cv::imdecode(cv::Mat(1, static_cast<int>(jpeg.size()), CV_8UC1, const_cast<char*>(jpeg.data())),
                                      cv::IMREAD_COLOR);
    ASSERT_EQ(back.size(), picture.size());
    // Channels come in blue, green, red order, as in the colour drawn above. Both sample points
    // lie well inside areas of one colour, so a small tolerance is enough.
    const cv::Vec3b inside = back.at<cv::Vec3b>(24, 24);
    EXPECT_NEAR(inside[0], 20, 6);
    EXPECT_NEAR(inside[1], 200, 6);
    EXPECT_NEAR(inside[2], 90, 6);
    const cv::Vec3b outside = back.at<cv::Vec3b>(56, 56);
    EXPECT_NEAR(outside[0], 255, 6);
}

}  // namespace ormavex
