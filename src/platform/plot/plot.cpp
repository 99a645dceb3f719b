/*
 * Builds figures from a grid of axes and renders them through cairo into PNG bytes held in memory.
 * The setters of Axes and Figure store what is to be drawn; drawing starts in render_png(), which
 * makes the surface, wraps its context in a Painter that turns points into pixels, and asks
 * layout_boxes() where each axes goes. Then draw_axes() fills each box, the figure's own title and
 * legend are added, and the picture is cropped if asked and encoded. Layout and drawing take their
 * ticks from axis_ticks() and their legend sizes from legend_size(), so the room reserved follows
 * the same rules as the drawing. The cairo context is shared state: fonts, colours and paths left
 * by one step stay until the next replaces them.
 */
#include "platform/plot/plot.h"

#include <algorithm>
#include <cairo.h>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "platform/text_file.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {
namespace plot {
namespace {

constexpr const char* FONT_FAMILY = "DejaVu Sans";
// Decorations, in points.
constexpr double TICK_LENGTH = 3.5;
// Gap between the end of a tick and its label. measure_decor() reserves TICK_LENGTH + TICK_PAD and
// draw_axes() moves the labels out by the same sum, so the two uses must change together.
constexpr double TICK_PAD = 3.5;
constexpr double TICK_FONT = 10.0;
constexpr double SPINE_WIDTH = 0.8;
constexpr double GRID_WIDTH = 0.8;
constexpr double TITLE_PAD = 6.0;
// Used by the tight layout alone: the gap at the outer edge of the layout rectangle and between
// neighbouring cells.
constexpr double LAYOUT_PAD = 1.08 * 10.0;
const Color GRID_COLOR{0xb0 / 255.0, 0xb0 / 255.0, 0xb0 / 255.0, 1.0};
const Color LEGEND_EDGE{0.8, 0.8, 0.8, 1.0};
constexpr double LEGEND_ALPHA = 0.8;
// Space around the content of a cropped picture, inches.
constexpr double CROP_PAD_INCHES = 0.1;

// Value of one hex digit in either case, or -1 for any other character. parse_color() relies on
// the -1 to reject a malformed colour.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII text.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One deleter with two overloads, so that contexts and surfaces can both be held by unique_ptr and
// are released on every path out, exceptions included.
struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using ContextPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

void set_source(cairo_t* cr, const Color& c, std::optional<double> alpha = std::nullopt) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha ? *alpha * c.a : c.a);
}

/// A rectangle in pixels, y down.
struct Box {
    // The top left corner, since y grows downwards.
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};

/// Measured extent of one line of text, pixels.
struct TextSize {
    // The advance of the text, not the width of its ink. Ascent and descent come from the font and
    // not from the letters, so all lines in one font and size have the same height and sit on
    // matching baselines.
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    double x_bearing = 0.0;
    double height() const { return ascent + descent; }
};

}  // namespace

namespace detail {

/// Draws in one cairo context at a resolution given as pixels per point.
class Painter {
public:
    // The context is borrowed: the caller keeps it alive as long as the painter. The scale is dpi
    // / 72, as a point is 1/72 inch; at 144 dpi one point is 2 pixels.
    Painter(cairo_t* cr, double px_per_pt) : cr_(cr), pt_(px_per_pt) {}

    double pt(double points) const { return points * pt_; }
    cairo_t* cr() const { return cr_; }

    // Selects the font in the context itself, so the choice outlasts the call although the method
    // is const. measure() goes through here too and therefore changes the current font.
    void font(double size_pt, bool bold = false, bool italic = false) const {
        cairo_select_font_face(cr_, FONT_FAMILY, italic ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, pt(size_pt));
    }

    TextSize measure(const std::string& text, double size_pt, bool bold = false, bool italic = false) const {
        font(size_pt, bold, italic);
        cairo_font_extents_t fe;
        cairo_font_extents(cr_, &fe);
        cairo_text_extents_t te;
        cairo_text_extents(cr_, text.c_str(), &te);
        return {te.x_advance, fe.ascent, fe.descent, te.x_bearing};
    }

    /// Draws `text` anchored at (x, y); returns the box the text occupies.
    Box text(const std::string& text, double x, double y, const TextStyle& style) const {
        const TextSize size = measure(text, style.fontsize, style.bold, style.italic);
        double left = x;
        // `x` is the left edge, the middle or the right edge of the text, depending on the
        // alignment. With a width of 40 and x = 100, the text starts at 100, 80 or 60.
        if (style.halign == HAlign::Center) left -= size.width / 2;
        if (style.halign == HAlign::Right) left -= size.width;
        double top = y;
        if (style.valign == VAlign::Bottom) top -= size.height();
        if (style.valign == VAlign::Center) top -= size.height() / 2;
        const Box box{left, top, size.width, size.height()};
        if (style.box) {
            // The padding is a multiple of the font size, so the frame grows with the text: a pad
            // of 0.3 at 10 points is 3 points, or 6 pixels at 144 dpi. It serves as the corner
            // radius as well. The returned box leaves the frame out.
            const double pad = pt(style.box->pad * style.fontsize);
            const Box frame{left - pad, top - pad, size.width + 2 * pad, size.height() + 2 * pad};
            path_box(frame, style.box->rounded ? pad : 0.0);
            const Color face = parse_color(style.box->facecolor);
            const Color edge = parse_color(style.box->edgecolor);
            set_source(cr_, face, style.box->alpha);
            // The path is kept for the stroke below, so the edge follows the filled area exactly.
            cairo_fill_preserve(cr_);
            set_source(cr_, edge, style.box->alpha);
            cairo_set_line_width(cr_, pt(1.0));
            cairo_stroke(cr_);
        }
        font(style.fontsize, style.bold, style.italic);
        set_source(cr_, parse_color(style.color));
        // Cairo places text by its baseline, not by its top, hence the ascent added to `top`.
        cairo_move_to(cr_, left, top + size.ascent);
        cairo_show_text(cr_, text.c_str());
        // Showing text leaves a current point at the end of the text. Dropping it keeps the next
        // path from being joined to it.
        cairo_new_path(cr_);
        return box;
    }

    /// A rectangle path, with rounded corners of radius `r` when r > 0.
    void path_box(const Box& b, double r) const {
        cairo_new_path(cr_);
        if (r <= 0) {
            cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
            return;
        }
        // A radius above half a side would make opposite corners overlap, so a small box ends up
        // with fully round ends instead.
        r = std::min({r, b.w / 2, b.h / 2});
        cairo_new_sub_path(cr_);
        // With y down, angles grow clockwise on the screen. The arcs run from the top right corner
        // round to the top left; cairo joins each to the one before with a straight line, which
        // makes the right, bottom and left sides, and closing the path makes the top.
        cairo_arc(cr_, b.x + b.w - r, b.y + r, r, -M_PI / 2, 0);
        cairo_arc(cr_, b.x + b.w - r, b.y + b.h - r, r, 0, M_PI / 2);
        cairo_arc(cr_, b.x + r, b.y + b.h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr_, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr_);
    }

private:
    cairo_t* cr_;
    double pt_;
};

}  // namespace detail

namespace {

using detail::Painter;

/// Limits widened when they have no width, as a plotting range needs.
std::array<double, 2> nonsingular(double lo, double hi) {
    // Different ends are returned as they are, also when lo > hi, so a reversed axis stays
    // reversed. Equal ends would make the mapping to pixels divide by zero: 10 and 10 become 9.5
    // and 10.5, while 0 needs a fixed width because a share of it is still 0.
    if (lo != hi) return {lo, hi};
    if (lo == 0.0) return {-0.05, 0.05};
    return {lo - 0.05 * std::fabs(lo), hi + 0.05 * std::fabs(hi)};
}

// The smallest round step (1, 2, 2.5, 5 or 10 times a power of ten) that cuts the range into at
// most `max_intervals` parts. For 0 to 10 with 4 intervals, raw is 2.5 and mag is 1, so the step
// is 2.5; with 3 intervals raw is 3.33 and the step is 5. An empty or non-finite range gives 0,
// which nice_ticks() takes as "no ticks".
double tick_step(double lo, double hi, int max_intervals) {
    const double span = std::fabs(hi - lo);
    if (!(span > 0) || !std::isfinite(span)) return 0.0;
    const double raw = span / std::max(1, max_intervals);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        // The small tolerance lets a step that equals the raw one up to rounding be taken, instead
        // of jumping to the next larger one.
        if (m * mag >= raw * (1 - 1e-9)) return m * mag;
    }
    return 10 * mag;
}

// How many intervals fit on an axis when each needs `spacing_pt`: 144 points at 30 each give 4. At
// least one is kept on a tiny axis, and more than 9 would crowd a long one.
int intervals_for(double length_pt, double spacing_pt) {
    return std::clamp(static_cast<int>(std::floor(length_pt / spacing_pt)), 1, 9);
}

/// Legend geometry for a given font size.
struct LegendMetrics {
    // All lengths are in pixels and derive from `fs`, which must stay the first member: members
    // are initialised in the order of their declaration, and the others are computed from it.
    double fs, handle_w, handle_h, text_pad, row_gap, col_gap, border;
    explicit LegendMetrics(const Painter& p, double fontsize)
        : fs(p.pt(fontsize)),
          handle_w(2.0 * fs),
          handle_h(0.7 * fs),
          text_pad(0.8 * fs),
          row_gap(0.5 * fs),
          col_gap(2.0 * fs),
          border(0.4 * fs) {}
};

/// Size of a legend box, pixels.
std::array<double, 2> legend_size(const Painter& p, const Legend& legend) {
    const LegendMetrics m(p, legend.fontsize);
    const int n = static_cast<int>(legend.entries.size());
    // More columns than entries are cut down to the number of entries, and an empty legend still
    // counts as one column, so the division below never has a zero divisor.
    const int cols = std::max(1, std::min(legend.columns, std::max(n, 1)));
    const int rows = (n + cols - 1) / cols;
    double width = 0.0;
    double row_h = m.handle_h;
    for (int c = 0; c < cols; ++c) {
        double label_w = 0.0;
        for (int r = 0; r < rows; ++r) {
            // Entries fill a column from top to bottom before the next begins. Five entries in two
            // columns make three rows: 0, 1, 2 and then 3, 4. draw_legend() uses the same order,
            // and the widths measured here fit only if it does.
            const int i = c * rows + r;
            if (i >= n) break;
            const TextSize t = p.measure(legend.entries[i].label, legend.fontsize);
            label_w = std::max(label_w, t.width);
            row_h = std::max(row_h, t.height());
        }
        width += m.handle_w + m.text_pad + label_w + (c > 0 ? m.col_gap : 0.0);
    }
    const double height = rows * row_h + std::max(0, rows - 1) * m.row_gap;
    return {width + 2 * m.border, height + 2 * m.border};
}

/// Draws a legend whose box has its top left corner at (x, y).
void draw_legend(const Painter& p, const Legend& legend, double x, double y) {
    cairo_t* cr = p.cr();
    const LegendMetrics m(p, legend.fontsize);
    const auto [w, h] = legend_size(p, legend);
    p.path_box({x, y, w, h}, m.border);
    set_source(cr, parse_color("white"), LEGEND_ALPHA);
    cairo_fill_preserve(cr);
    set_source(cr, LEGEND_EDGE, LEGEND_ALPHA);
    cairo_set_line_width(cr, p.pt(1.0));
    cairo_stroke(cr);

    const int n = static_cast<int>(legend.entries.size());
    const int cols = std::max(1, std::min(legend.columns, std::max(n, 1)));
    const int rows = (n + cols - 1) / cols;
    double row_h = m.handle_h;
    // All rows share the height of the tallest label or handle, as in legend_size(); a different
    // height here would push the last rows out of the box.
    for (const auto& e : legend.entries) row_h = std::max(row_h, p.measure(e.label, legend.fontsize).height());
    double cx = x + m.border;
    for (int c = 0; c < cols; ++c) {
        double label_w = 0.0;
        for (int r = 0; r < rows; ++r) {
            const int i = c * rows + r;
            if (i >= n) break;
            const Swatch& s = legend.entries[i];
            label_w = std::max(label_w, p.measure(s.label, legend.fontsize).width);
            const double ry = y + m.border + r * (row_h + m.row_gap);
            // The swatch is shorter than the row when the text is taller, so it is centred on the
            // same line as the label.
            const double hy = ry + (row_h - m.handle_h) / 2;
            cairo_new_path(cr);
            cairo_rectangle(cr, cx, hy, m.handle_w, m.handle_h);
            set_source(cr, parse_color(s.facecolor), s.alpha);
            cairo_fill_preserve(cr);
            set_source(cr, parse_color(s.edgecolor), s.alpha);
            cairo_set_line_width(cr, p.pt(1.0));
            cairo_stroke(cr);
            TextStyle style;
            style.fontsize = legend.fontsize;
            style.valign = VAlign::Center;
            p.text(s.label, cx + m.handle_w + m.text_pad, ry + row_h / 2, style);
        }
        // The next column starts after the widest label of this one, so labels of uneven length
        // still leave the columns aligned.
        cx += m.handle_w + m.text_pad + label_w + m.col_gap;
    }
}

/// Everything measured for one axes before it is placed.
struct AxesDecor {
    double left = 0.0;    // tick labels and ticks left of the box
    double bottom = 0.0;  // tick labels and ticks under the box
    double top = 0.0;     // title above the box
    double right = 0.0;   // overhang of the last x tick label
};

// Tick positions with the step between them. The step is kept because tick_label() takes the
// number of decimals from it, which gives all labels of an axis the same precision.
struct AxisTicks {
    std::vector<double> values;
    double step = 0.0;
};

// The step and the values come from the same number of intervals; computed apart, the labels could
// be rounded more coarsely than the ticks are spaced.
AxisTicks axis_ticks(double lo, double hi, double length_pt, double spacing_pt) {
    AxisTicks t;
    const int intervals = intervals_for(length_pt, spacing_pt);
    t.step = tick_step(lo, hi, intervals);
    t.values = nice_ticks(lo, hi, intervals);
    return t;
}

// Measures the room an axes needs around a box of the given size. The size matters because it
// decides how many ticks there are and so how wide their labels get. The spacing of three font
// sizes across and two down has to match the one in draw_axes().
AxesDecor measure_decor(const Painter& p, const Axes& ax, double box_w_px, double box_h_px) {
    AxesDecor d;
    const auto lim = ax.limits();
    const AxisTicks xt = axis_ticks(lim[0], lim[1], box_w_px / p.pt(1.0), TICK_FONT * 3);
    const AxisTicks yt = axis_ticks(lim[2], lim[3], box_h_px / p.pt(1.0), TICK_FONT * 2);
    double y_label_w = 0.0;
    for (double v : yt.values) y_label_w = std::max(y_label_w, p.measure(tick_label(v, yt.step), TICK_FONT).width);
    double x_label_w = 0.0;
    for (double v : xt.values) x_label_w = std::max(x_label_w, p.measure(tick_label(v, xt.step), TICK_FONT).width);
    // Any text would do here, since the height comes from the font and not from the letters.
    const double label_h = p.measure("0", TICK_FONT).height();
    d.left = y_label_w + p.pt(TICK_LENGTH + TICK_PAD);
    d.bottom = label_h + p.pt(TICK_LENGTH + TICK_PAD);
    // The x labels are centred on their ticks, so one at the right end of the axis sticks out by
    // half its width.
    d.right = x_label_w / 2;
    if (!ax.title().empty()) d.top = p.measure(ax.title(), ax.title_size(), ax.title_bold()).height() + p.pt(TITLE_PAD);
    return d;
}

/// Places a box of data aspect `ratio` (height / width) centred inside `cell`.
Box fit_aspect(const Box& cell, double ratio) {
    // A ratio of zero, infinity or NaN, as degenerate limits can give, leaves the cell unchanged
    // instead of producing an empty or endless box.
    if (!(ratio > 0) || !std::isfinite(ratio)) return cell;
    Box b = cell;
    // The cell is too tall for the ratio, so it keeps its width: a 200 by 200 cell with ratio 0.5
    // gives a height of 100, moved down by 50. In the other case the height is kept and the width
    // shrinks.
    if (cell.h / cell.w > ratio) {
        b.h = cell.w * ratio;
        b.y = cell.y + (cell.h - b.h) / 2;
    } else {
        b.w = cell.h / ratio;
        b.x = cell.x + (cell.w - b.w) / 2;
    }
    return b;
}

// Draws one patch through the mapping `to_px`, filling first so that the edge lies on top. A
// compound patch follows its path codes and may have several rings; a simple one is a single ring
// that is closed here, so its first vertex need not be repeated.
void draw_shape(cairo_t* cr, const Patch& s, const std::function<void(double, double, double&, double&)>& to_px,
                double px_per_pt) {
    cairo_new_path(cr);
    double px = 0.0;
    double py = 0.0;
    if (s.compound) {
        for (std::size_t i = 0; i < s.xs.size() && i < s.codes.size(); ++i) {
            switch (s.codes[i]) {
                case PathCode::MoveTo:
                    to_px(s.xs[i], s.ys[i], px, py);
                    cairo_move_to(cr, px, py);
                    break;
                case PathCode::LineTo:
                    to_px(s.xs[i], s.ys[i], px, py);
                    cairo_line_to(cr, px, py);
                    break;
                case PathCode::ClosePoly:
                    // Closes the ring begun by the last MoveTo. The vertex stored beside this code
                    // is not read, but it has to be there to keep the arrays in step.
                    cairo_close_path(cr);
                    break;
            }
        }
        // With the even-odd rule a ring inside another is left unfilled, whichever way it runs, so
        // holes need no particular orientation.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
        for (std::size_t i = 0; i < s.xs.size(); ++i) {
            to_px(s.xs[i], s.ys[i], px, py);
            if (i == 0) cairo_move_to(cr, px, py);
            else cairo_line_to(cr, px, py);
        }
        cairo_close_path(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
    const Color face = parse_color(s.facecolor);
    const Color edge = parse_color(s.edgecolor);
    set_source(cr, face, s.alpha);
    cairo_fill_preserve(cr);
    if (s.linewidth > 0) {
        set_source(cr, edge, s.alpha);
        cairo_set_line_width(cr, s.linewidth * px_per_pt);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
    }
    // Without an edge nothing has used up the path kept by the fill, and it would become part of
    // the next thing drawn. The fill rule is reset as well, because it stays in the context.
    cairo_new_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void draw_axes(const Painter& p, const Axes& ax, const Box& box) {
    cairo_t* cr = p.cr();
    const auto lim = ax.limits();
    const double x0 = lim[0], x1 = lim[1], y0 = lim[2], y1 = lim[3];
    // Maps data to pixels and turns y upside down: in a box with top 10 and height 100, y = 2.5 on
    // an axis from 0 to 10 lands at 85. limits() passes its ranges through nonsingular() so that
    // the divisors are not zero, and reversed limits simply mirror the axis.
    auto to_px = [&](double x, double y, double& px, double& py) {
        px = box.x + (x - x0) / (x1 - x0) * box.w;
        py = box.y + box.h - (y - y0) / (y1 - y0) * box.h;
    };

    // Background.
    cairo_new_path(cr);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    set_source(cr, parse_color(ax.facecolor()));
    cairo_fill(cr);

    const AxisTicks xt = axis_ticks(x0, x1, box.w / p.pt(1.0), TICK_FONT * 3);
    const AxisTicks yt = axis_ticks(y0, y1, box.h / p.pt(1.0), TICK_FONT * 2);

    // Shapes, clipped to the box, then the grid over them.
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    // Clipping also clears the path, so the rectangle does not reach the first shape. The save and
    // restore around this part end the clip; the ticks and labels lie outside the box and would
    // otherwise be cut away.
    cairo_clip(cr);
    for (const Patch& s : ax.shapes()) draw_shape(cr, s, to_px, p.pt(1.0));
    if (const auto alpha = ax.grid_alpha()) {
        set_source(cr, GRID_COLOR, *alpha);
        cairo_set_line_width(cr, p.pt(GRID_WIDTH));
        double px = 0.0, py = 0.0;
        for (double v : xt.values) {
            to_px(v, y0, px, py);
            cairo_move_to(cr, px, box.y);
            cairo_line_to(cr, px, box.y + box.h);
        }
        for (double v : yt.values) {
            to_px(x0, v, px, py);
            cairo_move_to(cr, box.x, py);
            cairo_line_to(cr, box.x + box.w, py);
        }
        // All grid lines are stroked as one path. Stroked one by one, translucent lines would be
        // darker where they cross.
        cairo_stroke(cr);
    }
    cairo_restore(cr);

    // Frame and ticks.
    cairo_new_path(cr);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    set_source(cr, parse_color("black"));
    cairo_set_line_width(cr, p.pt(SPINE_WIDTH));
    cairo_stroke(cr);
    TextStyle tick_style;
    tick_style.fontsize = TICK_FONT;
    double px = 0.0, py = 0.0;
    for (double v : xt.values) {
        to_px(v, y0, px, py);
        // Set again for each tick, because drawing the label of the tick before has replaced the
        // colour in the context.
        set_source(cr, parse_color("black"));
        cairo_move_to(cr, px, box.y + box.h);
        cairo_line_to(cr, px, box.y + box.h + p.pt(TICK_LENGTH));
        cairo_stroke(cr);
        tick_style.halign = HAlign::Center;
        tick_style.valign = VAlign::Top;
        p.text(tick_label(v, xt.step), px, box.y + box.h + p.pt(TICK_LENGTH + TICK_PAD), tick_style);
    }
    for (double v : yt.values) {
        to_px(x0, v, px, py);
        set_source(cr, parse_color("black"));
        cairo_move_to(cr, box.x, py);
        cairo_line_to(cr, box.x - p.pt(TICK_LENGTH), py);
        cairo_stroke(cr);
        tick_style.halign = HAlign::Right;
        tick_style.valign = VAlign::Center;
        p.text(tick_label(v, yt.step), box.x - p.pt(TICK_LENGTH + TICK_PAD), py, tick_style);
    }

    // Title, texts and legend.
    if (!ax.title().empty()) {
        TextStyle s;
        s.fontsize = ax.title_size();
        s.bold = ax.title_bold();
        s.halign = HAlign::Center;
        s.valign = VAlign::Bottom;
        p.text(ax.title(), box.x + box.w / 2, box.y - p.pt(TITLE_PAD), s);
    }
    for (const auto& t : ax.placed_texts()) {
        // Positions are fractions of the box counted from its bottom left corner, so fy = 1 is the
        // top edge although pixel y grows downwards.
        p.text(t.text, box.x + t.fx * box.w, box.y + box.h - t.fy * box.h, t.style);
    }
    if (const auto& legend = ax.legend_spec()) {
        const auto [w, h] = legend_size(p, *legend);
        const double gap = p.pt(0.5 * legend->fontsize);
        // Starts from the lower right corner; each case below changes only the coordinate in which
        // it differs. The gap is half the legend's font size.
        double lx = box.x + box.w - gap - w;
        double ly = box.y + box.h - gap - h;
        switch (legend->location) {
            case LegendLocation::LowerLeft: lx = box.x + gap; break;
            case LegendLocation::UpperRight: ly = box.y + gap; break;
            case LegendLocation::UpperLeft:
                lx = box.x + gap;
                ly = box.y + gap;
                break;
            case LegendLocation::LowerCenter: lx = box.x + (box.w - w) / 2; break;
            case LegendLocation::LowerRight: break;
        }
        draw_legend(p, *legend, lx, ly);
    }
}

// Called by cairo with successive pieces of the PNG; `closure` is the string that collects them.
// The data is binary and may contain zero bytes, hence the append with an explicit length.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Reads #rrggbb, #rrggbbaa or one of a few names in any case, and raises ValueError for anything
// else. Without an alpha pair the colour is opaque: "#ff0000" gives (1, 0, 0, 1), and "#ff000080"
// the same red with alpha 128 / 255.
Color parse_color(const std::string& text) {
    if (!text.empty() && text[0] == '#' && (text.size() == 7 || text.size() == 9)) {
        double ch[4] = {0, 0, 0, 1};
        bool ok = true;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            const int hi = hex_digit(text[i + 1]);
            const int lo = hex_digit(text[i + 2]);
            if (hi < 0 || lo < 0) {
                // A bad digit falls through to the names, none of which starts with '#', so it
                // ends in the same error as an unknown name.
                ok = false;
                break;
            }
            ch[i / 2] = (hi * 16 + lo) / 255.0;
        }
        if (ok) return {ch[0], ch[1], ch[2], ch[3]};
    }
    std::string name;
    for (char c : text) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "white") return {1, 1, 1, 1};
    if (name == "black") return {0, 0, 0, 1};
    if (name == "gray" || name == "grey") return {128 / 255.0, 128 / 255.0, 128 / 255.0, 1};
    if (name == "red") return {1, 0, 0, 1};
    if (name == "green") return {0, 128 / 255.0, 0, 1};
    if (name == "blue") return {0, 0, 1, 1};
    if (name == "none") return {0, 0, 0, 0};
    throw ValueError("Invalid colour: '" + text + "'");
}

// Tries what rendering depends on: a surface, a context and a font that gives "0" a width. Cairo
// reports failure through the status of an object rather than a null pointer, so each status is
// asked for.
bool plotting_available() {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    ContextPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    cairo_select_font_face(cr.get(), FONT_FAMILY, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_text_extents_t te;
    cairo_text_extents(cr.get(), "0", &te);
    return cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS && te.x_advance > 0;
}

// The multiples of the step inside the range, ends included: 0 to 10 with 4 intervals gives 0,
// 2.5, 5, 7.5, 10. Reversed limits are swapped, so the ticks always rise. The result is empty when
// the range has no width or is not finite.
std::vector<double> nice_ticks(double lo, double hi, int max_intervals) {
    if (lo > hi) std::swap(lo, hi);
    const double step = tick_step(lo, hi, max_intervals);
    std::vector<double> ticks;
    if (step <= 0) return ticks;
    const double eps = step * 1e-9;
    // Counts in whole steps and multiplies, since adding the step up would gather rounding errors.
    // The tolerance `eps` keeps a tick that falls on an end of the range but misses it by
    // rounding.
    for (double k = std::ceil((lo - eps) / step);; k += 1.0) {
        double v = k * step;
        if (v > hi + eps) break;
        if (v == 0.0) v = 0.0;  // no negative zero
        ticks.push_back(v);
        // Bounds the list, and with it the loop, should k be so large that adding 1 no longer
        // changes it.
        if (ticks.size() > 100) break;
    }
    return ticks;
}

std::string tick_label(double value, double step) {
    int decimals = 0;
    if (step > 0 && std::isfinite(step)) {
        // The tiny addition corrects a logarithm that lands just under a whole number, which would
        // give a step such as 0.001 one decimal too many.
        const int k = static_cast<int>(std::floor(std::log10(step) + 1e-12));
        const double mantissa = step / std::pow(10.0, k);
        // As many decimals as the step needs: 0.5 has k = -1 and takes one, 0.25 has the mantissa
        // 2.5 and takes one more, so two, and 25 takes none.
        decimals = std::max(0, -k + (std::fabs(mantissa - 2.5) < 1e-9 ? 1 : 0));
    }
    std::string text = format_fixed(value, decimals);
    if (text[0] == '-') {
        // A small negative value can round to "-0.0"; it is shown without the sign. Other negative
        // numbers get the typographic minus sign instead of the hyphen.
        if (text.find_first_not_of("-0.") == std::string::npos) return text.substr(1);
        return "\u2212" + text.substr(1);
    }
    return text;
}

// ---- Axes ------------------------------------------------------------------

void Axes::set_title(const std::string& text, double fontsize, bool bold) {
    title_ = text;
    title_size_ = fontsize;
    title_bold_ = bold;
}

void Axes::set_facecolor(const std::string& color) {
    // Called only for its error: an unknown colour is reported to the caller who set it, not later
    // while rendering, and the old colour stays in place.
    parse_color(color);
    facecolor_ = color;
}

void Axes::grid(double alpha) { grid_alpha_ = alpha; }

void Axes::fill(const std::vector<double>& xs, const std::vector<double>& ys, const std::string& facecolor,
                const std::string& edgecolor, double alpha, double linewidth) {
    if (xs.size() != ys.size()) throw ValueError("x and y must have the same length");
    parse_color(facecolor);
    parse_color(edgecolor);
    Patch p;
    p.xs = xs;
    p.ys = ys;
    p.facecolor = facecolor;
    p.edgecolor = edgecolor;
    p.alpha = alpha;
    p.linewidth = linewidth;
    shapes_.push_back(std::move(p));
}

void Axes::add_patch(const Patch& patch) {
    // The codes run parallel to the vertices, so a ClosePoly needs a vertex as well. The codes of
    // a simple patch are not compared, as draw_shape() does not read them.
    if (patch.xs.size() != patch.ys.size() || (patch.compound && patch.codes.size() != patch.xs.size())) {
        throw ValueError("patch vertices and codes must have the same length");
    }
    parse_color(patch.facecolor);
    parse_color(patch.edgecolor);
    shapes_.push_back(patch);
}

void Axes::set_xlim(double lo, double hi) {
    // A limit that is NaN or infinite is ignored as a pair, and what was set before stays in
    // force.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    xlim_ = nonsingular(lo, hi);
}

void Axes::set_ylim(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    ylim_ = nonsingular(lo, hi);
}

void Axes::text(double fx, double fy, const std::string& text, const TextStyle& style) {
    parse_color(style.color);
    texts_.push_back({fx, fy, text, style});
}

void Axes::legend(const Legend& legend) {
    for (const auto& e : legend.entries) {
        parse_color(e.facecolor);
        parse_color(e.edgecolor);
    }
    legend_ = legend;
}

// The ranges in the order x low, x high, y low, y high. A range set by the caller wins; one not
// set follows the shapes, and without shapes it is 0 to 1.
std::array<double, 4> Axes::limits() const {
    std::array<double, 2> xr{0.0, 1.0};
    std::array<double, 2> yr{0.0, 1.0};
    if (!xlim_ || !ylim_) {
        // The range of the drawn shapes with a small margin.
        double minx = std::numeric_limits<double>::infinity(), maxx = -minx, miny = minx, maxy = -minx;
        for (const auto& s : shapes_) {
            for (std::size_t i = 0; i < s.xs.size(); ++i) {
                // A vertex counts only when both coordinates are finite; a single NaN or infinity
                // would otherwise spoil the range of the whole axes.
                if (!std::isfinite(s.xs[i]) || !std::isfinite(s.ys[i])) continue;
                minx = std::min(minx, s.xs[i]);
                maxx = std::max(maxx, s.xs[i]);
                miny = std::min(miny, s.ys[i]);
                maxy = std::max(maxy, s.ys[i]);
            }
        }
        // Still false when no finite vertex was found, because the minimum began at plus infinity
        // and the maximum at minus infinity. Otherwise 5% is added on each side: 0 to 10 becomes
        // -0.5 to 10.5.
        if (minx <= maxx) {
            const double mx = 0.05 * (maxx - minx), my = 0.05 * (maxy - miny);
            xr = nonsingular(minx - mx, maxx + mx);
            yr = nonsingular(miny - my, maxy + my);
        }
    }
    if (xlim_) xr = *xlim_;
    if (ylim_) yr = *ylim_;
    return {xr[0], xr[1], yr[0], yr[1]};
}

std::vector<std::string> Axes::text_strings() const {
    std::vector<std::string> out;
    for (const auto& t : texts_) out.push_back(t.text);
    return out;
}

// ---- Figure ----------------------------------------------------------------

Figure::Figure(int rows, int columns, double width_in, double height_in)
    : rows_(rows), columns_(columns), width_in_(width_in), height_in_(height_in) {
    if (rows < 1 || columns < 1) throw ValueError("A figure needs at least one row and one column");
    // Written as !(x > 0) so that NaN, for which every comparison is false, is refused too.
    if (!(width_in > 0) || !(height_in > 0) || !std::isfinite(width_in) || !std::isfinite(height_in)) {
        throw ValueError("Figure size must be positive and finite");
    }
    // The axes are stored row by row: index r * columns + c, the order layout_boxes() uses for its
    // cells. The cast comes before the product so that it is not computed in int.
    axes_.resize(static_cast<std::size_t>(rows) * columns);
}

Figure::~Figure() = default;

Axes& Figure::axes(int i) {
    if (i < 0 || i >= axes_count()) throw IndexError("axes index out of range");
    return axes_[static_cast<std::size_t>(i)];
}

void Figure::suptitle(const std::string& text, double fontsize, bool bold) {
    suptitle_ = text;
    suptitle_size_ = fontsize;
    suptitle_bold_ = bold;
}

void Figure::legend(const Legend& legend) {
    for (const auto& e : legend.entries) {
        parse_color(e.facecolor);
        parse_color(e.edgecolor);
    }
    legend_ = legend;
}

// Only records the rectangle, in fractions of the figure counted from the bottom left; the layout
// itself is worked out at each rendering, with the contents of that moment.
void Figure::tight_layout(double left, double bottom, double right, double top) {
    layout_rect_ = {left, bottom, right, top};
    tight_ = true;
}

std::array<int, 2> Figure::pixel_size(double dpi) const {
    return {static_cast<int>(std::lround(width_in_ * dpi)), static_cast<int>(std::lround(height_in_ * dpi))};
}

// Returns x, y, width and height of each axes in pixels, in the order of axes_. The painter is
// needed to measure text, so its scale must belong to the same dpi as W and H.
std::vector<std::array<double, 4>> Figure::layout_boxes(const detail::Painter& p, int W, int H) const {
    // Cells of the axes grid.
    std::vector<Box> cells(axes_.size());
    if (tight_) {
        const double rl = layout_rect_[0] * W, rr = layout_rect_[2] * W;
        // The rectangle counts from the bottom and pixels from the top. With a top of 0.95 and H =
        // 480, the layout starts 24 pixels down.
        const double rt = (1 - layout_rect_[3]) * H, rb = (1 - layout_rect_[1]) * H;
        const double pad = p.pt(LAYOUT_PAD);
        // Measure the decorations twice: the ticks depend on the box size.
        double cell_w = (rr - rl) / columns_, cell_h = (rb - rt) / rows_;
        AxesDecor d;
        for (int pass = 0; pass < 2; ++pass) {
            // Starts afresh, so that labels measured for the larger box of the first pass do not
            // reserve room in the second. The largest decorations of all axes then apply to each
            // cell, which keeps the boxes equal in size and aligned.
            d = {};
            for (const Axes& ax : axes_) {
                const AxesDecor a = measure_decor(p, ax, std::max(cell_w, 1.0), std::max(cell_h, 1.0));
                d.left = std::max(d.left, a.left);
                d.bottom = std::max(d.bottom, a.bottom);
                d.top = std::max(d.top, a.top);
                d.right = std::max(d.right, a.right);
            }
            // For 640 pixels, two columns, a pad of 15 and decorations of 40 and 10, this leaves
            // 640 - 30 - 100 - 15 = 495, or 247.5 per box. The second box then starts at 367.5 and
            // ends at 615, with 10 for its overhang and 15 of pad to the edge.
            const double avail_w = (rr - rl) - 2 * pad - columns_ * (d.left + d.right) - (columns_ - 1) * pad;
            const double avail_h = (rb - rt) - 2 * pad - rows_ * (d.top + d.bottom) - (rows_ - 1) * pad;
            // Decorations can need more room than there is; one pixel is the least, so that sizes
            // stay positive.
            cell_w = std::max(avail_w / columns_, 1.0);
            cell_h = std::max(avail_h / rows_, 1.0);
        }
        for (int r = 0; r < rows_; ++r) {
            for (int c = 0; c < columns_; ++c) {
                Box& b = cells[static_cast<std::size_t>(r * columns_ + c)];
                b.x = rl + pad + c * (cell_w + d.left + d.right + pad) + d.left;
                b.y = rt + pad + r * (cell_h + d.top + d.bottom + pad) + d.top;
                b.w = cell_w;
                b.h = cell_h;
            }
        }
    } else {
        const double left = 0.125 * W, right = 0.9 * W, top = 0.12 * H, bottom = 0.89 * H;
        // Gaps are a fifth of a cell, so n cells and n - 1 gaps share the width. At W = 640 two
        // columns divide 496 pixels by 2.2, giving cells of about 225 with a gap of 45.
        const double cell_w = (right - left) / (columns_ + 0.2 * (columns_ - 1));
        const double cell_h = (bottom - top) / (rows_ + 0.2 * (rows_ - 1));
        for (int r = 0; r < rows_; ++r) {
            for (int c = 0; c < columns_; ++c) {
                cells[static_cast<std::size_t>(r * columns_ + c)] = {left + c * 1.2 * cell_w, top + r * 1.2 * cell_h,
                                                                      cell_w, cell_h};
            }
        }
    }

    std::vector<std::array<double, 4>> boxes;
    for (std::size_t i = 0; i < axes_.size(); ++i) {
        const Axes& ax = axes_[i];
        Box box = cells[i];
        if (ax.equal_aspect()) {
            const auto lim = ax.limits();
            // Makes one data unit equally long on both axes. The absolute value keeps the ratio
            // positive for reversed limits.
            box = fit_aspect(box, std::fabs((lim[3] - lim[2]) / (lim[1] - lim[0])));
        }
        boxes.push_back({box.x, box.y, box.w, box.h});
    }
    return boxes;
}

std::vector<std::array<double, 4>> Figure::axes_boxes(double dpi) const {
    if (!(dpi > 0) || !std::isfinite(dpi)) throw ValueError("dpi must be positive");
    const auto [W, H] = pixel_size(dpi);
    // One pixel is enough: the context only measures text here, and the real picture size enters
    // the layout through W and H.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    ContextPtr ctx(cairo_create(surface.get()));
    const Painter p(ctx.get(), dpi / 72.0);
    return layout_boxes(p, W, H);
}

std::string Figure::render_png(double dpi, bool tight, const std::string& facecolor) const {
    if (!(dpi > 0) || !std::isfinite(dpi)) throw ValueError("dpi must be positive");
    const auto [W, H] = pixel_size(dpi);
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        throw RuntimeError(std::string("cairo: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
    }
    ContextPtr ctx(cairo_create(surface.get()));
    cairo_t* cr = ctx.get();
    const Color ground = parse_color(facecolor);
    set_source(cr, ground);
    cairo_paint(cr);
    const Painter p(cr, dpi / 72.0);

    const std::vector<std::array<double, 4>> boxes = layout_boxes(p, W, H);
    for (std::size_t i = 0; i < axes_.size(); ++i) {
        draw_axes(p, axes_[i], {boxes[i][0], boxes[i][1], boxes[i][2], boxes[i][3]});
    }
    // layout_boxes() reserves no room for this title or for the figure's legend; space for them
    // comes from the rectangle given to tight_layout().
    if (!suptitle_.empty()) {
        TextStyle s;
        s.fontsize = suptitle_size_;
        s.bold = suptitle_bold_;
        s.halign = HAlign::Center;
        s.valign = VAlign::Top;
        p.text(suptitle_, 0.5 * W, 0.02 * H, s);
    }
    if (legend_) {
        const auto [w, h] = legend_size(p, *legend_);
        const double ax_ = legend_->anchor_x * W, ay = (1 - legend_->anchor_y) * H;
        // The anchor is a fraction of the picture with y counted upwards. Unless the location says
        // otherwise, the box stands on the anchor, centred over it.
        double lx = ax_ - w / 2, ly = ay - h;
        if (legend_->location == LegendLocation::LowerLeft) lx = ax_;
        if (legend_->location == LegendLocation::LowerRight) lx = ax_ - w;
        if (legend_->location == LegendLocation::UpperLeft || legend_->location == LegendLocation::UpperRight) ly = ay;
        draw_legend(p, *legend_, lx, ly);
    }
    cairo_surface_flush(surface.get());
    // A cairo context keeps its first error and ignores later drawing, so this one check covers
    // everything drawn above.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        throw RuntimeError(std::string("cairo: ") + cairo_status_to_string(cairo_status(cr)));
    }

    // Crop to what differs from the ground, plus a margin.
    cairo_surface_t* out = surface.get();
    // Declared outside the block below because `out` may point to it until the PNG has been
    // written.
    SurfacePtr cropped;
    if (tight) {
        const unsigned char* data = cairo_image_surface_get_data(out);
        const int stride = cairo_image_surface_get_stride(out);
        // The ground as it looks in memory. Painting it into a one pixel picture of the same
        // format leaves the rounding and the premultiplied alpha to cairo, so that the comparison
        // of whole pixels below is exact.
        std::uint32_t ground_px = 0;
        {
            SurfacePtr probe(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
            ContextPtr pc(cairo_create(probe.get()));
            set_source(pc.get(), ground);
            cairo_set_operator(pc.get(), CAIRO_OPERATOR_SOURCE);
            cairo_paint(pc.get());
            cairo_surface_flush(probe.get());
            std::memcpy(&ground_px, cairo_image_surface_get_data(probe.get()), 4);
        }
        int minx = W, miny = H, maxx = -1, maxy = -1;
        for (int y = 0; y < H; ++y) {
            // Rows are found through the stride, as cairo may make them longer than W pixels.
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            for (int x = 0; x < W; ++x) {
                if (row[x] != ground_px) {
                    minx = std::min(minx, x);
                    maxx = std::max(maxx, x);
                    miny = std::min(miny, y);
                    maxy = std::max(maxy, y);
                }
            }
        }
        // False when all pixels equal the ground; the picture then keeps its full size.
        if (maxx >= 0) {
            const int pad = static_cast<int>(std::lround(CROP_PAD_INCHES * dpi));
            // The margin stops at the edge of the picture. At 100 dpi it is 10 pixels, so content
            // from x = 5 to 600 in a width of 640 is cut to 0 to 610, which makes 611 columns.
            minx = std::max(0, minx - pad);
            miny = std::max(0, miny - pad);
            maxx = std::min(W - 1, maxx + pad);
            maxy = std::min(H - 1, maxy + pad);
            cropped.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, maxx - minx + 1, maxy - miny + 1));
            ContextPtr c2(cairo_create(cropped.get()));
            // The negative offset moves the corner of the kept part to the origin of the new
            // surface.
            cairo_set_source_surface(c2.get(), out, -minx, -miny);
            cairo_set_operator(c2.get(), CAIRO_OPERATOR_SOURCE);
            cairo_paint(c2.get());
            cairo_surface_flush(cropped.get());
            out = cropped.get();
        }
    }
    std::string png;
    const cairo_status_t st = cairo_surface_write_to_png_stream(out, append_png, &png);
    if (st != CAIRO_STATUS_SUCCESS) throw RuntimeError(std::string("cairo: ") + cairo_status_to_string(st));
    return png;
}

void Figure::savefig(const std::string& path, double dpi, bool tight, const std::string& facecolor) const {
    // The picture is rendered in full before the writing starts, so an error in rendering is
    // raised before the path is touched.
    write_text_file(path, render_png(dpi, tight, facecolor));
}

}  // namespace plot
}  // namespace ormavex
