/*
 * Checks how NCViewerCanvas turns moves into canvas items and how fitting, zooming and panning
 * change the view. Most tests send program text through GCodeParser into load_moves and then read
 * back scale, offsets, and the options and coordinates of items found by the tags grid, origin and
 * move. The fixture gives each test its own window and canvas on one shared application. Tests
 * that set the scale directly call redraw() before they read items. Errors raised inside event
 * callbacks surface in TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "viewer/nc_viewer.h"
#include "viewer_display.h"

using namespace ormavex;
using ormavex::tk_test::test_app;

namespace {

// Bits of an event's state field that mean a mouse button is held. A generated <Motion> needs them
// to match a drag binding, because a generated press does not carry over into later events.
constexpr int BUTTON1_MASK = 256;
constexpr int BUTTON2_MASK = 512;

/// A canvas of exactly 580 x 330 pixels in its own top-level window.
class NCViewerCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        tk::App& app = test_app();
        // The application is shared, so errors left by an earlier test are dropped here and
        // TearDown reports just those of this test.
        app.background_errors().clear();
        top = std::make_unique<tk::Widget>(tk::Widget::create(tk::Widget(app, "."), "toplevel"));
        // Border and highlight ring are set to 0 because Tk adds them to the requested size, and
        // the expected scales and offsets rest on exactly 580 x 330.
        canvas = std::make_unique<NCViewerCanvas>(
            *top, tk::Args{"-width", 580, "-height", 330, "-highlightthickness", 0, "-bd", 0});
        canvas->pack();
        // Runs the layout, and with it the first <Configure>, so that tests start with a canvas of
        // known size.
        app.update();
    }
    void TearDown() override {
        EXPECT_TRUE(test_app().background_errors().empty());
        // The canvas object goes before the window that contains its widget.
        canvas.reset();
        top->destroy();
        top.reset();
    }

    /// Loads a program through the parser, as the window does.
    void load_program(const std::string& program) {
        GCodeParser parser;
        const MoveList moves = parser.parse_text(program);
        canvas->load_moves(moves, parser.bounds, parser.max_s, parser.laser);
    }

    // Tk returns ids from the lowest item to the topmost, which is the order of drawing. The tests
    // rely on this when they take ids[0] as the first move drawn.
    std::vector<std::string> items(const std::string& tag) const { return canvas->call_list({"find", "withtag", tag}); }
    std::string item_option(const std::string& id, const std::string& option) const {
        return canvas->call({"itemcget", id, option});
    }
    std::vector<double> coords(const std::string& id) const {
        std::vector<double> out;
        for (const auto& c : canvas->call_list({"coords", id})) out.push_back(std::stod(c));
        return out;
    }
    // Extra words such as "-delta" or "-state" are appended as further options of the event. The
    // update then runs whatever the handlers have put off.
    void generate(const std::string& event, int x, int y, tk::Args extra = {}) {
        tk::Args words{"event", "generate", canvas->path(), event, "-x", x, "-y", y};
        words.insert(words.end(), extra.begin(), extra.end());
        test_app().call(words);
        test_app().update();
    }

    std::unique_ptr<tk::Widget> top;
    std::unique_ptr<NCViewerCanvas> canvas;
};

// Builds a move by hand, for power values that are easier to set directly than through a program.
// Without a value for `s` the move carries no power at all, which differs from a power of 0.
GCodeMove cut(double x, double y, std::optional<double> s, MoveType type = MoveType::LINEAR) {
    GCodeMove m;
    m.move_type = type;
    m.x = x;
    m.y = y;
    m.z = 0.0;
    m.s = s;
    return m;
}

TEST_F(NCViewerCanvasTest, ConstructionSetsTheInitialViewAndColours) {
    EXPECT_EQ(canvas->cget("-background"), "#ffffff");
    EXPECT_EQ(canvas->scale, 1.0);
    EXPECT_EQ(canvas->offset_x, 0.0);
    EXPECT_EQ(canvas->offset_y, 0.0);
    EXPECT_EQ(canvas->current_move_index, -1);
    EXPECT_TRUE(canvas->show_rapid.get());
    EXPECT_TRUE(canvas->show_grid.get());
    EXPECT_EQ(canvas->max_s, 1000.0);
    EXPECT_FALSE(canvas->bounds.has_value());
    EXPECT_TRUE(canvas->moves->empty());
    EXPECT_EQ(NCViewerCanvas::COLORS.at("linear"), NCViewerCanvas::COLORS.at("arc"));
    EXPECT_EQ(NCViewerCanvas::COLORS.at("rapid"), "#ff8800");
    EXPECT_EQ(NCViewerCanvas::COLORS.at("highlight"), "#ff0000");
}

TEST_F(NCViewerCanvasTest, AnEmptyCanvasShowsGridAndOriginAtTheTopLeft) {
    // The first <Configure> fitted nothing and redrew grid and marker.
    EXPECT_FALSE(items("grid").empty());
    const auto origin = items("origin");
    ASSERT_FALSE(origin.empty());
    // The box is left, top, right, bottom; opposite edges that add up to 0 lie at equal distances
    // from the origin.
    const auto bbox = canvas->call_list({"bbox", "origin"});
    ASSERT_EQ(bbox.size(), 4u);
    // The marker is centred on screen (0, 0).
    EXPECT_EQ(std::stoi(bbox[0]) + std::stoi(bbox[2]), 0);
    EXPECT_EQ(std::stoi(bbox[1]) + std::stoi(bbox[3]), 0);
    EXPECT_TRUE(items("move").empty());
}

TEST_F(NCViewerCanvasTest, FitScalesUniformlyAndCentresInsideTheMargins) {
    load_program("G0 X-50 Y-25\nG1 X50 Y25");
    // A margin of 40 pixels on each side leaves 500 x 250. The program measures 100 x 50, so the
    // scale is min(500 / 100, 250 / 50) = 5. Screen x is x * scale + offset_x and screen y is
    // offset_y - y * scale, as Y points up: X -50 lands on 290 - 250 = 40 and Y -25 on 165 + 125 =
    // 290.
    EXPECT_DOUBLE_EQ(canvas->scale, 5.0);
    EXPECT_DOUBLE_EQ(canvas->offset_x, 290.0);
    EXPECT_DOUBLE_EQ(canvas->offset_y, 165.0);
    EXPECT_EQ(canvas->_transform(-50, -25), (std::pair<double, double>{40, 290}));
    EXPECT_EQ(canvas->_transform(50, 25), (std::pair<double, double>{540, 40}));

    // The narrower axis is centred: X 0..10, Y 0..100 on 580 x 330 gives scale 2.5.
    load_program("G0 X0 Y0\nG1 X10 Y100");
    // Here the height decides: min(500 / 10, 250 / 100) = 2.5. The drawing is 25 pixels wide,
    // which leaves 475 to split evenly beside the left margin.
    EXPECT_DOUBLE_EQ(canvas->scale, 2.5);
    EXPECT_DOUBLE_EQ(canvas->offset_x, 40 + (500 - 25) / 2.0);
    EXPECT_DOUBLE_EQ(canvas->offset_y, 290.0);
    const auto [wx, wy] = canvas->_inverse_transform(canvas->_transform(3.5, -7).first, canvas->_transform(3.5, -7).second);
    EXPECT_DOUBLE_EQ(wx, 3.5);
    EXPECT_DOUBLE_EQ(wy, -7.0);
}

TEST_F(NCViewerCanvasTest, ProgramsWithoutExtentKeepThePreviousView) {
    load_program("G0 X-50 Y-25\nG1 X50 Y25");
    const double scale = canvas->scale;
    const double ox = canvas->offset_x;
    const double oy = canvas->offset_y;
    // Two programs have no moves, one has no height and one no width. The flat ones also show that
    // the bounds leave out the starting point: with (0, 0) counted, the line at Y5 would have a
    // height of 5 and would be fitted.
    for (const char* program : {"", "; nothing", "G1 X0 Y5\nG1 X10 Y5", "G1 X3 Y0 S1\nG1 X3 Y9"}) {
        load_program(program);
        EXPECT_EQ(canvas->scale, scale) << program;
        EXPECT_EQ(canvas->offset_x, ox) << program;
        EXPECT_EQ(canvas->offset_y, oy) << program;
    }
    // The flat program is still drawn, with the old view.
    EXPECT_EQ(items("move").size(), 2u);
}

TEST_F(NCViewerCanvasTest, AnUnmappedCanvasIsFittedOnceItIsLaidOut) {
    tk::Widget other_top = tk::Widget::create(tk::Widget(test_app(), "."), "toplevel");
    NCViewerCanvas hidden(other_top, {"-width", 580, "-height", 330, "-highlightthickness", 0, "-bd", 0});
    GCodeParser parser;
    const MoveList moves = parser.parse_text("G0 X-50 Y-25\nG1 X50 Y25");
    hidden.load_moves(moves, parser.bounds, parser.max_s);
    // Not yet laid out (Tk reports 1 x 1): no usable fit, the view stays.
    EXPECT_EQ(hidden.scale, 1.0);
    // Packing brings the real size through <Configure>, and the fit then uses the moves and bounds
    // kept from load_moves.
    hidden.pack();
    test_app().update();
    EXPECT_DOUBLE_EQ(hidden.scale, 5.0);
    other_top.destroy();
}

TEST_F(NCViewerCanvasTest, SGreyDarkensWithPower) {
    canvas->max_s = 1000.0;
    struct Case {
        std::optional<double> s;
        std::optional<std::string> grey;
    };
    const std::vector<Case> cases = {
        {200.0, "#cccccc"},  {500.0, "#7f7f7f"},     {1000.0, "#000000"},     {12000.0, "#000000"},
        {1.0, "#fefefe"},    {0.0, std::nullopt},    {-5.0, std::nullopt},    {std::nullopt, "#000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canvas->_get_s_color(c.s), c.grey) << (c.s ? std::to_string(*c.s) : "None");
    }
    // A full scale of 0 or less draws powered moves at full power.
    canvas->max_s = 0.0;
    EXPECT_EQ(canvas->_get_s_color(5.0), std::optional<std::string>("#000000"));
    canvas->max_s = -10.0;
    EXPECT_EQ(canvas->_get_s_color(5.0), std::optional<std::string>("#000000"));
}

// Five moves give four items, so item numbers and move numbers differ: items 0 and 2 are the
// rapids, item 1 is the S500 cut and item 3 is the arc.
TEST_F(NCViewerCanvasTest, MovesAreStyledByKindAndPower) {
    load_program("; S-Max: 1000\nG0 X-50 Y-25\nG1 X50 Y25 S500\nG1 X0 S0\nG0 X10 Y10\nG2 X20 Y20 S1000");
    ASSERT_DOUBLE_EQ(canvas->scale, 5.0);
    const auto moves = items("move");
    // The S0 cut is left out.
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(item_option(moves[0], "-fill"), "#ff8800");
    EXPECT_EQ(item_option(moves[0], "-dash"), "4 4");
    EXPECT_EQ(item_option(moves[0], "-width"), "1.0");
    EXPECT_EQ(item_option(moves[1], "-fill"), "#7f7f7f");
    EXPECT_EQ(item_option(moves[1], "-dash"), "");
    EXPECT_EQ(item_option(moves[1], "-width"), "1.0");  // scale exactly 5: still 1 pixel
    EXPECT_EQ(item_option(moves[3], "-fill"), "#000000");
    // The first segment starts at the work origin; the arc is its chord.
    EXPECT_EQ(coords(moves[0]), (std::vector<double>{290, 165, 40, 290}));
    EXPECT_EQ(coords(moves[3]), (std::vector<double>{340, 115, 390, 65}));
    // The hidden S0 cut still moved the pen: the rapid after it starts at (0, 25).
    EXPECT_EQ(coords(moves[2]), (std::vector<double>{290, 40, 340, 115}));

    // The thicker line starts just above a scale of 5. Setting the scale by hand changes nothing
    // on screen until redraw() runs.
    canvas->scale = 5.01;
    canvas->redraw();
    EXPECT_EQ(item_option(items("move")[1], "-width"), "2.0");
}

// With the laser flag off, S is a spindle speed and says nothing about whether material is cut, so
// neither colour, width nor visibility may depend on it.
TEST_F(NCViewerCanvasTest, MillingCutsAreDrawnInTheCutColourWhateverTheirSpeed) {
    // The first cut comes before any S word, the later ones run at a spindle
    // speed far above the full scale, one with the spindle stopped.
    load_program("G0 X-50 Y-25\nG1 X-40 Y-25 F100\nM3 S12000\nG1 X50 Y25\nG2 X0 Y0 I1 J1\nM5 S0\nG1 X10");
    ASSERT_FALSE(canvas->laser);
    ASSERT_DOUBLE_EQ(canvas->scale, 5.0);
    canvas->scale = 50;  // zoom does not thicken milling cuts either
    canvas->redraw();
    const auto ids = items("move");
    ASSERT_EQ(ids.size(), 5u);  // every cut is drawn
    EXPECT_EQ(item_option(ids[0], "-fill"), "#ff8800");
    for (std::size_t k = 1; k < ids.size(); ++k) {
        EXPECT_EQ(item_option(ids[k], "-fill"), "#0066cc") << k;
        EXPECT_EQ(item_option(ids[k], "-width"), "1.0") << k;
        EXPECT_EQ(item_option(ids[k], "-dash"), "") << k;
    }
    // The same moves as a laser program are shaded and the unpowered cuts hidden.
    load_program("; S-Max: 12000\nG0 X-50 Y-25\nG1 X-40 Y-25 F100\nM3 S12000\nG1 X50 Y25\nG2 X0 Y0\nM5 S0\nG1 X10");
    ASSERT_TRUE(canvas->laser);
    const auto shaded = items("move");
    // What is left is the rapid and the two cuts at S12000. The cut before the first S word and
    // the one after S0 are gone.
    ASSERT_EQ(shaded.size(), 3u);
    EXPECT_EQ(item_option(shaded[1], "-fill"), "#000000");
    EXPECT_EQ(item_option(shaded[2], "-fill"), "#000000");
}

// load_moves is called here without a full scale or laser flag. Both cuts stay visible then, even
// the one with power -3, for which _get_s_color would give no colour.
TEST_F(NCViewerCanvasTest, MovesWithoutPowerKeepThePlainCuttingColourAtAnyZoom) {
    auto moves = std::make_shared<std::vector<GCodeMove>>();
    moves->push_back(cut(10, 10, std::nullopt));
    moves->push_back(cut(20, 0, -3.0, MoveType::CCW_ARC));
    canvas->load_moves(moves, Bounds{0, 0, 0, 20, 10, 0});
    canvas->scale = 50;
    canvas->redraw();
    const auto ids = items("move");
    ASSERT_EQ(ids.size(), 2u);
    for (const auto& id : ids) {
        EXPECT_EQ(item_option(id, "-fill"), "#0066cc");
        EXPECT_EQ(item_option(id, "-width"), "1.0");
    }
}

// Each segment starts at the end of the move before it in the program, not at the last one drawn.
// Skipping a hidden move entirely would start the second cut at (50, 25).
TEST_F(NCViewerCanvasTest, HiddenRapidsStillMoveThePen) {
    load_program("G0 X-50 Y-25 S100\nG1 X50 Y25\nG0 X0 Y0\nG1 X10 Y0");
    canvas->show_rapid.set(false);
    canvas->redraw();
    const auto moves = items("move");
    ASSERT_EQ(moves.size(), 2u);
    // The second cut starts where the hidden rapid ended, at the work origin.
    EXPECT_EQ(coords(moves[1]), (std::vector<double>{290, 165, 340, 165}));
}

TEST_F(NCViewerCanvasTest, HighlightIsRedThickAndKeepsTheRapidDash) {
    load_program("G0 X-50 Y-25 S100\nG1 X50 Y25\nG1 X0 Y0 S0");
    struct Case {
        bool show_rapid;
        std::int64_t index;
        std::size_t drawn;
        std::string dash;
    };
    // The highlight overrides hiding. Two items are drawn at first because the S0 cut is left out;
    // with rapids switched off, the highlighted rapid is still drawn, but solid; highlighting the
    // S0 cut brings it back as a third item.
    for (const Case& c : std::vector<Case>{{true, 0, 2, "4 4"}, {false, 0, 2, ""}, {true, 2, 3, ""}}) {
        canvas->show_rapid.set(c.show_rapid);
        canvas->highlight_move(c.index);
        const auto ids = items("move");
        ASSERT_EQ(ids.size(), c.drawn);
        // The highlighted move is drawn in program order.
        const std::string& id = c.index == 0 ? ids.front() : ids.back();
        EXPECT_EQ(item_option(id, "-fill"), "#ff0000");
        EXPECT_EQ(item_option(id, "-width"), "3.0");
        EXPECT_EQ(item_option(id, "-dash"), c.dash);
    }
    canvas->highlight_move(-1);
    for (const auto& id : items("move")) EXPECT_NE(item_option(id, "-fill"), "#ff0000");
    // An index past the last move selects nothing, just as -1 does, so callers can pass one
    // without a range check of their own.
    canvas->highlight_move(99);
    for (const auto& id : items("move")) EXPECT_NE(item_option(id, "-fill"), "#ff0000");
}

// Runs of equal tags are folded into one entry, so a layer interrupted by another would appear
// twice in `order` and fail the comparison.
TEST_F(NCViewerCanvasTest, LayersStackGridThenOriginThenMoves) {
    load_program("G0 X-50 Y-25\nG1 X50 Y25 S9");
    const auto all = canvas->call_list({"find", "all"});
    std::vector<std::string> order;
    for (const auto& id : all) {
        const auto tags = canvas->call_list({"gettags", id});
        ASSERT_EQ(tags.size(), 1u);
        if (order.empty() || order.back() != tags[0]) order.push_back(tags[0]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"grid", "origin", "move"}));
    bool minor = false;
    bool major = false;
    for (const auto& id : items("grid")) {
        const std::string fill = item_option(id, "-fill");
        minor = minor || fill == "#eeeeee";
        major = major || fill == "#cccccc";
    }
    EXPECT_TRUE(minor && major);
    for (const auto& id : items("origin")) {
        const std::string type = canvas->call({"type", id});
        // On a canvas oval "-fill" colours the inside, so the marker's circle has its colour in
        // "-outline"; lines have it in "-fill".
        EXPECT_EQ(item_option(id, type == "oval" ? "-outline" : "-fill"), "#00cc00");
    }

    canvas->show_grid.set(false);
    canvas->redraw();
    EXPECT_TRUE(items("grid").empty());
    EXPECT_FALSE(items("origin").empty());
}

// The factors are not inverses: a step in followed by a step out leaves 1.1 * 0.9 = 0.99 of the
// scale. Button-4 and Button-5 are how X11 has traditionally reported the wheel.
TEST_F(NCViewerCanvasTest, WheelZoomsAboutThePointer) {
    load_program("G0 X-50 Y-25\nG1 X50 Y25");
    struct Case {
        std::string event;
        tk::Args extra;
        double factor;
    };
    const std::vector<Case> cases = {
        {"<MouseWheel>", {"-delta", 120}, 1.1},
        {"<MouseWheel>", {"-delta", -120}, 0.9},
        {"<MouseWheel>", {"-delta", 0}, 0.9},  // no turn counts as a step out
        {"<Button-4>", {}, 1.1},
        {"<Button-5>", {}, 0.9},
    };
    for (const auto& c : cases) {
        const double before = canvas->scale;
        // The program point under the pointer is taken before the step. It must map to the same
        // pixel afterwards, so the offsets have to change together with the scale.
        const auto [wx, wy] = canvas->_inverse_transform(123, 77);
        generate(c.event, 123, 77, c.extra);
        EXPECT_DOUBLE_EQ(canvas->scale, before * c.factor) << c.event;
        const auto [sx, sy] = canvas->_transform(wx, wy);
        EXPECT_NEAR(sx, 123, 1e-9);
        EXPECT_NEAR(sy, 77, 1e-9);
    }
}

TEST_F(NCViewerCanvasTest, RealWheelZoomsAboutThePointer) {
    load_program("G0 X-50 Y-25\nG1 X50 Y25");
    const struct {
        int button, notches;
        // Steps multiply: three notches toward the user give 0.9 * 0.9 * 0.9 = 0.729. Rounding
        // adds up over the notches, so the checks use a tolerance.
        double factor;
    } steps[] = {{tk_test::WHEEL_AWAY, 2, 1.1 * 1.1}, {tk_test::WHEEL_TOWARD, 3, 0.729}};
    for (const auto& step : steps) {
        const double before = canvas->scale;
        const auto [wx, wy] = canvas->_inverse_transform(123, 77);
        tk_test::turn_wheel(*canvas, step.button, step.notches, 123, 77);
        EXPECT_NEAR(canvas->scale, before * step.factor, 1e-9 * before) << "button " << step.button;
        const auto [sx, sy] = canvas->_transform(wx, wy);
        EXPECT_NEAR(sx, 123, 1e-6);
        EXPECT_NEAR(sy, 77, 1e-6);
    }
}

TEST_F(NCViewerCanvasTest, DragAndMiddlePanMoveThePictureAndResizeRefits) {
    load_program("G0 X-50 Y-25\nG1 X50 Y25");
    generate("<ButtonPress-1>", 10, 10);
    // The picture moves by the distance from the last pointer position: 30 - 10 = 20 to the right
    // and 5 - 10 = -5, upward. The position is then stored, so the next motion counts from (30, 5)
    // and not from the press.
    generate("<Motion>", 30, 5, {"-state", BUTTON1_MASK});
    EXPECT_DOUBLE_EQ(canvas->offset_x, 310.0);
    EXPECT_DOUBLE_EQ(canvas->offset_y, 160.0);
    EXPECT_EQ(canvas->_last_x, 30);
    generate("<ButtonRelease-1>", 30, 5);
    generate("<ButtonPress-2>", 100, 100);
    generate("<Motion>", 90, 120, {"-state", BUTTON2_MASK});
    EXPECT_DOUBLE_EQ(canvas->offset_x, 300.0);
    EXPECT_DOUBLE_EQ(canvas->offset_y, 180.0);
    generate("<ButtonRelease-2>", 90, 120);
    // A click alone selects nothing and moves nothing.
    generate("<ButtonPress-1>", 200, 200);
    generate("<ButtonRelease-1>", 200, 200);
    EXPECT_DOUBLE_EQ(canvas->offset_x, 300.0);
    EXPECT_EQ(canvas->current_move_index, -1);

    // The zoom gives the resize something to undo: after the canvas grows, scale and offsets are
    // those of a fresh fit, and earlier zooming and panning are lost.
    generate("<MouseWheel>", 5, 5, {"-delta", 120});
    canvas->configure({"-width", 680});
    test_app().update();
    // 680 x 330: scale min(600/100, 250/50) = 5, centred horizontally.
    EXPECT_DOUBLE_EQ(canvas->scale, 5.0);
    EXPECT_DOUBLE_EQ(canvas->offset_x, 340.0);
    EXPECT_DOUBLE_EQ(canvas->offset_y, 165.0);
}

TEST_F(NCViewerCanvasTest, CoordinatesBeyondTheDoubleRangeAreSkippedNotDrawn) {
    // A number of 400 nines lies far beyond the largest double, about 1.8e308. It is the end of
    // one segment and the start of the next, so both segments around it are affected.
    load_program("G1 X5 Y5 S10\nG1 X" + std::string(400, '9') + " Y1 S10\nG1 X1 Y1 S10");
    EXPECT_NO_THROW(canvas->redraw());
    for (const auto& id : items("move")) {
        for (const double c : coords(id)) EXPECT_TRUE(std::isfinite(c));
    }
}

TEST_F(NCViewerCanvasTest, ExtremeZoomsRedrawWithoutFailing) {
    load_program("G0 X-50 Y-25 S1\nG1 X50 Y25\nG1 X0 Y0");
    // A wheel step is sent at each scale because it also maps the pointer back into the program,
    // and a scale of 0 has no inverse. An error raised in the handler would show up in TearDown.
    for (const double scale : {1e300, 1e-300, 0.0}) {
        canvas->scale = scale;
        canvas->redraw();
        generate("<MouseWheel>", 100, 100, {"-delta", 120});
        for (const auto& tag : {"move", "grid", "origin"}) {
            for (const auto& id : items(tag)) {
                for (const double c : coords(id)) EXPECT_TRUE(std::isfinite(c)) << scale;
            }
        }
    }
    // A fit brings the view back from any zoom.
    canvas->_fit_to_view();
    EXPECT_DOUBLE_EQ(canvas->scale, 5.0);
    EXPECT_DOUBLE_EQ(canvas->offset_x, 290.0);
}

}  // namespace
