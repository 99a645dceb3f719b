#pragma once
// Tabs along paths: the tab definition of a drawing element and the ranges and
// exclusion zones that place tabs at a fixed spacing along a path.
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "geometry/geos_geometry.h"

namespace ormavex {

/// 从 SVG desc 解析的 Tab 定义: the tab definition parsed from an element's desc.
struct TabDefinition {
    /// Distance along the path from one tab centre to the next (mm); the first
    /// centre lies this far from the path's first point.
    double interval;
    /// Extent of one tab along the path (mm).
    double length;
};

/// A tab as the distances (start, end) along a path from its first point, mm.
using TabRange = std::pair<double, double>;

/// The most tabs one path may carry.
inline constexpr double MAX_TABS_PER_PATH = 1e6;

/// Reads `{"tabs": [{"interval": 50, "length": 5}]}` from an element's
/// parameters (absent when `attrs` is null). No value when there are no valid
/// tabs; a value that cannot be read as a number raises ValueError or TypeError,
/// and so does one that is not finite.
std::optional<TabDefinition> parse_tabs_from_attrs(const nlohmann::ordered_json* attrs);
std::optional<TabDefinition> parse_tabs_from_attrs(const nlohmann::ordered_json& attrs);

/// Ranges of the tabs centred at interval, 2 interval, ... strictly below the
/// path length, cut at both ends of the path; ranges of 0.01 mm or less are
/// dropped. Empty for a non-positive length, interval or tab length; a value
/// error for a non-finite interval or tab length or more than a million tabs.
std::vector<TabRange> calculate_tab_ranges(double path_length, const TabDefinition& tab_def);

/// True when the distance lies in a range, both bounds included.
bool is_distance_in_tab(double cumulative_distance, const std::vector<TabRange>& tab_ranges);

/// Straight-line distance of two points in the plane.
template <typename P1, typename P2>
double point_distance(const P1& p1, const P2& p2) {
    return std::sqrt((p2.x - p1.x) * (p2.x - p1.x) + (p2.y - p1.y) * (p2.y - p1.y));
}

/// Length of the open polyline through the points (x and y of each point).
template <typename Points>
double calculate_path_length(const Points& coords) {
    double total = 0.0;
    for (std::size_t i = 1; i < coords.size(); ++i) {
        const double dx = coords[i].x - coords[i - 1].x;
        const double dy = coords[i].y - coords[i - 1].y;
        total += std::sqrt(dx * dx + dy * dy);
    }
    return total;
}

/// The stretch of a line between two distances along it: the point at `start`,
/// the vertices strictly between, the point at `end`.
Geometry line_substring(const Geometry& line, double start, double end);

/// One flat-ended zone per tab range along the path, `buffer_width` to each
/// side; ranges whose zone cannot be built are skipped.
std::vector<Geometry> generate_tab_exclusion_zones(const CoordList& boundary_coords, const TabDefinition& tab_def,
                                                   double buffer_width = 1.0);

}  // namespace ormavex
