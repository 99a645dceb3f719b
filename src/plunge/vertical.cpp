/*
 * Builds the straight two-point drop, and holds the check with which the vertical, ramp and helix
 * plans reject a separator before they read its coordinates.
 */
#include "plunge/vertical.h"

#include <string>

#include "utils/errors.h"

namespace ormavex {

void require_position(const Point3& p, const char* what) {
    if (p.separator) throw ValueError(std::string(what) + " must be a position (x, y, z), not a separator");
}

PathPoints VerticalPlunge::generate(const Point3& start_point, double target_depth) const {
    require_position(start_point, "start_point");
    return {Point3(start_point.x, start_point.y, start_point.z), Point3(start_point.x, start_point.y, target_depth)};
}

}  // namespace ormavex
