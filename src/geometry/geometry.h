#pragma once
// 几何运算模块: the geometry operations package. Gathers the polygon offset and
// Boolean helpers, the two medial axes and the planar transforms; every other
// function of the folder is reached through its own module.
#include <array>
#include <string_view>

#include "geometry/medial_axis.h"
#include "geometry/operations.h"
#include "geometry/transform.h"

namespace ormavex {

/// The names the package offers, in order.
inline constexpr std::array<std::string_view, 8> GEOMETRY_PACKAGE_NAMES = {
    "offset_polygon",
    "buffer_polygon",
    "difference_polygons",
    "compute_medial_axis_voronoi",
    "compute_medial_axis_distance_transform",
    "translate",
    "rotate",
    "scale",
};

}  // namespace ormavex
