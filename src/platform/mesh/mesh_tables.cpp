// The mesh's own tables: checked on all cores when a mesh is made, made from a
// triangle soup, shared by copies, their bounds (over the vertex table on all
// cores for a mesh read from a file) and a moved copy.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/mesh/mesh_internal.h"
#include "platform/mesh/vec3_math.h"
#include "platform/parallel.h"
#include "utils/errors.h"

namespace ormavex {

using mesh_detail::finite;

// A null tables_ reads as a mesh with no vertices and no faces, so callers need no null check; the
// static lets a reference be returned.
const TriangleMesh::Tables& TriangleMesh::tables() const {
    static const Tables none;
    return tables_ ? *tables_ : none;
}

TriangleMesh::TriangleMesh() : tables_(std::make_shared<const Tables>()), derived_(std::make_shared<Derived>()) {}

// The tables are stored first and checked in place, so a throw discards them with the half-made
// mesh. Vertices are checked before faces: input with both faults reports the vertex.
TriangleMesh::TriangleMesh(std::vector<Vec3> vertices, std::vector<Face> faces)
    : tables_(std::make_shared<const Tables>(Tables{std::move(vertices), std::move(faces)})),
      derived_(std::make_shared<Derived>()) {
    const std::vector<Vec3>& table = tables_->vertices;
    const std::vector<Face>& all_faces = tables_->faces;
    // Checked on all cores; the first bad vertex and the first bad face are
    // found as a walk in order finds them.
    constexpr std::size_t PIECE = 65536;
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    // One slot for each piece, so workers write without a lock: 70000 vertices give 2 slots, an
    // empty table none. Finding the slot by begin / PIECE needs pieces that start at multiples of
    // PIECE.
    std::vector<std::size_t> bad_vertex((table.size() + PIECE - 1) / PIECE, none);
    parallel_pieces(table.size(), PIECE, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            if (!finite(table[k])) {
                bad_vertex[begin / PIECE] = k;
                return;
            }
        }
    });
    for (const std::size_t k : bad_vertex) {
        if (k != none) throw ValueError("mesh vertex coordinates must be finite numbers");
    }
    std::vector<std::size_t> bad_face((all_faces.size() + PIECE - 1) / PIECE, none);
    parallel_pieces(all_faces.size(), PIECE, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const Face& f = all_faces[k];
            // Indices are unsigned, so the upper limit is the whole check; with no vertices, any
            // face fails it.
            if (f[0] >= table.size() || f[1] >= table.size() || f[2] >= table.size()) {
                bad_face[begin / PIECE] = k;
                return;
            }
        }
    });
    for (const std::size_t k : bad_face) {
        if (k == none) continue;
        // The slot holds just the face, so its corners are walked again to name the first bad
        // index: face {0, 9, 12} over 5 vertices reports vertex 9.
        for (std::uint32_t i : all_faces[k]) {
            if (i >= table.size())
                throw ValueError("mesh face refers to vertex " + std::to_string(i) + " of " +
                                 std::to_string(table.size()));
        }
    }
}

TriangleMesh TriangleMesh::from_triangles(const std::vector<std::array<Vec3, 3>>& triangles) {
    auto [vertices, faces] = mesh_detail::merge_triangle_corners(triangles);
    return TriangleMesh(std::move(vertices), std::move(faces));
}

// Fills the bounds ahead of bounds(), which otherwise walks the faces. The two boxes agree only if
// every extreme vertex is used by some face, which is not checked here.
void TriangleMesh::know_bounds_from_vertices() const {
    const std::vector<Vec3>& vertex_table = vertices();
    if (faces().empty() || vertex_table.empty()) return;
    constexpr std::size_t PIECE = 65536;
    std::vector<MeshBounds> piece_bounds((vertex_table.size() + PIECE - 1) / PIECE, mesh_detail::empty_bounds());
    // Not vector<bool>: its packed bits would make neighbouring pieces write to the same byte at
    // once.
    std::vector<char> negative_zero(piece_bounds.size(), 0);
    parallel_pieces(vertex_table.size(), PIECE, [&](std::size_t begin, std::size_t end) {
        MeshBounds& b = piece_bounds[begin / PIECE];
        bool zero_below = false;
        for (std::size_t k = begin; k < end; ++k) {
            const Vec3& v = vertex_table[k];
            mesh_detail::widen(b, v, v);
            // -0.0 == 0.0 holds, so the sign bit has to tell them apart.
            auto minus_zero = [](double c) { return c == 0.0 && std::signbit(c); };
            zero_below = zero_below || minus_zero(v.x) || minus_zero(v.y) || minus_zero(v.z);
        }
        negative_zero[begin / PIECE] = zero_below;
    });
    // Which zero becomes an extreme depends on the order of the walk, and table order may differ
    // from face order. Nothing is stored then, and bounds() works from the faces.
    if (std::find(negative_zero.begin(), negative_zero.end(), 1) != negative_zero.end()) return;
    MeshBounds b = mesh_detail::empty_bounds();
    for (const MeshBounds& piece : piece_bounds) mesh_detail::widen(b, piece.min, piece.max);
    Derived& derived = *derived_;
    // The first box stored stays; if one is already there, this one is dropped.
    std::call_once(derived.bounds_found, [&] { derived.bounds = b; });
}

// Takes the box as given, without comparing it to the tables. It has no effect once bounds are
// stored, so it must come before the first bounds() call.
void TriangleMesh::know_bounds(const MeshBounds& bounds) const {
    Derived& derived = *derived_;
    std::call_once(derived.bounds_found, [&] { derived.bounds = bounds; });
}

MeshBounds TriangleMesh::bounds() const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    // Tested before the stored box, so a mesh without faces throws even if know_bounds gave it
    // one.
    if (face_list.empty()) throw ValueError("mesh has no triangles");
    Derived& derived = *derived_;
    // Callers arriving together wait for one computation; if it throws, the flag stays unset and a
    // later call tries again.
    std::call_once(derived.bounds_found, [&] {
        // Pieces of faces on all cores, then the pieces' boxes in order: each
        // extreme is the first corner that reaches it (0.0 and -0.0 keep their
        // sign), as in one walk over the faces.
        constexpr std::size_t PIECE = 65536;
        std::vector<MeshBounds> piece_bounds((face_list.size() + PIECE - 1) / PIECE, mesh_detail::empty_bounds());
        parallel_pieces(face_list.size(), PIECE, [&](std::size_t begin, std::size_t end) {
            MeshBounds& b = piece_bounds[begin / PIECE];
            for (std::size_t k = begin; k < end; ++k)
                for (std::uint32_t i : face_list[k]) mesh_detail::widen(b, vertex_table[i], vertex_table[i]);
        });
        MeshBounds b = mesh_detail::empty_bounds();
        for (const MeshBounds& piece : piece_bounds) mesh_detail::widen(b, piece.min, piece.max);
        derived.bounds = b;
    });
    return derived.bounds;
}

// The result gets its own tables and no stored bounds. It passes the constructor's checks again,
// so an offset that overflows a coordinate throws ValueError. Vertices that become equal by
// rounding, such as 0 and 1e-20 moved by 1, stay separate.
TriangleMesh TriangleMesh::translated(const Vec3& offset) const {
    const std::vector<Vec3>& vertex_table = vertices();
    const std::vector<Face>& face_list = faces();
    std::vector<Vec3> moved = vertex_table;
    for (Vec3& v : moved) v = v + offset;
    return TriangleMesh(std::move(moved), face_list);
}

}  // namespace ormavex
