#pragma once
// Vertical entry: a straight drop from the start height to the cutting depth.
#include "gcode/path_points.h"

namespace ormavex {

/// Plans a vertical plunge.
struct VerticalPlunge {
    /// Feed of the entry move, mm/min; carried for the caller.
    int plunge_rate = 100;

    bool operator==(const VerticalPlunge&) const = default;

    /// [(x, y, z_safe), (x, y, target_depth)] from `start_point` = (x, y, z_safe).
    PathPoints generate(const Point3& start_point, double target_depth) const;
};

/// ValueError when `p` is a separator rather than a position; `what` names it.
void require_position(const Point3& p, const char* what);

}  // namespace ormavex
