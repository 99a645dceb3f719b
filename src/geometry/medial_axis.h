#pragma once
// 中轴线计算: the medial axis (centre line) of a polygon, by a Voronoi diagram of
// boundary samples or by a distance transform of its raster.
#include <vector>

#include "geometry/geos_geometry.h"

namespace ormavex {

/// A point of the raster medial axis with its distance to the boundary, mm.
struct MedialPoint {
    double x;
    double y;
    double distance;
    bool operator==(const MedialPoint&) const = default;
};

/// Evenly spaced samples of the exterior and then of every hole: a ring of
/// length L gives trunc(L / sample_distance) samples from its first point on.
CoordList boundary_samples(const Geometry& polygon, double sample_distance);

/// The Voronoi edges of the boundary samples that lie inside the polygon, as
/// their unary union (a line string or a multi-line string), or an empty
/// multi-line string when none does. Qhull's failures (too few or collinear
/// samples) are runtime errors.
Geometry compute_medial_axis_voronoi(const Geometry& polygon, double sample_distance = 0.5);

/// 使用距离变换计算中轴线（栅格化方法）: rasterises the polygon at `resolution` mm
/// per pixel, thins its inside to one-pixel lines and returns every line pixel
/// (row-major, y then x ascending) with its distance to the nearest outside
/// pixel. Pixels beyond the grid count as outside, so the edges of the shape
/// measure to the boundary on every side.
std::vector<MedialPoint> compute_medial_axis_distance_transform(const Geometry& polygon, double resolution = 0.1);

}  // namespace ormavex
