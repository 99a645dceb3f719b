/*
 * Turns the bytes of an SVG drawing into records in millimetres with the Y axis up. The text first
 * loses its offset header or leading stray bytes, then the root attributes give the page size, and
 * the parsed elements are walked in document order, their shapes often converted beforehand on
 * several cores. The scale must be set before any conversion, and the page height before the final
 * flip. Records stay in pixel orientation, Y down, through the loop; the header offset is applied
 * next, then the flip, then the bounds. Remarks about elements passed over travel through the same
 * moves.
 */
#include "file_io/svg_reader_v5.h"

#include "file_io/svg_reader_internal.h"
#include "geometry/self_crossing.h"
#include "platform/parallel.h"
#include "platform/text_file.h"
#include "platform/json_reader.h"
#include "utils/unicode_text.h"
#include "utils/errors.h"
#include "utils/number_text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace ormavex {

namespace fs = std::filesystem;
using svg::Point;

using svg_reading::image_file;
using svg_reading::single_quoted;
using svg_reading::strip_text;
using svg_reading::to_coord;

namespace {

// At 96 pixels to the inch a header value of 96 moves the drawing by 25.4 mm. The factor does not
// follow scale_to_mm.
constexpr double PX_TO_MM = 25.4 / 96.0;  // the header offset factor, fixed

/// Removes ASCII white space at both ends of a byte string.
std::string_view strip_bytes(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// An element as a message names it: its tag with its id, or with its place
/// among the drawing's elements (from 1) when it has none.
std::string element_name(const svg::Element& element, std::size_t index) {
    // An id that is present but empty counts as none, so the element is named by its place: index
    // 0 gives "(element 1)".
    if (const std::string* id = element.value("id"); id && !id->empty())
        return "<" + element.tag + " id=\"" + *id + "\">";
    return "<" + element.tag + "> (element " + std::to_string(index + 1) + ")";
}

/// "[-+]?\d+(\.\d+)?,[-+]?\d+(\.\d+)?" over the whole text: two plain decimal
/// numbers separated by a comma.
bool is_offset_header(std::string_view s) {
    std::size_t i = 0;
    // Reads one number at i and leaves i just past it, so the two calls below share one position.
    // Digits are required before the point and after it: "12.5" passes, while ".5" and "12." fail.
    auto number = [&]() {
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return false;
        if (i < s.size() && s[i] == '.') {
            std::size_t frac = ++i;
            while (i < s.size() && is_digit(s[i])) ++i;
            if (i == frac) return false;
        }
        return true;
    };
    // The comma must touch both numbers. "10.5,-20" is a header; "10, 20" is not, because the
    // second number would have to start at the space, and any text after the second number also
    // fails the match.
    if (!number() || i >= s.size() || s[i] != ',') return false;
    ++i;
    return number() && i == s.size();
}

}  // namespace

// ---------------------------------------------------------------- sizes

double parse_dimension(const std::optional<std::string>& dimension_str, bool /*has_viewbox*/) {
    // A missing or empty size gives 0, which read_prepared takes as an unknown height.
    if (!dimension_str || dimension_str->empty()) return 0.0;
    std::string s(strip_text(*dimension_str));
    struct Unit {
        const char* suffix;
        double factor;
    };
    // Suffixes are compared as written, in lower case. For example "2in" gives 50.8 and "96px"
    // gives 25.4.
    static const Unit units[] = {{"mm", 1.0}, {"in", 25.4}, {"cm", 10.0}, {"pt", 0.35277777777777775},
                                 {"px", 25.4 / DEFAULT_DPI}};
    for (const auto& u : units) {
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, u.suffix) == 0) {
            std::string rest = s.substr(0, s.size() - 2);
            auto v = parse_float_text(rest);
            if (!v) throw ValueError("could not convert string to float: " + single_quoted(strip_text(rest)));
            // Of these units just mm begins with "m", so a millimetre value is returned exactly as
            // it was read.
            return u.suffix[0] == 'm' ? *v : *v * u.factor;
        }
    }
    // A leading number (sign, digits, optional point, at least one final digit)
    // is read as pixels; whatever follows it is ignored.
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    std::size_t int_end = i;
    while (int_end < s.size() && is_digit(s[int_end])) ++int_end;
    std::size_t end = int_end;
    // The point joins the number when a digit follows it. "12.5em" ends after the 5 and gives 12.5
    // pixels, about 3.31 mm; "12." stops before the point and reads as 12; ".5" has no whole part
    // but still reads as 0.5.
    if (int_end + 1 < s.size() && s[int_end] == '.' && is_digit(s[int_end + 1])) {
        end = int_end + 1;
        while (end < s.size() && is_digit(s[end])) ++end;
    }
    // No digits were found, as in "auto" or a lone sign, so the size is 0 rather than an error.
    if (end == i) return 0.0;
    return std::strtod(s.substr(0, end).c_str(), nullptr) * (25.4 / DEFAULT_DPI);
}

// ---------------------------------------------------------------- reader

SVGReaderV5::SVGReaderV5(double flatness_, bool preserve_centerlines_)
    : flatness(flatness_), preserve_centerlines(preserve_centerlines_) {}

SVGReaderV5::Prepared SVGReaderV5::_preprocess_file(const std::string& file_path) {
    return _preprocess_bytes(read_file_bytes(file_path));
}

SVGReaderV5::Prepared SVGReaderV5::_preprocess_bytes(std::string content) {
    Prepared prepared;
    std::size_t nl = content.find('\n');
    std::string_view first_line = std::string_view(content).substr(0, nl == std::string::npos ? content.size() : nl + 1);
    // Bytes that are not valid UTF-8 are dropped before the header test, so they cannot hide an
    // offset line. This cleaned copy serves the test and the two numbers; the markup itself is cut
    // from the original bytes.
    const std::string line1_text = strip_text(utf8_drop_invalid(first_line));
    std::string_view line1 = line1_text;
    if (is_offset_header(line1)) {
        auto comma = line1.find(',');
        prepared.off_x = std::strtod(std::string(line1.substr(0, comma)).c_str(), nullptr);
        prepared.off_y = std::strtod(std::string(line1.substr(comma + 1)).c_str(), nullptr);
        *console << "[SVGReaderV5] Found offset header: (" << float_repr(prepared.off_x) << ", "
                  << float_repr(prepared.off_y) << ")" << std::endl;
        // The header line must not reach the XML parser. If the text has no line break, the header
        // was all of it and the markup is empty.
        prepared.bytes = nl == std::string::npos ? std::string() : content.substr(nl + 1);
        return prepared;
    }
    // Leading white space is accepted as it is: when the first other byte within the first 1024 is
    // "<", the content passes on whole, white space included.
    std::string_view head = std::string_view(content).substr(0, std::min<std::size_t>(1024, content.size()));
    std::string_view head_stripped = strip_bytes(head);
    if (!head_stripped.empty() && head_stripped.front() == '<') {
        prepared.bytes = std::move(content);
        return prepared;
    }
    // Everything before the first "<" is cut. A UTF-8 byte order mark, for instance, is reported
    // as 3 skipped bytes.
    std::size_t idx = content.find('<');
    if (idx != std::string::npos) {
        *console << "[SVGReaderV5] Skipped garbage bytes: " << idx << std::endl;
        prepared.bytes = content.substr(idx);
        return prepared;
    }
    // There is no "<" anywhere, so the text goes on unchanged and the parser decides what to make
    // of it.
    prepared.bytes = std::move(content);
    return prepared;
}

void SVGReaderV5::_parse_svg_metadata(std::string_view bytes) {
    auto attrs = svg::root_attributes(bytes);
    // Without root attributes has_viewbox and both sizes keep the values they already had.
    if (!attrs) return;
    auto get = [&](const char* key) {
        auto it = attrs->find(key);
        return it == attrs->end() ? std::string() : it->second;
    };
    try {
        std::string vb = get("viewBox");
        has_viewbox = !strip_text(vb).empty();
        std::string w = get("width"), h = get("height");
        auto vb_part = [&](std::size_t index) -> std::optional<double> {
            // The numbers are separated by runs of white space and commas.
            std::string stripped = strip_text(vb);
            // The list starts with one empty part, and a separator opens a new part only when the
            // last one has text, so runs of separators collapse: "0,0  200 100" gives four parts,
            // of which index 2 is the width and index 3 the height.
            std::vector<std::string> parts{""};
            for (char c : stripped) {
                bool sep = c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
                if (!sep) parts.back() += c;
                else if (!parts.back().empty()) parts.emplace_back();
            }
            // A viewBox with fewer than four numbers gives no size, and the caller then leaves the
            // field as it was.
            if (parts.size() < 4) return std::nullopt;
            auto v = parse_float_text(parts[index]);
            if (!v) throw ValueError("could not convert string to float: " + single_quoted(parts[index]));
            return *v;
        };
        // A percentage sizes the drawing to a page it does not know; as viewers
        // do, the viewBox then gives the size. Without one the page has no
        // size, and the Y axis is flipped about the drawing's own top instead.
        auto percentage = [](const std::string& v) {
            const std::string t = strip_text(v);
            return !t.empty() && t.back() == '%';
        };
        // A given size that is no percentage wins over the viewBox. With width "100%" and viewBox
        // "0 0 200 100" the width becomes 200 pixels, about 52.92 mm. When neither the attribute
        // nor a viewBox is there, size_mm is not touched.
        auto read_size = [&](const std::string& given, const char* name, std::size_t vb_index, double& size_mm) {
            if (!given.empty() && !percentage(given)) {
                size_mm = parse_dimension(given, has_viewbox);
            } else if (has_viewbox) {
                if (auto v = vb_part(vb_index)) size_mm = *v * (25.4 / DEFAULT_DPI);
            } else if (!given.empty()) {
                size_mm = 0.0;
                *console << "[SVGReaderV5] WARNING: " << name << "=\"" << strip_text(given) << "\""
                          << " is relative to a page the drawing does not give (no viewBox): the drawing's own "
                             "extent is used instead"
                          << std::endl;
            }
        };
        // Width comes first, so an unreadable width ends the block before the height is looked at,
        // while an unreadable height leaves the width in place.
        read_size(w, "width", 2, svg_width_mm);
        read_size(h, "height", 3, svg_height_mm);
    } catch (const std::exception&) {
        // The size stays as far as it was determined.
    }
}

SVGReaderV5::TemporaryFiles::~TemporaryFiles() {
    for (const std::string& path : paths) {
        std::error_code ec;
        // The overload with an error code reports a failed removal instead of throwing, so a file
        // that is already gone neither escapes the destructor as an exception nor keeps the later
        // files from being removed.
        fs::remove(path, ec);
    }
}

// The scale is the same for every document, about 0.2646 mm per pixel. It still has to be set
// before elements are converted, since scale_to_mm starts at 1.0.
void SVGReaderV5::_calculate_scale(const svg::SvgDocument& /*svg*/) { scale_to_mm = 25.4 / DEFAULT_DPI; }

// Const, and printing to the stream it is given instead of console, because convert_shapes_ahead
// runs it for many elements at once and keeps each one's lines apart.
SVGReaderV5::ElementShapes SVGReaderV5::_element_shapes(const svg::Element& element, std::ostream& out) const {
    ElementShapes shapes;
    auto convert = [&] {
        // The element's transform is already applied to this path, so both conversions see the
        // same points and have only the millimetre scale left to add.
        svg::Path path = element.reified_path();
        shapes.geometry = _path_to_polygon(&path, flatness, scale_to_mm, out);
        if (preserve_centerlines) shapes.centerline = _path_to_centerline_geometry(&path, flatness, scale_to_mm, out);
    };
    // A path element lets its conversion errors out to the caller, whereas a basic shape that
    // fails is treated as having whatever shapes were assigned so far, possibly none.
    if (element.kind == svg::ElementKind::Path) {
        convert();
    } else {
        try {
            convert();
        } catch (const ShapeTooComplex&) {
            // A shape over the limits must refuse the drawing, not vanish like other failed
            // shapes; read_prepared catches this and adds the element's name.
            throw;
        } catch (const std::exception&) {
            // What was assigned before the error stays.
        }
    }
    return shapes;
}

std::optional<SVGEntityV5> SVGReaderV5::_process_element(const svg::Element& element) {
    return _process_element(element, nullptr);
}

std::optional<SVGEntityV5> SVGReaderV5::_process_element(const svg::Element& element, ElementShapes* shapes) {
    Geometry geometry;
    Geometry centerline;
    bool is_image = false;
    std::optional<std::string> image_path;

    if (element.kind == svg::ElementKind::Path || element.is_shape()) {
        // Shapes converted ahead are moved out, so the caller's copy is spent after this call.
        // Without them the conversion happens here and prints straight to console.
        ElementShapes converted = shapes ? std::move(*shapes) : _element_shapes(element, *console);
        geometry = std::move(converted.geometry);
        centerline = std::move(converted.centerline);
    } else if (element.kind == svg::ElementKind::Image) {
        try {
            image_path = image_file(element, base_dir, temporary_files_->paths, *console);
            if (image_path && !image_path->empty()) {
                double x = element.x, y = element.y, w = element.width, h = element.height;
                Point corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
                CoordList ring;
                // Each corner is transformed by itself, so a rotated image gives a tilted outline
                // rather than an upright box around it.
                for (auto& c : corners) ring.push_back(to_coord(element.transform.point_in_matrix_space(c)));
                // A polygon ring has to end on its first point.
                ring.push_back(ring.front());
                geometry = Geometry::polygon(ring).scale(scale_to_mm, scale_to_mm, {0.0, 0.0});
                is_image = true;
            }
        } catch (const std::exception&) {
            // A failed image is left with null geometry, which drops its path below and ends in no
            // record, so read_prepared can remark on it.
            geometry = Geometry();
            is_image = false;
        }
        if (geometry.is_null()) image_path.reset();
    } else {
        return std::nullopt;
    }

    if (geometry.is_null()) {
        if (centerline.is_null()) return std::nullopt;
        // Without an area the centre line stands in as the geometry. It is copied, because the
        // record also keeps it as centerline_geometry further down.
        geometry = centerline;
    }

    SVGEntityV5 entity;
    Json metadata = _parse_metadata(element, entity.description_error);
    entity.geometry = std::move(geometry);
    if (auto it = metadata.find("cutType"); it != metadata.end()) entity.cut_type = *it;
    if (auto it = metadata.find("targetDepth"); it != metadata.end()) entity.target_depth = json_to_float(*it);
    if (auto it = metadata.find("startDepth"); it != metadata.end()) entity.start_depth = json_to_float(*it);
    auto z = metadata.find("zIndex");
    if (z != metadata.end()) entity.z_index = json_to_int(*z);
    // The cut order falls back to zIndex. With zIndex 3 alone both fields become 3; with cutOrder
    // 7 as well, z_index is 3 and cut_order is 7.
    if (auto it = metadata.find("cutOrder"); it != metadata.end()) entity.cut_order = json_to_int(*it);
    else if (z != metadata.end()) entity.cut_order = json_to_int(*z);
    entity.is_image = is_image;
    entity.image_path = image_path;
    entity.centerline_geometry = std::move(centerline);
    // The description is moved last, since the lookups above hold iterators into it.
    entity.attributes = std::move(metadata);
    if (const std::string* id = element.value("id")) entity.element_id = *id;
    if (is_image)
        if (const std::string* par = element.value("preserveAspectRatio")) entity.preserve_aspect_ratio = *par;
    return entity;
}

void SVGReaderV5::_calculate_bounds() {
    if (entities.empty()) {
        bounds = {0.0, 0.0, 0.0, 0.0};
        return;
    }
    // Opposite infinities let the first box with content replace all four values, wherever the
    // drawing lies.
    double minx = HUGE_VAL, miny = HUGE_VAL, maxx = -HUGE_VAL, maxy = -HUGE_VAL;
    for (const auto& e : entities) {
        if (e.geometry.is_null() || e.geometry.is_empty()) continue;
        Bounds b = e.geometry.bounds();
        minx = std::min(minx, b.minx);
        miny = std::min(miny, b.miny);
        maxx = std::max(maxx, b.maxx);
        maxy = std::max(maxy, b.maxy);
    }
    bounds = {minx, miny, maxx, maxy};
}

using svg_reading::description_object;
using svg_reading::drawn_element;
using svg_reading::left_out_reason;
using svg_reading::merge_description;
using svg_reading::name_of;

std::vector<SVGEntityV5>& SVGReaderV5::read(const std::string& svg_file) {
    // Relative image references resolve against the drawing's own folder, not the working
    // directory. This must be set before read_prepared, which looks images up while it walks the
    // elements.
    base_dir = fs::absolute(fs::path(svg_file)).lexically_normal().parent_path().string();
    *console << "[SVGReaderV5] Reading with flatness=" << float_repr(flatness) << std::endl;
    return read_prepared(_preprocess_file(svg_file));
}

std::vector<SVGEntityV5>& SVGReaderV5::read_buffer(std::string content, const std::string& dir) {
    base_dir = dir;
    *console << "[SVGReaderV5] Reading with flatness=" << float_repr(flatness) << std::endl;
    return read_prepared(_preprocess_bytes(std::move(content)));
}

namespace {

/// The shapes of one element converted ahead of the reading loop, with what
/// their conversion printed, or the failure it raised.
using ConvertedShapes = AheadItem<SVGReaderV5::ElementShapes>;

/// Fewest path and shape elements worth converting on several cores.
constexpr std::size_t PARALLEL_ELEMENTS = 32;
/// Most points an element converted ahead may flatten to, counting every curve
/// at its finest subdivision; larger elements are left to the reading loop, so
/// that the conversions running at once stay within a few budgets of a path.
constexpr std::size_t AHEAD_ELEMENT_POINTS = 1'000'000;

/// The most points the segments of `path` can flatten to.
std::size_t flattened_points_bound(const svg::Path& path) {
    // With a depth limit of 10 a curve counts as 2048 points and an arc as 65536. A path of 15
    // arcs, 983040 points, may therefore be converted ahead, while one of 16 arcs, 1048576 points,
    // is left to the reading loop.
    const std::size_t curve = std::size_t{2} << MAX_SUBDIVISION_DEPTH;
    const std::size_t arc = std::size_t{1} << (MAX_SUBDIVISION_DEPTH + 6);
    std::size_t bound = 0;
    for (const svg::Segment& segment : path.segments) {
        switch (segment.kind) {
            case svg::SegmentKind::CubicBezier:
            case svg::SegmentKind::QuadraticBezier: bound += curve; break;
            case svg::SegmentKind::Arc: bound += arc; break;
            default: bound += 1; break;
        }
    }
    return bound;
}

/// Converts the path and shape elements of `document` on all cores, in the
/// element order of the document. Each conversion depends only on its element
/// and the reader's settings, and its printed lines are kept, so the reading
/// loop takes them in order and prints and fails exactly where converting one
/// by one would. The conversions stop once they hold more points than a whole
/// drawing may have; what they left is converted by the loop. Empty when there
/// are too few elements to share out.
std::vector<ConvertedShapes> convert_shapes_ahead(const SVGReaderV5& reader, const svg::SvgDocument& document) {
    const auto& elements = document.elements();
    // Filled completely before the workers start and merely read by them, so it needs no lock.
    std::vector<bool> marked(elements.size(), false);
    std::size_t count = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const svg::Element& element = *elements[i];
        // The same elements are passed over as in the reading loop, so no work is spent on shapes
        // that loop would not ask for.
        if (const std::string* vis = element.value("visibility"); vis && *vis == "hidden") continue;
        if (element.kind == svg::ElementKind::Desc) continue;
        if (element.kind != svg::ElementKind::Path && !element.is_shape()) continue;
        if (flattened_points_bound(element.path) > AHEAD_ELEMENT_POINTS) continue;
        marked[i] = true;
        ++count;
    }
    if (count < PARALLEL_ELEMENTS) return {};

    // Atomic because workers add to it while others test it. Conversions already running can carry
    // it past the limit; it just stops new work, and the refusal itself is decided by the loop's
    // own count.
    std::atomic<std::size_t> points{0};
    // The result is indexed by element, marked or not, so that position i here is position i in
    // the reading loop.
    std::vector<ConvertedShapes> converted = compute_ahead<SVGReaderV5::ElementShapes>(
        elements.size(), 16, [&](std::size_t i) { return marked[i] && points.load() <= reader.max_drawing_points; },
        [&](std::size_t i, SVGReaderV5::ElementShapes& shapes, std::ostream& printed) {
            shapes = reader._element_shapes(*elements[i], printed);
            for (const Geometry* g : {&shapes.geometry, &shapes.centerline})
                if (!g->is_null()) points += static_cast<std::size_t>(g->num_points());
        });
    return converted;
}

}  // namespace

std::vector<SVGEntityV5>& SVGReaderV5::read_prepared(Prepared prepared) {
    _parse_svg_metadata(prepared.bytes);
    svg::ParseOptions options;
    options.ppi = DEFAULT_DPI;
    svg::SvgDocument document = svg::SvgDocument::parse(prepared.bytes, options);
    _calculate_scale(document);
    *console << "[SVGReaderV5] Size: " << format_fixed(svg_width_mm, 2) << " x " << format_fixed(svg_height_mm, 2)
              << " mm" << std::endl;

    // Results of an earlier read are dropped here, so the reference that read returned then now
    // shows the new records.
    entities = std::vector<SVGEntityV5>();
    notices.clear();
    // This has to follow _calculate_scale, because the conversions use scale_to_mm.
    std::vector<ConvertedShapes> converted = convert_shapes_ahead(*this, document);
    // The newest record is held back instead of stored at once, so a description that follows it
    // can still be merged. It moves to entities when the next record appears or the loop ends.
    std::optional<SVGEntityV5> last_entity;
    // The element that made `last_entity`.
    const svg::Element* last_element = nullptr;
    std::size_t drawing_points = 0;
    // A drawn element that carries parameters and makes no record is named.
    const svg::Element* last_left_out = nullptr;
    auto left_out = [&](const svg::Element& element, const std::string& reason) {
        // An element without parameters is passed over silently; a remark is made just for drawn
        // elements that ask for machining.
        if (!drawn_element(element) || _parse_metadata(element).empty()) return;
        notices.push_back({name_of(element, scale_to_mm), std::nullopt, reason});
        last_left_out = &element;
    };
    const auto& elements = document.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        if (const std::string* vis = element->value("visibility"); vis && *vis == "hidden") {
            left_out(*element, "is left out: it is hidden (visibility: hidden), so it is not drawn");
            continue;
        }
        if (element->kind == svg::ElementKind::Desc) {
            if (!last_entity) continue;
            // A description belongs to its own element: it merges into the
            // record made last only when that record is its parent's, or a
            // sibling's drawn before it; never into another parent's element.
            const svg::Element* parent = element->parent;
            // A description right after a path in the same group has the path's parent as its own,
            // so it merges. If it sits in a separate group after that path, neither test holds,
            // and the other branch makes a remark when it has parameters to apply.
            if (last_element == parent || (last_element && last_element->parent == parent)) {
                merge_description(*last_entity, *element);
            } else if (parent && description_object(*element)) {
                SVGElementName record = name_of(*last_element, scale_to_mm);
                // The record's real geometry gives a truer box than the element's points. At this
                // stage both are in millimetres with Y down, so the later moves fit either.
                if (!last_entity->geometry.is_null() && !last_entity->geometry.is_empty())
                    record.box = last_entity->geometry.bounds();
                // An element left out and its own description make one remark.
                if (parent == last_left_out && !notices.back().record_element)
                    notices.back().record_element = std::move(record);
                else
                    notices.push_back({name_of(*parent, scale_to_mm), std::move(record), ""});
            }
            continue;
        }
        std::optional<SVGEntityV5> entity;
        try {
            // Elements not marked, or not reached before the conversions stopped, have no finished
            // entry and are converted in the other branch.
            if (i < converted.size() && converted[i].done) {
                ConvertedShapes& ahead = converted[i];
                // The kept lines are printed before the error is raised again, which keeps the
                // order of a direct conversion. Raising it inside this try lets the handler below
                // name the element in both cases.
                if (!ahead.printed.empty()) *console << ahead.printed << std::flush;
                if (ahead.error) std::rethrow_exception(ahead.error);
                entity = _process_element(*element, &ahead.value);
            } else {
                entity = _process_element(*element);
            }
        } catch (const ShapeTooComplex& e) {
            throw ValueError("SVG element " + element_name(*element, i) + " is refused: " + e.what());
        }
        if (entity) {
            drawing_points += static_cast<std::size_t>(entity->geometry.num_points());
            if (!entity->centerline_geometry.is_null())
                drawing_points += static_cast<std::size_t>(entity->centerline_geometry.num_points());
            // A drawing with exactly the permitted number of points is still accepted. Centre
            // lines count as well as areas.
            if (drawing_points > max_drawing_points)
                throw ValueError("SVG drawing flattens to more than " + std::to_string(max_drawing_points) + " points");
            if (last_entity) entities.push_back(std::move(*last_entity));
            last_entity = std::move(entity);
            // The pointer stays valid because document owns the element and lives until this
            // method returns.
            last_element = element.get();
        } else {
            left_out(*element, left_out_reason(*element));
        }
    }
    if (last_entity) entities.push_back(std::move(*last_entity));

    // The boxes of the remarks go where the records go.
    auto notice_boxes = [&](const auto& move) {
        for (SVGReadNotice& notice : notices) {
            if (notice.element.box) move(*notice.element.box);
            if (notice.record_element && notice.record_element->box) move(*notice.record_element->box);
        }
    };

    // A header of "0,0" skips the whole block, including the fixed 0.54 mm.
    if (prepared.off_x != 0.0 || prepared.off_y != 0.0) {
        double off_x_mm = prepared.off_x * PX_TO_MM;
        double off_y_mm = prepared.off_y * PX_TO_MM;
        // For a header of "96,-96" the offsets are 25.4 and -25.4 + 0.54 = -24.86 mm, so the
        // records move by -25.4 in X and -24.86 in Y.
        off_y_mm += 0.54;
        *console << "[SVGReaderV5] Applying Offset: Raw(" << float_repr(prepared.off_x) << ", "
                  << float_repr(prepared.off_y) << ") -> MM(" << format_fixed(off_x_mm, 2) << ", "
                  << format_fixed(off_y_mm, 2) << ")" << std::endl;
        for (auto& e : entities) {
            if (!e.geometry.is_null() && !e.geometry.is_empty()) e.geometry = e.geometry.translate(-off_x_mm, off_y_mm);
            if (!e.centerline_geometry.is_null() && !e.centerline_geometry.is_empty())
                e.centerline_geometry = e.centerline_geometry.translate(-off_x_mm, off_y_mm);
        }
        notice_boxes([&](Bounds& b) { b = {b.minx - off_x_mm, b.miny + off_y_mm, b.maxx - off_x_mm, b.maxy + off_y_mm}; });
    }

    double height_to_use = svg_height_mm;
    // With no usable page height the largest Y of the records takes its place. It is measured
    // after the offset, so the flip works on the positions as they now stand.
    if (height_to_use <= 0 && !entities.empty()) {
        double max_y = 0.0;
        bool any = false;
        for (const auto& e : entities) {
            if (e.geometry.is_null() || e.geometry.is_empty()) continue;
            double y = e.geometry.bounds().maxy;
            // The first value is taken as it is: starting from 0 would give the wrong top for a
            // drawing that lies wholly at negative Y.
            max_y = any ? std::max(max_y, y) : y;
            any = true;
        }
        height_to_use = any ? max_y : 0.0;
    }
    if (height_to_use > 0) {
        // Each Y becomes the height minus Y: at a height of 100, a shape from 10 to 30 ends up
        // from 70 to 90.
        auto flip = [&](const Geometry& g) { return g.scale(1.0, -1.0, {0.0, 0.0}).translate(0.0, height_to_use); };
        for (auto& e : entities) {
            if (!e.geometry.is_null() && !e.geometry.is_empty()) e.geometry = flip(e.geometry);
            if (!e.centerline_geometry.is_null() && !e.centerline_geometry.is_empty())
                e.centerline_geometry = flip(e.centerline_geometry);
        }
        // Mirroring swaps the ends of the Y range, so the new minimum comes from the old maximum.
        notice_boxes([&](Bounds& b) { b = {b.minx, height_to_use - b.maxy, b.maxx, height_to_use - b.miny}; });
    }
    // The bounds are taken last so that they describe the records after the offset and the flip.
    _calculate_bounds();
    return entities;
}

}  // namespace ormavex
