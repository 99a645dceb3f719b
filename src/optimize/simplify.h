#pragma once
// Thinning of one run of tool-path points (no separators): three-dimensional
// Douglas-Peucker, merging of level points and removal of too-short steps. Every
// kept point is taken unchanged from the input, in input order.
#include "gcode/path_points.h"

namespace ormavex {

/// Douglas-Peucker, then the Z merge, then short-step removal. Runs of fewer than
/// three points come back unchanged. A negative or NaN `epsilon` is a ValueError.
PathPoints simplify_path(const PathPoints& points, double epsilon = 0.002, double z_merge_threshold = 0.001,
                         double min_segment_length = 0.01);

/// Three-dimensional Douglas-Peucker. A run whose ends coincide is split at the
/// interior point farthest from its centroid whatever `epsilon`; an open run is
/// split at the interior point farthest from its chord while that distance is
/// strictly above `epsilon`. Works with an explicit stack, so runs of any length
/// are safe. A negative or NaN `epsilon` is a ValueError.
PathPoints douglas_peucker(const PathPoints& points, double epsilon);

/// Drops a point that is both within `threshold` in height and within 0.5 mm in
/// plan of the last kept point; the last input point always ends the result.
PathPoints _merge_similar_z(const PathPoints& points, double threshold);

/// Drops a point closer than `min_length` (3-D) to the last kept point; the last
/// input point ends the result unless only the first point survived.
PathPoints _remove_short_segments(const PathPoints& points, double min_length);

/// Distance from `point` to the segment from `line_start` to `line_end`.
double _point_to_line_distance_3d(const Point3& point, const Point3& line_start, const Point3& line_end);

/// Share of points a simplification removed: 1 - simplified/original, 0.0 for an
/// empty original.
double calculate_simplification_ratio(const PathPoints& original, const PathPoints& simplified);

}  // namespace ormavex
