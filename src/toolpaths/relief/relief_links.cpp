#include "toolpaths/relief/relief_links.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/vec3_math.h"

namespace ormavex {

namespace {

/// How much deeper than at its two ends a straight link may reach, mm.
constexpr double LINK_TOLERANCE = 0.002;
constexpr double INF = std::numeric_limits<double>::infinity();


double point_segment_distance(const Vec3& p, const Vec3& a, const Vec3& b) {
    const Vec3 ab = b - a;
    const double len2 = dot(ab, ab);
    const double t = len2 > 0.0 ? std::clamp(dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
    return norm(p - (a + t * ab));
}

/// Distance between the segments p1-q1 and p2-q2 (closest points by clamped
/// parameters, degenerate segments included).
double segment_segment_distance(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2) {
    const Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    constexpr double EPS = 1e-18;
    double s = 0.0, t = 0.0;
    if (a <= EPS && e <= EPS) return norm(r);
    if (a <= EPS) {
        t = std::clamp(f / e, 0.0, 1.0);
    } else {
        const double c = dot(d1, r);
        if (e <= EPS) {
            s = std::clamp(-c / a, 0.0, 1.0);
        } else {
            const double b = dot(d1, d2);
            const double denom = a * e - b * b;
            s = denom > EPS ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
            t = (b * s + f) / e;
            if (t < 0.0) {
                t = 0.0;
                s = std::clamp(-c / a, 0.0, 1.0);
            } else if (t > 1.0) {
                t = 1.0;
                s = std::clamp((b - c) / a, 0.0, 1.0);
            }
        }
    }
    return norm((p1 + s * d1) - (p2 + t * d2));
}

/// Barycentric test of a point of the triangle's plane (within rounding).
bool inside_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& n) {
    const double nn = dot(n, n);
    const double u = dot(cross(c - b, p - b), n) / nn;
    const double v = dot(cross(a - c, p - c), n) / nn;
    const double w = 1.0 - u - v;
    constexpr double EDGE = -1e-12;
    return u >= EDGE && v >= EDGE && w >= EDGE;
}

double point_triangle_distance(const Vec3& p, const std::array<Vec3, 3>& t) {
    const Vec3 n = cross(t[1] - t[0], t[2] - t[0]);
    const double nn = dot(n, n);
    if (nn > 1e-24) {
        const double h = dot(p - t[0], n) / nn;
        const Vec3 foot = p - h * n;
        if (inside_triangle(foot, t[0], t[1], t[2], n)) return std::abs(h) * std::sqrt(nn);
    }
    return std::min({point_segment_distance(p, t[0], t[1]), point_segment_distance(p, t[1], t[2]),
                     point_segment_distance(p, t[2], t[0])});
}

/// Distance between the segment a-b and a triangle: zero where it passes
/// through, else the least of its ends against the triangle and of the segment
/// against the triangle's edges.
double segment_triangle_distance(const Vec3& a, const Vec3& b, const std::array<Vec3, 3>& t) {
    const Vec3 n = cross(t[1] - t[0], t[2] - t[0]);
    if (dot(n, n) > 1e-24) {
        const double da = dot(a - t[0], n), db = dot(b - t[0], n);
        if ((da <= 0.0 && db >= 0.0) || (da >= 0.0 && db <= 0.0)) {
            if (da != db) {
                const Vec3 hit = a + (da / (da - db)) * (b - a);
                if (inside_triangle(hit, t[0], t[1], t[2], n)) return 0.0;
            }
        }
    }
    return std::min({point_triangle_distance(a, t), point_triangle_distance(b, t),
                     segment_segment_distance(a, b, t[0], t[1]), segment_segment_distance(a, b, t[1], t[2]),
                     segment_segment_distance(a, b, t[2], t[0])});
}

/// The highest point of the triangle's part that lies inside the convex polygon
/// given by its inward half-planes (nx, ny, c: nx * x + ny * y >= c).
double highest_inside(const std::array<Vec3, 3>& t, const std::array<std::array<double, 3>, 4>& planes) {
    std::vector<Vec3> poly(t.begin(), t.end()), next;
    for (const auto& [nx, ny, c] : planes) {
        next.clear();
        for (std::size_t k = 0; k < poly.size(); ++k) {
            const Vec3& p = poly[k];
            const Vec3& q = poly[(k + 1) % poly.size()];
            const double fp = nx * p.x + ny * p.y - c, fq = nx * q.x + ny * q.y - c;
            if (fp >= 0.0) next.push_back(p);
            if ((fp >= 0.0) != (fq >= 0.0)) next.push_back(p + (fp / (fp - fq)) * (q - p));
        }
        poly.swap(next);
        if (poly.empty()) return -INF;
    }
    double best = -INF;
    for (const Vec3& p : poly) best = std::max(best, p.z);
    return best;
}

}  // namespace

ReliefLinkGuard::ReliefLinkGuard(const TriangleMesh& mesh, const ReliefTool& tool, double z_offset)
    : mesh_(mesh), z_offset_(z_offset) {
    if (const auto* v_bit = std::get_if<VBit>(&tool)) {
        ball_ = false;
        radius_ = std::max(v_bit->tip_diameter, v_bit->max_diameter) / 2.0;
    } else {
        radius_ = std::get<BallNoseMill>(tool).diameter / 2.0;
    }
    if (!(radius_ > 0.0) || !std::isfinite(radius_)) radius_ = 0.0;
    if (mesh.empty()) return;
    const MeshBounds bounds = mesh.bounds();
    x0_ = bounds.min.x;
    y0_ = bounds.min.y;
    const double wx = bounds.max.x - x0_, wy = bounds.max.y - y0_;
    // Cells about a cutter wide, no more than 1024 a side.
    cell_ = std::max({radius_ * 2.0, wx / 1024.0, wy / 1024.0, 1e-6});
    nx_ = static_cast<int>(wx / cell_) + 1;
    ny_ = static_cast<int>(wy / cell_) + 1;
    const auto& vs = mesh.vertices();
    const auto& faces = mesh.faces();
    auto cell_range = [&](const TriangleMesh::Face& f, int& i0, int& i1, int& j0, int& j1) {
        const Vec3 &a = vs[f[0]], &b = vs[f[1]], &c = vs[f[2]];
        i0 = std::clamp(static_cast<int>((std::min({a.x, b.x, c.x}) - x0_) / cell_), 0, nx_ - 1);
        i1 = std::clamp(static_cast<int>((std::max({a.x, b.x, c.x}) - x0_) / cell_), 0, nx_ - 1);
        j0 = std::clamp(static_cast<int>((std::min({a.y, b.y, c.y}) - y0_) / cell_), 0, ny_ - 1);
        j1 = std::clamp(static_cast<int>((std::max({a.y, b.y, c.y}) - y0_) / cell_), 0, ny_ - 1);
    };
    const std::size_t cells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    cell_start_.assign(cells + 1, 0);
    int i0, i1, j0, j1;
    for (const auto& f : faces) {
        cell_range(f, i0, i1, j0, j1);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) ++cell_start_[static_cast<std::size_t>(j) * nx_ + i + 1];
    }
    for (std::size_t k = 0; k < cells; ++k) cell_start_[k + 1] += cell_start_[k];
    cell_items_.resize(cell_start_[cells]);
    std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for (std::size_t t = 0; t < faces.size(); ++t) {
        cell_range(faces[t], i0, i1, j0, j1);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                cell_items_[fill[static_cast<std::size_t>(j) * nx_ + i]++] = static_cast<std::uint32_t>(t);
    }
    seen_.assign(faces.size(), 0);
}

template <typename F>
void ReliefLinkGuard::for_each_near(double x0, double y0, double x1, double y1, F&& visit) const {
    if (cell_items_.empty()) return;
    const int i0 = std::clamp(static_cast<int>(std::floor((x0 - x0_) / cell_)), 0, nx_ - 1);
    const int i1 = std::clamp(static_cast<int>(std::floor((x1 - x0_) / cell_)), 0, nx_ - 1);
    const int j0 = std::clamp(static_cast<int>(std::floor((y0 - y0_) / cell_)), 0, ny_ - 1);
    const int j1 = std::clamp(static_cast<int>(std::floor((y1 - y0_) / cell_)), 0, ny_ - 1);
    if (++stamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    const auto& vs = mesh_.vertices();
    for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
            const std::size_t cell = static_cast<std::size_t>(j) * nx_ + i;
            for (std::uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
                const std::uint32_t t = cell_items_[k];
                if (seen_[t] == stamp_) continue;
                seen_[t] = stamp_;
                const auto& f = mesh_.faces()[t];
                const Vec3 &a = vs[f[0]], &b = vs[f[1]], &c = vs[f[2]];
                if (std::max({a.x, b.x, c.x}) < x0 || std::min({a.x, b.x, c.x}) > x1 ||
                    std::max({a.y, b.y, c.y}) < y0 || std::min({a.y, b.y, c.y}) > y1)
                    continue;
                visit(std::array<Vec3, 3>{a, b, c});
            }
        }
    }
}

double ReliefLinkGuard::distance_to_mesh(const Vec3& p, double reach) const {
    double best = reach;
    for_each_near(p.x - reach, p.y - reach, p.x + reach, p.y + reach,
                  [&](const std::array<Vec3, 3>& t) { best = std::min(best, point_triangle_distance(p, t)); });
    return best;
}

double ReliefLinkGuard::segment_clearance(const Vec3& a, const Vec3& b, double reach, double enough) const {
    double best = reach;
    const double low = std::min(a.z, b.z) - reach;
    for_each_near(std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::max(a.x, b.x) + reach,
                  std::max(a.y, b.y) + reach, [&](const std::array<Vec3, 3>& t) {
                      if (best < enough) return;
                      if (std::max({t[0].z, t[1].z, t[2].z}) < low) return;
                      best = std::min(best, segment_triangle_distance(a, b, t));
                  });
    return best;
}

double ReliefLinkGuard::highest_near(double ax, double ay, double bx, double by, double reach) const {
    // The rectangle around the segment, `reach` wider on every side: it holds
    // every point within `reach` of the segment.
    double ux = bx - ax, uy = by - ay;
    const double len = std::hypot(ux, uy);
    if (len > 0.0) {
        ux /= len;
        uy /= len;
    } else {
        ux = 1.0;
        uy = 0.0;
    }
    const double vx = -uy, vy = ux;
    const std::array<std::array<double, 3>, 4> planes = {{
        {ux, uy, ux * ax + uy * ay - reach},
        {-ux, -uy, -(ux * bx + uy * by) - reach},
        {vx, vy, vx * ax + vy * ay - reach},
        {-vx, -vy, -(vx * ax + vy * ay) - reach},
    }};
    double best = -INF;
    for_each_near(std::min(ax, bx) - reach, std::min(ay, by) - reach, std::max(ax, bx) + reach,
                  std::max(ay, by) + reach, [&](const std::array<Vec3, 3>& t) {
                      if (std::max({t[0].z, t[1].z, t[2].z}) <= best) return;
                      best = std::max(best, highest_inside(t, planes));
                  });
    return best;
}

PathPoints ReliefLinkGuard::link(const Point3& from, const Point3& to) const {
    if (radius_ <= 0.0 || cell_items_.empty()) return {};
    const double r = radius_;
    const double za = from.z + z_offset_, zb = to.z + z_offset_;
    const double run = std::hypot(to.x - from.x, to.y - from.y);
    if (ball_) {
        // The ball's centres: a straight link is fine when the centre line keeps
        // as far from the model as the nearer of its two ends does.
        const Vec3 a{from.x, from.y, za + r}, b{to.x, to.y, zb + r};
        const double ends = std::min({r, distance_to_mesh(a, r), distance_to_mesh(b, r)});
        const double enough = ends - LINK_TOLERANCE;
        if (segment_clearance(a, b, r, enough) >= enough) return {};
    }

    // Piece by piece, the height above which nothing lies within the cutter's
    // reach; the cutter passes each piece at that height or higher.
    const int pieces = std::max(1, static_cast<int>(std::ceil(run / std::max(r, 0.25))));
    const double floor_z = std::min(za, zb);
    std::vector<double> level(static_cast<std::size_t>(pieces));
    double highest = -INF;
    for (int k = 0; k < pieces; ++k) {
        const double t0 = static_cast<double>(k) / pieces, t1 = static_cast<double>(k + 1) / pieces;
        const double h = highest_near(from.x + (to.x - from.x) * t0, from.y + (to.y - from.y) * t0,
                                      from.x + (to.x - from.x) * t1, from.y + (to.y - from.y) * t1, r);
        level[static_cast<std::size_t>(k)] = std::max(h, floor_z);
        highest = std::max(highest, h);
    }
    // A V-bit link is straight only when both ends lie above everything in reach.
    if (!ball_ && highest <= floor_z + LINK_TOLERANCE) return {};

    ++lifted_;
    PathPoints out;
    double z = za;
    auto at = [&](int k) {
        const double t = static_cast<double>(k) / pieces;
        return std::array<double, 2>{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
    };
    for (int k = 0; k < pieces; ++k) {
        const double want = level[static_cast<std::size_t>(k)];
        const auto [x, y] = at(k);
        // Up or down to the piece's height where it starts: that point lies in
        // both this piece and the one before, clear at either height.
        if (want != z) {
            out.emplace_back(x, y, want - z_offset_);
            z = want;
        }
        const bool last = k + 1 == pieces;
        if (!last && level[static_cast<std::size_t>(k + 1)] == want) continue;
        const auto [nx, ny] = at(k + 1);
        out.emplace_back(last ? to.x : nx, last ? to.y : ny, z - z_offset_);
    }
    // `to` follows: the cutter comes straight down (or up) onto it.
    if (!out.empty() && out.back().x == to.x && out.back().y == to.y && std::abs(out.back().z - to.z) <= 1e-12)
        out.pop_back();
    return out;
}

}  // namespace ormavex
