/*
 * Puts the toolpath preview on screen through Tk. Each canvas handler turns a Tk event into a
 * change of the inherited view state, and the handlers that alter the picture then call `redraw`,
 * which asks `picture` for a fresh item list and creates one Tk item for each finite entry. The
 * viewer frame owns the canvas and the Tk variables behind its controls, and copies their values
 * into the canvas when a control is used. Playback is a chain of one-shot timer steps that raise
 * the canvas's frame limit by one until the move count is reached. Loading must set bounds, view
 * mode and scale in that order, because each is worked out from the one before.
 */
#include "viewer/advanced_viewer.h"

#include <algorithm>
#include <cmath>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex::advanced_viewer {

namespace {

// Each pair becomes two neighbouring words, as Tk expects: {"-width", 800} ends up as "-width"
// followed by 800, hence the reserve of twice the option count.
tk::Args flatten(const Options& options) {
    tk::Args args;
    args.reserve(options.size() * 2);
    for (const auto& [name, value] : options) {
        args.emplace_back(name);
        args.push_back(value);
    }
    return args;
}

// Evaluated as an argument of the widget's creation, so a rejected "-bg" throws before a Tk canvas
// exists and there is nothing to clean up.
tk::Args canvas_options(const Options& options) {
    for (const auto& option : options) {
        if (option.first == "-bg") throw TypeError("got multiple values for keyword argument 'bg'");
    }
    tk::Args args{"-bg", PreviewView::COLORS.background};
    const tk::Args rest = flatten(options);
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

PointerEvent pointer(const tk::Event& event) { return PointerEvent{event.x, event.y, event.delta}; }

// All four coordinates are tested whatever the item's kind, although a text item is placed by x1
// and y1 alone.
bool finite_item(const CanvasItem& item) {
    return std::isfinite(item.x1) && std::isfinite(item.y1) && std::isfinite(item.x2) && std::isfinite(item.y2);
}

}  // namespace

// ---------------------------------------------------------------- canvas

AdvancedToolpathCanvas::AdvancedToolpathCanvas(const tk::Widget& parent, const Options& options)
    : tk::Widget(tk::Widget::create(parent, "canvas", canvas_options(options))) {
    bind("<Configure>", [this](tk::Event& e) { _on_resize(e); });
    bind_wheel([this](tk::Event& e) { _on_mousewheel(e); });
    // The press handlers record the pointer position from which the drag handlers measure, so each
    // motion binding needs its matching press binding.
    bind("<Button-1>", [this](tk::Event& e) { _on_click(e); });
    bind("<B1-Motion>", [this](tk::Event& e) { _on_drag(e); });
    bind("<ButtonRelease-1>", [this](tk::Event& e) { _on_release(e); });
    bind("<Button-3>", [this](tk::Event& e) { _on_right_click(e); });
    bind("<B3-Motion>", [this](tk::Event& e) { _on_right_drag(e); });
}

// A destructor is noexcept by default, so a TclError leaving it would end the process. The
// `exists` test covers a canvas that went earlier together with its parent frame.
AdvancedToolpathCanvas::~AdvancedToolpathCanvas() {
    try {
        if (exists()) destroy();
    } catch (const tk::TclError&) {
        // The application is already gone, and the canvas with it.
    }
}

void AdvancedToolpathCanvas::load_moves(MoveList list) {
    // A null list is replaced by an empty one because the bounds and drawing code dereferences
    // `moves` without a test.
    moves = list ? std::move(list) : std::make_shared<const std::vector<GCodeMove>>();
    // The order matters: the bounds decide between 2-D and 3-D, that choice sets the view mode,
    // and the fit picks the extents to scale by from the view mode.
    _calculate_bounds();
    _auto_detect_3d();
    _fit_to_view();
    redraw();
}

void AdvancedToolpathCanvas::load_moves(std::vector<GCodeMove> list) {
    load_moves(std::make_shared<const std::vector<GCodeMove>>(std::move(list)));
}

void AdvancedToolpathCanvas::set_view_mode(ViewMode mode) {
    view_mode = mode;
    _fit_to_view();
    redraw();
}

void AdvancedToolpathCanvas::_fit_to_view() { fit(winfo_width(), winfo_height()); }

void AdvancedToolpathCanvas::redraw() {
    // Tk stacks items in order of creation, so the order of the list from `picture` is also the
    // order from back to front.
    call({"delete", "all"});
    for (const CanvasItem& item : picture(winfo_width(), winfo_height())) {
        // A view zoomed or panned beyond the range of numbers has nothing to place.
        if (finite_item(item)) create_item(item);
    }
}

void AdvancedToolpathCanvas::create_item(const CanvasItem& item) const {
    switch (item.kind) {
        case CanvasItem::Kind::LINE: {
            // Optional settings are appended only when the item asks for them; a width that is not
            // positive is left out and Tk's own default applies.
            tk::Args words{"create", "line", item.x1, item.y1, item.x2, item.y2, "-fill", item.fill};
            if (item.width > 0) words.insert(words.end(), {"-width", item.width});
            if (item.dashed) words.insert(words.end(), {"-dash", tk::Value::list({3, 3})});
            if (item.arrow_last) words.insert(words.end(), {"-arrow", "last"});
            words.insert(words.end(), {"-tags", item.tag});
            call(words);
            break;
        }
        case CanvasItem::Kind::TEXT:
            call({"create", "text", item.x1, item.y1, "-text", item.text, "-fill", item.fill, "-font",
                  tk::Value::list({"Arial", 10, "bold"}), "-tags", item.tag});
            break;
        // The two points are opposite corners of the oval's bounding box, not a centre and a
        // radius.
        case CanvasItem::Kind::OVAL:
            call({"create", "oval", item.x1, item.y1, item.x2, item.y2, "-fill", item.fill, "-outline", "", "-tags",
                  item.tag});
            break;
    }
}

// Refitting replaces the user's zoom and pan with a centred view; the rotation is kept, since the
// fit writes only the scale and offsets.
void AdvancedToolpathCanvas::_on_resize(tk::Event&) {
    _fit_to_view();
    redraw();
}

void AdvancedToolpathCanvas::_on_mousewheel(tk::Event& event) {
    wheel(pointer(event));
    redraw();
}

// No redraw here: a press only stores the position for the following drag and changes nothing
// visible.
void AdvancedToolpathCanvas::_on_click(tk::Event& event) { press_left(pointer(event)); }

void AdvancedToolpathCanvas::_on_drag(tk::Event& event) {
    drag_left(pointer(event));
    redraw();
}

void AdvancedToolpathCanvas::_on_release(tk::Event&) { release_left(); }

void AdvancedToolpathCanvas::_on_right_click(tk::Event& event) { press_right(pointer(event)); }

void AdvancedToolpathCanvas::_on_right_drag(tk::Event& event) {
    drag_right(pointer(event));
    redraw();
}

// `frame` is a count and not an index: 1 draws the first move alone and 0 draws none. The whole
// picture is rebuilt for each step.
void AdvancedToolpathCanvas::play_animation(int frame) {
    current_frame = frame;
    redraw();
}

void AdvancedToolpathCanvas::reset_animation() {
    current_frame = -1;
    redraw();
}

// ---------------------------------------------------------------- viewer

std::vector<std::string> AdvancedToolpathViewer::view_texts() {
    std::vector<std::string> texts;
    for (ViewMode mode : ALL_VIEW_MODES) texts.emplace_back(view_mode_value(mode));
    return texts;
}

// The Tk frame is created as the base class, before the members, because the initialiser of
// `animation_step` already calls `app()` on it.
AdvancedToolpathViewer::AdvancedToolpathViewer(const tk::Widget& parent, const Options& options)
    : tk::Widget(tk::Widget::create(parent, "ttk::frame", flatten(options))) {
    _create_widgets();
}

AdvancedToolpathViewer::~AdvancedToolpathViewer() {
    // The step timer calls back into this object: it must not outlive it.
    animation_step.cancel();
    // Destroying the frame takes its Tk children along. The `canvas` member is destroyed only
    // after this body, and its own `exists` test then keeps it from destroying the widget a second
    // time.
    try {
        if (exists()) destroy();
    } catch (const tk::TclError&) {
        // The application is already gone, and the frame with it.
    }
}

void AdvancedToolpathViewer::_create_widgets() {
    tk::App& a = app();
    controls = tk::Widget::create(*this, "ttk::frame");
    controls.pack({"-fill", "x", "-padx", 2, "-pady", 2});

    tk::Widget::create(controls, "ttk::label", {"-text", "视图:"}).pack({"-side", "left", "-padx", 2});

    // The variable has to exist before the combobox, which is given its name. The same holds for
    // the check buttons and the speed scale below.
    view_var = std::make_unique<tk::StringVar>(a, view_mode_value(ViewMode::XY_TOP));
    std::vector<tk::Value> values;
    for (const std::string& text : view_texts()) values.emplace_back(text);
    // In the readonly state the user can pick an entry but not type one, so the text that
    // `_on_view_change` reads back is one of the listed view texts.
    view_combo = tk::Widget::create(controls, "ttk::combobox",
                                    {"-textvariable", view_var->name(), "-width", 10, "-values",
                                     tk::Value::list(values), "-state", "readonly"});
    view_combo.pack({"-side", "left", "-padx", 2});
    view_combo.bind("<<ComboboxSelected>>", [this](tk::Event& e) { _on_view_change(e); });

    tk::Widget::create(controls, "ttk::separator", {"-orient", "vertical"})
        .pack({"-side", "left", "-fill", "y", "-padx", 5});

    // The button is created first and given its command afterwards, because `command` is called on
    // the widget itself. The stored callback captures only `this`, not the lambda's reference
    // parameters. Setting the variable to true does not run `_update_options`; the canvas keeps
    // its own flags until a button is clicked.
    auto check = [&](tk::Widget& button, std::unique_ptr<tk::BoolVar>& var, const char* text) {
        var = std::make_unique<tk::BoolVar>(a, true);
        button = tk::Widget::create(controls, "ttk::checkbutton", {"-text", text, "-variable", var->name()});
        button.configure({"-command", button.command([this] { _update_options(); })});
        button.pack({"-side", "left", "-padx", 2});
    };
    check(rapid_check, show_rapid_var, "快速移动");
    check(grid_check, show_grid_var, "网格");
    check(color_check, color_by_z_var, "Z深度着色");

    tk::Widget::create(controls, "ttk::separator", {"-orient", "vertical"})
        .pack({"-side", "left", "-fill", "y", "-padx", 5});

    play_btn = tk::Widget::create(controls, "ttk::button", {"-text", "▶", "-width", 3});
    play_btn.configure({"-command", play_btn.command([this] { _toggle_animation(); })});
    play_btn.pack({"-side", "left", "-padx", 2});

    stop_btn = tk::Widget::create(controls, "ttk::button", {"-text", "⏹", "-width", 3});
    stop_btn.configure({"-command", stop_btn.command([this] { _stop_animation(); })});
    stop_btn.pack({"-side", "left", "-padx", 2});

    // The starting speed of 50 gives a delay of 105 - 50 = 55 ms between steps.
    speed_var = std::make_unique<tk::IntVar>(a, 50);
    speed_scale = tk::Widget::create(controls, "ttk::scale",
                                     {"-from", 1, "-to", 100, "-variable", speed_var->name(), "-orient",
                                      "horizontal", "-length", 80});
    speed_scale.pack({"-side", "left", "-padx", 2});

    fit_btn = tk::Widget::create(controls, "ttk::button", {"-text", "⊞ 适应"});
    fit_btn.configure({"-command", fit_btn.command([this] { _fit_view(); })});
    fit_btn.pack({"-side", "right", "-padx", 2});

    // The control handlers use `canvas` without a null test, so it must be built before Tk
    // delivers events to them.
    canvas = std::make_unique<AdvancedToolpathCanvas>(*this);
    canvas->pack({"-fill", "both", "-expand", 1});

    status_frame = tk::Widget::create(*this, "ttk::frame");
    status_frame.pack({"-fill", "x", "-pady", 2});
    status_label = tk::Widget::create(status_frame, "ttk::label", {"-text", "就绪"});
    status_label.pack({"-side", "left"});
    coords_label = tk::Widget::create(status_frame, "ttk::label", {"-text", ""});
    coords_label.pack({"-side", "right"});

    progress = tk::Widget::create(*this, "ttk::progressbar", {"-mode", "determinate"});
    progress.pack({"-fill", "x", "-pady", 2});

    // Tk runs the most specific matching binding, so the canvas's own drag bindings take over
    // while the left or right button is held and the coordinates rest until it is released.
    canvas->bind("<Motion>", [this](tk::Event& e) { _on_mouse_move(e); });
}

void AdvancedToolpathViewer::load_moves(MoveList list) {
    moves = list ? std::move(list) : std::make_shared<const std::vector<GCodeMove>>();
    // The canvas shares this list instead of copying it. The call must come before the test of
    // `is_3d_detected`, which it sets.
    canvas->load_moves(moves);
    const std::size_t count = moves->size();
    progress.configure({"-maximum", count});
    progress.configure({"-value", count});
    const std::string counted = std::to_string(count) + " 条移动";
    if (canvas->is_3d_detected) {
        // Setting the variable from code does not raise <<ComboboxSelected>>, so the selector
        // follows the canvas without causing another fit and redraw.
        view_var->set(view_mode_value(ViewMode::ISO_3D));
        status_label.configure({"-text", "3D 刀路 - " + counted});
    } else {
        view_var->set(view_mode_value(ViewMode::XY_TOP));
        status_label.configure({"-text", "2D 刀路 - " + counted});
    }
}

void AdvancedToolpathViewer::load_moves(std::vector<GCodeMove> list) {
    load_moves(std::make_shared<const std::vector<GCodeMove>>(std::move(list)));
}

void AdvancedToolpathViewer::_on_view_change(tk::Event&) { canvas->set_view_mode(view_mode_from_text(view_var->get())); }

void AdvancedToolpathViewer::_update_options() {
    canvas->show_rapid = show_rapid_var->get();
    canvas->show_grid = show_grid_var->get();
    canvas->color_by_z = color_by_z_var->get();
    canvas->redraw();
}

void AdvancedToolpathViewer::_fit_view() {
    canvas->_fit_to_view();
    canvas->redraw();
}

void AdvancedToolpathViewer::_toggle_animation() {
    if (animation_running) {
        _pause_animation();
    } else {
        _start_animation();
    }
}

void AdvancedToolpathViewer::_start_animation() {
    // The flag must be set before the first step, because `_animate_step` returns at once while it
    // is false.
    animation_running = true;
    play_btn.configure({"-text", "⏸"});
    _animate_step();
}

// The canvas keeps its frame limit, so the next start goes on from the move where playback paused.
void AdvancedToolpathViewer::_pause_animation() {
    animation_running = false;
    play_btn.configure({"-text", "▶"});
    animation_step.cancel();
}

// Pausing first cancels the pending step, which would otherwise raise the frame limit again after
// the reset.
void AdvancedToolpathViewer::_stop_animation() {
    _pause_animation();
    canvas->reset_animation();
    progress.configure({"-value", moves->size()});
}

void AdvancedToolpathViewer::_animate_step() {
    if (!animation_running) return;
    // After a stop the limit is -1, read here as 0. With three moves the steps then draw 1, 2 and
    // 3 moves, and the fourth call finds 3 not below 3 and pauses.
    const int current = std::max(canvas->current_frame, 0);
    if (static_cast<std::size_t>(current) < moves->size()) {
        canvas->play_animation(current + 1);
        progress.configure({"-value", current + 1});
        // The speed is read at every step: moving the scale takes effect at once.
        animation_step.set(playback_delay_ms(speed_var->get()), [this] { _animate_step(); });
    } else {
        _pause_animation();
    }
}

void AdvancedToolpathViewer::_on_mouse_move(tk::Event& event) {
    const PreviewView::ModelPoint p = canvas->_inverse_project(event.x, event.y);
    coords_label.configure({"-text", "X=" + format_fixed(p.x, 2) + "  Y=" + format_fixed(p.y, 2) +
                                         "  Z=" + format_fixed(p.z, 2)});
}

}  // namespace ormavex::advanced_viewer
