/*
 * Draws a program's moves in plan view on a Tk canvas and holds the view that maps work units to
 * screen pixels. The scale and the two offsets are the shared state: fitting, wheel zoom and
 * dragging change them, and the drawing steps place their items by them. Loading stores the
 * program, then fits, then redraws, because the fit needs the extent and the drawing needs the
 * fitted view. A changed view or highlight is shown by deleting all items and drawing them again,
 * so no item ids have to be kept.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "viewer/nc_viewer.h"

namespace ormavex {

namespace {

/// Pixels between two grid lines at least; the grid step in work units follows the zoom.
constexpr double GRID_MIN_SPACING_PX = 15.0;
/// Every fifth grid line, counted from the work origin, is a major line.
constexpr long long GRID_MAJOR_EVERY = 5;
/// Upper bound of grid lines per axis, whatever the canvas size.
constexpr long long GRID_MAX_LINES = 2000;
/// Half size of the origin cross, pixels.
constexpr double ORIGIN_ARM_PX = 10.0;

bool finite(double v) { return std::isfinite(v); }

/// The smallest step of the form 1, 2 or 5 times a power of ten that is at least `raw`.
double nice_step(double raw) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * magnitude >= raw) return m * magnitude;
    }
    // Reached when rounding in the logarithm leaves even ten times the magnitude just below raw,
    // or when raw is not a number; the caller tests the result.
    return 10.0 * magnitude;
}

}  // namespace

// Looked up with at(), which throws for a missing key, so a renamed role must be renamed at its
// lookups too.
const std::map<std::string, std::string> NCViewerCanvas::COLORS = {
    {"background", "#ffffff"}, {"grid_major", "#cccccc"}, {"grid_minor", "#eeeeee"},
    {"rapid", "#ff8800"},      {"linear", "#0066cc"},     {"arc", "#0066cc"},
    {"highlight", "#ff0000"},  {"origin", "#00cc00"},
};

NCViewerCanvas::NCViewerCanvas(const tk::Widget& parent, const tk::Args& options)
    : tk::Widget([&] {
          // The caller's options follow the default background; Tk applies options in order, so a
          // -bg among them wins.
          tk::Args all{"-bg", COLORS.at("background")};
          all.insert(all.end(), options.begin(), options.end());
          return tk::Widget::create(parent, "canvas", all);
      }()),
      moves(std::make_shared<const std::vector<GCodeMove>>()),
      show_rapid(app(), true),
      show_grid(app(), true) {
    // The handlers capture this, so the canvas object must stay at its address while they are
    // bound.
    bind("<Configure>", [this](tk::Event& e) { _on_resize(e); });
    bind_wheel([this](tk::Event& e) { _on_mousewheel(e); });
    bind("<Button-1>", [this](tk::Event& e) { _on_click(e); });
    bind("<B1-Motion>", [this](tk::Event& e) { _on_drag(e); });
    bind("<ButtonPress-2>", [this](tk::Event& e) { _on_pan_start(e); });
    bind("<B2-Motion>", [this](tk::Event& e) { _on_pan(e); });
    _last_x = 0;
    _last_y = 0;
}

void NCViewerCanvas::load_moves(MoveList new_moves, const Bounds& new_bounds, double new_max_s, bool new_laser) {
    moves = std::move(new_moves);
    bounds = new_bounds;
    max_s = new_max_s;
    laser = new_laser;
    current_move_index = -1;
    _fit_to_view();
    redraw();
}

void NCViewerCanvas::_fit_to_view() {
    // Any finite X brings minx below +infinity, so that value marks an extent without moves and
    // the view stays as it is.
    if (!bounds || (std::isinf(bounds->minx) && bounds->minx > 0)) return;
    int width = winfo_width();
    int height = winfo_height();
    if (width == 0) width = 400;
    if (height == 0) height = 300;
    const double data_width = bounds->maxx - bounds->minx;
    const double data_height = bounds->maxy - bounds->miny;
    if (data_width == 0 || data_height == 0) return;
    const double scale_x = (width - 80) / data_width;
    const double scale_y = (height - 80) / data_height;
    // The smaller scale lets both directions fit. In a 400 by 300 canvas, an extent of 100 by 50
    // from the origin gives 320 / 100 = 3.2 and 220 / 50 = 4.4, so 3.2 is used. The offsets become
    // 40 and 300 - 40 - (220 - 160) / 2 = 230, with the spare height split evenly above and below.
    const double fitted = std::min(scale_x, scale_y);
    // A canvas of 80 pixels or less (an unmapped one reports 1) leaves no room:
    // keep the view until the next <Configure> fits again. Extents beyond the
    // double range give no usable scale either.
    if (!(fitted > 0) || !finite(fitted)) return;
    const double ox = 40 + (width - 80 - data_width * fitted) / 2 - bounds->minx * fitted;
    const double oy = height - 40 - (height - 80 - data_height * fitted) / 2 + bounds->miny * fitted;
    if (!finite(ox) || !finite(oy)) return;
    // The view is assigned after all the checks, so a rejected fit cannot leave a new scale beside
    // old offsets.
    scale = fitted;
    offset_x = ox;
    offset_y = oy;
}

std::pair<double, double> NCViewerCanvas::_transform(double x, double y) const {
    // Screen y grows downward and work y upward, hence the subtraction. With scale 2 and offsets
    // 40 and 260, work point (10, 5) lands on (60, 250).
    return {x * scale + offset_x, offset_y - y * scale};
}

std::pair<double, double> NCViewerCanvas::_inverse_transform(double sx, double sy) const {
    return {(sx - offset_x) / scale, (offset_y - sy) / scale};
}

void NCViewerCanvas::redraw() {
    // Newer canvas items lie over older ones, so the drawing order below puts the moves on top of
    // the origin marker and the grid at the bottom.
    call({"delete", "all"});
    if (show_grid.get()) _draw_grid();
    _draw_origin();
    _draw_moves();
}

std::optional<std::string> NCViewerCanvas::_get_s_color(std::optional<double> s) const {
    // A missing S counts as full scale and comes out black when max_s is positive.
    const double value = s.value_or(max_s);
    if (!(value > 0)) return std::nullopt;
    // A full scale of 0 or less (a header can state one) shades every powered move
    // at full power instead of dividing by it.
    double ratio = max_s > 0 ? value / max_s : 1.0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    // The clamp keeps grey within 0 to 255, two hex digits per channel, which the 8-byte buffer
    // needs. S 250 of 1000 gives 255 * 0.75 = 191 after truncation, so "#bfbfbf".
    const int grey = static_cast<int>(255 * (1 - ratio));
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", grey, grey, grey);
    return std::string(text);
}

void NCViewerCanvas::_draw_grid() {
    if (!(scale > 0) || !finite(scale) || !finite(offset_x) || !finite(offset_y)) return;
    const double width = winfo_width();
    const double height = winfo_height();
    const double step = nice_step(GRID_MIN_SPACING_PX / scale);
    if (!(step > 0) || !finite(step)) return;
    // Gives the first and last multiple of step inside the visible span. Lines are placed at index
    // times step, so they stay fixed to the work origin while the view is panned. With scale 1,
    // offset_x 40 and width 400 the step is 20 and the x indices run from -2 to 18.
    const auto range = [&](double lo, double hi) {
        const double first = std::ceil(std::min(lo, hi) / step);
        const double last = std::floor(std::max(lo, hi) / step);
        return std::make_pair(first, last);
    };
    const auto [x_first, x_last] = range((0 - offset_x) / scale, (width - offset_x) / scale);
    const auto [y_first, y_last] = range((offset_y - height) / scale, offset_y / scale);
    // Too many lines on one axis drop the grid on both axes.
    if (x_last - x_first > GRID_MAX_LINES || y_last - y_first > GRID_MAX_LINES) return;
    const std::string& minor = COLORS.at("grid_minor");
    const std::string& major = COLORS.at("grid_major");
    // Minor lines first, so that the major lines lie over them.
    for (const bool want_major : {false, true}) {
        const std::string& colour = want_major ? major : minor;
        for (double i = x_first; i <= x_last; i += 1) {
            if ((static_cast<long long>(i) % GRID_MAJOR_EVERY == 0) != want_major) continue;
            const double sx = _transform(i * step, 0).first;
            call({"create", "line", sx, 0.0, sx, height, "-fill", colour, "-tags", "grid"});
        }
        for (double i = y_first; i <= y_last; i += 1) {
            if ((static_cast<long long>(i) % GRID_MAJOR_EVERY == 0) != want_major) continue;
            const double sy = _transform(0, i * step).second;
            call({"create", "line", 0.0, sy, width, sy, "-fill", colour, "-tags", "grid"});
        }
    }
}

void NCViewerCanvas::_draw_origin() {
    const auto [ox, oy] = _transform(0, 0);
    if (!finite(ox) || !finite(oy)) return;
    const std::string& colour = COLORS.at("origin");
    // The arms are added after the transform, so the marker keeps its pixel size at any zoom.
    call({"create", "line", ox - ORIGIN_ARM_PX, oy, ox + ORIGIN_ARM_PX, oy, "-fill", colour, "-width", 2, "-tags",
          "origin"});
    call({"create", "line", ox, oy - ORIGIN_ARM_PX, ox, oy + ORIGIN_ARM_PX, "-fill", colour, "-width", 2, "-tags",
          "origin"});
    call({"create", "oval", ox - 3, oy - 3, ox + 3, oy + 3, "-outline", colour, "-width", 2, "-tags", "origin"});
}

void NCViewerCanvas::_draw_moves() {
    if (!moves || moves->empty()) return;
    const bool rapid_shown = show_rapid.get();
    const std::string& linear_colour = COLORS.at("linear");
    const std::string& rapid_colour = COLORS.at("rapid");
    const std::string& highlight_colour = COLORS.at("highlight");
    // The path starts at the work origin; each further segment starts where the move before it
    // ended.
    double prev_x = 0.0;
    double prev_y = 0.0;
    std::int64_t index = 0;
    for (const GCodeMove& move : *moves) {
        std::string colour = linear_colour;
        int width = 1;
        bool dashed = false;
        bool drawn = true;
        if (move.move_type == MoveType::RAPID) {
            if (rapid_shown) {
                colour = rapid_colour;
                dashed = true;
            } else {
                drawn = false;
            }
        } else if (laser && move.s && *move.s >= 0) {
            // No shade comes back for S 0, so that move is left out unless it is the highlighted
            // one.
            if (auto grey = _get_s_color(move.s)) {
                colour = *grey;
                width = scale > 5 ? 2 : 1;
            } else {
                drawn = false;
            }
        }
        // Tested after the colour choice so that the highlight overrides it and also shows a move
        // that would be hidden.
        if (index == current_move_index) {
            colour = highlight_colour;
            width = 3;
            drawn = true;
        }
        const double x = move.x.value_or(0.0);
        const double y = move.y.value_or(0.0);
        if (drawn) {
            const auto [x1, y1] = _transform(prev_x, prev_y);
            const auto [x2, y2] = _transform(x, y);
            // Coordinates beyond the double range (a 400-digit X word) cannot be drawn.
            if (finite(x1) && finite(y1) && finite(x2) && finite(y2)) {
                tk::Args words{"create", "line", x1, y1, x2, y2, "-fill", colour, "-width", width};
                if (dashed) {
                    words.emplace_back("-dash");
                    words.push_back(tk::Value::list({4, 4}));
                }
                words.emplace_back("-tags");
                words.emplace_back("move");
                call(words);
            }
        }
        // Updated for hidden moves too; otherwise the next drawn segment would start at the wrong
        // point. The index likewise counts hidden moves, to match current_move_index.
        prev_x = x;
        prev_y = y;
        ++index;
    }
}

void NCViewerCanvas::highlight_move(std::int64_t index) {
    current_move_index = index;
    redraw();
}

void NCViewerCanvas::_on_resize(tk::Event&) {
    // A successful fit replaces any zoom or pan made by hand.
    _fit_to_view();
    redraw();
}

void NCViewerCanvas::_on_mousewheel(tk::Event& event) {
    const double factor = event.delta > 0 ? 1.1 : 0.9;
    const double mx = event.x;
    const double my = event.y;
    // The work point under the pointer is taken with the old scale, then the offsets are solved so
    // that it stays there. With scale 2, offset_x 40 and the pointer at 100, wx is 30; zooming to
    // 2.2 gives offset_x 100 - 66 = 34, and 30 * 2.2 + 34 is 100 again.
    const auto [wx, wy] = _inverse_transform(mx, my);
    scale *= factor;
    offset_x = mx - wx * scale;
    offset_y = my + wy * scale;
    redraw();
}

void NCViewerCanvas::_on_click(tk::Event& event) {
    _last_x = event.x;
    _last_y = event.y;
}

void NCViewerCanvas::_on_drag(tk::Event& event) {
    // The offsets are in screen pixels, so pointer movement is added unscaled and with the same
    // sign on both axes.
    offset_x += event.x - _last_x;
    offset_y += event.y - _last_y;
    // Moving the reference point makes the next event add just its own distance instead of the
    // whole drag again.
    _last_x = event.x;
    _last_y = event.y;
    redraw();
}

void NCViewerCanvas::_on_pan_start(tk::Event& event) { _on_click(event); }

void NCViewerCanvas::_on_pan(tk::Event& event) { _on_drag(event); }

}  // namespace ormavex
