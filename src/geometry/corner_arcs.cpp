#include "geometry/corner_arcs.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

namespace ormavex {

namespace {

/// Largest turn of one chord of a redrawn arc.
constexpr double MAX_TURN = std::numbers::pi / 6;

/// A cell holding more corners than this is searched by clusters.
constexpr std::size_t CROWDED_CELL = 64;
constexpr long long CLUSTERS_PER_SIDE = 16;
/// Relative margin of a test on squared distances, far above the rounding of a
/// square or a root: a point it rejects fails the exact test too.
constexpr double SQUARED_SLACK = 1e-9;

}  // namespace

CornerIndex::CornerIndex(const CoordList& corners, double cell) : cell_(cell > 0 ? cell : 1.0) {
    for (const Coord& c : corners) {
        long long i = static_cast<long long>(std::floor(c.x / cell_)), j = static_cast<long long>(std::floor(c.y / cell_));
        Cell& entry = cells_[key(i, j)];
        if (entry.corners.empty()) {
            entry.i = i;
            entry.j = j;
        } else if (entry.i != i || entry.j != j) {
            entry.one_square = false;
        }
        entry.corners.push_back(c);
    }
    // A dense outline puts thousands of corners in one cell; they are grouped in
    // squares of a sixteenth of the cell, so that a search visits only the
    // squares that reach the distance sought.
    const double side = cell_ / CLUSTERS_PER_SIDE;
    for (auto& [k, entry] : cells_) {
        if (!entry.one_square || entry.corners.size() <= CROWDED_CELL) continue;
        std::unordered_map<long long, std::size_t> cluster_of;
        for (std::size_t m = 0; m < entry.corners.size(); ++m) {
            const Coord& c = entry.corners[m];
            const long long a = static_cast<long long>(std::floor(c.x / side));
            const long long b = static_cast<long long>(std::floor(c.y / side));
            auto [it, added] = cluster_of.try_emplace(a * CLUSTERS_PER_SIDE * 4 + b, entry.clusters.size());
            if (added) entry.clusters.push_back({c.x, c.y, c.x, c.y, {}});
            Cluster& cluster = entry.clusters[it->second];
            cluster.min_x = std::min(cluster.min_x, c.x), cluster.max_x = std::max(cluster.max_x, c.x);
            cluster.min_y = std::min(cluster.min_y, c.y), cluster.max_y = std::max(cluster.max_y, c.y);
            cluster.members.push_back(static_cast<std::uint32_t>(m));
        }
    }
}

const Coord* CornerIndex::first_in_cell(const Cell& cell, Coord p, double radius, double match) const {
    // Most corners lie clearly nearer or farther than the ring sought; their
    // squared distance tells so without a root. Only those near the ring are
    // measured as the match itself is defined.
    const double outer = radius + match, inner = radius - match;
    const double outer_sq = outer * outer * (1 + SQUARED_SLACK);
    const double inner_sq = inner > 0 ? inner * inner * (1 - SQUARED_SLACK) : -1.0;
    auto matches = [&](const Coord& c) {
        const double dx = p.x - c.x, dy = p.y - c.y, sq = dx * dx + dy * dy;
        if (sq > outer_sq || sq < inner_sq) return false;
        return std::fabs(std::hypot(dx, dy) - radius) <= match;
    };
    if (cell.clusters.empty()) {
        for (const Coord& c : cell.corners)
            if (matches(c)) return &c;
        return nullptr;
    }
    // The first matching corner in the cell's order, as a plain scan finds it.
    // A cluster is passed over only when its box lies clearly nearer or farther.
    constexpr double SLACK = 1e-7;
    const double reach = radius + match + SLACK, clear = radius - match - SLACK;
    const double reach_sq = reach * reach * (1 + SQUARED_SLACK);
    const double clear_sq = clear > 0 ? clear * clear * (1 - SQUARED_SLACK) : -1.0;
    std::size_t best = cell.corners.size();
    for (const Cluster& cluster : cell.clusters) {
        if (cluster.members.front() >= best) continue;
        const double dx = std::max({cluster.min_x - p.x, 0.0, p.x - cluster.max_x});
        const double dy = std::max({cluster.min_y - p.y, 0.0, p.y - cluster.max_y});
        const double far_x = std::max(std::fabs(p.x - cluster.min_x), std::fabs(p.x - cluster.max_x));
        const double far_y = std::max(std::fabs(p.y - cluster.min_y), std::fabs(p.y - cluster.max_y));
        const double near_sq = dx * dx + dy * dy, far_sq = far_x * far_x + far_y * far_y;
        if (near_sq > reach_sq || far_sq < clear_sq) continue;
        for (std::uint32_t m : cluster.members) {
            if (m >= best) break;
            if (matches(cell.corners[m])) {
                best = m;
                break;
            }
        }
    }
    return best < cell.corners.size() ? &cell.corners[best] : nullptr;
}

const Coord* CornerIndex::at_distance(Coord p, double radius, double match) const {
    const long long reach = static_cast<long long>(std::ceil((radius + match) / cell_));
    const long long pi = static_cast<long long>(std::floor(p.x / cell_)), pj = static_cast<long long>(std::floor(p.y / cell_));
    for (long long i = pi - reach; i <= pi + reach; ++i)
        for (long long j = pj - reach; j <= pj + reach; ++j) {
            auto found = cells_.find(key(i, j));
            if (found == cells_.end()) continue;
            if (const Coord* c = first_in_cell(found->second, p, radius, match)) return c;
        }
    return nullptr;
}

CoordList circumscribe_corner_arcs(const CoordList& path, const CornerIndex& corners, double radius, double match,
                                   const std::function<bool(Coord)>& allowed) {
    if (path.size() < 3 || !(radius > 0)) return path;
    std::vector<const Coord*> centre(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) centre[i] = corners.at_distance(path[i], radius, match);
    CoordList out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = i;
        if (centre[i])
            while (end + 1 < path.size() && centre[end + 1] && *centre[end + 1] == *centre[i]) ++end;
        const std::size_t count = end - i + 1;
        bool redrawn = false;
        if (count >= 3) {
            const Coord c = *centre[i];
            // The swept angle, step by step, so that an arc past half a turn keeps its direction.
            double sweep = 0;
            for (std::size_t k = i; k < end; ++k) {
                double a = std::atan2(path[k].y - c.y, path[k].x - c.x);
                double b = std::atan2(path[k + 1].y - c.y, path[k + 1].x - c.x);
                double d = b - a;
                while (d > std::numbers::pi) d -= 2 * std::numbers::pi;
                while (d < -std::numbers::pi) d += 2 * std::numbers::pi;
                sweep += d;
            }
            const int chords = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / MAX_TURN - 1e-9)));
            if (static_cast<std::size_t>(chords) + 2 < count) {
                // One point between every two tangents: on the bisecting ray, at the
                // distance where both tangent lines meet.
                const double start = std::atan2(path[i].y - c.y, path[i].x - c.x);
                const double step = sweep / chords;
                const double far = radius / std::cos(step / 2);
                CoordList between;
                bool ok = true;
                for (int k = 0; k < chords && ok; ++k) {
                    const double a = start + (k + 0.5) * step;
                    Coord q{c.x + far * std::cos(a), c.y + far * std::sin(a)};
                    ok = !allowed || allowed(q);
                    between.push_back(q);
                }
                if (ok) {
                    out.push_back(path[i]);
                    out.insert(out.end(), between.begin(), between.end());
                    out.push_back(path[end]);
                    redrawn = true;
                }
            }
        }
        if (!redrawn) {
            for (std::size_t k = i; k <= end; ++k) out.push_back(path[k]);
        }
        i = end + 1;
    }
    return out;
}

namespace {

double cross(Coord o, Coord a, Coord b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

/// Distance from `p` to the segment a-b and whether the segment passes it on
/// its right (p lies to the segment's left).
std::pair<double, bool> to_segment(Coord p, Coord a, Coord b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
    t = std::max(0.0, std::min(1.0, t));
    return {std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy), cross(a, b, p) > 0};
}

/// True when every point strictly between `from` and `to` stays within the
/// tolerances of the polyline of the `count` points at `line`.
bool stretch_holds(const CoordList& path, std::size_t from, std::size_t to, const Coord* line, std::size_t count,
                   double toward, double away) {
    for (std::size_t k = from + 1; k < to; ++k) {
        double best = 1e300;
        bool wall_side = false;
        for (std::size_t s = 1; s < count; ++s) {
            auto [d, passes_right] = to_segment(path[k], line[s - 1], line[s]);
            if (d < best) best = d, wall_side = passes_right;
        }
        if (best > (wall_side ? toward : away)) return false;
    }
    return true;
}

/// The direction of the path at point `k`: halfway between its edges there.
Coord tangent_at(const CoordList& path, std::size_t k) {
    auto unit = [](Coord a, Coord b) {
        const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
        return len > 0 ? Coord{dx / len, dy / len} : Coord{0, 0};
    };
    const Coord in = k > 0 ? unit(path[k - 1], path[k]) : Coord{0, 0};
    const Coord out = k + 1 < path.size() ? unit(path[k], path[k + 1]) : Coord{0, 0};
    return {in.x + out.x, in.y + out.y};
}

/// True when `q` lies within `away` of the path between `from` and `to`.
bool near_stretch(Coord q, const CoordList& path, std::size_t from, std::size_t to, double away) {
    for (std::size_t k = from + 1; k <= to; ++k)
        if (to_segment(q, path[k - 1], path[k]).first <= away) return true;
    return false;
}

/// Where the line through `a` along `da` meets the line through `b` along `db`,
/// ahead of `a` and behind `b`.
std::optional<Coord> tangent_corner(Coord a, Coord da, Coord b, Coord db) {
    const double det = da.x * db.y - da.y * db.x;
    if (std::fabs(det) < 1e-12) return std::nullopt;
    const double t = ((b.x - a.x) * db.y - (b.y - a.y) * db.x) / det;
    const double u = ((b.x - a.x) * da.y - (b.y - a.y) * da.x) / det;
    // a + t da = b + u db, with the corner after a and before b.
    if (!(t > 0) || !(u < 0)) return std::nullopt;
    return Coord{a.x + t * da.x, a.y + t * da.y};
}

}  // namespace

CoordList thin_along_wall(const CoordList& path, double toward, double away,
                          const std::function<bool(Coord)>& allowed) {
    const std::size_t n = path.size();
    if (n < 3) return path;
    // The new path so far ends at `at`, on the line tangent to the old one at
    // point k (at == path[k] when no corner is pending).
    CoordList out{path.front()};
    Coord at = path.front();
    // Each point's tangent serves every chord that starts or ends there.
    CoordList tangents(n);
    for (std::size_t k = 0; k < n; ++k) tangents[k] = tangent_at(path, k);
    std::size_t k = 0;
    while (k + 1 < n) {
        const bool pending = !(at == path[k]);
        std::size_t best = k + 1;
        std::optional<Coord> best_corner;
        const Coord dk = tangents[k];
        int misses = 0;
        for (std::size_t j = k + 2; j < n && misses < 4; ++j) {
            // A corner where the tangents at k and j meet, or a chord from k to j.
            const std::optional<Coord> corner = tangent_corner(path[k], dk, path[j], tangents[j]);
            const Coord bent[] = {at, corner.value_or(at), path[j]};
            const Coord chord[] = {path[k], path[j]};
            if (corner && near_stretch(*corner, path, k, j, away) && stretch_holds(path, k, j, bent, 3, toward, away) &&
                (!allowed || allowed(*corner))) {
                best = j, best_corner = corner, misses = 0;
            } else if (stretch_holds(path, k, j, chord, 2, toward, away)) {
                best = j, best_corner.reset(), misses = 0;
            } else {
                ++misses;
            }
        }
        if (best_corner) {
            out.push_back(*best_corner);
            at = *best_corner;
        } else {
            if (pending) out.push_back(path[k]);
            out.push_back(path[best]);
            at = path[best];
        }
        k = best;
    }
    if (!(at == path.back())) out.push_back(path.back());
    return out;
}

}  // namespace ormavex
