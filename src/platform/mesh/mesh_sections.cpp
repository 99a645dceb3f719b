// Plane sections of a mesh: the cut chained into contours, the contours in the
// plane's own coordinates, and the cut pieces face by face.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/mesh/mesh.h"
#include "platform/mesh/vec3_math.h"
#include "utils/errors.h"

namespace ormavex {

std::optional<SectionPath> TriangleMesh::section(const Vec3& plane_origin, const Vec3& plane_normal) const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    const double length = norm(plane_normal);
    if (!(length > 0) || !std::isfinite(length)) throw ValueError("section plane normal must be a non-zero vector");
    const Vec3 n = (1.0 / length) * plane_normal;

    std::vector<double> side(vertex_table.size());
    for (std::size_t i = 0; i < vertex_table.size(); ++i) side[i] = dot(vertex_table[i] - plane_origin, n);
    auto below = [&](std::uint32_t i) { return side[i] < 0.0; };

    // A crossing point is the vertex itself when it lies on the plane, else the
    // point on the edge; keyed so that neighbouring faces share it. Edge keys have
    // first < second, vertex keys first == second.
    struct KeyHash {
        std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& k) const {
            return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(k.first) << 32) | k.second);
        }
    };
    std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, std::size_t, KeyHash> point_of_key;
    SectionPath result;
    result.plane_origin = plane_origin;
    result.plane_normal = n;

    auto crossing_point = [&](std::uint32_t a, std::uint32_t b) -> std::size_t {
        std::pair<std::uint32_t, std::uint32_t> key;
        Vec3 p;
        if (!below(a) && side[a] == 0.0) {
            key = {a, a};
            p = vertex_table[a];
        } else if (!below(b) && side[b] == 0.0) {
            key = {b, b};
            p = vertex_table[b];
        } else {
            if (a > b) std::swap(a, b);
            key = {a, b};
            const double t = side[a] / (side[a] - side[b]);
            p = vertex_table[a] + t * (vertex_table[b] - vertex_table[a]);
        }
        auto [it, inserted] = point_of_key.try_emplace(key, result.vertices.size());
        if (inserted) result.vertices.push_back(p);
        return it->second;
    };

    struct Segment {
        std::size_t from, to;
    };
    std::vector<Segment> segments;
    for (const Face& f : face_list) {
        const int count_below = below(f[0]) + below(f[1]) + below(f[2]);
        if (count_below == 0 || count_below == 3) continue;
        std::size_t ends[2];
        int found = 0;
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = f[e], b = f[(e + 1) % 3];
            if (below(a) != below(b)) ends[found++] = crossing_point(a, b);
        }
        if (ends[0] == ends[1]) continue;
        // Orient along normal x face normal: counter-clockwise around solid
        // material seen from the normal's side, for outward-facing triangles.
        const Vec3& va = vertex_table[f[0]];
        const Vec3 face_normal = cross(vertex_table[f[1]] - va, vertex_table[f[2]] - va);
        const Vec3 along = cross(n, face_normal);
        if (dot(result.vertices[ends[1]] - result.vertices[ends[0]], along) < 0) std::swap(ends[0], ends[1]);
        segments.push_back({ends[0], ends[1]});
    }
    if (segments.empty()) return std::nullopt;

    // Chain the directed segments: open chains from points nothing leads into,
    // then the closed contours.
    const std::size_t points = result.vertices.size();
    std::vector<std::vector<std::size_t>> outgoing(points);
    std::vector<std::size_t> incoming(points, 0);
    for (std::size_t s = 0; s < segments.size(); ++s) {
        outgoing[segments[s].from].push_back(s);
        ++incoming[segments[s].to];
    }
    std::vector<bool> used(segments.size(), false);
    std::vector<std::size_t> next_out(points, 0);
    auto walk = [&](std::size_t s) {
        std::vector<std::size_t> entity{segments[s].from};
        while (true) {
            used[s] = true;
            const std::size_t at = segments[s].to;
            entity.push_back(at);
            auto& out = outgoing[at];
            std::size_t& k = next_out[at];
            while (k < out.size() && used[out[k]]) ++k;
            if (k == out.size()) break;
            s = out[k];
        }
        result.entities.push_back(std::move(entity));
    };
    for (std::size_t s = 0; s < segments.size(); ++s) {
        if (!used[s] && incoming[segments[s].from] == 0) walk(s);
    }
    for (std::size_t s = 0; s < segments.size(); ++s) {
        if (!used[s]) walk(s);
    }
    return result;
}

PlanarPath SectionPath::to_planar() const {
    PlanarPath planar;
    planar.entities = entities;
    planar.vertices.reserve(vertices.size());
    if (plane_normal.x == 0.0 && plane_normal.y == 0.0) {
        for (const Vec3& v : vertices) planar.vertices.push_back({v.x, v.y});
        return planar;
    }
    // u: horizontal and perpendicular to the normal; v completes the frame.
    const Vec3 up{0.0, 0.0, 1.0};
    Vec3 u = cross(up, plane_normal);
    u = (1.0 / norm(u)) * u;
    const Vec3 v = cross(plane_normal, u);
    for (const Vec3& p : vertices) planar.vertices.push_back({dot(p, u), dot(p, v)});
    return planar;
}

std::pair<PlanarPath, std::array<std::array<double, 4>, 4>> SectionPath::to_planar_with_transform() const {
    PlanarPath planar = to_planar();
    const double offset = dot(plane_origin, plane_normal);
    Vec3 u{1.0, 0.0, 0.0}, v{0.0, 1.0, 0.0};
    if (plane_normal.x != 0.0 || plane_normal.y != 0.0) {
        u = cross(Vec3{0.0, 0.0, 1.0}, plane_normal);
        u = (1.0 / norm(u)) * u;
        v = cross(plane_normal, u);
    }
    // Planar x and y are the components along u and v; the normal component is
    // the plane's own distance, the same for every point of the section.
    const Vec3 lift = offset * plane_normal;
    std::array<std::array<double, 4>, 4> to_3d{{{u.x, v.x, plane_normal.x, lift.x},
                                                {u.y, v.y, plane_normal.y, lift.y},
                                                {u.z, v.z, plane_normal.z, lift.z},
                                                {0.0, 0.0, 0.0, 1.0}}};
    if (plane_normal.x == 0.0 && plane_normal.y == 0.0) {
        // Horizontal planes keep x and y unchanged; z is the plane's height.
        to_3d = {{{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, plane_origin.z}, {0.0, 0.0, 0.0, 1.0}}};
    }
    return {std::move(planar), to_3d};
}

std::vector<PlaneSegment> TriangleMesh::plane_segments(const Vec3& plane_origin, const Vec3& plane_normal) const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    const double length = norm(plane_normal);
    if (!(length > 0) || !std::isfinite(length)) throw ValueError("section plane normal must be a non-zero vector");
    const Vec3 n = (1.0 / length) * plane_normal;
    constexpr double ON_PLANE = 1e-8;

    std::vector<double> dist(vertex_table.size());
    std::vector<signed char> sign(vertex_table.size());
    for (std::size_t i = 0; i < vertex_table.size(); ++i) {
        dist[i] = dot(vertex_table[i] - plane_origin, n);
        sign[i] = dist[i] < -ON_PLANE ? -1 : (dist[i] > ON_PLANE ? 1 : 0);
    }
    // Each edge is interpolated from its lower-numbered end, so the faces that
    // share it give exactly the same point.
    auto crossing = [&](std::uint32_t a, std::uint32_t b) {
        if (a > b) std::swap(a, b);
        const double t = dist[a] / (dist[a] - dist[b]);
        return vertex_table[a] + t * (vertex_table[b] - vertex_table[a]);
    };
    std::vector<PlaneSegment> segments;
    for (const Face& f : face_list) {
        const int s0 = sign[f[0]], s1 = sign[f[1]], s2 = sign[f[2]];
        const int zeros = (s0 == 0) + (s1 == 0) + (s2 == 0);
        if (zeros == 3) continue;
        if (zeros == 0) {
            if (s0 == s1 && s1 == s2) continue;
            Vec3 ends[2];
            int found = 0;
            for (int e = 0; e < 3; ++e) {
                const std::uint32_t a = f[e], b = f[(e + 1) % 3];
                if (sign[a] != sign[b]) ends[found++] = crossing(a, b);
            }
            segments.push_back({ends[0], ends[1]});
        } else if (zeros == 1) {
            const int k = s0 == 0 ? 0 : (s1 == 0 ? 1 : 2);
            const std::uint32_t a = f[(k + 1) % 3], b = f[(k + 2) % 3];
            if (sign[a] == sign[b]) continue;
            segments.push_back({vertex_table[f[k]], crossing(a, b)});
        } else {
            const int k = s0 != 0 ? 0 : (s1 != 0 ? 1 : 2);
            segments.push_back({vertex_table[f[(k + 1) % 3]], vertex_table[f[(k + 2) % 3]]});
        }
    }
    return segments;
}

}  // namespace ormavex
