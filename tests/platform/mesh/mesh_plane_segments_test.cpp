// Plane pieces of single triangles and moved meshes.
#include <gtest/gtest.h>

#include <vector>

#include "../../support/mesh_builders.h"
#include "platform/mesh/mesh.h"
#include "utils/errors.h"

namespace ormavex {
namespace {

TEST(PlaneSegments, EachTriangleGivesAtMostOnePiece) {
    struct Case {
        const char* name;
        std::array<Vec3, 3> triangle;
        std::vector<PlaneSegment> pieces;  // cut by z = 1
    };
    // In the first case the edges from (0,0,0) to (2,0,2) and to (0,2,2) both reach z = 1 halfway,
    // at (1,0,1) and (0,1,1). Touching the plane at a single vertex gives no piece, and neither
    // does a triangle lying flat in it. A vertex within the tolerance keeps its own z in the piece
    // and isn't moved onto the plane.
    const Case cases[] = {
        {"crossing", {{{0, 0, 0}, {2, 0, 2}, {0, 2, 2}}}, {{{{1, 0, 1}, {0, 1, 1}}}}},
        {"a vertex on the plane, the others on both sides", {{{0, 0, 1}, {2, 0, 0}, {2, 2, 2}}}, {{{{0, 0, 1}, {2, 1, 1}}}}},
        {"a vertex on the plane, the others above", {{{0, 0, 1}, {2, 0, 2}, {2, 2, 2}}}, {}},
        {"an edge on the plane", {{{0, 0, 1}, {2, 0, 1}, {2, 2, 3}}}, {{{{0, 0, 1}, {2, 0, 1}}}}},
        {"lying in the plane", {{{0, 0, 1}, {2, 0, 1}, {2, 2, 1}}}, {}},
        {"within 1e-8 of the plane counts as on it", {{{0, 0, 1 + 5e-9}, {2, 0, 1}, {2, 2, 3}}}, {{{{0, 0, 1 + 5e-9}, {2, 0, 1}}}}},
        {"entirely below", {{{0, 0, 0}, {2, 0, 0.5}, {2, 2, 0.9}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TriangleMesh mesh = TriangleMesh::from_triangles({c.triangle});
        EXPECT_EQ(mesh.plane_segments({0, 0, 1}, {0, 0, 1}), c.pieces);
    }
    const TriangleMesh mesh = mesh_test::box_mesh({0, 0, 0}, {1, 1, 1});
    // A zero normal gives the plane no direction, so it is refused rather than answered with an
    // empty result.
    EXPECT_THROW(mesh.plane_segments({0, 0, 0}, {0, 0, 0}), ValueError);
    // The plane halfway up crosses the four side faces, each made of two triangles, and misses the
    // top and bottom.
    EXPECT_EQ(mesh.plane_segments({0, 0, 0.5}, {0, 0, 1}).size(), 8u);
}

TEST(PlaneSegments, FacesSharingAnEdgeMeetInExactlyTheSamePoint) {
    // The shared edge a-b runs a->b in one face and b->a in the other.
    const Vec3 a{0.1, 0.2, 0.1}, b{0.7, 0.3, 1.3}, c{1.1, -0.4, 0.2}, d{-0.3, 0.9, 0.3};
    const TriangleMesh mesh = TriangleMesh::from_triangles({{{a, b, c}}, {{b, a, d}}});
    // Every height lies between a and b, so the shared edge is always cut. The last is below c and
    // d, so there the other cut edges start at a; for the rest they start at b.
    for (double z : {0.7, 0.33, 1.1, 0.123456789}) {
        const auto pieces = mesh.plane_segments({0, 0, z}, {0, 0, 1});
        ASSERT_EQ(pieces.size(), 2u);
        int shared = 0;
        for (const Vec3& p : pieces[0])
            for (const Vec3& q : pieces[1]) shared += p == q;
        EXPECT_EQ(shared, 1) << z;
    }
}

TEST(MeshTranslation, MovesEveryVertexAndLeavesTheOriginal) {
    const TriangleMesh mesh = mesh_test::box_mesh({0, 0, 5}, {10, 10, 25});
    const TriangleMesh moved = mesh.translated({1, -2, 5});
    EXPECT_EQ(moved.bounds(), (MeshBounds{{1, -2, 10}, {11, 8, 30}}));
    EXPECT_EQ(mesh.bounds(), (MeshBounds{{0, 0, 5}, {10, 10, 25}}));
    // Moving changes positions only, so the triangles keep their vertex indices.
    EXPECT_EQ(moved.faces(), mesh.faces());
}

TEST(SectionProjection, TransformCarriesPlanarPointsBackToTheModel) {
    const TriangleMesh mesh = mesh_test::box_mesh({0, 0, 0}, {10, 10, 10});
    // The normals include opposite, slanted and non-unit ones, and the point is inside the box, so
    // each plane has a section.
    for (const Vec3& normal : {Vec3{0, 0, 1}, Vec3{0, 0, -1}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 1}}) {
        const auto section = mesh.section({4, 5, 6}, normal);
        ASSERT_TRUE(section);
        const auto [planar, m] = section->to_planar_with_transform();
        ASSERT_EQ(planar.vertices.size(), section->vertices.size());
        for (std::size_t i = 0; i < planar.vertices.size(); ++i) {
            const double x = planar.vertices[i][0], y = planar.vertices[i][1];
            // Planar points have a third coordinate of zero, so column 2 of the matrix drops out;
            // column 3 is the offset. Vertex i must be the same point in both lists.
            EXPECT_NEAR(m[0][0] * x + m[0][1] * y + m[0][3], section->vertices[i].x, 1e-9);
            EXPECT_NEAR(m[1][0] * x + m[1][1] * y + m[1][3], section->vertices[i].y, 1e-9);
            EXPECT_NEAR(m[2][0] * x + m[2][1] * y + m[2][3], section->vertices[i].z, 1e-9);
        }
    }
}

}  // namespace
}  // namespace ormavex
