/*
 * Models a cone with an optional flat tip, using the tangent of the half angle to convert between
 * depth and radius. calculate_depth and calculate_width_at_depth are inverses outside the flat,
 * and the kernel applies the same relation to every offset between the flat and the largest
 * radius. Sizing goes through the tool_kernel helpers, with a cap on each axis.
 */
#include "tools/v_bit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/angle.h"
#include "utils/errors.h"

namespace ormavex {

namespace {
/// Largest half size of the kernel along each axis.
constexpr int KERNEL_HALF_SIZE_LIMIT = 500;
}  // namespace

bool VBit::operator==(const VBit& o) const {
    return angle.value() == o.angle.value() && tip_diameter == o.tip_diameter && max_diameter == o.max_diameter &&
           flute_length == o.flute_length && total_length == o.total_length && shank_diameter == o.shank_diameter &&
           feed_rate == o.feed_rate && plunge_rate == o.plunge_rate && spindle_speed == o.spindle_speed &&
           stepover == o.stepover;
}

double VBit::get_half_angle_tan() const { return std::tan(radians(angle.value() / 2)); }

double VBit::calculate_depth(double distance_to_boundary) const {
    // Only the distance beyond the flat needs depth, and the clamp gives 0 when the boundary lies
    // within it. At 90 degrees with a 0.2 mm tip, a distance of 1.1 gives a depth of about 1.
    double effective_distance = std::max(0.0, distance_to_boundary - tip_diameter / 2);
    return float_divide(effective_distance, get_half_angle_tan());
}

double VBit::calculate_width_at_depth(double depth) const {
    // The result is not limited to max_diameter.
    return 2 * (depth * get_half_angle_tan() + tip_diameter / 2);
}

double VBit::get_stepover() const {
    if (stepover) return *stepover;
    if (!std::isfinite(tip_diameter))
        throw ValueError("V-bit tip diameter must be a finite number, got " + float_repr(tip_diameter));
    // The floor of 0.05 keeps a sharp point from giving a zero stepover; a 0.2 mm tip gives 0.1.
    return std::max(tip_diameter * 0.5, 0.05);
}

double VBit::get_radius() const { return tip_diameter / 2; }

ToolKernel VBit::get_compensation_kernel(double step_x, double step_y, double max_depth) const {
    const double tan_alpha = get_half_angle_tan();
    const double tip_radius = tip_diameter / 2;
    const double max_physical_radius = max_diameter / 2;
    const double theoretical_radius = tip_radius + max_depth * tan_alpha;
    // The lesser radius; the theoretical one unless the physical one is less, so
    // an undefined (NaN) nominal diameter leaves the theoretical radius.
    const double effective_radius =
        max_physical_radius < theoretical_radius ? max_physical_radius : theoretical_radius;
    // Only infinity is caught here; a NaN radius goes on to kernel_half_size, which refuses it.
    if (std::isinf(effective_radius))
        throw ValueError("cannot size a V-bit kernel for an infinite radius");
    // The cap shortens the reach rather than failing: radius 5 at step 0.005 asks for 1000 cells
    // and gets 500, which covers 2.5 mm.
    const int kernel_rx = std::min(kernel_half_size(effective_radius, step_x), KERNEL_HALF_SIZE_LIMIT);
    const int kernel_ry = std::min(kernel_half_size(effective_radius, step_y), KERNEL_HALF_SIZE_LIMIT);
    ToolKernel k = allocate_kernel(kernel_ry, kernel_rx, 0.0f);
    for (int dy = -kernel_ry; dy <= kernel_ry; ++dy) {
        for (int dx = -kernel_rx; dx <= kernel_rx; ++dx) {
            double ox = dx * step_x, oy = dy * step_y;
            double r = std::sqrt(ox * ox + oy * oy);
            float& cell = k.at(dy + kernel_ry, dx + kernel_rx);
            if (r <= tip_radius)
                cell = 0.0f;
            else if (r <= max_physical_radius)
                cell = static_cast<float>(float_divide(r - tip_radius, tan_alpha));
            else
                cell = std::numeric_limits<float>::infinity();
        }
    }
    return k;
}

std::string VBit::str() const { return "V刀 " + angle.repr() + "°"; }

}  // namespace ormavex
