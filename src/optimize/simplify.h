#pragma once
// Thinning of one run of tool-path points (no separators): three-dimensional
// Douglas-Peucker, merging of level points and removal of too-short steps. Every
// kept point is taken unchanged from the input, in input order.
#include "gcode/path_points.h"

namespace ormavex {

/// Douglas-Peucker, then merging of level points (within `z_merge_threshold` in
/// height and 0.5 mm in plan of the last kept point), then removal of steps
/// shorter than `min_segment_length`. The two later passes drop a point only when
/// every input point it stands for stays within `epsilon` of the result, so the
/// result never strays more than `epsilon` from the input. Runs of fewer than
/// three points come back unchanged; a run that stays within `epsilon` and
/// `min_segment_length` of its first point becomes that point. A negative or NaN
/// `epsilon` is a ValueError.
PathPoints simplify_path(const PathPoints& points, double epsilon = 0.002, double z_merge_threshold = 0.001,
                         double min_segment_length = 0.01);

/// Three-dimensional Douglas-Peucker. A run whose ends coincide is split at the
/// interior point farthest from its centroid whatever `epsilon`; an open run is
/// split at the interior point farthest from its chord while that distance is
/// strictly above `epsilon`. Works with an explicit stack, so runs of any length
/// are safe. A negative or NaN `epsilon` is a ValueError.
PathPoints douglas_peucker(const PathPoints& points, double epsilon);

/// Distance from `point` to the segment from `line_start` to `line_end`.
double _point_to_line_distance_3d(const Point3& point, const Point3& line_start, const Point3& line_end);

/// Share of points a simplification removed: 1 - simplified/original, 0.0 for an
/// empty original.
double calculate_simplification_ratio(const PathPoints& original, const PathPoints& simplified);

}  // namespace ormavex
