#pragma once
// Ordering of finished cutting runs so that the rapid moves between them get
// short: runs are wrapped in PathSegment records, grouped by depth and by inner
// and outer contour, and put into greedy nearest-neighbour order, reversing a run
// when the tool reaches its end first.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gcode/path_points.h"

namespace ormavex {

/// A position in the XY plane, millimetres.
struct PointXY {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const PointXY&) const = default;
};

/// One continuous cutting run with its depth, the cut or tool pass it belongs to
/// and its two ends.
struct PathSegment {
    /// The run in cutting order.
    PathPoints points{};
    /// Grouping key of the ordering; whatever sign the builder chose.
    double depth = 0.0;
    /// Cut or tool pass name ("pocket", "rough", "finish_contour", ...).
    std::string cut_type = "pocket";
    /// Carried only.
    int priority = 0;
    /// Inner contours are cut before the outer ones of the same depth.
    bool is_inner = false;
    /// Carried only.
    std::optional<int> group_id{};

    /// First point as stored; (0, 0, 0) for an empty run.
    Point3 start_point() const;
    /// Last point as stored; (0, 0, 0) for an empty run.
    Point3 end_point() const;
    /// x and y of the first point; (0, 0) for an empty run, NaN for a separator.
    PointXY start_xy() const;
    /// x and y of the last point; (0, 0) for an empty run, NaN for a separator.
    PointXY end_xy() const;
};

/// Rapid travel of two orderings of the same work.
struct RapidDistanceReduction {
    double original_distance = 0.0;
    double optimized_distance = 0.0;
    /// original_distance - optimized_distance; negative when the second travels farther.
    double reduction = 0.0;
    /// reduction / original_distance * 100, or 0 when original_distance is not above 0.
    double reduction_percent = 0.0;
};

/// Puts path segments into an order that shortens the rapid moves between them.
///
/// The ordering returns the segments in their new order; a segment that is to be
/// cut the other way round comes back with its `points` reversed. Given the
/// caller's own list, the ordering turns those segments there too (the list keeps
/// its order), so the list measured again shows the new directions; given a list
/// to consume, it moves the segments into the result.
class PathOrderOptimizer {
public:
    /// Where the tool stands before the first segment and returns to after the last.
    PointXY start_position;

    explicit PathOrderOptimizer(PointXY start_position = {0.0, 0.0}) : start_position(start_position) {}

    /// Orders `segments`: depth groups in ascending key order (keys are the depths
    /// rounded to 4 decimals), inner contours before outer ones inside each group,
    /// nearest-neighbour order inside each list, every list starting again from
    /// `start_position`. A list of one segment comes back untouched.
    std::vector<PathSegment> optimize(std::vector<PathSegment>&& segments, bool group_by_depth = true,
                                      bool respect_inner_outer = true) const;
    /// As above; the segments it reverses are reversed in `segments` too.
    std::vector<PathSegment> optimize(std::vector<PathSegment>& segments, bool group_by_depth = true,
                                      bool respect_inner_outer = true) const;

    /// The depth groups in order of first occurrence: (key, segments in input order).
    std::vector<std::pair<double, std::vector<PathSegment>>> _group_by_depth(
        std::vector<PathSegment> segments) const;

    /// Inner contours in nearest-neighbour order, then the outer ones.
    std::vector<PathSegment> _optimize_with_inner_outer(std::vector<PathSegment> segments) const;

    /// Greedy nearest-neighbour order from `start_position`; a segment whose end is
    /// strictly nearer than its start is reversed. Ties go to the segment that came
    /// first. A single segment is returned as it is, never reversed.
    std::vector<PathSegment> _nearest_neighbor_sort(std::vector<PathSegment>&& segments) const;
    /// As above; the segments it reverses are reversed in `segments` too.
    std::vector<PathSegment> _nearest_neighbor_sort(std::vector<PathSegment>& segments) const;

    /// Position of the segment with the end nearest to `current_pos`; the first of
    /// equally near segments wins, 0 when none is nearer than infinity.
    std::size_t _find_nearest_segment_index(const std::vector<PathSegment>& segments,
                                            PointXY current_pos) const;

    /// Planar distance between two positions.
    static double _distance_2d(PointXY p1, PointXY p2);

    /// Rapid travel of the list as it stands: from the start position to the first
    /// segment, between consecutive segments, and back to the start position.
    double calculate_total_rapid_distance(const std::vector<PathSegment>& segments) const;
};

/// Rounds a depth to the grouping key of the ordering (4 decimals, half to even on
/// the exact double).
double depth_group_key(double depth);

/// Compares the rapid travel of two segment lists measured from `start_position`.
RapidDistanceReduction calculate_rapid_distance_reduction(const std::vector<PathSegment>& original,
                                                          const std::vector<PathSegment>& optimized,
                                                          PointXY start_position = {0.0, 0.0});

/// The greedy chain over runs that are never reversed: from `from`, each
/// time the run whose start is nearest (squared distance, the first of equally
/// near ones) to where the run before ended; every run once. Returns the run
/// indices in chain order. The starts are filed in a k-d tree, so a large list
/// does not cost the square of its length.
std::vector<std::size_t> nearest_start_chain(const std::vector<PointXY>& starts, const std::vector<PointXY>& ends,
                                             PointXY from = {0.0, 0.0});

/// Orders plain point lists by depth (the z of each list's first point, so the
/// deepest comes first for negative depths) and distance; empty lists are left out.
std::vector<PathPoints> optimize_path_order(std::vector<PathPoints> paths,
                                            PointXY start_position = {0.0, 0.0});

}  // namespace ormavex
