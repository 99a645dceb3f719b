#pragma once
// Tab planning of the profile toolpath: tab ranges along a contour, placed by
// count or by interval, the interval arithmetic behind the interval placement,
// and the depth layer that rises over the tabs.
#include <utility>
#include <vector>

#include "gcode/path_points.h"
#include "geometry/geos_geometry.h"
#include "geometry/tabs.h"
#include "toolpaths/outline/outline_params.h"

namespace ormavex {

/// The most tabs one contour may carry; tab settings that need more are refused.
inline constexpr long long MAX_TABS_PER_CONTOUR = 1000000;

/// Distance from `value` to the nearest of the ascending `sorted` boundaries,
/// around a loop of length `total_length` when `wrap` (`total_length` when there
/// is none). Measures only the neighbours of `value` and, around a loop, the
/// first and last boundary, which gives exactly the value of the full scan.
double nearest_boundary_sorted(double value, const std::vector<double>& sorted, double total_length, bool wrap);

/// The tab operations of the profile toolpath, kept apart from its geometry
/// handling. They read `params` and the two tuning constants, which a
/// specialisation may override, and change nothing.
class OutlineTabPlanning {
public:
    /// A contour: planar points in cutting order; a closed one repeats its first point.
    using Contour = CoordList;
    /// A stretch (start, end) of positions along a contour, in mm.
    using Interval = std::pair<double, double>;
    using Intervals = std::vector<Interval>;

    /// A contour measured for interval tabs.
    struct ContourMetrics {
        CoordList points;                 ///< without the repeated closing point
        bool is_closed = false;
        CoordList work_contour;           ///< `points`, plus the first point again when closed
        std::vector<double> point_dists;  ///< position of every point of `work_contour`
        double total_length = 0.0;        ///< last entry of `point_dists`
    };

    static constexpr double TAB_CORNER_ANGLE_DEGREES = 30.0;
    static constexpr double TAB_MIN_SEGMENT_LENGTH = 1e-06;

    explicit OutlineTabPlanning(OutlineParams params_) : params(std::move(params_)) {}
    virtual ~OutlineTabPlanning() = default;

    /// The profile job; read, never changed, by every operation.
    OutlineParams params;

    /// A vertex that turns by this angle (degrees) or more is a corner.
    virtual double tab_corner_angle_degrees() const { return TAB_CORNER_ANGLE_DEGREES; }
    /// A vertex with a segment this short (mm) or shorter is not examined as a corner.
    virtual double tab_min_segment_length() const { return TAB_MIN_SEGMENT_LENGTH; }

    // ---- contour measurement -----------------------------------------------
    /// At least three points, the last at most 0.0001 mm from the first.
    static bool _is_closed_contour(const Contour& contour);
    /// The points without the repeated closing point, and whether the contour is closed.
    static std::pair<CoordList, bool> _normalize_contour_points(const Contour& contour);
    static ContourMetrics _build_contour_metrics(const Contour& contour);

    // ---- interval arithmetic -----------------------------------------------
    /// The stretch within `radius` of `center`: clamped to [0, total] on an open
    /// contour, wrapped across the first point on a closed one.
    static Intervals _wrap_interval(double center, double radius, double total_length, bool is_closed);
    /// Union of intervals, ascending and disjoint; gaps of at most 1e-6 close.
    static Intervals _merge_intervals(const Intervals& intervals);
    /// The complement of ascending blocked intervals on [0, total_length].
    static Intervals _invert_intervals(const Intervals& blocked, double total_length);
    /// Distance from `value` to the nearest boundary, around a loop when `wrap`.
    static double _distance_to_nearest_boundary(double value, const std::vector<double>& boundaries,
                                                double total_length, bool wrap);
    /// Phase of `count` centres around a loop of length `safe_total` that keeps
    /// them farthest from the boundaries (sampled search).
    static double _choose_closed_phase(double safe_total, long long count, const std::vector<double>& boundaries);
    /// The same search on a line.
    static double _choose_open_phase(double safe_total, long long count, const std::vector<double>& boundaries);
    /// Carries ascending flat positions back onto the contour through the safe intervals.
    static std::vector<double> _map_flat_positions_to_path(const std::vector<double>& flat_positions,
                                                           const Intervals& safe_intervals);

    // ---- tab ranges --------------------------------------------------------
    /// Tab ranges of a contour by interval: about one tab per `tab_def.interval`
    /// (which must be greater than 0) of usable length, each `tab_def.length`
    /// long, evenly spread and clear of corners and of the ends of an open
    /// contour. Raises ValueError when the tab length is not finite or more than
    /// MAX_TABS_PER_CONTOUR tabs would be needed.
    Intervals _calculate_interval_tab_segments(const Contour& contour, const TabDefinition& tab_def) const;
    /// Tab ranges of a contour from `params.tab_config` (empty when tabs are off):
    /// by interval when asked for with a positive interval, else by count or at
    /// the given fractions. Raises ValueError for more than MAX_TABS_PER_CONTOUR tabs.
    Intervals _calculate_tab_segments(const Contour& contour) const;

    /// Length of the polyline (0 for fewer than two points).
    static double _calculate_contour_length(const Contour& contour);
    /// Index of the point that begins the segment in which `target_length` falls.
    static long long _find_index_at_length(const Contour& contour, double target_length);

    /// One depth layer of a contour at `depth`; with `is_bottom_layer` and tab
    /// ranges, the tool rises to the tab top over every tab by vertical moves at
    /// the tab edges.
    PathPoints _generate_layer_with_tabs(const Contour& contour, double depth, const Intervals& tab_ranges,
                                         bool is_bottom_layer) const;
};

}  // namespace ormavex
