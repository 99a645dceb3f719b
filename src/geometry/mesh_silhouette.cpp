#include "geometry/mesh_silhouette.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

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
/// limits, taken walking round the face's edges.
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
    return unique;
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

    std::vector<Geometry> by_level(m);
    Geometry covered = Geometry::empty(GeometryType::Polygon);
    const std::vector<Vec3>& v = mesh.vertices();
    for (std::size_t k = 0; k < m; ++k) {
        const double low = levels[k];
        const double high = k == 0 ? std::numeric_limits<double>::infinity() : levels[k - 1];
        std::vector<Geometry> pieces;
        pieces.reserve(band_faces[k].size());
        for (std::uint32_t i : band_faces[k]) {
            CoordList ring = band_piece(v, faces[i], low, high);
            if (!ring.empty()) pieces.push_back(Geometry::polygon(ring));
        }
        std::vector<std::uint32_t>().swap(band_faces[k]);
        if (!pieces.empty()) {
            Geometry band = Geometry::collection(std::move(pieces)).unary_union();
            covered = covered.is_empty() ? std::move(band) : covered.unite(band);
        }
        by_level[k] = covered;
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
