#pragma once
// Meshes shared by the relief benchmarks.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/mesh/mesh.h"

namespace ormavex::bench {

/// A wavy relief surface over size x size mm: (n + 1)^2 vertices, 2 n^2 triangles,
/// z = 5 + 3 sin(0.2 x) cos(0.15 y).
inline TriangleMesh wavy_surface(int n, double size) {
    std::vector<Vec3> vertices;
    std::vector<TriangleMesh::Face> faces;
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            const double x = size * j / n;
            const double y = size * i / n;
            vertices.push_back({x, y, 5.0 + 3.0 * std::sin(x * 0.2) * std::cos(y * 0.15)});
        }
    }
    const auto at = [n](int i, int j) { return static_cast<std::uint32_t>(i * (n + 1) + j); };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            faces.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
            faces.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
        }
    }
    return TriangleMesh(std::move(vertices), std::move(faces));
}

/// The same surface closed into a solid standing on z = 0: the surface, four
/// walls and a bottom fanned from its centre (2 n^2 + 12 n triangles, outward).
inline TriangleMesh wavy_solid(int n, double size) {
    const TriangleMesh top = wavy_surface(n, size);
    std::vector<Vec3> vertices = top.vertices();
    std::vector<TriangleMesh::Face> faces = top.faces();
    const auto at = [n](int i, int j) { return static_cast<std::uint32_t>(i * (n + 1) + j); };
    // The rim of the surface, counter-clockwise seen from above.
    std::vector<std::uint32_t> rim;
    for (int j = 0; j < n; ++j) rim.push_back(at(0, j));
    for (int i = 0; i < n; ++i) rim.push_back(at(i, n));
    for (int j = n; j > 0; --j) rim.push_back(at(n, j));
    for (int i = n; i > 0; --i) rim.push_back(at(i, 0));
    const auto first_low = static_cast<std::uint32_t>(vertices.size());
    for (std::uint32_t v : rim) vertices.push_back({vertices[v].x, vertices[v].y, 0.0});
    const auto centre = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back({size / 2.0, size / 2.0, 0.0});
    const auto count = static_cast<std::uint32_t>(rim.size());
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t a = rim[k], b = rim[(k + 1) % count];
        const std::uint32_t la = first_low + k, lb = first_low + (k + 1) % count;
        faces.push_back({la, lb, b});
        faces.push_back({la, b, a});
        faces.push_back({centre, lb, la});
    }
    return TriangleMesh(std::move(vertices), std::move(faces));
}

}  // namespace ormavex::bench
