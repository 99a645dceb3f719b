/*
 * Hands loading, bounds and sectioning to TriangleMesh, with no state of its own.
 */
#include "file_io/stl_reader.h"

namespace ormavex {

TriangleMesh STLReader::read(const std::string& stl_file) { return TriangleMesh::load_stl(stl_file); }

std::pair<Vec3, Vec3> STLReader::get_bounds(const std::string& stl_file) {
    const MeshBounds bounds = read(stl_file).bounds();
    return {bounds.min, bounds.max};
}

// The plane is given as a point on it, then its upward normal.
std::optional<SectionPath> STLReader::slice_at_z(const TriangleMesh& mesh, double z_height) {
    return mesh.section({0.0, 0.0, z_height}, {0.0, 0.0, 1.0});
}

}  // namespace ormavex
