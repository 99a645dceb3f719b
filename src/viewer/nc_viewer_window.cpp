/*
 * Shows a G-code file as a numbered, coloured listing beside a canvas that draws its moves, and
 * plays those moves back one at a time. Loading parses the file, hands the moves to the canvas and
 * then fills the listing from the same file, so that a move's line number is also its line in the
 * text widget. The progress bar's value holds the playback position: loading, clicks, steps and
 * reset write it, and the next step reads it back. Playback is a chain of one-shot timers in
 * pending_step_, where a step that shows a move sets the next one.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/text_file.h"
#include "utils/unicode_text.h"
#include "utils/number_text.h"
#include "viewer/nc_viewer.h"

namespace ormavex {

namespace {

const char* const PLAY_TEXT = "▶ 播放";
const char* const PAUSE_TEXT = "⏸ 暂停";
// Same layout as _update_coords builds, so the label keeps its shape when a reset puts this text
// back.
const char* const ZERO_COORDS = "X: 0.000  Y: 0.000  Z: 0.000";
const char* const NO_FILE_TEXT = "(未加载文件)";
/// Listing lines sent to the text widget per insert command.
constexpr std::size_t LISTING_BATCH = 2000;

// Without a parent the window hangs under the root of the default application, which is started on
// first use. The root is withdrawn here, and last_shown_window later reads that state to recognise
// a viewer running on its own.
tk::Widget make_toplevel(const tk::Widget* parent) {
    if (parent != nullptr) return tk::Widget::create(*parent, "toplevel");
    tk::App& app = tk::App::default_app();
    // The root of the default application would show as a second, empty window.
    app.call({"wm", "withdraw", "."});
    return tk::Widget::create(tk::Widget(app, "."), "toplevel");
}

/// True when the application shows no window but `closing`: its root is
/// withdrawn and every other top-level window is gone or withdrawn too.
bool last_shown_window(tk::App& app, const std::string& closing) {
    // A root that is still on screen belongs to a host with a window of its own, so closing the
    // viewer must not end the application.
    if (app.call({"wm", "state", "."}) != "withdrawn") return false;
    for (const std::string& child : app.call_list({"winfo", "children", "."})) {
        // The root's children include plain widgets as well as windows; a child is a window of its
        // own when Tk names it as its own toplevel.
        if (child == closing || app.call({"winfo", "toplevel", child}) != child) continue;
        if (app.call({"wm", "state", child}) != "withdrawn") return false;
    }
    return true;
}

/// Last component of a path.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// True when `key` begins with `word` and no decimal digit follows it.
bool starts_with_word(std::string_view key, std::string_view word) {
    // For the word "G1", the key "G1X5" passes because X follows, while "G17" fails because 7
    // would make it another code. A key equal to the word passes too.
    if (key.substr(0, word.size()) != word) return false;
    if (key.size() == word.size()) return true;
    std::size_t len;
    return !is_decimal_digit(decode_utf8(key, word.size(), len));
}

/// "@x,y", the text widget's index of the character under a pixel.
std::string pixel_index(int x, int y) { return "@" + std::to_string(x) + "," + std::to_string(y); }

}  // namespace

std::string listing_line(std::int64_t number, std::string_view line) {
    std::string digits = std::to_string(number);
    std::string out;
    if (digits.size() < 5) out.assign(5 - digits.size(), ' ');
    out += digits;
    out += "  ";
    out += line;
    return out;
}

// Picks the colour tag of a listing line from its text alone, without the parser's modal state, so
// "X10 Y5" under a running G1 gets no tag. The comparison is made on a trimmed copy with ASCII
// letters raised to capitals.
std::string listing_tag(std::string_view line) {
    std::string key(strip_unicode(line));
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // Tested first, so that a comment line mentioning G0 or G1 keeps the comment colour.
    if (!key.empty() && (key.front() == ';' || key.front() == '(')) return "comment";
    // A code followed by a space is found anywhere in the line, as in "N10 G1 X5"; without the
    // space it counts just at the start, as in "G1X5". Rapid is tested before linear, so a line
    // naming both is tagged rapid.
    const auto has = [&](std::string_view part) { return key.find(part) != std::string::npos; };
    if (has("G0 ") || has("G00 ") || starts_with_word(key, "G0") || starts_with_word(key, "G00")) return "rapid";
    if (has("G1 ") || has("G01 ") || starts_with_word(key, "G1") || starts_with_word(key, "G01")) return "linear";
    return "";
}

// The toplevel is made first, as the base class, so app() and path() already work for the
// variables and for the body. A file given here is loaded last, and since load_file reports
// failures in the status line, a bad path still leaves an open window.
NCViewerWindow::NCViewerWindow(const tk::Widget* parent, const std::optional<std::string>& filepath)
    : tk::Widget(make_toplevel(parent)),
      moves(std::make_shared<const std::vector<GCodeMove>>()),
      animation_speed(app(), 50),
      show_rapid_var(app(), true),
      show_grid_var(app(), true),
      pending_step_(app()) {
    app().call({"wm", "title", path(), "NC Viewer - G-Code 刀路模拟器"});
    app().call({"wm", "geometry", path(), "1200x700"});
    ask_open_filename = [this] {
        using tk::Value;
        // Nested lists: each entry pairs a label with its own list of patterns, and Value::list
        // keeps both levels intact without any quoting.
        const Value types = Value::list({
            Value::list({"G-Code Files", Value::list({"*.nc", "*.gcode", "*.ngc", "*.tap"})}),
            Value::list({"All Files", Value::list({"*.*"})}),
        });
        return app().call({"tk_getOpenFile", "-filetypes", types});
    };
    // Closing the window destroys it; when it was the application's last shown
    // window (the viewer opened on its own), the application ends with it, so
    // that the host's event loop returns instead of running on with nothing shown.
    app().call({"wm", "protocol", path(), "WM_DELETE_WINDOW", command([this] {
                    // Asked before destroy(), while the window can still be named and left out of
                    // the count. Destroying the root afterwards is what makes Tk's main loop
                    // return.
                    const bool last = last_shown_window(app(), path());
                    destroy();
                    if (last) app().call({"destroy", "."});
                })});
    // Must come before load_file, which writes to the canvas, the listing, the labels and the
    // progress bar.
    _create_widgets();
    if (filepath && !filepath->empty()) load_file(*filepath);
}

// The pending step captures this object, so it is cancelled before anything else goes. The window
// may already have been closed by the user, hence the exists() test; a Tcl error must not leave a
// destructor.
NCViewerWindow::~NCViewerWindow() {
    pending_step_.cancel();
    try {
        if (exists()) destroy();
    } catch (const std::exception&) {
        // The application is going away with its windows; nothing left to destroy.
    }
}

// Builds the window from the outside in: a split pane with the listing on the left and the canvas
// with its controls on the right. Callbacks are registered with the window's own command(), not
// with the button handles, because those handles are temporaries and a Command is removed from Tcl
// when its owner goes.
void NCViewerWindow::_create_widgets() {
    using tk::Value;
    const auto side_left = [](int padx) { return tk::Args{"-side", "left", "-padx", padx}; };

    paned = Widget::create(*this, "panedwindow", {"-orient", "horizontal", "-sashrelief", "raised", "-sashwidth", 4});
    paned.pack({"-fill", "both", "-expand", 1});

    left_frame = Widget::create(paned, "ttk::frame");
    paned.call({"add", left_frame.path(), "-minsize", 250, "-width", 300});

    const Widget toolbar = Widget::create(left_frame, "ttk::frame");
    toolbar.pack({"-fill", "x", "-padx", 2, "-pady", 2});
    Widget::create(toolbar, "ttk::button", {"-text", "📂 打开", "-command", command([this] { _open_file(); })})
        .pack(side_left(2));
    Widget::create(toolbar, "ttk::button", {"-text", "🔄 刷新", "-command", command([this] { _refresh(); })})
        .pack(side_left(2));
    Widget::create(toolbar, "ttk::button", {"-text", "⊞ 适应", "-command", command([this] { _fit_view(); })})
        .pack(side_left(2));

    file_label = Widget::create(left_frame, "ttk::label", {"-text", NO_FILE_TEXT, "-font", Value::list({"Consolas", 9})});
    file_label.pack({"-fill", "x", "-padx", 5});

    const Widget list_frame = Widget::create(left_frame, "ttk::frame");
    list_frame.pack({"-fill", "both", "-expand", 1, "-padx", 2, "-pady", 2});
    gcode_text = Widget::create(list_frame, "text", {"-font", Value::list({"Consolas", 10}), "-wrap", "none"});
    gcode_text.pack({"-side", "left", "-fill", "both", "-expand", 1});
    // Bar and text are linked both ways: dragging the bar calls yview on the text, and the text
    // reports its visible range back through -yscrollcommand. The horizontal pair below works
    // alike, and is needed because lines do not wrap.
    const Widget scrollbar_y = Widget::create(
        list_frame, "ttk::scrollbar", {"-orient", "vertical", "-command", Value::list({gcode_text.path(), "yview"})});
    scrollbar_y.pack({"-side", "right", "-fill", "y"});
    gcode_text.configure({"-yscrollcommand", Value::list({scrollbar_y.path(), "set"})});
    const Widget scrollbar_x = Widget::create(
        left_frame, "ttk::scrollbar", {"-orient", "horizontal", "-command", Value::list({gcode_text.path(), "xview"})});
    scrollbar_x.pack({"-fill", "x"});
    gcode_text.configure({"-xscrollcommand", Value::list({scrollbar_x.path(), "set"})});

    gcode_text.call({"tag", "configure", "rapid", "-foreground", "#ff8800"});
    gcode_text.call({"tag", "configure", "linear", "-foreground", "#0066cc"});
    gcode_text.call({"tag", "configure", "comment", "-foreground", "#888888"});
    // Sets just the background, so a marked line keeps the text colour of its rapid, linear or
    // comment tag.
    gcode_text.call({"tag", "configure", "highlight", "-background", "#ffff00"});
    gcode_text.bind("<Button-1>", [this](tk::Event& e) { _on_text_click(e); });

    right_frame = Widget::create(paned, "ttk::frame");
    paned.call({"add", right_frame.path(), "-minsize", 500});

    const Widget control_bar = Widget::create(right_frame, "ttk::frame");
    control_bar.pack({"-fill", "x", "-padx", 5, "-pady", 5});
    play_btn = Widget::create(control_bar, "ttk::button",
                              {"-text", PLAY_TEXT, "-command", command([this] { _toggle_animation(); })});
    play_btn.pack(side_left(2));
    Widget::create(control_bar, "ttk::button", {"-text", "⏹ 停止", "-command", command([this] { _stop_animation(); })})
        .pack(side_left(2));
    Widget::create(control_bar, "ttk::button", {"-text", "⏮ 重置", "-command", command([this] { _reset_animation(); })})
        .pack(side_left(2));
    const tk::Args separator_place{"-side", "left", "-fill", "y", "-padx", 10};
    Widget::create(control_bar, "ttk::separator", {"-orient", "vertical"}).pack(separator_place);
    Widget::create(control_bar, "ttk::label", {"-text", "速度:"}).pack({"-side", "left"});
    // The slider writes straight into animation_speed, and each playback step reads it afresh, so
    // a change takes effect while playing.
    Widget::create(control_bar, "ttk::scale",
                   {"-from", 1, "-to", 200, "-orient", "horizontal", "-length", 100, "-variable", animation_speed.name()})
        .pack(side_left(5));
    Widget::create(control_bar, "ttk::separator", {"-orient", "vertical"}).pack(separator_place);
    const std::string option_command = command([this] { _on_option_change(); });
    Widget::create(control_bar, "ttk::checkbutton",
                   {"-text", "显示快速移动", "-variable", show_rapid_var.name(), "-command", option_command})
        .pack(side_left(5));
    Widget::create(control_bar, "ttk::checkbutton",
                   {"-text", "显示网格", "-variable", show_grid_var.name(), "-command", option_command})
        .pack(side_left(5));

    // Packed between the control bar and the status line, which fixes its place from top to
    // bottom; of the right side's rows it alone expands, so it takes the spare height.
    canvas = std::make_unique<NCViewerCanvas>(right_frame);
    canvas->pack({"-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});

    const Widget status_bar = Widget::create(right_frame, "ttk::frame");
    status_bar.pack({"-fill", "x", "-padx", 5, "-pady", 2});
    status_label = Widget::create(status_bar, "ttk::label", {"-text", "就绪"});
    status_label.pack({"-side", "left"});
    coords_label = Widget::create(status_bar, "ttk::label", {"-text", ZERO_COORDS});
    coords_label.pack({"-side", "right"});

    progress = Widget::create(right_frame, "ttk::progressbar", {"-mode", "determinate"});
    progress.pack({"-fill", "x", "-padx", 5, "-pady", 2});
}

// Parses before touching any widget: when the file cannot be read, the previous moves, drawing and
// listing stay in place and the status line tells why. The catch covers the later steps as well.
void NCViewerWindow::load_file(const std::string& filepath) {
    try {
        MoveList loaded = parser.parse_file(filepath);
        moves = loaded;
        canvas->load_moves(loaded, parser.bounds, parser.max_s, parser.laser);
        file_label.configure({"-text", base_name(filepath)});
        _populate_gcode_text(filepath);
        status_label.configure({"-text", "已加载 " + std::to_string(loaded->size()) + " 条移动指令"});
        // The maximum is the number of moves, so a full bar means that all have been shown; the
        // value 0 makes playback start at the first move.
        progress.configure({"-maximum", loaded->size(), "-value", 0});
    } catch (const std::exception& e) {
        try {
            status_label.configure({"-text", std::string("加载失败: ") + e.what()});
        } catch (const tk::TclError&) {
            // The window was closed: there is no status line left to report in.
        }
    }
}

// Fills the listing from a fresh read of the file, cut into one widget line per input line.
// _on_text_click and mark_line depend on this match with GCodeMove::line_number.
void NCViewerWindow::_populate_gcode_text(const std::string& filepath) {
    gcode_text.call({"delete", "1.0", "end"});
    const std::string text = universal_newlines(decode_gcode_bytes(read_file_bytes(filepath)));
    // The text widget's insert takes pairs of text and tag after the position, so one command can
    // carry many lines. After a flush the first two words stay and the pairs are dropped.
    tk::Args batch{"insert", "end"};
    std::size_t lines_in_batch = 0;
    const auto flush = [&] {
        if (lines_in_batch == 0) return;
        gcode_text.call(batch);
        batch.erase(batch.begin() + 2, batch.end());
        lines_in_batch = 0;
    };
    std::int64_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        // The line feed belongs to its line. "G0 X1", a line feed and "G1 X2" give two lines, and
        // a line feed at the very end of the file starts no further one.
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        const std::string_view line(text.data() + start, end - start);
        batch.emplace_back(listing_line(++number, line));
        batch.emplace_back(listing_tag(line));
        if (++lines_in_batch == LISTING_BATCH) flush();
        start = end;
    }
    flush();
}

// Selects the first move that came from the clicked line. A line without a move, such as a
// comment, is still marked, but canvas, bar and coordinates stay as they are.
void NCViewerWindow::_on_text_click(tk::Event& event) {
    const std::string index = gcode_text.call({"index", pixel_index(event.x, event.y)});
    const std::int64_t line = std::stoll(index.substr(0, index.find('.')));
    const MoveList current = moves;
    for (std::size_t i = 0; i < current->size(); ++i) {
        const GCodeMove& move = (*current)[i];
        if (move.line_number != line) continue;
        canvas->highlight_move(static_cast<std::int64_t>(i));
        // Playback resumes from this value, so the next step shows the clicked move itself.
        progress.configure({"-value", i});
        _update_coords(move);
        break;
    }
    mark_line(line, false);
}

// An axis without a value is shown as 0.000.
void NCViewerWindow::_update_coords(const GCodeMove& move) {
    coords_label.configure({"-text", "X: " + format_fixed(move.x.value_or(0.0), 3) +
                                         "  Y: " + format_fixed(move.y.value_or(0.0), 3) +
                                         "  Z: " + format_fixed(move.z.value_or(0.0), 3)});
}

// A cancelled dialog gives an empty path, and the loaded program then stays.
void NCViewerWindow::_open_file() {
    const std::string path = ask_open_filename ? ask_open_filename() : std::string();
    if (!path.empty()) load_file(path);
}

void NCViewerWindow::_refresh() { canvas->redraw(); }

void NCViewerWindow::_fit_view() {
    canvas->_fit_to_view();
    canvas->redraw();
}

// A higher speed means a shorter wait: 50 gives 150 ms and 1 gives 199 ms. At 200 the difference
// is 0, which is raised to 1 ms.
int NCViewerWindow::playback_delay_ms(int speed) { return std::max(1, 200 - speed); }

// Tk returns the value as text, possibly with a fraction, so it is read as a double and cut to an
// index. Zero, negative and non-finite values all mean the first move.
std::size_t NCViewerWindow::playback_position() const {
    const double value = std::stod(progress.cget("-value"));
    return value > 0 && std::isfinite(value) ? static_cast<std::size_t>(value) : 0;
}

// Takes the old mark off the whole text first, so one line is marked at a time. Playback asks for
// scrolling; a click does not, as its line is already in view.
void NCViewerWindow::mark_line(std::int64_t line_number, bool scroll) {
    const std::string line = std::to_string(line_number);
    gcode_text.call({"tag", "remove", "highlight", "1.0", "end"});
    gcode_text.call({"tag", "add", "highlight", line + ".0", line + ".end"});
    if (scroll) gcode_text.call({"see", line + ".0"});
}

// Pausing just clears the flag: a step still pending fires, sees the flag and returns. The
// position stays in the progress bar, so playing again goes on from there, with the first step
// taken at once.
void NCViewerWindow::_toggle_animation() {
    if (animation_running) {
        animation_running = false;
        play_btn.configure({"-text", PLAY_TEXT});
        return;
    }
    animation_running = true;
    play_btn.configure({"-text", PAUSE_TEXT});
    _animate_step();
}

// Shows one move and schedules the next. With three moves the steps leave the bar at 1, 2 and 3; a
// fourth step finds 3, no longer below the count, and puts the button back to play.
void NCViewerWindow::_animate_step() {
    if (!animation_running) return;
    if (!exists()) {
        // The window was closed while playing.
        animation_running = false;
        return;
    }
    const MoveList current_moves = moves;
    const std::size_t current = playback_position();
    if (current < current_moves->size()) {
        const GCodeMove& move = (*current_moves)[current];
        canvas->highlight_move(static_cast<std::int64_t>(current));
        // Stored before the next step is scheduled, since that step finds its move through this
        // value alone.
        progress.configure({"-value", current + 1});
        _update_coords(move);
        mark_line(move.line_number, true);
        const int delay = playback_delay_ms(animation_speed.get());
        // In place of any step still pending (from before a pause, or a step
        // asked for directly): one chain of steps at a time.
        pending_step_.set(delay, [this] { _animate_step(); });
    } else {
        animation_running = false;
        play_btn.configure({"-text", PLAY_TEXT});
    }
}

// Unlike a pause, this also removes the pending timer. The position is kept; _reset_animation is
// what returns to the start.
void NCViewerWindow::_stop_animation() {
    animation_running = false;
    play_btn.configure({"-text", PLAY_TEXT});
    pending_step_.cancel();
}

// Stops first, so that no pending step can move the bar on after it has been set to 0.
void NCViewerWindow::_reset_animation() {
    _stop_animation();
    progress.configure({"-value", 0});
    canvas->highlight_move(-1);
    gcode_text.call({"tag", "remove", "highlight", "1.0", "end"});
    coords_label.configure({"-text", ZERO_COORDS});
}

// The canvas has its own pair of variables; the window's are copied over before the redraw that
// uses them.
void NCViewerWindow::_on_option_change() {
    canvas->show_rapid.set(show_rapid_var.get());
    canvas->show_grid.set(show_grid_var.get());
    canvas->redraw();
}

// The caller owns the window: dropping the pointer cancels playback and destroys it.
std::unique_ptr<NCViewerWindow> open_nc_viewer(const tk::Widget* parent, const std::optional<std::string>& filepath) {
    return std::make_unique<NCViewerWindow>(parent, filepath);
}

}  // namespace ormavex
