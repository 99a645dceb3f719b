#pragma once
// How far a cutter reaches into a triangle set, measured on the true triangles:
// a ball by the distance from its centre, a V-bit (a cone with a flat tip) by
// how far the material stands above its cutting surface.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh_builders.h"
#include "triangle_grid.h"

namespace ormavex::mesh_test {

/// A V-bit's cutting surface: flat over the tip radius, then rising by
/// 1 / `slope` per mm (slope = tan of half the included angle) out to `reach`.
struct Cone {
    double tip_radius = 0.05;
    double slope = 0.5773502691896257;
    double reach = 3.0;
    /// Height of the cutting surface above the tip at radial distance d.
    double rise(double d) const { return d <= tip_radius ? 0.0 : (d - tip_radius) / slope; }
};

/// How far material of triangle t stands above the cutting surface of `cone`
/// with its tip at p (the largest q.z - (p.z + rise(|q - p|)) over the points q
/// of t within reach); -infinity when no point is within reach. The function is
/// concave over the triangle, so its largest value lies at a corner, at the
/// highest point of an edge (found here by golden-section search), or inside
/// the face where the flat tip meets the face's rising direction.
inline double cone_reach_into_triangle(const Vec3& p, const Cone& cone, const Triangle& t) {
    const double inf = std::numeric_limits<double>::infinity();
    auto value = [&](const Vec3& q) {
        const double d = std::hypot(q.x - p.x, q.y - p.y);
        return d > cone.reach ? -inf : q.z - p.z - cone.rise(d);
    };
    double best = -inf;
    for (const Vec3& v : t) best = std::max(best, value(v));
    for (int k = 0; k < 3; ++k) {
        const Vec3& a = t[k];
        const Vec3& b = t[(k + 1) % 3];
        auto at = [&](double s) { return Vec3{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)}; };
        // The part of the edge within reach, where the value is concave.
        const double ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
        if (len2 < 1e-24) continue;
        const double s0 = ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2;
        const double across2 = std::pow(std::hypot(p.x - a.x - s0 * ex, p.y - a.y - s0 * ey), 2);
        if (across2 > cone.reach * cone.reach) continue;
        const double half = std::sqrt((cone.reach * cone.reach - across2) / len2);
        double lo = std::max(0.0, s0 - half), hi = std::min(1.0, s0 + half);
        if (lo > hi) continue;
        const double g = (std::sqrt(5.0) - 1.0) / 2.0;
        double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        double f1 = value(at(m1)), f2 = value(at(m2));
        for (int it = 0; it < 60 && hi - lo > 1e-12; ++it) {
            if (f1 < f2) {
                lo = m1;
                m1 = m2;
                f1 = f2;
                m2 = lo + g * (hi - lo);
                f2 = value(at(m2));
            } else {
                hi = m2;
                m2 = m1;
                f2 = f1;
                m1 = hi - g * (hi - lo);
                f1 = value(at(m1));
            }
        }
        best = std::max({best, f1, f2});
    }
    // Inside the face: the rim of the flat tip in the face's rising direction,
    // or the tip's centre on a level face.
    const double ux = t[1].x - t[0].x, uy = t[1].y - t[0].y, vx = t[2].x - t[0].x, vy = t[2].y - t[0].y;
    const double det = ux * vy - uy * vx;
    if (std::abs(det) > 1e-18) {
        const double uz = t[1].z - t[0].z, vz = t[2].z - t[0].z;
        const double gx = (uz * vy - vz * uy) / det, gy = (vz * ux - uz * vx) / det;
        const double gn = std::hypot(gx, gy);
        const double qx = gn > 0 ? p.x + cone.tip_radius * gx / gn : p.x;
        const double qy = gn > 0 ? p.y + cone.tip_radius * gy / gn : p.y;
        const double l1 = ((qx - t[0].x) * vy - (qy - t[0].y) * vx) / det;
        const double l2 = ((qy - t[0].y) * ux - (qx - t[0].x) * uy) / det;
        if (l1 >= 0 && l2 >= 0 && l1 + l2 <= 1) best = std::max(best, value({qx, qy, t[0].z + l1 * uz + l2 * vz}));
    }
    return best;
}

/// How far the V-bit with its tip at p reaches into the model (the most any
/// material near it stands above its cutting surface), or `clear` when no
/// material comes nearer to that surface than that.
inline double cone_reach(const TriangleGrid& model, const Vec3& p, const Cone& cone, double clear = -0.001) {
    double best = clear;
    model.near(p.x, p.y, cone.reach, [&](const Triangle& t) {
        // The triangle's highest point over its box's nearest point to the axis.
        const double top = std::max({t[0].z, t[1].z, t[2].z});
        const double dx = std::max({std::min({t[0].x, t[1].x, t[2].x}) - p.x, 0.0, p.x - std::max({t[0].x, t[1].x, t[2].x})});
        const double dy = std::max({std::min({t[0].y, t[1].y, t[2].y}) - p.y, 0.0, p.y - std::max({t[0].y, t[1].y, t[2].y})});
        const double d = std::hypot(dx, dy);
        if (d > cone.reach || top - p.z - cone.rise(d) <= best) return;
        best = std::max(best, cone_reach_into_triangle(p, cone, t));
    });
    return best;
}

}  // namespace ormavex::mesh_test
