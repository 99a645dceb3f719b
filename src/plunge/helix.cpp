/*
 * Builds a helical descent as evenly stepped points. The target depth fixes the number of turns
 * and so the total angle; angle and height then advance by the same fraction at each step.
 */
#include "plunge/helix.h"

#include <cmath>
#include <numbers>

#include "plunge/vertical.h"
#include "tools/angle.h"
#include "utils/errors.h"

namespace ormavex {

double HelixPlunge::calculate_helix_turns(double depth) const {
    // With radius 2 and 3 degrees a turn descends about 0.659 mm, so a depth of 5 takes about 7.6
    // turns.
    const double pitch_per_turn = 2 * std::numbers::pi * helix_radius * std::tan(radians(helix_angle));
    // A zero radius or angle would otherwise divide by zero; with no turns the path goes straight
    // down.
    if (pitch_per_turn == 0) return 0.0;
    return std::abs(depth) / pitch_per_turn;
}

PathPoints HelixPlunge::generate(const Point3& center_point, double target_depth) const {
    require_position(center_point, "center_point");
    const double cx = center_point.x, cy = center_point.y, z_safe = center_point.z;
    const double turns = calculate_helix_turns(target_depth);
    const double total_angle = turns * 2 * std::numbers::pi;
    PathPoints points;
    // Both checks must precede the unsigned cast in reserve and the division by num_points.
    if (num_points < 0) return points;
    if (num_points == 0) throw ZeroDivisionError("division by zero");
    points.reserve(static_cast<std::size_t>(num_points) + 1);
    for (int i = 0; i <= num_points; ++i) {
        const double t = static_cast<double>(i) / num_points;
        const double angle = total_angle * t;
        points.emplace_back(cx + helix_radius * std::cos(angle), cy + helix_radius * std::sin(angle),
                            z_safe + (target_depth - z_safe) * t);
    }
    return points;
}

}  // namespace ormavex
