// Curves and arcs of path data flattened to points: adaptive halving of
// Béziers, even sampling of elliptical arcs.
#include "file_io/svg_reader_v5.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ormavex {

using svg::Point;

// Splits the curve in half until both control points lie within the flatness of the chord. The
// result leaves out the start point and ends with the scaled end point, so a caller must already
// hold the start.
std::vector<Point> _adaptive_flatten_cubic_bezier(Point start, Point control1, Point control2, Point end,
                                                  double flatness, double scale, int max_depth) {
    // Flatness is given in scaled units, but the error is measured before scaling: flatness 0.1 at
    // scale 0.5 allows 0.2 here.
    const double flatness_px = scale > 0 ? flatness / scale : flatness;
    std::vector<Point> out;

    auto chord_error = [](Point p0, Point p1, Point p2, Point p3) {
        double dx = p3.x - p0.x, dy = p3.y - p0.y;
        double line_len_sq = dx * dx + dy * dy;
        // With the ends almost together the chord has no usable direction, so distance from p0
        // counts instead. This keeps a closed loop from collapsing to a point.
        if (line_len_sq < 1e-10) {
            double d1 = std::sqrt((p1.x - p0.x) * (p1.x - p0.x) + (p1.y - p0.y) * (p1.y - p0.y));
            double d2 = std::sqrt((p2.x - p0.x) * (p2.x - p0.x) + (p2.y - p0.y) * (p2.y - p0.y));
            return std::max(d1, d2);
        }
        double line_len = std::sqrt(line_len_sq);
        // The cross product over the chord length is the distance from the chord's line: chord
        // (0,0) to (4,0) with p1 (1,2) gives |-8| / 4 = 2.
        double cross1 = (p1.x - p0.x) * dy - (p1.y - p0.y) * dx;
        double cross2 = (p2.x - p0.x) * dy - (p2.y - p0.y) * dx;
        return std::max(std::fabs(cross1) / line_len, std::fabs(cross2) / line_len);
    };
    auto mid = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };

    auto subdivide = [&](auto& self, Point p0, Point c1, Point c2, Point p3, int depth) -> void {
        // Tested with "greater than", so depth 0 still allows one halving; the output is capped at
        // 2^(max_depth + 1) points for max_depth from 0 up.
        if (depth > max_depth) {
            out.push_back({p3.x * scale, p3.y * scale});
            return;
        }
        double error = chord_error(p0, c1, c2, p3);
        if (error <= flatness_px) {
            out.push_back({p3.x * scale, p3.y * scale});
            return;
        }
        // De Casteljau's construction at t = 0.5: s lies on the curve and ends the first half. The
        // first half must recurse first to keep the points in path order.
        Point q0 = mid(p0, c1), q1 = mid(c1, c2), q2 = mid(c2, p3);
        Point r0 = mid(q0, q1), r1 = mid(q1, q2);
        Point s = mid(r0, r1);
        self(self, p0, q0, r0, s, depth + 1);
        self(self, s, r1, q2, p3, depth + 1);
    };
    subdivide(subdivide, start, control1, control2, end, 0);
    return out;
}

std::vector<Point> _adaptive_flatten_quadratic_bezier(Point start, Point control, Point end, double flatness,
                                                      double scale, int max_depth) {
    // Raising the degree this way keeps the curve exact: start 0, control 3, end 6 give inner
    // controls 2 and 4.
    const double k = 0.6666666666666666;
    Point c1{start.x + k * (control.x - start.x), start.y + k * (control.y - start.y)};
    Point c2{end.x + k * (control.x - end.x), end.y + k * (control.y - end.y)};
    return _adaptive_flatten_cubic_bezier(start, c1, c2, end, flatness, scale, max_depth);
}

std::vector<Point> _adaptive_flatten_arc(const svg::Segment& segment, double flatness, double scale, int max_depth) {
    auto end_only = [&]() { return std::vector<Point>{{segment.end.x * scale, segment.end.y * scale}}; };
    // Only an arc can be measured and sampled.
    if (segment.kind != svg::SegmentKind::Arc) return end_only();

    const double arc_length = segment.length();
    const double arc_length_mm = arc_length * scale;
    const double tolerance = std::max(flatness, 1e-9);
    const double rx_mm = std::fabs(segment.rx) * scale;
    const double ry_mm = std::fabs(segment.ry) * scale;
    if (std::isnan(arc_length_mm) || std::isnan(rx_mm) || std::isnan(ry_mm) || std::isnan(tolerance))
        return end_only();

    double curvature_radius;
    if (rx_mm > 1e-12 && ry_mm > 1e-12) {
        // The tightest curvature of the ellipse (at the ends of its major axis),
        // so the sagitta stays within the tolerance along the whole arc.
        curvature_radius = std::min(rx_mm * rx_mm / ry_mm, ry_mm * ry_mm / rx_mm);
    } else {
        curvature_radius = std::max({rx_mm, ry_mm, arc_length_mm / std::numbers::pi, tolerance});
    }

    double max_chord_length;
    if (tolerance >= curvature_radius) {
        max_chord_length = 2 * curvature_radius;
    } else {
        // Longest chord whose sagitta stays within the tolerance: radius 5 and tolerance 1 give 2
        // * sqrt(10 - 1) = 6.
        max_chord_length = 2 * std::sqrt(std::max(0.0, 2 * curvature_radius * tolerance - tolerance * tolerance));
    }

    double sample_count;
    if (max_chord_length <= 1e-12) {
        sample_count = 8;
    } else {
        sample_count = std::ceil(arc_length_mm / max_chord_length);
        if (!std::isfinite(sample_count)) return end_only();
    }
    if (max_depth + 6 < 0) return end_only();
    const double max_samples = std::ldexp(1.0, std::min(max_depth + 6, 40));
    // The floor of 8 is applied last, so it wins over a smaller depth cap.
    const std::size_t n = static_cast<std::size_t>(std::max(8.0, std::min(sample_count, max_samples)));

    std::vector<double> t_values;
    t_values.reserve(n);
    // Counting from 1 skips the arc's start and makes the last parameter exactly 1, the arc's end.
    for (std::size_t k = 1; k <= n; ++k) t_values.push_back(static_cast<double>(k) / static_cast<double>(n));
    std::vector<Point> points = segment.npoint(t_values);
    for (auto& p : points) p = {p.x * scale, p.y * scale};
    return points;
}

}  // namespace ormavex
