// The boolean union of two closed triangle meshes through CGAL's corefinement.
// CGAL's headers are heavy: this is the only file that includes them.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "toolpaths/relief/relief_height_field.h"

namespace ormavex {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

/// The mesh as a surface that bounds a volume: every edge shared by two faces
/// of opposite sense, no degenerate face, normals pointing out. None otherwise.
std::optional<Surface> closed_surface(const TriangleMesh& mesh) {
    Surface surface;
    surface.reserve(static_cast<Surface::size_type>(mesh.vertices().size()),
                    static_cast<Surface::size_type>(mesh.faces().size() * 3 / 2),
                    static_cast<Surface::size_type>(mesh.faces().size()));
    std::vector<Surface::Vertex_index> vertices;
    vertices.reserve(mesh.vertices().size());
    for (const Vec3& v : mesh.vertices()) vertices.push_back(surface.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
    for (const TriangleMesh::Face& f : mesh.faces()) {
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) return std::nullopt;
        // A face that would make an edge non-manifold or turn against its
        // neighbour is refused.
        if (surface.add_face(vertices[f[0]], vertices[f[1]], vertices[f[2]]) == Surface::null_face())
            return std::nullopt;
    }
    if (surface.is_empty() || !CGAL::is_closed(surface)) return std::nullopt;
    for (const Surface::Face_index face : surface.faces()) {
        if (PMP::is_degenerate_triangle_face(face, surface)) return std::nullopt;
    }
    if (!PMP::is_outward_oriented(surface)) return std::nullopt;
    return surface;
}

bool encloses_no_volume(const TriangleMesh& mesh) {
    const MeshBounds b = mesh.bounds();
    return !(b.max.x > b.min.x && b.max.y > b.min.y && b.max.z > b.min.z);
}

/// The boxes lie apart or at most touch along some axis (to within rounding):
/// no point lies inside both.
bool boxes_share_no_volume(const MeshBounds& a, const MeshBounds& b) {
    const double scale = std::max({1.0, std::abs(a.min.x), std::abs(a.max.x), std::abs(a.min.y), std::abs(a.max.y),
                                   std::abs(a.min.z), std::abs(a.max.z), std::abs(b.min.x), std::abs(b.max.x),
                                   std::abs(b.min.y), std::abs(b.max.y), std::abs(b.min.z), std::abs(b.max.z)});
    const double touch = 1e-12 * scale;
    return a.max.x <= b.min.x + touch || b.max.x <= a.min.x + touch || a.max.y <= b.min.y + touch ||
           b.max.y <= a.min.y + touch || a.max.z <= b.min.z + touch || b.max.z <= a.min.z + touch;
}

}  // namespace

std::optional<TriangleMesh> mesh_boolean_union(const TriangleMesh& mesh, const TriangleMesh& other) {
    if (mesh.empty() || other.empty()) return std::nullopt;
    // A flat box (a base of no thickness) adds no volume: the union is the mesh.
    if (encloses_no_volume(other)) return mesh;
    std::optional<Surface> first = closed_surface(mesh);
    if (!first) return std::nullopt;
    std::optional<Surface> second = closed_surface(other);
    if (!second) return std::nullopt;
    // Two solids whose boxes at most touch share no inside: their union is the
    // two of them side by side. A base put under a model is always so, and
    // corefining the nearly coplanar faces where they touch (a bottom whose
    // heights differ in the last bits) can run without end.
    if (boxes_share_no_volume(mesh.bounds(), other.bounds())) return concatenate_meshes(mesh, other);

    Surface joined;
    // Self-intersections met where the two surfaces cross raise an error
    // instead of giving an undefined result.
    const bool ok = PMP::corefine_and_compute_union(*first, *second, joined,
                                                    CGAL::parameters::throw_on_self_intersection(true),
                                                    CGAL::parameters::throw_on_self_intersection(true));
    if (!ok) return std::nullopt;
    joined.collect_garbage();

    std::vector<Vec3> vertices;
    vertices.reserve(joined.number_of_vertices());
    for (const Surface::Vertex_index v : joined.vertices()) {
        const Kernel::Point_3& p = joined.point(v);
        vertices.push_back({p.x(), p.y(), p.z()});
    }
    std::vector<TriangleMesh::Face> faces;
    faces.reserve(joined.number_of_faces());
    for (const Surface::Face_index f : joined.faces()) {
        TriangleMesh::Face face{};
        std::size_t k = 0;
        for (const Surface::Vertex_index v : CGAL::vertices_around_face(joined.halfedge(f), joined)) {
            if (k == 3) return std::nullopt;
            face[k++] = static_cast<std::uint32_t>(v.idx());
        }
        if (k != 3) return std::nullopt;
        faces.push_back(face);
    }
    return TriangleMesh(std::move(vertices), std::move(faces));
}

}  // namespace ormavex
