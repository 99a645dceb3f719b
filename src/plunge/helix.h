#pragma once
// Helical entry: the tool descends on a helix around a centre point.
#include "gcode/path_points.h"

namespace ormavex {

/// Plans a helical plunge of `num_points` equal steps in angle and height.
struct HelixPlunge {
    /// Distance from the helix centre to the tool centre, mm.
    double helix_radius = 2.0;
    /// Descent angle against the horizontal, degrees.
    double helix_angle = 3.0;
    /// Feed of the entry move, mm/min; carried for the caller.
    int plunge_rate = 100;
    /// Equal steps of the whole helix; the path has num_points + 1 points.
    int num_points = 50;

    bool operator==(const HelixPlunge&) const = default;

    /// Turns needed for `depth` (its magnitude) at the helix angle; exactly 0 when
    /// the pitch per turn is 0.
    double calculate_helix_turns(double depth) const;
    /// The helix from (cx + helix_radius, cy, z_safe) counter-clockwise down to
    /// `target_depth`, `center_point` = (cx, cy, z_safe). The turns come from
    /// `target_depth` alone. ZeroDivisionError for num_points 0; a negative
    /// num_points gives an empty list.
    PathPoints generate(const Point3& center_point, double target_depth) const;
};

}  // namespace ormavex
