/*
 * Works out the geometry of a half-sphere tip cutting a flat floor. The scallop and stepover
 * formulas are inverses of each other, and get_stepover uses the second when a target height is
 * stored. The compensation kernel samples the same sphere on the caller's grid, with sizing and
 * allocation left to the tool_kernel helpers.
 */
#include "tools/ball_nose.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {
double checked_sqrt(double v) {
    // NaN compares false here and comes back as NaN; only a negative value throws.
    if (v < 0.0) throw ValueError("math domain error");
    return std::sqrt(v);
}
}  // namespace

void require_positive_diameter(double diameter, const char* what) {
    if (!(std::isfinite(diameter) && diameter > 0.0))
        throw ValueError(std::string(what) + " diameter must be a positive number, got " + float_repr(diameter));
}

double ball_contact_radius(double tool_radius, double tip_depth) {
    if (!(tool_radius > 0)) throw ValueError("Ball-nose radius must be greater than zero");
    if (tip_depth <= 0) return 0.0;
    if (tip_depth >= tool_radius) return tool_radius;
    return std::sqrt(std::max(0.0, 2 * tool_radius * tip_depth - tip_depth * tip_depth));
}

double BallNoseMill::get_radius() const { return diameter / 2; }

double BallNoseMill::calculate_scallop_height(double s) const {
    double r = get_radius();
    if (s >= 2 * r) return r;
    // Half the stepover is one leg of a right triangle whose hypotenuse is the radius: r = 3 and s
    // = 2 give 3 - sqrt(8), about 0.172.
    return r - checked_sqrt(r * r - (s / 2) * (s / 2));
}

double BallNoseMill::calculate_stepover_for_scallop(double h) const {
    double r = get_radius();
    if (h >= r) return 0.0;
    return 2 * checked_sqrt(2 * r * h - h * h);
}

double BallNoseMill::get_stepover() const {
    if (scallop_height) return calculate_stepover_for_scallop(*scallop_height);
    if (stepover) return *stepover;
    // A zero, negative or undefined diameter would give passes that never advance.
    require_positive_diameter(diameter, "ball-nose");
    return diameter * 0.4;
}

std::string BallNoseMill::str() const { return "球头刀 Ø" + float_repr(diameter) + "mm"; }

ToolKernel BallNoseMill::get_compensation_kernel(double step_x, double step_y, std::optional<double>) const {
    const double tolerance_factor = 1.0;
    const double r = (diameter / 2.0) * tolerance_factor;
    // A radius this small, or a negative one, becomes a single cell. This returns before the steps
    // are looked at, so a zero step raises nothing here.
    if (r <= 0.01) return ToolKernel(1, 1, 0.0f);
    if (!std::isfinite(r)) throw ValueError("ball-nose diameter must be finite, got " + float_repr(diameter));
    const int rx = kernel_half_size(r, step_x);
    const int ry = kernel_half_size(r, step_y);
    ToolKernel k = allocate_kernel(ry, rx, std::numeric_limits<float>::infinity());
    const double r2 = r * r;
    for (int row = 0; row < k.rows; ++row) {
        double oy = static_cast<double>(row - ry) * step_y;
        for (int col = 0; col < k.cols; ++col) {
            double ox = static_cast<double>(col - rx) * step_x;
            double d2 = ox * ox + oy * oy;
            // The test keeps the root real, and cells beyond the circle keep their infinity. With
            // r = 3, an offset of 2 mm gives 3 - sqrt(5), about 0.764.
            if (d2 <= r2) k.at(row, col) = static_cast<float>(r - std::sqrt(r2 - d2));
        }
    }
    return k;
}

}  // namespace ormavex
