// The toolpath preview's records, colours, projection, fitting and picture,
// checked without a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "viewer/advanced_viewer_model.h"

namespace ormavex::advanced_viewer {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

GCodeMove cut(double x, double y, double z) { return GCodeMove{MoveType::LINEAR, x, y, z}; }
GCodeMove rapid(double x, double y, double z) { return GCodeMove{MoveType::RAPID, x, y, z}; }

// Bounds must be computed before detection, which compares their depth and plan ranges. Detection
// also picks the view mode, so callers get ISO_3D or XY_TOP depending on the moves. No fit is done
// here, so scale and offsets keep their initial values.
PreviewView view_with(std::vector<GCodeMove> moves) {
    PreviewView view;
    // The list is shared and constant, so a test that needs other moves replaces the pointer
    // instead of editing the vector.
    view.moves = std::make_shared<const std::vector<GCodeMove>>(std::move(moves));
    view._calculate_bounds();
    view._auto_detect_3d();
    return view;
}

TEST(PreviewRecords, MoveWithOnlyEndPointHasEmptyExtras) {
    const GCodeMove move{MoveType::CW_ARC, 1.0, 2.0, 3.0};
    EXPECT_FALSE(move.i.has_value());
    EXPECT_FALSE(move.j.has_value());
    EXPECT_FALSE(move.f.has_value());
    EXPECT_EQ(move.line_number, 0);
    EXPECT_EQ(move.raw_line, "");
}

TEST(PreviewRecords, MoveTypeValuesAndViewTexts) {
    EXPECT_STREQ(move_type_value(MoveType::RAPID), "rapid");
    EXPECT_STREQ(move_type_value(MoveType::LINEAR), "linear");
    EXPECT_STREQ(move_type_value(MoveType::CW_ARC), "cw_arc");
    EXPECT_STREQ(move_type_value(MoveType::CCW_ARC), "ccw_arc");
    const struct {
        ViewMode mode;
        const char* text;
    } views[] = {{ViewMode::XY_TOP, "XY (顶视)"},
                 {ViewMode::XZ_FRONT, "XZ (前视)"},
                 {ViewMode::YZ_SIDE, "YZ (侧视)"},
                 {ViewMode::ISO_3D, "3D (等轴测)"}};
    for (const auto& v : views) {
        EXPECT_STREQ(view_mode_value(v.mode), v.text);
        EXPECT_EQ(view_mode_from_text(v.text), v.mode) << v.text;
    }
    // Text that matches no view falls back to the top view instead of failing; "3D" alone is not
    // the full label.
    EXPECT_EQ(view_mode_from_text("3D"), ViewMode::XY_TOP);
    EXPECT_EQ(view_mode_from_text(""), ViewMode::XY_TOP);
}

// The position of z within the range is limited to 0..1 and drives the colour from dark to light:
// for blue the strongest channel goes 0x99, 0xcc, 0xff at depths -10, -5 and 0. A range without
// height would divide by zero, so it has a fixed colour of its own, which is not the midpoint
// colour.
TEST(DepthColor, RampClampAndHues) {
    const struct {
        double z, z_min, z_max, hue;
        const char* color;
    } cases[] = {
        {-10, -10, 0, HUE_BLUE, "#0f5699"},   // truncated: rounding would give #0f5799
        {-5, -10, 0, HUE_BLUE, "#3382cc"},
        {0, -10, 0, HUE_BLUE, "#65b5ff"},
        {-20, -10, 0, HUE_BLUE, "#0f5699"},   // below the range: colour of z_min
        {5, -10, 0, HUE_BLUE, "#65b5ff"},     // above: colour of z_max
        {-3, 2, 2, HUE_BLUE, "#4498e5"},      // flat range, any z
        {99, 2, 2, HUE_BLUE, "#4498e5"},
        {-10, -10, 0, HUE_GREEN, "#12990f"},
        {0, -10, 0, HUE_GREEN, "#69ff65"},
        {-10, -10, 0, HUE_ORANGE, "#99510f"},
        {0, -10, 0, HUE_ORANGE, "#ffaf65"},
        {0, 0, -10, HUE_BLUE, "#0f5699"},     // reversed range: still dark at z_min
        {-10, 0, -10, HUE_BLUE, "#65b5ff"},
        {NaN, -10, 0, HUE_BLUE, "#65b5ff"},   // no number: colour of z_max
    };
    for (const auto& c : cases) {
        EXPECT_EQ(z_to_color(c.z, c.z_min, c.z_max, c.hue), c.color)
            << "z=" << c.z << " range " << c.z_min << ".." << c.z_max << " hue " << c.hue;
    }
    EXPECT_EQ(z_to_color(-10, -10, 0), "#0f5699");  // default hue is blue
}

TEST(PreviewBounds, ExtentOfPresentCoordinates) {
    EXPECT_FALSE(calculate_bounds({}).has_value());
    // A list in which no record has an x yields no bounds, even though y and z are present here.
    EXPECT_FALSE(calculate_bounds({GCodeMove{MoveType::LINEAR, std::nullopt, 1.0, 2.0}}).has_value());

    GCodeMove arc{MoveType::CCW_ARC, 5.0, -2.0, std::nullopt};
    arc.i = 500.0;  // arc centre offsets are not part of the extent
    arc.j = -500.0;
    const std::optional<Bounds> b = calculate_bounds({rapid(0, 0, 5), arc, cut(-3, 4, -1.5)});
    ASSERT_TRUE(b.has_value());
    // By axis, x sees 0, 5 and -3, y sees 0, -2 and 4, and z sees just 5 and -1.5 because the arc
    // has no depth.
    EXPECT_EQ(*b, (Bounds{-3, 5, -2, 4, -1.5, 5}));

    // Absent and non-finite coordinates are left out; an axis without any gets 0..0.
    const std::optional<Bounds> partial =
        calculate_bounds({GCodeMove{MoveType::LINEAR, 2.0, std::nullopt, std::nullopt},
                          GCodeMove{MoveType::LINEAR, INF, NaN, NaN}, GCodeMove{MoveType::LINEAR, 7.0, 1.0, NaN}});
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(*partial, (Bounds{2, 7, 1, 1, 0, 0}));
}

// When no extent can be computed the view leaves its bounds untouched instead of resetting them,
// so the projection keeps a usable centre.
TEST(PreviewBounds, EmptyOrXlessListKeepsPreviousBounds) {
    PreviewView view = view_with({cut(10, 20, -1), cut(30, 50, -2)});
    const Bounds loaded = view.bounds;
    EXPECT_EQ(loaded, (Bounds{10, 30, 20, 50, -2, -1}));
    view.moves = std::make_shared<const std::vector<GCodeMove>>();
    view._calculate_bounds();
    EXPECT_EQ(view.bounds, loaded);
    view.moves = std::make_shared<const std::vector<GCodeMove>>(
        std::vector<GCodeMove>{GCodeMove{MoveType::LINEAR, std::nullopt, 3.0, 3.0}});
    view._calculate_bounds();
    EXPECT_EQ(view.bounds, loaded);
}

// A program counts as 3-D when its depth range is strictly greater than 5 % of the larger plan
// extent. For 20 by 5 the limit is 20 * 0.05 = 1.0, so a depth of 1.0 stays flat and 1.01 does
// not. With no plan extent the limit is 0, and any plunge is enough.
TEST(PreviewDetection, DepthRangeAgainstPlanRange) {
    const struct {
        Bounds bounds;
        bool is_3d;
    } cases[] = {
        {Bounds{}, true},                          // initial bounds: 10 against 5
        {Bounds{0, 10, 0, 5, -0.6, 0}, true},      // XY 10: 0.6 is enough
        {Bounds{0, 10, 0, 5, -0.5, 0}, false},     // exactly 0.5 is not
        {Bounds{0, 20, 0, 5, -1.0, 0}, false},     // XY 20: exactly 5 % is not
        {Bounds{0, 20, 0, 5, -1.01, 0}, true},
        {Bounds{0, 200, 0, 100, -2, -2}, false},   // one depth
        {Bounds{5, 5, 5, 5, -3, 0}, true},         // plunge only
        {Bounds{5, 5, 5, 5, 0, 0}, false},         // single point
    };
    for (const auto& c : cases) {
        PreviewView view;
        view.bounds = c.bounds;
        // Neither possible result, so detection has to assign the mode in both outcomes to pass.
        view.view_mode = ViewMode::YZ_SIDE;
        view._auto_detect_3d();
        EXPECT_EQ(view.is_3d_detected, c.is_3d) << c.bounds.maxx << " " << c.bounds.minz;
        EXPECT_EQ(view.view_mode, c.is_3d ? ViewMode::ISO_3D : ViewMode::XY_TOP);
    }
}

TEST(PreviewFit, ScaleAndOffsetsByViewAndCanvasSize) {
    const struct {
        Bounds bounds;
        ViewMode mode;
        int width, height;
        double scale, offset_x, offset_y;
    } cases[] = {
        {Bounds{}, ViewMode::ISO_3D, 800, 600, 500.0 / 150.0, 400, 300},       // iso extent 1.5 x 100
        {Bounds{0, 200, 0, 100, 0, 0}, ViewMode::XY_TOP, 800, 600, 3.5, 400, 300},
        {Bounds{0, 200, 0, 100, -4, 0}, ViewMode::XZ_FRONT, 800, 600, 3.5, 400, 300},
        {Bounds{0, 200, 0, 100, -4, 0}, ViewMode::YZ_SIDE, 800, 600, 7.0, 400, 300},
        {Bounds{5, 5, 5, 5, -3, 0}, ViewMode::ISO_3D, 800, 600, 500, 400, 300},  // zero extent becomes 1
        {Bounds{5, 5, 5, 5, 0, 0}, ViewMode::XY_TOP, 800, 650, 550, 400, 325},
        {Bounds{0, 200, 0, 100, 0, 0}, ViewMode::XY_TOP, 0, 0, 1.5, 200, 150},   // 0 x 0 fits as 400 x 300
        {Bounds{0, 100, 0, 100, 0, 0}, ViewMode::XY_TOP, 401, 301, 2.01, 200.5, 150.5},
    };
    for (const auto& c : cases) {
        PreviewView view;
        view.bounds = c.bounds;
        view.view_mode = c.mode;
        // Differs from the initial angle of 30, so a fit that reset the rotation would be noticed.
        view.rot_x = 12;
        view.fit(c.width, c.height);
        EXPECT_DOUBLE_EQ(view.scale, c.scale) << view_mode_value(c.mode) << " " << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(view.offset_x, c.offset_x);
        EXPECT_DOUBLE_EQ(view.offset_y, c.offset_y);
        EXPECT_EQ(view.view_mode, c.mode);
        EXPECT_EQ(view.rot_x, 12);
    }
}

// Taking the 100-pixel margin from sizes up to 100 leaves nothing or less, and a plain division
// would then give a zero or negative scale. Such a scale has no grid spacing and would mirror the
// drawing.
TEST(PreviewFit, CanvasNotLaidOutStillGetsPositiveScale) {
    for (int size : {1, 50, 100}) {
        PreviewView view;
        view.fit(size, size);
        EXPECT_GT(view.scale, 0.0) << size;
        EXPECT_TRUE(std::isfinite(view.scale));
        EXPECT_FALSE(view.picture(size, size).empty());  // grid and axes still draw, and drawing ends
    }
}

// Points are measured from the bounds centre (50, 50, -5), scaled, and added to the offsets, with
// screen y growing downward. For the top view, 400 + (100 - 50) * 2 = 500 and 300 - (100 - 50) * 2
// = 200; in the side views z = 0 lies 5 above the centre, so 300 - 5 * 2 = 290. The hidden
// coordinates, -7 and 33, have no effect.
TEST(PreviewProjection, PlaneViewsFromInitialBounds) {
    PreviewView view;
    view.scale = 2;
    view.offset_x = 400;
    view.offset_y = 300;
    const struct {
        ViewMode mode;
        double x, y, z, sx, sy;
    } cases[] = {
        {ViewMode::XY_TOP, 100, 100, -7, 500, 200},
        {ViewMode::XZ_FRONT, 100, 33, 0, 500, 290},
        {ViewMode::YZ_SIDE, 33, 100, 0, 500, 290},
    };
    for (const auto& c : cases) {
        view.view_mode = c.mode;
        const auto [sx, sy] = view._project_point(c.x, c.y, c.z);
        EXPECT_DOUBLE_EQ(sx, c.sx) << view_mode_value(c.mode);
        EXPECT_DOUBLE_EQ(sy, c.sy) << view_mode_value(c.mode);
    }
}

// Uses the initial angles, 30 for rot_x and 45 for rot_z. A step in x moves cos 45 = 0.7071 across
// and sin 45 * sin 30 = 0.3536 up, a step in y mirrors it to the left, and a step in z goes
// straight up by cos 30 = 0.8660. Up is negative on the canvas.
TEST(PreviewProjection, IsometricUnitSteps) {
    PreviewView view;
    view.view_mode = ViewMode::ISO_3D;
    view.offset_x = 0;
    view.offset_y = 0;
    // The centre of the initial bounds, which projects exactly onto the offsets. With these at
    // zero, each result is the pure effect of one step.
    const double cx = 50, cy = 50, cz = -5;
    const struct {
        double dx, dy, dz, sx, sy;
    } cases[] = {
        {1, 0, 0, 0.7071, -0.3536},
        {0, 1, 0, -0.7071, -0.3536},
        {0, 0, 1, 0, -0.8660},
        {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto [sx, sy] = view._project_point(cx + c.dx, cy + c.dy, cz + c.dz);
        EXPECT_NEAR(sx, c.sx, 1e-4) << c.dx << c.dy << c.dz;
        EXPECT_NEAR(sy, c.sy, 1e-4) << c.dx << c.dy << c.dz;
    }
}

// A screen point carries two coordinates, so the third cannot be recovered and comes back as 0,
// not as the value that was projected or the bounds centre.
TEST(PreviewProjection, InverseGivesBackShownAxesAndZeroForHidden) {
    PreviewView view;
    view.bounds = Bounds{-20, 60, 10, 30, -8, 2};
    view.scale = 3.25;
    view.offset_x = 210;
    view.offset_y = 140;
    const double x = 12.5, y = 17.25, z = -6.5;
    const struct {
        ViewMode mode;
        double ex, ey, ez;
    } cases[] = {
        {ViewMode::XY_TOP, x, y, 0},
        {ViewMode::XZ_FRONT, x, 0, z},
        {ViewMode::YZ_SIDE, 0, y, z},
    };
    for (const auto& c : cases) {
        view.view_mode = c.mode;
        const auto [sx, sy] = view._project_point(x, y, z);
        const PreviewView::ModelPoint p = view._inverse_project(sx, sy);
        EXPECT_NEAR(p.x, c.ex, 1e-9) << view_mode_value(c.mode);
        EXPECT_NEAR(p.y, c.ey, 1e-9) << view_mode_value(c.mode);
        EXPECT_NEAR(p.z, c.ez, 1e-9) << view_mode_value(c.mode);
    }
    // The isometric inverse reads the point as in the plan view.
    view.view_mode = ViewMode::ISO_3D;
    // The bounds centre is (20, 20). One scale unit to the right adds 3.25 / 3.25 = 1 to x, and
    // 6.5 pixels up adds 6.5 / 3.25 = 2 to y.
    const PreviewView::ModelPoint iso = view._inverse_project(210 + 3.25, 140 - 6.5);
    EXPECT_DOUBLE_EQ(iso.x, 21.0);
    EXPECT_DOUBLE_EQ(iso.y, 22.0);
    EXPECT_EQ(iso.z, 0.0);
}

// Spacing starts at 10 model units and is doubled or halved until it covers 20 to 100 pixels, both
// ends included. At scale 0.1 it doubles five times to 320, which is 32 pixels; at 40 it halves
// twice to 2.5, which is exactly 100 pixels.
TEST(PreviewGrid, SpacingByScale) {
    const struct {
        double scale, spacing;
    } cases[] = {{1.0, 20}, {2.0, 10}, {10.0, 10}, {15.0, 5}, {0.1, 320}, {40.0, 2.5}, {5.0, 10}};
    for (const auto& c : cases) {
        ASSERT_TRUE(grid_spacing(c.scale).has_value()) << c.scale;
        EXPECT_DOUBLE_EQ(*grid_spacing(c.scale), c.spacing) << c.scale;
    }
    // Repeated doubling or halving would not settle for zero, negative or non-finite scales. For
    // 1e-320 the spacing needed lies beyond the largest double, so that is refused as well.
    for (double bad : {0.0, -2.0, INF, NaN, 1e-320}) EXPECT_FALSE(grid_spacing(bad).has_value()) << bad;
}

TEST(PreviewGrid, LinesAnchoredAtBoundsCentreAndKeptOnCanvas) {
    PreviewView view;  // bounds 0..100: centre 50, spacing 20 at scale 1
    // Leaves the grid as the sole output, since the view has no moves either.
    view.show_axes = false;
    view.offset_x = 60;  // model x maps to 60 + (x - 50)
    view.offset_y = 50;  // model y maps to 50 - (y - 50)
    const std::vector<CanvasItem> items = view.picture(100, 80);
    std::vector<double> columns, rows;
    for (const CanvasItem& item : items) {
        ASSERT_EQ(item.tag, "grid");
        EXPECT_EQ(item.fill, "#2a2a4e");
        EXPECT_EQ(item.width, 0);
        // A vertical line is recognised by its equal x values and its span over the full canvas
        // height of 80. Everything else has to be a horizontal line over the full width.
        if (item.x1 == item.x2 && item.y1 == 0 && item.y2 == 80) {
            columns.push_back(item.x1);
        } else {
            ASSERT_EQ(item.x1, 0);
            ASSERT_EQ(item.x2, 100);
            ASSERT_EQ(item.y1, item.y2);
            // All six columns must already have been seen when the first row arrives, which fixes
            // the drawing order.
            EXPECT_TRUE(columns.size() == 6) << "vertical lines come first";
            rows.push_back(item.y1);
        }
    }
    // Candidates at model x -10, 10, ..., 110 project to 0, 20, ..., 120; 120 is off the canvas.
    EXPECT_EQ(columns, (std::vector<double>{0, 20, 40, 60, 80, 100}));
    // Model y -10 .. 110 project to 110, 90, ..., -10; rows 0..80 are kept.
    EXPECT_EQ(rows, (std::vector<double>{70, 50, 30, 10}));
}

// The plan grid is projected like any other geometry, so in a side view the lines that differ just
// in the hidden axis land on each other. They are still emitted one by one: the candidates from
// -10 to 110 in steps of 20 make seven.
TEST(PreviewGrid, SideViewsCollapseLinesOntoOneRowOrColumn) {
    PreviewView view;
    view.show_axes = false;
    view.offset_x = 200;
    view.offset_y = 150;
    view.view_mode = ViewMode::XZ_FRONT;
    const std::vector<CanvasItem> front = view.picture(400, 300);
    // Horizontal lines all sit on the row of z = 0: 150 - (0 - (-5)) = 145.
    int rows = 0;
    for (const CanvasItem& item : front) {
        if (item.x1 == 0 && item.x2 == 400) {
            EXPECT_EQ(item.y1, 145);
            ++rows;
        }
    }
    EXPECT_EQ(rows, 7);
    view.view_mode = ViewMode::YZ_SIDE;
    int columns = 0;
    for (const CanvasItem& item : view.picture(400, 300)) {
        if (item.y1 == 0 && item.y2 == 300) {
            EXPECT_EQ(item.x1, 200);  // the column of the bounds centre
            ++columns;
        }
    }
    EXPECT_EQ(columns, 7);
}

// Looping over all candidates would take far too long at this scale, so the visible index range
// has to be worked out from the canvas first. The time limit turns such a loop into a failure.
TEST(PreviewGrid, DeepZoomDrawsOnlyVisibleLinesAndEnds) {
    PreviewView view;
    view.show_axes = false;
    view.offset_x = 200;
    view.offset_y = 150;
    view.scale = 1e12;  // millions of candidate lines across the bounds
    const auto started = std::chrono::steady_clock::now();
    const std::vector<CanvasItem> items = view.picture(400, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Spacing on screen is 20..100 pixels: at most 21 columns and 16 rows fit.
    EXPECT_GE(items.size(), 4u * 2u);
    // At the smallest spacing of 20 pixels, 400 / 20 + 1 = 21 columns and 300 / 20 + 1 = 16 rows
    // fit. The scale used here halves 10 units 37 times, to about 73 pixels, so the real count is
    // well below this.
    EXPECT_LE(items.size(), 21u + 16u);
    for (const CanvasItem& item : items) {
        EXPECT_GE(std::min(item.x1, item.y1), 0.0);
        EXPECT_LE(item.x2, 400.0);
        EXPECT_LE(item.y2, 300.0);
    }
}

// Items come in a fixed order that the indexes rely on: a shaft and its label for each axis, then
// the origin dot. The side views keep the X and Y arrows even though one of them is seen end-on;
// the Z arrow is added in the isometric view.
TEST(PreviewAxes, ArrowsByViewMode) {
    PreviewView view;
    view.show_grid = false;
    view.scale = 2;
    view.offset_x = 300;
    view.offset_y = 200;
    const struct {
        ViewMode mode;
        std::vector<std::string> letters;
    } cases[] = {
        {ViewMode::XY_TOP, {"X", "Y"}},
        {ViewMode::XZ_FRONT, {"X", "Y"}},
        {ViewMode::YZ_SIDE, {"X", "Y"}},
        {ViewMode::ISO_3D, {"X", "Y", "Z"}},
    };
    for (const auto& c : cases) {
        view.view_mode = c.mode;
        const std::vector<CanvasItem> items = view.picture(600, 400);
        // Has to stop the test on a mismatch, because the loop below indexes the items by this
        // layout.
        ASSERT_EQ(items.size(), c.letters.size() * 2 + 1) << view_mode_value(c.mode);
        const auto [ox, oy] = view._project_point(0, 0, 0);
        for (std::size_t k = 0; k < c.letters.size(); ++k) {
            const CanvasItem& shaft = items[2 * k];
            const CanvasItem& label = items[2 * k + 1];
            EXPECT_EQ(shaft.kind, CanvasItem::Kind::LINE);
            EXPECT_EQ(shaft.width, 2);
            EXPECT_TRUE(shaft.arrow_last);
            // Exact comparison works because the shaft starts at the projection of the same point
            // by the same view.
            EXPECT_EQ(shaft.x1, ox);
            EXPECT_EQ(shaft.y1, oy);
            EXPECT_EQ(label.kind, CanvasItem::Kind::TEXT);
            EXPECT_EQ(label.text, c.letters[k]);
            EXPECT_EQ(label.x1, shaft.x2 + 10);
            EXPECT_EQ(label.y1, shaft.y2);
            EXPECT_EQ(label.fill, shaft.fill);
            EXPECT_EQ(label.tag, "axes");
        }
        EXPECT_EQ(items[0].fill, "#ff4444");
        EXPECT_EQ(items[2].fill, "#44ff44");
        const CanvasItem& dot = items.back();
        EXPECT_EQ(dot.kind, CanvasItem::Kind::OVAL);
        EXPECT_EQ(dot.fill, "white");
        // The oval is given by its corners, so four pixels either way from the origin make a dot
        // eight pixels across.
        EXPECT_EQ(dot.x1, ox - 4);
        EXPECT_EQ(dot.y2, oy + 4);
    }
    // In the front view the Y arrow has no length; in the side view the X arrow.
    view.view_mode = ViewMode::XZ_FRONT;
    std::vector<CanvasItem> items = view.picture(600, 400);
    // Projection drops the model y in this view, so the tip lands on the origin. The arrow is
    // still emitted, which keeps the item indexes the same in every mode.
    EXPECT_EQ(items[2].x1, items[2].x2);
    EXPECT_EQ(items[2].y1, items[2].y2);
    EXPECT_NE(items[0].x1, items[0].x2);
    view.view_mode = ViewMode::YZ_SIDE;
    items = view.picture(600, 400);
    EXPECT_EQ(items[0].x1, items[0].x2);
    EXPECT_EQ(items[0].y1, items[0].y2);
    view.view_mode = ViewMode::ISO_3D;
    // Index 4 is the third shaft, after the X and Y pairs.
    EXPECT_EQ(view.picture(600, 400)[4].fill, "#4444ff");
}

// Each record with a finite x yields one item, so six records give four. Skipped records do not
// move the start point, and a missing or non-finite depth carries the last one forward, which is
// the origin's 0 for the first two cuts.
TEST(PreviewMoves, StylesStartPointAndSkips) {
    PreviewView view = view_with({
        cut(10, 0, std::nan("")),                        // non-finite z keeps the previous depth
        GCodeMove{MoveType::LINEAR, 20.0, 0.0, std::nullopt},
        GCodeMove{MoveType::LINEAR, std::nullopt, 5.0, -1.0},  // skipped: no x
        rapid(20, 10, 5),
        GCodeMove{MoveType::CW_ARC, 30.0, 10.0, -3.0},
        GCodeMove{MoveType::LINEAR, INF, 1.0, 1.0},     // skipped: not a finite x
    });
    view.show_grid = false;
    view.show_axes = false;
    view.scale = 1;
    const std::vector<CanvasItem> items = view.picture(400, 300);
    ASSERT_EQ(items.size(), 4u);
    for (const CanvasItem& item : items) EXPECT_EQ(item.tag, "move");
    // The first drawn record starts at the model origin.
    const auto origin = view._project_point(0, 0, 0);
    EXPECT_EQ(items[0].x1, origin.first);
    EXPECT_EQ(items[0].y1, origin.second);
    EXPECT_EQ(items[1].x1, items[0].x2);
    // The record without x lies between these two, so the match shows that its y and z were not
    // taken over.
    EXPECT_EQ(items[2].x1, items[1].x2);
    // Rapid: dashed, thin, orange; cuts: width 2, no dash.
    EXPECT_TRUE(items[2].dashed);
    EXPECT_EQ(items[2].width, 1);
    EXPECT_EQ(items[2].fill, "#ff8800");
    for (int k : {0, 1, 3}) {
        EXPECT_FALSE(items[k].dashed);
        EXPECT_EQ(items[k].width, 2);
    }
    // 3-D program (z range 8 over plan range 20): cuts coloured by their end depth.
    ASSERT_TRUE(view.is_3d_detected);
    // The first cut has no usable depth of its own and is coloured by the carried 0 within the
    // range -3..5 of the program.
    EXPECT_EQ(items[0].fill, z_to_color(0, -3, 5));
    EXPECT_EQ(items[3].fill, z_to_color(-3, -3, 5));
    // The same arc falls back to the plain cut colour once depth colouring is off, although the
    // program is still 3-D.
    view.color_by_z = false;
    EXPECT_EQ(view.picture(400, 300)[3].fill, "#00aaff");
}

// The depth range is 0.2 against a limit of 50 * 0.05 = 2.5, so detection says flat. Depth
// colouring needs both the switch and a 3-D program, and here just the switch is on.
TEST(PreviewMoves, FlatProgramIgnoresDepthColouring) {
    PreviewView view = view_with({rapid(0, 0, 5), cut(50, 0, 4.8), cut(50, 50, 4.8)});
    view.show_grid = view.show_axes = false;
    ASSERT_FALSE(view.is_3d_detected);
    ASSERT_TRUE(view.color_by_z);
    const std::vector<CanvasItem> items = view.picture(400, 300);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].fill, "#ff8800");
    EXPECT_EQ(items[1].fill, "#00aaff");
    EXPECT_EQ(items[2].fill, "#00aaff");
}

// Hiding a rapid suppresses its line but not its movement. Without that update the last cut would
// appear to start at (10, 10), drawing material removal where the tool merely travelled.
TEST(PreviewMoves, HiddenRapidMovesTheStartPoint) {
    PreviewView view = view_with({cut(10, 10, 0), rapid(40, 40, 5), cut(50, 40, 0)});
    view.show_grid = view.show_axes = false;
    view.show_rapid = false;
    const std::vector<CanvasItem> items = view.picture(400, 300);
    ASSERT_EQ(items.size(), 2u);
    const auto rapid_end = view._project_point(40, 40, 5);
    EXPECT_EQ(items[1].x1, rapid_end.first);
    EXPECT_EQ(items[1].y1, rapid_end.second);
}

// The limit takes the first records of the list, including those that draw nothing. Frame 2 adds
// the record without x and frame 3 the hidden rapid, so the line count stays at 1 until frame 4.
// Any negative frame shows everything, zero shows nothing, and a frame beyond the end acts like
// the full list.
TEST(PreviewMoves, FrameLimitCountsRecordsNotLines) {
    PreviewView view = view_with({cut(1, 0, 0), GCodeMove{MoveType::LINEAR, std::nullopt, 1.0, 0.0},
                                  rapid(2, 0, 0), cut(3, 0, 0), cut(4, 0, 0)});
    view.show_grid = view.show_axes = false;
    view.show_rapid = false;
    const struct {
        int frame;
        std::size_t lines;
    } cases[] = {{-1, 3}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {99, 3}, {-7, 3}};
    for (const auto& c : cases) {
        view.current_frame = c.frame;
        EXPECT_EQ(view.picture(400, 300).size(), c.lines) << "frame " << c.frame;
    }
}

// In the isometric view each pixel turns the model by half a degree: 100 pixels take rot_x from 30
// to 80 and rot_z from 45 to 95. The tilt stops at 90 and -90, while the turn about z is
// unlimited. In plane views the same drag moves the offsets and leaves the angles alone.
TEST(PreviewGestures, LeftDragRotatesIsometricAndPansPlaneViews) {
    PreviewView view;
    view.view_mode = ViewMode::ISO_3D;
    view.press_left({10, 10});
    // A press just stores the pointer position; the flag is set by the first movement, so a click
    // without motion is not a drag.
    EXPECT_FALSE(view._dragging);
    view.drag_left({110, 110});
    EXPECT_DOUBLE_EQ(view.rot_x, 80);
    EXPECT_DOUBLE_EQ(view.rot_z, 95);
    EXPECT_TRUE(view._dragging);
    EXPECT_EQ(view.offset_x, 0);
    view.drag_left({110, 210});
    EXPECT_DOUBLE_EQ(view.rot_x, 90);
    // The pointer moves 1110 pixels left and 2210 up from its last position. Half of 1110 gives
    // the 555 degrees below, and the tilt would be far past its limit.
    view.drag_left({-1000, -2000});
    EXPECT_DOUBLE_EQ(view.rot_x, -90);
    EXPECT_DOUBLE_EQ(view.rot_z, 95 - 555);  // not wrapped
    view.release_left();
    EXPECT_FALSE(view._dragging);

    for (ViewMode mode : {ViewMode::XY_TOP, ViewMode::XZ_FRONT, ViewMode::YZ_SIDE}) {
        PreviewView plane;
        plane.view_mode = mode;
        plane.offset_x = 100;
        plane.offset_y = 50;
        plane.press_left({5, 5});
        plane.drag_left({25, -5});
        EXPECT_EQ(plane.offset_x, 120);
        EXPECT_EQ(plane.offset_y, 40);
        EXPECT_EQ(plane.rot_x, 30);
        EXPECT_EQ(plane.rot_z, 45);
        // The stored position must follow each event, since the next drag measures its distance
        // from here.
        EXPECT_EQ(plane._last_x, 25);
        EXPECT_EQ(plane._last_y, -5);
    }
}

TEST(PreviewGestures, RightDragPansEveryView) {
    for (ViewMode mode : ALL_VIEW_MODES) {
        PreviewView view;
        view.view_mode = mode;
        // Set beforehand so that a right button handler that cleared the flag would be caught at
        // the end.
        view._dragging = true;
        view.press_right({50, 60});
        view.drag_right({70, 30});
        // A second event shows that distances are taken from the previous position: 20 + 5 = 25.
        // Measuring from the press each time would give 20 + 25 = 45.
        view.drag_right({75, 30});
        EXPECT_EQ(view.offset_x, 25) << view_mode_value(mode);
        EXPECT_EQ(view.offset_y, -30);
        EXPECT_EQ(view.rot_z, 45);
        EXPECT_TRUE(view._dragging);  // the right button leaves the drag flag alone
    }
}

// Zooming also shifts the offsets so that the model point under the pointer stays where it is.
// Reading it back with the inverse before and after shows this in every mode; for the isometric
// view that means the plan reading of the point.
TEST(PreviewGestures, WheelZoomsAboutPointer) {
    for (ViewMode mode : ALL_VIEW_MODES) {
        PreviewView view;
        view.view_mode = mode;
        view.scale = 2;
        view.offset_x = 300;
        view.offset_y = 200;
        const PreviewView::ModelPoint before = view._inverse_project(120, 80);
        // The third value is the wheel delta. A positive one multiplies the scale by 1.1, whatever
        // its size.
        view.wheel({120, 80, 120});
        EXPECT_DOUBLE_EQ(view.scale, 2.2);
        const PreviewView::ModelPoint after = view._inverse_project(120, 80);
        EXPECT_NEAR(after.x, before.x, 1e-9);
        EXPECT_NEAR(after.y, before.y, 1e-9);
        EXPECT_NEAR(after.z, before.z, 1e-9);
        view.wheel({120, 80, -120});
        // Zooming out multiplies by 0.9, which does not undo 1.1: 2 * 1.1 * 0.9 = 1.98, so one
        // step in and one step out end slightly smaller.
        EXPECT_NEAR(view.scale, 2 * 0.99, 1e-12);
        view.wheel({120, 80, 0});  // no delta also zooms out
        EXPECT_NEAR(view.scale, 2 * 0.99 * 0.9, 1e-12);
    }
}

}  // namespace
}  // namespace ormavex::advanced_viewer

namespace ormavex::advanced_viewer {
namespace {

// The delay is 105 minus the speed, but at least 5 ms: speed 37 gives 68, and speeds from 100
// upward give 5. Speeds below 1 are not clamped and just lengthen the delay. For the smallest int
// the difference would overflow, so the result stops at the largest int.
TEST(PreviewPlayback, StepDelayBySpeed) {
    const struct {
        int speed, delay;
    } cases[] = {{1, 104}, {50, 55}, {37, 68}, {100, 5}, {101, 5}, {5000, 5}, {0, 105},
                 {-10, 115}, {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}};
    for (const auto& c : cases) EXPECT_EQ(playback_delay_ms(c.speed), c.delay) << c.speed;
}

}  // namespace
}  // namespace ormavex::advanced_viewer
