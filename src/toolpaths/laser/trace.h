#pragma once
// Outline paths of a drawing element for the laser: every boundary ring of every
// polygon and every line, each as its own path.
#include <vector>

#include "geometry/geos_geometry.h"

namespace ormavex {

/// The outlines of `geometry` in its own order, depth first: each polygon's
/// exterior then its holes (rings closed, last point repeating the first), each
/// line as stored. Points and unknown kinds contribute nothing; an empty or null
/// geometry gives no path. A path may be empty (an empty member line).
std::vector<CoordList> generate_laser_trace_paths(const Geometry& geometry);

/// Appends the paths of `geom` to `paths`; walks multi-polygons and nested
/// collections.
void _extract_paths(const Geometry& geom, std::vector<CoordList>& paths);

}  // namespace ormavex
