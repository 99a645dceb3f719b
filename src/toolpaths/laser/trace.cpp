/*
 * Flattens a geometry into separate outline paths: the public function filters out null and empty
 * input, then a recursive walk appends to one shared list.
 */
#include "toolpaths/laser/trace.h"

namespace ormavex {

std::vector<CoordList> generate_laser_trace_paths(const Geometry& geometry) {
    std::vector<CoordList> paths;
    if (geometry.is_null() || geometry.is_empty()) return paths;
    _extract_paths(geometry, paths);
    return paths;
}

void _extract_paths(const Geometry& geom, std::vector<CoordList>& paths) {
    switch (geom.type()) {
        case GeometryType::Polygon: {
            CoordList exterior = geom.exterior();
            // An empty polygon can still arrive as a member of a collection, since only the
            // outermost geometry was tested for emptiness.
            if (!exterior.empty()) paths.push_back(std::move(exterior));
            for (auto& hole : geom.interiors()) paths.push_back(std::move(hole));
            return;
        }
        case GeometryType::MultiPolygon:
        case GeometryType::GeometryCollection:
            // Recursion keeps member order: a collection of a polygon with one hole and then a
            // line gives three paths, exterior, hole, line.
            for (const auto& part : geom.parts()) _extract_paths(part, paths);
            return;
        case GeometryType::LineString:
        case GeometryType::LinearRing:
            paths.push_back(geom.coords());
            return;
        case GeometryType::MultiLineString:
            for (const auto& line : geom.parts()) paths.push_back(line.coords());
            return;
        default:
            return;
    }
}

}  // namespace ormavex
