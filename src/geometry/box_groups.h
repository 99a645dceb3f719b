#pragma once
// Shapes that lie apart, told by their bounding boxes: work that only the
// shapes near each other share can then be done group by group.
#include <cstddef>
#include <vector>

#include "geometry/geos_geometry.h"

namespace ormavex {

/// The groups of boxes that come within `gap` of each other, directly or
/// through a chain of others. Each group lists its boxes in ascending order,
/// the groups in the order of their first box. Boxes whose `present` entry is
/// false (when the list is given) belong to no group.
std::vector<std::vector<std::size_t>> group_near_boxes(const std::vector<Bounds>& boxes, double gap,
                                                       const std::vector<bool>* present = nullptr);

}  // namespace ormavex
