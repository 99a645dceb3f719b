#include "geometry/self_crossing.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "geometry/strip_offset.h"
#include "platform/child_call.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "utils/errors.h"

namespace ormavex {

namespace {

/// Pairwise edge tests the crossing count may make before it gives up and
/// takes the shape as crossing itself too often for GEOS (a few tenths of a
/// second).
constexpr std::size_t MAX_EDGE_TESTS = 200'000'000;

/// Millimetres as integer millionths for the union.
constexpr double UNION_SCALE = 1'000'000.0;

/// One edge of a ring, with its place along the ring.
struct Edge {
    Coord a;
    Coord b;
    double minx, maxx, miny, maxy;
    std::size_t ring;
    std::size_t index;  // along the ring
};

/// Every ring of the polygonal value: per polygon its exterior then its holes.
std::vector<CoordList> rings_of(const Geometry& polygonal) {
    std::vector<CoordList> rings;
    for (const Geometry& part : polygonal.parts()) {
        if (part.type() != GeometryType::Polygon || part.is_empty()) continue;
        rings.push_back(part.exterior());
        for (CoordList& hole : part.interiors()) rings.push_back(std::move(hole));
    }
    return rings;
}

double orientation(const Coord& a, const Coord& b, const Coord& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool within_box(const Coord& p, const Edge& e) {
    return p.x >= e.minx && p.x <= e.maxx && p.y >= e.miny && p.y <= e.maxy;
}

/// Whether the two edges meet (cross, touch or overlap).
bool edges_meet(const Edge& e, const Edge& f) {
    const double o1 = orientation(e.a, e.b, f.a);
    const double o2 = orientation(e.a, e.b, f.b);
    const double o3 = orientation(f.a, f.b, e.a);
    const double o4 = orientation(f.a, f.b, e.b);
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) return true;
    return (o1 == 0 && within_box(f.a, e)) || (o2 == 0 && within_box(f.b, e)) || (o3 == 0 && within_box(e.a, f)) ||
           (o4 == 0 && within_box(e.b, f));
}

std::optional<ClipperLib::cInt> to_union_grid(double mm) {
    const double scaled = std::trunc(mm * UNION_SCALE);
    if (!std::isfinite(scaled) || std::fabs(scaled) > static_cast<double>(ClipperLib::hiRange)) return std::nullopt;
    return static_cast<ClipperLib::cInt>(scaled);
}

CoordList from_union_grid(const ClipperLib::Path& path) {
    CoordList ring;
    ring.reserve(path.size() + 1);
    for (const ClipperLib::IntPoint& p : path)
        ring.push_back({static_cast<double>(p.X) / UNION_SCALE, static_cast<double>(p.Y) / UNION_SCALE});
    if (!ring.empty()) ring.push_back(ring.front());
    return ring;
}

/// An outer contour of the union with the contours of its holes.
struct UnionPart {
    ClipperLib::Path outer;
    ClipperLib::Paths holes;
};

/// Parts as bytes: a first path of one point per part (its number of holes),
/// then each part's outer contour and holes.
std::string encode_parts(const std::vector<UnionPart>& parts) {
    ClipperLib::Paths flat(1);
    for (const UnionPart& part : parts) {
        flat.front().emplace_back(static_cast<ClipperLib::cInt>(part.holes.size()), 0);
        flat.push_back(part.outer);
        flat.insert(flat.end(), part.holes.begin(), part.holes.end());
    }
    return encode_union(flat);
}

std::vector<UnionPart> decode_parts(const std::string& bytes) {
    const std::optional<ClipperLib::Paths> flat = decode_union(bytes);
    if (!flat || flat->empty()) throw RuntimeError("a union of rings came back cut short");
    std::vector<UnionPart> parts;
    std::size_t at = 1;
    for (const ClipperLib::IntPoint& count : flat->front()) {
        const auto holes = static_cast<std::size_t>(count.X);
        if (flat->size() - at < holes + 1) throw RuntimeError("a union of rings came back cut short");
        UnionPart part;
        part.outer = (*flat)[at];
        part.holes.assign(flat->begin() + static_cast<std::ptrdiff_t>(at + 1),
                          flat->begin() + static_cast<std::ptrdiff_t>(at + 1 + holes));
        at += holes + 1;
        parts.push_back(std::move(part));
    }
    return parts;
}

/// The outer contours under `node` (its children when it is a hole) with
/// their holes, islands in holes after them.
void collect_parts(const ClipperLib::PolyNode& node, std::vector<UnionPart>& parts) {
    for (const ClipperLib::PolyNode* outer : node.Childs) {
        if (outer->Contour.size() < 3) continue;
        UnionPart part{outer->Contour, {}};
        for (const ClipperLib::PolyNode* hole : outer->Childs)
            if (hole->Contour.size() >= 3) part.holes.push_back(hole->Contour);
        parts.push_back(std::move(part));
        for (const ClipperLib::PolyNode* hole : outer->Childs) collect_parts(*hole, parts);
    }
}

/// Whether a sweep in x meets clearly fewer edges at a time than one in y:
/// the edges' mean reach across the height against their mean reach across
/// the width.
bool sweeps_fewer_edges_turned(const ClipperLib::Paths& rings) {
    double reach_y = 0;
    double reach_x = 0;
    ClipperLib::cInt minx = 0, maxx = 0, miny = 0, maxy = 0;
    bool first = true;
    for (const ClipperLib::Path& path : rings) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            const ClipperLib::IntPoint& a = path[i];
            const ClipperLib::IntPoint& b = path[(i + 1) % path.size()];
            reach_x += std::fabs(static_cast<double>(b.X) - static_cast<double>(a.X));
            reach_y += std::fabs(static_cast<double>(b.Y) - static_cast<double>(a.Y));
            if (first) {
                minx = maxx = a.X;
                miny = maxy = a.Y;
                first = false;
            }
            minx = std::min(minx, a.X);
            maxx = std::max(maxx, a.X);
            miny = std::min(miny, a.Y);
            maxy = std::max(maxy, a.Y);
        }
    }
    const double width = static_cast<double>(maxx) - static_cast<double>(minx);
    const double height = static_cast<double>(maxy) - static_cast<double>(miny);
    if (width <= 0 || height <= 0) return false;
    return 4 * (reach_x / width) < reach_y / height;
}

/// The union of the rings, exteriors turned to run counter-clockwise and
/// holes clockwise in the sense GEOS finds for each, by the positive winding
/// rule; no value when a coordinate has no place on the grid. The union is
/// one long call of the engine, which an interrupt does not wait for.
std::optional<Geometry> union_of_rings(const Geometry& polygonal) {
    ClipperLib::Paths rings;
    for (const Geometry& part : polygonal.parts()) {
        if (part.type() != GeometryType::Polygon || part.is_empty()) continue;
        auto add = [&](const Geometry& ring, bool hole) {
            const CoordList coords = ring.coords();
            ClipperLib::Path path;
            path.reserve(coords.size());
            for (std::size_t i = 0; i + 1 < coords.size(); ++i) {
                auto x = to_union_grid(coords[i].x);
                auto y = to_union_grid(coords[i].y);
                if (!x || !y) return false;
                path.emplace_back(*x, *y);
            }
            if (ring.is_ccw() == hole) ClipperLib::ReversePath(path);
            rings.push_back(std::move(path));
            return true;
        };
        if (!add(part.exterior_ring(), false)) return std::nullopt;
        for (int i = 0; i < part.num_interiors(); ++i)
            if (!add(part.interior_ring(i), true)) return std::nullopt;
    }
    // The engine sweeps a line across the shape in y and walks, at each
    // vertex, every edge that line meets: a long shape of strokes that each
    // reach across its height (a row of letters, a hatch) keeps thousands of
    // edges on the line and costs the square of its size. Such a shape is
    // swept turned a quarter (exact on the grid, and the winding stays).
    const bool turned = sweeps_fewer_edges_turned(rings);
    if (turned) {
        for (ClipperLib::Path& path : rings)
            for (ClipperLib::IntPoint& p : path) p = {-p.Y, p.X};
    }
    const auto unite = [rings = std::move(rings)] {
        ClipperLib::Clipper clipper;
        clipper.AddPaths(rings, ClipperLib::ptSubject, true);
        ClipperLib::PolyTree tree;
        clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftPositive, ClipperLib::pftPositive);
        std::vector<UnionPart> found;
        collect_parts(tree, found);
        return found;
    };
    std::vector<UnionPart> parts;
    if (std::optional<ChildCallReply> reply;
        long_calls_in_child_processes() && (reply = call_in_child_process([&] { return encode_parts(unite()); }))) {
        // In a process that lives on after its runs (the worker), the union is
        // made in a child process, which an interrupt ends.
        if (reply->error_kind == "MemoryError") throw std::bad_alloc();
        if (!reply->error_kind.empty()) throw RuntimeError(reply->bytes);
        parts = decode_parts(reply->bytes);
    } else {
        parts = call_interruptible(unite);
    }
    if (turned) {
        const auto turn_back = [](ClipperLib::Path& path) {
            for (ClipperLib::IntPoint& p : path) p = {p.Y, -p.X};
        };
        for (UnionPart& part : parts) {
            turn_back(part.outer);
            for (ClipperLib::Path& hole : part.holes) turn_back(hole);
        }
    }
    std::vector<Geometry> polygons;
    for (const UnionPart& part : parts) {
        std::vector<CoordList> holes;
        for (const ClipperLib::Path& hole : part.holes) holes.push_back(from_union_grid(hole));
        polygons.push_back(Geometry::polygon(from_union_grid(part.outer), holes));
    }
    if (polygons.empty()) return Geometry::empty(GeometryType::Polygon);
    if (polygons.size() == 1) return std::move(polygons.front());
    return Geometry::multi_polygon(std::move(polygons));
}

/// The crossings counted, up to `limit` + 1, and whether the count stopped
/// early for the number of tests it took.
struct CrossingCount {
    std::size_t crossings = 0;
    bool cut_short = false;
};

CrossingCount crossings_of(const Geometry& polygonal, std::size_t limit) {
    const std::vector<CoordList> rings = rings_of(polygonal);
    std::vector<std::size_t> ring_edges(rings.size(), 0);
    std::vector<Edge> edges;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const CoordList& ring = rings[r];
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
            const Coord& a = ring[i];
            const Coord& b = ring[i + 1];
            edges.push_back({a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), r,
                             ring_edges[r]++});
        }
    }
    // Edges that follow each other along a ring share their end point.
    auto neighbours = [&](const Edge& e, const Edge& f) {
        if (e.ring != f.ring) return false;
        const std::size_t n = ring_edges[e.ring];
        const std::size_t lo = std::min(e.index, f.index);
        const std::size_t hi = std::max(e.index, f.index);
        return hi - lo == 1 || (lo == 0 && hi + 1 == n);
    };
    std::sort(edges.begin(), edges.end(), [](const Edge& e, const Edge& f) { return e.minx < f.minx; });
    // A sweep from left to right: each edge is tested against the edges whose
    // X range it enters.
    std::vector<const Edge*> active;
    std::size_t crossings = 0;
    std::size_t tests = 0;
    std::size_t next_look = 0;  // tests made when the interrupt flag is next looked at
    for (const Edge& e : edges) {
        if (tests >= next_look) {
            check_interrupt();
            next_look = tests + (std::size_t{1} << 20);
        }
        std::size_t kept = 0;
        for (const Edge* f : active) {
            if (f->maxx < e.minx) continue;
            active[kept++] = f;
            if (f->maxy < e.miny || f->miny > e.maxy || neighbours(e, *f)) continue;
            if (edges_meet(e, *f) && ++crossings > limit) return {crossings, false};
        }
        tests += active.size();
        active.resize(kept);
        active.push_back(&e);
        if (tests > MAX_EDGE_TESTS) return {crossings, true};
    }
    return {crossings, false};
}

}  // namespace

std::size_t count_ring_crossings(const Geometry& polygonal, std::size_t limit) {
    const CrossingCount count = crossings_of(polygonal, limit);
    return count.cut_short ? limit + 1 : count.crossings;
}

Geometry repair_polygon(const Geometry& polygonal) {
    const CrossingCount count = crossings_of(polygonal, MAX_RING_CROSSINGS);
    if (count.crossings > MAX_RING_CROSSINGS)
        throw ShapeTooComplex("its outline crosses itself more than " + std::to_string(MAX_RING_CROSSINGS) +
                              " times");
    // A count cut short leaves too many edge pairs for GEOS's noding as well.
    if (count.cut_short || count.crossings > GEOS_REPAIR_MAX_CROSSINGS) {
        if (auto resolved = union_of_rings(polygonal)) return std::move(*resolved);
    }
    return polygonal.buffer_zero();
}

}  // namespace ormavex
