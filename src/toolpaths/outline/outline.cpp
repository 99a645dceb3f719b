#include "toolpaths/outline/outline.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "geometry/corner_arcs.h"
#include "geometry/operations.h"
#include "utils/errors.h"

namespace ormavex {

OutlineToolpath::OutlineToolpath(Geometry geometry_, OutlineParams params_, std::shared_ptr<GCodeSettings> settings_)
    : BaseToolpath(std::move(geometry_), std::move(settings_)),
      OutlineTabPlanning(std::move(params_)),
      tool_radius(params.tool_diameter / 2) {}

std::optional<Geometry> OutlineToolpath::_get_offset_geometry() const {
    if (params.offset_type == OffsetType::ON) {
        if (geometry.is_null()) return std::nullopt;
        return geometry;
    }
    if (geometry.is_null()) return std::nullopt;
    const double distance = params.offset_type == OffsetType::INSIDE ? -tool_radius : tool_radius;
    return offset_polygon(geometry, distance);
}

std::vector<Geometry> OutlineToolpath::_collect_all_geometries(const Geometry& geom) const {
    std::vector<Geometry> items;
    if (geom.is_null() || geom.is_empty()) return items;
    switch (geom.type()) {
        case GeometryType::MultiPolygon:
        case GeometryType::GeometryCollection:
        case GeometryType::MultiLineString:
            for (const Geometry& part : geom.parts()) {
                for (Geometry& item : _collect_all_geometries(part)) items.push_back(std::move(item));
            }
            break;
        case GeometryType::Polygon: {
            items.push_back(geom.exterior_ring());
            const int holes = geom.num_interiors();
            for (int i = 0; i < holes; ++i) items.push_back(geom.interior_ring(i));
            break;
        }
        default:
            items.push_back(geom);
            break;
    }
    return items;
}

namespace {

/// Twice the signed area of a contour: positive when it runs counter-clockwise.
double twice_signed_area(const CoordList& contour) {
    double sum = 0.0;
    for (std::size_t i = 0, j = contour.size() - 1; i < contour.size(); j = i++)
        sum += (contour[j].x - contour[i].x) * (contour[j].y + contour[i].y);
    return sum;
}

}  // namespace

bool OutlineToolpath::_encloses_kept_material(const CoordList& contour) const {
    // The offset's outer contours run counter-clockwise, the contours of its holes
    // clockwise. An outside profile's outer contour runs round the part, and the
    // contour of a hole of an inside profile's region runs round an island.
    const bool outer = twice_signed_area(contour) > 0.0;
    return params.offset_type == OffsetType::INSIDE ? !outer : outer;
}

void OutlineToolpath::_orient_for_milling(CoordList& contour) const {
    // On the line the drawn order is the cut order, whatever the direction asked.
    if (params.offset_type == OffsetType::ON || !_is_closed_contour(contour)) return;
    // The spindle turns clockwise (M3): climb milling keeps the kept material on
    // the cutter's right, so a contour around kept material runs clockwise and one
    // with kept material outside it counter-clockwise; conventional is the reverse.
    const bool clockwise = _encloses_kept_material(contour) == (params.milling_direction == OutlineMillingDirection::CLIMB);
    const double area = twice_signed_area(contour);
    if (area != 0.0 && (area < 0.0) != clockwise) std::reverse(contour.begin(), contour.end());
}

std::optional<OutlineToolpath::ShapeCorners> OutlineToolpath::_shape_corners() const {
    if (params.offset_type == OffsetType::ON || geometry.is_null() || geometry.is_empty()) return std::nullopt;
    CoordList corners;
    for (const Geometry& ring : _collect_all_geometries(geometry)) {
        CoordList coords = ring.coords();
        corners.insert(corners.end(), coords.begin(), coords.end());
    }
    return ShapeCorners{CornerIndex(corners, std::max(tool_radius, 0.5)), std::nullopt, std::nullopt};
}

CoordList OutlineToolpath::_round_corners_outward(const CoordList& contour,
                                                  std::optional<ShapeCorners>& corners) const {
    if (!corners || contour.size() < 3) return contour;
    // Both tests run once per redrawn arc point: indexed, so that an outline of
    // many vertices is not walked whole each time.
    const bool outside = params.offset_type == OffsetType::OUTSIDE;
    ShapeCorners& shape = *corners;
    // The offset is written to the micrometre: its arcs lie within 0.0015 mm of the radius.
    return circumscribe_corner_arcs(contour, shape.index, tool_radius, 0.0015, [&](Coord q) {
        if (!shape.shape) shape.shape.emplace(geometry), shape.edges.emplace(geometry.boundary());
        const Geometry point = Geometry::point(q.x, q.y);
        return shape.shape->contains(point) != outside && shape.edges->distance(point) >= tool_radius - 0.001;
    });
}

PathPoints OutlineToolpath::generate_path() {
    PathPoints all_paths;
    const std::optional<Geometry> offset = _get_offset_geometry();
    if (!offset || offset->is_empty()) return all_paths;

    const TabConfig& tabs = params.tab_config;
    std::vector<double> layer_depths;  // the same for every contour; built at the first one
    bool first_geom = true;
    std::optional<ShapeCorners> corners = _shape_corners();
    for (const Geometry& item : _collect_all_geometries(*offset)) {
        CoordList contour_points = _round_corners_outward(item.coords(), corners);
        if (contour_points.empty()) continue;
        if (!first_geom && !all_paths.empty()) all_paths.push_back(PATH_SEPARATOR);
        first_geom = false;
        _orient_for_milling(contour_points);
        const bool is_open_contour = !_is_closed_contour(contour_points);
        if (layer_depths.empty()) layer_depths = outline_layer_depths(params);
        const Intervals tab_segments = tabs.enabled ? _calculate_tab_segments(contour_points) : Intervals{};
        const double tab_height = tabs.enabled ? tabs.height : 0.0;
        const double tab_top_depth = std::min(0.0, -std::fabs(params.depth) + tab_height);

        // Room for this contour's layers, growing by at least half each time: a
        // shape of thousands of contours is not copied once per contour.
        const std::size_t needed = all_paths.size() + layer_depths.size() * (contour_points.size() + 1);
        if (needed > all_paths.capacity()) all_paths.reserve(std::max(needed, all_paths.capacity() * 3 / 2));
        for (std::size_t layer = 0; layer < layer_depths.size(); ++layer) {
            const double current_depth = layer_depths[layer];
            const bool tabs_active_for_layer = !tab_segments.empty() && current_depth <= tab_top_depth + 1e-06;
            PathPoints layer_path =
                _generate_layer_with_tabs(contour_points, current_depth, tab_segments, tabs_active_for_layer);
            if (is_open_contour && layer > 0 && !all_paths.empty()) all_paths.push_back(PATH_SEPARATOR);
            all_paths.insert(all_paths.end(), layer_path.begin(), layer_path.end());
        }
    }
    return all_paths;
}

CoordList OutlineToolpath::generate_outline_only() const {
    const std::optional<Geometry> offset = _get_offset_geometry();
    if (!offset || offset->is_empty()) return {};
    CoordList best;
    bool have = false;
    for (const Geometry& item : _collect_all_geometries(*offset)) {
        CoordList coords = item.coords();
        if (!have || coords.size() > best.size()) {
            best = std::move(coords);
            have = true;
        }
    }
    return best;
}

CoordList OutlineToolpath::_extract_contour(const Geometry& geom) const {
    if (geom.is_null()) return {};
    switch (geom.type()) {
        case GeometryType::Polygon:
            return geom.exterior();
        case GeometryType::Point:
        case GeometryType::LineString:
        case GeometryType::LinearRing:
            return geom.coords();
        default:
            throw NotImplementedError("Multi-part geometries do not provide a coordinate sequence");
    }
}

std::string generate_outline_gcode(Geometry polygon, OutlineParams params, std::shared_ptr<GCodeSettings> settings) {
    OutlineToolpath toolpath(std::move(polygon), std::move(params), std::move(settings));
    return toolpath.generate_gcode();
}

}  // namespace ormavex
