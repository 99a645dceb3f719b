/*
 * Holds the preview's geometry and colours without touching Tk. Bounds taken from the moves drive
 * the 2-D or 3-D choice, the fit and the projection; `picture` then sends grid, axes and moves
 * through `_project_point` into a flat list of items in canvas pixels. The pointer methods change
 * only scale, offsets, rotation and drag state, so their effect shows once the caller asks for a
 * new picture. Screen offsets refer to the centre of the bounds, not to the model's zero point,
 * and the projection and its inverse both depend on that.
 */
#include "viewer/advanced_viewer_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "utils/number_text.h"

namespace ormavex::advanced_viewer {

// These texts serve both as selector labels and as keys: `view_mode_from_text` compares against
// them exactly, so changing one here changes both sides together.
const char* view_mode_value(ViewMode mode) {
    switch (mode) {
        case ViewMode::XY_TOP: return "XY (顶视)";
        case ViewMode::XZ_FRONT: return "XZ (前视)";
        case ViewMode::YZ_SIDE: return "YZ (侧视)";
        case ViewMode::ISO_3D: return "3D (等轴测)";
    }
    return "XY (顶视)";
}

ViewMode view_mode_from_text(const std::string& text) {
    for (ViewMode mode : ALL_VIEW_MODES) {
        if (text == view_mode_value(mode)) return mode;
    }
    // An unknown text falls back to the top view instead of failing.
    return ViewMode::XY_TOP;
}

namespace {

// One colour channel in 0..1 as two hex digits, truncated toward zero; a
// negative channel (only from a hue outside 0..1) keeps its sign as "-5".
std::string channel_hex(double channel) {
    // Truncation, not rounding: 0.9 * 255 = 229.5 becomes 229, written as "e5".
    const long value = static_cast<long>(channel * 255.0);
    char buf[32];
    if (value < 0) {
        std::snprintf(buf, sizeof buf, "-%02lx", -value);
    } else {
        std::snprintf(buf, sizeof buf, "%02lx", value);
    }
    return buf;
}

// Splits the hue circle into six sectors and blends within one by the fraction f. For hue 0.5, s
// 0.7 and v 0.9, h6 is 3 and f is 0, so red is p = 0.27 while green and blue are 0.9, which gives
// "#44e5e5".
std::string hsv_color(double hue, double s, double v) {
    double r = v, g = v, b = v;
    if (s != 0.0) {
        // A hue that is no number has no sector; it is read as 0.
        const double h6 = std::isfinite(hue) ? hue * 6.0 : 0.0;
        const double sector = std::trunc(h6);
        const double f = h6 - sector;
        const double p = v * (1.0 - s);
        const double q = v * (1.0 - s * f);
        const double w = v * (1.0 - s * (1.0 - f));
        // The sector is folded into 0 to 5, so a hue of 1.0, which lands in sector 6, gives the
        // same colour as a hue of 0.
        switch (static_cast<int>(floor_mod(sector, 6.0))) {
            case 0: r = v; g = w; b = p; break;
            case 1: r = q; g = v; b = p; break;
            case 2: r = p; g = v; b = w; break;
            case 3: r = p; g = q; b = v; break;
            case 4: r = w; g = p; b = v; break;
            default: r = v; g = p; b = q; break;
        }
    }
    return "#" + channel_hex(r) + channel_hex(g) + channel_hex(b);
}

constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;

}  // namespace

// The hue stays fixed while depth moves the other two parts: from z_min to z_max the saturation
// falls from 0.9 to 0.6 and the brightness rises from 0.6 to 1.0. For z = 5 between 0 and 10, t is
// 0.5 and they are 0.75 and 0.8.
std::string z_to_color(double z, double z_min, double z_max, double hue) {
    // A single depth has no range to divide by, so it gets one fixed middle shade.
    if (z_max == z_min) return hsv_color(hue, 0.7, 0.9);
    double t = (z - z_min) / (z_max - z_min);
    // Upper limit first, then lower: a quotient that is no number ends at 1.
    t = (t < 1.0) ? t : 1.0;
    t = (t > 0.0) ? t : 0.0;
    return hsv_color(hue, 0.9 - 0.3 * t, 0.6 + 0.4 * t);
}

std::optional<Bounds> calculate_bounds(const std::vector<GCodeMove>& moves) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    // Starting from opposite infinities lets the first finite value set both ends. Since
    // non-finite coordinates are skipped, a lower end still at infinity marks an axis that had no
    // value.
    double lo[3] = {INF, INF, INF};
    double hi[3] = {-INF, -INF, -INF};
    for (const GCodeMove& move : moves) {
        const std::optional<double>* coords[3] = {&move.x, &move.y, &move.z};
        for (int axis = 0; axis < 3; ++axis) {
            const std::optional<double>& c = *coords[axis];
            if (!c || !std::isfinite(*c)) continue;
            lo[axis] = std::min(lo[axis], *c);
            hi[axis] = std::max(hi[axis], *c);
        }
    }
    // X decides whether there are bounds at all. Y or Z without a finite value collapses to the
    // range 0 to 0 instead.
    if (lo[0] == INF) return std::nullopt;
    for (int axis = 1; axis < 3; ++axis) {
        if (lo[axis] == INF) lo[axis] = hi[axis] = 0.0;
    }
    return Bounds{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
}

// Both limits are strict. With an XY range of 100, a Z range of 5 is still flat and 6 is 3-D; with
// an XY range of 4, a Z range of 0.5 passes the relative test but not the absolute one.
bool detect_3d(const Bounds& b) {
    const double z_range = b.maxz - b.minz;
    const double xy_range = std::max(b.maxx - b.minx, b.maxy - b.miny);
    return z_range > 0.05 * xy_range && z_range > 0.5;
}

// Doubles or halves from 10 until neighbouring lines are 20 to 100 pixels apart. Scale 1 gives
// spacing 20, or 20 pixels; scale 50 goes through 5 and 2.5 to 1.25, or 62.5 pixels. The loops
// cannot work against each other, since doubling a distance below 20 pixels stays below 40.
std::optional<double> grid_spacing(double scale) {
    // Written as a negated comparison so that a scale that is no number is rejected too.
    if (!(scale > 0.0) || !std::isfinite(scale)) return std::nullopt;
    double spacing = 10.0;
    // A scale so small that the spacing overflows before reaching 20 pixels has no grid.
    while (spacing * scale < 20.0 && std::isfinite(spacing)) spacing *= 2.0;
    while (spacing * scale > 100.0 && std::isfinite(spacing)) spacing /= 2.0;
    if (!(spacing > 0.0) || !std::isfinite(spacing)) return std::nullopt;
    return spacing;
}

// A higher speed means a shorter wait: 1 gives 104 ms and 100 gives 5 ms, which is also the floor
// for larger values.
int playback_delay_ms(int speed) {
    // In long: a speed set from outside the scale may be any integer.
    const long delay = std::max(5L, 105L - static_cast<long>(speed));
    return static_cast<int>(std::min(delay, static_cast<long>(std::numeric_limits<int>::max())));
}

void PreviewView::_calculate_bounds() {
    // With an empty list, or one without a finite X, the previous bounds stay in force.
    if (moves->empty()) return;
    if (std::optional<Bounds> b = calculate_bounds(*moves)) bounds = *b;
}

// Reads the current bounds, so it has to follow `_calculate_bounds`. It also overwrites a view
// mode the user had chosen.
void PreviewView::_auto_detect_3d() {
    is_3d_detected = detect_3d(bounds);
    view_mode = is_3d_detected ? ViewMode::ISO_3D : ViewMode::XY_TOP;
}

void PreviewView::fit(int canvas_width, int canvas_height) {
    // A size of zero is replaced by a nominal 400 x 300.
    const double width = canvas_width == 0 ? 400.0 : canvas_width;
    const double height = canvas_height == 0 ? 300.0 : canvas_height;
    const Bounds& b = bounds;
    double data_w = 0.0, data_h = 0.0;
    switch (view_mode) {
        case ViewMode::XY_TOP: data_w = b.maxx - b.minx; data_h = b.maxy - b.miny; break;
        case ViewMode::XZ_FRONT: data_w = b.maxx - b.minx; data_h = b.maxz - b.minz; break;
        case ViewMode::YZ_SIDE: data_w = b.maxy - b.miny; data_h = b.maxz - b.minz; break;
        case ViewMode::ISO_3D:
            // Seen at an angle, a flat rectangle is at most 1.414 times as wide as its longer
            // side, so the factor 1.5 leaves room for it at each rotation about Z. The scale
            // therefore need not change while the user rotates.
            data_w = 1.5 * std::max(b.maxx - b.minx, b.maxy - b.miny);
            data_h = data_w;
            break;
    }
    // A program without extent along a screen axis, such as a single straight cut, would otherwise
    // divide by zero.
    if (data_w == 0.0) data_w = 1.0;
    if (data_h == 0.0) data_h = 1.0;
    // The smaller ratio keeps the proportions and fits both directions, with 50 pixels free on
    // each side. A 500 x 400 canvas and data of 100 x 50 give min(4, 6) = 4.
    scale = std::min((width - 100.0) / data_w, (height - 100.0) / data_h);
    // A canvas of 100 pixels or less (one not laid out yet reports 1 x 1) leaves
    // no room for the margin: fit it without one, so the scale stays positive.
    if (!(scale > 0.0)) scale = std::min(width / data_w, height / data_h);
    // The offsets are the screen position of the centre of the bounds, so this centres the
    // drawing.
    offset_x = width / 2.0;
    offset_y = height / 2.0;
}

// Measures from the centre of the bounds, picks or rotates the axes, then scales. In the top view
// with centre (50, 25), scale 4 and offsets (250, 200), the point (100, 50) lands at (450, 100).
// The vertical part is subtracted because canvas y grows downward.
std::pair<double, double> PreviewView::_project_point(double x, double y, double z) const {
    const double cx = (bounds.minx + bounds.maxx) / 2.0;
    const double cy = (bounds.miny + bounds.maxy) / 2.0;
    const double cz = (bounds.minz + bounds.maxz) / 2.0;
    const double px = x - cx, py = y - cy, pz = z - cz;
    double h = 0.0, v = 0.0;
    switch (view_mode) {
        case ViewMode::XY_TOP: h = px; v = py; break;
        case ViewMode::XZ_FRONT: h = px; v = pz; break;
        case ViewMode::YZ_SIDE: h = py; v = pz; break;
        case ViewMode::ISO_3D: {
            // Turns about Z first, then tilts about X and drops the depth. At rot_x = 0 the
            // vertical is pure Z, as in a front view; at 90 it is the rotated Y, as seen from
            // above.
            const double rad_z = rot_z * DEG_TO_RAD;
            const double rad_x = rot_x * DEG_TO_RAD;
            const double rx = px * std::cos(rad_z) - py * std::sin(rad_z);
            const double ry = px * std::sin(rad_z) + py * std::cos(rad_z);
            h = rx;
            v = ry * std::sin(rad_x) + pz * std::cos(rad_x);
            break;
        }
    }
    return {offset_x + scale * h, offset_y - scale * v};
}

PreviewView::ModelPoint PreviewView::_inverse_project(double sx, double sy) const {
    const double cx = (bounds.minx + bounds.maxx) / 2.0;
    const double cy = (bounds.miny + bounds.maxy) / 2.0;
    const double cz = (bounds.minz + bounds.maxz) / 2.0;
    // Undoes the offset and scale of `_project_point`, so the scale must not be zero. In the top
    // view example there, (450, 100) gives h = 50 and v = 25, and adding the centre returns (100,
    // 50). The flat views report 0 for the axis they cannot show.
    const double h = (sx - offset_x) / scale;
    const double v = -(sy - offset_y) / scale;
    switch (view_mode) {
        case ViewMode::XZ_FRONT: return {h + cx, 0.0, v + cz};
        case ViewMode::YZ_SIDE: return {0.0, h + cy, v + cz};
        case ViewMode::XY_TOP:
        case ViewMode::ISO_3D: break;
    }
    return {h + cx, v + cy, 0.0};
}

// The order puts the grid at the back and the moves on top, because the canvas creates the items
// in list order.
std::vector<CanvasItem> PreviewView::picture(int canvas_width, int canvas_height) const {
    std::vector<CanvasItem> items;
    if (show_grid) _draw_grid(items, canvas_width, canvas_height);
    if (show_axes) _draw_axes(items);
    _draw_moves(items);
    return items;
}

namespace {

// Candidate offsets (first + k) * spacing, first = floor(lo / spacing), while the
// offset is at most hi + spacing; `keep` gets the screen positions that land on
// the canvas (0 to extent). The screen position is affine in k, so only the
// candidates near the canvas are tried: a deep zoom makes millions of
// candidates of which a handful are visible.
template <typename ScreenPos, typename Keep>
void grid_candidates(double lo, double hi, double spacing, double extent, ScreenPos screen_pos, Keep keep) {
    // For lo = -50, hi = 50 and spacing 20, first is -3 and count is 8. The walk runs from offset
    // -60 to 60, as the next one, 80, exceeds hi + spacing = 70.
    const double first = std::floor(lo / spacing);
    // One more than the quotient allows; the exact test below ends the walk.
    const double count = std::floor((hi + spacing) / spacing - first) + 2.0;
    if (!std::isfinite(first) || !std::isfinite(count) || count <= 0.0) return;
    auto at = [&](double k) { return screen_pos((first + k) * spacing); };
    // The index whose line lies nearest the screen position `target`, refined
    // from steps measured ever closer to it (a step measured far off the canvas
    // carries the rounding of large coordinates).
    auto index_near = [&](double target) {
        double k = 0.0;
        for (int round = 0; round < 4; ++round) {
            const double s = at(k);
            const double step = at(k + 1.0) - s;
            // A zero step means the view hides this axis, and a non-finite one cannot be divided
            // by; the index found so far is kept.
            if (step == 0.0 || !std::isfinite(step) || !std::isfinite(s)) break;
            k = std::round(k + (target - s) / step);
            k = std::max(-1.0, std::min(count, k));
        }
        return k;
    };
    const double k0 = index_near(0.0), k1 = index_near(extent);
    // Screen y falls as model y grows, so k0 may be the larger index; taking min and max handles
    // both directions. The extra indices at each end absorb rounding and are filtered by the
    // canvas test below.
    double k_begin = std::max(0.0, std::min(k0, k1) - 2.0);
    double k_end = std::min(count, std::max(k0, k1) + 3.0);
    // Lines that crowd onto one screen position (a view that hides the axis)
    // are all drawn alike; bound how many.
    constexpr double MAX_LINES = 100000.0;
    // When neighbouring candidates share one position, the nearest-index search says nothing
    // useful, so the walk starts again from the first candidate.
    if (at(1.0) == at(0.0)) k_begin = 0.0, k_end = std::min(count, MAX_LINES);
    k_end = std::min(k_end, k_begin + MAX_LINES);
    for (double k = k_begin; k < k_end; k += 1.0) {
        const double offset = (first + k) * spacing;
        if (offset > hi + spacing) break;
        const double s = screen_pos(offset);
        if (s >= 0.0 && s <= extent) keep(s);
    }
}

}  // namespace

void PreviewView::_draw_grid(std::vector<CanvasItem>& items, int canvas_width, int canvas_height) const {
    const std::optional<double> spacing = grid_spacing(scale);
    if (!spacing) return;
    const double width = canvas_width, height = canvas_height;
    const double cx = (bounds.minx + bounds.maxx) / 2.0;
    const double cy = (bounds.miny + bounds.maxy) / 2.0;
    auto line = [&](double x1, double y1, double x2, double y2) {
        CanvasItem item;
        item.x1 = x1; item.y1 = y1; item.x2 = x2; item.y2 = y2;
        item.fill = COLORS.grid_major;
        item.tag = "grid";
        items.push_back(std::move(item));
    };
    // The candidates are offsets from the centre of the bounds, and cx is added back because
    // `_project_point` subtracts it. Only the horizontal result is used, and each line spans the
    // full canvas height; the second call does the same for Y with the vertical result.
    grid_candidates(
        bounds.minx - cx, bounds.maxx - cx, *spacing, width,
        [&](double x) { return _project_point(cx + x, cy, 0.0).first; },
        [&](double sx) { line(sx, 0.0, sx, height); });
    grid_candidates(
        bounds.miny - cy, bounds.maxy - cy, *spacing, height,
        [&](double y) { return _project_point(cx, cy + y, 0.0).second; },
        [&](double sy) { line(0.0, sy, width, sy); });
}

void PreviewView::_draw_axes(std::vector<CanvasItem>& items) const {
    // The axes start at the model's zero point, which can lie far from the centre of the bounds
    // and even off the canvas.
    const auto [ox, oy] = _project_point(0.0, 0.0, 0.0);
    auto arrow = [&](double x, double y, double z, const char* color, const char* letter) {
        const auto [ax, ay] = _project_point(x, y, z);
        CanvasItem shaft;
        shaft.x1 = ox; shaft.y1 = oy; shaft.x2 = ax; shaft.y2 = ay;
        shaft.fill = color;
        shaft.width = 2;
        shaft.arrow_last = true;
        shaft.tag = "axes";
        items.push_back(std::move(shaft));
        CanvasItem label;
        label.kind = CanvasItem::Kind::TEXT;
        label.x1 = ax + 10.0; label.y1 = ay;
        label.fill = color;
        label.text = letter;
        label.tag = "axes";
        items.push_back(std::move(label));
    };
    // The arrows are 20 model units long and so grow with the zoom, whereas the label gap and the
    // dot are set in pixels and keep their size.
    arrow(20.0, 0.0, 0.0, COLORS.origin_x, "X");
    arrow(0.0, 20.0, 0.0, COLORS.origin_y, "Y");
    if (view_mode == ViewMode::ISO_3D) arrow(0.0, 0.0, 20.0, COLORS.origin_z, "Z");
    CanvasItem dot;
    dot.kind = CanvasItem::Kind::OVAL;
    dot.x1 = ox - 4.0; dot.y1 = oy - 4.0; dot.x2 = ox + 4.0; dot.y2 = oy + 4.0;
    dot.fill = "white";
    dot.tag = "axes";
    items.push_back(std::move(dot));
}

void PreviewView::_draw_moves(std::vector<CanvasItem>& items) const {
    const std::vector<GCodeMove>& list = *moves;
    if (list.empty()) return;
    // The first drawn move starts from the model's zero point, as no earlier position is known.
    double prev_x = 0.0, prev_y = 0.0, prev_z = 0.0;
    const double z_min = bounds.minz, z_max = bounds.maxz;
    // The frame limit is clamped to the list, so a limit of 10 left from a longer program draws
    // all of a list of 4.
    const std::size_t max_frame =
        current_frame >= 0 ? std::min(static_cast<std::size_t>(current_frame), list.size()) : list.size();
    // Colouring by depth also needs a detected 3-D path; a flat one gets the plain cut colour even
    // with the option on.
    const bool depth_colors = color_by_z && is_3d_detected;
    for (std::size_t n = 0; n < max_frame; ++n) {
        const GCodeMove& move = list[n];
        // A point that is no finite number cannot be placed: skipped like an absent one.
        if (!move.x || !move.y || !std::isfinite(*move.x) || !std::isfinite(*move.y)) continue;
        const double x = *move.x, y = *move.y;
        // A move without a usable Z stays at the depth of the last move that was taken into
        // account.
        const double z = (move.z && std::isfinite(*move.z)) ? *move.z : prev_z;
        CanvasItem item;
        if (move.move_type == MoveType::RAPID) {
            if (!show_rapid) {
                // A hidden rapid still advances the position. Otherwise the next cut would be
                // drawn from where the rapid began instead of where it ended.
                prev_x = x; prev_y = y; prev_z = z;
                continue;
            }
            item.fill = COLORS.rapid;
            item.width = 1;
            item.dashed = true;
        } else {
            // The whole segment takes the colour of its end depth; there is no gradient along a
            // plunge.
            item.fill = depth_colors ? z_to_color(z, z_min, z_max) : PLAIN_CUT_COLOR;
            item.width = 2;
        }
        const auto [x1, y1] = _project_point(prev_x, prev_y, prev_z);
        const auto [x2, y2] = _project_point(x, y, z);
        item.x1 = x1; item.y1 = y1; item.x2 = x2; item.y2 = y2;
        item.tag = "move";
        items.push_back(std::move(item));
        prev_x = x; prev_y = y; prev_z = z;
    }
}

void PreviewView::press_left(const PointerEvent& event) {
    _last_x = event.x;
    _last_y = event.y;
    _dragging = false;
}

void PreviewView::drag_left(const PointerEvent& event) {
    const double dx = event.x - _last_x;
    const double dy = event.y - _last_y;
    if (view_mode == ViewMode::ISO_3D) {
        // Half a degree per pixel: a drag of 40 pixels to the right adds 20 degrees to rot_z. The
        // tilt is held between -90 and 90 so the model cannot turn over, while rot_z may grow
        // freely because sine and cosine repeat.
        rot_z += dx * 0.5;
        rot_x += dy * 0.5;
        rot_x = std::max(-90.0, std::min(90.0, rot_x));
    } else {
        offset_x += dx;
        offset_y += dy;
    }
    // Moving the reference point after each event makes the next difference cover only the new
    // movement; measuring from the press would add the earlier distance again.
    _last_x = event.x;
    _last_y = event.y;
    _dragging = true;
}

void PreviewView::release_left() { _dragging = false; }

// Uses the same stored position as the left button, so a press of either button restarts the
// measurement for both.
void PreviewView::press_right(const PointerEvent& event) {
    _last_x = event.x;
    _last_y = event.y;
}

// Pans in each view mode, including 3-D, where the left button rotates instead.
void PreviewView::drag_right(const PointerEvent& event) {
    offset_x += event.x - _last_x;
    offset_y += event.y - _last_y;
    _last_x = event.x;
    _last_y = event.y;
}

// Scales about the pointer, so the model point beneath it stays put. With offset_x 200 and the
// pointer at 300, zooming in by 1.1 moves the offset to 300 - 110 = 190, and the point once 100
// pixels away is now 110 away, again at 300. A step in and a step out multiply to 0.99, so they do
// not quite cancel.
void PreviewView::wheel(const PointerEvent& event) {
    const double factor = event.delta > 0 ? 1.1 : 0.9;
    const double px = event.x - offset_x;
    const double py = event.y - offset_y;
    scale *= factor;
    offset_x = event.x - px * factor;
    offset_y = event.y - py * factor;
}

}  // namespace ormavex::advanced_viewer
