/*
 * Checks colour parsing, tick placement, figure layout and drawing by looking at real output: most
 * layout and drawing tests render to PNG bytes in memory, decode them again with cairo and compare
 * single pixels. Drawing tests put shapes on an axes first, then call the shared helper that fixes
 * the view to 0..10, lays the figure out and returns the picture together with the axes box. That
 * box turns data coordinates into pixel positions, so the helper has to run before anything is
 * sampled, and the picture must have decoded before its pixels are read. Limits, colours and bad
 * arguments are checked directly, without drawing.
 */
#include "platform/plot/plot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../support/scratch_dir.h"
#include "platform/text_file.h"
#include "utils/errors.h"

using namespace ormavex;
using namespace ormavex::plot;
namespace fs = std::filesystem;

namespace {

/// A decoded PNG, read with cairo's own reader.
class Picture {
public:
    // The surface is created in the body, not the initializer list, because cairo calls read()
    // during the create call and read() needs png_ and pos_ to be ready by then.
    explicit Picture(const std::string& png) : png_(png) {
        surface_ = cairo_image_surface_create_from_png_stream(&Picture::read, this);
    }
    ~Picture() { cairo_surface_destroy(surface_); }
    // cairo reports a failed decode through the status of the surface it returns, not through a
    // null pointer, so tests assert on this before they touch pixels.
    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    /// (red, green, blue) of an opaque pixel.
    std::array<int, 3> rgb(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        // The stride is in bytes and may exceed width * 4, so rows are stepped with it. Each pixel
        // is a native-endian 32-bit word with blue in the low byte: 0xFF0000FF reads as (0, 0,
        // 255). Colour is stored multiplied by alpha, which changes nothing for opaque pixels.
        std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        return {int((px >> 16) & 255), int((px >> 8) & 255), int(px & 255)};
    }
    // The comparison is exact, so a single faintly tinted, antialiased pixel makes the row count
    // as not blank.
    bool row_is(int y, std::array<int, 3> c) const {
        for (int x = 0; x < width(); ++x)
            if (rgb(x, y) != c) return false;
        return true;
    }
    bool column_is(int x, std::array<int, 3> c) const {
        for (int y = 0; y < height(); ++y)
            if (rgb(x, y) != c) return false;
        return true;
    }

private:
    // cairo asks for the stream in pieces and expects exactly length bytes or an error. pos_
    // remembers how far earlier calls got; asking past the end of the bytes gives a read error,
    // which then shows up as ok() being false.
    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
        auto* self = static_cast<Picture*>(closure);
        if (self->pos_ + length > self->png_.size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(self->png_.data() + self->pos_, length, data);
        self->pos_ += length;
        return CAIRO_STATUS_SUCCESS;
    }
    std::string png_;
    std::size_t pos_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

const std::array<int, 3> WHITE{255, 255, 255};

// The tolerance absorbs the rounding of blended colours to 8 bits: an exact 231.5 may end up as
// 231 or 232.
void expect_near_rgb(std::array<int, 3> got, std::array<int, 3> want, int tol = 2) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

TEST(PlotColour, ParsesHexAndTheNamesThePicturesUse) {
    struct Case {
        std::string text;
        Color want;
    };
    // Exact equality works because the wanted values are the same channel / 255.0 quotients. Six
    // digits imply alpha 1 and a fourth pair sets it: the last 80 in #32C83280 is 128, so alpha is
    // 128 / 255. "Grey" shows that the capital letter is accepted, and "none" is full
    // transparency.
    for (const Case& c : std::vector<Case>{{"#C8C8C8", {200 / 255.0, 200 / 255.0, 200 / 255.0, 1}},
                                           {"#ff6464", {1, 100 / 255.0, 100 / 255.0, 1}},
                                           {"#32C83280", {50 / 255.0, 200 / 255.0, 50 / 255.0, 128 / 255.0}},
                                           {"white", {1, 1, 1, 1}},
                                           {"gray", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
                                           {"Grey", {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
                                           {"black", {0, 0, 0, 1}},
                                           {"none", {0, 0, 0, 0}}}) {
        EXPECT_EQ(parse_color(c.text), c.want) << c.text;
    }
    // Five and seven digits sit beside the accepted lengths of six and eight, and GG has the right
    // length but is not hexadecimal.
    for (const std::string bad : {"#12345", "#GG0000", "", "chartreuse", "#1234567"}) {
        EXPECT_THROW(parse_color(bad), ValueError) << bad;
    }
}

TEST(PlotTicks, NiceStepsInsideTheRange) {
    struct Case {
        double lo, hi;
        int intervals;
        std::vector<double> want;
    };
    // Ticks are multiples of a round step that lie inside the range. For -1.5..11.5 with 9
    // intervals the raw step is 13 / 9 = 1.44, which goes up to 2 and gives 0 to 10; for
    // -10.5..80.5 with 4 it is 22.75, which goes up to 25. The last case has its ends swapped and
    // must give the same ascending ticks as 0..5.
    for (const Case& c : std::vector<Case>{
             {0, 10, 5, {0, 2, 4, 6, 8, 10}},
             {-1.5, 11.5, 9, {0, 2, 4, 6, 8, 10}},
             {0, 1, 4, {0, 0.25, 0.5, 0.75, 1}},
             {-10.5, 80.5, 9, {0, 20, 40, 60, 80}},
             {-10.5, 80.5, 4, {0, 25, 50, 75}},
             {-3, 3, 3, {-2, 0, 2}},
             {1003, 1004, 2, {1003, 1003.5, 1004}},
             {5, 0, 5, {0, 1, 2, 3, 4, 5}},
         }) {
        const auto got = nice_ticks(c.lo, c.hi, c.intervals);
        ASSERT_EQ(got.size(), c.want.size()) << c.lo << ".." << c.hi;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << c.lo << ".." << c.hi;
        // A tick at zero has to be positive zero. EXPECT_NEAR cannot tell -0.0 from 0.0, so the
        // sign bit is tested on its own.
        for (double v : got) EXPECT_FALSE(std::signbit(v) && v == 0.0);
    }
    // A range of no width has no ticks, rather than one tick or an endless loop.
    EXPECT_TRUE(nice_ticks(1, 1, 5).empty());
}

TEST(PlotTicks, LabelsCarryTheDecimalsOfTheStepAndATrueMinus) {
    struct Case {
        double value, step;
        std::string want;
    };
    // The step decides the number of decimals, so labels on one axis line up: 0.5 reads "0.50" at
    // step 0.25, and 5 reads "5.0" at step 2.5. Negative numbers use U+2212 instead of the hyphen.
    // Values that round to zero, such as -1e-12, lose their sign.
    for (const Case& c : std::vector<Case>{{0, 2, "0"},
                                           {-10, 10, "\u221210"},
                                           {20, 20, "20"},
                                           {0.25, 0.25, "0.25"},
                                           {0.5, 0.25, "0.50"},
                                           {2.5, 2.5, "2.5"},
                                           {5, 2.5, "5.0"},
                                           {-0.0, 1, "0"},
                                           {-1e-12, 0.5, "0.0"},
                                           {1003.5, 0.5, "1003.5"},
                                           {250, 25, "250"}}) {
        EXPECT_EQ(tick_label(c.value, c.step), c.want) << c.value << " step " << c.step;
    }
}

TEST(PlotFigure, SizeInInchesTimesResolution) {
    Figure square(1, 1, 8, 8);
    EXPECT_EQ(square.pixel_size(150), (std::array<int, 2>{1200, 1200}));
    // One row of four axes, 18 x 5.5 inches: 18 * 150 = 2700 and 5.5 * 150 = 825 pixels.
    Figure wide(1, 4, 18, 5.5);
    EXPECT_EQ(wide.pixel_size(150), (std::array<int, 2>{2700, 825}));
    // Passing false turns the tight crop off, so the picture has to match pixel_size() exactly.
    Picture full(square.render_png(150, false));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.width(), 1200);
    EXPECT_EQ(full.height(), 1200);
    EXPECT_THROW(Figure(0, 1, 8, 8), ValueError);
    EXPECT_THROW(Figure(1, 1, -1, 8), ValueError);
    // Indices start at 0, so 1 is already past the end of a figure with one axes.
    EXPECT_THROW(square.axes(1), IndexError);
}

TEST(PlotFigure, TightCropLeavesATenthOfAnInchAroundTheContent) {
    Figure fig(1, 1, 8, 8);
    Axes& ax = fig.axes();
    ax.set_xlim(0, 10);
    ax.set_ylim(0, 10);
    ax.set_aspect_equal();
    fig.tight_layout();
    Picture pic(fig.render_png(150, true));
    ASSERT_TRUE(pic.ok());
    EXPECT_LT(pic.width(), 1200);
    EXPECT_LT(pic.height(), 1200);
    // 15 pixels of white on every side, content right after.
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(pic.row_is(i, WHITE)) << i;
        EXPECT_TRUE(pic.row_is(pic.height() - 1 - i, WHITE)) << i;
        EXPECT_TRUE(pic.column_is(i, WHITE)) << i;
        EXPECT_TRUE(pic.column_is(pic.width() - 1 - i, WHITE)) << i;
    }
    // Pixel 15, counted from 0, is the first one after the 15 white ones. On the far sides the
    // same pixel is height - 1 - 15, hence the 16. Together with the loop this pins the margin to
    // exactly 15, neither more nor less.
    EXPECT_FALSE(pic.row_is(15, WHITE));
    EXPECT_FALSE(pic.column_is(15, WHITE));
    EXPECT_FALSE(pic.row_is(pic.height() - 16, WHITE));
    EXPECT_FALSE(pic.column_is(pic.width() - 16, WHITE));
}

TEST(PlotFigure, EqualAspectKeepsOneUnitAsLongOnBothAxes) {
    Figure fig(1, 4, 18, 5.5);
    for (int i = 0; i < 4; ++i) {
        fig.axes(i).set_xlim(-1.5, 11.5);
        fig.axes(i).set_ylim(-1.5, 5.5);
        fig.axes(i).set_aspect_equal();
        fig.axes(i).set_title("Panel", 11, true);
    }
    // The rectangle is left, bottom, right, top as fractions of the figure, with bottom and top
    // measured upwards.
    fig.tight_layout(0, 0.08, 1, 0.95);
    const auto boxes = fig.axes_boxes(150);
    ASSERT_EQ(boxes.size(), 4u);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto [x, y, w, h] = boxes[i];
        // The view is 11.5 + 1.5 = 13 units wide and 5.5 + 1.5 = 7 high, so equal unit lengths
        // force this ratio on the box.
        EXPECT_NEAR(w / h, 13.0 / 7.0, 1e-9) << i;
        // Inside the layout rectangle, left to right without overlap.
        EXPECT_GE(x, 0);
        EXPECT_LE(x + w, 2700);
        // Box coordinates run downwards from the top, so the layout's top of 0.95 becomes 1 - 0.95
        // = 0.05 of the height, and its bottom of 0.08 becomes 0.92.
        EXPECT_GE(y, 0.05 * 825);
        EXPECT_LE(y + h, 0.92 * 825);
        if (i > 0) {
            EXPECT_GT(x, boxes[i - 1][0] + boxes[i - 1][2]);
        }
    }
    // The boxes share one size.
    EXPECT_NEAR(boxes[0][2], boxes[3][2], 1e-9);
}

/// Renders one axes over 0..10 in both directions, without cropping, and
/// gives the picture and the axes box.
struct Rendered {
    std::string png;
    // Left, top, width and height of the axes box in pixels, at the resolution the picture was
    // rendered with.
    std::array<double, 4> box;
    // Works only for a view of 0..10 on both axes, because the divisor is fixed. Data y grows
    // upwards and pixel rows downwards, hence the subtraction: with a box of {50, 40, 500, 500},
    // the point (5, 5.3) lands on pixel (300, 275).
    std::array<int, 2> at(double x, double y) const {
        return {static_cast<int>(box[0] + x / 10 * box[2]), static_cast<int>(box[1] + box[3] - y / 10 * box[3])};
    }
};

// Expects the shapes to be on the axes already; the explicit limits then replace the automatic
// range. The picture stays uncropped and both calls use 100 dpi, since otherwise the box would not
// match the picture's pixels.
Rendered render(Figure& fig) {
    Axes& ax = fig.axes();
    ax.set_xlim(0, 10);
    ax.set_ylim(0, 10);
    ax.set_aspect_equal();
    fig.tight_layout();
    return {fig.render_png(100, false), fig.axes_boxes(100)[0]};
}

TEST(PlotAxes, FillBlendsByOpacityAndAWhiteHoleCoversEverythingBelow) {
    Figure fig(1, 1, 6, 6);
    Axes& ax = fig.axes();
    ax.set_facecolor("#DCDCDC");
    // Shapes are painted in the order they are added, and each square lies inside the one before.
    // The points sampled below keep away from the outlines at 1, 2, 4, 6, 8 and 9, so edge colours
    // do not mix in.
    ax.fill({1, 9, 9, 1, 1}, {1, 1, 9, 9, 1}, "#C8C8C8", "#646464", 0.6, 1.5);
    ax.fill({2, 8, 8, 2, 2}, {2, 2, 8, 8, 2}, "#FF6464", "#C83232", 0.5, 1.5);
    ax.fill({4, 6, 6, 4, 4}, {4, 4, 6, 6, 4}, "white", "#C83232", 1.0, 1.0);
    EXPECT_EQ(ax.shape_count(), 3u);
    const Rendered r = render(fig);
    Picture pic(r.png);
    ASSERT_TRUE(pic.ok());
    auto at = [&](double x, double y) {
        const auto p = r.at(x, y);
        return pic.rgb(p[0], p[1]);
    };
    // Axes background alone.
    expect_near_rgb(at(0.5, 5.3), {220, 220, 220});
    // Grey at 0.6 over the background: 0.6 * 200 + 0.4 * 220 = 208.
    expect_near_rgb(at(1.5, 5.3), {208, 208, 208});
    // Red at 0.5 over that: (0.5 * 255 + 0.5 * 208, 0.5 * 100 + 0.5 * 208, ...).
    expect_near_rgb(at(3, 5.3), {232, 154, 154});
    // The hole is opaque white, not the layers below.
    expect_near_rgb(at(5, 5.3), {255, 255, 255});
}

TEST(PlotAxes, CompoundPatchLeavesItsHolesOpen) {
    Figure fig(1, 1, 6, 6);
    Axes& ax = fig.axes();
    Patch p;
    p.compound = true;
    // Two closed squares in one path, 1..9 and 4..6, both running in the same direction. A
    // non-zero winding rule would count 2 in the middle and fill it, so the hole stays open only
    // if the patch is filled by the even-odd rule.
    p.xs = {1, 9, 9, 1, 1, 4, 6, 6, 4, 4};
    p.ys = {1, 1, 9, 9, 1, 4, 4, 6, 6, 4};
    p.codes = {PathCode::MoveTo, PathCode::LineTo, PathCode::LineTo, PathCode::LineTo, PathCode::ClosePoly,
               PathCode::MoveTo, PathCode::LineTo, PathCode::LineTo, PathCode::LineTo, PathCode::ClosePoly};
    p.facecolor = "#0000FF";
    p.edgecolor = "black";
    ax.add_patch(p);
    const Rendered r = render(fig);
    Picture pic(r.png);
    ASSERT_TRUE(pic.ok());
    const auto in_ring = r.at(2.5, 5.3);
    const auto in_hole = r.at(5, 5.3);
    expect_near_rgb(pic.rgb(in_ring[0], in_ring[1]), {0, 0, 255});
    expect_near_rgb(pic.rgb(in_hole[0], in_hole[1]), {255, 255, 255});

    // Nine codes for ten points: a patch needs one code for each vertex.
    Patch bad = p;
    bad.codes.pop_back();
    EXPECT_THROW(ax.add_patch(bad), ValueError);
}

TEST(PlotAxes, ShapesAreClippedToTheAxesBox) {
    Figure fig(1, 1, 6, 6);
    Axes& ax = fig.axes();
    // The square reaches far beyond the 0..10 view on every side, so without clipping it would
    // paint the whole picture green.
    ax.fill({-100, 100, 100, -100}, {-100, -100, 100, 100}, "#00FF00", "#00FF00", 1.0, 0);
    const Rendered r = render(fig);
    Picture pic(r.png);
    ASSERT_TRUE(pic.ok());
    const auto inside = r.at(5, 5.3);
    expect_near_rgb(pic.rgb(inside[0], inside[1]), {0, 255, 0});
    // Just left of the frame, between tick labels: not green.
    const int left = static_cast<int>(r.box[0]) - 3;
    for (int y = static_cast<int>(r.box[1]); y < r.box[1] + r.box[3]; y += 7) {
        EXPECT_NE(pic.rgb(left, y), (std::array<int, 3>{0, 255, 0})) << y;
    }
    EXPECT_EQ(pic.rgb(2, 2), WHITE);
}

TEST(PlotAxes, LimitsThatAreNotFiniteKeepTheAutomaticRange) {
    Axes ax;
    EXPECT_EQ(ax.limits(), (std::array<double, 4>{0, 1, 0, 1}));
    // The automatic range adds 5 percent of the span at both ends: x covers 2..4, so 2 * 0.05 =
    // 0.1 gives 1.9..4.1, and y covers 0..10, which gives -0.5..10.5.
    ax.fill({2, 4, 4}, {0, 0, 10}, "white", "black");
    const auto autorange = ax.limits();
    EXPECT_NEAR(autorange[0], 1.9, 1e-12);
    EXPECT_NEAR(autorange[1], 4.1, 1e-12);
    EXPECT_NEAR(autorange[2], -0.5, 1e-12);
    EXPECT_NEAR(autorange[3], 10.5, 1e-12);
    const double inf = std::numeric_limits<double>::infinity();
    ax.set_xlim(inf, -inf);
    // One NaN is enough to discard the pair; the finite 1 is not applied by itself.
    ax.set_ylim(std::nan(""), 1);
    EXPECT_EQ(ax.limits(), autorange);
    // Equal limits would leave a view of no width, so they are spread by 5 percent of the value, 3
    // * 0.05 = 0.15 to each side. At zero that would still be nothing, so a fixed 0.05 is used.
    ax.set_xlim(3, 3);
    EXPECT_EQ(ax.limits()[0], 3 - 0.15);
    EXPECT_EQ(ax.limits()[1], 3 + 0.15);
    ax.set_ylim(0, 0);
    EXPECT_EQ(ax.limits()[2], -0.05);
    EXPECT_EQ(ax.limits()[3], 0.05);
    // An infinite view still renders.
    Figure fig(1, 1, 4, 4);
    fig.axes().set_xlim(inf, -inf);
    fig.axes().set_ylim(inf, -inf);
    fig.axes().set_aspect_equal();
    Picture pic(fig.render_png(72));
    EXPECT_TRUE(pic.ok());
}

TEST(PlotAxes, ColoursAreCheckedWhenGiven) {
    Axes ax;
    EXPECT_THROW(ax.fill({0, 1, 1}, {0, 0, 1}, "#XYZ", "black"), ValueError);
    EXPECT_THROW(ax.fill({0, 1, 1}, {0, 0}, "white", "black"), ValueError);
    EXPECT_THROW(ax.set_facecolor("nope"), ValueError);
    // The throws come from the calls themselves, before any rendering, and a rejected fill leaves
    // no shape behind.
    EXPECT_EQ(ax.shape_count(), 0u);
}

TEST(PlotLegend, SwatchesShowTheirColoursAtTheirOpacity) {
    // A legend alone on a white axes: the swatch pixels are the colours,
    // blended over the legend's white box.
    Figure fig(1, 1, 6, 6);
    Legend legend;
    // The third field is the opacity; an entry without one is expected to be drawn solid.
    legend.entries = {{"#FF0000", "#FF0000", std::nullopt, "Solid"}, {"#0000FF", "#0000FF", 0.5, "Half"}};
    legend.location = LegendLocation::UpperLeft;
    fig.axes().legend(legend);
    const Rendered r = render(fig);
    Picture pic(r.png);
    ASSERT_TRUE(pic.ok());
    int solid = 0, half = 0;
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x) {
            const auto c = pic.rgb(x, y);
            if (c == std::array<int, 3>{255, 0, 0}) ++solid;
            // Blue at 0.5 over white gives 127.5 in red and green, so either rounding is accepted,
            // while blue stays at 255.
            if (std::abs(c[0] - 128) <= 1 && std::abs(c[1] - 128) <= 1 && c[2] == 255) ++half;
        }
    // Each swatch is about 2 x 0.7 font sizes: 20 pt x 7 pt at 100 dpi.
    EXPECT_GT(solid, 100);
    // At 100 dpi, 20 pt x 7 pt is about 28 x 10 pixels, some 270 in all, so 100 leaves room for
    // outlines and antialiasing.
    EXPECT_GT(half, 100);
}

TEST(PlotFigure, SavefigWritesThePngWholeOrRaises) {
    const ScratchDir scratch("ormavex_plot_save");
    const fs::path& dir = scratch.dir;
    Figure fig(1, 1, 2, 2);
    fig.axes().text(0.5, 0.5, "x");
    const std::string out = (dir / "fig.png").string();
    fig.savefig(out, 50, false);
    const std::string bytes = read_file_bytes(out);
    // The eight signature bytes that begin every PNG file.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    Picture pic(bytes);
    ASSERT_TRUE(pic.ok());
    EXPECT_EQ(pic.width(), 100);
    // The parent directory is not created on demand, so saving into one that does not exist
    // raises.
    EXPECT_THROW(fig.savefig((dir / "missing" / "fig.png").string(), 50), FileNotFoundError);
    EXPECT_THROW(fig.render_png(0), ValueError);
}

TEST(PlotAvailability, CairoDrawsHere) { EXPECT_TRUE(plotting_available()); }

}  // namespace
