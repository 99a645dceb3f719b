/*
 * Plans a ramp as two points, start and end. The depth and angle give the horizontal run, which is
 * laid along the direction scaled to unit length.
 */
#include "plunge/ramp.h"

#include <cmath>

#include "plunge/vertical.h"
#include "tools/angle.h"

namespace ormavex {

double RampPlunge::calculate_ramp_distance(double depth) const {
    // Keeps the tangent below positive and finite, so the run is never negative or divided by
    // zero.
    if (ramp_angle <= 0 || ramp_angle >= 90) return 0.0;
    // A depth of -5 at 15 degrees gives 5 / 0.268, about 18.7.
    return std::abs(depth) / std::tan(radians(ramp_angle));
}

PathPoints RampPlunge::generate(const Point3& start_point, double target_depth, std::array<double, 2> direction) const {
    require_position(start_point, "start_point");
    const double x = start_point.x, y = start_point.y, z_safe = start_point.z;
    const double ramp_distance = calculate_ramp_distance(target_depth);
    double dx = direction[0], dy = direction[1];
    const double length = std::sqrt(dx * dx + dy * dy);
    // Dividing a zero direction by its length would put NaN into the end point.
    if (length > 0) {
        dx = dx / length;
        dy = dy / length;
    }
    return {Point3(x, y, z_safe), Point3(x + dx * ramp_distance, y + dy * ramp_distance, target_depth)};
}

}  // namespace ormavex
