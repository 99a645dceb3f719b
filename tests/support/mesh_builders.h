#pragma once
// Small hand-made meshes for tests: boxes as triangle soups with outward faces.
#include <array>
#include <vector>

#include "platform/mesh/mesh.h"

namespace ormavex::mesh_test {

using Triangle = std::array<Vec3, 3>;

/// The 12 outward-facing triangles of the box from `lo` to `hi`, appended to `out`.
inline void add_box(std::vector<Triangle>& out, const Vec3& lo, const Vec3& hi) {
    const Vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    const int quads[6][4] = {
        {0, 3, 2, 1},  // bottom, facing -z
        {4, 5, 6, 7},  // top, +z
        {0, 1, 5, 4},  // front, -y
        {1, 2, 6, 5},  // right, +x
        {2, 3, 7, 6},  // back, +y
        {3, 0, 4, 7},  // left, -x
    };
    for (const auto& q : quads) {
        out.push_back({p[q[0]], p[q[1]], p[q[2]]});
        out.push_back({p[q[0]], p[q[2]], p[q[3]]});
    }
}

inline TriangleMesh box_mesh(const Vec3& lo, const Vec3& hi) {
    std::vector<Triangle> tris;
    add_box(tris, lo, hi);
    return TriangleMesh::from_triangles(tris);
}

}  // namespace ormavex::mesh_test
