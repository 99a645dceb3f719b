#include "platform/mesh/mesh_open_edges.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ormavex {

OpenEdges find_open_edges(const TriangleMesh& mesh) {
    // Each edge filed under its lower vertex, with its higher vertex: an edge
    // that appears once under its lower vertex has one face. The lists are short
    // (a vertex has a handful of neighbours), so sorting each is cheap.
    const std::vector<TriangleMesh::Face>& faces = mesh.faces();
    const std::vector<Vec3>& vertices = mesh.vertices();
    auto has_area = [](const TriangleMesh::Face& f) { return f[0] != f[1] && f[1] != f[2] && f[0] != f[2]; };
    std::vector<std::uint32_t> start(vertices.size() + 1, 0);
    for (const TriangleMesh::Face& f : faces) {
        if (!has_area(f)) continue;
        for (int k = 0; k < 3; ++k) ++start[std::min(f[k], f[(k + 1) % 3]) + 1];
    }
    for (std::size_t v = 0; v < vertices.size(); ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> higher(start.back());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (const TriangleMesh::Face& f : faces) {
        if (!has_area(f)) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f[k], b = f[(k + 1) % 3];
            higher[fill[std::min(a, b)]++] = std::max(a, b);
        }
    }

    OpenEdges open;
    bool boxed = false;
    auto take = [&](std::uint32_t index) {
        const Vec3& v = vertices[index];
        if (!boxed) open.box = {v, v};
        boxed = true;
        open.box.min = {std::min(open.box.min.x, v.x), std::min(open.box.min.y, v.y), std::min(open.box.min.z, v.z)};
        open.box.max = {std::max(open.box.max.x, v.x), std::max(open.box.max.y, v.y), std::max(open.box.max.z, v.z)};
    };
    for (std::uint32_t v = 0; v < vertices.size(); ++v) {
        const auto first = higher.begin() + start[v], last = higher.begin() + start[v + 1];
        std::sort(first, last);
        for (auto at = first; at != last;) {
            auto end = at + 1;
            while (end != last && *end == *at) ++end;
            if (end - at == 1) {
                take(v);
                take(*at);
                ++open.count;
            }
            at = end;
        }
    }
    return open;
}

}  // namespace ormavex
