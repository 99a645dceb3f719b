#pragma once
// Triangle meshes: STL reading (binary and ASCII), bounds, plane sections as
// chained paths, and ray casting in double precision through a bounding-volume
// hierarchy.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mesh/vec3.h"

namespace ormavex {

/// Axis-aligned box of a mesh: its lowest and its highest corner.
struct MeshBounds {
    Vec3 min;
    Vec3 max;
    bool operator==(const MeshBounds&) const = default;
};

/// One place where a ray meets a triangle.
struct RayHit {
    /// The point on the triangle.
    Vec3 location;
    /// Index of the ray in the caller's list.
    std::size_t ray_index = 0;
    /// Index of the triangle in the mesh.
    std::size_t triangle_index = 0;
};

/// A plane section flattened to two coordinates: a vertex table and entities,
/// each an ordered list of indices into it. A closed contour repeats its first
/// index at its end.
struct PlanarPath {
    std::vector<std::array<double, 2>> vertices;
    std::vector<std::vector<std::size_t>> entities;
};

/// The section of a mesh by a plane: a vertex table in space and entities (ordered
/// index lists; closed contours repeat their first index at the end).
struct SectionPath {
    std::vector<Vec3> vertices;
    std::vector<std::vector<std::size_t>> entities;
    Vec3 plane_origin;
    /// Unit normal of the cutting plane.
    Vec3 plane_normal;

    /// The section in the plane's own two coordinates. For a plane whose normal is
    /// the z axis (either way up) they are the vertices' x and y unchanged; for any
    /// other plane they are the components along two unit axes u, v perpendicular
    /// to the normal (u horizontal), measured from the world origin.
    PlanarPath to_planar() const;

    /// The section in its own plane together with the 4 x 4 transform (row-major)
    /// that carries a planar point (x, y, 0, 1) back to model space: the frame of
    /// `to_planar`, lifted by the plane's distance from the world origin.
    std::pair<PlanarPath, std::array<std::array<double, 4>, 4>> to_planar_with_transform() const;
};

/// One piece where a plane cuts a triangle: its two ends.
using PlaneSegment = std::array<Vec3, 2>;

/// Farthest a mesh vertex may lie from the origin along any axis (mm): a
/// kilometre beyond any machine, and near enough that every grid, silhouette
/// and slice built on the mesh holds its coordinates in whole numbers.
inline constexpr double MAX_MESH_COORDINATE = 1e9;

struct UnmergedStl;

/// An immutable triangle mesh: shared vertices (exact duplicates merged on
/// reading) and faces of three vertex indices, in millimetres, z up.
class TriangleMesh {
public:
    using Face = std::array<std::uint32_t, 3>;

    TriangleMesh();
    /// A mesh from its vertex table and faces. ValueError for an index outside the
    /// table or a coordinate that is not finite.
    TriangleMesh(std::vector<Vec3> vertices, std::vector<Face> faces);

    /// Reads a binary or ASCII STL file. FileNotFoundError when it is missing,
    /// OSError when it cannot be read, ValueError when it is not a well-formed
    /// STL (naming the file when it is neither kind) or a corner lies beyond
    /// MAX_MESH_COORDINATE (naming the file).
    static TriangleMesh load_stl(const std::string& path);
    /// Parses STL content held in memory (binary or ASCII).
    static TriangleMesh parse_stl(std::string_view data);
    /// A mesh from a triangle soup (three corners per triangle); equal corners are
    /// merged into one vertex.
    static TriangleMesh from_triangles(const std::vector<std::array<Vec3, 3>>& triangles);

    const std::vector<Vec3>& vertices() const { return tables().vertices; }
    const std::vector<Face>& faces() const { return tables().faces; }
    bool empty() const { return tables().faces.empty(); }

    /// Axis-aligned box of the vertices used by faces. ValueError for a mesh
    /// without triangles.
    MeshBounds bounds() const;

    /// Every place where each ray (origins[i], directions[i]) meets a triangle at
    /// or ahead of its origin, rays in order, hits of one ray nearest first.
    /// Points on triangle edges and corners count as hits (a ray through a shared
    /// edge may report both triangles). ValueError when the lists differ in length
    /// or a direction is zero.
    std::vector<RayHit> intersects_location(const std::vector<Vec3>& origins,
                                            const std::vector<Vec3>& directions) const;

    /// The cross-section with the plane through `plane_origin` with normal
    /// `plane_normal`, segments chained into contours; none when the plane does not
    /// meet the mesh. Vertices exactly on the plane count to its positive side, so
    /// a face lying in the plane adds nothing of its own. ValueError for a zero
    /// normal.
    std::optional<SectionPath> section(const Vec3& plane_origin, const Vec3& plane_normal) const;

    /// The pieces where the plane cuts the triangles, one per cut face, in face
    /// order. A vertex within 1e-8 mm of the plane lies on it: a face with one
    /// vertex on the plane and the others on both sides gives the piece from that
    /// vertex; a face with an edge on the plane gives that edge; faces that only
    /// touch the plane at a vertex, or lie in it, give nothing. ValueError for a
    /// zero normal.
    std::vector<PlaneSegment> plane_segments(const Vec3& plane_origin, const Vec3& plane_normal) const;

    /// A copy of the mesh moved by `offset`.
    TriangleMesh translated(const Vec3& offset) const;

    /// Reads an STL file as `load_stl` does, errors alike, but a regular binary
    /// file has only some of its equal corners merged (those close together in
    /// the file; the others stay apart as vertices of their own), for work that
    /// needs only the triangles' positions: the same triangles with the same
    /// corners in the same order, and the number of vertices `load_stl` gives.
    static UnmergedStl load_stl_unmerged(const std::string& path);

private:
    struct Bvh;
    struct Derived;
    const Bvh& bvh() const;
    /// Works out the bounds over the vertex table, for a mesh whose every
    /// vertex a face uses (as read from a file): with no -0.0 among them the
    /// box is the same in any order, so all cores take part. Left to bounds()
    /// otherwise.
    void know_bounds_from_vertices() const;
    /// Takes `bounds` as the box of the vertices used by faces, worked out
    /// while the mesh was read.
    void know_bounds(const MeshBounds& bounds) const;

    /// The vertex table and the faces, shared by copies: the mesh never
    /// changes, so a copy costs no copy of them.
    struct Tables {
        std::vector<Vec3> vertices;
        std::vector<Face> faces;
    };
    /// The tables; those of an empty mesh once a mesh has been moved from.
    const Tables& tables() const;

    std::shared_ptr<const Tables> tables_;
    /// The bounds and the ray-casting hierarchy, each made on first use
    /// (thread-safe) and shared by copies: the mesh never changes.
    std::shared_ptr<Derived> derived_;
};

/// An STL model read without merging every equal corner, and the number of
/// vertices it has with exactly equal corners merged.
struct UnmergedStl {
    TriangleMesh mesh;
    std::size_t merged_vertex_count = 0;
};

}  // namespace ormavex
