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

/// The vertices (ascending indices) where a path turns by `threshold` radians
/// or more between its incoming and its outgoing segment, both longer than
/// `min_segment`. Around a loop every vertex has both segments, the first one
/// arriving from the last point; on an open path the two end points have no
/// turn.
std::vector<std::size_t> sharp_turn_vertices(const CoordList& points, bool closed, double min_segment,
                                             double threshold);

/// The middle of the longest range, the first of equal lengths; `ranges` must
/// not be empty.
double longest_range_middle(const std::vector<TabRange>& ranges);

/// The ranges laid end to end from 0: where each but the last one ends, that is
/// the flat positions at which one range gives way to the next.
std::vector<double> joined_range_ends(const std::vector<TabRange>& ranges);

/// The ranges of tabs `half_length` to each side of the `centres` along a path
/// of length `total`, in the order of the centres. Around a loop a tab that
/// crosses the first point becomes its two pieces at the ends; on an open path
/// a tab is cut at both ends and dropped when no more than 1e-6 mm remains.
std::vector<TabRange> centred_tab_ranges(const std::vector<double>& centres, double half_length, double total,
                                         bool closed);

/// Distances along a path closer than this (mm) are one break of the cut.
inline constexpr double TAB_BREAK_MERGE_DISTANCE = 0.0001;

/// How tab_break_distances tests a distance against the one kept before it.
/// The two ways round differ in the last bit of the sum, so each caller keeps
/// the test its programs were made with.
enum class BreakMerge {
    /// Kept when d - previous > TAB_BREAK_MERGE_DISTANCE (the laser trace).
    DifferenceOverGap,
    /// Kept when d > previous + TAB_BREAK_MERGE_DISTANCE (the profile).
    BeyondShiftedPrevious,
};

/// Distance from the first point to each point of the path, summed segment by
/// segment from the first point on.
std::vector<double> cumulative_distances(const CoordList& path);

/// Where a cut along a path with tabs must break: every vertex distance of
/// `point_dists` and both ends of every tab range (clamped into 0 .. total),
/// ascending, without repeats, and without a distance that lies within
/// TAB_BREAK_MERGE_DISTANCE of the one kept before it, tested as `merge` says.
std::vector<double> tab_break_distances(const std::vector<double>& point_dists, const std::vector<TabRange>& tab_ranges,
                                        double total, BreakMerge merge);

/// The point at distance `d` along `path` whose vertex distances are
/// `point_dists`: the first point at or before 0, the last at or beyond
/// `total`, otherwise linear within the segment that reaches `d` (its start
/// point when the segment is shorter than 1e-6 mm).
Coord point_at_distance(const CoordList& path, const std::vector<double>& point_dists, double total, double d);

/// The stretch of a line between two distances along it: the point at `start`,
/// the vertices strictly between, the point at `end`.
Geometry line_substring(const Geometry& line, double start, double end);

/// One flat-ended zone per tab range along the path, `buffer_width` to each
/// side; ranges whose zone cannot be built are skipped.
std::vector<Geometry> generate_tab_exclusion_zones(const CoordList& boundary_coords, const TabDefinition& tab_def,
                                                   double buffer_width = 1.0);

}  // namespace ormavex
