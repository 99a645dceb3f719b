#include "geometry/notch_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geometry/grid_cell.h"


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

/// A chord replacing the ring's points strictly between `from` and `to`.
struct Chord {
    std::size_t from, to;
    bool kept;
};

int orientation(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    const __int128 v = cross(a, b, c);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

/// `p` on segment a-b, given the three are collinear.
bool within_box(const IntPoint& a, const IntPoint& b, const IntPoint& p) {
    return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
           p.Y <= std::max(a.Y, b.Y);
}

/// True when segments a-b and c-d share a point, other than one end point that
/// both have in common (`shared`), where they may meet without overlapping.
bool segments_meet(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d, bool shared) {
    const int o1 = orientation(a, b, c), o2 = orientation(a, b, d), o3 = orientation(c, d, a), o4 = orientation(c, d, b);
    if (shared) {
        // Joined at one end: they meet elsewhere only when they overlap in line.
        if (o1 != 0 || o2 != 0) return false;
        const IntPoint& far_cd = (c == a || c == b) ? d : c;
        const IntPoint& far_ab = (a == c || a == d) ? b : a;
        return within_box(a, b, far_cd) || within_box(c, d, far_ab);
    }
    if (o1 != o2 && o3 != o4) return true;
    return (o1 == 0 && within_box(a, b, c)) || (o2 == 0 && within_box(a, b, d)) || (o3 == 0 && within_box(c, d, a)) ||
           (o4 == 0 && within_box(c, d, b));
}

/// Marks as not kept every chord that meets an edge of `ring` other than those
/// of its own stretch, or another chord. Chords are looked up on a grid of
/// cells at least as large as the longest chord.
void drop_crossing_chords(const Path& ring, std::vector<Chord>& chords, double max_chord) {
    const std::size_t n = ring.size();
    const double cell = std::max(1.0, max_chord);
    auto cell_of = [&](ClipperLib::cInt v) { return static_cast<long long>(std::floor(static_cast<double>(v) / cell)); };
    std::unordered_map<long long, std::vector<std::uint32_t>> grid;
    for (std::size_t c = 0; c < chords.size(); ++c) {
        const IntPoint& a = ring[chords[c].from];
        const IntPoint& b = ring[chords[c].to % n];
        for (long long i = cell_of(std::min(a.X, b.X)); i <= cell_of(std::max(a.X, b.X)); ++i)
            for (long long j = cell_of(std::min(a.Y, b.Y)); j <= cell_of(std::max(a.Y, b.Y)); ++j)
                grid[grid_cell_key(i, j)].push_back(static_cast<std::uint32_t>(c));
    }
    // Against every edge of the ring (edge k runs from point k to point k + 1).
    std::vector<std::uint32_t> near;
    for (std::size_t k = 0; k < n; ++k) {
        const IntPoint& p = ring[k];
        const IntPoint& q = ring[(k + 1) % n];
        near.clear();
        const long long i0 = cell_of(std::min(p.X, q.X)), i1 = cell_of(std::max(p.X, q.X));
        const long long j0 = cell_of(std::min(p.Y, q.Y)), j1 = cell_of(std::max(p.Y, q.Y));
        for (long long i = i0; i <= i1; ++i)
            for (long long j = j0; j <= j1; ++j) {
                auto found = grid.find(grid_cell_key(i, j));
                if (found != grid.end()) near.insert(near.end(), found->second.begin(), found->second.end());
            }
        for (std::uint32_t c : near) {
            Chord& chord = chords[c];
            if (!chord.kept || (k >= chord.from && k < chord.to) || (chord.to == n && k == n - 1 && chord.from <= k))
                continue;
            const IntPoint& a = ring[chord.from];
            const IntPoint& b = ring[chord.to % n];
            const bool shared = p == a || p == b || q == a || q == b;
            if (segments_meet(a, b, p, q, shared)) chord.kept = false;
        }
    }
    // Against each other.
    for (const auto& [k, members] : grid)
        for (std::size_t x = 0; x < members.size(); ++x)
            for (std::size_t y = x + 1; y < members.size(); ++y) {
                Chord& c1 = chords[members[x]];
                Chord& c2 = chords[members[y]];
                if (!c1.kept || !c2.kept) continue;
                const IntPoint &a = ring[c1.from], &b = ring[c1.to % n], &c = ring[c2.from], &d = ring[c2.to % n];
                const bool shared = a == c || a == d || b == c || b == d;
                if (segments_meet(a, b, c, d, shared)) c1.kept = c2.kept = false;
            }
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

    // The chords: stretches from -> to (indices into the ring, `to` may be n for
    // the first point) whose points all lie on the bridged side.
    std::vector<Chord> chords;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::size_t from = kept[i];
        const std::size_t to = i + 1 < kept.size() ? kept[i + 1] : n;
        if (to - from < 2) continue;
        const IntPoint& a = ring[from];
        const IntPoint& b = ring[to % n];
        bool bridged = true;
        for (std::size_t j = from + 1; j < to && bridged; ++j) bridged = on_bridged_side(a, b, ring[j], side);
        if (bridged) chords.push_back({from, to, true});
    }
    // A chord that meets any edge of the ring outside its own stretch, or
    // another chord, is dropped: the bridged ring then crosses itself nowhere
    // the drawn ring does not, and holds the drawn one plus the bridged notches.
    drop_crossing_chords(ring, chords, max_chord);

    Path out;
    out.reserve(kept.size());
    std::size_t next = 0;
    for (const Chord& c : chords) {
        if (!c.kept) continue;
        out.insert(out.end(), ring.begin() + static_cast<std::ptrdiff_t>(next), ring.begin() + static_cast<std::ptrdiff_t>(c.from + 1));
        next = c.to;
    }
    if (next < n) out.insert(out.end(), ring.begin() + static_cast<std::ptrdiff_t>(next), ring.end());
    if (out.size() == n || out.size() < 3) return ring;
    return out;
}

}  // namespace ormavex
