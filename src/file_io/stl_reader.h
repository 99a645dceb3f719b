#pragma once
// A small STL reader: loads a model, reports its bounds and cuts it at one height.
#include <optional>
#include <string>
#include <utility>

#include "platform/mesh/mesh.h"

namespace ormavex {

/// Thin access to STL models through the mesh layer; keeps nothing between calls.
class STLReader {
public:
    /// The mesh of an STL file, in the file's own coordinates.
    static TriangleMesh read(const std::string& stl_file);
    /// The minimum and maximum corner of the model in the file (loaded anew).
    static std::pair<Vec3, Vec3> get_bounds(const std::string& stl_file);
    /// The section by the horizontal plane at `z_height`; none when it misses.
    static std::optional<SectionPath> slice_at_z(const TriangleMesh& mesh, double z_height);
};

}  // namespace ormavex
