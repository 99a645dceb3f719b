/*
 * Tests the drawing of machining coverage at three levels: geometry helpers by their returned
 * values, figures by the shapes, texts and legends they hold, and saved pictures by counting
 * pixels of a given colour. The fixture gives each test its own scratch directory and clears a
 * record list shared by the whole process, so log order can be compared exactly. Cases with
 * absent, empty and zero-area shapes, a missing directory and disabled plotting fix what is
 * skipped, what is logged and which files still appear.
 */
#include "toolpaths/visualization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../support/std_capture.h"
#include "platform/text_file.h"
#include "utils/logger.h"
#include "../support/scratch_dir.h"

using namespace ormavex;
namespace fs = std::filesystem;

namespace {

struct Record {
    LogLevel level;
    std::string message;
    // Lets whole log sequences be compared in one EXPECT_EQ.
    bool operator==(const Record&) const = default;
};

/// Records of the module's logger; the handler is attached once per process.
std::vector<Record>& records() {
    static std::vector<Record> log;
    // The initialiser of a local static runs once, however often records() is called; a second
    // handler would store each message twice. The handler can use `log` without capturing it
    // because it is static too.
    static const bool attached = [] {
        get_logger("toolpaths.visualization").add_handler(
            [](const std::string&, LogLevel level, const std::string& message) { log.push_back({level, message}); });
        return true;
    }();
    (void)attached;
    return log;
}

Geometry square(double x0, double y0, double size) { return Geometry::box(x0, y0, x0 + size, y0 + size); }

/// Counts the pixels of a PNG file within `tol` of a colour.
struct PixelCounter {
    // Owned by this object and released in its destructor, so a PixelCounter is kept as a local
    // and not copied.
    cairo_surface_t* s = nullptr;
    // On a missing or damaged file cairo returns a surface in an error state instead of null, so
    // ok() has to be asserted before sizes or pixels are read.
    explicit PixelCounter(const std::string& path) { s = cairo_image_surface_create_from_png(path.c_str()); }
    ~PixelCounter() { cairo_surface_destroy(s); }
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s); }
    int height() const { return cairo_image_surface_get_height(s); }
    /// Pixels whose whole 3 x 3 neighbourhood is within `tol` of the colour:
    /// filled areas, not the grey levels at the edges of smoothed text.
    long count_solid(int r, int g, int b, int tol = 1) const {
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        auto near = [&](int x, int y) {
            // A cairo pixel here is one 32-bit word in native byte order with red in bits 16 to
            // 23, green in 8 to 15 and blue in 0 to 7. The stride is in bytes and can exceed width
            // * 4, so rows are reached through it.
            const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            return std::abs(int((px >> 16) & 255) - r) <= tol && std::abs(int((px >> 8) & 255) - g) <= tol &&
                   std::abs(int(px & 255) - b) <= tol;
        };
        long n = 0;
        // Starts at 1 and stops one short of the far side, so the 3 x 3 neighbourhood stays within
        // the image; border pixels are not counted.
        for (int y = 1; y + 1 < height(); ++y)
            for (int x = 1; x + 1 < width(); ++x) {
                bool all = true;
                for (int dy = -1; dy <= 1 && all; ++dy)
                    for (int dx = -1; dx <= 1 && all; ++dx) all = near(x + dx, y + dy);
                if (all) ++n;
            }
        return n;
    }
    // Counts single pixels, borders included, with no look at their neighbours, so thin lines and
    // smoothed edges of a matching colour add to the result.
    long count(int r, int g, int b, int tol = 1) const {
        const unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        long n = 0;
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) {
                const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
                if (std::abs(int((px >> 16) & 255) - r) <= tol && std::abs(int((px >> 8) & 255) - g) <= tol &&
                    std::abs(int(px & 255) - b) <= tol)
                    ++n;
            }
        return n;
    }
};

class VisualizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list outlives a single test, so it is emptied here. The call also makes sure the
        // handler is attached before the code under test logs.
        records().clear();
    }
    // The plotting switch is global; without this reset, a test that turned it off would affect
    // the ones after it.
    void TearDown() override { override_has_plotting(std::nullopt); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before comparison.
        std::sort(out.begin(), out.end());
        return out;
    }
    const ScratchDir scratch_{"ormavex_vis"};
    // A reference into scratch_, which therefore has to be declared before it.
    const fs::path& dir_ = scratch_.dir;
};

TEST_F(VisualizationTest, BoundsGetOneMarginFromTheLargerExtent) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<Geometry> geoms;
        std::array<double, 4> want;
    };
    // The margin is 15% of the larger extent and is applied on all four sides: a 10 x 4 box gets
    // 1.5, also in y. A lone point has no extent and so no margin. Null and empty shapes are
    // skipped, and if nothing remains the result is the inverted infinite box. The last case spans
    // x 0..10 and y -2..2, again with a margin of 1.5.
    for (const Case& c : std::vector<Case>{
             {{Geometry::box(0, 0, 10, 4)}, {-1.5, -1.5, 11.5, 5.5}},
             {{Geometry::point(3, 4)}, {3, 4, 3, 4}},
             {{}, {inf, inf, -inf, -inf}},
             {{Geometry(), Geometry::empty(GeometryType::Polygon)}, {inf, inf, -inf, -inf}},
             {{Geometry(), Geometry::box(0, 0, 2, 2), Geometry::empty(GeometryType::Polygon), Geometry::box(8, -2, 10, 0)},
              {-1.5, -3.5, 11.5, 3.5}},
         }) {
        EXPECT_EQ(_compute_bounds(c.geoms), c.want);
    }
}

TEST_F(VisualizationTest, PlotGeometryFillsExteriorThenWhiteHoles) {
    const Geometry poly = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                                            {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}, {{5, 5}, {7, 5}, {7, 7}, {5, 7}}});
    plot::Axes ax;
    _plot_geometry(ax, poly, "#FF6464", "#B43232", 0.7);
    // One fill for the exterior and one for each of the two holes.
    ASSERT_EQ(ax.shape_count(), 3u);
    const auto& s = ax.shapes();
    EXPECT_EQ(s[0].facecolor, "#FF6464");
    EXPECT_EQ(s[0].edgecolor, "#B43232");
    EXPECT_EQ(s[0].alpha, 0.7);
    EXPECT_EQ(s[0].linewidth, 1.5);
    // Four corners come back as five points, since the ring repeats its first point to close.
    EXPECT_EQ(s[0].xs, (std::vector<double>{0, 10, 10, 0, 0}));
    EXPECT_EQ(s[0].ys, (std::vector<double>{0, 0, 10, 10, 0}));
    // Holes are painted over the exterior, so they must come after it and be fully opaque; at the
    // exterior's alpha of 0.7 the fill would show through.
    for (int i : {1, 2}) {
        EXPECT_EQ(s[i].facecolor, "white");
        EXPECT_EQ(s[i].edgecolor, "#B43232");
        EXPECT_EQ(s[i].alpha, 1.0);
        EXPECT_EQ(s[i].linewidth, 1.0);
        EXPECT_EQ(s[i].xs.size(), 5u);
    }
    EXPECT_EQ(s[1].xs[0], 1);
    EXPECT_EQ(s[2].xs[0], 5);
}

TEST_F(VisualizationTest, PlotGeometryDrawsOnlyPolygonsInStoredOrder) {
    struct Case {
        std::string wkt;
        std::vector<double> first_xs;  // first x of each exterior fill, in order
    };
    // Points, lines and rings draw nothing, even a closed LINEARRING. Parts keep their stored
    // order, so the multipolygon yields 4 before 0. Collections are entered recursively: the last
    // case gives 9, then 6 and 3 from the nested multipolygon, with the line between them skipped.
    for (const Case& c : std::vector<Case>{
             {"POINT (1 1)", {}},
             {"LINESTRING (0 0, 5 5)", {}},
             {"LINEARRING (0 0, 1 0, 1 1, 0 0)", {}},
             {"MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", {}},
             {"POLYGON EMPTY", {}},
             {"MULTIPOLYGON (((4 0, 5 0, 5 1, 4 0)), ((0 0, 1 0, 1 1, 0 0)))", {4, 0}},
             {"MULTIPOLYGON (EMPTY, ((2 0, 3 0, 3 1, 2 0)))", {2}},
             {"GEOMETRYCOLLECTION (POLYGON ((9 0, 10 0, 10 1, 9 0)), LINESTRING (0 0, 1 1), "
              "GEOMETRYCOLLECTION (MULTIPOLYGON (((6 0, 7 0, 7 1, 6 0)), ((3 0, 4 0, 4 1, 3 0)))))",
              {9, 6, 3}},
         }) {
        plot::Axes ax;
        _plot_geometry(ax, Geometry::from_wkt(c.wkt), "#C8C8C8", "#323232", 0.7);
        std::vector<double> got;
        for (const auto& s : ax.shapes()) got.push_back(s.xs.front());
        EXPECT_EQ(got, c.first_xs) << c.wkt;
    }
    plot::Axes ax;
    // A default-constructed Geometry is null, which is a different state from an empty polygon; it
    // too adds no shapes.
    _plot_geometry(ax, Geometry(), "#C8C8C8", "#323232");
    EXPECT_EQ(ax.shape_count(), 0u);
}

TEST_F(VisualizationTest, PatchesOfAPolygonWithHolesAreOneCompoundPath) {
    const Geometry poly = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                                            {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}, {{5, 5}, {7, 5}, {7, 7}, {5, 7}}});
    // Unlike _plot_geometry, which adds white shapes for holes, this puts the exterior and its
    // holes into one patch as subpaths.
    const auto patches = _geometry_to_patches(poly, "#6464FF", "#323232", 0.7);
    ASSERT_EQ(patches.size(), 1u);
    const plot::Patch& p = patches[0];
    EXPECT_TRUE(p.compound);
    // Three rings of four corners plus the repeated first point make 15 vertices, so the holes
    // start at indices 5 and 10.
    ASSERT_EQ(p.xs.size(), 15u);
    using C = plot::PathCode;
    // The closing code takes the place of the repeated first point, which keeps codes and vertices
    // equal in number.
    const std::vector<C> ring{C::MoveTo, C::LineTo, C::LineTo, C::LineTo, C::ClosePoly};
    std::vector<C> want;
    for (int i = 0; i < 3; ++i) want.insert(want.end(), ring.begin(), ring.end());
    EXPECT_EQ(p.codes, want);
    EXPECT_EQ(p.xs[5], 1);
    EXPECT_EQ(p.xs[10], 5);
    EXPECT_EQ(p.linewidth, 1.0);
    EXPECT_EQ(p.alpha, 0.7);
    EXPECT_EQ(p.facecolor, "#6464FF");

    const auto plain = _geometry_to_patches(Geometry::box(0, 0, 2, 1), "#C8C8C8", "#323232");
    ASSERT_EQ(plain.size(), 1u);
    // A polygon without holes needs no path codes; its ring is closed by repeating the first
    // point. The alpha of 0.7 is the default here, as the call passes none.
    EXPECT_FALSE(plain[0].compound);
    EXPECT_EQ(plain[0].xs.size(), 5u);
    EXPECT_EQ(plain[0].xs.front(), plain[0].xs.back());
    EXPECT_EQ(plain[0].alpha, 0.7);

    const auto mixed = _geometry_to_patches(
        Geometry::from_wkt("GEOMETRYCOLLECTION (POLYGON ((9 0, 10 0, 10 1, 9 0)), LINESTRING (0 0, 1 1), "
                           "GEOMETRYCOLLECTION (MULTIPOLYGON (((6 0, 7 0, 7 1, 6 0)), EMPTY)))"),
        "#C8C8C8", "#323232");
    // Two patches remain: the line and the EMPTY member leave no placeholder behind.
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].xs.front(), 9);
    EXPECT_EQ(mixed[1].xs.front(), 6);
    EXPECT_TRUE(_geometry_to_patches(Geometry(), "#C8C8C8", "#323232").empty());
    EXPECT_TRUE(_geometry_to_patches(Geometry::from_wkt("LINESTRING (0 0, 1 1)"), "#C8C8C8", "#323232").empty());
}

TEST_F(VisualizationTest, OverlayPathReplacesOnlyTheSuffix) {
    struct Case {
        std::string in, out;
    };
    // The suffix is the part from the last dot of the final path component, so the folder
    // "out.png" and the first ".png" of "a.png.png" survive. A leading dot, as in ".png", and a
    // trailing dot, as in "pocket.", do not begin a suffix and stay in the stem. The result ends
    // in ".png" whatever the input had.
    for (const Case& c : std::vector<Case>{{"out/pocket.png", "out/pocket_overlay.png"},
                                           {"pocket.png", "pocket_overlay.png"},
                                           {"out.png/pocket.png", "out.png/pocket_overlay.png"},
                                           {"a.png.png", "a.png_overlay.png"},
                                           {"out/pocket.jpg", "out/pocket_overlay.png"},
                                           {"out/pocket", "out/pocket_overlay.png"},
                                           {"out/.png", "out/.png_overlay.png"},
                                           {"out.d/pocket.", "out.d/pocket._overlay.png"}}) {
        EXPECT_EQ(overlay_path_for(c.in), c.out) << c.in;
        // If the two paths were equal, saving the overlay would overwrite the four-panel picture.
        EXPECT_NE(overlay_path_for(c.in), c.in);
    }
}

TEST_F(VisualizationTest, TargetUnionSkipsAbsentAndEmptyShapes) {
    EXPECT_TRUE(_target_union({}).is_null());
    // Empty input collapses to null, so later code can test for a target with is_null() alone.
    EXPECT_TRUE(_target_union({Geometry(), Geometry::empty(GeometryType::Polygon)}).is_null());
    const Geometry u = _target_union({Geometry(), square(0, 0, 10), Geometry::empty(GeometryType::Polygon),
                                      square(5, 0, 10)});
    // The squares overlap in a 5 x 10 strip: 100 + 100 - 50 = 150, so the overlap is counted once.
    EXPECT_DOUBLE_EQ(u.area(), 150.0);
}

TEST_F(VisualizationTest, FinishCoverageIsTheOpeningByTheFinishRadius) {
    // An L of two 10 x 4 bars: a 2 mm tool reaches all of it but the five
    // convex corners, each losing 1 - pi / 4 mm²; a 6 mm tool fits nowhere.
    const Geometry l = Geometry::from_wkt("POLYGON ((0 0, 10 0, 10 4, 4 4, 4 10, 0 10, 0 0))");
    // Shrinking by the 1 mm radius and growing back rounds the convex corners and restores the
    // inner corner at (4, 4). Of the 64 mm² about 1.07 are lost; the tolerance of 0.01 leaves room
    // for arcs drawn as short segments.
    const Geometry reach = _finish_coverage(l, 2.0);
    ASSERT_FALSE(reach.is_null());
    EXPECT_NEAR(reach.area(), l.area() - 5 * (1 - M_PI / 4), 0.01);
    // Coverage must stay inside the target; the small allowance is for rounding.
    EXPECT_LT(reach.difference(l).area(), 1e-3);
    // The bars are 4 mm wide, so shrinking by 3 mm leaves nothing, and the result is null rather
    // than an empty polygon.
    EXPECT_TRUE(_finish_coverage(l, 6.0).is_null());
    EXPECT_TRUE(_finish_coverage(Geometry(), 2.0).is_null());
}

TEST_F(VisualizationTest, PanelsShowAreasSharesAndNoData) {
    // 10 x 10 target, a rough region of 75 mm², finish tool too big to fit.
    const Geometry target = square(0, 0, 10);
    const Geometry rough = Geometry::box(0, 0, 10, 7.5);
    const Geometry rest = target.difference(rough);
    const auto bounds = _compute_bounds({target, rough, rest});
    // The finish shape is passed as null, which is what _finish_coverage returns for a tool that
    // does not fit.
    const auto fig = _machining_figure(target, rough, Geometry(), rest, 6.0, 12.0, bounds);
    EXPECT_EQ(fig->suptitle_text(), "Machining Visualization - Rough: 6.00mm, Finish: 12.00mm");
    ASSERT_EQ(fig->axes_count(), 4);
    EXPECT_EQ(fig->axes(0).title(), "1. Original Shape");
    EXPECT_EQ(fig->axes(1).title(), "2. Rough Coverage");
    EXPECT_EQ(fig->axes(2).title(), "3. Finish Coverage");
    EXPECT_EQ(fig->axes(3).title(), "4. Rest Area");
    // The original is the reference for the shares, so its panel shows an area and no coverage
    // line.
    EXPECT_EQ(fig->axes(0).text_strings(), (std::vector<std::string>{"Area: 100.00 mm²"}));
    EXPECT_EQ(fig->axes(1).text_strings(), (std::vector<std::string>{"Area: 75.00 mm²", "Coverage: 75.0%"}));
    EXPECT_EQ(fig->axes(2).text_strings(), (std::vector<std::string>{"No Data"}));
    // Shares are taken of the target area: 25 of 100 mm² is 25.0%.
    EXPECT_EQ(fig->axes(3).text_strings(), (std::vector<std::string>{"Area: 25.00 mm²", "Coverage: 25.0%"}));
    for (int i = 0; i < 4; ++i) {
        const plot::Axes& ax = fig->axes(i);
        EXPECT_EQ(ax.facecolor(), "#DCDCDC");
        EXPECT_EQ(ax.grid_alpha(), 0.3);
        EXPECT_TRUE(ax.equal_aspect());
        // Limits are ordered x low, x high, y low, y high, whereas _compute_bounds returns x low,
        // y low, x high, y high. A square target hides a mix-up of the two margins, not of the low
        // and high values.
        EXPECT_EQ(ax.limits(), (std::array<double, 4>{-1.5, 11.5, -1.5, 11.5}));
        EXPECT_EQ(ax.title_size(), 11);
        EXPECT_TRUE(ax.title_bold());
    }
    EXPECT_EQ(fig->axes(0).shapes().front().facecolor, COLOR_ORIGINAL);
    EXPECT_EQ(fig->axes(0).shapes().front().edgecolor, COLOR_OUTLINE);
    EXPECT_EQ(fig->axes(1).shapes().front().facecolor, COLOR_ROUGH);
    EXPECT_EQ(fig->axes(1).shapes().front().edgecolor, COLOR_ROUGH_OUTLINE);
    // The rest panel is filled with COLOR_FINISH_FINAL, while the legend entry for finish coverage
    // uses COLOR_FINISH_FULL.
    EXPECT_EQ(fig->axes(3).shapes().front().facecolor, COLOR_FINISH_FINAL);
    EXPECT_EQ(fig->axes(3).shapes().front().edgecolor, COLOR_REST_OUTLINE);
    EXPECT_EQ(fig->axes(1).shapes().front().alpha, 0.7);
    // The placed notes: area at (0.05, 0.05), share at (0.05, 0.12), boxed.
    const auto& notes = fig->axes(1).placed_texts();
    EXPECT_EQ(notes[0].fx, 0.05);
    EXPECT_EQ(notes[0].fy, 0.05);
    EXPECT_EQ(notes[1].fy, 0.12);
    EXPECT_EQ(notes[0].style.fontsize, 9);
    ASSERT_TRUE(notes[0].style.box.has_value());
    EXPECT_EQ(notes[0].style.box->alpha, 0.8);
    const auto& no_data = fig->axes(2).placed_texts()[0];
    EXPECT_EQ(no_data.fx, 0.5);
    EXPECT_EQ(no_data.fy, 0.5);
    EXPECT_TRUE(no_data.style.italic);
    EXPECT_EQ(no_data.style.color, "gray");
    EXPECT_EQ(no_data.style.fontsize, 12);

    const auto& legend = fig->legend_spec();
    ASSERT_TRUE(legend.has_value());
    ASSERT_EQ(legend->entries.size(), 4u);
    EXPECT_EQ(legend->entries[2].label, "Finish Coverage");
    EXPECT_EQ(legend->entries[2].facecolor, COLOR_FINISH_FULL);
    EXPECT_EQ(legend->columns, 4);
    EXPECT_EQ(legend->anchor_y, 0.02);
}

TEST_F(VisualizationTest, NoTargetMeansNoCoverageLines) {
    const Geometry rough = square(0, 0, 4);
    // Without a target there is nothing to divide by, so panels with a shape keep their area line
    // and drop the share.
    const auto fig = _machining_figure(Geometry(), rough, Geometry(), square(5, 5, 1), 6.0, 2.0,
                                       _compute_bounds({rough, square(5, 5, 1)}));
    EXPECT_EQ(fig->axes(0).text_strings(), (std::vector<std::string>{"No Data"}));
    EXPECT_EQ(fig->axes(1).text_strings(), (std::vector<std::string>{"Area: 16.00 mm²"}));
    EXPECT_EQ(fig->axes(2).text_strings(), (std::vector<std::string>{"No Data"}));
    EXPECT_EQ(fig->axes(3).text_strings(), (std::vector<std::string>{"Area: 1.00 mm²"}));
    // A target of zero area: areas, no shares.
    const Geometry flat = Geometry::from_wkt("POLYGON ((0 0, 4 0, 8 0, 0 0))");
    const auto zero = _machining_figure(flat, rough, Geometry(), Geometry(), 6.0, 2.0, {-1, -1, 5, 5});
    for (int i = 1; i < 4; ++i) {
        for (const auto& t : zero->axes(i).text_strings()) EXPECT_EQ(t.find("Coverage"), std::string::npos);
    }
}

TEST_F(VisualizationTest, OverlayFigureLayersLegendAndToolText) {
    const auto fig = _overlay_figure(square(0, 0, 10), Geometry(), square(2, 2, 1), 6.0, 2.0, -1.5, -1.5, 11.5, 11.5);
    ASSERT_EQ(fig->axes_count(), 1);
    const plot::Axes& ax = fig->axes(0);
    EXPECT_EQ(ax.title(), "Machining Area Overlay");
    EXPECT_EQ(ax.title_size(), 14);
    EXPECT_EQ(ax.facecolor(), "white");
    // The null rough layer adds no shape, leaving the target and the rest area; the legend below
    // still lists three entries.
    ASSERT_EQ(ax.shape_count(), 2u);
    EXPECT_EQ(ax.shapes()[0].facecolor, "#C8C8C8");
    EXPECT_EQ(ax.shapes()[0].edgecolor, "#646464");
    EXPECT_EQ(ax.shapes()[0].alpha, 0.6);
    EXPECT_EQ(ax.shapes()[1].facecolor, "#32C832");
    EXPECT_EQ(ax.shapes()[1].edgecolor, "#009600");
    EXPECT_EQ(ax.shapes()[1].alpha, 0.8);
    EXPECT_EQ(ax.text_strings(), (std::vector<std::string>{"Rough: D6.00mm | Finish: D2.00mm"}));
    EXPECT_EQ(ax.placed_texts()[0].fx, 0.02);
    EXPECT_EQ(ax.placed_texts()[0].style.valign, plot::VAlign::Bottom);
    const auto& legend = ax.legend_spec();
    ASSERT_TRUE(legend.has_value());
    EXPECT_EQ(legend->location, plot::LegendLocation::LowerRight);
    ASSERT_EQ(legend->entries.size(), 3u);
    EXPECT_EQ(legend->entries[0].label, "Original");
    EXPECT_EQ(legend->entries[0].edgecolor, "gray");
    // This legend entry leaves alpha unset, although the drawn layer itself uses 0.6.
    EXPECT_FALSE(legend->entries[0].alpha.has_value());
    EXPECT_EQ(legend->entries[1].label, "Rough Coverage");
    EXPECT_EQ(legend->entries[1].alpha, 0.7);
    EXPECT_EQ(legend->entries[2].label, "Rest Area (Finish)");
    EXPECT_EQ(ax.limits(), (std::array<double, 4>{-1.5, 11.5, -1.5, 11.5}));
}

TEST_F(VisualizationTest, WritesBothPicturesAndLogsOnlyToItsLogger) {
    const Geometry target = Geometry::polygon({{0, 0}, {40, 0}, {40, 30}, {0, 30}}, {{{10, 10}, {18, 10}, {18, 18}, {10, 18}}});
    // Shrinking and growing by 3 mm gives the reach of the 6 mm rough tool. What it leaves are the
    // four outer corners, about 9 * (1 - pi / 4) = 1.9 mm² each.
    const Geometry rough = target.buffer(-3).buffer(3);
    const Geometry rest = target.difference(rough);
    const std::string out = path("pocket.png");
    // Active during generation so that output going to the console instead of the logger would be
    // noticed.
    StdCapture cap;
    generate_machining_visualization({target}, rough, rest, 6.0, 2.0, out);
    EXPECT_EQ(cap.out.str(), "");
    EXPECT_EQ(cap.err.str(), "");
    EXPECT_EQ(files(), (std::vector<std::string>{"pocket.png", "pocket_overlay.png"}));
    // The order is part of the check: the four-panel picture is reported as saved before work on
    // the overlay begins.
    const std::vector<Record> want{{LogLevel::INFO, "Generating machining visualization..."},
                                   {LogLevel::INFO, "  Rough tool diameter: 6.0 mm"},
                                   {LogLevel::INFO, "  Finish tool diameter: 2.0 mm"},
                                   {LogLevel::INFO, "Visualization saved to: " + out},
                                   {LogLevel::INFO, "Generating overlay visualization..."},
                                   {LogLevel::INFO, "Overlay visualization saved to: " + path("pocket_overlay.png")}};
    EXPECT_EQ(records(), want);

    PixelCounter four(out);
    ASSERT_TRUE(four.ok());
    // Sizes are checked as ranges, not exact values.
    EXPECT_LE(four.width(), 2700);
    EXPECT_GT(four.width(), 2000);
    EXPECT_LE(four.height(), 825);
    // Each panel's face colour at 0.7 over the "#DCDCDC" panel background.
    EXPECT_GT(four.count(206, 206, 206), 10000);  // target
    // 0.7 * 255 + 0.3 * 220 = 244.5 and 0.7 * 100 + 0.3 * 220 = 136; the tolerance of 1 absorbs
    // the rounding. The other panels follow the same sum, for example 0.7 * 200 + 66 = 206.
    EXPECT_GT(four.count(244, 136, 136), 10000);  // rough coverage
    EXPECT_GT(four.count(136, 136, 244), 10000);  // finish coverage
    EXPECT_GT(four.count(136, 244, 136), 100);    // rest area (corners only)

    // In this picture the target over white gives 0.6 * 200 + 0.4 * 255 = 222. Rough coverage at
    // 0.5 on top of that gives 0.5 * 255 + 111 = 238.5 for red and 0.5 * 100 + 111 = 161 for green
    // and blue.
    PixelCounter overlay(path("pocket_overlay.png"));
    ASSERT_TRUE(overlay.ok());
    EXPECT_LE(overlay.width(), 1200);
    EXPECT_LE(overlay.height(), 1200);
    EXPECT_GT(overlay.width(), 900);
    // The target alone ("#C8C8C8" at 0.6 over white) shows nowhere: rough
    // coverage lies over all of it but the corners, which the rest area
    // covers, and the hole of the rough coverage is opaque white.
    EXPECT_EQ(overlay.count_solid(222, 222, 222), 0);
    // Rough over target: 0.5 * "#FF6464" over the grey blend.
    EXPECT_GT(overlay.count(239, 161, 161, 2), 10000);
}

TEST_F(VisualizationTest, HoleOfTheRoughLayerShowsWhiteOverTheTarget) {
    // Target 0..10 square; rough coverage the same square with a 4 mm hole.
    const Geometry target = square(0, 0, 10);
    const Geometry rough = Geometry::polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{3, 3}, {7, 3}, {7, 7}, {3, 7}}});
    const std::string out = path("hole_overlay.png");
    _generate_overlay_visualization(target, rough, Geometry(), 6.0, 2.0, -1.5, -1.5, 11.5, 11.5, out);
    PixelCounter pic(out);
    ASSERT_TRUE(pic.ok());
    // 222 is the bare target grey. The target does lie under the hole, so a hole left open instead
    // of painted white would show this colour.
    EXPECT_EQ(pic.count_solid(222, 222, 222), 0);
    // The hole: about 4 x 4 mm of white inside the axes. The axes box is about
    // 13 mm over 1000 pixels, so the hole is well over 50000 white pixels, and
    // the picture holds more white than its margins alone.
    const long white = pic.count(255, 255, 255, 0);
    // The same figure is built again just to ask for its axes box, which turns the expected hole
    // area into pixels.
    const auto fig = _overlay_figure(target, rough, Geometry(), 6.0, 2.0, -1.5, -1.5, 11.5, 11.5);
    const auto box = fig->axes_boxes(150)[0];
    // The x limits run from -1.5 to 11.5, hence 13 mm across the box width.
    const double px_per_mm = box[2] / 13.0;
    // The hole covers 16 mm²; the factor 0.8 leaves room for the outline drawn along its edge.
    EXPECT_GT(white, static_cast<long>(0.8 * 16 * px_per_mm * px_per_mm));
}

TEST_F(VisualizationTest, AllLayersAbsentStillMakesTheOverlay) {
    const std::string out = path("empty_overlay.png");
    // The bounds are passed in finite, so missing layers do not stop the picture: empty axes are
    // drawn, saved and logged like others.
    _generate_overlay_visualization(Geometry(), Geometry::empty(GeometryType::Polygon), Geometry(), 6.0, 2.0, 0, 0, 10,
                                    10, out);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(records().back(), (Record{LogLevel::INFO, "Overlay visualization saved to: " + out}));
}

TEST_F(VisualizationTest, NothingToShowWritesNothing) {
    generate_machining_visualization({}, Geometry(), Geometry(), 6.0, 2.0, path("none.png"));
    generate_machining_visualization({Geometry(), Geometry::empty(GeometryType::Polygon)}, Geometry(), Geometry(), 6.0,
                                     2.0, path("none.png"));
    EXPECT_TRUE(files().empty());
    // Each call logs three opening INFO lines and then the warning, so the warnings sit at indices
    // 3 and 7. The early return comes after those lines and before anything is written.
    ASSERT_EQ(records().size(), 8u);
    EXPECT_EQ(records()[3], (Record{LogLevel::WARNING, "No geometries to visualize"}));
    EXPECT_EQ(records()[7], (Record{LogLevel::WARNING, "No geometries to visualize"}));
}

// The rough shape here is empty but not null, and that is enough to pass the check for nothing to
// show. An empty shape in the target list does not count the same way, since the union turns it
// into null.
TEST_F(VisualizationTest, OnlyEmptyGeometriesStillDrawOverTheFallbackView) {
    // Present but empty: the bounds are not finite and the panels keep their
    // automatic range; the pictures are still written.
    generate_machining_visualization({}, Geometry::empty(GeometryType::Polygon), Geometry(), 6.0, 2.0,
                                     path("blank.png"));
    EXPECT_EQ(files(), (std::vector<std::string>{"blank.png", "blank_overlay.png"}));
}

TEST_F(VisualizationTest, WithoutPlottingNothingIsWrittenAndOneWarningIsLogged) {
    // With plotting off, generate_machining_visualization logs its warning in place of the opening
    // lines, and _generate_overlay_visualization returns without a record. That is why two calls
    // leave a single entry.
    override_has_plotting(false);
    generate_machining_visualization({square(0, 0, 10)}, square(0, 0, 10), Geometry(), 6.0, 2.0, path("x.png"));
    _generate_overlay_visualization(square(0, 0, 10), Geometry(), Geometry(), 6.0, 2.0, 0, 0, 1, 1,
                                    path("y.png"));
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(records(), (std::vector<Record>{{LogLevel::WARNING, "cairo not available, skipping visualization"}}));
    EXPECT_FALSE(HAS_PLOTTING);
    // nullopt drops the override and brings back the real availability, which HAS_PLOTTING then
    // reports.
    override_has_plotting(std::nullopt);
    EXPECT_TRUE(HAS_PLOTTING);
}

TEST_F(VisualizationTest, SaveFailureIsLoggedAndTheOverlayStillAttempted) {
    // The folder does not exist and is not created by saving, so both writes fail with errno 2.
    const std::string out = path("missing/pocket.png");
    generate_machining_visualization({square(0, 0, 10)}, Geometry::box(0, 0, 10, 7.5), Geometry(), 6.0, 2.0, out);
    // Three opening lines, the first error, the overlay announcement and the second error. A
    // failed save is logged rather than thrown, which lets the second step run.
    ASSERT_EQ(records().size(), 6u);
    EXPECT_EQ(records()[3].level, LogLevel::ERROR);
    EXPECT_EQ(records()[3].message,
              "Failed to save visualization: [Errno 2] No such file or directory: '" + out + "'");
    EXPECT_EQ(records()[4], (Record{LogLevel::INFO, "Generating overlay visualization..."}));
    EXPECT_EQ(records()[5].level, LogLevel::ERROR);
    EXPECT_EQ(records()[5].message, "Failed to save overlay visualization: [Errno 2] No such file or directory: '" +
                                        path("missing/pocket_overlay.png") + "'");
    EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(VisualizationTest, NonPngNameKeepsTheFourPanelPicture) {
    const std::string out = path("pocket.jpg");
    // The requested name is used as it is for the four-panel picture, while the overlay gets its
    // own stem and a ".png" suffix.
    generate_machining_visualization({square(0, 0, 10)}, Geometry::box(0, 0, 10, 7.5), Geometry(), 6.0, 2.0, out);
    EXPECT_EQ(files(), (std::vector<std::string>{"pocket.jpg", "pocket_overlay.png"}));
    const std::string four = read_file_bytes(out);
    const std::string overlay = read_file_bytes(path("pocket_overlay.png"));
    // Different contents show that the overlay did not end up in the file named by the caller.
    EXPECT_NE(four, overlay);
}

}  // namespace
