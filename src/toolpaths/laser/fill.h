#pragma once
// Zig-zag hatching of a laser fill: parallel scan lines across a shape at a fixed
// spacing and angle, each scan line run against the direction of the one before.
#include <utility>
#include <vector>

#include "geometry/geos_geometry.h"

namespace ormavex {

/// One straight burn of a hatch: from `first` to `second`, millimetres.
using FillSegment = std::pair<Coord, Coord>;

/// Most scan lines one hatch may have; a finer spacing is refused.
inline constexpr double MAX_FILL_SCAN_LINES = 10'000'000.0;

/// The hatch of `geometry` (a polygon or multi-polygon) in cutting order. Scan
/// lines run along `angle_deg` (degrees counter-clockwise from +X), `interval`
/// mm apart, starting at the shape's lowest extent across that direction; the
/// pieces of even-numbered scan lines run along the direction, those of odd ones
/// against it. Empty for an empty geometry. Raises ValueError for an angle that
/// is not finite, an interval that is not greater than 0, or one so small against
/// the shape that the scan would not advance or would need more than
/// MAX_FILL_SCAN_LINES lines.
std::vector<FillSegment> generate_laser_fill_paths(const Geometry& geometry, double interval, double angle_deg = 0.0);

}  // namespace ormavex
