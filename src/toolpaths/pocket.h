#pragma once
// Pocket toolpath: the pocket parameter record, the strategy and milling-direction
// enumerations, and the layered pocket flows built on the region geometry of
// pocket_regions.h.
#include <optional>
#include <string>

namespace ormavex {

/// How a pocket is cleared.
enum class PocketStrategy {
    OFFSET_SPIRAL,   ///< contour-parallel rings: the region inset again and again by the stepover
    PARALLEL_LINES,  ///< parallel scan lines at `raster_angle`, linked into zig-zag runs, plus one contour pass
};

/// The external spelling of a strategy ("offset_spiral", "parallel_lines").
const char* pocket_strategy_value(PocketStrategy strategy);
/// The strategy spelled `value`; ValueError "'<value>' is not a valid PocketStrategy" otherwise.
PocketStrategy parse_pocket_strategy(const std::string& value);

namespace pocket {
/// Direction of travel along the pocket's contours. Carried by PocketParams for
/// the callers; no pocket flow reads it. Distinct from the outline toolpath's
/// enumeration of the same name, hence its own namespace.
enum class MillingDirection {
    CLIMB,         ///< "climb"
    CONVENTIONAL,  ///< "conventional"
};
}  // namespace pocket

/// The pocket toolpath's milling direction (see pocket::MillingDirection).
using PocketMillingDirection = pocket::MillingDirection;

/// The external spelling of a milling direction ("climb", "conventional").
const char* milling_direction_value(pocket::MillingDirection direction);
/// The direction spelled `value`; ValueError "'<value>' is not a valid MillingDirection" otherwise.
pocket::MillingDirection parse_milling_direction(const std::string& value);

/// How one pocket is to be machined. Lengths in millimetres, angles in degrees.
/// Depths, depth per pass and stepover ratios are used by their magnitude; the
/// flows clamp the ratios to [0.01, 1.0]. The toolpath never changes the record.
struct PocketParams {
    /// Cutter of the single-tool flows; the rough and finish tool wherever their own diameter is unset or 0.
    double tool_diameter;
    /// Target depth below the stock top.
    double depth;
    /// Depth of the pocket's own top; the layers begin below it.
    double start_depth = 0.0;
    /// Depth of one layer (never below 1e-09).
    double depth_per_pass = 1.0;
    /// Stepover as a fraction of the (rough) tool diameter.
    double stepover_ratio = 0.4;
    PocketStrategy strategy = PocketStrategy::OFFSET_SPIRAL;
    /// Carried for the callers; read by no pocket flow.
    pocket::MillingDirection milling_direction = pocket::MillingDirection::CLIMB;
    /// Carried; read by no pocket flow.
    bool start_from_center = false;
    /// Direction of the scan lines of PARALLEL_LINES, counter-clockwise from X.
    double raster_angle = 0.0;
    /// "legacy": the first layer lies one step below start_depth; "inclusive": at start_depth.
    std::string start_depth_mode = "legacy";
    /// True: two tools, every point and separator tagged with its tool index.
    bool enable_tool_switching = false;
    std::optional<double> rough_tool_diameter;
    std::optional<double> finish_tool_diameter;
    /// Exactly "ball_nose" selects the layer-coupled flat-plus-ball-nose flow.
    std::string finish_tool_type = "flat";
    /// Finish stepover as a fraction of the finish diameter; unset: the clamped rough ratio.
    std::optional<double> finish_stepover_ratio;
    /// Leave isolated narrow first-inset regions out of the single-tool fill.
    bool skip_isolated_narrow_regions = false;
    /// Accept a simplified ring only when it stays inside the cutter-centre region.
    bool constrain_paths_to_safe_region = false;

    PocketParams(double tool_diameter_, double depth_) : tool_diameter(tool_diameter_), depth(depth_) {}
};

}  // namespace ormavex
