/*
 * Drives the G-code viewer window in a live Tk application and checks what a user would see:
 * listing, canvas items, labels, play button and progress bar. A few plain tests cover line
 * numbering, line tags and the playback delay without a window. The fixture opens windows on the
 * shared test application and reads the widgets back through Tcl commands; effects of events and
 * timers appear only after the event loop has run, through update or pump_until. Playback tests
 * set a speed, toggle, then either pump or call a step directly. Fixture teardown drops the window
 * and then expects no background errors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "viewer/nc_viewer.h"
#include "viewer_display.h"

using namespace ormavex;
using ormavex::tk_test::test_app;
using namespace std::chrono_literals;

namespace {

// The closing slash lets file names be appended directly. DATA alone names the folder, which one
// test loads to get a read error.
const std::string DATA = std::string(ORMAVEX_TEST_DATA) + "/viewer/";
const char* const PLAY = "▶ 播放";
const char* const PAUSE = "⏸ 暂停";
const char* const ZERO = "X: 0.000  Y: 0.000  Z: 0.000";

// The number is right-aligned in five places and followed by two blanks and the line with its own
// line end. A sixth digit widens the field instead of being cut off, so 100000 moves its text one
// place to the right.
TEST(NCViewerListing, LinesAreNumberedInAFiveCharacterField) {
    EXPECT_EQ(listing_line(1, "G21\n"), "    1  G21\n");
    EXPECT_EQ(listing_line(7, "X1"), "    7  X1");
    EXPECT_EQ(listing_line(99999, "\n"), "99999  \n");
    EXPECT_EQ(listing_line(100000, "M30\n"), "100000  M30\n");
}

// The tag is worked out from the line's text alone, not from the parsed move. A remark at the
// start wins over any G word, and G0 wins over G1 wherever they stand: "G1 X1 G0 Y1" is rapid. The
// digits must end after the 0 or 1, so G10 and G17 get no tag while "G0X10" does.
TEST(NCViewerListing, LinesAreTaggedByTheirMoveKind) {
    struct Case {
        std::string line;
        std::string tag;
    };
    const std::vector<Case> cases = {
        {"   ; a remark\n", "comment"},
        {"(side two)\n", "comment"},
        {"; G0 X1\n", "comment"},
        {"g0 x1 y2\n", "rapid"},
        {"G90 G0 X5\n", "rapid"},
        {"N10 G01 X5\n", "linear"},
        {"G00", "rapid"},
        {"G00\n", "rapid"},
        {"G01 X1\n", "linear"},
        {"G02 X1 I1\n", "" },
        {"M3 S1000\n", ""},
        {"%\n", ""},
        {"G1 X1 G0 Y1\n", "rapid"},
        {"G0X10\n", "rapid"},
        {"G10 L2\n", ""},
        {"G17\n", ""},
        {"G1\n", "linear"},
        {"G1X5\n", "linear"},
        {"G0\xd9\xa3 X1\n", ""},  // an Arabic-Indic digit makes a longer word
        {"\xe3\x80\x80; full-width blank first\n", "comment"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(listing_tag(c.line), c.tag) << c.line;
}

// Speed 50 gives 200 - 50 = 150 ms. Speed 200 would give 0 and is raised to 1.
TEST(NCViewerPlayback, DelayIsTwoHundredMinusSpeedButAtLeastOne) {
    const std::vector<std::pair<int, int>> cases = {{1, 199}, {50, 150}, {100, 100}, {150, 50}, {199, 1}, {200, 1}};
    for (const auto& [speed, delay] : cases) EXPECT_EQ(NCViewerWindow::playback_delay_ms(speed), delay) << speed;
}

/// One viewer window per test on the tests' X server.
class NCViewerWindowTest : public ::testing::Test {
protected:
    // The application and its error list are shared by the tests, so errors of an earlier test are
    // cleared before they can count against this one.
    void SetUp() override { test_app().background_errors().clear(); }
    // The window goes first, so that errors raised while it closes are still caught by the check.
    // A test that has already dropped its window is fine: resetting an empty pointer does nothing.
    void TearDown() override {
        window.reset();
        EXPECT_TRUE(test_app().background_errors().empty());
    }

    // The null parent makes the viewer a window of its own. The update afterwards lets Tk lay out
    // and draw, without which sizes and line positions could not be read.
    void open(const std::optional<std::string>& path = {}) {
        window = open_nc_viewer(nullptr, path);
        test_app().update();
    }

    std::string text_of(const tk::Widget& w) const { return w.cget("-text"); }
    // A Tk text widget keeps a line feed of its own at the end; "end-1c" leaves it out, so an
    // empty listing reads as "".
    std::string listing() const { return window->gcode_text.call({"get", "1.0", "end-1c"}); }
    // Returns a flat list of start and end positions in turn. Neighbouring lines with the same tag
    // come back as one range.
    std::vector<std::string> tagged(const std::string& tag) const {
        return window->gcode_text.call_list({"tag", "ranges", tag});
    }
    /// Tag range of the whole of listing line `n`, as "tag ranges" reports it.
    std::vector<std::string> whole_line(int n) const {
        // The range stops before the line feed. The index call turns "6.end" into the line.column
        // form in which "tag ranges" answers.
        return {std::to_string(n) + ".0", window->gcode_text.call({"index", std::to_string(n) + ".end"})};
    }
    double progress_value() const { return std::stod(window->progress.cget("-value")); }
    double progress_maximum() const { return std::stod(window->progress.cget("-maximum")); }
    // Items tagged "move" are the drawn toolpath; the current one is told apart only by its red
    // fill.
    std::vector<std::string> highlighted_canvas_items() const {
        std::vector<std::string> out;
        for (const auto& id : window->canvas->call_list({"find", "withtag", "move"})) {
            if (window->canvas->call({"itemcget", id, "-fill"}) == "#ff0000") out.push_back(id);
        }
        return out;
    }
    /// Clicks listing line `line` (which must be visible).
    void click_line(int line) {
        // "bbox" answers x, y, width and height, or nothing when the line is scrolled out of view.
        // The click lands two pixels in from the left and halfway down the line. A failed ASSERT
        // leaves this helper only, not the test that called it.
        const auto box = window->gcode_text.call_list({"bbox", std::to_string(line) + ".0"});
        ASSERT_EQ(box.size(), 4u) << "line " << line << " is not visible";
        const int x = std::stoi(box[0]) + 2;
        const int y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
        test_app().call({"event", "generate", window->gcode_text.path(), "<ButtonPress-1>", "-x", x, "-y", y});
        test_app().call({"event", "generate", window->gcode_text.path(), "<ButtonRelease-1>", "-x", x, "-y", y});
        test_app().update();
    }
    // Speed 200 means 1 ms between steps, so the wait normally ends long before its 20 s limit. As
    // in click_line, a failed ASSERT returns from the helper alone.
    void play_to_end() {
        window->animation_speed.set(200);
        window->_toggle_animation();
        ASSERT_TRUE(test_app().pump_until([&] { return !window->animation_running; }, 20s));
    }

    std::unique_ptr<NCViewerWindow> window;
};

TEST_F(NCViewerWindowTest, ANewWindowIsEmptyAndReady) {
    open();
    EXPECT_EQ(test_app().call({"wm", "title", window->path()}), "NC Viewer - G-Code 刀路模拟器");
    // Only the size is compared: the position that follows it in the geometry text depends on the
    // display.
    EXPECT_EQ(test_app().call({"wm", "geometry", window->path()}).substr(0, 8), "1200x700");
    EXPECT_EQ(text_of(window->file_label), "(未加载文件)");
    EXPECT_EQ(text_of(window->status_label), "就绪");
    EXPECT_EQ(text_of(window->coords_label), ZERO);
    EXPECT_EQ(text_of(window->play_btn), PLAY);
    EXPECT_EQ(progress_value(), 0.0);
    EXPECT_EQ(window->progress.cget("-mode"), "determinate");
    EXPECT_EQ(listing(), "");
    EXPECT_TRUE(window->moves->empty());
    EXPECT_TRUE(window->canvas->moves->empty());
    EXPECT_TRUE(window->show_rapid_var.get());
    EXPECT_TRUE(window->show_grid_var.get());
    EXPECT_EQ(window->animation_speed.get(), 50);
    EXPECT_FALSE(window->animation_running);
    EXPECT_EQ(window->paned.call_list({"panes"}).size(), 2u);
    EXPECT_EQ(window->paned.call({"panecget", window->left_frame.path(), "-minsize"}), "250");
    EXPECT_EQ(window->paned.call({"panecget", window->right_frame.path(), "-minsize"}), "500");
    EXPECT_EQ(window->gcode_text.call({"tag", "cget", "highlight", "-background"}), "#ffff00");
    EXPECT_EQ(window->gcode_text.call({"tag", "cget", "comment", "-foreground"}), "#888888");
}

TEST_F(NCViewerWindowTest, LoadingAFileFillsCanvasListingAndStatus) {
    open(DATA + "square.nc");
    EXPECT_EQ(text_of(window->status_label), "已加载 6 条移动指令");
    EXPECT_EQ(text_of(window->file_label), "square.nc");
    // One unit of the bar stands for one move, so the maximum equals the move count.
    EXPECT_EQ(progress_maximum(), 6.0);
    EXPECT_EQ(progress_value(), 0.0);
    ASSERT_EQ(window->moves->size(), 6u);
    EXPECT_EQ(window->canvas->moves, window->moves);  // the same list, not a copy
    EXPECT_EQ(window->canvas->max_s, 255.0);
    // Drawn: two rapids and four powered cuts, but the Z-only cut at S 0 is hidden.
    EXPECT_EQ(window->canvas->call_list({"find", "withtag", "move"}).size(), 5u);

    const std::string text = listing();
    EXPECT_EQ(text.substr(0, 11), "    1  G21\n");
    EXPECT_NE(text.find("    7  (side two)\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 10), "   11  M5\n");
    EXPECT_EQ(tagged("comment"), (std::vector<std::string>{"3.0", "4.0", "7.0", "8.0"}));
    EXPECT_EQ(tagged("rapid"), (std::vector<std::string>{"4.0", "5.0", "10.0", "11.0"}));
    EXPECT_EQ(tagged("linear"), (std::vector<std::string>{"5.0", "7.0", "8.0", "9.0"}));
}

TEST_F(NCViewerWindowTest, MillingCutsAreBlueAndLaserCutsShadedByPower) {
    // Collects the fill of solid lines only. Rapids are drawn dashed, so an empty dash setting
    // picks out the cuts.
    const auto cut_fills = [&] {
        std::vector<std::string> fills;
        for (const auto& id : window->canvas->call_list({"find", "withtag", "move"})) {
            if (window->canvas->call({"itemcget", id, "-dash"}).empty())
                fills.push_back(window->canvas->call({"itemcget", id, "-fill"}));
        }
        return fills;
    };
    // A milling program at M3 S12000: all five cuts, the plunges included, in the cut colour.
    open(std::string(ORMAVEX_TEST_DATA) + "/gcode/worked_example_program.nc");
    EXPECT_FALSE(window->canvas->laser);
    EXPECT_EQ(cut_fills(), std::vector<std::string>(5, "#0066cc"));
    // The laser program in the same window: shaded against its S-Max of 255.
    window->load_file(DATA + "square.nc");
    EXPECT_TRUE(window->canvas->laser);
    const std::vector<std::string> fills = cut_fills();
    // Five items are drawn for this file and two of them are dashed rapids, which leaves three
    // cuts. The count is asserted first because the loop below would pass on an empty list.
    ASSERT_EQ(fills.size(), 3u);
    for (const std::string& fill : fills) EXPECT_NE(fill, "#0066cc");
}

TEST_F(NCViewerWindowTest, ListingKeepsTheFilesLineEndsAndEncoding) {
    open(DATA + "crlf_no_final_newline.nc");
    // The carriage returns do not reach the listing, and the last line, which has no line end in
    // the file, is not given one.
    EXPECT_EQ(listing(), "    1  G21\n    2  G90\n    3  G0 X10 Y10\n    4  G1 X20 Y10\n    5  G1 X20 Y30");
    EXPECT_EQ(text_of(window->status_label), "已加载 3 条移动指令");

    window->load_file(DATA + "latin1.nc");
    EXPECT_EQ(text_of(window->status_label), "已加载 2 条移动指令");
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with". The umlaut and the degree sign show that the bytes were decoded and not passed
    // through.
    EXPECT_EQ(listing().rfind("    1  ; Werkstück 20°\n    2  G0 X1 Y2\n", 0), 0u);
}

TEST_F(NCViewerWindowTest, FilesWithoutMovesStillListEveryLine) {
    open(DATA + "settings_only.nc");
    EXPECT_EQ(text_of(window->status_label), "已加载 0 条移动指令");
    EXPECT_EQ(progress_maximum(), 0.0);
    EXPECT_EQ(listing(), "    1  ; only comments\n    2  (and settings)\n    3  G21\n    4  G90\n    5  M3 S1000\n");

    window->load_file(DATA + "empty.nc");
    EXPECT_EQ(text_of(window->status_label), "已加载 0 条移动指令");
    EXPECT_EQ(listing(), "");
    // An empty file is a successful load, so its name replaces the placeholder; a file that cannot
    // be read leaves the label as it was.
    EXPECT_EQ(text_of(window->file_label), "empty.nc");
}

TEST_F(NCViewerWindowTest, AMissingFileAtConstructionLeavesAnEmptyWindowWithTheFailure) {
    // The failure has to end up in the status line and must not leave the constructor, or there
    // would be no window to show it.
    open("/nonexistent/folder/gone.nc");
    EXPECT_EQ(text_of(window->status_label),
              "加载失败: [Errno 2] No such file or directory: '/nonexistent/folder/gone.nc'");
    EXPECT_EQ(text_of(window->file_label), "(未加载文件)");
    EXPECT_EQ(listing(), "");
    EXPECT_TRUE(window->moves->empty());
}

TEST_F(NCViewerWindowTest, AFailedLoadKeepsWhatWasLoadedBefore) {
    open(DATA + "square.nc");
    const std::string before = listing();
    // Only the status line may change here. parse_file leaves a parser without moves when the file
    // is missing, so the window may take over a result only once the reading has succeeded.
    window->load_file(DATA + "no_such_file.nc");
    EXPECT_EQ(text_of(window->status_label).rfind("加载失败: [Errno 2] No such file or directory", 0), 0u);
    EXPECT_EQ(window->moves->size(), 6u);
    EXPECT_EQ(text_of(window->file_label), "square.nc");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(progress_maximum(), 6.0);
    // A folder cannot be read either.
    window->load_file(DATA);
    EXPECT_EQ(text_of(window->status_label).rfind("加载失败: [Errno 21] Is a directory", 0), 0u);
}

TEST_F(NCViewerWindowTest, ClickingALineWithAMoveSelectsThatMove) {
    open(DATA + "square.nc");
    // Line 6 holds the third move, G1 X40 Y0 S128.
    click_line(6);
    // Moves are indexed from 0, so the third is 2. A click sets the bar to the index itself, while
    // a playback step sets it to the index plus one: the bar holds the number of the move that
    // playback shows next.
    EXPECT_EQ(window->canvas->current_move_index, 2);
    EXPECT_EQ(progress_value(), 2.0);
    EXPECT_EQ(text_of(window->coords_label), "X: 40.000  Y: 0.000  Z: -1.000");
    EXPECT_EQ(tagged("highlight"), whole_line(6));
    EXPECT_EQ(highlighted_canvas_items().size(), 1u);

    // A comment line moves only the listing mark.
    click_line(7);
    EXPECT_EQ(tagged("highlight"), whole_line(7));
    EXPECT_EQ(window->canvas->current_move_index, 2);
    EXPECT_EQ(progress_value(), 2.0);
    EXPECT_EQ(text_of(window->coords_label), "X: 40.000  Y: 0.000  Z: -1.000");
}

TEST_F(NCViewerWindowTest, PlayingToTheEndShowsEveryMoveAndStops) {
    open(DATA + "square.nc");
    play_to_end();
    EXPECT_EQ(text_of(window->play_btn), PLAY);
    EXPECT_EQ(progress_value(), 6.0);
    // The bar reads 6 while the index is 5: all moves have been shown and there is no seventh to
    // go on to.
    EXPECT_EQ(window->canvas->current_move_index, 5);
    EXPECT_EQ(tagged("highlight"), whole_line(10));
    EXPECT_EQ(text_of(window->coords_label), "X: 0.000  Y: 20.000  Z: 5.000");

    // Play at the end stops again at once; a reset lets it run again.
    window->_toggle_animation();
    EXPECT_FALSE(window->animation_running);
    EXPECT_EQ(text_of(window->play_btn), PLAY);
    window->_reset_animation();
    // The first step runs inside the toggle call itself, which is why move 0 can be checked with
    // no event loop in between.
    window->_toggle_animation();
    EXPECT_EQ(window->canvas->current_move_index, 0);
    EXPECT_EQ(progress_value(), 1.0);
    EXPECT_EQ(text_of(window->play_btn), PAUSE);
    window->_stop_animation();
}

TEST_F(NCViewerWindowTest, PlayWithNoMovesStopsAtOnce) {
    open();
    // The step made by the toggle finds no move and ends playback before the call returns, so
    // running and button text are back at once.
    window->_toggle_animation();
    EXPECT_FALSE(window->animation_running);
    EXPECT_EQ(text_of(window->play_btn), PLAY);
}

TEST_F(NCViewerWindowTest, PauseAndStopKeepThePositionAndPlayResumes) {
    open(DATA + "square.nc");
    window->animation_speed.set(1);  // 199 ms between steps: nothing else runs meanwhile
    window->_toggle_animation();
    EXPECT_EQ(progress_value(), 1.0);
    EXPECT_EQ(text_of(window->play_btn), PAUSE);
    window->_toggle_animation();  // pause
    EXPECT_EQ(text_of(window->play_btn), PLAY);
    EXPECT_EQ(progress_value(), 1.0);

    // Pause and play again within one delay: still one chain of steps.
    const std::size_t timers_before = test_app().pending_timers();
    window->_toggle_animation();
    EXPECT_EQ(progress_value(), 2.0);
    // The step scheduled before the pause is still pending when timers_before is read. An equal
    // count after resuming shows that the new step took its place; a second chain would make
    // playback run twice as fast.
    EXPECT_EQ(test_app().pending_timers(), timers_before);

    window->_stop_animation();
    EXPECT_FALSE(window->animation_running);
    EXPECT_EQ(progress_value(), 2.0);
    window->_toggle_animation();
    // The bar stood at 2, so playing again shows move 2 and skips or repeats nothing.
    EXPECT_EQ(window->canvas->current_move_index, 2);
    window->_stop_animation();
}

TEST_F(NCViewerWindowTest, ResetDuringPlaybackClearsEveryMark) {
    open(DATA + "square.nc");
    window->animation_speed.set(150);
    window->_toggle_animation();
    // Speed 150 gives 50 ms per step. Waiting for a value of 3 makes sure that the reset hits a
    // playback in full swing.
    ASSERT_TRUE(test_app().pump_until([&] { return progress_value() >= 3.0; }, 20s));
    window->_reset_animation();
    EXPECT_FALSE(window->animation_running);
    EXPECT_EQ(text_of(window->play_btn), PLAY);
    // Let any step that was due come and go: nothing moves.
    test_app().pump_until([] { return false; }, 120ms);
    EXPECT_EQ(progress_value(), 0.0);
    // -1 stands for no current move; 0 would be the first one.
    EXPECT_EQ(window->canvas->current_move_index, -1);
    EXPECT_TRUE(highlighted_canvas_items().empty());
    EXPECT_TRUE(tagged("highlight").empty());
    EXPECT_EQ(text_of(window->coords_label), ZERO);
}

TEST_F(NCViewerWindowTest, AClickDuringPlaybackContinuesFromTheClickedMove) {
    open(DATA + "square.nc");
    window->animation_speed.set(1);
    window->_toggle_animation();
    click_line(8);  // the fourth move
    EXPECT_EQ(progress_value(), 3.0);
    // The next step shows the clicked move once more and goes on from there.
    window->_animate_step();
    EXPECT_EQ(window->canvas->current_move_index, 3);
    EXPECT_EQ(progress_value(), 4.0);
    window->_stop_animation();
}

TEST_F(NCViewerWindowTest, PlaybackKeepsOneStepPendingAndNoneOutlivesTheWindow) {
    // Counted before the window opens, so the figure after the toggle also shows that opening
    // leaves no timer of its own behind.
    const std::size_t timers_before = test_app().pending_timers();
    open(DATA + "square.nc");
    window->animation_speed.set(1);
    window->_toggle_animation();
    EXPECT_EQ(test_app().pending_timers(), timers_before + 1);
    // A step asked for while one is pending takes its place.
    window->_animate_step();
    EXPECT_EQ(window->canvas->current_move_index, 1);
    EXPECT_EQ(test_app().pending_timers(), timers_before + 1);
    // The window goes while it plays: no step of it is left to run.
    window.reset();
    EXPECT_EQ(test_app().pending_timers(), timers_before);
    // 250 ms is longer than the 199 ms delay: a step left over from the closed window would come
    // due here, and an error from it would be found at teardown.
    test_app().pump_until([] { return false; }, 250ms);
}

TEST_F(NCViewerWindowTest, DisplayOptionsSwitchRapidsAndGridKeepingTheView) {
    open(DATA + "square.nc");
    NCViewerCanvas& canvas = *window->canvas;
    // Zooms away from the fitted view first. If switching an option fitted the view again, the
    // scale would no longer match the value noted here.
    test_app().call({"event", "generate", canvas.path(), "<MouseWheel>", "-x", 50, "-y", 50, "-delta", 120});
    test_app().update();
    const double zoomed = canvas.scale;
    const std::size_t with_rapids = canvas.call_list({"find", "withtag", "move"}).size();

    // Drive the real check buttons, whose commands run the option handler.
    for (const auto& child : test_app().call_list({"winfo", "children", window->right_frame.path()})) {
        for (const auto& control : test_app().call_list({"winfo", "children", child})) {
            if (test_app().call({"winfo", "class", control}) != "TCheckbutton") continue;
            test_app().call({control, "invoke"});
        }
    }
    EXPECT_FALSE(window->show_rapid_var.get());
    EXPECT_FALSE(canvas.show_rapid.get());
    EXPECT_FALSE(canvas.show_grid.get());
    // The two rapids of the file disappear, while the cuts stay.
    EXPECT_EQ(canvas.call_list({"find", "withtag", "move"}).size(), with_rapids - 2);
    EXPECT_TRUE(canvas.call_list({"find", "withtag", "grid"}).empty());
    EXPECT_EQ(canvas.scale, zoomed);
}

TEST_F(NCViewerWindowTest, ToolbarCommandsRefreshFitAndOpen) {
    open();
    // Refresh with nothing loaded redraws the empty canvas only.
    window->_refresh();
    EXPECT_TRUE(window->canvas->call_list({"find", "withtag", "move"}).empty());
    EXPECT_EQ(text_of(window->status_label), "就绪");

    int asked = 0;
    // The window asks for a file name through this replaceable function, so no dialog opens. An
    // empty string means cancelled, and then nothing is loaded and the status stays.
    window->ask_open_filename = [&] {
        ++asked;
        return std::string();
    };
    window->_open_file();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(text_of(window->status_label), "就绪");

    window->ask_open_filename = [] { return DATA + "square.nc"; };
    window->_open_file();
    EXPECT_EQ(text_of(window->file_label), "square.nc");

    const double fitted = window->canvas->scale;
    // Changes the zoom, so that fitting the view has something to undo.
    test_app().call({"event", "generate", window->canvas->path(), "<MouseWheel>", "-x", 9, "-y", 9, "-delta", -1});
    test_app().update();
    EXPECT_NE(window->canvas->scale, fitted);
    window->_fit_view();
    EXPECT_DOUBLE_EQ(window->canvas->scale, fitted);
}

TEST_F(NCViewerWindowTest, TheOpenDialogOffersGCodeFilesAndLoadsTheChosenOne) {
    open();
    // The path under which Tk's own script-based file dialog is created on X11. The names of its
    // inner widgets used below belong to Tk and not to the viewer.
    const std::string dialog = ".__tk_filedialog";
    struct Seen {
        std::string filter;
        std::vector<std::string> labels;
    };
    // Answers the modal dialog from a timer that runs inside its wait: reads the
    // offered file types, then cancels or enters `path` and confirms. The steps
    // live here; each refers to itself weakly, so none keeps itself alive.
    std::vector<std::shared_ptr<std::function<void()>>> steps;
    // The path is copied into the step because the argument may be a temporary that is gone when
    // the timer fires. Seen is held by reference and has to outlive the dialog.
    const auto answer = [&](Seen& seen, const std::string& path) {
        auto step = std::make_shared<std::function<void()>>();
        steps.push_back(step);
        *step = [&, self = std::weak_ptr<std::function<void()>>(step), path] {
            // The first call can come before the dialog is on screen, so the step puts itself back
            // every 10 ms until the dialog can be seen.
            if (test_app().call({"winfo", "exists", dialog}) != "1" ||
                test_app().call({"winfo", "viewable", dialog}) != "1") {
                if (auto again = self.lock()) test_app().after(10, *again);
                return;
            }
            seen.filter = test_app().call({"set", "::tk::dialog::file::__tk_filedialog(filter)"});
            const std::string menu = dialog + ".contents.f2.menu.m";
            // "end" is the index of the last entry, not a count, hence the <=.
            for (int k = 0; k <= std::stoi(test_app().call({menu, "index", "end"})); ++k) {
                seen.labels.push_back(test_app().call({menu, "entrycget", k, "-label"}));
            }
            if (path.empty()) {
                test_app().call({dialog + ".contents.f2.cancel", "invoke"});
            } else {
                // The entry is cleared first so that the path does not join a name already in it.
                test_app().call({dialog + ".contents.f2.ent", "delete", 0, "end"});
                test_app().call({dialog + ".contents.f2.ent", "insert", 0, path});
                test_app().call({dialog + ".contents.f2.ok", "invoke"});
            }
        };
        test_app().after(10, *step);
    };

    Seen cancelled;
    // Has to be scheduled before _open_file, which returns only once the dialog has closed;
    // scheduled afterwards, the answer would never get its turn.
    answer(cancelled, "");
    window->_open_file();
    EXPECT_EQ(cancelled.filter, "*.nc *.gcode *.ngc *.tap");
    ASSERT_EQ(cancelled.labels.size(), 2u);
    // Only the start is compared because Tk adds the file patterns to the label.
    EXPECT_EQ(cancelled.labels[0].rfind("G-Code Files", 0), 0u);
    EXPECT_EQ(cancelled.labels[1].rfind("All Files", 0), 0u);
    EXPECT_EQ(text_of(window->status_label), "就绪");
    EXPECT_EQ(text_of(window->file_label), "(未加载文件)");

    Seen chosen;
    answer(chosen, DATA + "square.nc");
    window->_open_file();
    EXPECT_EQ(text_of(window->file_label), "square.nc");
    EXPECT_EQ(text_of(window->status_label), "已加载 6 条移动指令");
}

TEST_F(NCViewerWindowTest, LoadingDuringPlaybackDoesNotStopIt) {
    open(DATA + "square.nc");
    window->animation_speed.set(1);
    window->_toggle_animation();
    window->load_file(DATA + "crlf_no_final_newline.nc");
    EXPECT_TRUE(window->animation_running);
    EXPECT_EQ(text_of(window->play_btn), PAUSE);
    // Loading sets the bar back to the start of the new program but leaves playback switched on.
    EXPECT_EQ(progress_value(), 0.0);
    window->animation_speed.set(200);
    ASSERT_TRUE(test_app().pump_until([&] { return !window->animation_running; }, 20s));
    // Playback ends after the three moves of the new file, not after the six of the first.
    EXPECT_EQ(progress_value(), 3.0);
}

TEST_F(NCViewerWindowTest, ClosingTheWindowWhilePlayingIsHarmless) {
    open(DATA + "square.nc");
    // One millisecond between steps, so a step is due well within the 50 ms pumped below.
    window->animation_speed.set(199);
    window->_toggle_animation();
    // Only the Tk widgets go; the C++ object lives on, so its state can be read and its methods
    // called afterwards.
    window->destroy();  // as the window manager's close button does
    test_app().pump_until([] { return false; }, 50ms);
    EXPECT_FALSE(window->animation_running);
    // Loading into the closed window reports nowhere and raises nothing.
    EXPECT_NO_THROW(window->load_file(DATA + "square.nc"));
}

TEST_F(NCViewerWindowTest, MalformedProgramsLoadWithoutHarm) {
    const ScratchDir dir("ormavex_viewer");
    std::string junk = "G1 X((((\n\xff\xfe G0 X1e99999 Y\n" + std::string("G1 X") + std::string(400, '9') + " Y3\n";
    // The explicit length of 14 keeps the two leading NUL bytes, at which a plain C string would
    // end. Brackets, dollar sign and open brace mean something to Tcl: if the line were evaluated
    // instead of passed as data, "[exit 1]" would end the test process.
    junk += std::string("\0\0G1 X2 Y2 S5\n", 14) + "[exit 1] $x {G1 X3 Y3\n";
    const std::string path = dir.touch("junk.nc", junk);
    open(path);
    EXPECT_EQ(text_of(window->status_label).rfind("已加载 ", 0), 0u);
    // One coordinate is a row of 400 nines and reads as infinity; stepping through every move
    // checks that drawing and labels cope with it.
    play_to_end();
    EXPECT_NE(listing().find("[exit 1] $x {G1 X3 Y3"), std::string::npos);
}

TEST_F(NCViewerWindowTest, WindowsMayBeBuiltOnAnotherParent) {
    // Shows the root window first, so that the later "normal" proves that a viewer with a parent
    // leaves it alone.
    test_app().call({"wm", "deiconify", "."});
    tk::Widget host = tk::Widget::create(tk::Widget(test_app(), "."), "toplevel");
    auto child = open_nc_viewer(&host, DATA + "square.nc");
    EXPECT_EQ(test_app().call({"winfo", "parent", child->path()}), host.path());
    EXPECT_EQ(child->moves->size(), 6u);
    EXPECT_EQ(test_app().call({"wm", "state", "."}), "normal");  // the host's root is the host's business
    // The viewer goes before its parent, so it is taken down while the widget it was built on
    // still exists.
    child.reset();
    host.destroy();
}

TEST_F(NCViewerWindowTest, OnItsOwnTheViewerIsTheOnlyWindowShown) {
    // The root must be visible beforehand, or "withdrawn" at the end would say nothing about the
    // viewer.
    test_app().call({"wm", "deiconify", "."});
    test_app().update();
    open(DATA + "square.nc");
    EXPECT_EQ(test_app().call({"wm", "state", "."}), "withdrawn");
    EXPECT_EQ(test_app().call({"winfo", "viewable", "."}), "0");
    EXPECT_EQ(test_app().call({"winfo", "viewable", window->path()}), "1");
}

TEST_F(NCViewerWindowTest, ClosingTheLastShownWindowEndsTheApplication) {
    test_app();  // the X server
    // A second application stands for a host that opened the viewer on its own:
    // closing the viewer there must not leave an event loop running with nothing shown.
    tk::App host;
    tk::Widget root(host, ".");
    host.call({"wm", "withdraw", "."});
    // Looks up the handler registered for the close button and runs it, since the decision to end
    // the application belongs to closing the window and not to destroying the widget.
    const auto close = [&](const NCViewerWindow& w) {
        host.call({host.call({"wm", "protocol", w.path(), "WM_DELETE_WINDOW"})});
    };
    // Another window still shown: closing the viewer closes the viewer alone.
    tk::Widget other = tk::Widget::create(root, "toplevel");
    auto first = std::make_unique<NCViewerWindow>(&root, DATA + "square.nc");
    host.update();
    close(*first);
    EXPECT_FALSE(first->exists());
    EXPECT_TRUE(other.exists());
    EXPECT_EQ(host.call({"winfo", "exists", "."}), "1");
    // Withdrawn windows do not count as shown.
    host.call({"wm", "withdraw", other.path()});
    auto last = std::make_unique<NCViewerWindow>(&root, DATA + "square.nc");
    host.update();
    close(*last);
    // Once the root window is destroyed, Tk refuses its window commands, so the question itself
    // raises an error instead of answering "0".
    EXPECT_THROW(host.call({"winfo", "exists", "."}), tk::TclError);  // the application has been destroyed
    // Both objects have outlived their widgets, and their destructors must cope with that. They
    // are dropped before the error check, so anything they raise is counted.
    last.reset();
    first.reset();
    EXPECT_TRUE(host.background_errors().empty());
    EXPECT_EQ(test_app().call({"winfo", "exists", "."}), "1");  // other applications go on
}

}  // namespace
