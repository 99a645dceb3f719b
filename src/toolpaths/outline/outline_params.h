#pragma once
// What describes one profile job: where the tool runs relative to the line, the
// direction of travel, the tabs and the depth layers.
#include <string>
#include <vector>

namespace ormavex {

/// Where the tool centre runs relative to the element's geometry.
enum class OffsetType {
    ON,       ///< on the line: the geometry is cut unchanged
    INSIDE,   ///< inside the shape, offset inward by the tool radius
    OUTSIDE,  ///< outside the shape, offset outward by the tool radius
};

/// Direction of travel along every contour of a profile. A type of its own, not
/// the pocket toolpath's enumeration of the same members.
enum class OutlineMillingDirection {
    CLIMB,         ///< the contour's points are cut in their own order
    CONVENTIONAL,  ///< every contour is cut in reverse point order
};

/// Value texts of the members ("on", "inside", "outside"; "climb", "conventional").
const char* offset_type_value(OffsetType offset_type);
const char* milling_direction_value(OutlineMillingDirection direction);

/// The holding tabs of one profile: stretches where the lowest layers stay up at
/// the tab top, leaving bridges of material.
struct TabConfig {
    bool enabled = false;           ///< tabs are made only when true
    double width = 3.0;             ///< length of one tab along the contour, mm
    double height = 1.0;            ///< tab top above the final depth, mm (never above the stock top)
    long long count = 4;            ///< tabs in count mode when `positions` is empty
    std::vector<double> positions;  ///< tab centres as fractions of the contour length
    bool use_interval = false;      ///< asks for interval mode
    double interval = 0.0;          ///< tab spacing in interval mode, mm

    bool operator==(const TabConfig&) const = default;
};

/// One profile job. Depths are magnitudes below the stock top; their signs are ignored.
struct OutlineParams {
    double tool_diameter;          ///< cutter diameter, mm; half of it is the inside/outside offset
    double depth;                  ///< final depth, mm
    double start_depth = 0.0;      ///< depth at which cutting begins, mm; deeper than `depth` counts as `depth`
    double depth_per_pass = 1.0;   ///< depth of one layer, mm
    OffsetType offset_type = OffsetType::ON;
    OutlineMillingDirection milling_direction = OutlineMillingDirection::CLIMB;
    TabConfig tab_config = {};
    /// "inclusive" counts the layers from one layer above `start_depth` (not above
    /// the stock top); any other text counts them from `start_depth` itself.
    std::string start_depth_mode = "legacy";

    OutlineParams(double tool_diameter_, double depth_, double start_depth_ = 0.0, double depth_per_pass_ = 1.0,
                  OffsetType offset_type_ = OffsetType::ON,
                  OutlineMillingDirection milling_direction_ = OutlineMillingDirection::CLIMB,
                  TabConfig tab_config_ = {}, std::string start_depth_mode_ = "legacy")
        : tool_diameter(tool_diameter_),
          depth(depth_),
          start_depth(start_depth_),
          depth_per_pass(depth_per_pass_),
          offset_type(offset_type_),
          milling_direction(milling_direction_),
          tab_config(std::move(tab_config_)),
          start_depth_mode(std::move(start_depth_mode_)) {}

    bool operator==(const OutlineParams&) const = default;
};

/// The proposed tab height for a profile of `total_depth` cut with a tool of
/// `tool_diameter` (signs ignored): 1.2 for a depth of at most 1e-06, else the
/// largest of 12 % of the depth, half the tool diameter and 1.2, capped at 3.0.
double calculate_smart_tab_height(double total_depth, double tool_diameter);

/// The most depth layers a profile may have; a finer depth per pass is refused.
inline constexpr long long MAX_OUTLINE_LAYERS = 1000000;

/// The depth schedule of a profile: the z of every layer, shallowest first
/// (negative below the stock top). Raises ValueError for a depth per pass that is
/// zero or not finite, for depths that are not finite, and for a schedule of more
/// than MAX_OUTLINE_LAYERS layers.
std::vector<double> outline_layer_depths(const OutlineParams& params);

}  // namespace ormavex
