#pragma once
// Meshes shared by the relief benchmarks.
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/mesh.h"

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

}  // namespace ormavex::bench
