#pragma once
// A small off-screen plotting layer on cairo for the diagnostic pictures:
// figures sized in inches and rendered at a resolution, a grid of axes with
// equal-aspect data ranges and nice ticks, polygon fills with opacity, compound
// path patches, boxed texts, legends, a tight layout and a PNG written whole.
//
// Sizes of texts and lines are in points (1/72 inch), as on paper; a figure of
// 8 inches saved at 150 dots per inch is 1200 pixels wide before cropping.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ormavex {
namespace plot {

/// A colour with its own opacity, channels 0..1.
struct Color {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 1.0;
    bool operator==(const Color&) const = default;
};

/// Parses "#RRGGBB", "#RRGGBBAA" or one of the names "white", "black", "gray"
/// ("grey"), "red", "green", "blue", "none" (transparent). Raises ValueError for
/// anything else.
Color parse_color(const std::string& text);

/// Whether the layer can draw: cairo makes an image surface and a font face.
bool plotting_available();

/// Vertical anchoring of a text at its position.
enum class VAlign {
    Bottom,  ///< the text's bottom edge on the anchor
    Center,  ///< centred on the anchor
    Top,     ///< the text's top edge on the anchor
};

/// Horizontal anchoring of a text at its position.
enum class HAlign {
    Left,    ///< starts at the anchor
    Center,  ///< centred on the anchor
    Right,   ///< ends at the anchor
};

/// A box drawn behind a text.
struct TextBox {
    /// Rounded corners when true, a plain rectangle otherwise.
    bool rounded = true;
    std::string facecolor = "white";
    std::string edgecolor = "black";
    /// Opacity of face and edge together.
    double alpha = 1.0;
    /// Space between text and box edge, in units of the font size.
    double pad = 0.3;
};

/// How a text is drawn.
struct TextStyle {
    double fontsize = 10.0;
    bool bold = false;
    bool italic = false;
    std::string color = "black";
    HAlign halign = HAlign::Left;
    VAlign valign = VAlign::Bottom;
    std::optional<TextBox> box{};
};

/// One legend entry: a colour swatch and its label.
struct Swatch {
    std::string facecolor;
    std::string edgecolor;
    /// Opacity of the swatch; none keeps the colours' own.
    std::optional<double> alpha{};
    std::string label;
};

/// Where a legend sits in its frame.
enum class LegendLocation {
    LowerRight,   ///< lower right corner of the axes
    LowerLeft,    ///< lower left corner of the axes
    UpperRight,   ///< upper right corner of the axes
    UpperLeft,    ///< upper left corner of the axes
    LowerCenter,  ///< its lower centre on an anchor point
};

/// A legend of swatches.
struct Legend {
    std::vector<Swatch> entries;
    LegendLocation location = LegendLocation::LowerRight;
    double fontsize = 10.0;
    int columns = 1;
    /// For a figure legend: the anchor point in fractions of the figure
    /// (x from the left, y from the bottom).
    double anchor_x = 0.5;
    double anchor_y = 0.0;
};

/// Step codes of a compound path.
enum class PathCode {
    MoveTo,     ///< starts a sub-path at the vertex
    LineTo,     ///< straight line to the vertex
    ClosePoly,  ///< closes the sub-path (the vertex itself is not used)
};

/// A shape that is not yet drawn: a closed polygon, or a compound path whose
/// sub-paths are filled with the even-odd rule (so holes stay open).
struct Patch {
    /// Compound path (vertices with codes) when true, closed polygon otherwise.
    bool compound = false;
    std::vector<double> xs;
    std::vector<double> ys;
    /// One code per vertex of a compound path; empty for a polygon.
    std::vector<PathCode> codes;
    std::string facecolor;
    std::string edgecolor;
    double alpha = 1.0;
    double linewidth = 1.0;
};

class Figure;
namespace detail {
class Painter;
}

/// One plotting area of a figure: data ranges, fills, texts and a legend.
class Axes {
public:
    /// Title above the axes.
    void set_title(const std::string& text, double fontsize = 12.0, bool bold = false);
    void set_facecolor(const std::string& color);
    /// Grid lines at the major ticks, with the given opacity.
    void grid(double alpha = 1.0);
    /// Fills the polygon through the given points (closed automatically).
    void fill(const std::vector<double>& xs, const std::vector<double>& ys, const std::string& facecolor,
              const std::string& edgecolor, double alpha = 1.0, double linewidth = 1.0);
    void add_patch(const Patch& patch);
    /// Data ranges; ranges that are not finite are ignored (the automatic
    /// range stays), a range of zero width is widened.
    void set_xlim(double lo, double hi);
    void set_ylim(double lo, double hi);
    /// One data unit as long on both axes; the axes box shrinks to fit and
    /// stays centred in its cell.
    void set_aspect_equal(bool equal = true) { equal_aspect_ = equal; }
    /// A text at a position in fractions of the axes box (0, 0 lower left).
    void text(double fx, double fy, const std::string& text, const TextStyle& style = {});
    void legend(const Legend& legend);

    /// The data ranges in effect: the limits set, or the range of the drawn
    /// shapes, or 0..1.
    std::array<double, 4> limits() const;
    /// Number of drawn shapes (fills and patches), for checks.
    std::size_t shape_count() const { return shapes_.size(); }
    /// The drawn shapes in drawing order.
    const std::vector<Patch>& shapes() const { return shapes_; }
    /// The texts placed with text(), in order.
    std::vector<std::string> text_strings() const;
    const std::string& title() const { return title_; }
    const std::optional<Legend>& legend_spec() const { return legend_; }
    bool equal_aspect() const { return equal_aspect_; }
    double title_size() const { return title_size_; }
    bool title_bold() const { return title_bold_; }
    const std::string& facecolor() const { return facecolor_; }
    const std::optional<double>& grid_alpha() const { return grid_alpha_; }

    /// A text placed in fractions of the axes box.
    struct PlacedText {
        double fx = 0.0;
        double fy = 0.0;
        std::string text;
        TextStyle style;
    };
    const std::vector<PlacedText>& placed_texts() const { return texts_; }

private:
    std::string title_;
    double title_size_ = 12.0;
    bool title_bold_ = false;
    std::string facecolor_ = "white";
    std::optional<double> grid_alpha_{};
    std::vector<Patch> shapes_;
    std::optional<std::array<double, 2>> xlim_{};
    std::optional<std::array<double, 2>> ylim_{};
    bool equal_aspect_ = false;
    std::vector<PlacedText> texts_;
    std::optional<Legend> legend_{};
};

/// A figure of a grid of axes, drawn off screen.
class Figure {
public:
    /// `rows` x `columns` axes on a figure of the given size in inches.
    Figure(int rows, int columns, double width_in, double height_in);
    ~Figure();
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;

    /// Axes `i`, row by row.
    Axes& axes(int i = 0);
    int axes_count() const { return static_cast<int>(axes_.size()); }
    const std::string& suptitle_text() const { return suptitle_; }
    const std::optional<Legend>& legend_spec() const { return legend_; }
    /// Size in pixels at `dpi` before any cropping.
    std::array<int, 2> pixel_size(double dpi) const;
    /// Title over the whole figure.
    void suptitle(const std::string& text, double fontsize = 12.0, bool bold = false);
    /// A legend of the whole figure, placed by its anchor in figure fractions.
    void legend(const Legend& legend);
    /// Places the axes so that their titles, tick labels and the figure title
    /// fit inside the rectangle (fractions of the figure: left, bottom, right, top).
    void tight_layout(double left = 0.0, double bottom = 0.0, double right = 1.0, double top = 1.0);

    /// Where each axes box lands at `dpi` before cropping: (left, top, width,
    /// height) in pixels, y down, after the layout and the equal aspect.
    std::vector<std::array<double, 4>> axes_boxes(double dpi) const;

    /// Renders at `dpi` on a `facecolor` ground; with `tight`, crops to what is
    /// drawn plus 0.1 inch. Returns the PNG bytes.
    std::string render_png(double dpi, bool tight = true, const std::string& facecolor = "white") const;
    /// Renders and writes the PNG whole (temporary file renamed over the
    /// target). Raises FileNotFoundError / OSError when it cannot be written.
    void savefig(const std::string& path, double dpi, bool tight = true, const std::string& facecolor = "white") const;

private:
    std::vector<std::array<double, 4>> layout_boxes(const detail::Painter& painter, int width_px, int height_px) const;
    int rows_;
    int columns_;
    double width_in_;
    double height_in_;
    std::vector<Axes> axes_;
    std::string suptitle_;
    double suptitle_size_ = 12.0;
    bool suptitle_bold_ = false;
    std::optional<Legend> legend_{};
    std::array<double, 4> layout_rect_{0.0, 0.0, 1.0, 1.0};
    bool tight_ = false;
};

/// The tick positions a range gets for about `max_ticks` intervals: multiples
/// of 1, 2, 2.5 or 5 times a power of ten, inside the range.
std::vector<double> nice_ticks(double lo, double hi, int max_intervals);

/// Text of a tick value with the decimals its step needs; negative values
/// carry a true minus sign (U+2212).
std::string tick_label(double value, double step);

}  // namespace plot
}  // namespace ormavex
