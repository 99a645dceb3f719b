#pragma once
// Our SVG document layer on pugixml: parses a drawing into a flat, depth-first
// list of elements in document order, with every transform (element, group,
// nested viewport, root viewBox) resolved into one matrix per element, lengths in
// user units at 96 pixels per inch, inherited presentation properties, path data
// as typed segments (arcs kept as arcs), basic shapes as paths, images with their
// placement and `use` references expanded in place.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

namespace ormavex::svg {

/// A point in user units (or millimetres once a caller has scaled it).
struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

/// Affine matrix in SVG order: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;

    static Matrix translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static Matrix scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    /// Rotation by `degrees` about the origin (positive turns x toward y).
    static Matrix rotate(double degrees);
    static Matrix skew_x(double degrees);
    static Matrix skew_y(double degrees);
    /// Parses an SVG transform list ("translate(10,20) rotate(45 5 5) ...").
    /// A malformed list makes the whole attribute void (identity), as in SVG.
    static Matrix parse(std::string_view text);

    /// This matrix applied after `inner`: (*this * inner)(p) == this(inner(p)).
    Matrix operator*(const Matrix& inner) const;
    Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    /// The transformed point of a point in the element's own coordinates.
    Point point_in_matrix_space(Point p) const { return apply(p); }
    double determinant() const { return a * d - b * c; }
};

/// Kind of a path segment, named as the reader compares them.
enum class SegmentKind {
    Move,             ///< starts a subpath at `end`
    Line,             ///< straight line to `end`
    CubicBezier,      ///< cubic curve through `control1`, `control2` to `end`
    QuadraticBezier,  ///< quadratic curve through `control` to `end`
    Arc,              ///< elliptical arc to `end`
    Close,            ///< closes the subpath back to its move point
};

/// "Move", "Line", "CubicBezier", "QuadraticBezier", "Arc", "Close".
const char* segment_kind_name(SegmentKind kind);

/// One segment of a path. Every segment knows its start and end point; the other
/// fields are used by the kinds that need them.
struct Segment {
    SegmentKind kind = SegmentKind::Line;
    Point start;
    Point end;
    Point control1;  ///< cubic first control point
    Point control2;  ///< cubic second control point
    Point control;   ///< quadratic control point

    // Elliptical arc in centre form: point(θ) = centre + axes · (cos θ, sin θ) for
    // θ from `theta` to `theta + delta` (radians). `axes` is a 2×2 matrix
    // (axes[0] axes[1] / axes[2] axes[3]) so the arc stays exact under any affine
    // transform; `rx` and `ry` are its semi-axis lengths.
    Point centre;
    double axes[4] = {1.0, 0.0, 0.0, 1.0};
    double theta = 0.0;
    double delta = 0.0;
    double rx = 0.0;
    double ry = 0.0;

    const char* kind_name() const { return segment_kind_name(kind); }

    /// Points of the arc at the parameters `ts` (0 = start, 1 = end, evenly spaced
    /// in the parametric angle), one per parameter in order.
    std::vector<Point> npoint(const std::vector<double>& ts) const;
    /// Point of the arc at one parameter.
    Point arc_point(double t) const;
    /// Length of the segment in user units (arcs and curves by numerical integration).
    double length() const;

    /// The segment mapped through `m` (arcs stay arcs).
    Segment transformed(const Matrix& m) const;

    static Segment move(Point to);
    static Segment line(Point from, Point to);
    static Segment cubic(Point from, Point c1, Point c2, Point to);
    static Segment quadratic(Point from, Point c, Point to);
    static Segment close(Point from, Point to);
    /// An arc in centre form; rx/ry are derived from `axes`.
    static Segment arc_centre(Point centre, const double axes[4], double theta, double delta);
    /// The SVG endpoint parameterisation converted to centre form (radii scaled up
    /// when too small). Zero radii give a line; equal end points give nothing.
    static std::optional<Segment> arc_endpoints(Point from, double rx, double ry, double rotation_deg,
                                                bool large_arc, bool sweep, Point to);
};


/// Path data: segments in drawing order; every subpath begins with a Move.
class Path {
public:
    std::vector<Segment> segments;

    /// Parses SVG path data. Parsing stops at the first error; the segments before
    /// it are kept (as SVG renderers do).
    static Path parse(std::string_view d);

    /// A rectangle at (x, y), `w` by `h`, its corners rounded by the radii `rx`
    /// and `ry` (each at most half its side; a zero radius gives sharp corners);
    /// nothing when a side is not positive.
    static Path rectangle(double x, double y, double w, double h, double rx, double ry);
    /// An ellipse about (cx, cy) as four exact quarter arcs; nothing when a
    /// radius is not positive.
    static Path ellipse(double cx, double cy, double rx, double ry);
    /// Straight lines through the points of `coords` (x, y pairs; a last lone
    /// number is passed over), closed back to the first point when `closed`;
    /// nothing for fewer than two numbers.
    static Path polyline(const std::vector<double>& coords, bool closed);

    /// The path mapped through `m`.
    Path transformed(const Matrix& m) const;
    /// The subpaths in drawing order, split at each Move, as views into this
    /// path's segments (no copies), valid while the path lives unchanged.
    std::vector<std::span<const Segment>> subpath_views() const;
    bool empty() const { return segments.empty(); }
};

/// Kind of a document element.
enum class ElementKind {
    Svg,       ///< the root or a nested <svg> viewport
    Group,     ///< <g>, <a>, <switch> and the instance of a <use>
    Path,      ///< <path>
    Rect,      ///< <rect>
    Circle,    ///< <circle>
    Ellipse,   ///< <ellipse>
    Line,      ///< <line>
    Polyline,  ///< <polyline>
    Polygon,   ///< <polygon>
    Image,     ///< <image>
    Use,       ///< <use>
    Desc,      ///< <desc>, with its text
    Text,      ///< <text> and its inner text elements
    Other,     ///< anything else (title, metadata, foreign elements)
};

/// One element of the walk.
struct Element {
    ElementKind kind = ElementKind::Other;
    /// Local tag name ("path", "rect", ...).
    std::string tag;
    /// Attributes as written plus resolved presentation properties (style
    /// declarations override attributes; inherited ones come from the ancestors).
    /// Namespaced attributes of a known namespace are keyed "{uri}name".
    std::map<std::string, std::string> values;
    /// Text of the element's own <desc> child (for a Desc element: its text).
    std::optional<std::string> desc;
    /// The enclosing element in the walk, absent at the root.
    const Element* parent = nullptr;
    /// From this element's own coordinates to document pixels.
    Matrix transform;

    /// Path data in the element's own coordinates (paths and basic shapes).
    Path path;

    /// Image placement in the element's own coordinates, and its reference.
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    std::string url;

    /// Name of the element kind ("Path", "Rect", "Desc", ...).
    const char* kind_name() const;
    /// True for paths and the basic shapes.
    bool is_shape() const;
    /// Value of an attribute or property, or nullptr.
    const std::string* value(const std::string& key) const;
    /// The element's path with its transform applied (document pixels).
    Path reified_path() const { return path.transformed(transform); }
};

/// Options of a parse.
struct ParseOptions {
    /// Pixels per inch for physical units.
    double ppi = 96.0;
    /// Deepest element nesting accepted; deeper documents are rejected.
    std::size_t max_depth = 512;
    /// Most elements a document may expand to (through `use`); more is rejected.
    std::size_t max_elements = 500'000;
};

/// A parsed document: the elements in walk order.
class SvgDocument {
public:
    /// Parses the bytes of an SVG document. Throws ValueError for markup that is
    /// not well-formed, a root that is not <svg>, or a document beyond the limits.
    static SvgDocument parse(std::string_view bytes, const ParseOptions& options = {});

    /// Every element, depth-first in document order (the root first).
    const std::vector<std::unique_ptr<Element>>& elements() const { return elements_; }
    /// Viewport size of the root in pixels (0 when it has none).
    double width() const { return width_; }
    double height() const { return height_; }

private:
    friend class DocumentBuilder;
    std::vector<std::unique_ptr<Element>> elements_;
    double width_ = 0.0;
    double height_ = 0.0;
};

/// The attributes of the root element of an XML document, by their names as
/// written; nullopt when the bytes are not a well-formed document.
std::optional<std::map<std::string, std::string>> root_attributes(std::string_view bytes);

/// Reads an SVG length in user units: "10", "10px", "2mm", "1in", "3pt", "1pc",
/// "1cm", "1em", "1ex", "50%" (of `percent_base`). Returns `fallback` for text
/// that is not a length.
double parse_length(std::string_view text, double percent_base, double ppi = 96.0, double fallback = 0.0);

/// Reads a list of numbers separated by white space and/or commas; stops at the
/// first text that is not a number.
std::vector<double> parse_number_list(std::string_view text);

}  // namespace ormavex::svg
