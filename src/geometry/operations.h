#pragma once
// Polygon offsetting on Clipper and thin Boolean helpers over GEOS, in millimetres.
#include <optional>
#include <vector>

#include "geometry/geos_geometry.h"

namespace ormavex {

/// Millimetres become integer thousandths for the offsetter (truncated toward zero).
inline constexpr double OFFSET_SCALE = 1000.0;

/// Moves the boundary of a polygon or multi-polygon outward (positive distance)
/// or inward (negative) with Clipper's round-joined offsetter. Every contour of
/// the result, the contours of holes included, comes back as a solid polygon of
/// its own, an outer contour counter-clockwise and the contour of a hole
/// clockwise; several contours make a multi-polygon. No value for a null input, a
/// value that is not polygonal, an empty shape, or when nothing remains. Parts
/// of a multi-polygon whose offsets may meet are offset together, so compound
/// shapes (text) are profiled whole; a large shape goes by groups of such parts,
/// their contours in the order of each group's first part.
std::optional<Geometry> offset_polygon(const Geometry& polygon, double distance);
std::optional<Geometry> offset_polygon(const std::optional<Geometry>& polygon, double distance);

/// GEOS buffer with 16 segments per quarter circle and round caps and joins.
Geometry buffer_polygon(const Geometry& polygon, double distance);

/// `poly1` minus `poly2`; no value when nothing remains.
std::optional<Geometry> difference_polygons(const Geometry& poly1, const Geometry& poly2);

/// Unary union of the list (an empty geometry for an empty list).
Geometry union_polygons(const std::vector<Geometry>& polygons);

}  // namespace ormavex
