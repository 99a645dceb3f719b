// Point reduction of the relief finishing runs: Douglas-Peucker on the scan
// segments of a V-bit, and the Z-merge and short-segment filters. Every result
// is a subsequence of its input that keeps the first and the last point.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "optimize/simplify.h"
#include "toolpaths/relief/relief.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

/// Tolerance of the V-bit scan-segment simplification, mm.
constexpr double SCAN_SEGMENT_EPSILON = 0.005;

/// The run filters compare coordinates: a separator inside a run has none.
void require_position(const Point3& point) {
    if (point.is_separator()) throw TypeError("unsupported operand type(s) for -: 'NoneType' and 'float'");
}

/// Distance of (p1, p2) from the closed segment (a1, a2)-(b1, b2) in a plane.
double planar_segment_distance(double p1, double p2, double a1, double a2, double b1, double b2) {
    if (a1 == b1 && a2 == b2) {
        return std::sqrt((p1 - a1) * (p1 - a1) + (p2 - a2) * (p2 - a2));
    }
    const double line_length_sq = (b1 - a1) * (b1 - a1) + (b2 - a2) * (b2 - a2);
    const double t = std::max(0.0, std::min(1.0, ((p1 - a1) * (b1 - a1) + (p2 - a2) * (b2 - a2)) / line_length_sq));
    const double q1 = a1 + t * (b1 - a1);
    const double q2 = a2 + t * (b2 - a2);
    return std::sqrt((p1 - q1) * (p1 - q1) + (p2 - q2) * (p2 - q2));
}

}  // namespace

PathPoints ReliefToolpath::_apply_optimizations(const PathPoints& segment) const {
    if (segment.empty()) return {};
    if (is_v_bit(tool)) return _douglas_peucker_simplify(segment, SCAN_SEGMENT_EPSILON);
    return segment;
}

PathPoints ReliefToolpath::_douglas_peucker_simplify(const PathPoints& points, double epsilon) const {
    const std::size_t n = points.size();
    if (n <= 2) return points;
    // The ranges still to examine replace the recursion, so that a segment of any
    // length keeps the stack flat; each range is decided on its own, exactly as
    // the recursive halves are.
    std::vector<char> keep(n, 0);
    keep.front() = 1;
    keep.back() = 1;
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, n - 1}};
    while (!ranges.empty()) {
        const auto [first, last] = ranges.back();
        ranges.pop_back();
        if (last - first < 2) continue;
        double dmax = 0.0;
        std::size_t index = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = _perpendicular_distance(points[i], points[first], points[last]);
            if (d > dmax) {
                index = i;
                dmax = d;
            }
        }
        if (dmax > epsilon) {
            keep[index] = 1;
            ranges.emplace_back(index, last);
            ranges.emplace_back(first, index);
        }
    }
    PathPoints result;
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i]) result.push_back(points[i]);
    }
    return result;
}

double ReliefToolpath::_perpendicular_distance(const Point3& point, const Point3& line_start,
                                               const Point3& line_end) const {
    if (strategy == ReliefStrategy::PARALLEL_X) {
        return planar_segment_distance(point.x, point.z, line_start.x, line_start.z, line_end.x, line_end.z);
    }
    if (strategy == ReliefStrategy::PARALLEL_Y) {
        return planar_segment_distance(point.y, point.z, line_start.y, line_start.z, line_end.y, line_end.z);
    }
    return _point_to_line_distance_3d(point, line_start, line_end);
}

PathPoints ReliefToolpath::_merge_similar_z_points(const PathPoints& points, double z_tolerance) const {
    const std::size_t n = points.size();
    if (n <= 2) return points;
    PathPoints result{points.front()};
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Point3& prev_point = result.back();
        const Point3& current_point = points[i];
        const Point3& next_point = points[i + 1];
        require_position(prev_point);
        require_position(current_point);
        require_position(next_point);
        const double z_change_prev = std::abs(current_point.z - prev_point.z);
        const double z_change_next = std::abs(next_point.z - current_point.z);
        if (z_change_prev > z_tolerance || z_change_next > z_tolerance) result.push_back(current_point);
    }
    result.push_back(points.back());
    return result;
}

PathPoints ReliefToolpath::_remove_short_segments(const PathPoints& points, double min_length) const {
    const std::size_t n = points.size();
    if (n <= 2) return points;
    PathPoints result{points.front()};
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Point3& prev_point = result.back();
        const Point3& current_point = points[i];
        require_position(prev_point);
        require_position(current_point);
        const double dx = current_point.x - prev_point.x;
        const double dy = current_point.y - prev_point.y;
        const double segment_length = std::sqrt(dx * dx + dy * dy);
        double delta_main = segment_length;
        if (strategy == ReliefStrategy::PARALLEL_X) {
            delta_main = std::abs(dx);
        } else if (strategy == ReliefStrategy::PARALLEL_Y) {
            delta_main = std::abs(dy);
        }
        const double delta_z = std::abs(current_point.z - prev_point.z);
        const double z_change_rate = delta_z / std::max(0.0001, delta_main);
        if (segment_length > min_length || z_change_rate > 0.05) result.push_back(current_point);
    }
    result.push_back(points.back());
    return result;
}

}  // namespace ormavex
