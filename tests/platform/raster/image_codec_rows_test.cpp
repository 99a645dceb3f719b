// Pictures encoded from their rows decode to the pixels that the encoders of
// whole pictures write, runs of equal rows included.
#include "platform/raster/image_codec.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ormavex {
namespace {

/// A picture made of runs of rows: each run `count` rows of one kind.
struct Run {
    enum Kind { WHITE, NOISE, STRIPE, BLACK } kind;
    int count;
};

struct Picture {
    const char* name;
    int width;
    std::vector<Run> runs;
};

cv::Mat picture_of(const Picture& p, std::mt19937& random) {
    int height = 0;
    for (const Run& r : p.runs) height += r.count;
    cv::Mat image(height, p.width, CV_8UC3);
    int y = 0;
    for (const Run& r : p.runs) {
        std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(p.width), 255);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (r.kind == Run::NOISE) row[i] = static_cast<std::uint8_t>(random());
            if (r.kind == Run::STRIPE) row[i] = (i / 3) % 17 < 5 ? static_cast<std::uint8_t>(100 + i % 3 * 50) : 255;
            if (r.kind == Run::BLACK) row[i] = 0;
        }
        for (int k = 0; k < r.count; ++k, ++y) std::copy(row.begin(), row.end(), image.ptr<std::uint8_t>(y));
    }
    return image;
}

/// The rows of `image`, each with the number of equal rows that follow it.
PictureRows rows_of(const cv::Mat& image) {
    return [&image](int y, int& repeats) {
        repeats = 1;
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
    return [&image, rows](int y, PixelRuns& runs, int& repeats) {
        const std::uint8_t* row = rows(y, repeats);
        for (int x = 0; x < image.cols; ++x) {
            const std::array<std::uint8_t, 3> colour{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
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
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                        cv::IMREAD_UNCHANGED);
}

int differing(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return -1;
    cv::Mat d;
    cv::compare(a.reshape(1), b.reshape(1), d, cv::CMP_NE);
    return cv::countNonZero(d);
}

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
    EXPECT_EQ(encode_jpeg_bgr_rows(image.cols, image.rows, rows_of(image)),
              encode_jpeg_bgr(image.data, image.cols, image.rows, image.step));
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureRowsEncoding, ::testing::Range<std::size_t>(0, 5));

}  // namespace
}  // namespace ormavex
