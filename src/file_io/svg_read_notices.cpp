// How the reader's remarks name a drawing element (its tag, id and box in
// millimetres) and why an element that carries parameters made no record.
#include "file_io/svg_reader_v5.h"

#include "file_io/svg_reader_internal.h"
#include "utils/number_text.h"

#include <algorithm>
#include <cmath>

namespace ormavex {

using svg::Point;
using svg_reading::strip_text;

namespace {

/// The first length of an attribute that may hold a list ("10 12 14").
double first_length(const svg::Element& element, const char* key) {
    const std::string* v = element.value(key);
    if (!v) return 0.0;
    const std::string text = strip_text(*v);
    const auto end = text.find_first_of(" \t\n\r,");
    return svg::parse_length(std::string_view(text).substr(0, end), 0.0, DEFAULT_DPI, 0.0);
}

/// Where an element lies in document pixels, its transform applied: the points
/// of its drawing, or for an element that draws none its placement (a text's
/// anchor, a rectangle's corners, a circle's centre).
std::vector<Point> element_points(const svg::Element& element) {
    std::vector<Point> points;
    const svg::Path path = element.reified_path();
    for (const svg::Segment& segment : path.segments) {
        if (segment.kind == svg::SegmentKind::Move) points.push_back(segment.end);
        else points.insert(points.end(), {segment.start, segment.end});
    }
    if (!points.empty()) return points;
    std::vector<Point> own;
    switch (element.kind) {
        case svg::ElementKind::Rect: {
            const double x = first_length(element, "x"), y = first_length(element, "y");
            own = {{x, y}, {x + first_length(element, "width"), y + first_length(element, "height")}};
            break;
        }
        case svg::ElementKind::Circle:
        case svg::ElementKind::Ellipse: own = {{first_length(element, "cx"), first_length(element, "cy")}}; break;
        case svg::ElementKind::Line:
            own = {{first_length(element, "x1"), first_length(element, "y1")},
                   {first_length(element, "x2"), first_length(element, "y2")}};
            break;
        case svg::ElementKind::Image:
            own = {{element.x, element.y}, {element.x + element.width, element.y + element.height}};
            break;
        case svg::ElementKind::Text: own = {{first_length(element, "x"), first_length(element, "y")}}; break;
        default: break;
    }
    for (const Point& p : own) points.push_back(element.transform.apply(p));
    return points;
}

/// The box of points scaled to millimetres; none without points.
std::optional<Bounds> box_of(const std::vector<Point>& points, double scale) {
    if (points.empty()) return std::nullopt;
    Bounds b{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point& p : points) {
        b.minx = std::min(b.minx, p.x * scale);
        b.maxx = std::max(b.maxx, p.x * scale);
        b.miny = std::min(b.miny, p.y * scale);
        b.maxy = std::max(b.maxy, p.y * scale);
    }
    if (!std::isfinite(b.minx) || !std::isfinite(b.maxx) || !std::isfinite(b.miny) || !std::isfinite(b.maxy))
        return std::nullopt;
    return b;
}

}  // namespace

namespace svg_reading {

/// True for the elements a drawing draws: paths, basic shapes, images and
/// text (a text's inner spans belong to it and are not counted apart).
bool drawn_element(const svg::Element& element) {
    if (element.kind == svg::ElementKind::Path || element.is_shape() || element.kind == svg::ElementKind::Image)
        return true;
    return element.kind == svg::ElementKind::Text &&
           !(element.parent && element.parent->kind == svg::ElementKind::Text);
}

/// An element's name for a remark, its box in millimetres (Y down) as drawn.
SVGElementName name_of(const svg::Element& element, double scale) {
    SVGElementName name;
    name.tag = element.tag;
    if (const std::string* id = element.value("id")) name.id = *id;
    if (drawn_element(element)) name.box = box_of(element_points(element), scale);
    return name;
}

/// Why a drawn element carrying parameters made no record.
std::string left_out_reason(const svg::Element& element) {
    switch (element.kind) {
        case svg::ElementKind::Text:
            return "is left out: text is no shape to cut; convert the text to paths in the drawing";
        case svg::ElementKind::Image: return "is left out: it names no image file that can be read";
        default:
            return "is left out: it has no length or area to cut (a single point, a zero size, a zero scale or too small)";
    }
}

}  // namespace svg_reading

std::string element_name_text(const SVGElementName& name) {
    std::string text = "<" + name.tag + ">";
    if (!name.id.empty()) text += " \"" + name.id + "\"";
    if (name.box && name.box->minx == name.box->maxx && name.box->miny == name.box->maxy) {
        text += " (at x " + format_fixed(name.box->minx, 1) + ", y " + format_fixed(name.box->miny, 1) + " mm)";
    } else if (name.box) {
        const Bounds& b = *name.box;
        text += " (x " + format_fixed(b.minx, 1) + " to " + format_fixed(b.maxx, 1) + ", y " +
                format_fixed(b.miny, 1) + " to " + format_fixed(b.maxy, 1) + " mm)";
    }
    return text;
}

std::string SVGReadNotice::text() const {
    if (!record_element) return element_name_text(element) + " " + reason;
    const std::string not_merged = "is not merged into " + element_name_text(*record_element) + " before it";
    if (!reason.empty()) return element_name_text(element) + " " + reason + "; its <desc> " + not_merged;
    return "the <desc> of " + element_name_text(element) + " " + not_merged +
           ": a description applies to its own element, or to the shape it follows under the same parent, not to "
           "another parent's element";
}

}  // namespace ormavex
