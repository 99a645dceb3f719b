#include "file_io/svg_reader_v5.h"

#include "geometry/self_crossing.h"
#include "geometry/svg_polygon_merge.h"
#include "platform/parallel.h"
#include "platform/text_file.h"
#include "platform/json_reader.h"
#include "utils/unicode_text.h"
#include "utils/errors.h"
#include "utils/number_text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <numbers>
#include <sstream>
#include <unistd.h>

namespace ormavex {

namespace fs = std::filesystem;
using svg::Point;

namespace {

constexpr double PX_TO_MM = 25.4 / 96.0;  // the header offset factor, fixed
constexpr double MIN_AREA = 0.001;          // mm²
constexpr double MIN_LEN = 0.1;             // mm

// ---------------------------------------------------------------- text helpers

/// Removes Unicode white space at both ends of a UTF-8 text.
std::string strip_text(std::string_view s) { return strip_whitespace(std::string(s)); }

/// Removes ASCII white space at both ends of a byte string.
std::string_view strip_bytes(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::string single_quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// An element as a message names it: its tag with its id, or with its place
/// among the drawing's elements (from 1) when it has none.
std::string element_name(const svg::Element& element, std::size_t index) {
    if (const std::string* id = element.value("id"); id && !id->empty())
        return "<" + element.tag + " id=\"" + *id + "\">";
    return "<" + element.tag + "> (element " + std::to_string(index + 1) + ")";
}

}  // namespace

/// A JSON value as an integer (number truncated toward zero, boolean, whole text).
std::int64_t json_to_int(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw ValueError("integer out of range: " + v.dump());
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
        double t = std::trunc(d);
        if (t >= 9.2233720368547758e18 || t < -9.2233720368547758e18)
            throw ValueError("integer out of range: " + float_repr(d));
        return static_cast<std::int64_t>(t);
    }
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (auto i = parse_int_text(s)) return *i;
        throw ValueError("invalid literal for int() with base 10: " + single_quoted(s));
    }
    throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                    json_type_name(v) + "'");
}

namespace {

/// Truthiness of a JSON value: null, false, 0, "", [] and {} are false.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return v.get<std::int64_t>() != 0 || (v.is_number_unsigned() && v.get<std::uint64_t>() != 0);
    if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
    return true;
}

/// Deepest nesting of arrays and objects accepted in a description; deeper text
/// is passed over like text that is not JSON.
constexpr int MAX_JSON_DEPTH = 900;

/// Nesting depth of the arrays and objects in a JSON text (strings skipped).
int json_nesting_depth(const std::string& text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

/// Parses a description; nullopt for text that is not JSON.
/// The JSON value of `text`; none when it is not JSON, with the reason in
/// `error` when that is given.
std::optional<Json> parse_json(const std::string& text, std::string* error = nullptr) {
    if (json_nesting_depth(text) > MAX_JSON_DEPTH) {
        if (error) *error = "nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep";
        return std::nullopt;
    }
    if (!error) {
        Json j = Json::parse(text, nullptr, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // The library's own tag in brackets says nothing to a drawing's author.
        std::string message = e.what();
        if (!message.empty() && message.front() == '[') {
            const auto close = message.find("] ");
            if (close != std::string::npos) message.erase(0, close + 2);
        }
        *error = message;
        return std::nullopt;
    }
}

/// True when a description is written as JSON parameters rather than as prose.
bool meant_as_parameters(const std::string& text) {
    const std::string stripped = strip_text(text);
    return !stripped.empty() && (stripped.front() == '{' || stripped.front() == '[');
}

/// Standard base64 with characters outside the alphabet skipped; an incomplete
/// final group is an error.
std::string base64_decode(std::string_view data) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int quad = 0;
    int pads = 0;
    for (char c : data) {
        if (c == '=') {
            if (quad >= 2) {
                ++pads;
                if (quad + pads >= 4) {
                    if (quad == 2) out += static_cast<char>((acc >> 4) & 0xff);
                    else {
                        out += static_cast<char>((acc >> 10) & 0xff);
                        out += static_cast<char>((acc >> 2) & 0xff);
                    }
                    return out;
                }
            }
            continue;
        }
        int v = value(c);
        if (v < 0) continue;
        if (pads > 0) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++quad == 4) {
            out += static_cast<char>((acc >> 16) & 0xff);
            out += static_cast<char>((acc >> 8) & 0xff);
            out += static_cast<char>(acc & 0xff);
            acc = 0;
            quad = 0;
        }
    }
    if (quad == 1) throw ValueError("Invalid base64-encoded string: number of data characters cannot be 1 more than a multiple of 4");
    if (quad != 0) throw ValueError("Incorrect padding");
    return out;
}

/// Writes bytes to a new file "svg_embedded_<unique>.png" in the temporary
/// folder and returns its full path; the file stays after the run.
std::string write_embedded_image(const std::string& bytes) {
    std::string pattern = (fs::temp_directory_path() / "svg_embedded_XXXXXX.png").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) throw OSError("cannot create a temporary file for an embedded image");
    ::close(fd);
    std::string path(name.data());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        ::unlink(path.c_str());
        throw OSError("cannot write the embedded image to " + path);
    }
    return path;
}

/// "[-+]?\d+(\.\d+)?,[-+]?\d+(\.\d+)?" over the whole text: two plain decimal
/// numbers separated by a comma.
bool is_offset_header(std::string_view s) {
    std::size_t i = 0;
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
    if (!number() || i >= s.size() || s[i] != ',') return false;
    ++i;
    return number() && i == s.size();
}

Coord to_coord(Point p) { return {p.x, p.y}; }

CoordList to_coords(const std::vector<Point>& pts) {
    CoordList out;
    out.reserve(pts.size());
    for (auto p : pts) out.push_back(to_coord(p));
    return out;
}

bool is_polygonal(GeometryType t) { return t == GeometryType::Polygon || t == GeometryType::MultiPolygon; }
bool is_lineal(GeometryType t) { return t == GeometryType::LineString || t == GeometryType::MultiLineString; }

Geometry repair_if_invalid(Geometry g) {
    if (!g.is_null() && is_polygonal(g.type()) && !g.is_valid()) return repair_polygon(g);
    return g;
}

/// Guards the number of points one path may produce.
void check_point_budget(std::size_t count) {
    if (count > MAX_PATH_POINTS)
        throw ValueError("path flattens to more than " + std::to_string(MAX_PATH_POINTS) + " points");
}

}  // namespace

// ---------------------------------------------------------------- flattening

std::vector<Point> _adaptive_flatten_cubic_bezier(Point start, Point control1, Point control2, Point end,
                                                  double flatness, double scale, int max_depth) {
    const double flatness_px = scale > 0 ? flatness / scale : flatness;
    std::vector<Point> out;

    auto chord_error = [](Point p0, Point p1, Point p2, Point p3) {
        double dx = p3.x - p0.x, dy = p3.y - p0.y;
        double line_len_sq = dx * dx + dy * dy;
        if (line_len_sq < 1e-10) {
            double d1 = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y));
            double d2 = std::sqrt((p2.x - p0.x) * (p2.x - p0.x) + (p2.y - p0.y) * (p2.y - p0.y));
            return std::max(d1, d2);
        }
        double line_len = std::sqrt(line_len_sq);
        double cross1 = (p1.x - p0.x) * dy - (p1.y - p0.y) * dx;
        double cross2 = (p2.x - p0.x) * dy - (p2.y - p0.y) * dx;
        return std::max(std::fabs(cross1) / line_len, std::fabs(cross2) / line_len);
    };
    auto mid = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };

    auto subdivide = [&](auto& self, Point p0, Point c1, Point c2, Point p3, int depth) -> void {
        if (depth > max_depth) {
            out.push_back({p3.x * scale, p3.y * scale});
            return;
        }
        double error = chord_error(p0, c1, c2, p3);
        if (error <= flatness_px) {
            out.push_back({p3.x * scale, p3.y * scale});
            return;
        }
        Point q0 = mid(p0, c1), q1 = mid(c1, c2), q2 = mid(c2, p3);
        Point r0 = mid(q0, q1), r1 = mid(q1, q2);
        Point s = mid(r0, r1);
        self(self, p0, q0, r0, s, depth + 1);
        self(self, s, r1, q2, p3, depth + 1);
    };
    subdivide(subdivide, start, control1, control2, end, 0);
    return out;
}

std::vector<Point> _adaptive_flatten_quadratic_bezier(Point start, Point control, Point end, double flatness,
                                                      double scale, int max_depth) {
    const double k = 0.6666666666666666;
    Point c1{start.x + k * (control.x - start.x), start.y + k * (control.y - start.y)};
    Point c2{end.x + k * (control.x - end.x), end.y + k * (control.y - end.y)};
    return _adaptive_flatten_cubic_bezier(start, c1, c2, end, flatness, scale, max_depth);
}

std::vector<Point> _adaptive_flatten_arc(const svg::Segment& segment, double flatness, double scale, int max_depth) {
    auto end_only = [&]() { return std::vector<Point>{{segment.end.x * scale, segment.end.y * scale}}; };
    // Only an arc can be measured and sampled.
    if (segment.kind != svg::SegmentKind::Arc) return end_only();

    const double arc_length = segment.length();
    const double arc_length_mm = arc_length * scale;
    const double tolerance = std::max(flatness, 1e-9);
    const double rx_mm = std::fabs(segment.rx) * scale;
    const double ry_mm = std::fabs(segment.ry) * scale;
    if (std::isnan(arc_length_mm) || std::isnan(rx_mm) || std::isnan(ry_mm) || std::isnan(tolerance))
        return end_only();

    double curvature_radius;
    if (rx_mm > 1e-12 && ry_mm > 1e-12) {
        // The tightest curvature of the ellipse (at the ends of its major axis),
        // so the sagitta stays within the tolerance along the whole arc.
        curvature_radius = std::min(rx_mm * rx_mm / ry_mm, ry_mm * ry_mm / rx_mm);
    } else {
        curvature_radius = std::max({rx_mm, ry_mm, arc_length_mm / std::numbers::pi, tolerance});
    }

    double max_chord_length;
    if (tolerance >= curvature_radius) {
        max_chord_length = 2 * curvature_radius;
    } else {
        max_chord_length = 2 * std::sqrt(std::max(0.0, 2 * curvature_radius * tolerance - tolerance * tolerance));
    }

    double sample_count;
    if (max_chord_length <= 1e-12) {
        sample_count = 8;
    } else {
        sample_count = std::ceil(arc_length_mm / max_chord_length);
        if (!std::isfinite(sample_count)) return end_only();
    }
    if (max_depth + 6 < 0) return end_only();
    const double max_samples = std::ldexp(1.0, std::min(max_depth + 6, 40));
    const std::size_t n = static_cast<std::size_t>(std::max(8.0, std::min(sample_count, max_samples)));

    std::vector<double> t_values;
    t_values.reserve(n);
    for (std::size_t k = 1; k <= n; ++k) t_values.push_back(static_cast<double>(k) / static_cast<double>(n));
    std::vector<Point> points = segment.npoint(t_values);
    for (auto& p : points) p = {p.x * scale, p.y * scale};
    return points;
}

// ---------------------------------------------------------------- sizes

double parse_dimension(const std::optional<std::string>& dimension_str, bool /*has_viewbox*/) {
    if (!dimension_str || dimension_str->empty()) return 0.0;
    std::string s(strip_text(*dimension_str));
    struct Unit {
        const char* suffix;
        double factor;
    };
    static const Unit units[] = {{"mm", 1.0}, {"in", 25.4}, {"cm", 10.0}, {"pt", 0.35277777777777775},
                                 {"px", 25.4 / DEFAULT_DPI}};
    for (const auto& u : units) {
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, u.suffix) == 0) {
            std::string rest = s.substr(0, s.size() - 2);
            auto v = parse_float_text(rest);
            if (!v) throw ValueError("could not convert string to float: " + single_quoted(strip_text(rest)));
            return u.suffix[0] == 'm' ? *v : *v * u.factor;
        }
    }
    // A leading number (sign, digits, optional point, at least one final digit)
    // is read as pixels; whatever follows it is ignored.
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    std::size_t int_end = i;
    while (int_end < s.size() && is_digit(s[int_end])) ++int_end;
    std::size_t end = int_end;
    if (int_end + 1 < s.size() && s[int_end] == '.' && is_digit(s[int_end + 1])) {
        end = int_end + 1;
        while (end < s.size() && is_digit(s[end])) ++end;
    }
    if (end == i) return 0.0;
    return std::strtod(s.substr(0, end).c_str(), nullptr) * (25.4 / DEFAULT_DPI);
}

// ---------------------------------------------------------------- cleaning

double point_distance_2d(Point p1, Point p2) {
    double dx = p1.x - p2.x, dy = p1.y - p2.y;
    return std::sqrt(dx * dx + dy * dy);
}

std::vector<Point> _clean_coords(const std::vector<Point>& coords, double min_distance) {
    if (coords.size() < 3) return coords;
    std::vector<Point> cleaned{coords.front()};
    for (std::size_t i = 1; i < coords.size(); ++i) {
        const Point& p = coords[i];
        const Point& last = cleaned.back();
        if (std::sqrt((p.x - last.x) * (p.x - last.x) + (p.y - last.y) * (p.y - last.y)) > min_distance)
            cleaned.push_back(p);
    }
    if (cleaned.size() >= 3 && (cleaned.front().x != cleaned.back().x || cleaned.front().y != cleaned.back().y))
        cleaned.push_back(cleaned.front());
    return cleaned;
}

namespace {

/// _clean_geometry for a value whose validity may already be known: a
/// polygonal value found valid once is not tested again, nor are the parts
/// kept of it (a large outline takes seconds per test).
Geometry clean_geometry(const Geometry& input, bool known_valid) {
    if (input.is_null() || input.is_empty()) return {};
    try {
        bool valid = known_valid;
        Geometry geom = input;
        if (!valid && is_polygonal(geom.type())) {
            valid = geom.is_valid();
            if (!valid) geom = repair_polygon(geom);
        }
        if (geom.is_null() || geom.is_empty()) return {};
        Geometry result;
        switch (geom.type()) {
            case GeometryType::MultiPolygon: {
                std::vector<Geometry> kept;
                for (auto& part : geom.parts())
                    if (part.area() > MIN_AREA) kept.push_back(std::move(part));
                if (kept.empty()) return {};
                result = kept.size() > 1 ? Geometry::multi_polygon(std::move(kept)) : std::move(kept.front());
                break;
            }
            case GeometryType::Polygon:
                if (geom.area() < MIN_AREA) return {};
                result = std::move(geom);
                break;
            case GeometryType::MultiLineString: {
                std::vector<Geometry> kept;
                for (auto& part : geom.parts())
                    if (part.length() > MIN_LEN) kept.push_back(std::move(part));
                if (kept.empty()) return {};
                result = kept.size() > 1 ? Geometry::multi_line_string(std::move(kept)) : std::move(kept.front());
                break;
            }
            case GeometryType::LineString:
                if (geom.length() < MIN_LEN) return {};
                result = std::move(geom);
                break;
            case GeometryType::GeometryCollection: {
                std::vector<Geometry> polys, lines;
                for (auto& member : geom.parts()) {
                    GeometryType t = member.type();
                    if (is_polygonal(t) && member.area() > MIN_AREA) polys.push_back(std::move(member));
                    else if (is_lineal(t) && member.length() > MIN_LEN) lines.push_back(std::move(member));
                }
                if (polys.empty() && lines.empty()) return {};
                for (auto& l : lines) polys.push_back(std::move(l));
                result = Geometry::union_all(polys);
                break;
            }
            default:
                result = std::move(geom);
                break;
        }
        if (valid && is_polygonal(result.type())) return result;
        return repair_if_invalid(std::move(result));
    } catch (const ShapeTooComplex&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

Geometry _clean_geometry(const Geometry& input) { return clean_geometry(input, false); }

// ---------------------------------------------------------------- paths

namespace {

/// The points of a drawn line, each kept only when it lies farther than the
/// minimum segment length from the last kept one.
std::vector<Point> thinned_line_points(const std::vector<Point>& coords) {
    std::vector<Point> kept;
    if (coords.empty()) return kept;
    kept.push_back(coords.front());
    for (std::size_t i = 1; i < coords.size(); ++i)
        if (point_distance_2d(coords[i], kept.back()) > MIN_SEGMENT_LENGTH) kept.push_back(coords[i]);
    return kept;
}

}  // namespace

Geometry _path_to_polygon(const svg::Path* path, double flatness, double scale, std::ostream& out) {
    if (path == nullptr) return {};
    std::vector<Geometry> all_geoms;
    bool single_valid = false;  // the last polygon added passed the validity test
    try {
        std::size_t budget = 0;
        for (const auto& subpath : path->subpath_views()) {
            std::vector<Point> current_ring;
            std::optional<Point> last_point;
            bool close_drawn = false;
            auto add_point = [&](Point p) {
                current_ring.push_back({p.x * scale, p.y * scale});
                last_point = p;
            };
            for (const auto& seg : subpath) {
                switch (seg.kind) {
                    case svg::SegmentKind::Move:
                    case svg::SegmentKind::Line: add_point(seg.end); break;
                    case svg::SegmentKind::CubicBezier:
                        if (last_point) {
                            auto pts = _adaptive_flatten_cubic_bezier(*last_point, seg.control1, seg.control2, seg.end,
                                                                      flatness, scale);
                            current_ring.insert(current_ring.end(), pts.begin(), pts.end());
                            last_point = seg.end;
                        } else {
                            add_point(seg.end);
                        }
                        break;
                    case svg::SegmentKind::QuadraticBezier:
                        if (last_point) {
                            auto pts =
                                _adaptive_flatten_quadratic_bezier(*last_point, seg.control, seg.end, flatness, scale);
                            current_ring.insert(current_ring.end(), pts.begin(), pts.end());
                            last_point = seg.end;
                        } else {
                            add_point(seg.end);
                        }
                        break;
                    case svg::SegmentKind::Arc: {
                        auto pts = _adaptive_flatten_arc(seg, flatness, scale);
                        current_ring.insert(current_ring.end(), pts.begin(), pts.end());
                        last_point = seg.end;
                        break;
                    }
                    case svg::SegmentKind::Close: close_drawn = true; break;
                }
                check_point_budget(budget + current_ring.size());
            }
            budget += current_ring.size();

            // Consecutive repeats.
            if (!current_ring.empty()) {
                std::vector<Point> cleaned{current_ring.front()};
                for (std::size_t i = 1; i < current_ring.size(); ++i) {
                    const Point& p = current_ring[i];
                    const Point& last = cleaned.back();
                    if (std::fabs(p.x - last.x) > 0.000001 || std::fabs(p.y - last.y) > 0.000001) cleaned.push_back(p);
                }
                current_ring = std::move(cleaned);
            }
            // A subpath encloses an area when it is closed by its close command or
            // drawn back to its start; one left open is a line, cut and burnt along
            // its drawn points only, never along a closing edge that is not drawn.
            const bool drawn_closed =
                close_drawn || (current_ring.size() >= 3 &&
                                point_distance_2d(current_ring.front(), current_ring.back()) <= MIN_SEGMENT_LENGTH);
            if (!drawn_closed) {
                const std::vector<Point> kept = thinned_line_points(current_ring);
                if (kept.size() < 2) continue;
                try {
                    Geometry line = Geometry::line_string(to_coords(kept));
                    if (!line.is_empty() && line.length() > MIN_LEN) all_geoms.push_back(std::move(line));
                } catch (const std::exception&) {
                    // This subpath contributes nothing.
                }
                continue;
            }
            std::vector<Point> cleaned_ring = _clean_coords(current_ring, MIN_SEGMENT_LENGTH);
            if (cleaned_ring.size() < 2) continue;
            try {
                if (cleaned_ring.size() >= 3) {
                    Geometry poly = Geometry::polygon(to_coords(cleaned_ring));
                    const bool valid = poly.is_valid();
                    if (!valid) poly = repair_polygon(poly);
                    if (!poly.is_empty() && poly.area() > MIN_AREA) {
                        all_geoms.push_back(std::move(poly));
                        single_valid = valid;
                    }
                } else {
                    Geometry line = Geometry::line_string(to_coords(cleaned_ring));
                    if (!line.is_empty() && line.length() > MIN_LEN) all_geoms.push_back(std::move(line));
                }
            } catch (const ShapeTooComplex&) {
                throw;
            } catch (const std::exception&) {
                // This subpath contributes nothing.
            }
        }
    } catch (const ShapeTooComplex&) {
        throw;
    } catch (const std::exception& e) {
        out << "Path error: " << e.what() << std::endl;
        return {};
    }
    if (all_geoms.empty()) return {};
    try {
        if (all_geoms.size() == 1) return clean_geometry(all_geoms.front(), single_valid);
        std::vector<double> areas;
        areas.reserve(all_geoms.size());
        for (const auto& g : all_geoms) areas.push_back(g.area());
        std::vector<std::size_t> order(all_geoms.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
        std::vector<Geometry> sorted;
        sorted.reserve(order.size());
        for (auto i : order) sorted.push_back(std::move(all_geoms[i]));
        return _clean_geometry(merge_svg_polygons(sorted));
    } catch (const ShapeTooComplex&) {
        throw;
    } catch (const std::exception& e) {
        out << "[SVGReader] Geometry merge error: " << e.what() << std::endl;
        return {};
    }
}

Geometry _path_to_centerline_geometry(const svg::Path* path, double flatness, double scale, std::ostream& out) {
    if (path == nullptr) return {};
    std::vector<Geometry> lines;
    try {
        std::size_t budget = 0;
        for (const auto& subpath : path->subpath_views()) {
            std::vector<Point> coords;
            std::optional<Point> start_point;
            std::optional<Point> last_point;
            auto scaled = [&](Point p) { return Point{p.x * scale, p.y * scale}; };
            for (const auto& seg : subpath) {
                switch (seg.kind) {
                    case svg::SegmentKind::Move:
                        coords.push_back(scaled(seg.end));
                        start_point = scaled(seg.end);
                        last_point = seg.end;
                        break;
                    case svg::SegmentKind::Line:
                        coords.push_back(scaled(seg.end));
                        last_point = seg.end;
                        break;
                    case svg::SegmentKind::CubicBezier:
                        if (last_point) {
                            auto pts = _adaptive_flatten_cubic_bezier(*last_point, seg.control1, seg.control2, seg.end,
                                                                      flatness, scale);
                            coords.insert(coords.end(), pts.begin(), pts.end());
                        } else {
                            coords.push_back(scaled(seg.end));
                        }
                        last_point = seg.end;
                        break;
                    case svg::SegmentKind::QuadraticBezier:
                        if (last_point) {
                            auto pts =
                                _adaptive_flatten_quadratic_bezier(*last_point, seg.control, seg.end, flatness, scale);
                            coords.insert(coords.end(), pts.begin(), pts.end());
                        } else {
                            coords.push_back(scaled(seg.end));
                        }
                        last_point = seg.end;
                        break;
                    case svg::SegmentKind::Arc: {
                        auto pts = _adaptive_flatten_arc(seg, flatness, scale);
                        coords.insert(coords.end(), pts.begin(), pts.end());
                        last_point = seg.end;
                        break;
                    }
                    case svg::SegmentKind::Close:
                        if (start_point) coords.push_back(*start_point);
                        break;
                }
                check_point_budget(budget + coords.size());
            }
            budget += coords.size();

            coords = thinned_line_points(coords);
            if (coords.size() >= 2) {
                try {
                    Geometry line = Geometry::line_string(to_coords(coords));
                    if (!line.is_empty() && line.length() > MIN_LEN) lines.push_back(std::move(line));
                } catch (const std::exception&) {
                    // This subpath contributes nothing.
                }
            }
        }
    } catch (const std::exception& e) {
        out << "Centerline path error: " << e.what() << std::endl;
        return {};
    }
    if (lines.empty()) return {};
    Geometry result = lines.size() == 1 ? std::move(lines.front()) : Geometry::multi_line_string(std::move(lines));
    return _clean_geometry(result);
}

// ---------------------------------------------------------------- image files

std::string read_image_reference(const std::string& path, std::uintmax_t max_bytes) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw FileNotFoundError("[Errno 2] No such file or directory: " + single_quoted(path));
    if (!fs::is_regular_file(status)) throw OSError("Image reference is not a regular file: " + single_quoted(path));
    auto size = fs::file_size(path, ec);
    if (ec) throw OSError("Cannot read image reference: " + single_quoted(path));
    if (size > max_bytes)
        throw OSError("Image reference is larger than " + std::to_string(max_bytes) + " bytes: " + single_quoted(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw OSError("Cannot open image reference: " + single_quoted(path));
    std::string data(static_cast<std::size_t>(size), '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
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
    const std::string line1_text = strip_text(utf8_drop_invalid(first_line));
    std::string_view line1 = line1_text;
    if (is_offset_header(line1)) {
        auto comma = line1.find(',');
        prepared.off_x = std::strtod(std::string(line1.substr(0, comma)).c_str(), nullptr);
        prepared.off_y = std::strtod(std::string(line1.substr(comma + 1)).c_str(), nullptr);
        *console << "[SVGReaderV5] Found offset header: (" << float_repr(prepared.off_x) << ", "
                  << float_repr(prepared.off_y) << ")" << std::endl;
        prepared.bytes = nl == std::string::npos ? std::string() : content.substr(nl + 1);
        return prepared;
    }
    std::string_view head = std::string_view(content).substr(0, std::min<std::size_t>(1024, content.size()));
    std::string_view head_stripped = strip_bytes(head);
    if (!head_stripped.empty() && head_stripped.front() == '<') {
        prepared.bytes = std::move(content);
        return prepared;
    }
    std::size_t idx = content.find('<');
    if (idx != std::string::npos) {
        *console << "[SVGReaderV5] Skipped garbage bytes: " << idx << std::endl;
        prepared.bytes = content.substr(idx);
        return prepared;
    }
    prepared.bytes = std::move(content);
    return prepared;
}

void SVGReaderV5::_parse_svg_metadata(std::string_view bytes) {
    auto attrs = svg::root_attributes(bytes);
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
            std::vector<std::string> parts{""};
            for (char c : stripped) {
                bool sep = c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
                if (!sep) parts.back() += c;
                else if (!parts.back().empty()) parts.emplace_back();
            }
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
        read_size(w, "width", 2, svg_width_mm);
        read_size(h, "height", 3, svg_height_mm);
    } catch (const std::exception&) {
        // The size stays as far as it was determined.
    }
}

SVGReaderV5::TemporaryFiles::~TemporaryFiles() {
    for (const std::string& path : paths) {
        std::error_code ec;
        fs::remove(path, ec);
    }
}

void SVGReaderV5::_calculate_scale(const svg::SvgDocument& /*svg*/) { scale_to_mm = 25.4 / DEFAULT_DPI; }

Json SVGReaderV5::_parse_metadata(const svg::Element& element) const {
    std::string unused;
    return _parse_metadata(element, unused);
}

Json SVGReaderV5::_parse_metadata(const svg::Element& element, std::string& description_error) const {
    const svg::Element* curr = &element;
    int depth = 0;
    while (curr != nullptr && depth < 10) {
        if (curr->desc && !curr->desc->empty()) {
            std::string error;
            const bool parameters = meant_as_parameters(*curr->desc);
            auto j = parse_json(*curr->desc, parameters ? &error : nullptr);
            if (!j && parameters && description_error.empty()) description_error = error;
            if (j && j->is_object() && !j->empty()) return *j;
        }
        curr = curr->parent;
        ++depth;
    }
    return Json::object();
}

SVGReaderV5::ElementShapes SVGReaderV5::_element_shapes(const svg::Element& element, std::ostream& out) const {
    ElementShapes shapes;
    auto convert = [&] {
        svg::Path path = element.reified_path();
        shapes.geometry = _path_to_polygon(&path, flatness, scale_to_mm, out);
        if (preserve_centerlines) shapes.centerline = _path_to_centerline_geometry(&path, flatness, scale_to_mm, out);
    };
    if (element.kind == svg::ElementKind::Path) {
        convert();
    } else {
        try {
            convert();
        } catch (const ShapeTooComplex&) {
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
        ElementShapes converted = shapes ? std::move(*shapes) : _element_shapes(element, *console);
        geometry = std::move(converted.geometry);
        centerline = std::move(converted.centerline);
    } else if (element.kind == svg::ElementKind::Image) {
        try {
            std::string href = element.url;
            if (href.empty()) {
                if (const std::string* v = element.value("href"); v && !v->empty()) href = *v;
                else if (const std::string* x = element.value("{http://www.w3.org/1999/xlink}href")) href = *x;
            }
            if (!href.empty()) {
                if (href.rfind("data:image", 0) == 0) {
                    try {
                        auto comma = href.find(',');
                        if (comma != std::string::npos) {
                            image_path = write_embedded_image(base64_decode(href.substr(comma + 1)));
                            temporary_files_->paths.push_back(*image_path);
                        }
                    } catch (const std::exception&) {
                        image_path.reset();
                    }
                } else {
                    image_path = (!href.empty() && href.front() == '/') ? href : (fs::path(base_dir) / href).string();
                    // A reference may name only a regular file of bounded size; a
                    // file that does not exist yet is left to whoever opens it.
                    std::error_code ec;
                    auto status = fs::status(*image_path, ec);
                    if (!ec && fs::exists(status)) {
                        std::string reason;
                        if (!fs::is_regular_file(status)) reason = "not a regular file";
                        else if (fs::file_size(*image_path, ec) > MAX_IMAGE_BYTES || ec)
                            reason = "larger than " + std::to_string(MAX_IMAGE_BYTES) + " bytes";
                        if (!reason.empty()) {
                            *console << "[SVGReaderV5] Refused image reference " << single_quoted(*image_path) << ": "
                                      << reason << std::endl;
                            image_path.reset();
                        }
                    }
                }
                if (image_path && !image_path->empty()) {
                    double x = element.x, y = element.y, w = element.width, h = element.height;
                    Point corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
                    CoordList ring;
                    for (auto& c : corners) ring.push_back(to_coord(element.transform.point_in_matrix_space(c)));
                    ring.push_back(ring.front());
                    geometry = Geometry::polygon(ring).scale(scale_to_mm, scale_to_mm, {0.0, 0.0});
                    is_image = true;
                }
            }
        } catch (const std::exception&) {
            geometry = Geometry();
            is_image = false;
        }
        if (geometry.is_null()) image_path.reset();
    } else {
        return std::nullopt;
    }

    if (geometry.is_null()) {
        if (centerline.is_null()) return std::nullopt;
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
    if (auto it = metadata.find("cutOrder"); it != metadata.end()) entity.cut_order = json_to_int(*it);
    else if (z != metadata.end()) entity.cut_order = json_to_int(*z);
    entity.is_image = is_image;
    entity.image_path = image_path;
    entity.centerline_geometry = std::move(centerline);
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

namespace {

/// A later <desc> element merged into the record made last.
void merge_description(SVGEntityV5& entity, const svg::Element& desc_element) {
    try {
        if (!desc_element.desc || desc_element.desc->empty()) return;
        std::string error;
        const bool parameters = meant_as_parameters(*desc_element.desc);
        auto meta = parse_json(*desc_element.desc, parameters ? &error : nullptr);
        if (!meta && parameters && entity.description_error.empty()) entity.description_error = error;
        if (!meta || !meta->is_object()) return;
        for (auto it = meta->begin(); it != meta->end(); ++it) entity.attributes[it.key()] = it.value();
        auto get = [&](const char* key) -> const Json* {
            auto it = meta->find(key);
            return (it == meta->end() || it->is_null()) ? nullptr : &*it;
        };
        if (const Json* v = get("cutType"); v && truthy(*v)) entity.cut_type = *v;
        if (const Json* v = get("targetDepth"); v && truthy(*v)) entity.target_depth = json_to_float(*v);
        if (const Json* v = get("startDepth"); v && truthy(*v)) entity.start_depth = json_to_float(*v);
        const Json* z = get("zIndex");
        if (z) entity.z_index = json_to_int(*z);
        if (const Json* v = get("cutOrder")) entity.cut_order = json_to_int(*v);
        else if (z) entity.cut_order = json_to_int(*z);
    } catch (const std::exception&) {
        // The merge stops here; what it changed stays.
    }
}

/// The JSON object of a description element with at least one key: what a
/// merge would apply. None for prose, other JSON values and empty objects.
std::optional<Json> description_object(const svg::Element& desc_element) {
    if (!desc_element.desc || desc_element.desc->empty()) return std::nullopt;
    auto meta = parse_json(*desc_element.desc);
    if (!meta || !meta->is_object() || meta->empty()) return std::nullopt;
    return meta;
}

/// True for the elements a drawing draws: paths, basic shapes, images and
/// text (a text's inner spans belong to it and are not counted apart).
bool drawn_element(const svg::Element& element) {
    if (element.kind == svg::ElementKind::Path || element.is_shape() || element.kind == svg::ElementKind::Image)
        return true;
    return element.kind == svg::ElementKind::Text &&
           !(element.parent && element.parent->kind == svg::ElementKind::Text);
}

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

}  // namespace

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

std::vector<SVGEntityV5>& SVGReaderV5::read(const std::string& svg_file) {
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
    std::vector<bool> marked(elements.size(), false);
    std::size_t count = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const svg::Element& element = *elements[i];
        if (const std::string* vis = element.value("visibility"); vis && *vis == "hidden") continue;
        if (element.kind == svg::ElementKind::Desc) continue;
        if (element.kind != svg::ElementKind::Path && !element.is_shape()) continue;
        if (flattened_points_bound(element.path) > AHEAD_ELEMENT_POINTS) continue;
        marked[i] = true;
        ++count;
    }
    if (count < PARALLEL_ELEMENTS) return {};

    std::atomic<std::size_t> points{0};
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

    entities = std::vector<SVGEntityV5>();
    notices.clear();
    std::vector<ConvertedShapes> converted = convert_shapes_ahead(*this, document);
    std::optional<SVGEntityV5> last_entity;
    // The element that made `last_entity`.
    const svg::Element* last_element = nullptr;
    std::size_t drawing_points = 0;
    // A drawn element that carries parameters and makes no record is named.
    const svg::Element* last_left_out = nullptr;
    auto left_out = [&](const svg::Element& element, const std::string& reason) {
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
            if (last_element == parent || (last_element && last_element->parent == parent)) {
                merge_description(*last_entity, *element);
            } else if (parent && description_object(*element)) {
                SVGElementName record = name_of(*last_element, scale_to_mm);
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
            if (i < converted.size() && converted[i].done) {
                ConvertedShapes& ahead = converted[i];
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
            if (drawing_points > max_drawing_points)
                throw ValueError("SVG drawing flattens to more than " + std::to_string(max_drawing_points) + " points");
            if (last_entity) entities.push_back(std::move(*last_entity));
            last_entity = std::move(entity);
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

    if (prepared.off_x != 0.0 || prepared.off_y != 0.0) {
        double off_x_mm = prepared.off_x * PX_TO_MM;
        double off_y_mm = prepared.off_y * PX_TO_MM;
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
    if (height_to_use <= 0 && !entities.empty()) {
        double max_y = 0.0;
        bool any = false;
        for (const auto& e : entities) {
            if (e.geometry.is_null() || e.geometry.is_empty()) continue;
            double y = e.geometry.bounds().maxy;
            max_y = any ? std::max(max_y, y) : y;
            any = true;
        }
        height_to_use = any ? max_y : 0.0;
    }
    if (height_to_use > 0) {
        auto flip = [&](const Geometry& g) { return g.scale(1.0, -1.0, {0.0, 0.0}).translate(0.0, height_to_use); };
        for (auto& e : entities) {
            if (!e.geometry.is_null() && !e.geometry.is_empty()) e.geometry = flip(e.geometry);
            if (!e.centerline_geometry.is_null() && !e.centerline_geometry.is_empty())
                e.centerline_geometry = flip(e.centerline_geometry);
        }
        notice_boxes([&](Bounds& b) { b = {b.minx, height_to_use - b.maxy, b.maxx, height_to_use - b.miny}; });
    }
    _calculate_bounds();
    return entities;
}

}  // namespace ormavex
