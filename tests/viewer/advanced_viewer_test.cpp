// The toolpath preview canvas and viewer frame built under Xvfb, driven by
// generated events and by pumping the event loop.
#include "viewer/advanced_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "utils/errors.h"
#include "widget_test_window.h"

namespace ormavex::advanced_viewer {
namespace {

using tk_test::WidgetTestWindow;

// Checks the drawing canvas and the viewer around it through real Tk widgets, reading results back
// from Tk items and options as well as from the objects' public fields. Two short programs, one
// deep and one flat, drive most tests, because depth decides which view a load selects and how it
// is scaled. The first fixture owns a lone canvas of known size, so fits can be checked as exact
// numbers. The second owns a whole viewer and follows buttons, variables, timer steps and progress
// as they act on its canvas. Both rely on the event loop being pumped before layout or timer
// results are read.
GCodeMove cut(double x, double y, double z) { return GCodeMove{MoveType::LINEAR, x, y, z}; }
GCodeMove rapid(double x, double y, double z) { return GCodeMove{MoveType::RAPID, x, y, z}; }

// A 3-D program: 40 x 20 mm, 0 to -6 mm deep.
std::vector<GCodeMove> relief_program() {
    // Two rapids and four cuts, so hiding rapids leaves four lines. The top of the Z range, 5,
    // comes from the rapids; the cuts alone would end at -1.
    return {rapid(0, 0, 5), cut(0, 0, -2), cut(40, 0, -4), cut(40, 20, -6), rapid(40, 20, 5), cut(10, 10, -1)};
}

// A flat program: 200 x 100 mm at one depth.
std::vector<GCodeMove> flat_program() {
    // The rapid at 1 and the cuts at -1 give a small Z span, which must still be judged flat.
    return {rapid(0, 0, 1), cut(0, 0, -1), cut(200, 0, -1), cut(200, 100, -1), cut(0, 100, -1)};
}

// Gives each test a window and a slot for one canvas. The helpers dereference that slot, so a test
// must fill it, directly or through laid_out_canvas(), before calling them.
class PreviewCanvasTest : public WidgetTestWindow {
protected:
    // An 800 x 600 canvas, laid out and fitted.
    AdvancedToolpathCanvas& laid_out_canvas() {
        // Tk adds border and highlight to the requested size. With both at zero the canvas is
        // exactly 800 x 600, which the expected scales and offsets depend on.
        canvas = std::make_unique<AdvancedToolpathCanvas>(
            top, Options{{"-width", 800}, {"-height", 600}, {"-highlightthickness", 0}, {"-borderwidth", 0}});
        canvas->pack();
        // Packing alone leaves the real size unset; pumping the loop delivers it, so later fits
        // work from 800 x 600.
        app->update();
        return *canvas;
    }
    // Tk returns matching items in stacking order, lowest first. Moves are drawn in program order,
    // so index 3 of items("move") is the fourth move when none is hidden.
    std::vector<std::string> items(const std::string& tag) const { return canvas->call_list({"find", "withtag", tag}); }
    std::string item_option(const std::string& item, const std::string& option) const {
        return canvas->call({"itemcget", item, option});
    }
    // Destroyed after TearDown has run but before the members of the base class.
    std::unique_ptr<AdvancedToolpathCanvas> canvas;
};

TEST_F(PreviewCanvasTest, NewCanvasHasInitialStateAndDrawsNothing) {
    // Built but not packed, so the fields still hold their constructed values: scale 1 and offsets
    // 0 would be overwritten by the first fit.
    canvas = std::make_unique<AdvancedToolpathCanvas>(top);
    EXPECT_EQ(canvas->cget("-bg"), "#1a1a2e");
    EXPECT_EQ(canvas->view_mode, ViewMode::XY_TOP);
    EXPECT_FALSE(canvas->is_3d_detected);
    EXPECT_EQ(canvas->scale, 1.0);
    EXPECT_EQ(canvas->offset_x, 0.0);
    EXPECT_EQ(canvas->offset_y, 0.0);
    EXPECT_EQ(canvas->rot_x, 30.0);
    EXPECT_EQ(canvas->rot_z, 45.0);
    EXPECT_EQ(canvas->current_frame, -1);
    EXPECT_TRUE(canvas->show_rapid && canvas->show_grid && canvas->show_axes && canvas->color_by_z);
    EXPECT_EQ(canvas->bounds, Bounds{});
    EXPECT_TRUE(items("all").empty());
    // Laying it out fits and draws the initial bounds: grid and axes, no moves.
    canvas->pack();
    app->update();
    EXPECT_FALSE(items("grid").empty());
    // The plan view shows two axes: two arrows, two letters and the origin dot. The 3-D view adds
    // an arrow and a letter, making seven.
    EXPECT_EQ(items("axes").size(), 5u);
    EXPECT_TRUE(items("move").empty());
}

TEST_F(PreviewCanvasTest, CallerOptionsPassThroughButNotBackground) {
    canvas = std::make_unique<AdvancedToolpathCanvas>(top, Options{{"-width", 321}, {"-cursor", "crosshair"}});
    EXPECT_EQ(canvas->cget("-width"), "321");
    EXPECT_EQ(canvas->cget("-cursor"), "crosshair");
    // The canvas supplies its own background, so the constructor rejects a second one instead of
    // letting the caller override it.
    EXPECT_THROW(AdvancedToolpathCanvas(top, Options{{"-bg", "red"}}), TypeError);
}

TEST_F(PreviewCanvasTest, EmptyLoadJudgesInitialBoundsAsThreeD) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    // With no moves to measure, the bounds stay as they were, and those initial bounds are deep
    // enough to select the 3-D view.
    c.load_moves(std::vector<GCodeMove>{});
    EXPECT_TRUE(c.is_3d_detected);
    EXPECT_EQ(c.view_mode, ViewMode::ISO_3D);
    EXPECT_DOUBLE_EQ(c.scale, 10.0 / 3.0);
    EXPECT_EQ(c.offset_x, 400);
    EXPECT_EQ(c.offset_y, 300);
    EXPECT_EQ(items("axes").size(), 7u);  // three arrows, three letters, the origin dot
    EXPECT_TRUE(items("move").empty());
}

TEST_F(PreviewCanvasTest, LoadDrawsOneLinePerMoveWithDepthColours) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    const std::vector<GCodeMove> program = relief_program();
    c.load_moves(program);
    ASSERT_TRUE(c.is_3d_detected);
    EXPECT_EQ(c.view_mode, ViewMode::ISO_3D);
    const std::vector<std::string> lines = items("move");
    // Six moves give six lines, the opening rapid included. This is an ASSERT because the indexing
    // below needs the lines to exist.
    ASSERT_EQ(lines.size(), program.size());
    EXPECT_EQ(item_option(lines[0], "-fill"), "#ff8800");
    EXPECT_EQ(item_option(lines[0], "-dash"), "3 3");
    EXPECT_EQ(item_option(lines[0], "-width"), "1.0");
    // The fourth move ends at Z -6, the bottom of the range. The upper limit passed here is 5, so
    // rapid heights take part in the colour scale.
    EXPECT_EQ(item_option(lines[3], "-fill"), z_to_color(-6, -6, 5));
    EXPECT_EQ(item_option(lines[3], "-dash"), "");
    EXPECT_EQ(item_option(lines[3], "-width"), "2.0");
    // Items stack grid, then axes, then moves.
    const std::vector<std::string> all = items("all");
    // Stacking order makes the first item the bottom one and the last item the top one. Drawing
    // the grid or axes after the moves would cover the path.
    EXPECT_EQ(all.back(), lines.back());
    EXPECT_EQ(canvas->call_list({"gettags", all.front()}), std::vector<std::string>{"grid"});
    // The line's end is the projected end point of its move.
    const auto [sx, sy] = c._project_point(40, 20, -6);
    // Tk lists a line as x1 y1 x2 y2, so indices 2 and 3 are its end. The tolerance allows for the
    // coordinates passing through text.
    const std::vector<std::string> coords = canvas->call_list({"coords", lines[3]});
    ASSERT_EQ(coords.size(), 4u);
    EXPECT_NEAR(std::stod(coords[2]), sx, 1e-6);
    EXPECT_NEAR(std::stod(coords[3]), sy, 1e-6);
}

TEST_F(PreviewCanvasTest, FlatProgramFitsPlanView) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    c.load_moves(flat_program());
    EXPECT_FALSE(c.is_3d_detected);
    EXPECT_EQ(c.view_mode, ViewMode::XY_TOP);
    // The fit leaves 100 pixels of margin in each direction: 700 / 200 = 3.5 across and 500 / 100
    // = 5 down. The smaller value wins so both sides fit.
    EXPECT_DOUBLE_EQ(c.scale, 3.5);
    for (const std::string& line : items("move")) {
        const std::string fill = item_option(line, "-fill");
        // Either the plain cut colour or the rapid colour is accepted; the loop does not tie a
        // colour to a move type.
        EXPECT_TRUE(fill == "#00aaff" || fill == "#ff8800") << fill;
    }
}

TEST_F(PreviewCanvasTest, RedrawFollowsDisplayFlags) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    c.load_moves(relief_program());
    c.show_grid = false;
    c.show_axes = false;
    c.redraw();
    // Comparing the whole item list with the moves shows that the grid and axes are gone and
    // nothing else remains.
    EXPECT_EQ(items("all"), items("move"));
    c.show_rapid = false;
    c.redraw();
    EXPECT_EQ(items("move").size(), 4u);
    // Clearing the program first shows that the grid and axes do not need moves in order to be
    // drawn.
    c.load_moves(std::vector<GCodeMove>{});
    c.show_grid = c.show_axes = true;
    c.redraw();
    EXPECT_FALSE(items("grid").empty());
    EXPECT_FALSE(items("axes").empty());
}

TEST_F(PreviewCanvasTest, FrameLimitSurvivesLoadUntilReset) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    c.load_moves(relief_program());
    // The frame is a count of moves to draw, not an index: 2 draws the first two moves, 0 draws
    // none, and -1 means no limit.
    c.play_animation(2);
    EXPECT_EQ(items("move").size(), 2u);
    c.play_animation(0);
    EXPECT_TRUE(items("move").empty());
    c.play_animation(5);
    c.load_moves(flat_program());
    EXPECT_EQ(c.current_frame, 5);
    EXPECT_EQ(items("move").size(), 5u);
    // A limit beyond the end of the list draws the whole list, here five moves, without running
    // past it.
    c.play_animation(99);
    EXPECT_EQ(items("move").size(), 5u);
    c.reset_animation();
    EXPECT_EQ(c.current_frame, -1);
    EXPECT_EQ(items("move").size(), 5u);
}

TEST_F(PreviewCanvasTest, ViewModeChangeRefitsAndKeepsRotation) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    c.load_moves(flat_program());
    // Changed by hand to a value other than the initial 45, so a mode change that reset the
    // rotation would be noticed.
    c.rot_z = 10;
    c.set_view_mode(ViewMode::YZ_SIDE);
    EXPECT_EQ(c.view_mode, ViewMode::YZ_SIDE);
    EXPECT_DOUBLE_EQ(c.scale, 7.0);  // 100 mm across 700 pixels
    EXPECT_EQ(c.rot_z, 10);
    // A later load lets the canvas choose again.
    c.load_moves(relief_program());
    EXPECT_EQ(c.view_mode, ViewMode::ISO_3D);
}

TEST_F(PreviewCanvasTest, MouseRotatesPansAndZooms) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    c.load_moves(relief_program());
    // The press sets the point from which the following motion is measured. The drag then covers
    // 100 pixels each way at half a degree per pixel: 30 + 50 = 80 and 45 + 50 = 95.
    send(c, "<ButtonPress-1>", {"-x", 10, "-y", 10});
    send(c, "<Motion>", {"-x", 110, "-y", 110, "-state", 256});  // button 1 held
    EXPECT_DOUBLE_EQ(c.rot_x, 80);
    EXPECT_DOUBLE_EQ(c.rot_z, 95);
    EXPECT_TRUE(c._dragging);
    send(c, "<ButtonRelease-1>", {"-x", 110, "-y", 110, "-state", 256});
    EXPECT_FALSE(c._dragging);

    const double x0 = c.offset_x, y0 = c.offset_y;
    // Button 3 pans even in the 3-D view, where button 1 rotates. The offset moves pixel for pixel
    // with the pointer: 20 right and 10 up.
    send(c, "<ButtonPress-3>", {"-x", 50, "-y", 50});
    send(c, "<Motion>", {"-x", 70, "-y", 40, "-state", 1024});  // button 3 held
    EXPECT_EQ(c.offset_x, x0 + 20);
    EXPECT_EQ(c.offset_y, y0 - 10);
    send(c, "<ButtonRelease-3>", {"-x", 70, "-y", 40, "-state", 1024});

    const double s0 = c.scale;
    const auto [ax, ay] = c._project_point(40, 20, -6);
    // A delta of 120 is one notch and multiplies the scale by 1.1. The projection is taken before
    // and after, so the distance from the pointer at (300, 200) must grow by the same factor.
    send(c, "<MouseWheel>", {"-delta", 120, "-x", 300, "-y", 200});
    EXPECT_DOUBLE_EQ(c.scale, s0 * 1.1);
    const auto [bx, by] = c._project_point(40, 20, -6);
    EXPECT_NEAR(bx - 300, (ax - 300) * 1.1, 1e-9);  // zoomed about the pointer
    EXPECT_NEAR(by - 200, (ay - 200) * 1.1, 1e-9);
    EXPECT_NEAR(std::stod(canvas->call_list({"coords", items("move")[3]})[2]), bx, 1e-6);  // and redrawn
}

TEST_F(PreviewCanvasTest, RealWheelZoomsAboutThePointer) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    c.load_moves(relief_program());
    app->update();
    // Notches compound: two away give 1.1 * 1.1 = 1.21 and three toward give 0.9 * 0.9 * 0.9 =
    // 0.729. Each row is measured against the scale left by the row before it.
    const struct {
        int button, notches;
        double factor;
    } steps[] = {{tk_test::WHEEL_AWAY, 2, 1.1 * 1.1}, {tk_test::WHEEL_TOWARD, 1, 0.9}, {tk_test::WHEEL_TOWARD, 3, 0.729}};
    for (const auto& step : steps) {
        const double s0 = c.scale;
        const auto [ax, ay] = c._project_point(40, 20, -6);
        tk_test::turn_wheel(c, step.button, step.notches, 300, 200);
        // The tolerance is relative to the scale because repeated multiplication may round
        // differently from the single factor in the table.
        EXPECT_NEAR(c.scale, s0 * step.factor, 1e-9 * s0) << "button " << step.button;
        const auto [bx, by] = c._project_point(40, 20, -6);
        EXPECT_NEAR(bx - 300, (ax - 300) * step.factor, 1e-6);  // about the pointer
        EXPECT_NEAR(by - 200, (ay - 200) * step.factor, 1e-6);
    }
}

TEST_F(PreviewCanvasTest, ResizeRestoresTheFit) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    c.load_moves(flat_program());
    // Zoom and pan are disturbed first, so the expected values can come only from a new fit and
    // not from leftovers of the first one.
    c.wheel({10, 10, 120});
    c.drag_right({40, 40});
    c.configure({"-width", 600, "-height", 400});
    app->update();
    EXPECT_DOUBLE_EQ(c.scale, 2.5);  // 500 / 200 against 300 / 100
    EXPECT_EQ(c.offset_x, 300);
    EXPECT_EQ(c.offset_y, 200);
}

TEST_F(PreviewCanvasTest, NoCrashOnDegenerateRecordsAndExtremeZoom) {
    AdvancedToolpathCanvas& c = laid_out_canvas();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The records cover missing coordinates, NaN, infinity and near-overflow values. The ordinary
    // cut comes last, so drawing continues from an extreme point to a normal one.
    c.load_moves({GCodeMove{MoveType::LINEAR, std::nullopt, std::nullopt, std::nullopt},
                  GCodeMove{MoveType::CW_ARC, nan, 1.0, inf}, GCodeMove{MoveType::LINEAR, 1e308, -1e308, 0.0},
                  cut(3, 4, 5)});
    // If nothing limits the zoom, 400 notches multiply the scale by about 3.6e16. The 800 notches
    // back then take it far below its starting value, so both extremes are drawn.
    for (int k = 0; k < 400; ++k) c.wheel({400, 300, 120});  // scale far beyond any drawing
    c.redraw();
    for (int k = 0; k < 800; ++k) c.wheel({400, 300, -120});
    c.redraw();
    SUCCEED() << "drawn without errors";  // TearDown checks that no callback failed
    EXPECT_TRUE(canvas->exists());
}

// Builds the viewer on first use. The progress and drawn-move helpers dereference viewer_
// directly, so viewer() must be called before them.
class PreviewViewerTest : public WidgetTestWindow {
protected:
    AdvancedToolpathViewer& viewer() {
        // Later calls return the same object. After viewer_.reset() a reference obtained earlier
        // dangles, and another call here would build a new viewer.
        if (!viewer_) {
            viewer_ = std::make_unique<AdvancedToolpathViewer>(top);
            viewer_->pack({"-fill", "both", "-expand", 1});
            viewer_->canvas->configure({"-width", 600, "-height", 400});
            app->update();
        }
        return *viewer_;
    }
    std::string text_of(const tk::Widget& w) const { return w.cget("-text"); }
    double progress_value() const { return std::stod(viewer_->progress.cget("-value")); }
    double progress_maximum() const { return std::stod(viewer_->progress.cget("-maximum")); }
    std::size_t drawn_moves() const { return viewer_->canvas->call_list({"find", "withtag", "move"}).size(); }
    std::unique_ptr<AdvancedToolpathViewer> viewer_;
};

TEST_F(PreviewViewerTest, FreshViewerControls) {
    AdvancedToolpathViewer& v = viewer();
    EXPECT_EQ(v.view_var->get(), "XY (顶视)");
    EXPECT_TRUE(v.show_rapid_var->get() && v.show_grid_var->get() && v.color_by_z_var->get());
    EXPECT_EQ(v.speed_var->get(), 50);
    EXPECT_EQ(text_of(v.play_btn), "▶");
    EXPECT_EQ(text_of(v.stop_btn), "⏹");
    EXPECT_EQ(text_of(v.fit_btn), "⊞ 适应");
    EXPECT_EQ(text_of(v.status_label), "就绪");
    EXPECT_EQ(text_of(v.coords_label), "");
    EXPECT_EQ(text_of(v.rapid_check), "快速移动");
    EXPECT_EQ(text_of(v.grid_check), "网格");
    EXPECT_EQ(text_of(v.color_check), "Z深度着色");
    EXPECT_EQ(v.view_combo.cget("-state"), "readonly");
    // Read as a Tcl list rather than one string, because the entries contain spaces and would
    // otherwise come back quoted together.
    EXPECT_EQ(v.view_combo.call_list({"cget", "-values"}), AdvancedToolpathViewer::view_texts());
    EXPECT_EQ(v.progress.cget("-mode"), "determinate");
    EXPECT_FALSE(v.animation_running);
    EXPECT_FALSE(v.animation_step.pending());
    // Top to bottom: control bar, canvas, status line, progress bar.
    EXPECT_EQ(app->call_list({"pack", "slaves", v.path()}),
              (std::vector<std::string>{v.controls.path(), v.canvas->path(), v.status_frame.path(),
                                        v.progress.path()}));
    // The fit button is the only control packed on the right.
    const std::vector<std::string> info = app->call_list({"pack", "info", v.fit_btn.path()});
    const auto side = std::find(info.begin(), info.end(), "-side");
    // The value follows its option name in the list, so the search must succeed before the next
    // element is read.
    ASSERT_NE(side, info.end());
    EXPECT_EQ(*(side + 1), "right");
}

TEST_F(PreviewViewerTest, LoadTellsTwoOrThreeDAndFillsProgress) {
    AdvancedToolpathViewer& v = viewer();
    v.load_moves(flat_program());
    EXPECT_EQ(v.view_var->get(), "XY (顶视)");
    EXPECT_EQ(text_of(v.status_label), "2D 刀路 - 5 条移动");
    EXPECT_EQ(progress_maximum(), 5);
    // A load draws the whole path, so the bar starts full rather than empty.
    EXPECT_EQ(progress_value(), 5);
    EXPECT_EQ(v.moves, v.canvas->moves);  // one list shared with the canvas

    v.load_moves(relief_program());
    EXPECT_EQ(v.view_var->get(), "3D (等轴测)");
    EXPECT_EQ(text_of(v.status_label), "3D 刀路 - 6 条移动");

    // An empty list keeps the earlier bounds and their verdict; the count is 0.
    v.load_moves(std::vector<GCodeMove>{});
    EXPECT_EQ(text_of(v.status_label), "3D 刀路 - 0 条移动");
    EXPECT_EQ(progress_maximum(), 0);
}

TEST_F(PreviewViewerTest, EmptyFreshViewerCannotPlay) {
    AdvancedToolpathViewer& v = viewer();
    v.load_moves(std::vector<GCodeMove>{});
    EXPECT_EQ(v.view_var->get(), "3D (等轴测)");
    EXPECT_EQ(text_of(v.status_label), "3D 刀路 - 0 条移动");
    // Play has no move to step to, so it falls back to the stopped state within the click and
    // leaves no timer behind.
    v.play_btn.call({"invoke"});
    EXPECT_EQ(text_of(v.play_btn), "▶");
    EXPECT_FALSE(v.animation_running);
    EXPECT_EQ(drawn_moves(), 0u);
    EXPECT_EQ(app->pending_timers(), 0u);
}

TEST_F(PreviewViewerTest, PlaybackStepsPausesResumesAndFinishes) {
    AdvancedToolpathViewer& v = viewer();
    const std::vector<GCodeMove> program = relief_program();
    v.load_moves(program);
    v.speed_var->set(1);  // 104 ms a step: slow enough to catch it between steps
    v.play_btn.call({"invoke"});
    EXPECT_TRUE(v.animation_running);
    EXPECT_EQ(text_of(v.play_btn), "⏸");
    EXPECT_EQ(v.canvas->current_frame, 1);  // the first step runs at once
    EXPECT_EQ(progress_value(), 1);
    EXPECT_EQ(drawn_moves(), 1u);
    EXPECT_TRUE(v.animation_step.pending());

    ASSERT_TRUE(pump_until([&] { return v.canvas->current_frame == 2; }));
    EXPECT_EQ(progress_value(), 2);
    v.play_btn.call({"invoke"});  // pause
    // Pausing cancels the pending step but leaves the frame and the bar where they are, which is
    // what lets play resume later.
    EXPECT_FALSE(v.animation_running);
    EXPECT_EQ(text_of(v.play_btn), "▶");
    EXPECT_EQ(app->pending_timers(), 0u);
    // Longer than two steps of 104 ms, so a step that survived the pause would have moved the
    // frame by now.
    pump_for(std::chrono::milliseconds(250));
    EXPECT_EQ(v.canvas->current_frame, 2);
    EXPECT_EQ(progress_value(), 2);

    v.speed_var->set(100);
    v.play_btn.call({"invoke"});  // resume with the next move
    // Resuming also runs its first step inside the click, going from 2 to 3 without waiting for a
    // timer.
    EXPECT_EQ(v.canvas->current_frame, 3);
    ASSERT_TRUE(pump_until([&] { return !v.animation_running; }));
    EXPECT_EQ(v.canvas->current_frame, static_cast<int>(program.size()));
    EXPECT_EQ(progress_value(), static_cast<double>(program.size()));
    EXPECT_EQ(text_of(v.play_btn), "▶");
    EXPECT_EQ(drawn_moves(), program.size());

    // Finished: play pauses again at once until stop is pressed.
    v.play_btn.call({"invoke"});
    EXPECT_FALSE(v.animation_running);
    EXPECT_EQ(text_of(v.play_btn), "▶");
    EXPECT_EQ(app->pending_timers(), 0u);
    v.stop_btn.call({"invoke"});
    // Stop clears the frame limit. That is why the next play starts from move 1 rather than
    // finding the end again.
    EXPECT_EQ(v.canvas->current_frame, -1);
    v.play_btn.call({"invoke"});
    EXPECT_EQ(v.canvas->current_frame, 1);
    v.stop_btn.call({"invoke"});
}

TEST_F(PreviewViewerTest, PlaybackKeepsOneStepPendingAndNoneOutlivesTheViewer) {
    AdvancedToolpathViewer& v = viewer();
    v.load_moves(relief_program());
    v.speed_var->set(1);
    // Called directly because the play button would pause on a second press, and so could not
    // start playback twice.
    v._start_animation();
    ASSERT_EQ(app->pending_timers(), 1u);
    // Started again while playing: the new step takes the pending one's place.
    v._start_animation();
    // Both calls run a step at once, the first to frame 1 and the second to frame 2. Without
    // replacing the timer there would be two pending and playback would run at double pace.
    EXPECT_EQ(v.canvas->current_frame, 2);
    EXPECT_EQ(app->pending_timers(), 1u);
    // From here v dangles, so only the application's timer count is examined.
    viewer_.reset();
    EXPECT_EQ(app->pending_timers(), 0u);
}

TEST_F(PreviewViewerTest, StopDuringPlaybackDrawsWholePath) {
    AdvancedToolpathViewer& v = viewer();
    const std::vector<GCodeMove> program = relief_program();
    v.load_moves(program);
    v.speed_var->set(1);
    v.play_btn.call({"invoke"});
    ASSERT_EQ(app->pending_timers(), 1u);
    v.stop_btn.call({"invoke"});
    EXPECT_EQ(app->pending_timers(), 0u);
    EXPECT_FALSE(v.animation_running);
    EXPECT_EQ(text_of(v.play_btn), "▶");
    EXPECT_EQ(v.canvas->current_frame, -1);
    EXPECT_EQ(progress_value(), static_cast<double>(program.size()));
    EXPECT_EQ(drawn_moves(), program.size());
    // Outlasts the 104 ms step, so a timer missed by stop would show up as a changed frame.
    pump_for(std::chrono::milliseconds(150));
    EXPECT_EQ(v.canvas->current_frame, -1);
}

TEST_F(PreviewViewerTest, StopBeforeAnyLoadEmptiesProgress) {
    AdvancedToolpathViewer& v = viewer();
    v.stop_btn.call({"invoke"});
    // Stop fills the bar to the number of loaded moves, which is zero here.
    EXPECT_EQ(progress_value(), 0);
    EXPECT_EQ(v.canvas->current_frame, -1);
    EXPECT_EQ(drawn_moves(), 0u);
}

TEST_F(PreviewViewerTest, DestroyingPlayingViewerCancelsItsStep) {
    AdvancedToolpathViewer& v = viewer();
    v.load_moves(relief_program());
    v.play_btn.call({"invoke"});
    ASSERT_EQ(app->pending_timers(), 1u);
    viewer_.reset();
    EXPECT_EQ(app->pending_timers(), 0u);
    // Gives a leftover step time to fire against the destroyed viewer, where it would do harm.
    pump_for(std::chrono::milliseconds(120));
}

TEST_F(PreviewViewerTest, ViewSelectorOptionsAndFit) {
    AdvancedToolpathViewer& v = viewer();
    v.load_moves(relief_program());
    // The order matters: each row asks for a mode other than the current one. The unknown text
    // follows the 3-D row, so its fallback to the plan view is a visible change.
    const struct {
        const char* text;
        ViewMode mode;
    } choices[] = {{"YZ (侧视)", ViewMode::YZ_SIDE}, {"XZ (前视)", ViewMode::XZ_FRONT}, {"XY (顶视)", ViewMode::XY_TOP},
                   {"3D (等轴测)", ViewMode::ISO_3D}, {"no such view", ViewMode::XY_TOP}};
    for (const auto& choice : choices) {
        v.view_var->set(choice.text);
        // Setting the variable from code does not raise the selection event, so the test sends it
        // as a user's choice would.
        send(v.view_combo, "<<ComboboxSelected>>");
        EXPECT_EQ(v.canvas->view_mode, choice.mode) << choice.text;
    }

    // Invoking a check button flips its variable and runs its command, so the variable and the
    // canvas flag are both checked.
    v.rapid_check.call({"invoke"});
    EXPECT_FALSE(v.show_rapid_var->get());
    EXPECT_FALSE(v.canvas->show_rapid);
    EXPECT_TRUE(v.canvas->show_grid);
    EXPECT_EQ(drawn_moves(), 4u);
    v.grid_check.call({"invoke"});
    EXPECT_FALSE(v.canvas->show_grid);
    EXPECT_TRUE(v.canvas->call_list({"find", "withtag", "grid"}).empty());
    v.color_check.call({"invoke"});
    EXPECT_FALSE(v.canvas->color_by_z);

    // The last selection left the plan view fitted, and the option toggles do not refit, so this
    // is the value the fit button must restore.
    const double fitted = v.canvas->scale;
    v.canvas->wheel({10, 10, 120});
    v.canvas->drag_right({300, 300});
    v.fit_btn.call({"invoke"});
    EXPECT_DOUBLE_EQ(v.canvas->scale, fitted);
    // The actual width is read because borders and expansion can make this canvas differ from the
    // requested 600.
    EXPECT_EQ(v.canvas->offset_x, v.canvas->winfo_width() / 2.0);
}

TEST_F(PreviewViewerTest, PointerCoordinatesByView) {
    AdvancedToolpathViewer& v = viewer();
    // Before any load the default bounds (centre 50, 50, -5) apply.
    v.canvas->scale = 2;
    v.canvas->offset_x = 300;
    v.canvas->offset_y = 200;
    const struct {
        ViewMode mode;
        const char* text;
    } cases[] = {
        {ViewMode::XY_TOP, "X=55.00  Y=45.00  Z=0.00"},
        {ViewMode::ISO_3D, "X=55.00  Y=45.00  Z=0.00"},
        {ViewMode::XZ_FRONT, "X=55.00  Y=0.00  Z=-10.00"},
        {ViewMode::YZ_SIDE, "X=0.00  Y=55.00  Z=-10.00"},
    };
    for (const auto& c : cases) {
        // Assigned directly because set_view_mode() would refit and replace the scale and offsets
        // chosen above.
        v.canvas->view_mode = c.mode;
        // The pointer is 10 pixels right of and below the offset, which is 5 mm at scale 2. Across
        // gives 50 + 5 = 55; screen Y grows downward, so Y is 50 - 5 = 45 and Z is -5 - 5 = -10.
        // The axis not seen reads 0, and the 3-D view reads like the plan view.
        send(*v.canvas, "<Motion>", {"-x", 310, "-y", 210});
        EXPECT_EQ(text_of(v.coords_label), c.text) << view_mode_value(c.mode);
    }
}

TEST_F(PreviewViewerTest, DraggingLeavesTheCoordinatesAlone) {
    AdvancedToolpathViewer& v = viewer();
    // A flat program selects the plan view, where button 1 pans; in the 3-D view the same drag
    // would rotate and leave offset_x alone.
    v.load_moves(flat_program());
    send(*v.canvas, "<Motion>", {"-x", 100, "-y", 100});
    const std::string shown = text_of(v.coords_label);
    ASSERT_FALSE(shown.empty());
    const double offset = v.canvas->offset_x;
    send(*v.canvas, "<ButtonPress-1>", {"-x", 100, "-y", 100});
    // Tk runs the most specific matching binding on a widget, so motion with button 1 held goes to
    // the drag binding in place of the plain one.
    send(*v.canvas, "<Motion>", {"-x", 140, "-y", 100, "-state", 256});
    EXPECT_EQ(v.canvas->offset_x, offset + 40);  // the drag binding ran
    EXPECT_EQ(text_of(v.coords_label), shown);   // the plain motion binding did not
    send(*v.canvas, "<ButtonRelease-1>", {"-x", 140, "-y", 100, "-state", 256});
    // The path moved 40 pixels with the drag, so x = 140 would read the same as x = 100 did
    // before. At 150 the pointer is 10 pixels further along the path and the text must change.
    send(*v.canvas, "<Motion>", {"-x", 150, "-y", 100});
    EXPECT_NE(text_of(v.coords_label), shown);
}

TEST_F(PreviewViewerTest, LoadingDuringPlaybackKeepsPlayingOverTheNewList) {
    AdvancedToolpathViewer& v = viewer();
    v.load_moves(relief_program());
    v.speed_var->set(1);
    v.play_btn.call({"invoke"});
    ASSERT_EQ(v.canvas->current_frame, 1);
    v.load_moves(flat_program());
    EXPECT_TRUE(v.animation_running);
    // Loading keeps the frame limit, so one move of the new list is drawn and the pending step
    // goes on to move 2.
    EXPECT_EQ(v.canvas->current_frame, 1);
    EXPECT_EQ(drawn_moves(), 1u);
    EXPECT_EQ(progress_value(), 5);  // the bar shows full until the next step
    ASSERT_TRUE(pump_until([&] { return v.canvas->current_frame == 2; }));
    EXPECT_EQ(progress_value(), 2);
    v.stop_btn.call({"invoke"});
    // Stop lifts the limit and draws the new list of five, not the six moves playback began with.
    EXPECT_EQ(drawn_moves(), 5u);
}

}  // namespace
}  // namespace ormavex::advanced_viewer
