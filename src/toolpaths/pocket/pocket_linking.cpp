// Ordering of planar paths and regions, and the linking of a region's rings
// into runs that stay at cutting depth.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "toolpaths/pocket/pocket.h"

namespace ormavex {

using pocket::ClipperPath;
using pocket::ClipperPaths;
using pocket::Ring;
using pocket::Rings;

namespace pocket {

namespace {

/// How far (mm) a link may stray across a region boundary and still count as
/// inside: covers the engine's rounding of ring vertices against the region.
constexpr double LINK_TOLERANCE = 0.001;

struct Vec {
    double x;
    double y;
};

double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }

/// Squared distance (Clipper units²) from p to the segment a-b.
double segment_distance_sq(Vec p, Vec a, Vec b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = 0.0;
    if (len2 > 0.0) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x;
    const double ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

bool near_path(Vec p, const ClipperPath& path, double tol_sq) {
    const std::size_t n = path.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = path[i];
        const auto& b = path[(i + 1) % n];
        if (segment_distance_sq(p, {double(a.X), double(a.Y)}, {double(b.X), double(b.Y)}) <= tol_sq) return true;
    }
    return false;
}

int point_in_path(Vec p, const ClipperPath& path) {
    return ClipperLib::PointInPolygon(ClipperLib::IntPoint(static_cast<ClipperLib::cInt>(p.x),
                                                           static_cast<ClipperLib::cInt>(p.y)),
                                      path);
}

/// Inside or on the region, within the tolerance, holes excluded.
bool point_in_region(Vec p, const RegionWithHoles& region, double tol_sq) {
    if (point_in_path(p, region.outer) == 0 && !near_path(p, region.outer, tol_sq)) return false;
    for (const ClipperPath& hole : region.holes) {
        if (point_in_path(p, hole) == 1 && !near_path(p, hole, tol_sq)) return false;
    }
    return true;
}

/// Parameters t in [0, 1] along a-b where it meets the path's edges.
void collect_crossings(Vec a, Vec b, const ClipperPath& path, std::vector<double>& ts) {
    const Vec d{b.x - a.x, b.y - a.y};
    const double dd = d.x * d.x + d.y * d.y;
    const std::size_t n = path.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec p{double(path[i].X), double(path[i].Y)};
        const Vec q{double(path[(i + 1) % n].X), double(path[(i + 1) % n].Y)};
        const Vec e{q.x - p.x, q.y - p.y};
        const Vec ap{p.x - a.x, p.y - a.y};
        const double denom = cross(d, e);
        if (denom != 0.0) {
            const double t = cross(ap, e) / denom;
            const double u = cross(ap, d) / denom;
            if (t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0) ts.push_back(t);
        } else if (dd > 0.0 && cross(ap, d) == 0.0) {
            // Collinear edge: its ends split the link where they lie on it.
            for (Vec v : {p, q}) {
                const double t = ((v.x - a.x) * d.x + (v.y - a.y) * d.y) / dd;
                if (t >= 0.0 && t <= 1.0) ts.push_back(t);
            }
        }
    }
}

}  // namespace

ClipperPaths RegionWithHoles::paths() const {
    ClipperPaths out;
    out.reserve(1 + holes.size());
    out.push_back(outer);
    out.insert(out.end(), holes.begin(), holes.end());
    return out;
}

std::vector<RegionWithHoles> group_outer_boundaries_with_holes(const ClipperPaths& paths) {
    std::vector<RegionWithHoles> regions;
    std::vector<double> outer_areas;
    std::vector<const ClipperPath*> holes;
    for (const ClipperPath& path : paths) {
        if (path.size() < 3) continue;
        const double area = ClipperLib::Area(path);
        if (area > 0.0) {
            regions.push_back({path, {}});
            outer_areas.push_back(area);
        } else if (area < 0.0) {
            holes.push_back(&path);
        }
    }
    if (regions.empty()) {
        // No boundary runs the engine's outer way round: each path is a region.
        for (const ClipperPath& path : paths) {
            if (path.size() >= 3) regions.push_back({path, {}});
        }
        return regions;
    }
    for (const ClipperPath* hole : holes) {
        std::size_t owner = regions.size();
        for (std::size_t i = 0; i < regions.size(); ++i) {
            if (owner < regions.size() && outer_areas[i] >= outer_areas[owner]) continue;
            // The first vertex of the hole not on the boundary decides.
            for (const auto& v : *hole) {
                const int r = ClipperLib::PointInPolygon(v, regions[i].outer);
                if (r == 1) {
                    owner = i;
                    break;
                }
                if (r == 0) break;
            }
        }
        // A hole outside every outer boundary encloses no material of the region.
        if (owner < regions.size()) regions[owner].holes.push_back(*hole);
    }
    return regions;
}

bool link_stays_in_region(const Coord& a_mm, const Coord& b_mm, const RegionWithHoles& region) {
    if (region.outer.size() < 3) return true;
    const Vec a{a_mm.x * CLIPPER_SCALE, a_mm.y * CLIPPER_SCALE};
    const Vec b{b_mm.x * CLIPPER_SCALE, b_mm.y * CLIPPER_SCALE};
    const double tol = LINK_TOLERANCE * CLIPPER_SCALE;
    const double tol_sq = tol * tol;

    std::vector<double> ts{0.0, 1.0};
    collect_crossings(a, b, region.outer, ts);
    for (const ClipperPath& hole : region.holes) collect_crossings(a, b, hole, ts);
    std::sort(ts.begin(), ts.end());

    auto at = [&](double t) { return Vec{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
    if (!point_in_region(a, region, tol_sq) || !point_in_region(b, region, tol_sq)) return false;
    // Between two consecutive boundary contacts the link is wholly in or out.
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
        if (ts[i + 1] - ts[i] <= 0.0) continue;
        if (!point_in_region(at((ts[i] + ts[i + 1]) / 2.0), region, tol_sq)) return false;
    }
    return true;
}

}  // namespace pocket

namespace {

bool is_closed(const Ring& ring) { return ring.size() > 1 && ring.back() == ring.front(); }

double dist_sq(const Coord& a, const Coord& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

/// Greedy order from the origin: the item whose start is nearest to the current
/// point comes next (the first of equal distances), and its end becomes the
/// current point. `start_of` gives nullptr for an item that is left out;
/// `end_of` gives nullptr when the item does not move the current point.
template <class T, class StartOf, class EndOf>
std::vector<T> nearest_start_order(std::vector<T> items, StartOf start_of, EndOf end_of) {
    std::vector<T> result;
    std::vector<bool> taken(items.size(), false);
    Coord current{0.0, 0.0};
    for (;;) {
        std::size_t best = items.size();
        double best_d2 = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (taken[i]) continue;
            const Coord* start = start_of(items[i]);
            if (start == nullptr) continue;
            const double d2 = dist_sq(current, *start);
            if (d2 < best_d2) {
                best_d2 = d2;
                best = i;
            }
        }
        if (best == items.size()) break;
        taken[best] = true;
        if (const Coord* end = end_of(items[best])) current = *end;
        result.push_back(std::move(items[best]));
    }
    return result;
}

}  // namespace

Rings PocketToolpath::_optimize_and_connect_paths(const Rings& rings, const pocket::RegionWithHoles* safe_zone) const {
    Rings result;
    if (rings.empty()) return result;
    const double tool_d = params.tool_diameter;
    const double threshold = tool_d * 1.5;
    std::vector<const Ring*> remaining;
    remaining.reserve(rings.size());
    for (const Ring& r : rings) remaining.push_back(&r);

    while (!remaining.empty()) {
        // A group starts with the earliest ring still to place.
        Ring group = *remaining.front();
        remaining.erase(remaining.begin());
        while (!remaining.empty()) {
            const Coord end_pt = group.back();
            std::size_t best = remaining.size();
            double best_d2 = std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < remaining.size(); ++i) {
                const double d2 = dist_sq(remaining[i]->front(), end_pt);
                if (d2 < best_d2) {
                    best_d2 = d2;
                    best = i;
                }
                if (d2 < 1e-06) break;
            }
            if (best == remaining.size()) break;
            const double dist = std::sqrt(best_d2);
            if (!(dist < threshold)) break;

            const Ring& candidate = *remaining[best];
            // Entry vertex: nearest to the end of the group; a closing point is never an entry.
            const bool closed = is_closed(candidate);
            const std::size_t search_len = candidate.size() - (closed ? 1 : 0);
            std::size_t rotate_idx = 0;
            double nearest = std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < search_len; ++i) {
                const double d2 = dist_sq(candidate[i], end_pt);
                if (d2 < nearest) {
                    nearest = d2;
                    rotate_idx = i;
                }
            }
            // The link that is cut runs to the entry vertex; it must stay in the region.
            bool safe = dist < tool_d * 0.1 || safe_zone == nullptr || safe_zone->outer.empty() ||
                        pocket::link_stays_in_region(end_pt, candidate[rotate_idx], *safe_zone);
            if (!safe) break;

            remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
            if (rotate_idx > 0) {
                Ring body(candidate.begin(), candidate.begin() + static_cast<std::ptrdiff_t>(search_len));
                std::rotate(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(rotate_idx), body.end());
                group.insert(group.end(), body.begin(), body.end());
                if (closed) group.push_back(body.front());
            } else {
                group.insert(group.end(), candidate.begin(), candidate.end());
            }
        }
        result.push_back(std::move(group));
    }
    return result;
}

Rings PocketToolpath::fill_and_link_rest_region(const pocket::RegionWithHoles& region, double finish_diameter,
                                                double step_over_ratio) const {
    const Rings rings =
        pocket::buffer_and_collect_geometries_clipper(region.paths(), 0.0, finish_diameter, step_over_ratio);
    if (rings.empty()) return {};
    return _optimize_and_connect_paths(rings, &region);
}

Rings PocketToolpath::fill_and_link_rest_area(const pocket::ClipperPaths& rest, double finish_diameter,
                                              double step_over_ratio) const {
    Rings rings;
    for (const pocket::RegionWithHoles& region : pocket::group_outer_boundaries_with_holes(rest)) {
        Rings linked = fill_and_link_rest_region(region, finish_diameter, step_over_ratio);
        rings.insert(rings.end(), std::make_move_iterator(linked.begin()), std::make_move_iterator(linked.end()));
    }
    return rings;
}

std::vector<Rings> PocketToolpath::_sort_path_groups(std::vector<Rings> groups) const {
    return nearest_start_order(
        std::move(groups),
        [](const Rings& g) { return g.empty() || g.front().empty() ? nullptr : &g.front().front(); },
        [](const Rings& g) { return g.back().empty() ? nullptr : &g.back().back(); });
}

Rings PocketToolpath::_optimize_path_order(Rings paths) const {
    return nearest_start_order(
        std::move(paths), [](const Ring& p) { return p.empty() ? nullptr : &p.front(); },
        [](const Ring& p) { return &p.back(); });
}

}  // namespace ormavex
