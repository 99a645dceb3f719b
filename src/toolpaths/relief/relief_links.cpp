#include "toolpaths/relief/relief_links.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <limits>
#include <utility>
#include <vector>

#include "platform/parallel.h"
#include "platform/mesh/vec3_math.h"

namespace ormavex {

namespace {

/// How much deeper than at its two ends a straight link may reach, mm.
constexpr double LINK_TOLERANCE = 0.002;
/// A point is raised onto the true triangles only when they hold the ball this
/// much higher than the grid did: smaller differences do not show in a
/// program of three decimals.
constexpr double RAISE_TOLERANCE = 0.0005;
/// A move of a scan segment is checked when its chord is long enough to sag
/// this far below an arc of the ball's radius (the sharpest bend a ball's
/// resting surface has, bar the steps where it meets a wall).
constexpr double SAG_TOLERANCE = 0.004;
/// How much closer than its radius the ball of a checked move may come to the
/// model before the move is split.
constexpr double MOVE_TOLERANCE = 0.005;
/// Moves this short in plan are not split further: the ball passes a step
/// upright, no further into the wall than this.
constexpr double SHORTEST_SPLIT = 0.004;
constexpr double INF = std::numeric_limits<double>::infinity();
/// How much further than its cutting radius a V-bit is kept from material:
/// its resting height drops at the rim of that radius, and a program of three
/// decimals puts the cutter up to 0.0007 mm off the point it was given.
constexpr double V_BIT_RIM_MARGIN = 0.002;
/// Largest bucket cell of a V-bit guard, mm.
constexpr double V_BIT_CELL = 0.5;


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

/// Where a cutter axis through (px, py) stands beside the edge p -> q of a
/// triangle, in the edge's own frame: its length in plan, how far along it the
/// axis's foot lies and how far across (signed), and the edge's rise per mm.
/// None for an upright edge, whose corners stand for it.
struct EdgeFrame {
    double length, along, across, slope;
};

std::optional<EdgeFrame> edge_frame(double px, double py, const Vec3& p, const Vec3& q) {
    const double ex = q.x - p.x, ey = q.y - p.y;
    const double length2 = ex * ex + ey * ey;
    if (length2 <= 1e-24) return std::nullopt;
    const double length = std::sqrt(length2);
    const double ux = ex / length, uy = ey / length;
    const double wx = px - p.x, wy = py - p.y;
    return EdgeFrame{length, wx * ux + wy * uy, wx * uy - wy * ux, (q.z - p.z) / length};
}

/// The tip height at which a ball of radius r, centred above (px, py), rests on
/// the triangle: the highest of its contacts with the corners, the edges and
/// the face; -infinity when none is within reach.
double ball_rest_on_triangle(double px, double py, double r, const std::array<Vec3, 3>& t) {
    const double r2 = r * r;
    double best = -INF;
    for (const Vec3& v : t) {
        const double d2 = (v.x - px) * (v.x - px) + (v.y - py) * (v.y - py);
        if (d2 <= r2) best = std::max(best, v.z + std::sqrt(r2 - d2) - r);
    }
    for (int k = 0; k < 3; ++k) {
        const Vec3& p = t[k];
        const std::optional<EdgeFrame> edge = edge_frame(px, py, p, t[(k + 1) % 3]);
        if (!edge) continue;
        const auto [length, along, across, slope] = *edge;
        if (std::abs(across) >= r) continue;
        // In the edge's upright plane the ball is a circle of this radius.
        const double rr = std::sqrt(r2 - across * across);
        const double root = std::sqrt(1.0 + slope * slope);
        const double contact = along + rr * slope / root;
        if (contact < 0.0 || contact > length) continue;
        best = std::max(best, p.z + slope * along + rr * root - r);
    }
    Vec3 n = cross(t[1] - t[0], t[2] - t[0]);
    if (n.z < 0.0) n = -1.0 * n;
    const double n_length = norm(n);
    if (n_length > 0.0 && n.z > 1e-12 * n_length) {
        const Vec3 unit = (1.0 / n_length) * n;
        // The face touches the ball at the point one radius below its centre
        // along the normal.
        const double cx = px - r * unit.x, cy = py - r * unit.y;
        const double area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
        auto side = [&](const Vec3& a, const Vec3& b) { return ((b.x - a.x) * (cy - a.y) - (cx - a.x) * (b.y - a.y)) / area; };
        constexpr double EDGE = -1e-12;
        if (side(t[0], t[1]) >= EDGE && side(t[1], t[2]) >= EDGE && side(t[2], t[0]) >= EDGE) {
            const double contact_z = t[0].z - (unit.x * (cx - t[0].x) + unit.y * (cy - t[0].y)) / unit.z;
            best = std::max(best, contact_z + r * unit.z - r);
        }
    }
    return best;
}

/// The tip height at which a V-bit, its axis through (px, py), rests on the
/// triangle: the highest of q.z - rise(|q - p|) over the triangle's points q
/// within `reach`, where the cutting surface rises 0 over the tip flat of
/// radius `tip` and then 1 / `flank` per mm; -infinity when no point is within
/// reach. That height is concave over the triangle, so it is highest at a
/// corner, at the highest point of an edge, or inside the face: at the rim of
/// the tip flat on a face less steep than the flank, at the edge of the reach
/// on a steeper one.
double cone_rest_on_triangle(double px, double py, double tip, double flank, double reach,
                             const std::array<Vec3, 3>& t) {
    auto rise = [&](double d) { return d <= tip ? 0.0 : (d - tip) / flank; };
    const double reach2 = reach * reach;
    double best = -INF;
    for (const Vec3& v : t) {
        const double d2 = (v.x - px) * (v.x - px) + (v.y - py) * (v.y - py);
        if (d2 <= reach2) best = std::max(best, v.z - rise(std::sqrt(d2)));
    }
    for (int k = 0; k < 3; ++k) {
        const Vec3& p = t[k];
        const std::optional<EdgeFrame> edge = edge_frame(px, py, p, t[(k + 1) % 3]);
        if (!edge) continue;
        const double length = edge->length, along = edge->along, slope = edge->slope;
        const double across = std::abs(edge->across);
        if (across >= reach) continue;
        // Along the edge the height is highest where its slope meets the
        // flank's (the distance d from the axis then grows by slope * flank
        // per mm along it), on the rim of the tip flat when that point would
        // lie inside it, and at an end of the edge when the edge is steeper.
        const double k_slope = slope * flank;
        double s = along;
        if (std::abs(k_slope) >= 1.0) {
            s = slope > 0.0 ? INF : -INF;
        } else {
            const double d = across / std::sqrt(1.0 - k_slope * k_slope);
            if (d >= tip) {
                s = along + k_slope * d;
            } else if (slope != 0.0) {
                s = along + std::copysign(std::sqrt(tip * tip - across * across), slope);
            }
        }
        const double half = std::sqrt(reach2 - across * across);
        const double lo = std::max(0.0, along - half), hi = std::min(length, along + half);
        if (lo > hi) continue;
        s = std::clamp(s, lo, hi);
        best = std::max(best, p.z + slope * s - rise(std::sqrt(across * across + (s - along) * (s - along))));
    }
    const Vec3 n = cross(t[1] - t[0], t[2] - t[0]);
    if (std::abs(n.z) > 1e-12 * norm(n)) {
        // z = t0.z + gx (x - t0.x) + gy (y - t0.y) over the face.
        const double gx = -n.x / n.z, gy = -n.y / n.z;
        const double g = std::sqrt(gx * gx + gy * gy);
        double cx = px, cy = py;
        if (g > 0.0) {
            const double out = g * flank <= 1.0 ? tip : reach;
            cx += out * gx / g;
            cy += out * gy / g;
        }
        const double area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
        auto side = [&](const Vec3& a, const Vec3& b) { return ((b.x - a.x) * (cy - a.y) - (cx - a.x) * (b.y - a.y)) / area; };
        constexpr double EDGE = -1e-12;
        if (side(t[0], t[1]) >= EDGE && side(t[1], t[2]) >= EDGE && side(t[2], t[0]) >= EDGE) {
            const double z = t[0].z + gx * (cx - t[0].x) + gy * (cy - t[0].y);
            best = std::max(best, z - rise(std::sqrt((cx - px) * (cx - px) + (cy - py) * (cy - py))));
        }
    }
    return best;
}

/// Distance in plan between the boxes (ax0, ay0)..(ax1, ay1) and (bx0, by0)..(bx1, by1).
double box_gap(double ax0, double ay0, double ax1, double ay1, double bx0, double by0, double bx1, double by1) {
    const double dx = std::max({bx0 - ax1, 0.0, ax0 - bx1}), dy = std::max({by0 - ay1, 0.0, ay0 - by1});
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

namespace {

/// The cutter's reach from its axis (a V-bit's with its rim margin); 0 for a
/// tool without a usable size.
double cutter_reach(const ReliefTool& tool) {
    double reach = 0.0;
    if (const auto* v_bit = std::get_if<VBit>(&tool)) {
        reach = std::max(v_bit->tip_diameter, v_bit->max_diameter) / 2.0 + V_BIT_RIM_MARGIN;
    } else {
        reach = std::get<BallNoseMill>(tool).diameter / 2.0;
    }
    return reach > 0.0 && std::isfinite(reach) ? reach : 0.0;
}

}  // namespace

ReliefLinkGuard::ReliefLinkGuard(const TriangleMesh& mesh, const ReliefTool& tool, double z_offset)
    : mesh_(mesh),
      ball_(!std::holds_alternative<VBit>(tool)),
      radius_(cutter_reach(tool)),
      tip_radius_(std::holds_alternative<VBit>(tool) ? std::max(0.0, std::get<VBit>(tool).tip_diameter / 2.0) : 0.0),
      flank_(std::holds_alternative<VBit>(tool) ? std::get<VBit>(tool).get_half_angle_tan() : 1.0),
      z_offset_(z_offset),
      // Cells of half a radius: a ball's query meets a few dozen of them. A
      // V-bit's cone rises steeply from its axis, so most of its wide reach is
      // passed over cell by cell: smaller cells leave fewer triangles to test.
      buckets_(mesh, std::max(ball_ ? radius_ / 2.0 : std::min(radius_ / 2.0, V_BIT_CELL), 0.05)) {}

namespace {

/// A lower bound of the distance from any point of the box (x0, y0, z0)..(x1,
/// y1, z1) to any point of a triangle whose box is `b` (its XY extent and its
/// highest point: it may reach down without end), less a margin for the
/// rounding of both distances: a triangle this far away cannot come closer
/// than any distance found, as computed, so passing it over changes nothing.
double box_distance_bound(const MeshBuckets::Box& b, double x0, double y0, double z0, double x1, double y1) {
    const double dx = std::max({static_cast<double>(b.x0) - x1, 0.0, x0 - static_cast<double>(b.x1)});
    const double dy = std::max({static_cast<double>(b.y0) - y1, 0.0, y0 - static_cast<double>(b.y1)});
    const double dz = std::max(0.0, z0 - static_cast<double>(b.z1));
    const double margin = 1e-9 * (1.0 + std::fabs(x0) + std::fabs(y0) + std::fabs(z0) + std::fabs(x1) + std::fabs(y1));
    return std::sqrt(dx * dx + dy * dy + dz * dz) - margin;
}

}  // namespace

double ReliefLinkGuard::distance_to_mesh(const Vec3& p, double reach) const {
    double best = reach;
    buckets_.for_each_in_cells(
        p.x - reach, p.y - reach, p.x + reach, p.y + reach, [](double, double, double, double, float) { return true; },
        [&](std::uint32_t t, const MeshBuckets::Box& box) {
            if (box_distance_bound(box, p.x, p.y, p.z, p.x, p.y) > best) return;
            best = std::min(best, point_triangle_distance(p, buckets_.triangle(t)));
        });
    return best;
}

double ReliefLinkGuard::segment_clearance(const Vec3& a, const Vec3& b, double reach, double enough) const {
    double best = reach;
    const double low = std::min(a.z, b.z) - reach;
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y), x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    const double z0 = std::min(a.z, b.z);
    buckets_.for_each_in_cells(
        x0 - reach, y0 - reach, x1 + reach, y1 + reach, [](double, double, double, double, float) { return true; },
        [&](std::uint32_t t, const MeshBuckets::Box& box) {
            if (best < enough) return;
            // The box's top lies at or above the triangle's highest corner.
            if (static_cast<double>(box.z1) < low) return;
            if (box_distance_bound(box, x0, y0, z0, x1, y1) > best) return;
            const std::array<Vec3, 3> tri = buckets_.triangle(t);
            if (std::max({tri[0].z, tri[1].z, tri[2].z}) < low) return;
            best = std::min(best, segment_triangle_distance(a, b, tri));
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
    buckets_.for_each_in_cells(
        std::min(ax, bx) - reach, std::min(ay, by) - reach, std::max(ax, bx) + reach, std::max(ay, by) + reach,
        [](double, double, double, double, float) { return true; },
        [&](std::uint32_t i, const MeshBuckets::Box& box) {
            // The box's top lies at or above the triangle's highest corner.
            if (static_cast<double>(box.z1) <= best) return;
            const std::array<Vec3, 3> t = buckets_.triangle(i);
            if (std::max({t[0].z, t[1].z, t[2].z}) <= best) return;
            best = std::max(best, highest_inside(t, planes));
        });
    return best;
}

double ReliefLinkGuard::rise(double d) const {
    if (ball_) return radius_ - std::sqrt(std::max(0.0, radius_ * radius_ - d * d));
    return d <= tip_radius_ ? 0.0 : (d - tip_radius_) / flank_;
}

double ReliefLinkGuard::rest_on_triangle(double x, double y, const std::array<Vec3, 3>& t) const {
    if (ball_) return ball_rest_on_triangle(x, y, radius_, t);
    return cone_rest_on_triangle(x, y, tip_radius_, flank_, radius_, t);
}

bool ReliefLinkGuard::may_hold_higher(const MeshBuckets::Box& b, double x, double y, double best) const {
    // Its highest point must rise above the cutter's surface over the box's
    // nearest point.
    const double r = radius_;
    if (static_cast<double>(b.z1) <= best) return false;
    const double dx = std::max({static_cast<double>(b.x0) - x, 0.0, x - static_cast<double>(b.x1)});
    const double dy = std::max({static_cast<double>(b.y0) - y, 0.0, y - static_cast<double>(b.y1)});
    const double d2 = dx * dx + dy * dy;
    if (d2 > r * r) return false;
    if (ball_) return static_cast<double>(b.z1) > best + r - std::sqrt(r * r - d2);
    return static_cast<double>(b.z1) > best + rise(std::sqrt(d2));
}

double ReliefLinkGuard::rest_height(double x, double y, double floor_z) const {
    if (radius_ <= 0.0) return floor_z;
    const double r = radius_;
    double best = floor_z;
    auto cell_may_hold = [&](double x0, double y0, double x1, double y1, float top) {
        return may_hold_higher({static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                                static_cast<float>(y1), top, 0, 0, 0, 0},
                               x, y, best);
    };
    buckets_.for_each_in_cells(x - r, y - r, x + r, y + r, cell_may_hold,
                               [&](std::uint32_t t, const MeshBuckets::Box& box) {
                                   if (may_hold_higher(box, x, y, best))
                                       best = std::max(best, rest_on_triangle(x, y, buckets_.triangle(t)));
                               });
    return best;
}

bool ReliefLinkGuard::raise_onto_model(PathPoints& segment, const std::vector<char>& suspect) const {
    if (radius_ <= 0.0 || mesh_.empty() || segment.empty()) return false;
    const double r = radius_;
    // A V-bit's point drops between the grid's nodes anywhere: every point is looked at.
    std::vector<char> raised(segment.size(), 0);
    // A V-bit's point drops between the grid's nodes anywhere: every point is looked at.
    const std::vector<char> every(ball_ ? 0 : segment.size(), 1);
    const std::vector<char>& flagged = ball_ ? suspect : every;
    // The suspect points go in blocks of neighbours that share one gathering
    // of the triangles near them; many blocks on all cores.
    constexpr std::size_t BLOCK = 16;
    std::vector<std::size_t> blocks;
    std::size_t suspects = 0;
    for (std::size_t begin = 0; begin < segment.size(); begin += BLOCK) {
        const auto from = flagged.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto n = std::count(from, from + static_cast<std::ptrdiff_t>(std::min(BLOCK, segment.size() - begin)), 1);
        if (n > 0) blocks.push_back(begin);
        suspects += static_cast<std::size_t>(n);
    }
    if (blocks.empty()) return false;
    auto raise_blocks = [&](std::size_t first_block, std::size_t last_block) {
        std::vector<std::pair<std::uint32_t, MeshBuckets::Box>> near;
        for (std::size_t block = first_block; block < last_block; ++block) {
            const std::size_t begin = blocks[block], end = std::min(segment.size(), begin + BLOCK);
            double x0 = INF, y0 = INF, x1 = -INF, y1 = -INF, lowest = INF;
            for (std::size_t i = begin; i < end; ++i) {
                if (!flagged[i]) continue;
                const Point3& p = segment[i];
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
                lowest = std::min(lowest, p.z + z_offset_);
            }
            // Nothing lower than every point's tip can hold any of them higher;
            // a V-bit's cone rises steeply away from the points, and what lies
            // below it over the nearest of them cannot hold it either.
            near.clear();
            auto may_matter = [&](double bx0, double by0, double bx1, double by1, double top) {
                if (ball_) return top > lowest;
                const double d = box_gap(x0, y0, x1, y1, bx0, by0, bx1, by1);
                return d <= r && top > lowest + rise(d);
            };
            buckets_.for_each_in_cells(
                x0 - r, y0 - r, x1 + r, y1 + r,
                [&](double cx0, double cy0, double cx1, double cy1, float top) {
                    return may_matter(cx0, cy0, cx1, cy1, static_cast<double>(top));
                },
                [&](std::uint32_t t, const MeshBuckets::Box& b) {
                    if (may_matter(b.x0, b.y0, b.x1, b.y1, static_cast<double>(b.z1))) near.push_back({t, b});
                });
            for (std::size_t i = begin; i < end; ++i) {
                if (!flagged[i]) continue;
                Point3& p = segment[i];
                const double z = p.z + z_offset_;
                double best = z;
                for (const auto& [t, b] : near) {
                    if (may_hold_higher(b, p.x, p.y, best))
                        best = std::max(best, rest_on_triangle(p.x, p.y, buckets_.triangle(t)));
                }
                if (best > z + RAISE_TOLERANCE) {
                    p.z = best - z_offset_;
                    raised[i] = 1;
                }
            }
        }
    };
    // Starting threads costs more than a few hundred points take.
    if (suspects < 1024) {
        raise_blocks(0, blocks.size());
    } else {
        parallel_pieces(blocks.size(), 8, raise_blocks);
    }
    raised_ += static_cast<std::size_t>(std::count(raised.begin(), raised.end(), 1));
    return true;
}

void ReliefLinkGuard::split_moves(PathPoints& segment) const {
    if (radius_ <= 0.0 || mesh_.empty() || segment.empty()) return;
    // The moves, until the first that gets points; from there a new list.
    PathPoints out;
    std::size_t i = 1;
    for (; i < segment.size(); ++i) {
        split_move(segment[i - 1], segment[i], 0, out);
        if (!out.empty()) break;
    }
    if (i >= segment.size()) return;
    PathPoints added = std::move(out);
    out.reserve(segment.size() + added.size());
    out.insert(out.end(), segment.begin(), segment.begin() + static_cast<std::ptrdiff_t>(i));
    out.insert(out.end(), added.begin(), added.end());
    out.push_back(segment[i]);
    for (++i; i < segment.size(); ++i) {
        split_move(segment[i - 1], segment[i], 0, out);
        out.push_back(segment[i]);
    }
    segment = std::move(out);
}

void ReliefLinkGuard::split_move(const Point3& a, const Point3& b, int depth, PathPoints& out) const {
    const double r = radius_;
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    if (ball_) {
        // A chord this short sags no more than the tolerance below the ball's
        // resting surface, unless a wall's step lies under it.
        if (dx * dx + dy * dy + dz * dz <= 8.0 * r * SAG_TOLERANCE) return;
        if (dx * dx + dy * dy <= SHORTEST_SPLIT * SHORTEST_SPLIT || depth >= 24) return;
        const Vec3 ca{a.x, a.y, a.z + z_offset_ + r}, cb{b.x, b.y, b.z + z_offset_ + r};
        const double enough = r - MOVE_TOLERANCE;
        if (segment_clearance(ca, cb, r, enough) >= enough) return;
    } else {
        // A V-bit's resting surface bends sharply over every peak and ridge:
        // no chord is short enough to be trusted.
        if (!cone_move_cuts({a.x, a.y, a.z + z_offset_}, {b.x, b.y, b.z + z_offset_}, MOVE_TOLERANCE)) return;
        if (dx * dx + dy * dy <= SHORTEST_SPLIT * SHORTEST_SPLIT || depth >= 24) {
            // Still cutting over so short a way: material leaves (or enters)
            // the cutter's reach at the rim of its cutting diameter, where its
            // resting height jumps. The cutter keeps the higher end's height
            // across and goes straight down (or up) at the lower end.
            if (a.z < b.z) out.emplace_back(a.x, a.y, b.z);
            if (a.z > b.z) out.emplace_back(b.x, b.y, a.z);
            ++added_;
            return;
        }
    }
    const double mx = (a.x + b.x) / 2.0, my = (a.y + b.y) / 2.0;
    const double chord = (a.z + b.z) / 2.0;
    const Point3 middle(mx, my, std::max(chord, rest_height(mx, my, chord + z_offset_) - z_offset_));
    split_move(a, middle, depth + 1, out);
    out.push_back(middle);
    ++added_;
    split_move(middle, b, depth + 1, out);
}

bool ReliefLinkGuard::cone_move_cuts(const Vec3& a, const Vec3& b, double tolerance) const {
    const double r = radius_;
    const double low = std::min(a.z, b.z);
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y), x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    bool cuts = false;
    // Nothing can reach the cone that does not rise above its surface over
    // the nearest point of the move's box.
    auto may_reach = [&](double bx0, double by0, double bx1, double by1, double top) {
        const double d = box_gap(x0, y0, x1, y1, bx0, by0, bx1, by1);
        return d <= r && top > low + rise(d) + tolerance;
    };
    buckets_.for_each_in_cells(
        x0 - r, y0 - r, x1 + r, y1 + r,
        [&](double cx0, double cy0, double cx1, double cy1, float top) {
            return !cuts && may_reach(cx0, cy0, cx1, cy1, static_cast<double>(top));
        },
        [&](std::uint32_t i, const MeshBuckets::Box& box) {
            if (cuts) return;
            if (!may_reach(box.x0, box.y0, box.x1, box.y1, static_cast<double>(box.z1))) return;
            // The triangle meets the swept cone where one of its points, seen
            // from some tip position of the move, stands above the cutting
            // surface. Those differences fill a convex solid (the triangle less
            // the move) over which the height above the surface is concave and
            // grows upwards, so it is highest on the solid's faces: the
            // triangle seen from either end, and its edges swept along the move.
            const std::array<Vec3, 3>& t = buckets_.triangle(i);
            auto above = [&](const Vec3& p, const Vec3& q, const Vec3& u) {
                return cone_rest_on_triangle(0.0, 0.0, tip_radius_, flank_, r, {p, q, u}) > tolerance;
            };
            cuts = above(t[0] - a, t[1] - a, t[2] - a) || above(t[0] - b, t[1] - b, t[2] - b);
            for (int k = 0; k < 3 && !cuts; ++k) {
                const Vec3 pa = t[k] - a, qa = t[(k + 1) % 3] - a, pb = t[k] - b, qb = t[(k + 1) % 3] - b;
                cuts = above(pa, qa, qb) || above(pa, qb, pb);
            }
        });
    return cuts;
}

PathPoints ReliefLinkGuard::link(const Point3& from, const Point3& to) const {
    if (radius_ <= 0.0 || mesh_.empty()) return {};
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
