// Mesh bounds of a relief model and the base slab joined under it.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "toolpaths/relief/relief_height_field.h"
#include "utils/errors.h"
#include "utils/number_text.h"

namespace ormavex {

ReliefMeshBounds load_mesh_bounds(const TriangleMesh& mesh, ProgressCallback& progress_callback) {
    const MeshBounds bounds = mesh.bounds();
    // The top z is copied into its own field, so it stays fixed when mesh_with_base later
    // overwrites the caller's min and max points.
    ReliefMeshBounds result{bounds.min, bounds.max, bounds.max.z};
    progress_callback.log("模型尺寸: X=" + format_fixed(bounds.max.x - bounds.min.x, 2) +
                          "mm, Y=" + format_fixed(bounds.max.y - bounds.min.y, 2) +
                          "mm, Z=" + format_fixed(bounds.max.z - bounds.min.z, 2) + "mm");
    return result;
}

TriangleMesh closed_box_mesh(const Vec3& low, const Vec3& high) {
    // Vertex k has x from bit 2, y from bit 1 and z from bit 0 (0 low, 1 high).
    std::vector<Vec3> vertices;
    vertices.reserve(8);
    // The face table below relies on this bit order. For example k = 6 (binary 110) is the corner
    // at high x, high y and low z, used by the bottom, back and right sides.
    for (int k = 0; k < 8; ++k) {
        vertices.push_back({(k & 4) ? high.x : low.x, (k & 2) ? high.y : low.y, (k & 1) ? high.z : low.z});
    }
    // Two triangles a side, counter-clockwise seen from outside.
    std::vector<TriangleMesh::Face> faces = {
        {0, 2, 6}, {0, 6, 4},  // bottom (z low), facing down
        {1, 5, 7}, {1, 7, 3},  // top (z high), facing up
        {0, 4, 5}, {0, 5, 1},  // front (y low)
        {2, 3, 7}, {2, 7, 6},  // back (y high)
        {0, 1, 3}, {0, 3, 2},  // left (x low)
        {4, 6, 7}, {4, 7, 5},  // right (x high)
    };
    // The winding faces outward only while low does not exceed high on each axis; swapping the two
    // on a single axis would turn the whole box inside out.
    return TriangleMesh(std::move(vertices), std::move(faces));
}

TriangleMesh concatenate_meshes(const TriangleMesh& first, const TriangleMesh& second) {
    std::vector<Vec3> vertices = first.vertices();
    vertices.insert(vertices.end(), second.vertices().begin(), second.vertices().end());
    std::vector<TriangleMesh::Face> faces = first.faces();
    // The first mesh's indices stay valid because its vertices come first. With 100 vertices in
    // it, the second mesh's face {0, 2, 6} becomes {100, 102, 106}. The combined vertex count has
    // to fit in 32 bits.
    const auto shift = static_cast<std::uint32_t>(first.vertices().size());
    for (const TriangleMesh::Face& f : second.faces()) faces.push_back({f[0] + shift, f[1] + shift, f[2] + shift});
    return TriangleMesh(std::move(vertices), std::move(faces));
}

namespace {

/// The manual merge: both tables stacked, then duplicate faces (the same three
/// vertices in any order; the first one stays) and the vertices no face uses
/// removed, the rest keeping their order.
TriangleMesh merge_by_hand(const TriangleMesh& mesh, const TriangleMesh& base) {
    const TriangleMesh stacked = concatenate_meshes(mesh, base);
    std::set<std::array<std::uint32_t, 3>> seen;
    std::vector<TriangleMesh::Face> faces;
    for (const TriangleMesh::Face& f : stacked.faces()) {
        // Only the copy is sorted, so the kept face retains its winding. Faces {0, 2, 6} and {6,
        // 2, 0} share the key {0, 2, 6} and count as duplicates although they face opposite ways.
        // Keys hold indices, not positions, so a model face never matches a slab face, even where
        // they coincide in space.
        std::array<std::uint32_t, 3> key = f;
        std::sort(key.begin(), key.end());
        if (seen.insert(key).second) faces.push_back(f);
    }
    std::vector<std::uint32_t> renumber(stacked.vertices().size(), 0);
    std::vector<char> used(stacked.vertices().size(), 0);
    for (const TriangleMesh::Face& f : faces) {
        for (std::uint32_t i : f) used[i] = 1;
    }
    std::vector<Vec3> vertices;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) continue;
        // The new index is the count of vertices kept so far, so it must be read before the push.
        // With used = 1, 0, 1 the third vertex moves to index 1.
        renumber[i] = static_cast<std::uint32_t>(vertices.size());
        vertices.push_back(stacked.vertices()[i]);
    }
    for (TriangleMesh::Face& f : faces) {
        // Every index met here was marked as used above, so the zero placeholders of dropped
        // vertices are never read.
        for (std::uint32_t& i : f) i = renumber[i];
    }
    return TriangleMesh(std::move(vertices), std::move(faces));
}

}  // namespace

std::optional<TriangleMesh> mesh_with_base(const TriangleMesh& mesh, double base_thickness, Vec3& min_point,
                                           Vec3& max_point, ProgressCallback& progress_callback,
                                           const MeshUnion& mesh_union,
                                           std::optional<std::size_t> merged_vertex_count) {
    progress_callback.log("添加底座到模型...");
    const MeshBounds bounds = mesh.bounds();
    const double margin = 0.0;
    const double base_min_x = bounds.min.x - margin;
    const double base_max_x = bounds.max.x + margin;
    const double base_min_y = bounds.min.y - margin;
    const double base_max_y = bounds.max.y + margin;
    // The slab hangs below the model and shares its lowest plane: with a lowest z of 2 and a
    // thickness of 3 it spans -1 to 2, giving a centre z of 0.5 and a half height of 1.5.
    const double base_min_z = bounds.min.z - base_thickness;
    const double base_max_z = bounds.min.z;
    const Vec3 size{base_max_x - base_min_x, base_max_y - base_min_y, base_thickness};
    const Vec3 center{(base_min_x + base_max_x) / 2.0, (base_min_y + base_max_y) / 2.0,
                      (base_min_z + base_max_z) / 2.0};
    // The box is made centred on the origin with the side lengths and then moved
    // to its centre.
    const TriangleMesh base_mesh =
        closed_box_mesh({center.x + -0.5 * size.x, center.y + -0.5 * size.y, center.z + -0.5 * size.z},
                 {center.x + 0.5 * size.x, center.y + 0.5 * size.y, center.z + 0.5 * size.z});

    // Declared outside the try blocks because the message is logged after the handler, when the
    // exception object is gone.
    std::string failure;
    try {
        std::optional<TriangleMesh> combined = mesh_union(mesh, base_mesh);
        // An empty result is caught before its bounds are taken. This path concatenates, while an
        // exception skips it and goes on to the manual merge.
        if (!combined || combined->vertices().empty()) {
            progress_callback.log("Union操作失败，使用concatenate合并...");
            combined = concatenate_meshes(mesh, base_mesh);
        }
        // The bounds go into a local first, so a throw while computing them leaves the caller's
        // points unchanged.
        const MeshBounds joined = combined->bounds();
        min_point = joined.min;
        max_point = joined.max;
        std::size_t vertex_count = combined->vertices().size();
        // Only the logged number is adjusted, not the mesh. A model table of 300 vertices that
        // merges to 52, joined into 308, is logged as 308 - 300 + 52 = 60. The size test keeps the
        // unsigned subtraction from wrapping when the union returns fewer vertices than the model
        // had.
        if (merged_vertex_count && vertex_count >= mesh.vertices().size())
            vertex_count = vertex_count - mesh.vertices().size() + *merged_vertex_count;
        progress_callback.log("底座添加成功: " + std::to_string(vertex_count) + " 顶点, " +
                              std::to_string(combined->faces().size()) + " 面");
        return combined;
    } catch (const Abort&) {
        // Handlers are tried in order, so this one stands before the general one: an abort must
        // leave the function, not count as a failed union and start the manual merge.
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    progress_callback.log("网格合并失败: " + failure);
    try {
        // The fallback starts again from the two input meshes, which the union received as const,
        // and uses nothing of its partial result.
        TriangleMesh merged = merge_by_hand(mesh, base_mesh);
        const MeshBounds merged_bounds = merged.bounds();
        min_point = merged_bounds.min;
        max_point = merged_bounds.max;
        progress_callback.log("手动合并成功");
        return merged;
    } catch (const Abort&) {
        throw;
    } catch (const std::exception& e) {
        // Overwriting the text loses nothing, since the union's failure was logged before this
        // attempt.
        failure = e.what();
    }
    progress_callback.log("手动合并也失败: " + failure);
    return std::nullopt;
}

}  // namespace ormavex
