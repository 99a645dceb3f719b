/*
 * Finds the edges used by exactly one triangle, counts them and boxes their end points. Each edge
 * becomes a 64-bit key, sorting brings equal keys together, and a run of length one is an open
 * edge. Runs of two or more are passed over.
 */
#include "platform/mesh_open_edges.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ormavex {

OpenEdges find_open_edges(const TriangleMesh& mesh) {
    // Each edge as one key, lower vertex index in the high half: equal keys
    // are the same edge, whichever way round its faces run.
    std::vector<std::uint64_t> keys;
    keys.reserve(mesh.faces().size() * 3);
    for (const TriangleMesh::Face& f : mesh.faces()) {
        // Face {4, 4, 7} would give key 4-7 twice and 4-4 once, and 4-4 would count as open.
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = f[k], b = f[(k + 1) % 3];
            keys.push_back((static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b));
        }
    }
    std::sort(keys.begin(), keys.end());
    OpenEdges open;
    const std::vector<Vec3>& vertices = mesh.vertices();
    bool boxed = false;
    auto take = [&](std::uint32_t index) {
        const Vec3& v = vertices[index];
        // Starting from the first vertex keeps the box's initial value out of the extremes.
        if (!boxed) open.box = {v, v};
        boxed = true;
        open.box.min = {std::min(open.box.min.x, v.x), std::min(open.box.min.y, v.y), std::min(open.box.min.z, v.z)};
        open.box.max = {std::max(open.box.max.x, v.x), std::max(open.box.max.y, v.y), std::max(open.box.max.z, v.z)};
    };
    for (std::size_t k = 0; k < keys.size();) {
        std::size_t end = k + 1;
        while (end < keys.size() && keys[end] == keys[k]) ++end;
        if (end - k == 1) {
            take(static_cast<std::uint32_t>(keys[k] >> 32));
            take(static_cast<std::uint32_t>(keys[k] & 0xffffffffu));
            ++open.count;
        }
        k = end;
    }
    return open;
}

}  // namespace ormavex
