#include "geometry/corner_arcs.h"

#include <cmath>
#include <numbers>

namespace ormavex {

namespace {

/// Largest turn of one chord of a redrawn arc.
constexpr double MAX_TURN = std::numbers::pi / 6;

}  // namespace

CornerIndex::CornerIndex(const CoordList& corners, double cell) : cell_(cell > 0 ? cell : 1.0) {
    for (const Coord& c : corners) {
        long long i = static_cast<long long>(std::floor(c.x / cell_)), j = static_cast<long long>(std::floor(c.y / cell_));
        cells_[key(i, j)].push_back(c);
    }
}

const Coord* CornerIndex::at_distance(Coord p, double radius, double match) const {
    const long long reach = static_cast<long long>(std::ceil((radius + match) / cell_));
    const long long pi = static_cast<long long>(std::floor(p.x / cell_)), pj = static_cast<long long>(std::floor(p.y / cell_));
    for (long long i = pi - reach; i <= pi + reach; ++i)
        for (long long j = pj - reach; j <= pj + reach; ++j) {
            auto found = cells_.find(key(i, j));
            if (found == cells_.end()) continue;
            for (const Coord& c : found->second)
                if (std::fabs(std::hypot(p.x - c.x, p.y - c.y) - radius) <= match) return &c;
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

}  // namespace ormavex
