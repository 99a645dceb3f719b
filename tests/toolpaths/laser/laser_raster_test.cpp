// Two-level raster engraving of laser image elements.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "../../support/scratch_dir.h"
#include "../../support/png_files.h"
#include "../../support/std_capture.h"
#include "toolpaths/laser/raster.h"

using namespace ormavex;
using Lines = std::vector<std::string>;

namespace {

/// Writes a grey PNG whose rows are given top row first.
std::string grey_png(const ScratchDir& dir, const std::string& name, const std::vector<std::vector<int>>& rows) {
    // The width comes from the first row, so there must be at least one row and all rows must have
    // the same length.
    cv::Mat img(static_cast<int>(rows.size()), static_cast<int>(rows.front().size()), CV_8UC1);
    for (int r = 0; r < img.rows; ++r)
        for (int c = 0; c < img.cols; ++c) img.at<uchar>(r, c) = static_cast<uchar>(rows[r][c]);
    const std::string path = dir.path(name);
    EXPECT_TRUE(cv::imwrite(path, img));
    return path;
}

// Drops the four header comments (image, resolution, pixel size, threshold). The input must have
// at least four lines, so the single-line result of a failed load must not be passed here.
Lines moves_of(const Lines& lines) { return Lines(lines.begin() + 4, lines.end()); }

}  // namespace

TEST(LaserRaster, SerpentineRowsFromTheBottomWithRunsOfEqualLevel) {
    ScratchDir dir;
    // Top row light, dark, dark; bottom row dark, dark, light.
    const std::string png = grey_png(dir, "p.png", {{255, 0, 0}, {0, 0, 255}});
    // The bottom picture row is engraved first, at Y20, from left to right: two dark pixels to
    // X12, one light pixel to X13. The next row starts where that one ended and runs back, so the
    // top row is read from its right end: dark to X11, light to X10. Y is the lower edge of a
    // pixel row, not its middle, and the feed appears only on the first cutting move.
    EXPECT_EQ(generate_raster_gcode(png, 10, 20, 3, 2, 1000, 1200),
              (Lines{"; Raster Image: 3.00x2.00mm at (10.00,20.00)", "; Resolution: 3x2 pixels",
                     "; Pixel Size: 1.0000x1.0000 mm", "; Threshold: 180", "G0 X10.000 Y20.000",
                     "G1 X12.000 Y20.000 S1000 F1200", "G1 X13.000 Y20.000 S0", "G0 X13.000 Y21.000",
                     "G1 X11.000 Y21.000 S1000", "G1 X10.000 Y21.000 S0"}));
}

TEST(LaserRaster, ThresholdBurnsAtMost180) {
    ScratchDir dir;
    // The two greys lie on either side of the limit: 180 still burns and 181 does not.
    const std::string png = grey_png(dir, "t.png", {{180, 181}});
    EXPECT_EQ(moves_of(generate_raster_gcode(png, 0, 0, 2, 1, 500, 1000)),
              (Lines{"G0 X0.000 Y0.000", "G1 X1.000 Y0.000 S500 F1000", "G1 X2.000 Y0.000 S0"}));
}

TEST(LaserRaster, UniformPicturesGiveOneRunPerRow) {
    ScratchDir dir;
    struct Case {
        int grey;
        const char* s;
    };
    for (const Case& c : {Case{255, "S0"}, Case{0, "S800"}}) {
        // The picture is two pixels wide, yet both merge into one move of 4 mm. Blank rows are not
        // skipped; the head crosses them with S0.
        const std::string png = grey_png(dir, "u.png", {{c.grey, c.grey}, {c.grey, c.grey}, {c.grey, c.grey}});
        const std::string s = c.s;
        // Three rows: the top row of the picture (row 2) runs left to right.
        EXPECT_EQ(moves_of(generate_raster_gcode(png, 5, 0, 4, 3, 800, 1000)),
                  (Lines{"G0 X5.000 Y0.000", "G1 X9.000 Y0.000 " + s + " F1000", "G0 X9.000 Y1.000", "G1 X5.000 Y1.000 " + s,
                         "G0 X5.000 Y2.000", "G1 X9.000 Y2.000 " + s}));
    }
}

TEST(LaserRaster, PixelSizeFollowsTheRectangleNotTheAspectRatio) {
    ScratchDir dir;
    // Four by two pixels on 2 x 3 mm give pixels of 0.5 x 1.5 mm, so each axis has its own scale.
    // The top row is run from the right, which is why its first move is the light pixel from X2.0
    // to X1.5.
    const std::string png = grey_png(dir, "a.png", {{0, 255, 0, 255}, {0, 0, 0, 0}});
    const Lines lines = generate_raster_gcode(png, 0, 0, 2, 3, 999.9, 100);
    EXPECT_EQ(lines[2], "; Pixel Size: 0.5000x1.5000 mm");
    // The last row lies one pixel below the top of the rectangle; S truncates.
    EXPECT_EQ(moves_of(lines), (Lines{"G0 X0.000 Y0.000", "G1 X2.000 Y0.000 S999 F100", "G0 X2.000 Y1.500",
                                      "G1 X1.500 Y1.500 S0", "G1 X1.000 Y1.500 S999", "G1 X0.500 Y1.500 S0",
                                      "G1 X0.000 Y1.500 S999"}));
    // The feed is written once, whole, on the first cutting move; nothing else changes.
    Lines faster = lines;
    // Index 5 is the first cutting move, after four header lines and the positioning move. The
    // feed 5000.7 is cut to 5000.
    faster[5] = "G1 X2.000 Y0.000 S999 F5000";
    EXPECT_EQ(generate_raster_gcode(png, 0, 0, 2, 3, 999.9, 5000.7), faster);
}

TEST(LaserRaster, ZeroPowerMergesDarkAndLightRuns) {
    ScratchDir dir;
    // Power 0.5 truncates to S0, the same value a light pixel gets. Runs are joined by the S value
    // written, not by pixel colour, so three pixels become one move.
    const std::string png = grey_png(dir, "z.png", {{0, 255, 0}});
    EXPECT_EQ(moves_of(generate_raster_gcode(png, 0, 0, 3, 1, 0.5, 100)),
              (Lines{"G0 X0.000 Y0.000", "G1 X3.000 Y0.000 S0 F100"}));
}

TEST(LaserRaster, ColourPicturesAreReadAsGrey) {
    ScratchDir dir;
    // OpenCV stores colours as blue, green, red, so the last channel is the red one. Red weighs
    // about 0.299 in the grey conversion, which gives about 76, well under the limit of 180.
    cv::Mat img(1, 2, CV_8UC3);
    img.at<cv::Vec3b>(0, 0) = {0, 0, 255};      // pure red: dark enough to burn
    img.at<cv::Vec3b>(0, 1) = {255, 255, 255};  // white
    const std::string png = dir.path("c.png");
    ASSERT_TRUE(cv::imwrite(png, img));
    EXPECT_EQ(moves_of(generate_raster_gcode(png, 0, 0, 2, 1, 100, 100)),
              (Lines{"G0 X0.000 Y0.000", "G1 X1.000 Y0.000 S100 F100", "G1 X2.000 Y0.000 S0"}));
}

TEST(LaserRaster, ImagesThatCannotBeOpenedGiveOneCommentAndOneConsoleLine) {
    ScratchDir dir;
    // Three kinds of failure follow: a path that does not exist, a file whose content is no
    // picture despite its extension, and a directory.
    dir.touch("not_an_image.png", "plain text");
    std::filesystem::create_directories(dir.path("folder.png"));
    for (const std::string& path : {dir.path("missing.png"), dir.path("not_an_image.png"), dir.path("folder.png")}) {
        // A fresh capture for each path keeps the console text of one failure out of the next
        // comparison.
        StdCapture cap;
        const Lines lines = generate_raster_gcode(path, 0, 0, 10, 10, 1000, 1000);
        ASSERT_EQ(lines.size(), 1u) << path;
        EXPECT_EQ(lines[0].rfind("; Failed to load image: ", 0), 0u) << lines[0];
        // The reason after the prefix must be the same in the returned comment and on the console,
        // so it is cut out here and used to build the expected console line.
        const std::string message = lines[0].substr(std::string("; Failed to load image: ").size());
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(cap.out.str(), "Failed to open image " + path + ": " + message + "\n");
    }
}

TEST(LaserRaster, PicturesOverThePixelBudgetAreRefusedFromTheirHeaderAlone) {
    ScratchDir dir;
    // A one-bit white picture of exactly the budget is engraved, one run a row.
    const int wide = 10000;
    // Deriving the height from the constant keeps the picture exactly at the limit: 10000 x 1000
    // pixels make the 10000000 allowed.
    const int high = static_cast<int>(MAX_RASTER_PIXELS / wide);
    // At one bit per pixel a row takes 10000 / 8 = 1250 bytes. All bits set means white, so every
    // row is a single run.
    const std::string fits = png_test::make_png(wide, high, PNG_COLOR_TYPE_GRAY, 1, false, 1,
                                                std::vector<std::uint8_t>(wide / 8 * high, 0xFF));
    dir.touch("fits.png", fits);
    const Lines lines = generate_raster_gcode(dir.path("fits.png"), 0, 0, 100, 10, 1000, 1000);
    // Each row adds a positioning move and one cutting move to the four header lines, 2004 lines
    // in all.
    ASSERT_EQ(lines.size(), 4u + 2u * high);
    EXPECT_EQ(lines[1], "; Resolution: 10000x1000 pixels");
    // Row 999 is odd and therefore runs from right to left, ending at X0. Its height is 999 pixels
    // of 0.01 mm.
    EXPECT_EQ(lines.back(), "G1 X0.000 Y9.990 S0");
    // Headers that announce more are refused before a pixel is decoded: their
    // few bytes of data could not even fill the first rows.
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
    };
    // The first size is over by a single column, which pins the limit itself; the others are 16
    // and 400 million pixels.
    for (const Case& c : {Case{wide + 1, static_cast<std::uint32_t>(high)}, Case{4000, 4000}, Case{20000, 20000}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        dir.touch("bomb.png", png_test::with_announced_size(fits, c.width, c.height));
        StdCapture cap;
        // Unlike a file that cannot be opened, a picture over the limit raises an exception
        // instead of returning a comment. The message must name the file and both dimensions, and
        // nothing may reach the console.
        try {
            generate_raster_gcode(dir.path("bomb.png"), 0, 0, 100, 10, 1000, 1000);
            ADD_FAILURE() << "no error";
        } catch (const RasterTooLarge& e) {
            EXPECT_EQ(std::string(e.what()), "image '" + dir.path("bomb.png") + "' is " + size +
                                                 " pixels, more than the 10000000 pixels a raster engraving may have");
        }
        EXPECT_EQ(cap.out.str(), "");
    }
}

TEST(LaserRaster, AQuarterTurnedPictureIsSampledThroughItsPlacement) {
    ScratchDir dir;
    // Top row light, dark, dark; bottom row dark, dark, light; turned a quarter
    // counter-clockwise on the work: its top edge runs up from (10, 20) and its
    // left edge runs right from there.
    const std::string png = grey_png(dir, "p.png", {{255, 0, 0}, {0, 0, 255}});
    // The corners are given as top left, top right and bottom left of the picture. Here the top
    // edge goes from (10, 20) to (10, 23), so the picture's width of three pixels runs along Y and
    // the box on the work is 2 x 3 mm.
    const PicturePlacement placement = PicturePlacement::from_corners(10, 20, 10, 23, 12, 20);
    EXPECT_FALSE(placement.upright());
    EXPECT_TRUE(placement.spans_area());
    // The box is scanned in cells of 1 mm, sampled at mid height, hence Y20.5 and not Y20. The
    // lowest scan row meets the left picture column: light from the top row, then dark from the
    // bottom row. The second meets two dark pixels and needs one move; the third meets dark, then
    // light.
    EXPECT_EQ(generate_placed_raster_gcode(png, placement, 1000, 1200),
              (Lines{"; Raster Image: 2.00x3.00mm at (10.00,20.00)", "; Resolution: 3x2 pixels",
                     "; Pixel Size: 1.0000x1.0000 mm", "; Threshold: 180",
                     "; Placed Picture: 2x3 cells of 1.0000 mm, sampled through its placement",
                     // The picture's top row lies along x 10 … 11, from y 20 up.
                     "G0 X10.000 Y20.500", "G1 X11.000 Y20.500 S0 F1200", "G1 X12.000 Y20.500 S1000",
                     "G0 X12.000 Y21.500", "G1 X10.000 Y21.500 S1000",
                     "G0 X10.000 Y22.500", "G1 X11.000 Y22.500 S1000", "G1 X12.000 Y22.500 S0"}));
}

TEST(LaserRaster, OnlyAnUprightUnmirroredPlacementFillsItsBox) {
    struct Case {
        const char* what;
        PicturePlacement placement;
        bool upright;
    };
    // Upright means that the top edge runs along +X and the left edge straight down. The half
    // turn, the mirrored and the upside-down picture fill the same box, so comparing boxes alone
    // would not tell them apart. Deviations around 1e-15 are accepted as rounding.
    const Case cases[] = {
        {"upright", PicturePlacement::from_corners(0, 2, 3, 2, 0, 0), true},
        {"upright within rounding", PicturePlacement::from_corners(0, 2, 3, 2 + 1e-15, 1e-15, 0), true},
        {"half turn", PicturePlacement::from_corners(3, 0, 0, 0, 3, 2), false},
        {"mirrored", PicturePlacement::from_corners(3, 2, 0, 2, 3, 0), false},
        {"upside down", PicturePlacement::from_corners(0, 0, 3, 0, 0, 2), false},
        {"skewed", PicturePlacement::from_corners(0, 2, 3, 2, 0.5, 0), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.placement.upright(), c.upright) << c.what;
    // Three equal corners span nothing.
    EXPECT_FALSE(PicturePlacement::from_corners(1, 1, 1, 1, 1, 1).spans_area());
}

TEST(LaserRaster, ADamagedJpegIsRefusedAsADamagedPngIsAndLibjpegPrintsNothing) {
    ScratchDir dir;
    cv::Mat grey(120, 160, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) grey.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", grey, jpeg));
    const std::string whole(jpeg.begin(), jpeg.end());
    const std::string png = png_test::make_png(160, 120, PNG_COLOR_TYPE_GRAY, 8, false, 3);
    dir.touch("whole.jpg", whole);
    // Half of the bytes keeps the start of the file and loses the rest, so the type is still
    // recognised and the failure comes from decoding the pixels.
    dir.touch("cut.jpg", whole.substr(0, whole.size() / 2));
    dir.touch("cut.png", png.substr(0, png.size() / 2));
    {
        // The block ends this capture before the loop below opens its own.
        StdCapture cap;
        const Lines lines = generate_raster_gcode(dir.path("whole.jpg"), 0, 0, 16, 12, 1000, 1000);
        // A row yields at least one positioning and one cutting move, so 120 rows give no fewer
        // than 240 lines after the header. The exact number depends on the greys that JPEG
        // compression leaves.
        EXPECT_GE(lines.size(), 4u + 120u * 2u) << "every row of the whole picture is engraved";
        EXPECT_EQ(lines[1], "; Resolution: 160x120 pixels");
        EXPECT_EQ(cap.err.str(), "");
    }
    for (const char* name : {"cut.jpg", "cut.png"}) {
        SCOPED_TRACE(name);
        StdCapture cap;
        const Lines lines = generate_raster_gcode(dir.path(name), 0, 0, 16, 12, 1000, 1000);
        ASSERT_EQ(lines.size(), 1u);
        // Both formats must report the same wording with the path in it. The text after this
        // prefix is left open, since it differs with the decoder.
        const std::string prefix = "; Failed to load image: cannot decode image file '" + dir.path(name) + "': ";
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        EXPECT_EQ(cap.out.str(), "Failed to open image " + dir.path(name) + ": " +
                                     lines[0].substr(std::string("; Failed to load image: ").size()) + "\n");
        EXPECT_EQ(cap.err.str(), "");
    }
}
