#include "optimize/simplify.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

void check_epsilon(double epsilon) {
    if (!(epsilon >= 0.0))
        throw ValueError("simplification epsilon must be zero or positive, got " + float_repr(epsilon));
}

/// True when every input point strictly between `from` and `to` lies within
/// `epsilon` of the chord from `from` to `to`.
bool chord_holds(const PathPoints& pts, std::size_t from, std::size_t to, double epsilon) {
    for (std::size_t i = from + 1; i < to; ++i)
        if (_point_to_line_distance_3d(pts[i], pts[from], pts[to]) > epsilon) return false;
    return true;
}

/// Where one sub-run [lo, hi] of the Douglas-Peucker pass ends up: a split index,
/// or the indices it keeps as a leaf.
struct RangeOutcome {
    bool split = false;
    std::size_t at = 0;
    bool single = false;  // a closed run whose points all coincide keeps its first point only
};

RangeOutcome examine_range(const PathPoints& pts, std::size_t lo, std::size_t hi, double epsilon) {
    RangeOutcome out;
    const std::size_t n = hi - lo + 1;
    if (n < 3) return out;
    const Point3& start = pts[lo];
    const Point3& end = pts[hi];
    double ex = end.x - start.x, ey = end.y - start.y, ez = end.z - start.z;
    double line_len = std::sqrt(ex * ex + ey * ey + ez * ez);
    if (line_len == 0.0) {
        double max_dist = 0.0;
        std::size_t max_idx = 0;
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (std::size_t i = lo; i <= hi; ++i) {
            sx += pts[i].x;
            sy += pts[i].y;
            sz += pts[i].z;
        }
        double cx = sx / static_cast<double>(n), cy = sy / static_cast<double>(n), cz = sz / static_cast<double>(n);
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const Point3& p = pts[lo + i];
            double dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
            double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (dist > max_dist) {
                max_dist = dist;
                max_idx = i;
            }
        }
        if (max_idx == 0) {
            out.single = true;
            return out;
        }
        out.split = true;
        out.at = lo + max_idx;
        return out;
    }
    double max_dist = 0.0;
    std::size_t max_idx = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        double dist = _point_to_line_distance_3d(pts[lo + i], start, end);
        if (dist > max_dist) {
            max_dist = dist;
            max_idx = i;
        }
    }
    if (max_dist > epsilon) {
        out.split = true;
        out.at = lo + max_idx;
    }
    return out;
}

}  // namespace

double _point_to_line_distance_3d(const Point3& point, const Point3& line_start, const Point3& line_end) {
    double px = point.x, py = point.y, pz = point.z;
    double x1 = line_start.x, y1 = line_start.y, z1 = line_start.z;
    double dx = line_end.x - x1, dy = line_end.y - y1, dz = line_end.z - z1;
    double line_len_sq = dx * dx + dy * dy + dz * dz;
    if (line_len_sq == 0.0) {
        double ax = px - x1, ay = py - y1, az = pz - z1;
        return std::sqrt(ax * ax + ay * ay + az * az);
    }
    double t = ((px - x1) * dx + (py - y1) * dy + (pz - z1) * dz) / line_len_sq;
    t = std::max(0.0, std::min(1.0, t));
    double qx = x1 + t * dx, qy = y1 + t * dy, qz = z1 + t * dz;
    double ax = px - qx, ay = py - qy, az = pz - qz;
    return std::sqrt(ax * ax + ay * ay + az * az);
}

namespace {

/// Indices of the points that the Douglas-Peucker pass keeps, in order.
std::vector<std::size_t> douglas_peucker_indices(const PathPoints& points, double epsilon) {
    // The recursive form returns left[:-1] + right for a split. Walking the split
    // tree depth first, left before right, the leaves' points arrive in order and
    // "drop the last point of the left result" is one pop once the left subtree is
    // done: every sub-result is non-empty, so the pop always removes its last point.
    struct Task {
        std::size_t lo, hi;
        bool pop;  // a marker: drop the last kept index
    };
    std::vector<Task> stack{{0, points.size() - 1, false}};
    std::vector<std::size_t> kept;
    while (!stack.empty()) {
        Task task = stack.back();
        stack.pop_back();
        if (task.pop) {
            kept.pop_back();
            continue;
        }
        RangeOutcome o = examine_range(points, task.lo, task.hi, epsilon);
        if (o.split) {
            stack.push_back({o.at, task.hi, false});
            stack.push_back({0, 0, true});
            stack.push_back({task.lo, o.at, false});
        } else if (o.single) {
            kept.push_back(task.lo);
        } else if (task.hi - task.lo + 1 < 3) {
            for (std::size_t i = task.lo; i <= task.hi; ++i) kept.push_back(i);
        } else {
            kept.push_back(task.lo);
            kept.push_back(task.hi);
        }
    }
    return kept;
}

/// One thinning pass over the kept indices: a point that `droppable` names
/// (measured against the last point kept) goes only when the chord that replaces
/// it still holds every input point it stands for. The first and last points stay.
template <typename Droppable>
std::vector<std::size_t> thin(const PathPoints& pts, const std::vector<std::size_t>& kept, double epsilon,
                              Droppable droppable) {
    if (kept.size() < 3) return kept;
    std::vector<std::size_t> out{kept.front()};
    for (std::size_t j = 1; j + 1 < kept.size(); ++j) {
        const std::size_t candidate = kept[j];
        if (droppable(pts[out.back()], pts[candidate]) && chord_holds(pts, out.back(), kept[j + 1], epsilon)) continue;
        out.push_back(candidate);
    }
    out.push_back(kept.back());
    return out;
}

}  // namespace

PathPoints douglas_peucker(const PathPoints& points, double epsilon) {
    check_epsilon(epsilon);
    if (points.size() < 3) return points;
    PathPoints result;
    for (std::size_t i : douglas_peucker_indices(points, epsilon)) result.push_back(points[i]);
    return result;
}

PathPoints simplify_path(const PathPoints& points, double epsilon, double z_merge_threshold,
                         double min_segment_length) {
    check_epsilon(epsilon);
    if (points.size() < 3) return points;
    std::vector<std::size_t> kept = douglas_peucker_indices(points, epsilon);
    // Level points close together in plan, then steps shorter than the minimum,
    // each only where the path stays within the tolerance without them.
    kept = thin(points, kept, epsilon, [&](const Point3& last, const Point3& p) {
        if (std::abs(p.z - last.z) > z_merge_threshold) return false;
        return std::hypot(p.x - last.x, p.y - last.y) <= 0.5;
    });
    kept = thin(points, kept, epsilon, [&](const Point3& last, const Point3& p) {
        double dx = p.x - last.x, dy = p.y - last.y, dz = p.z - last.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz) < min_segment_length;
    });
    // A run that never leaves the tolerance around its first point, all of it
    // shorter than the minimum step, is that one point.
    if (kept.size() > 1) {
        const Point3& first = points[kept.front()];
        bool collapses = true;
        for (const Point3& p : points) {
            double dx = p.x - first.x, dy = p.y - first.y, dz = p.z - first.z;
            double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d >= min_segment_length || d > epsilon) {
                collapses = false;
                break;
            }
        }
        if (collapses) kept.resize(1);
    }
    PathPoints result;
    result.reserve(kept.size());
    for (std::size_t i : kept) result.push_back(points[i]);
    return result;
}

double calculate_simplification_ratio(const PathPoints& original, const PathPoints& simplified) {
    if (original.empty()) return 0.0;
    return 1.0 - static_cast<double>(simplified.size()) / static_cast<double>(original.size());
}

}  // namespace ormavex
