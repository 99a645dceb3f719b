#include "geometry/strip_offset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_call.h"
#include "platform/parallel.h"
#include "utils/errors.h"

namespace ormavex {

using ClipperLib::cInt;
using ClipperLib::Clipper;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

namespace {

/// Half the width (Clipper units) by which neighbouring trimmed strips
/// overlap. Pieces that met exactly at a cut would leave the engine to join
/// two edges rounded apart by a unit, and could keep a seam or a hairline
/// sliver; an overlap makes the union close over the cut instead.
constexpr cInt SEAM_OVERLAP = 64;

/// The engine refused to cut or unite: the caller falls back to one pass.
struct StripFailure {};

/// A closed, axis-aligned rectangle as a path of positive orientation.
Path rectangle(cInt x_lo, cInt y_lo, cInt x_hi, cInt y_hi) {
    return {IntPoint(x_lo, y_lo), IntPoint(x_hi, y_lo), IntPoint(x_hi, y_hi), IntPoint(x_lo, y_hi)};
}

/// The least and greatest x of a path's points (not empty).
std::pair<cInt, cInt> x_extent(const Path& path) {
    cInt min_x = path.front().X, max_x = path.front().X;
    for (const IntPoint& p : path) min_x = std::min(min_x, p.X), max_x = std::max(max_x, p.X);
    return {min_x, max_x};
}

/// The part of `paths` (non-zero) inside the band x_lo..x_hi, y_lo..y_hi.
/// Paths wholly left or right of the band are left out before the engine
/// sweeps the rest.
Paths clip_to_band(const Paths& paths, cInt x_lo, cInt x_hi, cInt y_lo, cInt y_hi) {
    Paths near;
    for (const Path& path : paths) {
        if (path.size() < 3) continue;
        const std::pair<cInt, cInt> extent = x_extent(path);
        if (extent.second < x_lo || extent.first > x_hi) continue;
        near.push_back(path);
    }
    if (near.empty()) return {};
    std::size_t points = 0;
    for (const Path& path : near) points += path.size();
    // A ring that spans many strips (a large hole) is cut again for each: a
    // large cut runs where an interrupt need not wait for it.
    const auto cut = [near = std::move(near), band = rectangle(x_lo, y_lo, x_hi, y_hi)]() -> std::optional<Paths> {
        Clipper clipper;
        if (!clipper.AddPaths(near, ClipperLib::ptSubject, true)) return Paths{};
        clipper.AddPath(band, ClipperLib::ptClip, true);
        Paths inside;
        if (!clipper.Execute(ClipperLib::ctIntersection, inside, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
            return std::nullopt;
        return inside;
    };
    std::optional<Paths> inside = points < LONG_CALL_MIN_POINTS ? cut() : call_interruptible(cut);
    if (!inside) throw StripFailure{};
    return std::move(*inside);
}

/// Cut positions between strips: quantiles of the points' x, strictly
/// increasing and more than two seam overlaps apart.
std::vector<cInt> strip_cuts(const Paths& paths, std::size_t strip_count) {
    std::vector<cInt> xs;
    for (const Path& path : paths)
        for (const IntPoint& p : path) xs.push_back(p.X);
    std::vector<cInt> cuts;
    if (xs.empty()) return cuts;
    for (std::size_t k = 1; k < strip_count; ++k) {
        const std::size_t rank = xs.size() * k / strip_count;
        std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(rank), xs.end());
        const cInt cut = xs[rank];
        if (cuts.empty() || cut > cuts.back() + 2 * SEAM_OVERLAP) cuts.push_back(cut);
    }
    return cuts;
}


}  // namespace

/// A union's outcome as bytes: a flag (whether it was made), the number of
/// paths, and each path's length and points, little-endian as the machine is.
std::string encode_union(const std::optional<Paths>& united) {
    std::string out(1, united ? '1' : '0');
    const auto put = [&out](std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    if (!united) return out;
    put(united->size());
    for (const Path& path : *united) {
        put(path.size());
        out.append(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(IntPoint));
    }
    return out;
}

std::optional<Paths> decode_union(const std::string& bytes) {
    if (bytes.empty() || bytes[0] != '1') return std::nullopt;
    std::size_t at = 1;
    const auto take = [&](void* to, std::size_t size) {
        if (bytes.size() - at < size) throw RuntimeError("a union of offset strips came back cut short");
        std::memcpy(to, bytes.data() + at, size);
        at += size;
    };
    std::uint64_t count = 0;
    take(&count, sizeof count);
    Paths united(count);
    for (Path& path : united) {
        std::uint64_t size = 0;
        take(&size, sizeof size);
        path.resize(size);
        take(path.data(), size * sizeof(IntPoint));
    }
    return united;
}

std::size_t sweep_pairs(const Paths& paths) {
    std::vector<cInt> ys;
    for (const Path& path : paths)
        for (const IntPoint& p : path) ys.push_back(p.Y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::size_t pairs = 0;
    for (const Path& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            const cInt a = path[i].Y, b = path[i + 1 == path.size() ? 0 : i + 1].Y;
            // Scanbeams between the edge's lower and upper end: the distinct
            // y from the lower one up to, not including, the upper one.
            const auto lo = std::lower_bound(ys.begin(), ys.end(), std::min(a, b));
            const auto hi = std::lower_bound(lo, ys.end(), std::max(a, b));
            pairs += static_cast<std::size_t>(std::max<std::ptrdiff_t>(hi - lo, 1));
        }
    }
    return pairs;
}

Paths offset_by_strips(const Paths& paths, double distance, std::size_t strip_count, const PathsOffset& offset_piece) {
    if (strip_count < 2 || paths.empty()) return offset_piece(paths);
    cInt min_x = std::numeric_limits<cInt>::max(), min_y = min_x;
    cInt max_x = std::numeric_limits<cInt>::min(), max_y = max_x;
    for (const Path& path : paths)
        for (const IntPoint& p : path) {
            min_x = std::min(min_x, p.X), max_x = std::max(max_x, p.X);
            min_y = std::min(min_y, p.Y), max_y = std::max(max_y, p.Y);
        }
    const std::vector<cInt> cuts = strip_cuts(paths, strip_count);
    if (cuts.empty()) return offset_piece(paths);

    // A point of the offset depends on the region within |distance| of it, and
    // a round join never reaches farther than that: a strip cut wider than its
    // trimmed width by more than |distance| on each side gives the true offset
    // within the trimmed width. The cut's own straight edges, grown or shrunk,
    // stay in the margin and are trimmed away.
    const cInt reach = static_cast<cInt>(std::ceil(std::fabs(distance)));
    const cInt margin = reach + reach / 4 + 2 * SEAM_OVERLAP + 64;
    // Beyond every point of the region and of its offset.
    const cInt far_lo_x = min_x - 2 * margin, far_hi_x = max_x + 2 * margin;
    const cInt far_lo_y = min_y - 2 * margin, far_hi_y = max_y + 2 * margin;

    const std::size_t strips = cuts.size() + 1;
    std::vector<Paths> pieces(strips);
    try {
        parallel_pieces(strips, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const cInt lo = k == 0 ? far_lo_x : cuts[k - 1] - SEAM_OVERLAP;
                const cInt hi = k + 1 == strips ? far_hi_x : cuts[k] + SEAM_OVERLAP;
                const Paths strip = clip_to_band(paths, lo - margin, hi + margin, far_lo_y, far_hi_y);
                if (strip.empty()) continue;
                pieces[k] = clip_to_band(offset_piece(strip), lo, hi, far_lo_y, far_hi_y);
            }
        });
    } catch (const StripFailure&) {
        return offset_piece(paths);
    } catch (const ClipperLib::clipperException&) {
        return offset_piece(paths);
    }

    auto all = std::make_shared<Paths>();
    std::size_t points = 0;
    for (Paths& piece : pieces)
        for (Path& path : piece) {
            points += path.size();
            all->push_back(std::move(path));
        }
    if (all->empty()) return {};
    // The union is as large as the whole offset (a second or so for a region of
    // tens of thousands of points): a large one runs where an interrupt need
    // not wait for it.
    const auto unite = [all]() -> std::optional<Paths> {
        Clipper clipper;
        try {
            clipper.AddPaths(*all, ClipperLib::ptSubject, true);
        } catch (const ClipperLib::clipperException&) {
            return std::nullopt;
        }
        Paths united;
        if (!clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
            return std::nullopt;
        return united;
    };
    std::optional<Paths> united;
    if (points < LONG_CALL_MIN_POINTS) {
        united = unite();
    } else if (std::optional<ChildCallReply> reply;
               long_calls_in_child_processes() &&
               (reply = call_in_child_process([&] { return encode_union(unite()); }))) {
        // In a process that lives on after its runs, the union is made in a
        // child process, which an interrupt ends.
        if (reply->error_kind == "MemoryError") throw std::bad_alloc();
        if (!reply->error_kind.empty()) throw RuntimeError(reply->bytes);
        united = decode_union(reply->bytes);
    } else {
        united = call_interruptible(unite);
    }
    if (!united) return offset_piece(paths);
    return std::move(*united);
}

namespace {

/// The box of all points of `paths`: min x, min y, max x, max y.
struct PointBox {
    cInt min_x = std::numeric_limits<cInt>::max(), min_y = std::numeric_limits<cInt>::max();
    cInt max_x = std::numeric_limits<cInt>::min(), max_y = std::numeric_limits<cInt>::min();
};

PointBox point_box(const Paths& paths) {
    PointBox box;
    for (const Path& path : paths)
        for (const IntPoint& p : path) {
            box.min_x = std::min(box.min_x, p.X), box.max_x = std::max(box.max_x, p.X);
            box.min_y = std::min(box.min_y, p.Y), box.max_y = std::max(box.max_y, p.Y);
        }
    return box;
}

/// A stretch of a trimmed ring that runs inside its strip from one point on
/// the strip's edges to the next.
struct Chain {
    Path points;
    /// Index of the chain that continues it across the seam at its end.
    std::size_t next = SIZE_MAX;
    bool taken = false;
};

/// The rings of one strip's result cut to the strip, lo < x <= hi: those
/// wholly in it are whole rings of the result (`kept`); of the others, the
/// stretches in the strip, each from where the ring enters the strip to where
/// it leaves it (`chains`).
struct TrimmedStrip {
    Paths kept;
    std::vector<Chain> chains;
};

/// Where the edge a-b crosses the vertical line at x, worked out from the
/// edge's ends in one order whichever way the edge runs, so that both strips
/// beside a seam find the same point for the same edge.
IntPoint crossing(const IntPoint& a, const IntPoint& b, cInt x) {
    const bool forwards = a.X < b.X || (a.X == b.X && a.Y < b.Y);
    const IntPoint& p = forwards ? a : b;
    const IntPoint& q = forwards ? b : a;
    const double t = static_cast<double>(x - p.X) / static_cast<double>(q.X - p.X);
    return IntPoint(x, p.Y + static_cast<cInt>(std::llround(t * static_cast<double>(q.Y - p.Y))));
}

void cut_to_strip(const Paths& rings, cInt lo, cInt hi, TrimmedStrip& strip) {
    const auto inside = [lo, hi](const IntPoint& p) { return p.X > lo && p.X <= hi; };
    // The edge of the strip that a point outside it lies beyond.
    const auto side = [lo, hi](const IntPoint& p) { return p.X <= lo ? lo : hi; };
    for (const Path& ring : rings) {
        const std::size_t n = ring.size();
        if (n < 3) continue;
        std::size_t start = n;
        for (std::size_t i = 0; i < n && start == n; ++i)
            if (!inside(ring[i])) start = i;
        if (start == n) {
            strip.kept.push_back(ring);
            continue;
        }
        // From a point outside, round the ring once.
        Path chain;
        for (std::size_t step = 0; step < n; ++step) {
            const IntPoint& a = ring[(start + step) % n];
            const IntPoint& b = ring[(start + step + 1) % n];
            const bool a_in = inside(a), b_in = inside(b);
            if (a_in) chain.push_back(a);
            if (a_in && !b_in) {
                // A point on the strip's right edge is its own crossing.
                const IntPoint exit = crossing(a, b, side(b));
                if (exit != a) chain.push_back(exit);
                strip.chains.push_back({std::move(chain), SIZE_MAX, false});
                chain.clear();
            } else if (!a_in && b_in) {
                chain.push_back(crossing(a, b, side(a)));
            } else if (!a_in && !b_in && (a.X <= lo) != (b.X <= lo)) {
                // Across the whole strip, from one side to the other.
                strip.chains.push_back({Path{crossing(a, b, side(a)), crossing(a, b, side(b))}, SIZE_MAX, false});
            }
        }
    }
}

/// Links each chain whose end lies on a seam to the chain of the strip across
/// that seam that starts where it ends. The ends on one seam and the starts
/// across it are the same crossings of the seam, in the same order along it.
/// False where they do not pair up: a different number of them, a pair
/// farther apart than `tolerance`, or crossings so close together that their
/// order along the seam could differ between the strips.
bool link_across_seams(std::vector<TrimmedStrip>& strips, const std::vector<cInt>& cuts, cInt tolerance) {
    struct End {
        cInt y;
        std::size_t chain;
    };
    const auto by_y = [](const End& a, const End& b) { return a.y < b.y; };
    for (std::size_t seam = 0; seam < cuts.size(); ++seam) {
        const cInt x = cuts[seam];
        for (const bool rightwards : {true, false}) {
            std::vector<Chain>& from = strips[rightwards ? seam : seam + 1].chains;
            std::vector<Chain>& to = strips[rightwards ? seam + 1 : seam].chains;
            std::vector<End> ends, starts;
            for (std::size_t c = 0; c < from.size(); ++c)
                if (from[c].points.back().X == x) ends.push_back({from[c].points.back().Y, c});
            for (std::size_t c = 0; c < to.size(); ++c)
                if (to[c].points.front().X == x) starts.push_back({to[c].points.front().Y, c});
            if (ends.size() != starts.size()) return false;
            std::sort(ends.begin(), ends.end(), by_y);
            std::sort(starts.begin(), starts.end(), by_y);
            for (std::size_t i = 0; i < ends.size(); ++i) {
                if (std::abs(ends[i].y - starts[i].y) > tolerance) return false;
                if (i > 0 && (ends[i].y - ends[i - 1].y <= 2 * tolerance || starts[i].y - starts[i - 1].y <= 2 * tolerance))
                    return false;
                from[ends[i].chain].next = starts[i].chain;
            }
        }
    }
    return true;
}

/// The rings the chains make when each is followed by the one across its
/// seam; none where a chain has no continuation or the chains do not close.
std::optional<Paths> stitch_chains(std::vector<TrimmedStrip>& strips, const std::vector<cInt>& cuts) {
    // Which strip a chain continues in: across the seam its end lies on (a
    // strip with none there gives an index past the last).
    const auto strip_after = [&cuts](std::size_t strip, const Chain& chain) {
        if (strip < cuts.size() && chain.points.back().X == cuts[strip]) return strip + 1;
        return strip > 0 && chain.points.back().X == cuts[strip - 1] ? strip - 1 : cuts.size() + 1;
    };
    Paths rings;
    for (std::size_t s = 0; s < strips.size(); ++s) {
        for (std::size_t c = 0; c < strips[s].chains.size(); ++c) {
            if (strips[s].chains[c].taken) continue;
            Path ring;
            std::size_t strip = s, chain = c;
            while (!strips[strip].chains[chain].taken) {
                Chain& here = strips[strip].chains[chain];
                here.taken = true;
                const bool joins = !ring.empty() && ring.back() == here.points.front();
                ring.insert(ring.end(), here.points.begin() + (joins ? 1 : 0), here.points.end());
                if (here.next == SIZE_MAX) return std::nullopt;
                const std::size_t next_strip = strip_after(strip, here);
                if (next_strip >= strips.size() || here.next >= strips[next_strip].chains.size()) return std::nullopt;
                chain = here.next;
                strip = next_strip;
            }
            // The walk must come back to where it began.
            if (strip != s || chain != c) return std::nullopt;
            if (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
            if (ring.size() >= 3) rings.push_back(std::move(ring));
        }
    }
    return rings;
}

/// The part of one closed ring with lo <= x <= hi, cut along the two lines
/// (it may run to and fro along them where the part falls apart): within
/// the band it winds round every point as the ring does, and the engine's
/// cut of it to the band is the ring's own. Cheap to make, it spares the
/// engine the sweep of the whole of a ring that crosses many strips.
Path slab_of_ring(const Path& ring, cInt lo, cInt hi) {
    const auto half = [](const Path& in, cInt x, bool keep_above) {
        Path out;
        const std::size_t n = in.size();
        out.reserve(n + 4);
        for (std::size_t i = 0; i < n; ++i) {
            const IntPoint& p = in[i];
            const IntPoint& q = in[(i + 1) % n];
            const bool p_in = keep_above ? p.X >= x : p.X <= x;
            const bool q_in = keep_above ? q.X >= x : q.X <= x;
            if (p_in) out.push_back(p);
            if (p_in != q_in) out.push_back(crossing(p, q, x));
        }
        return out;
    };
    Path part = half(ring, lo, true);
    if (part.size() < 3) return {};
    part = half(part, hi, false);
    if (part.size() < 3) return {};
    return part;
}

/// The paths that meet the band lo..hi, each cut down to its part in it.
Paths slab_of_paths(const Paths& paths, cInt lo, cInt hi) {
    Paths parts;
    for (const Path& path : paths) {
        if (path.size() < 3) continue;
        const std::pair<cInt, cInt> extent = x_extent(path);
        if (extent.second < lo || extent.first > hi) continue;
        if (extent.first >= lo && extent.second <= hi) {
            parts.push_back(path);
            continue;
        }
        Path part = slab_of_ring(path, lo, hi);
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

/// How far beyond its trimmed width a strip is cut for an operation that
/// reaches `reach` units: a round join never reaches farther than the
/// distance, and the cut's own straight edges stay in the margin.
cInt strip_margin(double reach) {
    const cInt units = static_cast<cInt>(std::ceil(std::fabs(reach)));
    return units + units / 4 + 2 * SEAM_OVERLAP + 64;
}

}  // namespace

Paths apply_by_strips_joined_at_seams(const Paths& paths, double reach, double seam_tolerance,
                                      std::size_t strip_count, const PathsOffset& local_operation) {
    if (strip_count < 2 || paths.empty()) return local_operation(paths);
    const std::vector<cInt> cuts = strip_cuts(paths, strip_count);
    if (cuts.empty()) return local_operation(paths);
    const PointBox box = point_box(paths);
    const cInt margin = strip_margin(reach);
    const cInt far_lo_x = box.min_x - 2 * margin, far_hi_x = box.max_x + 2 * margin;
    const cInt far_lo_y = box.min_y - 2 * margin, far_hi_y = box.max_y + 2 * margin;

    // Strip k keeps what lies past the cut on its left, up to and on the cut
    // on its right. A ring wholly in it is a whole ring of the result; the
    // others are cut into their stretches in the strip, which the
    // neighbours' stretches continue where they cross the seam.
    const std::size_t strips = cuts.size() + 1;
    std::vector<TrimmedStrip> parts(strips);
    try {
        parallel_pieces(strips, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const cInt lo = k == 0 ? far_lo_x : cuts[k - 1];
                const cInt hi = k + 1 == strips ? far_hi_x : cuts[k];
                const Paths near = slab_of_paths(paths, lo - margin, hi + margin);
                const Paths strip = clip_to_band(near, lo - margin, hi + margin, far_lo_y, far_hi_y);
                if (strip.empty()) continue;
                cut_to_strip(local_operation(strip), lo, hi, parts[k]);
            }
        });
    } catch (const StripFailure&) {
        return local_operation(paths);
    } catch (const ClipperLib::clipperException&) {
        return local_operation(paths);
    }
    const cInt tolerance = static_cast<cInt>(std::ceil(std::fabs(seam_tolerance)));
    if (!link_across_seams(parts, cuts, tolerance)) return local_operation(paths);
    std::optional<Paths> result = stitch_chains(parts, cuts);
    if (!result) return local_operation(paths);
    for (TrimmedStrip& part : parts)
        for (Path& ring : part.kept) result->push_back(std::move(ring));
    return std::move(*result);
}

}  // namespace ormavex
