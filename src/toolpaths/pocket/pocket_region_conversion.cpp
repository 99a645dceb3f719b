#include "toolpaths/pocket/pocket_regions_internal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "utils/errors.h"

namespace ormavex::pocket {

using ClipperLib::cInt;
using namespace region_internal;

namespace {

constexpr double SQUARE_SCALE = CLIPPER_SCALE * CLIPPER_SCALE;

}  // namespace

namespace region_internal {

/// Millimetres to one Clipper coordinate, truncated toward zero.
cInt to_clipper_unit(double mm) {
    const double scaled = mm * CLIPPER_SCALE;
    if (std::isnan(scaled)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(scaled)) throw ValueError("cannot convert float infinity to integer");
    if (std::fabs(scaled) > static_cast<double>(ClipperLib::hiRange))
        throw ValueError("Coordinate outside allowed range");
    return static_cast<cInt>(scaled);
}

}  // namespace region_internal

// ---------------------------------------------------------------- conversion

ClipperPath coords_to_clipper_path(const Ring& coords, double min_segment_length) {
    if (coords.empty()) return {};
    std::size_t count = coords.size();
    if (count > 1 && coords.front() == coords.back()) --count;

    CoordList kept;
    kept.reserve(count);
    kept.push_back(coords.front());
    for (std::size_t i = 1; i < count; ++i) {
        const double dx = coords[i].x - kept.back().x;
        const double dy = coords[i].y - kept.back().y;
        if (std::sqrt(dx * dx + dy * dy) > min_segment_length) kept.push_back(coords[i]);
    }
    if (kept.size() < 3) return {};

    ClipperPath path;
    path.reserve(kept.size());
    for (const auto& p : kept) path.emplace_back(to_clipper_unit(p.x), to_clipper_unit(p.y));
    return path;
}

Ring clipper_path_to_coords(const ClipperPath& path, bool close) {
    Ring coords;
    if (path.empty()) return coords;
    coords.reserve(path.size() + 1);
    for (const auto& p : path)
        coords.push_back({static_cast<double>(p.X) / CLIPPER_SCALE, static_cast<double>(p.Y) / CLIPPER_SCALE});
    if (close && !(coords.front() == coords.back())) coords.push_back(coords.front());
    return coords;
}

double absolute_path_area(const ClipperPath& path) { return std::fabs(ClipperLib::Area(path)); }

double path_area_mm2(const ClipperPath& path) { return absolute_path_area(path) / SQUARE_SCALE; }

std::size_t largest_path_index(const ClipperPaths& paths) {
    std::size_t best = 0;
    double best_area = -1.0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const double area = absolute_path_area(paths[i]);
        if (area > best_area) {
            best_area = area;
            best = i;
        }
    }
    return best;
}

double compute_paths_area(const ClipperPaths& paths) {
    double total = 0.0;
    for (const auto& path : paths) {
        if (path.size() >= 3) total += absolute_path_area(path);
    }
    return total / SQUARE_SCALE;
}

namespace detail {

namespace {
/// The region is read with the non-zero rule and offset by an engine that takes
/// every ring turning like the one with the lowest vertex for an outline and
/// every ring turning the other way for a hole. Geometry values carry no such
/// meaning: a path's shapes may come from an overlay each turning its own way.
/// So every exterior is made to turn like the first one met (`exterior_ccw`,
/// set by it) and every hole the other way; a ring turned round keeps its
/// start point, and a ring already turning its way is taken as it is.
void append_polygon_paths(const Geometry& polygon, double min_segment_length, std::optional<bool>& exterior_ccw,
                          ClipperPaths& out) {
    CoordList exterior = polygon.exterior();
    if (exterior.size() < 4) return;
    const bool ccw = polygon.exterior_ring().is_ccw();
    if (!exterior_ccw) exterior_ccw = ccw;
    if (ccw != *exterior_ccw) std::reverse(exterior.begin(), exterior.end());
    out.push_back(coords_to_clipper_path(exterior, min_segment_length));
    const int holes = polygon.num_interiors();
    for (int i = 0; i < holes; ++i) {
        const Geometry ring = polygon.interior_ring(i);
        CoordList hole = ring.coords();
        if (hole.size() < 4) continue;
        if (ring.is_ccw() == *exterior_ccw) std::reverse(hole.begin(), hole.end());
        out.push_back(coords_to_clipper_path(hole, min_segment_length));
    }
}

void append_geometry_paths(const Geometry& geom, double min_segment_length, std::optional<bool>& exterior_ccw,
                           ClipperPaths& out) {
    if (geom.is_null() || geom.is_empty()) return;
    switch (geom.type()) {
        case GeometryType::Polygon:
            append_polygon_paths(geom, min_segment_length, exterior_ccw, out);
            break;
        case GeometryType::MultiPolygon:
            for (const auto& member : geom.parts()) {
                if (!member.is_empty()) append_polygon_paths(member, min_segment_length, exterior_ccw, out);
            }
            break;
        case GeometryType::GeometryCollection:
            for (const auto& member : geom.parts()) append_geometry_paths(member, min_segment_length, exterior_ccw, out);
            break;
        default:
            break;
    }
}
}  // namespace

ClipperPaths geometry_paths(const Geometry& geom, double min_segment_length) {
    ClipperPaths paths;
    std::optional<bool> exterior_ccw;
    append_geometry_paths(geom, min_segment_length, exterior_ccw, paths);
    return paths;
}

}  // namespace detail

ClipperPaths geometry_to_clipper_paths(const Geometry& geom) {
    return detail::geometry_paths(geom, MIN_SEGMENT_LENGTH);
}

}  // namespace ormavex::pocket
