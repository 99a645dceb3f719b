#pragma once
// Ramp entry: one straight descending move along a plan direction.
#include <array>

#include "gcode/path_points.h"

namespace ormavex {

/// Plans a ramped plunge at `ramp_angle` degrees against the horizontal.
struct RampPlunge {
    /// Descent angle, degrees.
    double ramp_angle = 15.0;
    /// Feed of the entry move, mm/min; carried for the caller.
    int plunge_rate = 100;

    bool operator==(const RampPlunge&) const = default;

    /// Horizontal length of the ramp for `depth` (its magnitude): |depth| / tan(angle),
    /// 0 for an angle outside the open range (0, 90).
    double calculate_ramp_distance(double depth) const;
    /// [(x, y, z_safe), (end_x, end_y, target_depth)]: the end lies the ramp
    /// distance of `target_depth` along the normalised `direction` (a zero direction
    /// leaves the end straight below the start).
    PathPoints generate(const Point3& start_point, double target_depth,
                        std::array<double, 2> direction = {1.0, 0.0}) const;
};

}  // namespace ormavex
