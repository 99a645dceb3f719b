#pragma once
// Open edges of a triangle mesh: the edges that only one triangle has, where a
// closed surface has two. A mesh with any is not the boundary of a solid, and
// its plane sections have gaps where the holes are.
#include "platform/mesh/mesh.h"

#include <cstddef>

namespace ormavex {

/// The open edges of a mesh, counted and boxed.
struct OpenEdges {
    std::size_t count = 0;  ///< edges that belong to one triangle only
    MeshBounds box;         ///< box of their end points; meaningless when `count` is 0
};

/// Finds the edges (between shared vertices) that exactly one face has. Faces
/// that repeat a vertex have no area and are left out.
OpenEdges find_open_edges(const TriangleMesh& mesh);

}  // namespace ormavex
