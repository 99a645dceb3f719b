#pragma once
// Ball-nose end mill: a cutter whose tip is a half sphere of the tool's diameter.
#include <optional>
#include <string>

#include "tools/end_mill_data.h"
#include "tools/tool_kernel.h"

namespace ormavex {

/// Ball-nose end mill with its finishing stepover, scallop height and the
/// tool-shape kernel that lifts a height grid so the ball touches without gouging.
struct BallNoseMill : EndMillData {
    BallNoseMill() = default;
    explicit BallNoseMill(double diameter_) : diameter(diameter_) {}

    /// Diameter of the ball, mm.
    double diameter = 0.0;
    /// Explicit distance between passes, mm.
    std::optional<double> stepover{};
    /// Target ridge height between passes, mm; when present it decides the stepover.
    std::optional<double> scallop_height{};

    bool operator==(const BallNoseMill&) const = default;

    /// diameter / 2.
    double get_radius() const;
    /// Ridge height left by two passes `stepover` apart on a flat floor (the radius
    /// from a diameter apart on). ValueError when the square root has no real value.
    double calculate_scallop_height(double stepover) const;
    /// Stepover whose ridge is `target_scallop` high; 0 for a target at or above the
    /// radius. ValueError for a negative target.
    double calculate_stepover_for_scallop(double target_scallop) const;
    /// From the scallop height when present, else the stepover when present, else
    /// 0.4 x diameter (ValueError when that diameter is not a positive number).
    double get_stepover() const;
    /// "球头刀 Ø6.0mm".
    std::string str() const;
    /// The ball's kernel at the caller's grid steps; `max_depth` plays no part.
    ToolKernel get_compensation_kernel(double step_x, double step_y,
                                       std::optional<double> max_depth = std::nullopt) const;
};

/// Horizontal radius at which a ball of `tool_radius` meets a flat top surface
/// with its tip `tip_depth` below it: 0 at or above the surface, the radius from
/// one radius deep on. ValueError for a radius that is not positive.
double ball_contact_radius(double tool_radius, double tip_depth);

/// ValueError unless `diameter` is a positive finite number; `what` names the tool.
void require_positive_diameter(double diameter, const char* what);

}  // namespace ormavex
