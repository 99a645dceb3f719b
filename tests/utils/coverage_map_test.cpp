#include "utils/coverage_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cairo.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../support/std_capture.h"
#include "platform/text_file.h"
#include "platform/raster/image_codec.h"
#include "utils/errors.h"
#include "../support/scratch_dir.h"

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

const cv::Vec3b WHITE(255, 255, 255);
const cv::Vec3b GREEN(100, 255, 100);  // roughing, blue-green-red
const cv::Vec3b BLUE(255, 100, 100);   // finishing, blue-green-red

PathSegment segment(std::vector<std::pair<double, double>> xy, const std::string& cut_type = "rough") {
    PathSegment s;
    for (auto [x, y] : xy) s.points.emplace_back(x, y, -1.0);
    s.cut_type = cut_type;
    return s;
}

/// The plan extent of every point of the segments: min x, max x, min y, max y.
std::array<double, 4> plan_bounds(const std::vector<PathSegment>& segs) {
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    for (const auto& s : segs)
        for (const auto& p : s.points) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
    return {min_x, max_x, min_y, max_y};
}

/// The picture stroked run by run on one whole image with cv::polylines: every
/// roughing run, then every other run, at `ppm` pixels per mm (10 unless
/// given) with `padding` mm of margin (5 unless given).
cv::Mat stroked_one_by_one(const std::vector<PathSegment>& segs, double rough, double finish, double padding = 5.0,
                           double ppm = 10.0) {
    const auto [min_x, max_x, min_y, max_y] = plan_bounds(segs);
    const double left = min_x - padding, top = max_y + padding;
    cv::Mat expected(static_cast<int>(((max_y - min_y) + 2 * padding) * ppm),
                     static_cast<int>(((max_x - min_x) + 2 * padding) * ppm), CV_8UC3, cv::Scalar(255, 255, 255));
    for (const bool rough_pass : {true, false}) {
        for (const auto& s : segs) {
            if ((s.cut_type == "rough") != rough_pass) continue;
            std::vector<cv::Point> pts;
            for (const auto& p : s.points)
                pts.emplace_back(static_cast<int>(std::trunc((p.x - left) * ppm)),
                                 static_cast<int>(std::trunc((top - p.y) * ppm)));
            if (pts.size() == 1) pts.push_back(pts.front());
            const cv::Vec3b c = rough_pass ? GREEN : BLUE;
            const int width = std::max(1, static_cast<int>(std::trunc((rough_pass ? rough : finish) * ppm)));
            cv::polylines(expected, pts, false, cv::Scalar(c[0], c[1], c[2]), width, cv::LINE_8, 0);
        }
    }
    return expected;
}

class CoverageMapTest : public ::testing::Test {
protected:
    const ScratchDir scratch_{"ormavex_coverage"};
    const fs::path& dir_ = scratch_.dir;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    /// Draws and decodes the picture (blue-green-red), checking the printed line.
    cv::Mat draw(const std::vector<PathSegment>& segs, double rough, double finish, double padding = 5.0,
                 double ppm = 10.0) {
        const std::string out = path("job_coverage.png");
        StdCapture cap;
        generate_coverage_map(segs, out, rough, finish, padding, ppm);
        EXPECT_EQ(cap.out.str(), "Coverage map saved to: " + out + "\n");
        EXPECT_EQ(cap.err.str(), "");
        cv::Mat img = cv::imread(out, cv::IMREAD_COLOR);
        EXPECT_FALSE(img.empty());
        return img;
    }

};

TEST_F(CoverageMapTest, OneRoughRunIsAGreenStrokeOfTheToolWidthOnWhite) {
    cv::Mat img = draw({segment({{0, 0}, {10, 0}})}, 6.0, 2.0);
    ASSERT_EQ(img.cols, 200);
    ASSERT_EQ(img.rows, 100);
    // Endpoints at (50, 50) and (150, 50), stroke 60 pixels thick.
    EXPECT_EQ(img.at<cv::Vec3b>(50, 50), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 150), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 100), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(22, 100), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(78, 100), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(17, 100), WHITE);
    EXPECT_EQ(img.at<cv::Vec3b>(83, 100), WHITE);
    // Round ends reach half the tool width past each endpoint, no farther.
    EXPECT_EQ(img.at<cv::Vec3b>(50, 23), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 16), WHITE);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 177), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 184), WHITE);
    for (auto [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {0, 199}, {99, 0}, {99, 199}, {5, 100}}) {
        EXPECT_EQ(img.at<cv::Vec3b>(r, c), WHITE) << r << "," << c;
    }
    // Only the two colours appear.
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) {
            const auto v = img.at<cv::Vec3b>(r, c);
            ASSERT_TRUE(v == WHITE || v == GREEN) << r << "," << c;
        }
}

TEST_F(CoverageMapTest, FileHoldsFinishingAsBlueAndRoughingAsGreenInRgbOrder) {
    // Decoded with a second, independent PNG reader: the file stores red,
    // green, blue, so finishing must read back as blue 255.
    const std::string out = path("rgb.png");
    {
        StdCapture cap;
        generate_coverage_map({segment({{0, 0}, {10, 0}}, "finish_contour"), segment({{0, 20}, {10, 20}})}, out,
                              2.0, 2.0);
    }
    cairo_surface_t* s = cairo_image_surface_create_from_png(out.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(s), 200);
    ASSERT_EQ(cairo_image_surface_get_height(s), 300);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    auto rgb = [&](int col, int row) {
        const auto px = *reinterpret_cast<const uint32_t*>(data + row * stride + col * 4);
        return std::vector<int>{int((px >> 16) & 255), int((px >> 8) & 255), int(px & 255)};
    };
    EXPECT_EQ(rgb(100, 250), (std::vector<int>{100, 100, 255}));  // finishing at y = 0
    EXPECT_EQ(rgb(100, 50), (std::vector<int>{100, 255, 100}));   // roughing at y = 20
    EXPECT_EQ(rgb(100, 150), (std::vector<int>{255, 255, 255}));
    cairo_surface_destroy(s);
}

TEST_F(CoverageMapTest, FinishingDrawnOverRoughingWhateverTheInputOrder) {
    // The finishing run comes first in the list, the roughing run crosses it.
    cv::Mat img = draw({segment({{5, -5}, {5, 5}}, "finish_rest"), segment({{0, 0}, {10, 0}})}, 4.0, 2.0);
    ASSERT_EQ(img.cols, 200);
    ASSERT_EQ(img.rows, 200);
    EXPECT_EQ(img.at<cv::Vec3b>(100, 100), BLUE);  // the crossing
    EXPECT_EQ(img.at<cv::Vec3b>(100, 60), GREEN);  // roughing away from it
    EXPECT_EQ(img.at<cv::Vec3b>(70, 100), BLUE);   // finishing above it
    // Finishing stroke is the finish diameter (20 px), roughing the rough one (40 px).
    EXPECT_EQ(img.at<cv::Vec3b>(70, 108), BLUE);
    EXPECT_EQ(img.at<cv::Vec3b>(70, 113), WHITE);
    EXPECT_EQ(img.at<cv::Vec3b>(83, 60), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(77, 60), WHITE);
}

TEST_F(CoverageMapTest, OnlyExactlyRoughIsRoughing) {
    struct Case {
        std::string cut_type;
        cv::Vec3b colour;
    };
    for (const Case& c : std::vector<Case>{{"rough", GREEN},
                                           {"Rough", BLUE},
                                           {"ROUGH", BLUE},
                                           {"rough ", BLUE},
                                           {"finish_contour", BLUE},
                                           {"pocket", BLUE}}) {
        // Rough tool 6 mm, finish tool 1 mm: the width tells the diameter used too.
        cv::Mat img = draw({segment({{0, 0}, {10, 0}}, c.cut_type)}, 6.0, 1.0);
        EXPECT_EQ(img.at<cv::Vec3b>(50, 100), c.colour) << c.cut_type;
        const bool wide = c.colour == GREEN;
        EXPECT_EQ(img.at<cv::Vec3b>(30, 100), wide ? GREEN : WHITE) << c.cut_type;
    }
}

TEST_F(CoverageMapTest, ThinToolStillDrawsOnePixel) {
    // 0.05 mm at 10 px/mm gives int(0.5) = 0, raised to one pixel.
    cv::Mat img = draw({segment({{0, 0}, {10, 0}})}, 0.05, 0.05);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 100), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(49, 100), WHITE);
    EXPECT_EQ(img.at<cv::Vec3b>(51, 100), WHITE);
}

TEST_F(CoverageMapTest, ToolWiderThanThePictureFillsIt) {
    // 5 m at 10 px/mm is far past the drawing library's widest stroke; the
    // picture is what such a tool covers: every pixel.
    cv::Mat img = draw({segment({{0, 0}, {10, 0}})}, 5000.0, 1.0);
    ASSERT_EQ(img.cols, 200);
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) ASSERT_EQ(img.at<cv::Vec3b>(r, c), GREEN) << r << "," << c;
    const std::string out = path("nan_tool.png");
    StdCapture cap;
    EXPECT_THROW(generate_coverage_map({segment({{0, 0}, {10, 0}})}, out, std::nan(""), 1.0), ValueError);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CoverageMapTest, LargerYIsHigherInThePicture) {
    // Two points, a thin tool: the upper point (y = 10) lands in row 50, the
    // lower (y = 0) in row 150; x 0 and 3 in columns 50 and 80.
    cv::Mat img = draw({segment({{0, 10}, {0, 10}}), segment({{3, 0}, {3, 0}})}, 0.1, 0.1);
    ASSERT_EQ(img.rows, 200);
    ASSERT_EQ(img.cols, 130);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 50), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(150, 80), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(150, 50), WHITE);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 80), WHITE);
}

TEST_F(CoverageMapTest, PixelMappingTruncatesTowardZero) {
    // Bounds 0.26..10.26 in x and -3..0 in y: column int((0.26 - (0.26 - 5)) * 10) = 50,
    // and the point (5.04, -1.57) maps to column int((5.04 - (-4.74)) * 10) = 97,
    // row int((5 - -1.57) * 10) = 65.
    cv::Mat img = draw({segment({{0.26, 0}, {10.26, -3}}, "rough"), segment({{5.04, -1.57}}, "finish")}, 0.1, 0.1);
    EXPECT_EQ(img.at<cv::Vec3b>(65, 97), BLUE);
    EXPECT_EQ(img.at<cv::Vec3b>(65, 98), WHITE);
    EXPECT_EQ(img.at<cv::Vec3b>(66, 97), WHITE);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 50), GREEN);
}

TEST_F(CoverageMapTest, AllPointsCoincidingGiveTheMarginSquare) {
    cv::Mat img = draw({segment({{3, 4}, {3, 4}, {3, 4}})}, 2.0, 2.0);
    EXPECT_EQ(img.cols, 100);
    EXPECT_EQ(img.rows, 100);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 50), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 58), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 63), WHITE);
}

TEST_F(CoverageMapTest, ALonePointShowsAsADotOfTheToolWidth) {
    cv::Mat img = draw({segment({{0, 0}, {10, 0}}), segment({{5, 0}}, "finish")}, 0.1, 2.0);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 100), BLUE);
    EXPECT_EQ(img.at<cv::Vec3b>(42, 100), BLUE);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 92), BLUE);
    EXPECT_EQ(img.at<cv::Vec3b>(38, 100), WHITE);
}

TEST_F(CoverageMapTest, ClosedRunGetsNoClosingStroke) {
    // An open L: from (0,0) to (10,0) to (10,10). No stroke back to (0,0).
    cv::Mat img = draw({segment({{0, 0}, {10, 0}, {10, 10}})}, 0.1, 0.1);
    EXPECT_EQ(img.at<cv::Vec3b>(150, 100), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(100, 150), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(100, 100), WHITE);  // on the diagonal (5, 5)
    // Repeating the first point at the end closes the run by itself: the
    // stroke from (10, 10) back to (0, 0) crosses (5, 5).
    cv::Mat closed = draw({segment({{0, 0}, {10, 0}, {10, 10}, {0, 0}})}, 0.1, 0.1);
    EXPECT_EQ(closed.at<cv::Vec3b>(100, 100), GREEN);
}

TEST_F(CoverageMapTest, PictureIsTheRunsStrokedOneByOneOnTheWholePicture) {
    // Many runs of every kind, drawn on all cores: short zig-zags, long lines
    // across the whole picture, lone points, closed loops, interleaved roughing
    // and finishing. The picture must equal stroking every roughing run, then
    // every other run, with cv::polylines on one whole picture.
    struct ToolCase {
        double rough;
        double finish;
    };
    for (const ToolCase tools : {ToolCase{2.0, 0.8}, ToolCase{0.05, 3.3}, ToolCase{7.0, 0.1}}) {
        std::mt19937 random(17);
        std::uniform_real_distribution<double> x_at(0.0, 60.0), y_at(0.0, 150.0), step(-4.0, 4.0);
        std::vector<PathSegment> segs;
        for (int r = 0; r < 400; ++r) {
            std::vector<std::pair<double, double>> xy;
            double x = x_at(random), y = y_at(random);
            const int kind = r % 5;
            const int count = kind == 0 ? 1 : kind == 1 ? 2 : 2 + static_cast<int>(random() % 90);
            for (int k = 0; k < count; ++k) {
                xy.emplace_back(x, y);
                if (kind == 1) {
                    x = x_at(random);
                    y = y_at(random);
                } else {
                    x += step(random);
                    y += step(random);
                }
            }
            if (kind == 4) xy.push_back(xy.front());
            segs.push_back(segment(xy, r % 3 == 0 ? "finish_rest" : "rough"));
        }

        const cv::Mat img = draw(segs, tools.rough, tools.finish);
        const cv::Mat expected = stroked_one_by_one(segs, tools.rough, tools.finish);
        ASSERT_EQ(img.size(), expected.size());
        cv::Mat differs;
        cv::compare(img.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
        EXPECT_EQ(cv::countNonZero(differs), 0) << "tools " << tools.rough << " / " << tools.finish;
    }
}

TEST_F(CoverageMapTest, FarApartStrokesAreTheRunsStrokedOnTheWholePicture) {
    // Strokes in a few places of a large, mostly white picture: clusters far
    // apart, wide tools at the picture's edges, single points, and long runs
    // that cross many bands of rows (diagonally, and straight down at an edge).
    struct Case {
        const char* name;
        double rough;
        double finish;
        std::vector<PathSegment> segs;
    };
    std::vector<Case> cases;
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<double> jitter(-3.0, 3.0);
        std::vector<PathSegment> segs;
        for (const auto& [cx, cy] : {std::pair{0.0, 0.0}, std::pair{300.0, 280.0}, std::pair{10.0, 250.0}}) {
            for (int r = 0; r < 12; ++r) {
                std::vector<std::pair<double, double>> xy;
                for (int k = 0; k < 1 + r % 7 * 9; ++k) xy.emplace_back(cx + jitter(random), cy + jitter(random));
                segs.push_back(segment(xy, r % 2 ? "rough" : "finish_contour"));
            }
        }
        cases.push_back({"three far clusters", 2.0, 0.6, segs});
        segs.push_back(segment({{0.0, 0.0}, {300.0, 280.0}}, "rough"));
        segs.push_back(segment({{-3.0, 280.0}, {-3.0, 0.0}, {-2.5, 140.0}}, "finish"));
        cases.push_back({"clusters joined by long runs", 3.3, 1.0, segs});
        cases.push_back({"wide tools at the edges", 9.0, 6.2,
                         {segment({{0.0, 0.0}, {0.0, 1.0}}), segment({{300.0, 280.0}}, "finish"),
                          segment({{300.0, 0.0}, {299.0, 3.0}, {300.0, 7.0}}), segment({{0.0, 280.0}}, "finish")}});
        cases.push_back({"thin lines", 0.05, 0.05,
                         {segment({{0.0, 0.0}, {1.0, 90.0}, {0.5, 200.0}}), segment({{300.0, 280.0}, {150.0, 279.0}}, "x")}});
    }
    for (const Case& c : cases) {
        const cv::Mat img = draw(c.segs, c.rough, c.finish);
        const cv::Mat expected = stroked_one_by_one(c.segs, c.rough, c.finish);
        ASSERT_EQ(img.size(), expected.size()) << c.name;
        cv::Mat differs;
        cv::compare(img.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
        EXPECT_EQ(cv::countNonZero(differs), 0) << c.name;
    }
}

TEST_F(CoverageMapTest, PngIsTwoBitPaletteIndicesOfTheStrokedPixels) {
    // The file holds indices of two bits into white, light green and light
    // blue; decoded, it is the picture stroked on one whole image, and the
    // same as the picture written as red, green and blue pixels. The cases
    // reach where the painting changes its way: strokes of one and two
    // pixels, many short steps alike (a sheet of small circles), steps too long
    // or strokes too wide for a stamp, strokes crossing the picture's edge and
    // the edges of the bands of rows drawn together, pictures a few pixels
    // wide and pictures wider than a deflate window.
    struct Case {
        const char* name;
        double rough;
        double finish;
        double padding;
        double ppm;
        std::vector<PathSegment> segs;
    };
    auto circle = [](double cx, double cy, double r, int n, const std::string& type) {
        std::vector<std::pair<double, double>> xy;
        for (int k = 0; k <= n; ++k) {
            const double a = 2.0 * M_PI * k / n;
            xy.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
        }
        return segment(xy, type);
    };
    std::vector<Case> cases;
    {
        std::vector<PathSegment> sheet;
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 9; ++j)
                sheet.push_back(circle(5.0 + 10.0 * i, 5.0 + 10.0 * j, 2.5, 64, (i + j) % 4 ? "rough" : "finish"));
        cases.push_back({"sheet of small circles", 3.0, 0.4, 5.0, 10.0, sheet});
    }
    {
        std::vector<PathSegment> thin;
        std::mt19937 random(8);
        std::uniform_real_distribution<double> step(-0.35, 0.35);
        for (int r = 0; r < 30; ++r) {
            std::vector<std::pair<double, double>> xy;
            double x = r * 1.7, y = (r * 7) % 23;
            for (int k = 0; k < 60; ++k) {
                xy.emplace_back(x, y);
                x += step(random);
                y += step(random);
            }
            thin.push_back(segment(xy, r % 3 ? "rough" : "finish"));
        }
        cases.push_back({"strokes of one pixel", 0.05, 0.15, 5.0, 10.0, thin});
        cases.push_back({"strokes of two pixels", 0.2, 0.29, 5.0, 10.0, thin});
    }
    {
        // Bands are 256 rows at least: rows 255, 256 and 257, and 511 to 513,
        // are crossed by short steps and run along by wide strokes.
        std::vector<PathSegment> edges;
        const double top = 60.0 + 5.0;  // the picture's top edge, in mm
        for (const int row : {255, 256, 257, 511, 512, 513}) {
            const double y = top - row / 10.0;
            edges.push_back(segment({{1.0, y}, {1.3, y - 0.1}, {1.6, y + 0.1}, {1.9, y}}, "rough"));
            edges.push_back(segment({{5.0 + row % 7, y}, {40.0, y}}, row % 2 ? "finish" : "rough"));
            edges.push_back(segment({{45.0, y - 0.05}}, "finish"));
        }
        edges.push_back(segment({{0.0, 0.0}, {0.0, 60.0}}));
        edges.push_back(segment({{50.0, 0.0}, {50.0, 60.0}}, "finish"));
        cases.push_back({"strokes at the bands' edges", 1.3, 0.7, 5.0, 10.0, edges});
    }
    {
        std::vector<PathSegment> border;
        for (int i = 0; i < 8; ++i) border.push_back(circle(3.0 * i, i % 2 ? 0.0 : 20.0, 1.0, 24, "rough"));
        border.push_back(circle(0.0, 10.0, 0.5, 12, "finish"));
        border.push_back(segment({{24.0, 10.0}, {24.0, 11.0}, {23.5, 11.5}}, "finish"));
        cases.push_back({"strokes across the picture's edge", 2.4, 1.5, 0.0, 10.0, border});
        cases.push_back({"one pixel of margin", 2.4, 0.05, 0.1, 10.0, border});
    }
    cases.push_back({"a picture of 3 x 1 pixels", 0.05, 0.05, 0.05, 10.0, {segment({{0.0, 0.0}, {0.2, 0.0}})}});
    cases.push_back({"a picture of 5 x 6 pixels", 0.3, 0.1, 0.25, 10.0,
                     {segment({{0.0, 0.0}, {0.0, 0.1}}), segment({{0.0, 0.05}}, "finish")}});
    cases.push_back({"a picture of 7 x 7 pixels", 9.0, 0.1, 0.1, 10.0,
                     {segment({{0.0, 0.0}, {0.5, 0.5}}), segment({{0.25, 0.25}}, "finish")}});
    {
        std::vector<PathSegment> wide;
        for (int k = 0; k < 5; ++k) wide.push_back(circle(20.0 + 15.0 * k, 20.0, 8.0, 40, "rough"));
        wide.push_back(circle(50.0, 20.0, 2.0, 40, "finish"));
        cases.push_back({"strokes wider than a stamp", 60.0, 55.0, 5.0, 10.0, wide});
        cases.push_back({"long steps", 1.0, 2.0, 5.0, 10.0,
                         {segment({{0.0, 0.0}, {70.0, 3.0}, {0.5, 6.0}, {69.0, 40.0}}),
                          segment({{10.0, 0.0}, {10.2, 39.0}, {11.0, 0.5}}, "finish")}});
    }
    {
        // 1,210 mm at 10 pixels per mm: rows of 12,100 pixels, wider than
        // deflate looks back in red, green and blue.
        std::vector<PathSegment> strip;
        for (int k = 0; k < 4; ++k) strip.push_back(circle(k * 400.0, 4.0, 2.0, 32, k % 2 ? "finish" : "rough"));
        strip.push_back(segment({{0.0, 0.0}, {1200.0, 8.0}}));
        cases.push_back({"a strip 1.2 m long", 3.0, 1.0, 5.0, 10.0, strip});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat img = draw(c.segs, c.rough, c.finish, c.padding, c.ppm);
        const cv::Mat expected = stroked_one_by_one(c.segs, c.rough, c.finish, c.padding, c.ppm);
        ASSERT_EQ(img.size(), expected.size());
        cv::Mat differs;
        cv::compare(img.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
        EXPECT_EQ(cv::countNonZero(differs), 0);

        const std::string bytes = read_file_bytes(path("job_coverage.png"));
        ASSERT_GT(bytes.size(), 26u);
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(bytes[24])), 2) << "bit depth";
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(bytes[25])), 3) << "colour type";

        const std::optional<CoveragePicture> picture = draw_coverage_map(c.segs, c.rough, c.finish, c.padding, c.ppm);
        ASSERT_TRUE(picture.has_value());
        const std::string rgb = encode_png_bgr_runs(picture->size.width_px, picture->size.height_px,
                                                    [&](int y, PixelRuns& runs, int& repeats) {
                                                        picture->runs(y, runs, repeats);
                                                    });
        const cv::Mat as_rgb =
            cv::imdecode(cv::Mat(1, static_cast<int>(rgb.size()), CV_8UC1, const_cast<char*>(rgb.data())),
                         cv::IMREAD_UNCHANGED);
        ASSERT_EQ(as_rgb.size(), img.size());
        cv::compare(img.reshape(1), as_rgb.reshape(1), differs, cv::CMP_NE);
        EXPECT_EQ(cv::countNonZero(differs), 0) << "against the same picture in red, green and blue";
    }
}

TEST_F(CoverageMapTest, ScaledDownSheetIsTheStrokesAtTheSmallerScale) {
    // A sheet of circles too large for the pixel cap is stroked at the
    // smaller scale, pixel for pixel as one whole image would be.
    std::vector<PathSegment> segs;
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 20; ++j) {
            std::vector<std::pair<double, double>> xy;
            for (int k = 0; k <= 64; ++k) {
                const double a = 2.0 * M_PI * k / 64;
                xy.emplace_back(5.0 + 10.0 * i + 2.5 * std::cos(a), 5.0 + 10.0 * j + 2.5 * std::sin(a));
            }
            segs.push_back(segment(xy, j % 5 ? "rough" : "finish"));
        }
    }
    const std::int64_t cap = 2'000'000;
    const std::string out = path("sheet.png");
    StdCapture cap_out;
    generate_coverage_map(segs, out, 3.0, 1.0, 5.0, 10.0, cap);
    const cv::Mat img = cv::imread(out, cv::IMREAD_COLOR);
    const auto [min_x, max_x, min_y, max_y] = plan_bounds(segs);
    const CoverageMapSize size = coverage_map_size((max_x - min_x) + 10.0, (max_y - min_y) + 10.0, 10.0, cap);
    ASSERT_TRUE(size.scaled_down);
    const cv::Mat expected = stroked_one_by_one(segs, 3.0, 1.0, 5.0, size.pixels_per_mm);
    ASSERT_EQ(img.size(), expected.size());
    cv::Mat differs;
    cv::compare(img.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
    EXPECT_EQ(cv::countNonZero(differs), 0);
}

TEST_F(CoverageMapTest, SegmentsAreReadNotChanged) {
    std::vector<PathSegment> segs{segment({{0, 0}, {1, 1}}, "finish"), segment({{2, 2}, {3, 3}})};
    const auto before = segs;
    draw(segs, 1.0, 1.0);
    ASSERT_EQ(segs.size(), before.size());
    for (std::size_t i = 0; i < segs.size(); ++i) {
        EXPECT_EQ(segs[i].cut_type, before[i].cut_type);
        EXPECT_EQ(segs[i].points, before[i].points);
    }
}

TEST_F(CoverageMapTest, ExtensionFromTheLastDotOfTheName) {
    struct Case {
        std::string path, ext;
    };
    for (const Case& c : std::vector<Case>{{"out/job_coverage.png", ".png"},
                                           {"job.jpg", ".jpg"},
                                           {"job.tar.JPG", ".JPG"},
                                           {"job", ".png"},
                                           {"job.", ".png"},
                                           {".hidden", ".png"},
                                           {"dir.d/job", ".png"},
                                           {"dir.d/.job", ".png"},
                                           {"..jpg", ".jpg"}}) {
        EXPECT_EQ(coverage_map_extension(c.path), c.ext) << c.path;
    }
}

TEST_F(CoverageMapTest, NameWithoutExtensionIsWrittenAsPngUnderThatName) {
    for (const std::string name : {"plain", "trailing.", ".hidden"}) {
        const std::string out = path(name);
        StdCapture cap;
        generate_coverage_map({segment({{0, 0}, {1, 0}})}, out, 1.0, 1.0);
        const std::string bytes = read_file_bytes(out);
        ASSERT_GE(bytes.size(), 8u) << name;
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
        EXPECT_EQ(cap.out.str(), "Coverage map saved to: " + out + "\n");
    }
}

TEST_F(CoverageMapTest, JpgNameIsEncodedAsJpeg) {
    const std::string out = path("job.jpg");
    StdCapture cap;
    generate_coverage_map({segment({{0, 0}, {10, 0}})}, out, 6.0, 1.0);
    const std::string bytes = read_file_bytes(out);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    cv::Mat img = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_EQ(img.cols, 200);
    const cv::Vec3b mid = img.at<cv::Vec3b>(50, 100);
    EXPECT_NEAR(mid[1], 255, 6);
    EXPECT_NEAR(mid[0], 100, 6);
}

TEST_F(CoverageMapTest, UnknownExtensionIsAValueErrorAndWritesNothing) {
    const std::string out = path("job.xyz");
    StdCapture cap;
    try {
        generate_coverage_map({segment({{0, 0}, {10, 0}})}, out, 6.0, 1.0);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Failed to encode coverage map as .xyz");
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(cap.out.str(), "");
}

TEST_F(CoverageMapTest, NothingToDrawWritesAndPrintsNothing) {
    const std::string out = path("existing.png");
    write_text_file(out, "keep me");
    PathSegment empty;
    empty.cut_type = "rough";
    for (const auto& segs : std::vector<std::vector<PathSegment>>{{}, {empty}, {empty, PathSegment{}}}) {
        StdCapture cap;
        generate_coverage_map(segs, out, 6.0, 1.0);
        EXPECT_EQ(cap.out.str(), "");
        EXPECT_EQ(read_file_bytes(out), "keep me");
    }
}

TEST_F(CoverageMapTest, SegmentWithoutPointsAmongOthersIsSkipped) {
    PathSegment empty;
    empty.cut_type = "finish";
    cv::Mat img = draw({empty, segment({{0, 0}, {10, 0}})}, 6.0, 1.0);
    EXPECT_EQ(img.cols, 200);
    EXPECT_EQ(img.at<cv::Vec3b>(50, 100), GREEN);
}

TEST_F(CoverageMapTest, BadPointsFailBeforeAnythingIsWritten) {
    const std::string out = path("bad.png");
    PathSegment with_separator = segment({{0, 0}, {1, 1}});
    with_separator.points.insert(with_separator.points.begin() + 1, PATH_SEPARATOR);
    PathSegment with_nan = segment({{0, 0}, {std::nan(""), 1}});
    PathSegment with_inf = segment({{0, 0}, {1, std::numeric_limits<double>::infinity()}});
    StdCapture cap;
    EXPECT_THROW(generate_coverage_map({segment({{0, 0}, {1, 0}}), with_separator}, out, 1, 1), TypeError);
    EXPECT_THROW(generate_coverage_map({with_nan}, out, 1, 1), ValueError);
    EXPECT_THROW(generate_coverage_map({with_inf}, out, 1, 1), ValueError);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(cap.out.str(), "");
}

TEST_F(CoverageMapTest, WriteFailureReachesTheCallerAndPrintsNothing) {
    const std::string out = path("missing/folder/job_coverage.png");
    StdCapture cap;
    EXPECT_THROW(generate_coverage_map({segment({{0, 0}, {1, 0}})}, out, 1, 1), FileNotFoundError);
    EXPECT_EQ(cap.out.str(), "");
}

TEST_F(CoverageMapTest, ExistingFileIsReplacedWhole) {
    const std::string out = path("job_coverage.png");
    write_text_file(out, std::string(100000, 'x'));
    cv::Mat img = draw({segment({{0, 0}, {10, 0}})}, 6.0, 1.0);
    EXPECT_EQ(img.cols, 200);
    const std::string bytes = read_file_bytes(out);
    EXPECT_EQ(bytes.find("xxxx"), std::string::npos);
}

TEST_F(CoverageMapTest, OversizedPictureIsDrawnSmallerAndSaysSo) {
    // A stray far point makes the picture 1050 x 200 px at 10 px/mm; with a cap of
    // 50000 pixels it is drawn at a smaller scale that fits.
    const std::string out = path("far.png");
    StdCapture cap;
    generate_coverage_map({segment({{0, 0}, {5, 0}}), segment({{95, 10}}, "finish")}, out, 2.0, 2.0, 5.0, 10.0,
                          50000);
    cv::Mat img = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_FALSE(img.empty());
    EXPECT_LE(static_cast<long>(img.cols) * img.rows, 50000);
    EXPECT_GT(static_cast<long>(img.cols) * img.rows, 45000);
    // The proportions stay: 105 x 20 mm.
    EXPECT_NEAR(static_cast<double>(img.cols) / img.rows, 105.0 / 20.0, 0.1);
    const CoverageMapSize size = coverage_map_size(105.0, 20.0, 10.0, 50000);
    EXPECT_TRUE(size.scaled_down);
    EXPECT_EQ(img.cols, size.width_px);
    EXPECT_EQ(img.rows, size.height_px);
    const std::string expected = "Coverage map saved to: " + out + " (scaled down to ";
    EXPECT_EQ(cap.out.str().substr(0, expected.size()), expected);
    EXPECT_NE(cap.out.str().find("pixels per mm to stay within 50000 pixels)\n"), std::string::npos);
    // Strokes are scaled with the picture: the roughing run is still there,
    // at its scaled place, and the far point too.
    const double s = size.pixels_per_mm;
    EXPECT_EQ(img.at<cv::Vec3b>(int(15 * s), int(7.5 * s)), GREEN);
    EXPECT_EQ(img.at<cv::Vec3b>(int(5 * s), int(100 * s)), BLUE);
}

TEST_F(CoverageMapTest, PictureSizeIsCheckedBeforeAllocating) {
    // At the default cap a job spanning a kilometre is not drawn at 10 px/mm.
    const CoverageMapSize huge = coverage_map_size(1.0e6 + 10, 1.0e6 + 10, 10.0);
    EXPECT_TRUE(huge.scaled_down);
    EXPECT_LE(static_cast<double>(huge.width_px) * huge.height_px, double(COVERAGE_MAP_MAX_PIXELS));
    EXPECT_GT(static_cast<double>(huge.width_px) * huge.height_px, 0.99 * double(COVERAGE_MAP_MAX_PIXELS));
    EXPECT_LT(huge.pixels_per_mm, 10.0);

    const CoverageMapSize small = coverage_map_size(20.0, 10.0, 10.0);
    EXPECT_FALSE(small.scaled_down);
    EXPECT_EQ(small.width_px, 200);
    EXPECT_EQ(small.height_px, 100);
    EXPECT_EQ(small.pixels_per_mm, 10.0);

    // Exactly at the cap is not scaled.
    const CoverageMapSize at_cap = coverage_map_size(1000.0, 1000.0, 10.0);
    EXPECT_FALSE(at_cap.scaled_down);
    EXPECT_EQ(at_cap.width_px, 10000);

    EXPECT_THROW(coverage_map_size(10.0, std::numeric_limits<double>::infinity(), 10.0), ValueError);
    EXPECT_THROW(coverage_map_size(10.0, 10.0, std::nan("")), ValueError);
    EXPECT_THROW(coverage_map_size(-10.0, 10.0, 10.0), ValueError);
    EXPECT_THROW(coverage_map_size(0.0, 10.0, 10.0), ValueError);
}

}  // namespace
