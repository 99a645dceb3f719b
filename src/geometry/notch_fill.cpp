#include "geometry/notch_fill.h"

#include <cmath>
#include <vector>

#include "geometry/geos_geometry.h"

namespace ormavex {

namespace {

using ClipperLib::IntPoint;
using ClipperLib::Path;

/// The z component of (b - a) x (c - a), exact.
__int128 cross(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    return static_cast<__int128>(b.X - a.X) * (c.Y - a.Y) - static_cast<__int128>(b.Y - a.Y) * (c.X - a.X);
}

/// True when `v` lies strictly between `a` and `b` on their line (given collinear).
bool strictly_between(const IntPoint& a, const IntPoint& v, const IntPoint& b) {
    return static_cast<__int128>(v.X - a.X) * (b.X - v.X) + static_cast<__int128>(v.Y - a.Y) * (b.Y - v.Y) > 0;
}

/// `side` times the cross product: positive when `v` lies on the bridged side of a -> b.
bool on_bridged_side(const IntPoint& a, const IntPoint& b, const IntPoint& v, int side) {
    const __int128 c = cross(a, b, v) * side;
    return c > 0 || (c == 0 && strictly_between(a, v, b));
}

/// The ring without consecutive repeated points (the closing one included).
Path without_repeats(const Path& ring) {
    Path out;
    out.reserve(ring.size());
    for (const IntPoint& p : ring)
        if (out.empty() || !(p == out.back())) out.push_back(p);
    while (out.size() > 1 && out.back() == out.front()) out.pop_back();
    return out;
}

bool is_simple_ring(const Path& ring) {
    CoordList coords;
    coords.reserve(ring.size() + 1);
    for (const IntPoint& p : ring) coords.push_back({static_cast<double>(p.X), static_cast<double>(p.Y)});
    return Geometry::linear_ring(coords).is_ring();
}

}  // namespace

double notch_chord_limit(double distance, double deviation) {
    const double r = std::fabs(distance);
    return 2.0 * std::sqrt(deviation * deviation + 2.0 * r * deviation);
}

Path fill_narrow_notches(const Path& input, bool fill_right, double max_chord) {
    Path ring = without_repeats(input);
    const std::size_t n = ring.size();
    if (n < 4 || !(max_chord > 0)) return ring;
    // A point on the bridged side of a chord lies to its left when the notches
    // turn right, so a stretch is bridged where the ring turns right at it.
    const int side = fill_right ? 1 : -1;
    const double limit2 = max_chord * max_chord;

    // One pass as in a hull scan; the first point always stays.
    std::vector<std::size_t> kept{0};
    kept.reserve(n);
    for (std::size_t k = 1; k <= n; ++k) {
        const IntPoint& q = ring[k % n];
        while (kept.size() >= 2) {
            const IntPoint& a = ring[kept[kept.size() - 2]];
            const IntPoint& v = ring[kept.back()];
            if (!on_bridged_side(a, q, v, side)) break;
            const double dx = static_cast<double>(q.X - a.X), dy = static_cast<double>(q.Y - a.Y);
            if (dx * dx + dy * dy > limit2) break;
            kept.pop_back();
        }
        if (k < n) kept.push_back(k);
    }
    if (kept.size() == n) return ring;

    // Each chord keeps its stretch unless every point of it lies on the bridged side.
    Path out;
    out.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::size_t from = kept[i];
        const std::size_t to = i + 1 < kept.size() ? kept[i + 1] : n;
        out.push_back(ring[from]);
        if (to - from < 2) continue;
        const IntPoint& a = ring[from];
        const IntPoint& b = ring[to % n];
        bool bridged = true;
        for (std::size_t j = from + 1; j < to && bridged; ++j) bridged = on_bridged_side(a, b, ring[j], side);
        if (!bridged) out.insert(out.end(), ring.begin() + static_cast<std::ptrdiff_t>(from + 1), ring.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // The drawn ring is a valid polygon's (simple); a bridged ring that stays
    // simple then holds the drawn one and adds only the bridged notches.
    if (out.size() == n || out.size() < 3 || !is_simple_ring(out)) return ring;
    return out;
}

}  // namespace ormavex
