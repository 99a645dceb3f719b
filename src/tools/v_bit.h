#pragma once
// V-bit: a cone of a given included angle, optionally ground to a flat tip, up to
// its largest cutting diameter.
#include <optional>
#include <string>

#include "tools/tool_kernel.h"
#include "utils/number_text.h"

namespace ormavex {

/// V-shaped engraving cutter with its carving depth, cut width, finishing stepover
/// and cone-shaped compensation kernel.
struct VBit {
    /// Included angle of the cone in degrees; keeps whether it was given as an
    /// integer (60) or a real (90.0), which only its text form shows.
    Number angle = Number::real(0.0);
    /// Diameter of the flat at the point, mm; 0 is a sharp point.
    double tip_diameter = 0.0;
    /// Largest cutting diameter, mm.
    double max_diameter = 10.0;
    /// Descriptive only.
    double flute_length = 20.0;
    double total_length = 50.0;
    double shank_diameter = 3.175;
    /// Cutting feed, mm/min.
    int feed_rate = 600;
    /// Plunge feed, mm/min.
    int plunge_rate = 200;
    /// RPM.
    int spindle_speed = 12000;
    /// Distance between finishing rows, mm.
    std::optional<double> stepover{};

    /// Equal by value; an integer and a real angle of the same value are equal.
    bool operator==(const VBit& o) const;

    /// tan(angle / 2).
    double get_half_angle_tan() const;
    /// Tip depth at which the cone touches a boundary `distance_to_boundary` away.
    /// ZeroDivisionError for a zero angle.
    double calculate_depth(double distance_to_boundary) const;
    /// Width of the cut at the stock surface with the tip `depth` deep.
    double calculate_width_at_depth(double depth) const;
    /// The nominal diameter: max_diameter.
    double diameter() const { return max_diameter; }
    /// `stepover` when present, else max(tip_diameter x 0.5, 0.05).
    double get_stepover() const;
    /// Radius of the flat tip.
    double get_radius() const;
    /// The cone's kernel at the caller's grid steps, reaching `max_depth` above the
    /// tip (at most 500 cells each way from the axis).
    ToolKernel get_compensation_kernel(double step_x, double step_y, double max_depth) const;
    /// "V刀 90°" for an integer angle, "V刀 90.0°" for a real one.
    std::string str() const;
};

}  // namespace ormavex
