#include "geometry/mesh_silhouette.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include <polyclipping/clipper.hpp>

#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

namespace {

/// A face whose normal lies this close to horizontal is seen edge-on from above.
constexpr double EDGE_ON = 1e-12;

struct FaceSpan {
    double low = 0.0;
    double high = 0.0;
    bool edge_on = false;
};

FaceSpan face_span(const TriangleMesh& mesh, const TriangleMesh::Face& f) {
    const Vec3& a = mesh.vertices()[f[0]];
    const Vec3& b = mesh.vertices()[f[1]];
    const Vec3& c = mesh.vertices()[f[2]];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    FaceSpan span;
    span.low = std::min({a.z, b.z, c.z});
    span.high = std::max({a.z, b.z, c.z});
    span.edge_on = !(std::fabs(nz) > EDGE_ON * length);
    return span;
}

/// The point where edge (i, j) of the mesh meets height z. Worked from the
/// lower-numbered end, so that every face sharing the edge, and every band
/// clipped at z, gets exactly the same point.
Coord edge_point(const std::vector<Vec3>& v, std::uint32_t i, std::uint32_t j, double z) {
    if (i > j) std::swap(i, j);
    const Vec3& p = v[i];
    const Vec3& q = v[j];
    const double t = (z - p.z) / (q.z - p.z);
    return {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
}

/// The part of a face between heights `low` and `high` (both included),
/// projected on the XY plane, as its corners in order around it: the face's
/// own corners inside the band and the points where its edges cross the band's
/// limits, taken walking round the face's edges; counter-clockwise.
CoordList band_piece(const std::vector<Vec3>& v, const TriangleMesh::Face& f, double low, double high) {
    CoordList ring;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = f[k], b = f[(k + 1) % 3];
        const double za = v[a].z, zb = v[b].z;
        if (za >= low && za <= high) ring.push_back({v[a].x, v[a].y});
        const bool crosses_low = (za < low && zb > low) || (za > low && zb < low);
        const bool crosses_high = (za < high && zb > high) || (za > high && zb < high);
        if (za < zb) {
            if (crosses_low) ring.push_back(edge_point(v, a, b, low));
            if (crosses_high) ring.push_back(edge_point(v, a, b, high));
        } else {
            if (crosses_high) ring.push_back(edge_point(v, a, b, high));
            if (crosses_low) ring.push_back(edge_point(v, a, b, low));
        }
    }
    CoordList unique;
    for (const Coord& c : ring) {
        if (unique.empty() || c.x != unique.back().x || c.y != unique.back().y) unique.push_back(c);
    }
    while (unique.size() > 1 && unique.front().x == unique.back().x && unique.front().y == unique.back().y)
        unique.pop_back();
    if (unique.size() < 3) return {};
    double twice_area = 0.0;
    for (std::size_t k = 0; k < unique.size(); ++k) {
        const Coord& p = unique[k];
        const Coord& q = unique[(k + 1) % unique.size()];
        twice_area += p.x * q.y - q.x * p.y;
    }
    if (twice_area == 0.0) return {};
    // Counter-clockwise, so that overlapping pieces add up instead of cancelling.
    if (twice_area < 0.0) std::reverse(unique.begin(), unique.end());
    return unique;
}

/// Clipper units per millimetre.
constexpr double UNITS = 1e6;

/// Largest coordinate (mm) whose units the clipper takes.
constexpr double MAX_COORDINATE = static_cast<double>(ClipperLib::hiRange) / UNITS;

ClipperLib::IntPoint to_units(const Coord& c) {
    if (!(std::fabs(c.x) <= MAX_COORDINATE && std::fabs(c.y) <= MAX_COORDINATE))
        throw ValueError("mesh point (" + float_repr(c.x) + ", " + float_repr(c.y) +
                         ") lies too far from the origin to take its silhouette");
    return {static_cast<ClipperLib::cInt>(c.x * UNITS), static_cast<ClipperLib::cInt>(c.y * UNITS)};
}

CoordList to_ring(const ClipperLib::Path& path) {
    CoordList ring;
    ring.reserve(path.size() + 1);
    for (const ClipperLib::IntPoint& p : path)
        ring.push_back({static_cast<double>(p.X) / UNITS, static_cast<double>(p.Y) / UNITS});
    ring.push_back(ring.front());
    return ring;
}

bool before(const ClipperLib::IntPoint& p, const ClipperLib::IntPoint& q) {
    return p.X < q.X || (p.X == q.X && p.Y < q.Y);
}

/// Loops with the same winding number everywhere as the counter-clockwise
/// pieces together, but without the edges that two neighbouring pieces share
/// in opposite directions: what is left of a patch of faces is its outline.
/// The clipper's union of the loops is then the union of the pieces, at a
/// fraction of the cost of uniting the pieces one by one.
ClipperLib::Paths outline_of_pieces(const ClipperLib::Paths& pieces) {
    // Every edge under its undirected key (lower point first) with +1 when it
    // runs from the lower point, -1 when it runs towards it; equal keys sum.
    struct Keyed {
        ClipperLib::IntPoint low, high;
        int direction;
    };
    std::vector<Keyed> keyed;
    for (const ClipperLib::Path& piece : pieces) {
        for (std::size_t k = 0; k < piece.size(); ++k) {
            const ClipperLib::IntPoint& a = piece[k];
            const ClipperLib::IntPoint& b = piece[(k + 1) % piece.size()];
            if (a == b) continue;
            if (before(a, b))
                keyed.push_back({a, b, 1});
            else
                keyed.push_back({b, a, -1});
        }
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& l, const Keyed& r) {
        if (!(l.low == r.low)) return before(l.low, r.low);
        return before(l.high, r.high);
    });
    using Edge = std::pair<ClipperLib::IntPoint, ClipperLib::IntPoint>;
    std::vector<Edge> edges;
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t j = i;
        int net = 0;
        while (j < keyed.size() && keyed[j].low == keyed[i].low && keyed[j].high == keyed[i].high) net += keyed[j++].direction;
        for (int c = 0; c < net; ++c) edges.push_back({keyed[i].low, keyed[i].high});
        for (int c = 0; c < -net; ++c) edges.push_back({keyed[i].high, keyed[i].low});
        i = j;
    }
    std::vector<Keyed>().swap(keyed);

    // Every point has as many edges leaving as arriving, so following unused
    // edges from any start always comes back to it.
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return before(l.first, r.first); });
    std::vector<std::size_t> next_unused(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) next_unused[i] = i;
    std::vector<bool> used(edges.size(), false);
    auto take_from = [&](const ClipperLib::IntPoint& at) {
        const auto group = static_cast<std::size_t>(
            std::lower_bound(edges.begin(), edges.end(), at,
                             [](const Edge& e, const ClipperLib::IntPoint& p) { return before(e.first, p); }) -
            edges.begin());
        std::size_t& k = next_unused[group];
        while (used[k]) ++k;
        used[k] = true;
        return edges[k].second;
    };
    ClipperLib::Paths loops;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (used[i]) continue;
        const ClipperLib::IntPoint start = edges[i].first;
        ClipperLib::Path loop{start};
        ClipperLib::IntPoint at = take_from(start);
        while (!(at == start)) {
            loop.push_back(at);
            at = take_from(at);
        }
        if (loop.size() >= 3) loops.push_back(std::move(loop));
    }
    return loops;
}

/// Outer rings and their holes, as the polygon clipper nests them.
Geometry to_geometry(const ClipperLib::Paths& paths) {
    if (paths.empty()) return Geometry::empty(GeometryType::Polygon);
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    std::vector<Geometry> polygons;
    bool repaired = false;
    std::vector<const ClipperLib::PolyNode*> outers;
    for (const ClipperLib::PolyNode* node : tree.Childs) outers.push_back(node);
    while (!outers.empty()) {
        const ClipperLib::PolyNode* outer = outers.back();
        outers.pop_back();
        std::vector<CoordList> holes;
        for (const ClipperLib::PolyNode* hole : outer->Childs) {
            holes.push_back(to_ring(hole->Contour));
            for (const ClipperLib::PolyNode* island : hole->Childs) outers.push_back(island);
        }
        Geometry polygon = Geometry::polygon(to_ring(outer->Contour), holes);
        if (polygon.is_valid()) {
            polygons.push_back(std::move(polygon));
            continue;
        }
        // A ring that touches itself at a corner is not a valid polygon for
        // GEOS; made valid, it keeps all its area.
        repaired = true;
        for (const Geometry& part : polygon.make_valid().parts()) {
            if (part.type() == GeometryType::Polygon) polygons.push_back(part);
            if (part.type() == GeometryType::MultiPolygon)
                for (const Geometry& piece : part.parts()) polygons.push_back(piece);
        }
    }
    if (polygons.size() == 1) return std::move(polygons.front());
    if (repaired) return Geometry::collection(std::move(polygons)).unary_union();
    return Geometry::multi_polygon(std::move(polygons));
}

}  // namespace

std::vector<Geometry> mesh_silhouettes_above(const TriangleMesh& mesh, const std::vector<double>& heights,
                                             const SilhouetteProgress& progress) {
    // The distinct heights from the top down; band k runs from levels[k] up to
    // levels[k - 1] (to the top of the mesh for k = 0).
    std::vector<double> levels(heights.begin(), heights.end());
    std::sort(levels.begin(), levels.end(), std::greater<>());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    const std::size_t m = levels.size();

    std::vector<std::vector<std::uint32_t>> band_faces(m);
    const auto& faces = mesh.faces();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const FaceSpan span = face_span(mesh, faces[i]);
        if (span.edge_on) continue;
        // First band whose lower level lies below the face's top; last band whose
        // upper level is not below the face's bottom (a level face at a band's
        // upper level belongs to that band).
        const auto first = static_cast<std::size_t>(
            std::upper_bound(levels.begin(), levels.end(), span.high, std::greater<>()) - levels.begin());
        const auto above_bottom = static_cast<std::size_t>(
            std::upper_bound(levels.begin(), levels.end(), span.low, std::greater<>()) - levels.begin());
        const std::size_t last = std::min(above_bottom, m == 0 ? 0 : m - 1);
        for (std::size_t k = first; k < m && k <= last; ++k) band_faces[k].push_back(static_cast<std::uint32_t>(i));
    }

    // The union runs on integer coordinates (nanometres, truncated toward
    // zero): pieces of neighbouring faces share their corners exactly, and the
    // sweep of the polygon clipper unites many small pieces far faster than
    // pairwise overlays would.
    std::vector<Geometry> by_level(m);
    ClipperLib::Paths covered;
    const std::vector<Vec3>& v = mesh.vertices();
    for (std::size_t k = 0; k < m; ++k) {
        const double low = levels[k];
        const double high = k == 0 ? std::numeric_limits<double>::infinity() : levels[k - 1];
        ClipperLib::Paths pieces;
        pieces.reserve(band_faces[k].size());
        for (std::uint32_t i : band_faces[k]) {
            const CoordList ring = band_piece(v, faces[i], low, high);
            if (ring.empty()) continue;
            ClipperLib::Path path;
            path.reserve(ring.size());
            for (const Coord& c : ring) path.push_back(to_units(c));
            pieces.push_back(std::move(path));
        }
        std::vector<std::uint32_t>().swap(band_faces[k]);
        if (!pieces.empty()) {
            ClipperLib::Clipper clipper;
            clipper.AddPaths(covered, ClipperLib::ptSubject, true);
            clipper.AddPaths(outline_of_pieces(pieces), ClipperLib::ptSubject, true);
            ClipperLib::Paths united;
            clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
            covered = std::move(united);
        }
        by_level[k] = to_geometry(covered);
        if (progress) progress(k + 1, m);
    }

    std::vector<Geometry> result;
    result.reserve(heights.size());
    for (double h : heights) {
        const auto k = static_cast<std::size_t>(
            std::lower_bound(levels.begin(), levels.end(), h, std::greater<>()) - levels.begin());
        result.push_back(by_level[k]);
    }
    return result;
}

bool mesh_has_material_at(const TriangleMesh& mesh, double height) {
    for (const TriangleMesh::Face& f : mesh.faces()) {
        const FaceSpan span = face_span(mesh, f);
        if (span.edge_on) continue;
        if (span.high > height || (span.low == height && span.high == height)) return true;
    }
    return false;
}

}  // namespace ormavex
