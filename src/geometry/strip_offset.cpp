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

/// The part of `paths` (non-zero) inside the band x_lo..x_hi, y_lo..y_hi.
/// Paths wholly left or right of the band are left out before the engine
/// sweeps the rest.
Paths clip_to_band(const Paths& paths, cInt x_lo, cInt x_hi, cInt y_lo, cInt y_hi) {
    Paths near;
    for (const Path& path : paths) {
        if (path.size() < 3) continue;
        cInt min_x = path.front().X, max_x = path.front().X;
        for (const IntPoint& p : path) min_x = std::min(min_x, p.X), max_x = std::max(max_x, p.X);
        if (max_x < x_lo || min_x > x_hi) continue;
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

}  // namespace ormavex
