// Path data to geometry: subpaths flattened into rings and lines, rings
// merged into polygons with holes, and the cleaning of what a conversion made.
#include "file_io/svg_reader_v5.h"

#include "file_io/svg_reader_internal.h"
#include "geometry/self_crossing.h"
#include "geometry/svg_polygon_merge.h"
#include "utils/errors.h"

#include <algorithm>
#include <cmath>

namespace ormavex {

using svg::Point;
using svg_reading::to_coord;

namespace {

// Both limits apply to coordinates already multiplied by `scale`; smaller areas and shorter lines
// are dropped as leftovers.
constexpr double MIN_AREA = 0.001;          // mm²
constexpr double MIN_LEN = 0.1;             // mm

CoordList to_coords(const std::vector<Point>& pts) {
    CoordList out;
    out.reserve(pts.size());
    for (auto p : pts) out.push_back(to_coord(p));
    return out;
}

bool is_polygonal(GeometryType t) { return t == GeometryType::Polygon || t == GeometryType::MultiPolygon; }
bool is_lineal(GeometryType t) { return t == GeometryType::LineString || t == GeometryType::MultiLineString; }

// Null values and lines pass through untouched; only polygons and multipolygons are tested and,
// when invalid, rebuilt.
Geometry repair_if_invalid(Geometry g) {
    if (!g.is_null() && is_polygonal(g.type()) && !g.is_valid()) return repair_polygon(g);
    return g;
}

/// Guards the number of points one path may produce.
void check_point_budget(std::size_t count) {
    // Callers pass the points of finished subpaths plus those of the current one, so the limit
    // holds for the whole path and not per subpath.
    if (count > MAX_PATH_POINTS)
        throw ValueError("path flattens to more than " + std::to_string(MAX_PATH_POINTS) + " points");
}

}  // namespace

// ---------------------------------------------------------------- cleaning

double point_distance_2d(Point p1, Point p2) {
    double dx = p1.x - p2.x, dy = p1.y - p2.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Thins a ring and closes it. Fewer than three points come back unchanged and unclosed, and
// callers tell a ring from a mere line by the size of the result.
std::vector<Point> _clean_coords(const std::vector<Point>& coords, double min_distance) {
    if (coords.size() < 3) return coords;
    std::vector<Point> cleaned{coords.front()};
    for (std::size_t i = 1; i < coords.size(); ++i) {
        const Point& p = coords[i];
        const Point& last = cleaned.back();
        // Distance is measured from the last kept point, not the previous input point, so tiny
        // steps add up: with a minimum of 0.1, x values 0, 0.06, 0.12 keep 0 and 0.12.
        if (std::sqrt((p.x - last.x) * (p.x - last.x) + (p.y - last.y) * (p.y - last.y)) > min_distance)
            cleaned.push_back(p);
    }
    // The comparison is exact, so the ring ends on an identical copy of its start. This also
    // restores a closing point that the loop dropped for lying too near its predecessor.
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
        // `valid` becomes true only through this test or the caller's word. A repaired shape keeps
        // it false and is therefore tested once more at the end.
        if (!valid && is_polygonal(geom.type())) {
            valid = geom.is_valid();
            if (!valid) geom = repair_polygon(geom);
        }
        // The repair may leave nothing, so emptiness is checked a second time before the type is
        // examined.
        if (geom.is_null() || geom.is_empty()) return {};
        Geometry result;
        switch (geom.type()) {
            case GeometryType::MultiPolygon: {
                std::vector<Geometry> kept;
                for (auto& part : geom.parts())
                    if (part.area() > MIN_AREA) kept.push_back(std::move(part));
                if (kept.empty()) return {};
                // A single surviving part is returned as a plain polygon, so callers do not get a
                // multipolygon with one member.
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
            // Only polygons above the area limit and lines above the length limit survive; points
            // and other members are dropped. The polygons come first in the list handed to the
            // union, the lines after them.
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
            // Types without a size limit, such as points, pass through unchanged.
            default:
                result = std::move(geom);
                break;
        }
        // Dropping whole parts of a valid multipolygon cannot make the rest invalid, so the costly
        // test is skipped. Lines also reach the call below, which returns them as they are.
        if (valid && is_polygonal(result.type())) return result;
        return repair_if_invalid(std::move(result));
    } catch (const ShapeTooComplex&) {
        // This error reaches the caller, whereas other failures become an empty result that looks
        // the same as a shape with nothing worth keeping.
        throw;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// For geometry of unknown validity, such as a fresh merge; polygonal input is always tested here.
Geometry _clean_geometry(const Geometry& input) { return clean_geometry(input, false); }

// ---------------------------------------------------------------- paths

namespace {

/// The points of a drawn line, each kept only when it lies farther than the
/// minimum segment length from the last kept one.
std::vector<Point> thinned_line_points(const std::vector<Point>& coords) {
    // Unlike `_clean_coords`, this adds no closing point and also thins inputs of two points, so
    // an open line stays open and may shrink to a single point, which callers discard.
    std::vector<Point> kept;
    if (coords.empty()) return kept;
    kept.push_back(coords.front());
    for (std::size_t i = 1; i < coords.size(); ++i)
        if (point_distance_2d(coords[i], kept.back()) > MIN_SEGMENT_LENGTH) kept.push_back(coords[i]);
    return kept;
}

}  // namespace

// Turns each subpath into a polygon or a line, then cleans a lone result directly or merges
// several, largest area first. A null path or one with nothing usable gives an empty result;
// errors other than ShapeTooComplex are written to `out` and also give an empty result.
Geometry _path_to_polygon(const svg::Path* path, double flatness, double scale, std::ostream& out) {
    if (path == nullptr) return {};
    std::vector<Geometry> all_geoms;
    // Read only when exactly one geometry was collected. It stays false for a line or a repaired
    // polygon, so neither is passed on as already known to be valid.
    bool single_valid = false;  // the last polygon added passed the validity test
    try {
        std::size_t budget = 0;
        for (const auto& subpath : path->subpath_views()) {
            std::vector<Point> current_ring;
            std::optional<Point> last_point;
            bool close_drawn = false;
            auto add_point = [&](Point p) {
                // The ring holds scaled points while `last_point` stays in path units, because the
                // flattening functions take unscaled control points together with `scale`. Storing
                // the scaled point there would scale the start of the next curve twice.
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
                            // A curve with no point before it has no start to flatten from, so
                            // only its end point is kept.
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
                        // The arc is flattened from the segment alone, so unlike the Bezier cases
                        // it needs no earlier point.
                        auto pts = _adaptive_flatten_arc(seg, flatness, scale);
                        current_ring.insert(current_ring.end(), pts.begin(), pts.end());
                        last_point = seg.end;
                        break;
                    }
                    // Only the flag is set; the closing point itself is added later by
                    // `_clean_coords`.
                    case svg::SegmentKind::Close: close_drawn = true; break;
                }
                // Checked after each segment, before repeats are removed. Exceeding the limit
                // throws to the outer handler, which gives up the whole path, including subpaths
                // already converted.
                check_point_budget(budget + current_ring.size());
            }
            budget += current_ring.size();

            // Consecutive repeats.
            if (!current_ring.empty()) {
                // A point is a repeat only when both axes lie within 0.000001 of the last kept
                // point; a larger step on either axis keeps it.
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
            // The points (0,0), (10,0), (10,10) left open give a line of length 20; with a close
            // command they give a triangle of area 50. An empty subpath also comes this way and is
            // skipped for having fewer than two points.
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
                    // The result is remembered before any repair, since it describes the ring as
                    // drawn. The area limit is applied after the repair, which can change the
                    // area.
                    const bool valid = poly.is_valid();
                    if (!valid) poly = repair_polygon(poly);
                    if (!poly.is_empty() && poly.area() > MIN_AREA) {
                        all_geoms.push_back(std::move(poly));
                        single_valid = valid;
                    }
                } else {
                    // A closed subpath with only two distinct points encloses nothing, so it is
                    // kept as a line: (0,0) to (10,0) with a close command gives one line of
                    // length 10.
                    Geometry line = Geometry::line_string(to_coords(cleaned_ring));
                    if (!line.is_empty() && line.length() > MIN_LEN) all_geoms.push_back(std::move(line));
                }
            } catch (const ShapeTooComplex&) {
                // Passed on here and again by the outer handler; otherwise an outline too complex
                // to process would silently vanish from the drawing.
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
        // A lone geometry needs no merge, and the flag spares a valid polygon its second validity
        // test.
        if (all_geoms.size() == 1) return clean_geometry(all_geoms.front(), single_valid);
        std::vector<double> areas;
        areas.reserve(all_geoms.size());
        // Areas are computed once, before sorting, so the comparison does not measure the same
        // shapes repeatedly.
        for (const auto& g : all_geoms) areas.push_back(g.area());
        std::vector<std::size_t> order(all_geoms.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Larger shapes come first, so an outline precedes the smaller rings inside it. Lines have
        // area 0 and go last, and equal areas keep their drawing order: areas 25, 100, 0 give the
        // order 1, 0, 2.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
        std::vector<Geometry> sorted;
        sorted.reserve(order.size());
        for (auto i : order) sorted.push_back(std::move(all_geoms[i]));
        // The merge builds new geometry, so validity found for the single rings no longer counts
        // and the result is tested afresh.
        return _clean_geometry(merge_svg_polygons(sorted));
    } catch (const ShapeTooComplex&) {
        throw;
    } catch (const std::exception& e) {
        out << "[SVGReader] Geometry merge error: " << e.what() << std::endl;
        return {};
    }
}

// Follows the path as drawn: closed subpaths become lines as well, never polygons, and nothing is
// merged into areas. Errors are written to `out` and give an empty result.
Geometry _path_to_centerline_geometry(const svg::Path* path, double flatness, double scale, std::ostream& out) {
    if (path == nullptr) return {};
    std::vector<Geometry> lines;
    try {
        std::size_t budget = 0;
        for (const auto& subpath : path->subpath_views()) {
            std::vector<Point> coords;
            // `start_point` is stored scaled because it is appended directly to `coords`;
            // `last_point` stays unscaled because it feeds the flattening functions.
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
                        // The closing edge becomes part of the line: a square of side 10 drawn
                        // with three line commands and a close yields five points and a length of
                        // 40.
                        if (start_point) coords.push_back(*start_point);
                        break;
                }
                check_point_budget(budget + coords.size());
            }
            budget += coords.size();

            // Thinning comes after the budget count, so the limit applies to the raw flattened
            // points. A subpath reduced to one point is dropped below.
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
    // One line stays a plain line string; only two or more are wrapped together.
    Geometry result = lines.size() == 1 ? std::move(lines.front()) : Geometry::multi_line_string(std::move(lines));
    return _clean_geometry(result);
}

}  // namespace ormavex
